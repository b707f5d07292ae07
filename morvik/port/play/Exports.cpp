// The exported functions: the port check, the exception guard and the call
// into the port. Functions whose subsystem is not built yet answer 0 with
// error 16 (not supported here).
#include <cstring>
#include <new>

#include "morvik/Morvik.h"
#include "morvik/port/play/DDrawDisplay.h"
#include "morvik/port/play/DisplayDevices.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/stream/StreamFormat.h"
#include "morvik/output/Snapshot.h"
#include "morvik/port/devices/WaveOut.h"

using namespace morvik;

namespace {

// Runs `body` for a valid port, with exceptions turned into 0 (error 6 for memory).
template <class R, class F>
R onPort(int32_t port, R bad, F&& body)
{
    // The check comes before portAt, so the body runs for valid ports alone. A bad number gets
    // `bad` back and no error is recorded here, as there is no port to record it for.
    if (!validPort(port))
        return bad;
    // These bodies run beneath C exports, whose callers cannot be expected to handle C++
    // exceptions, so whatever is thrown ends here.
    try {
        return body(portAt(port));
    } catch (const std::bad_alloc&) {
        setLastError(port, MORVIK_ERR_MEMORY);
    } catch (...) {
    }
    // Reached after a caught exception. One other than bad_alloc leaves the port's last error as
    // it was, so the caller sees just the failure value.
    return bad;
}

// The counterpart of onPort for calls that name no port. Running out of memory is recorded under
// kNoPortEntry, and other exceptions give `bad` without touching the error.
template <class R, class F>
R guarded(R bad, F&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        setLastError(kNoPortEntry, MORVIK_ERR_MEMORY);
    } catch (...) {
    }
    return bad;
}

// Bytes of one 4:2:0 picture at the padded size: a full brightness plane and two colour planes of
// a quarter each, hence 3/2. A padded size of 704 by 576 gives 608256. Without a stream the answer
// is 0.
int32_t picturesBytes(CPlayPort& p)
{
    auto s = p.stream();
    return s ? s->paddedWidth.load() * s->paddedHeight.load() * 3 / 2 : 0;
}

int32_t setDecodeCallback(int32_t port, MorvikDecodeCallback cb, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The plain and the Ex callback exclude each other: each setter refuses while the other
        // kind is registered. This one also refuses during play.
        if (p.isPlaying() || p.decodeExCallback.load()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // Null is an argument error, so a registered callback cannot be removed through this call,
        // just replaced.
        if (!cb) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        // The user value goes in before the callback, so a thread that loads the new callback
        // already finds the value that belongs to it.
        p.decodeUser.store(user);
        p.decodeCallback.store(cb);
        return 1;
    });
}

int32_t setDecodeExCallback(int32_t port, MorvikDecodeCallback cb, uint8_t* buffer, int32_t size, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        if (p.decodeCallback.load()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // Before a stream exists the needed size is 0 and a buffer of any non-negative size
        // passes. With a stream of 704 by 576 padded, anything below 608256 bytes is refused.
        if (!cb || !buffer || size < picturesBytes(p) || size < 0) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        // Buffer, size and user value are stored ahead of the callback, so a thread that sees the
        // callback finds the other three in place.
        p.decodeExBuffer.store(buffer);
        p.decodeExSize.store(size);
        p.decodeExUser.store(user);
        p.decodeExCallback.store(cb);
        return 1;
    });
}

// A conversion without a port: its error goes to the entry without a port.
template <class Convert>
int32_t noPortSnapshot(Convert convert)
{
    // The converter reports its error through the local variable. A failure that leaves it at 0
    // does not overwrite the error recorded earlier.
    return guarded(0, [&] {
        int32_t error = 0;
        const int32_t r = convert(&error);
        if (!r && error)
            setLastError(kNoPortEntry, error);
        return r;
    });
}

// The port's current picture (the one presented last), copied under
// displayMutex so that the decode thread cannot refill it meanwhile.
bool copyCurrentPicture(CPlayPort& p, std::vector<uint8_t>& copy, int32_t& width, int32_t& height)
{
    auto s = p.stream();
    if (!s)
        return false;
    std::lock_guard lock(s->displayMutex);
    // Nodes go back to freeNodes at the tail, as ResetBuffer does when it empties the display
    // queue, so the tail is the one returned last. Peeking leaves it in the list for the decoder
    // to use.
    FrameNode* node = s->freeNodes.peekTail();
    width = s->paddedWidth.load();
    height = s->paddedHeight.load();
    // The product is formed in 64 bits so that a large size cannot overflow before the comparison
    // with the node's size.
    const int64_t bytes = int64_t(width) * height * 3 / 2;
    // Refuses when there is no node or no picture memory, when the size is still 0, and when the
    // node is smaller than a picture of the present size, which would make the copy read past its
    // end.
    if (!node || !node->picture || bytes <= 0 || node->size < bytes)
        return false;
    // Copying lets the lock go when this function returns, so the conversion to BMP or JPEG does
    // not hold up whoever needs displayMutex.
    copy.assign(node->picture, node->picture + bytes);
    return true;
}

// Runs a conversion on a private copy of the port's current picture. With no usable picture the
// port gets a state error and the converter is not called.
template <class Convert>
int32_t portSnapshot(int32_t port, Convert convert)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        std::vector<uint8_t> picture;
        int32_t width = 0, height = 0;
        if (!copyCurrentPicture(p, picture, width, height)) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        int32_t error = 0;
        const int32_t r = convert(picture.data(), int32_t(picture.size()), width, height, &error);
        // As without a port, a failure that carries no code leaves the port's last error
        // unchanged.
        if (!r && error)
            p.fail(error);
        return r;
    });
}

// An original-frame registration needs an open port and a callback.
bool openWithCallback(CPlayPort& p, bool haveCallback)
{
    // The state is tested before the callback, so a closed port with a null callback reports
    // MORVIK_ERR_STATE. The error is already recorded when false is returned, and callers just
    // answer 0.
    if (!p.isOpen() || !p.stream()) {
        p.fail(MORVIK_ERR_STATE);
        return false;
    }
    if (!haveCallback) {
        p.fail(MORVIK_ERR_ARGUMENT);
        return false;
    }
    return true;
}

