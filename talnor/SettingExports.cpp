// Capture files, the decrypt step, sound and the per-client forwards to the
// Morvik port of a client.
#include <unistd.h>

#include <exception>

#include "morvik/Morvik.h"
#include "platform/outside/cardlib/CardLib.h"
#include "talnor/Client.h"
#include "talnor/ExportGuard.h"
#include "talnor/Talnor.h"
#include "talnor/Trace.h"

using namespace talnor;

namespace {

// Size handed to Morvik for the key data buffer of one client: 0x200000 bytes, that is 2 MiB.
constexpr uint32_t kKeyBufferBytes = 0x200000;
constexpr uint32_t kKeyBufferLockMs = 2000;
// The index the exclusive sound selection falls back to when sound is stopped.
constexpr int32_t kDefaultSoundClient = 30;
// These two match the mode numbers callers pass to Talnor_ClientAudioMode, so they must not be
// renumbered.
constexpr int32_t kExclusive = 1;
constexpr int32_t kShared = 2;

// A running software client of the index, or null.
std::shared_ptr<Client> softwareClient(int32_t index)
{
    // An empty entry and a card client both give null, so callers refuse them with one test. The
    // shared_ptr returned keeps the Client object alive while the caller works with it.
    auto c = clientTable().at(index);
    return c && !c->card ? c : nullptr;
}

// Shared body of both capture exports. The first capture of a software client only sets up
// Morvik's key buffer; a later one also writes what that buffer holds. Card clients skip the key
// data altogether.
int32_t startCaptureFile(int32_t index, const char* path)
{
    auto c = clientTable().at(index);
    if (!c || !path)
        return 0;
    bool appendKeyData = false;
    if (!c->card) {
        // The exchange lets exactly one caller see false, so the buffer is set up once even when
        // two captures start together. The flag is not reset here: the first call stores the
        // buffer, the second and later ones set appendKeyData.
        if (c->keyBufferInitialised.exchange(true))
            appendKeyData = true;
        else
            c->keyBuffer.store(Vubo_Strova_InitLastKeyBuf(index, kKeyBufferBytes));
    }
    // The lambda refers to locals of this function, so it may run only during this call.
    const bool made = c->startCaptureFile(path, [&](int fd) {
        const uint8_t* data = c->keyBuffer.load();
        // The lock is tried last, so the earlier tests return without holding it. If it cannot be
        // had, the capture goes on without key data.
        if (!appendKeyData || !data || !Vubo_Strova_LockLastKeyBuf(index, kKeyBufferLockMs))
            return;
        // Size and bytes are both read under the lock, so they belong to the same key data; the
        // unlock must stay after the write.
        const uint32_t size = Vubo_Strova_GetLastKeyDataSize(index);
        writeFully(fd, data, size);
        Vubo_Strova_UnlockLastKeyBuf(index);
    });
    return made ? 1 : 0;
}

} // namespace

