// The exports of decoder-card clients and of the card device.
#include <exception>
#include <vector>

#include "platform/outside/cardlib/CardLib.h"
#include "talnor/CardChannels.h"
#include "talnor/Client.h"
#include "talnor/ExportGuard.h"
#include "talnor/Talnor.h"
#include "talnor/Trace.h"

using namespace talnor;

namespace {

// The running card client of an index; null for a bad, empty or software index.
std::shared_ptr<Client> cardClient(int32_t index)
{
    // The shared pointer keeps the client object alive for the whole export call, even if its
    // table slot is emptied meanwhile.
    auto c = clientTable().at(index);
    return c && c->card ? c : nullptr;
}

} // namespace

extern "C" {

TALNOR_API int32_t Talnor_ClientStart_Card(const TalnorCardClientInfo* info, int32_t cardIndex,
                                           TalnorDataCallback callback)
{
    // This start and the next differ only in the last argument handed to startCard.
    return guarded(-1, [&] { return startCard(info, cardIndex, callback, false); });
}

TALNOR_API int32_t Talnor_ClientStart_Card_Other(const TalnorCardClientInfo* info, int32_t cardIndex,
                                                 TalnorDataCallback callback)
{
    return guarded(-1, [&] { return startCard(info, cardIndex, callback, true); });
}

TALNOR_API int32_t Talnor_ClientInitDevice_Card(int32_t value)
{
    return guarded(-1, [&] {
        // Testing and setting the flag in one atomic step lets only one of two simultaneous
        // callers reach the library. Further calls get -1 until the release export clears the
        // flag.
        if (g_cardDeviceInitialised.exchange(true))
            return -1;
        return HW_InitDecDevice(value);
    });
}

TALNOR_API int32_t Talnor_ClientReleaseDevice_Card(void)
{
    return guarded(-1, [] {
        if (!g_cardDeviceInitialised.exchange(false))
            return -1;
        // The channels are closed while the device still exists. Clients that release their handle
        // afterwards no longer find it in the table, so it is not closed twice.
        cardChannels().closeAll();
        return HW_ReleaseDecDevice();
    });
}

TALNOR_API int32_t Talnor_ClientInitDDraw_Card(uint64_t window, uint32_t colorKey)
{
    return guarded(-1, [&] {
        // The display has its own flag, so it is set up and released independently of the card
        // device.
        if (g_cardDisplayInitialised.exchange(true))
            return -1;
        return HW_InitDirectDraw(window, colorKey);
    });
}

TALNOR_API int32_t Talnor_ClientReleaseDDraw_Card(void)
{
    return guarded(-1, [] {
        if (!g_cardDisplayInitialised.exchange(false))
            return -1;
        return HW_ReleaseDirectDraw();
    });
}

TALNOR_API int32_t Talnor_ClientRefreshSurface_Card(void)
{
    // The three surface calls depend on the device flag, not the display flag, and only read it.
    return guarded(-1, [] { return g_cardDeviceInitialised.load() ? HW_RefreshSurface() : -1; });
}

TALNOR_API int32_t Talnor_ClientRestoreSurface_Card(void)
{
    return guarded(-1, [] { return g_cardDeviceInitialised.load() ? HW_RestoreSurface() : -1; });
}

TALNOR_API int32_t Talnor_ClientClearSurface_Card(void)
{
    return guarded(-1, [] { return g_cardDeviceInitialised.load() ? HW_ClearSurface() : -1; });
}

TALNOR_API int32_t Talnor_ClientResetPara_Card(int32_t index, const uint8_t parameters[28])
{
    return guarded(-1, [&] {
        // This index selects a client in the client table; it is not a card index such as the
        // serial number and reset exports take.
        auto c = cardClient(index);
        if (!c || !parameters)
            return -1;
        return HW_SetDisplayPara(c->cardHandle, parameters);
    });
}

TALNOR_API int32_t Talnor_ClientAudioStart_Card(int32_t index, int32_t withPreview)
{
    return guarded(-1, [&] {
        auto c = cardClient(index);
        if (!c)
            return -1;
        // Both wishes are recorded before the library is called, so a later stop acts on them even
        // when starting the sound failed. The preview is set only after the sound has started, and
        // the first failure is returned.
        c->cardSoundOn.store(true);
        c->cardPreview.store(withPreview != 0);
        int32_t result = HW_PlaySound(c->cardHandle);
        if (result == 0)
            result = HW_SetAudioPreview(c->cardHandle, withPreview ? 1 : 0);
        return result;
    });
}

TALNOR_API int32_t Talnor_ClientAudioStop_Card(int32_t index)
{
    return guarded(-1, [&] {
        auto c = cardClient(index);
        if (!c)
            return -1;
        // The preview is switched off first and its result is dropped; the export reports only on
        // stopping the sound.
        if (c->cardPreview.load())
            HW_SetAudioPreview(c->cardHandle, 0);
        // The exchange lets one caller stop the sound; a repeated stop finds the flag clear and
        // returns 0.
        if (c->cardSoundOn.exchange(false))
            return HW_StopSound(c->cardHandle);
        return 0;
    });
}

TALNOR_API int32_t Talnor_ClientAudioVolume_Card(int32_t index, uint32_t volume)
{
    return guarded(-1, [&] {
        auto c = cardClient(index);
        return c ? HW_SetVolume(c->cardHandle, volume) : -1;
    });
}

TALNOR_API int32_t Talnor_ClientCapPicFile_Card(int32_t index, const char* path)
{
    return guarded(-1, [&] {
        auto c = cardClient(index);
        if (!c || !path)
            return -1;
        // The size is read once into locals, so the buffer and the bitmap agree even if the
        // client's picture size changes during the call.
        const int32_t width = c->pictureWidth.load();
        const int32_t height = c->pictureHeight.load();
        if (width <= 0 || height <= 0)
            return -1;
        // YV12 holds a full brightness plane and two colour planes of a quarter size each, hence 3
        // / 2 bytes per pixel: 704x576 needs 608256 bytes.
        std::vector<uint8_t> picture(size_t(width) * size_t(height) * 3 / 2);
        const int32_t result = HW_GetYV12Image(c->cardHandle, picture.data(), int32_t(picture.size()));
        if (result != 0)
            return result;
        return HW_ConvertToBmpFile(picture.data(), int32_t(picture.size()), width, height, path, 0);
    });
}

TALNOR_API int32_t Talnor_ClientGetSerialNo_Card(int32_t cardIndex, uint8_t serial[16])
{
    return guarded(-1, [&] {
        int32_t handle = -1;
        // Opening without becoming a client is enough for a query. A channel opened here stays in
        // the table for later callers, and any failure to open, a bad index included, is reported
        // as -1.
        if (cardChannels().open(cardIndex, handle) != 0)
            return -1;
        return HW_GetDeviceSerialNo(handle, serial);
    });
}

TALNOR_API int32_t Talnor_ClientSetDspErrMsg_Card(uint32_t message, uint64_t window)
{
    // The library takes the window first and the message second, the reverse of this export.
    return guarded(-1, [&] { return HW_SetDspDeadlockMsg(window, message); });
}

TALNOR_API int32_t Talnor_ClientResetDSP_Card(int32_t cardIndex)
{
    return guarded(-1, [&] {
        if (cardIndex < 0 || cardIndex >= kCardIndices)
            return -1;
        // The handle is closed before the reset, whatever its client count, and the table forgets
        // it; the next acquire or open gets a new one.
        cardChannels().close(cardIndex);
        return HW_ResetDsp(cardIndex);
    });
}

TALNOR_API int32_t Talnor_ClientGetDevice_Card(int32_t cardIndex, int32_t* handle)
{
    return guarded(-1, [&] {
        if (cardIndex < 0 || cardIndex >= kCardIndices || !handle)
            return -1;
        // A local receives the handle so that the caller's variable is written only on success.
        // Unlike the serial number export, this one passes on the library's own error code.
        int32_t opened = -1;
        const int32_t result = cardChannels().open(cardIndex, opened);
        if (result != 0)
            return result;
        *handle = opened;
        return 0;
    });
}

} // extern "C"