// Both the original-frame and the H.264 registration end here and share one callback slot, so the
// later of the two replaces the earlier.
void setOriginalCallback(CPlayPort& p, int32_t deliver, int32_t overrideBase, int32_t frameNumberBase,
                         int32_t stampBase, MorvikOriginalFrameCallback callback, uintptr_t user)
{
    p.deliverWithOriginal.store(deliver);
    // The switch is reduced to 0 or 1, and the bases count just when it is on: switch 5 with frame
    // base 100 stores 1 and 100, while switch 0 with the same base stores 0 and 0.
    p.overrideBase.store(overrideBase ? 1 : 0);
    p.overrideFrameNumber.store(overrideBase ? frameNumberBase : 0);
    p.overrideStamp.store(overrideBase ? stampBase : 0);
    p.originalUser.store(user);
    // Stored last, so a thread that picks up the new callback also finds its bases and user value.
    p.originalCallback.store(callback);
}

} // namespace

extern "C" {

/* Frame and library. */
int32_t Vubo_Strova_GetSparePortNum(void)
{
    // Failure is -1 because 0 can be a port number.
    return guarded<int32_t>(-1, [] { return sparePort(); });
}

int32_t Vubo_Strova_GetLastError(int32_t index)
{
    // There is no validPort test here: errors of calls that name no port are kept under
    // kNoPortEntry, beside those of the ports.
    return lastError(index);
}

uint32_t Vubo_Strova_GetSdkVersion(void)
{
    return sdkVersion();
}

int32_t Vubo_Strova_GetFileHeadLength(void)
{
    return kStreamHeaderBytes;
}

int32_t Vubo_Strova_InitDDraw(uint64_t)
{
    // Answers success without doing any work, and the argument is ignored. The display device list
    // is filled by InitDDrawDevice instead.
    return 1;
}

int32_t Vubo_Strova_ReleaseDDraw(void)
{
    return 1;
}

int32_t Vubo_Strova_SetPicQuality(int32_t port, int32_t)
{
    // The quality value is ignored; the answer tells just whether the port number is valid.
    return onPort(port, 0, [](CPlayPort&) { return 1; });
}

int32_t Vubo_Strova_SetDisplayHost(const MorvikDisplayHost* host)
{
    // The host is not tied to a port, so a memory failure while setting it is recorded under
    // kNoPortEntry.
    return guarded<int32_t>(0, [&] {
        setDisplayHost(host);
        return 1;
    });
}

/* Stream port lifecycle. */
int32_t Vubo_Strova_OpenStream(int32_t port, const uint8_t* header, uint32_t headerLength, uint32_t bufferSize)
{
    // The lifecycle calls hand their arguments on unchanged. Checks of state and arguments are
    // left to the port's methods, and the wrapper adds the port check and the exception guard.
    return onPort(port, 0, [&](CPlayPort& p) { return p.OpenStream(header, headerLength, bufferSize); });
}

int32_t Vubo_Strova_CloseStream(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.CloseStream(); });
}

int32_t Vubo_Strova_InputFileHead(int32_t port, const uint8_t* header, uint32_t headerLength)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.InputFileHead(header, headerLength); });
}

int32_t Vubo_Strova_Play(int32_t port, uint64_t window)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.Play(window); });
}

int32_t Vubo_Strova_Stop(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.Stop(); });
}

/* Source buffer. */
int32_t Vubo_Strova_InputData(int32_t port, const uint8_t* data, int32_t length)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.InputData(data, length); });
}

int32_t Vubo_Strova_ResetSourceBuffer(int32_t port)
{
    // The port's method gives no result that is used here, so a valid port gets 1 unless an
    // exception is thrown.
    return onPort(port, 0, [](CPlayPort& p) {
        p.ResetSourceBuffer();
        return 1;
    });
}

uint32_t Vubo_Strova_GetSourceBufferRemain(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) { return p.SourceBufferRemain(); });
}

int32_t Vubo_Strova_SetSourceBufCallBack(int32_t port, uint32_t threshold, MorvikSourceBufCallback callback,
                                         uintptr_t user, int32_t)
{
    // The last parameter is unnamed and has no effect. Threshold, callback and user value go to
    // the source buffer in one call rather than as separate stores.
    return onPort(port, 0, [&](CPlayPort& p) {
        p.source().setCallback(threshold, callback, user);
        return 1;
    });
}

int32_t Vubo_Strova_ResetSourceBufFlag(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) {
        p.source().rearm();
        return 1;
    });
}

int32_t Vubo_Strova_ResetBuffer(int32_t port, int32_t type)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        switch (type) {
        case MORVIK_BUFFER_SOURCE:
            // Resets the buffer object directly, whereas Vubo_Strova_ResetSourceBuffer goes
            // through the port's own method.
            p.source().reset();
            return 1;
        case MORVIK_BUFFER_AUDIO:
            p.audioRing().reset();
            return 1;
        case MORVIK_BUFFER_DISPLAY:
            // Without a stream there are no waiting pictures, and the call still answers 1.
            if (auto s = p.stream()) {
                std::lock_guard lock(s->displayMutex);
                // Waiting pictures are dropped by moving their nodes to the free list, not by
                // deleting them, so the nodes stay available for new pictures. Each one is added
                // to picturesShown as if it had been presented: three waiting pictures raise the
                // count by 3. Both lists change under displayMutex, which the snapshot code also
                // holds while it copies from a free node.
                while (FrameNode* n = s->displayQueue.removeHead()) {
                    s->freeNodes.addTail(n);
                    ++s->picturesShown;
                }
            }
            return 1;
        case MORVIK_BUFFER_SOUND:
            p.sound().Reset();
            return 1;
        default:
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
    });
}