extern "C" {

TALNOR_API int32_t Talnor_ClientStartCaptureFile(int32_t index, const char* path)
{
    return guarded(0, [&] { return startCaptureFile(index, path); });
}

// Behaves exactly like Talnor_ClientStartCaptureFile.
TALNOR_API int32_t Talnor_ClientStartCaptureFile_Other(int32_t index, const char* path)
{
    return guarded(0, [&] { return startCaptureFile(index, path); });
}

// One callback serves the whole library, not one client; a new one replaces the old.
TALNOR_API int32_t Talnor_ClientSetDecryptCallback(TalnorDecryptCallback callback)
{
    settings().decrypt.store(callback);
    return 1;
}

// Only records the mode and stops no sound. The start and stop functions test the mode, so stop
// sound before switching: after a change from 1 to 2, Talnor_ClientAudioStop returns 0 and does
// not reach Morvik.
TALNOR_API int32_t Talnor_ClientAudioMode(uint16_t mode)
{
    if (mode != kExclusive && mode != kShared)
        return 0;
    settings().soundMode.store(mode);
    return 1;
}

TALNOR_API int32_t Talnor_ClientAudioStart(int32_t index)
{
    return guarded(0, [&] {
        auto c = softwareClient(index);
        if (!c || settings().soundMode.load() != kExclusive)
            return 0;
        // Remembered so that Talnor_ClientAudioVolume knows which client to address in exclusive
        // mode.
        settings().exclusiveSoundClient.store(index);
        Vubo_Strova_PlaySound(index);
        return 1;
    });
}

// Takes no index because exclusive sound has one owner. Afterwards the selection is 30 again, so a
// volume call goes to client 30 if there is one.
TALNOR_API int32_t Talnor_ClientAudioStop(void)
{
    return guarded(0, [] {
        if (settings().soundMode.load() != kExclusive)
            return 0;
        Vubo_Strova_StopSound();
        settings().exclusiveSoundClient.store(kDefaultSoundClient);
        return 1;
    });
}

// Shared sound is a flag in each client, so several clients can have it on at once; the exclusive
// selection is left alone.
TALNOR_API int32_t Talnor_ClientAudioStartShare(int32_t index)
{
    return guarded(0, [&] {
        auto c = softwareClient(index);
        if (!c || settings().soundMode.load() != kShared)
            return 0;
        c->sharedSound.store(true);
        Vubo_Strova_PlaySoundShare(index);
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientAudioStopShare(int32_t index)
{
    return guarded(0, [&] {
        auto c = softwareClient(index);
        if (!c || settings().soundMode.load() != kShared)
            return 0;
        c->sharedSound.store(false);
        Vubo_Strova_StopSoundShare(index);
        return 1;
    });
}

// Sets the volume of one client. In exclusive mode that is the selected client; in shared mode it
// is the lowest index not asked to stop. With entry 0 empty, 1 stopping and 4 and 7 running,
// client 4 gets it.
TALNOR_API int32_t Talnor_ClientAudioVolume(uint16_t volume)
{
    return guarded(0, [&] {
        std::shared_ptr<Client> target;
        if (settings().soundMode.load() == kExclusive) {
            target = clientTable().at(settings().exclusiveSoundClient.load());
        } else {
            // The first running client; empty entries are skipped.
            for (int32_t i = 0; i < kClientCount && !target; ++i) {
                auto c = clientTable().at(i);
                if (c && !c->stopRequested())
                    target = c;
            }
        }
        // Software clients hold the lower indices, so the shared search reaches a card client only
        // when no software client is running.
        if (!target || target->card)
            return 0;
        target->volume.store(volume);
        return Vubo_Strova_SetVolume(target->index, volume);
    });
}

TALNOR_API int32_t Talnor_ClientInitDDraw(uint64_t window)
{
    return Vubo_Strova_InitDDraw(window);
}

TALNOR_API int32_t Talnor_ClientReleaseDDraw(void)
{
    return Vubo_Strova_ReleaseDDraw();
}

TALNOR_API int32_t Talnor_ClientIsSupport(void)
{
    return Vubo_Strova_GetCaps();
}

TALNOR_API int32_t Talnor_ClientSavePicFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                            int32_t type, const char* path)
{
    return Vubo_STrova_ConvertToBmpFile(picture, size, width, height, type, path);
}

TALNOR_API int32_t Talnor_ClientThrowBFrame(int32_t index, int32_t count)
{
    return guarded(0, [&] {
        auto c = clientTable().at(index);
        if (!c)
            return 0;
        // Stored before Morvik is called, so the client holds the count whatever Morvik answers.
        c->throwBFrames.store(count);
        return Vubo_Strova_ThrowBFrameNum(index, count);
    });
}

TALNOR_API int32_t Talnor_ClientSetDisplayType(int32_t index, int32_t type)
{
    // The temporary shared_ptr lives until the whole return expression is done, so the Client
    // cannot be destroyed during the Morvik call. The one-line forwards below rely on the same
    // rule.
    return guarded(0, [&] { return clientTable().at(index) ? Vubo_Strova_SetDisplayType(index, type) : 0; });
}

// Software clients are counted by Morvik, card clients by the card library. A result of 0 can mean
// a refused index, a failed card call or no frame played yet.
TALNOR_API uint32_t Talnor_ClientGetFrameNum(int32_t index)
{
    return guarded(uint32_t(0), [&] {
        auto c = clientTable().at(index);
        // The zeros are written as uint32_t because a lambda without a stated return type needs
        // the same type from each return; a plain 0 would be int and not compile.
        if (!c)
            return uint32_t(0);
        if (!c->card)
            return Vubo_Strova_GetPlayedFrames(index);
        uint32_t count = 0;
        return HW_GetPlayedFrames(c->cardHandle, &count) == 0 ? count : uint32_t(0);
    });
}

TALNOR_API int32_t Talnor_ClientSetQuality(int32_t index, uint16_t quality)
{
    // Quality is reduced to off or on: 0 stays 0, and 1 or 5 both become 1.
    return guarded(0, [&] { return softwareClient(index) ? Vubo_Strova_SetPicQuality(index, quality ? 1 : 0) : 0; });
}

TALNOR_API int32_t Talnor_ClientSetCapPicCallBack(int32_t index, MorvikDisplayCallback callback)
{
    return guarded(0, [&] {
        if (!softwareClient(index))
            return 0;
        Vubo_Strova_SetDisplayCallBack(index, callback);
        // Here 1 says that the index held a software client and the callback was handed over.
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientRegisterDrawFun(int32_t index, MorvikDrawCallback callback, uintptr_t user)
{
    return guarded(0, [&] { return softwareClient(index) ? Vubo_Strova_RegisterDrawFunc(index, callback, user) : 0; });
}

// The unnamed second parameter is ignored; Morvik gets 0 in its place.
TALNOR_API int32_t Talnor_ClientSetVideoPara(int32_t index, int32_t, int32_t brightness, int32_t contrast,
                                             int32_t saturation, int32_t hue)
{
    return guarded(0, [&] {
        return softwareClient(index) ? Vubo_Strova_SetColor(index, 0, brightness, contrast, saturation, hue) : 0;
    });
}

TALNOR_API int32_t Talnor_ClientGetVideoPara(int32_t index, int32_t, int32_t* brightness, int32_t* contrast,
                                             int32_t* saturation, int32_t* hue)
{
    // When the index is refused, the four outputs are left unwritten, so callers must check the
    // result before reading them.
    return guarded(0, [&] {
        return softwareClient(index) ? Vubo_Strova_GetColor(index, 0, brightness, contrast, saturation, hue) : 0;
    });
}

TALNOR_API int32_t Talnor_ClientSetDecCallBack(int32_t index, MorvikDecodeCallback callback)
{
    return guarded(0, [&] { return softwareClient(index) ? Vubo_Strova_SetDecCallBack(index, callback) : 0; });
}

TALNOR_API int32_t Talnor_ClientSetDecodeFrameType(int32_t index, int32_t type)
{
    return guarded(0, [&] { return softwareClient(index) ? Vubo_Strova_SetDecodeFrameType(index, type) : 0; });
}

TALNOR_API int32_t Talnor_ClientSetGetUserDataCallBack(int32_t index, MorvikUserDataCallback callback,
                                                       uintptr_t user)
{
    return guarded(0, [&] {
        return softwareClient(index) ? Vubo_Strova_SetGetUserDataCallBack(index, callback, user) : 0;
    });
}

} // extern "C"