uint32_t Vubo_Strova_GetBufferValue(int32_t port, int32_t type)
{
    return onPort(port, 0u, [&](CPlayPort& p) -> uint32_t {
        switch (type) {
        case MORVIK_BUFFER_SOURCE:
            return p.SourceBufferRemain();
        case MORVIK_BUFFER_AUDIO:
            return p.audioRing().held();
        case MORVIK_BUFFER_DISPLAY:
            // This value is a number of waiting pictures, and 0 without a stream.
            if (auto s = p.stream())
                return uint32_t(s->displayQueue.count());
            return 0;
        case MORVIK_BUFFER_SOUND:
            return p.sound().Queued();
        default:
            // An unknown type answers 0 with no error recorded, the same as an empty buffer,
            // whereas ResetBuffer reports an argument error for it.
            return 0;
        }
    });
}

/* Decode output callbacks and settings. */
int32_t Vubo_Strova_SetDecCallBack(int32_t port, MorvikDecodeCallback callback)
{
    // The form without a user value registers 0 for it; both forms share the same checks.
    return setDecodeCallback(port, callback, 0);
}

int32_t Vubo_Strova_SetDecCallBackMend(int32_t port, MorvikDecodeCallback callback, uintptr_t user)
{
    return setDecodeCallback(port, callback, user);
}

int32_t Vubo_Strova_SetDecCallBackEx(int32_t port, MorvikDecodeCallback callback, uint8_t* buffer, int32_t bufferSize)
{
    // As with the plain callback, this form differs from its Mend form just in passing 0 as the
    // user value.
    return setDecodeExCallback(port, callback, buffer, bufferSize, 0);
}

int32_t Vubo_Strova_SetDecCallBackExMend(int32_t port, MorvikDecodeCallback callback, uint8_t* buffer,
                                         int32_t bufferSize, uintptr_t user)
{
    return setDecodeExCallback(port, callback, buffer, bufferSize, user);
}

int32_t Vubo_Strova_SetDecCBStream(int32_t port, int32_t streams)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        p.decodeStream.store(streams);
        return 1;
    });
}

int32_t Vubo_Strova_SetDecodeFrameType(int32_t port, int32_t type)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // A type outside 0 to 2 is not refused: 5 is stored as 0 and the call still answers 1.
        p.decodeFrameType.store(type >= 0 && type <= 2 ? type : 0);
        return 1;
    });
}

int32_t Vubo_Strova_ThrowBFrameNum(int32_t port, int32_t count)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Checked here because the subtraction below would turn a count outside 0 to 2 into a
        // level outside that range.
        if (count < 0 || count > 2) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        // Count and level run in opposite directions: dropping 0 gives level 2, dropping 1 gives
        // level 1 and dropping 2 gives level 0.
        return p.ApplyThrowLevel(2 - count);
    });
}

int32_t Vubo_Strova_GetThrowBFrameCallBack(int32_t port, MorvikThrowCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Null is refused, so this call can replace a registered callback but not clear it.
        if (!callback) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        p.throwUser.store(user);
        p.throwCallback.store(callback);
        return 1;
    });
}

int32_t Vubo_Strova_SetIFrameCallBack(int32_t port, MorvikIFrameCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Null is accepted here, unlike in the throw and user-data setters, so passing it clears
        // the callback.
        p.iFrameUser.store(user);
        p.iFrameCallback.store(callback);
        return 1;
    });
}

int32_t Vubo_Strova_GetOriginalFrameCallBack(int32_t port, int32_t overrideBase, int32_t deliver,
                                             int32_t frameNumberBase, int32_t stampBase, uint32_t version,
                                             MorvikOriginalFrameCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The helper has already recorded the error, so there is nothing to add here.
        if (!openWithCallback(p, callback != nullptr))
            return 0;
        const auto s = p.stream();
        // The version matters just when the caller wants to override the bases, and must then
        // equal the one in the stream's header. The stream is fetched again after the helper's
        // check, hence the second test for null.
        if (overrideBase && s && version != s->header.version) {
            p.fail(MORVIK_ERR_VERSION);
            return 0;
        }
        setOriginalCallback(p, deliver, overrideBase, frameNumberBase, stampBase, callback, user);
        return 1;
    });
}

int32_t Vubo_Strova_SetGetUserDataCallBack(int32_t port, MorvikUserDataCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Null is an argument error, so a registered callback stays until another takes its place.
        if (!callback) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        p.userDataUser.store(user);
        p.userDataCallback.store(callback);
        return 1;
    });
}

int32_t Vubo_Strova_SetEncTypeChangeCallBack(int32_t port, MorvikEncTypeChangeCallback, uintptr_t)
{
    // Callback and user value are ignored; a valid port gets 1 and nothing is registered.
    return onPort(port, 0, [](CPlayPort&) { return 1; });
}

int32_t Vubo_Strova_SetEncChangeMsg(int32_t port, uint64_t window, uint32_t message)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        auto s = p.stream();
        // The refusal is for a port already open on a stream that is not a file. A closed port may
        // set the window and message ahead of opening.
        if (p.isOpen() && s && !s->fileMode) {
            p.fail(MORVIK_ERR_NEEDS_FILE_MODE);
            return 0;
        }
        p.encChangeWindow.store(window);
        p.encChangeMessage.store(message);
        return 1;
    });
}

int32_t Vubo_Strova_SkipErrorData(int32_t port, int32_t on)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        p.skipErrorData.store(on);
        return 1;
    });
}

int32_t Vubo_Strova_CheckDiscontinuousFrameNum(int32_t port, int32_t on)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        p.checkFrameNumbers.store(on);
        return 1;
    });
}

int32_t Vubo_Strova_PauseDecoder(int32_t port, int32_t on)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        p.decoderPaused.store(on);
        return 1;
    });
}

int32_t Vubo_Strova_SetDisplayBuf(int32_t port, int32_t count)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The count can be set just between opening and playing; outside that span the call fails
        // before the value is looked at.
        if (!p.isOpen() || p.isPlaying()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // Both ends are allowed, so 0 and 50 pass and 51 is an argument error.
        if (count < 0 || count > 50) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        p.displayBufferCount.store(count);
        return 1;
    });
}

int32_t Vubo_Strova_GetDisplayBuf(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) {
        auto s = p.stream();
        // This is the number of nodes the playing stream has, not the count asked for through
        // SetDisplayBuf. A port that is not playing answers 0 with no error.
        return p.isPlaying() && s ? s->nodeCount : 0;
    });
}

int32_t Vubo_Strova_SetPlayMode(int32_t port, int32_t mode)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The mode is fixed during play. The value itself is stored as given, without a range
        // check.
        if (p.isPlaying()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        p.playMode.store(mode);
        return 1;
    });
}

int32_t Vubo_Strova_GetSpecialData(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.specialData[0].load(); });
}

int32_t Vubo_Strova_GetSpecialDataEx(int32_t port, int32_t* value1, int32_t* value2, int32_t* value3)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Each output pointer may be null and is then skipped. The third value is 0 for every
        // port, and slot 0 is read through GetSpecialData instead.
        if (value1)
            *value1 = p.specialData[1].load();
        if (value2)
            *value2 = p.specialData[2].load();
        if (value3)
            *value3 = 0;
        return 1;
    });
}

/* Display output callback and timer. */
int32_t Vubo_Strova_SetDisplayCallBack(int32_t port, MorvikDisplayCallback callback)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Null is refused, so display callbacks can be replaced but not removed here. This form
        // carries no user value, so one store is enough.
        if (!callback) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        p.displayCallback.store(callback);
        return 1;
    });
}

int32_t Vubo_Strova_SyncToAudio(int32_t port, int32_t on)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        p.syncToAudio.store(on);
        return 1;
    });
}

int32_t Vubo_Strova_SetTimerType(int32_t port, int32_t type, int32_t)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The timer type must be chosen before the port is opened. The last parameter is unnamed
        // and has no effect.
        if (p.isOpen()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        p.timerType.store(type);
        return 1;
    });
}

int32_t Vubo_Strova_GetTimerType(int32_t port, int32_t* type, int32_t)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Unlike the optional outputs of GetSpecialDataEx, the pointer is required here, since it
        // is the one result of the call.
        if (!type) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        *type = p.timerType.load();
        return 1;
    });
}

/* H.264 byte-stream rebuild. */
int32_t Vubo_Strova_ExtractH264CallBack(int32_t port, int32_t deliver, MorvikH264Callback callback)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The same conditions hold as for GetOriginalFrameCallBack: an open port, a stream and a
        // callback.
        if (!openWithCallback(p, callback != nullptr))
            return 0;
        // The caller's callback is stored before rebuildOriginal goes into the original-frame
        // slot, so it is in place by the time that function can be called. The registration takes
        // over the slot, replacing a callback set through GetOriginalFrameCallBack, and switches
        // its overrides off.
        p.h264Callback.store(callback);
        setOriginalCallback(p, deliver, 0, 0, 0, &CPlayPort::rebuildOriginal, 0);
        return 1;
    });
}

/* File mode. */
int32_t Vubo_Strova_OpenFile(int32_t port, const char* fileName)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.OpenFile(fileName); });
}

int32_t Vubo_Strova_CloseFile(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) {
        // What CloseFile does is not reported: a valid port gets 1 unless an exception is thrown.
        p.CloseFile();
        return 1;
    });
}

int32_t Vubo_Strova_SetFileEndMsg(int32_t port, uint64_t window, uint32_t message)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        auto s = p.stream();
        // The same rule as in SetEncChangeMsg: a closed port may prepare the message, and an open
        // port must be in file mode.
        if (p.isOpen() && s && !s->fileMode) {
            p.fail(MORVIK_ERR_NEEDS_FILE_MODE);
            return 0;
        }
        p.fileEndWindow.store(window);
        p.fileEndMessage.store(message);
        return 1;
    });
}

uint32_t Vubo_Strova_GetFileTime(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) -> uint32_t {
        if (!p.isOpen()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // File times are counted in 64ths of a second and the answer is in whole seconds, rounded
        // down: 6400 gives 100, and 6463 gives 100 as well.
        return uint32_t(p.fileEnds().fileTime) / 64;
    });
}

int32_t Vubo_Strova_GetFileTimeEx(int32_t port, uint32_t* startTime, uint32_t* endTime, uint32_t* firstStamp)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        if (!p.isOpen()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // The outputs are independent of each other, and a null pointer skips that value.
        const FileEnds& e = p.fileEnds();
        if (startTime)
            *startTime = uint32_t(e.firstSpecial);
        if (endTime)
            *endTime = uint32_t(e.lastSpecial);
        if (firstStamp)
            *firstStamp = uint32_t(e.firstStamp);
        // The comparison is unsigned. An end below the start answers 0, but the outputs have been
        // written by then and no error is recorded.
        return uint32_t(e.lastSpecial) < uint32_t(e.firstSpecial) ? 0 : 1;
    });
}

uint32_t Vubo_Strova_GetFileTotalFrames(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) -> uint32_t {
        auto s = p.stream();
        // A closed port is a state error, while an open port that is not in file mode gets the
        // more specific code below.
        if (!p.isOpen() || !s) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        if (!s->fileMode) {
            p.fail(MORVIK_ERR_NEEDS_FILE_MODE);
            return 0;
        }
        // The stored value is one less than the number of frames, so a stored 249 is answered as
        // 250.
        return uint32_t(p.fileEnds().totalFrames) + 1;
    });
}

int32_t Vubo_Strova_GetKeyFramePos(int32_t port, uint32_t value, uint32_t kind, MorvikFramePosition* out)
{
    // The last argument is the one difference from GetNextKeyFramePos, which passes true.
    return onPort(port, 0, [&](CPlayPort& p) { return p.KeyFramePos(value, kind, out, false); });
}

int32_t Vubo_Strova_GetNextKeyFramePos(int32_t port, uint32_t value, uint32_t kind, MorvikFramePosition* out)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.KeyFramePos(value, kind, out, true); });
}

int32_t Vubo_Strova_CreateRef(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.CreateRef(); });
}

int32_t Vubo_Strova_SetFileRefCallBack(int32_t port, MorvikFileRefCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.SetFileRefCallBack(callback, user); });
}

int32_t Vubo_Strova_GetRefValue(int32_t port, uint8_t* buffer, uint32_t* size)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.GetRefValue(buffer, size); });
}

int32_t Vubo_Strova_SetRefValue(int32_t port, const uint8_t* buffer, uint32_t size)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.SetRefValue(buffer, size); });
}

int32_t Vubo_Strova_RegisterFileFun(int32_t port, MorvikFileOpen open, MorvikFileClose close, MorvikFileRead read,
                                     MorvikFileSeek seek)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.RegisterFileFun(open, close, read, seek); });
}

int32_t Vubo_Strova_GetFileSpecialAttr(int32_t port, uint32_t* lastStamp, uint32_t* lastFrame, uint32_t* version)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // All three pointers are required, and the check comes first, so a failed call writes none
        // of them.
        if (!lastStamp || !lastFrame || !version) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        *lastStamp = p.lastGroupStamp.load();
        *lastFrame = p.lastGroupFrame.load();
        *version = p.lastVersion.load();
        return 1;
    });
}

int32_t Vubo_Strova_SetVerifyCallBack(int32_t port, uint32_t firstTimeMs, uint32_t lastTimeMs,
                                       MorvikVerifyCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.SetVerifyCallBack(firstTimeMs, lastTimeMs, callback, user); });
}

/* File seeking. */
int32_t Vubo_Strova_SetPlayPos(int32_t port, float position)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.SetPlayPos(position); });
}

float Vubo_Strova_GetPlayPos(int32_t port)
{
    // A failed call also answers 0.0, so the value alone does not tell a bad port from a position
    // of zero.
    return onPort(port, 0.0f, [](CPlayPort& p) { return p.GetPlayPos(); });
}

int32_t Vubo_Strova_SetPlayedTimeEx(int32_t port, uint32_t timeMs)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.SetPlayedTimeEx(timeMs); });
}

int32_t Vubo_Strova_SetCurrentFrameNum(int32_t port, uint32_t frameNumber)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.SetCurrentFrameNum(frameNumber); });
}

/* Speed, stepping, position. */
int32_t Vubo_Strova_Pause(int32_t port, int32_t on)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.Pause(on); });
}

int32_t Vubo_Strova_Fast(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.Fast(); });
}

int32_t Vubo_Strova_Slow(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.Slow(); });
}

int32_t Vubo_Strova_SpeedNormal(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.SpeedNormal(); });
}

int32_t Vubo_Strova_OneByOne(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.OneByOne(); });
}

int32_t Vubo_Strova_OneByOneBack(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.OneByOneBack(); });
}

int32_t Vubo_Strova_AddOneFrame(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) {
        // The request is stored, not added up. Two calls before it is taken still leave 1, and a
        // SubOneFrame in between replaces it with -1. The audio value is set with the same sign so
        // that both carry the same direction.
        p.repeatRequest.store(1);
        p.audioSkipCount.store(1);
        return 1;
    });
}

int32_t Vubo_Strova_SubOneFrame(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) {
        // The mirror of AddOneFrame: both values are -1, and a pending step in the other direction
        // is overwritten.
        p.repeatRequest.store(-1);
        p.audioSkipCount.store(-1);
        return 1;
    });
}

int32_t Vubo_Strova_SetDisplayRate(int32_t port, double factor)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.SetDisplayRate(factor); });
}

uint32_t Vubo_Strova_GetPlayedFrames(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) {
        auto s = p.stream();
        // The count is of decoded pictures, so it can include ones that are still waiting to be
        // shown.
        return s ? s->picturesDecoded.load() : 0u;
    });
}

uint32_t Vubo_Strova_GetPlayedTime(int32_t port)
{
    // Stamps run at 64 to the second, and the fraction is dropped: a stamp of 150 gives 2.
    return onPort(port, 0u, [](CPlayPort& p) { return uint32_t(p.shownStamp.load()) / 64; });
}

uint32_t Vubo_Strova_GetPlayedTimeEx(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) {
        // A stamp of 96 gives 1500 milliseconds. The product is formed in 64 bits because in 32
        // bits it would wrap for stamps above 4294967, a little over 18 hours.
        const int32_t ms = int32_t(uint64_t(uint32_t(p.shownStamp.load())) * 1000 / 64);
        // A value that is negative after narrowing to 32 bits is answered as 0.
        return ms < 0 ? 0u : uint32_t(ms);
    });
}

uint32_t Vubo_Strova_GetCurrentFrameNum(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) -> uint32_t {
        // Needs a playing port, as it reports the number of the frame shown. GetAbsFrameNum reads
        // the stream's own current number and works without play.
        if (!p.isPlaying()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        return uint32_t(p.shownFrameNumber.load());
    });
}

uint32_t Vubo_Strova_GetCurrentFrameRate(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) -> uint32_t {
        auto s = p.stream();
        // A rate is given during play alone. Otherwise the answer is 0 with a state error.
        if (!p.isPlaying() || !s) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        return uint32_t(s->frameRate.load());
    });
}

uint32_t Vubo_Strova_GetAbsFrameNum(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) {
        auto s = p.stream();
        // No stream answers 0 without recording an error.
        return s ? uint32_t(s->currentFrameNumber.load()) : 0u;
    });
}

int32_t Vubo_Strova_GetPictureSize(int32_t port, int32_t* width, int32_t* height)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        auto s = p.stream();
        if (!p.isOpen() || !s) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // Cleared before the size is read, so a change flagged during the read stays pending
        // instead of being wiped out.
        p.encChangePending.store(false); // the host has read the new size
        // Width and height are read under one lock, so a size change made under the same lock
        // cannot give one old and one new value.
        std::lock_guard lock(s->displayMutex);
        if (width)
            *width = s->width.load();
        if (height)
            *height = s->height.load();
        return 1;
    });
}

int32_t Vubo_Strova_SetStreamOpenMode(int32_t port, uint32_t mode)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The mode may still change on an open port, as long as play has not started.
        if (p.isPlaying()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        p.streamOpenMode.store(int32_t(mode));
        return 1;
    });
}

int32_t Vubo_Strova_GetStreamOpenMode(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.streamOpenMode.load(); });
}

/* Sound. */
int32_t Vubo_Strova_PlaySound(int32_t port)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        if (!p.isPlaying()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // At most one port is recorded as the exclusive sound holder, and -1 stands for none.
        const int32_t holder = exclusiveSoundPort();
        // The holder asking again succeeds at once, without its sound being stopped and restarted.
        if (holder == port)
            return 1;
        if (holder >= 0) {
            // If the old holder cannot be stopped, the call gives up with the record unchanged and
            // the new port is not started.
            if (!portAt(holder).StopSound())
                return 0;
            // The record is cleared before the new port starts. When port 5 takes over from port 2
            // it goes from 2 to -1 to 5, and if port 5 fails to start it stays at -1 rather than
            // naming a port that has been stopped.
            setExclusiveSoundPort(-1);
        }
        if (!p.StartSound())
            return 0;
        // Recorded after a successful start, so the holder is a port whose sound was really
        // started.
        setExclusiveSoundPort(port);
        return 1;
    });
}

int32_t Vubo_Strova_StopSound(void)
{
    return guarded<int32_t>(0, [] {
        const int32_t holder = exclusiveSoundPort();
        // Having nothing to stop counts as success.
        if (holder < 0)
            return 1;
        if (!portAt(holder).StopSound())
            return 0;
        // The record is cleared after the stop has succeeded; after a failed stop the same port
        // remains the holder and the call can be repeated.
        setExclusiveSoundPort(-1);
        return 1;
    });
}

int32_t Vubo_Strova_PlaySoundShare(int32_t port)
{
    // Starts the sound without touching the exclusive record, so several ports can sound at once.
    // StopSound goes by that record and does not find a port started this way; StopSoundShare is
    // its counterpart.
    return onPort(port, 0, [](CPlayPort& p) { return p.StartSound(); });
}

int32_t Vubo_Strova_StopSoundShare(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.StopSound(); });
}

int32_t Vubo_Strova_SetVolume(int32_t port, uint32_t volume)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.SetVolume(volume); });
}

uint32_t Vubo_Strova_GetVolume(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) { return p.volume.load(); });
}

int32_t Vubo_Strova_AdjustWaveAudio(int32_t port, int32_t value)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The caller's value is first turned into a correction by CWaveOut, and the sound object
        // is given that result, not the raw value.
        p.sound().SetCorrection(CWaveOut::correctionFor(value));
        return 1;
    });
}

int32_t Vubo_Strova_SetAudioCallBack(int32_t port, MorvikAudioCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Null is accepted and clears the callback. The user value again goes in first.
        p.audioUser.store(user);
        p.audioCallback.store(callback);
        return 1;
    });
}

/* Separate video and audio input. */
int32_t Vubo_Strova_OpenStreamEx(int32_t port, const uint8_t* header, uint32_t headerLength, uint32_t bufferSize)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.OpenStreamEx(header, headerLength, bufferSize); });
}

int32_t Vubo_Strova_CloseStreamEx(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.CloseStreamEx(); });
}

int32_t Vubo_Strova_InputVideoData(int32_t port, const uint8_t* data, int32_t length)
{
    // Video data takes the same path as data given to InputData; audio alone has an input method
    // of its own.
    return onPort(port, 0, [&](CPlayPort& p) { return p.InputData(data, length); });
}

int32_t Vubo_Strova_InputAudioData(int32_t port, const uint8_t* data, int32_t length)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.InputAudioData(data, length); });
}

/* Snapshots. */

int32_t Vubo_Strova_ConvertToBmpFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                     int32_t type, const char* fileName)
{
    // The picture comes from the caller, so no port is involved and an error is found under
    // kNoPortEntry.
    return noPortSnapshot([&](int32_t* e) { return SnapshotBmpFile(picture, size, width, height, type, fileName, e); });
}

int32_t Vubo_STrova_ConvertToBmpFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                     int32_t type, const char* fileName)
{
    // The same function under a second exported name that differs in one capital letter. Programs
    // linked to either name get the same behaviour.
    return Vubo_Strova_ConvertToBmpFile(picture, size, width, height, type, fileName);
}

int32_t Vubo_Strova_ConvertToBmp(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                                 uint8_t* destination, int32_t capacity, int32_t* length)
{
    return noPortSnapshot(
        [&](int32_t* e) { return SnapshotBmp(picture, size, width, height, type, destination, capacity, length, e); });
}

int32_t Vubo_Strova_ConvertToJpeg(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                                  uint8_t* destination, int32_t capacity, int32_t* length)
{
    return noPortSnapshot(
        [&](int32_t* e) { return SnapshotJpeg(picture, size, width, height, type, destination, capacity, length, e); });
}

int32_t Vubo_Strova_ConvertToJpegFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                      int32_t type, const char* fileName)
{
    return noPortSnapshot(
        [&](int32_t* e) { return SnapshotJpegFile(picture, size, width, height, type, fileName, e); });
}

int32_t Vubo_Strova_SetJpegQuality(int32_t quality)
{
    // The quality is one setting for the whole library, not one per port, so a refused value is
    // recorded under kNoPortEntry.
    if (SetSnapshotJpegQuality(quality))
        return 1;
    setLastError(kNoPortEntry, MORVIK_ERR_ARGUMENT);
    return 0;
}

int32_t Vubo_Strova_GetBMP(int32_t port, uint8_t* destination, int32_t capacity, int32_t* length)
{
    return portSnapshot(port, [&](const uint8_t* picture, int32_t size, int32_t w, int32_t h, int32_t* error) {
        // The type is fixed because the copy is the port's own decoded picture, whose layout is
        // known here, unlike the caller's pictures in ConvertToBmp.
        return SnapshotBmp(picture, size, w, h, kSnapshotYv12, destination, capacity, length, error);
    });
}

int32_t Vubo_Strova_GetJPEG(int32_t port, uint8_t* destination, int32_t capacity, int32_t* length)
{
    return portSnapshot(port, [&](const uint8_t* picture, int32_t size, int32_t w, int32_t h, int32_t* error) {
        // Width and height are the padded ones that belong to the copy, read under the same lock
        // as the picture itself.
        return SnapshotJpeg(picture, size, w, h, kSnapshotYv12, destination, capacity, length, error);
    });
}

/* Capture file and last-key buffer. */
int32_t Vubo_Strova_StartCapFile(int32_t port, const char* fileName)
{
    return onPort(port, 0, [&](CPlayPort& p) { return p.StartCapFile(fileName); });
}

int32_t Vubo_Strova_StopCapFile(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.StopCapFile(); });
}

uint8_t* Vubo_Strova_InitLastKeyBuf(int32_t port, uint32_t capacity)
{
    // The cast gives onPort its result type. A bare nullptr would make that type nullptr_t, to
    // which the body's pointer does not convert.
    return onPort(port, static_cast<uint8_t*>(nullptr),
                  [&](CPlayPort& p) { return p.source().attachLastKey(capacity); });
}

int32_t Vubo_Strova_ReleaseLastKeyBuf(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) {
        p.source().releaseLastKey();
        return 1;
    });
}

uint32_t Vubo_Strova_GetLastKeyDataSize(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) { return p.source().lastKeySize(); });
}

int32_t Vubo_Strova_LockLastKeyBuf(int32_t port, uint32_t timeoutMs)
{
    // The timeout is in milliseconds. If the lock is not obtained the answer is 0, and no error is
    // recorded here.
    return onPort(port, 0, [&](CPlayPort& p) { return p.source().lockFor(timeoutMs) ? 1 : 0; });
}

int32_t Vubo_Strova_UnlockLastKeyBuf(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) {
        // The answer is 1 whether or not the caller owned the lock.
        p.source().unlockIfOwner();
        return 1;
    });
}

/* Display. */
namespace {

// Shows a region's last picture again while the port stands still (paused,
// stepping, flushing or at the end of its data); elsewhere the render tick
// shows the next picture anyway.
int32_t refreshRegion(CPlayPort& p, int32_t region, bool alwaysError)
{
    // A region that has not been drawn yet has no last picture to show again, so it is refused
    // like a port that is not playing.
    if (!p.isPlaying() || !p.regionDrawn[region].load()) {
        p.fail(MORVIK_ERR_STATE);
        return 0;
    }
    auto s = p.stream();
    const bool still = p.paused.load() || p.frameStepMode.load() || p.flushDisplay.load() ||
                       (s && s->endPosted.load());
    // A running port counts as success without drawing.
    if (!still)
        return 1;
    const uint64_t window = p.regionWindowOf(region);
    // A failed refresh is reported for a region that has a window. With window 0 the flag decides:
    // RefreshPlay passes false and answers 1, RefreshPlayEx passes true and gets
    // MORVIK_ERR_REFRESH.
    if (!p.display[region]->Refresh(p.regionLook()) && (alwaysError || window != 0)) {
        p.fail(MORVIK_ERR_REFRESH);
        return 0;
    }
    return 1;
}

} // namespace

int32_t Vubo_Strova_SetOverlayMode(int32_t port, int32_t on, uint32_t colorKey)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Overlay settings are fixed while the port plays. The flip mode below follows the same
        // rule.
        if (p.isPlaying()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // The key is taken over just when overlay is being switched on and a display window is
        // already set; otherwise the argument is ignored. It goes in before the mode is switched.
        if (on && p.displayWindow.load())
            p.display[0]->SetColorKey(colorKey);
        return p.display[0]->SetOverlayMode(on);
    });
}

int32_t Vubo_Strova_GetOverlayMode(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.display[0]->GetOverlayMode(); });
}

uint32_t Vubo_Strova_GetColorKey(int32_t port)
{
    return onPort(port, 0u, [](CPlayPort& p) { return p.display[0]->GetColorKey(); });
}

int32_t Vubo_Strova_SetOverlayFlipMode(int32_t port, int32_t on)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        if (p.isPlaying()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        return p.display[0]->SetFlipMode(on);
    });
}

int32_t Vubo_Strova_SetDisplayType(int32_t port, int32_t type)
{
    // There is no playing check here, unlike for overlay and flip mode, so the type can be changed
    // during play. It applies to region 0.
    return onPort(port, 0, [&](CPlayPort& p) { return p.display[0]->SetDisplayType(type); });
}

int32_t Vubo_Strova_GetDisplayType(int32_t port)
{
    return onPort(port, 0, [](CPlayPort& p) { return p.display[0]->GetDisplayType(); });
}

int32_t Vubo_Strova_RegisterDrawFun(int32_t port, MorvikDrawCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Null is accepted and ends the drawing callback.
        p.drawUser.store(user);
        p.drawCallback.store(callback);
        return 1;
    });
}

int32_t Vubo_Strova_RegisterDrawFunc(int32_t port, MorvikDrawCallback callback, uintptr_t user)
{
    // A second exported name for the same registration.
    return Vubo_Strova_RegisterDrawFun(port, callback, user);
}

int32_t Vubo_Strova_RefreshPlay(int32_t port)
{
    // Region 0 is the main picture, and a failed refresh without a window is let pass.
    return onPort(port, 0, [](CPlayPort& p) { return refreshRegion(p, 0, false); });
}

int32_t Vubo_Strova_RefreshPlayEx(int32_t port, int32_t region)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The range test stands first, so the array is not indexed with a bad number. Both a bad
        // region and one without an initialised display give a state error here.
        if (region < 0 || region >= 4 || !p.display[region]->IsInitialised()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        return refreshRegion(p, region, true);
    });
}

int32_t Vubo_Strova_SetDisplayRegion(int32_t port, int32_t region, const MorvikRect* rect, uint64_t window,
                                     int32_t enable)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        if (region < 0 || region >= 4) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        // Regions 1 to 3 can be switched off, which releases the display and clears the rectangle.
        // For region 0 the enable argument has no effect.
        if (region > 0 && !enable) {
            p.display[region]->Release();
            p.display[region]->SetRegion(nullptr);
            return 1;
        }
        // An extra region gets its display on first use. Later calls change the rectangle alone
        // and ignore the window argument until the region has been switched off and on again.
        if (region > 0 && !p.display[region]->IsInitialised()) {
            // A window the host does not know cannot be shown on.
            MorvikRect client{};
            // The window is checked just when the host can tell about windows; otherwise Init
            // decides alone. An unknown window is turned down before Init is tried.
            if ((hostHasWindows() && !hostClientRect(window, client)) || !p.display[region]->Init(window, p.port())) {
                p.fail(MORVIK_ERR_DISPLAY_INIT);
                return 0;
            }
            // Stored after Init has succeeded, so a failed attempt does not leave its window
            // behind as the region's.
            p.regionWindow[region].store(window);
        }
        if (!p.display[region]->SetRegion(rect)) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        return 1;
    });
}

/* Picture adjustments and other picture values. */
int32_t Vubo_Strova_SetColor(int32_t port, int32_t region, int32_t brightness, int32_t contrast, int32_t saturation,
                             int32_t hue)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // Gathered in an array so that one loop can check all four and the same order serves for
        // storing: brightness 0, contrast 1, saturation 2, hue 3. GetColor relies on that order.
        const int32_t values[4] = {brightness, contrast, saturation, hue};
        bool ok = region >= 0 && region < 4;
        for (int32_t v : values)
            ok = ok && v >= 0 && v <= 128;
        // Everything is checked before the first store, so a call with one value at 129 changes
        // nothing. Both 0 and 128 are allowed.
        if (!ok) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        // One set for all regions; a display object takes it through ColorAdjustFromExport.
        for (int32_t i = 0; i < 4; ++i)
            p.colorValues[i].store(values[i]);
        return 1;
    });
}

int32_t Vubo_Strova_GetColor(int32_t port, int32_t region, int32_t* brightness, int32_t* contrast,
                             int32_t* saturation, int32_t* hue)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The region is checked although the values are the same for all four, and each pointer is
        // required, so a failed call writes nothing.
        if (region < 0 || region >= 4 || !brightness || !contrast || !saturation || !hue) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        *brightness = p.colorValues[0].load();
        *contrast = p.colorValues[1].load();
        *saturation = p.colorValues[2].load();
        *hue = p.colorValues[3].load();
        return 1;
    });
}

int32_t Vubo_Strova_SetImageSharpen(int32_t port, uint32_t level)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        if (!p.isOpen()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        // A level of 7 or more switches to 0 instead of failing. The parameter is unsigned, so a
        // caller's -1 arrives as a very large number and also becomes 0.
        p.postLevel.store(level < 7 ? int32_t(level) : 0);
        return 1;
    });
}

int32_t Vubo_Strova_SetDeflash(int32_t port, int32_t value)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        return p.ApplyDeflash(value);
    });
}

int32_t Vubo_Strova_GetPictureQuality(int32_t port, int32_t* quality)
{
    // The answer is the constant 1 for every valid port, and a null pointer is allowed.
    return onPort(port, 0, [&](CPlayPort&) {
        if (quality)
            *quality = 1;
        return 1;
    });
}

/* Display devices and capabilities. */
int32_t Vubo_Strova_InitDDrawDevice(void)
{
    return guarded<int32_t>(0, [] {
        // A second call without a release in between appends the devices again, after the entries
        // already there.
        enumerateDisplayDevices();
        return 1;
    });
}

int32_t Vubo_Strova_ReleaseDDrawDevice(void)
{
    return guarded<int32_t>(0, [] {
        releaseDisplayDevices();
        return 1;
    });
}

int32_t Vubo_Strova_GetDDrawDeviceTotalNums(void)
{
    return guarded<int32_t>(0, [] { return displayDeviceTotal(); });
}

int32_t Vubo_Strova_GetDDrawDeviceInfo(int32_t device, char* description, int32_t descriptionLength,
                                       char* driverName, int32_t driverNameLength, uint64_t* monitor)
{
    return guarded<int32_t>(0, [&] {
        // The entry is copied out under the list's lock, so the texts below are read without
        // holding it. Index 0 is the primary display, and with several screens the last valid
        // index equals the total.
        DisplayDevice d;
        if (!displayDeviceAt(device, d)) {
            setLastError(kNoPortEntry, MORVIK_ERR_ARGUMENT);
            return 0;
        }
        // Texts go without their terminating zero, into buffers long enough only.
        if (description && descriptionLength >= 0 && size_t(descriptionLength) >= d.description.size())
            std::memcpy(description, d.description.data(), d.description.size());
        if (driverName && driverNameLength >= 0 && size_t(driverNameLength) >= d.driverName.size())
            std::memcpy(driverName, d.driverName.data(), d.driverName.size());
        // The primary display has no monitor of its own and gives 0.
        if (monitor)
            *monitor = d.monitor;
        return 1;
    });
}

namespace {

int32_t setRegionDevice(int32_t port, int32_t region, int32_t device)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The range test protects the array index, and a device that the display object refuses
        // gives the same argument error as a bad region.
        if (region < 0 || region > 3 || !p.display[region]->SetDevice(device)) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        return 1;
    });
}

} // namespace

int32_t Vubo_Strova_SetDDrawDevice(int32_t port, int32_t device)
{
    // The short form sets the main picture, region 0.
    return setRegionDevice(port, 0, device);
}

int32_t Vubo_Strova_SetDDrawDeviceEx(int32_t port, int32_t region, int32_t device)
{
    return setRegionDevice(port, region, device);
}

int32_t Vubo_Strova_GetCaps(void)
{
    // Device 0 is the primary display, so this form works without the list having been filled.
    return Vubo_Strova_GetCapsEx(0);
}

int32_t Vubo_Strova_GetCapsEx(int32_t device)
{
    return guarded<int32_t>(0, [&] { return displayDeviceCaps(device); });
}

/* Signature check. */
int32_t Vubo_Strova_SetCheckWatermarkCallBack(int32_t port, MorvikWatermarkCallback callback, uintptr_t user)
{
    return onPort(port, 0, [&](CPlayPort& p) {
        // The check has to be registered before the port is opened. On an open port the state
        // error comes first, even when the callback is null.
        if (p.isOpen()) {
            p.fail(MORVIK_ERR_STATE);
            return 0;
        }
        if (!callback) {
            p.fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        // As with the other callbacks, the user value is in place before the callback can be seen.
        p.watermarkUser.store(user);
        p.watermarkCallback.store(callback);
        return 1;
    });
}

} // extern "C"
