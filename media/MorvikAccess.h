// What the H.264 stream decoder and the stored-track player need around
// their Morvik ports: the port calls (a class, so that tests can record or
// script them), the clock of their waits, and the table that tells Morvik's
// callbacks, which carry only a port number, in which registries the port's
// owner is entered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "morvik/Morvik.h"

namespace ox {

class CNetLiveRegistries;

// The Morvik calls of the decoder and the player; each forwards to the
// library's function of the same name.
class CMorvikCalls {
public:
    virtual ~CMorvikCalls() = default;
    static CMorvikCalls& library();

    virtual int32_t SetDecCBStream(int32_t port, int32_t streams) { return Vubo_Strova_SetDecCBStream(port, streams); }
    virtual int32_t SetDecCallBack(int32_t port, MorvikDecodeCallback cb) { return Vubo_Strova_SetDecCallBack(port, cb); }
    virtual int32_t GetThrowBFrameCallBack(int32_t port, MorvikThrowCallback cb, uintptr_t user)
    {
        return Vubo_Strova_GetThrowBFrameCallBack(port, cb, user);
    }
    virtual int32_t SetSourceBufCallBack(int32_t port, uint32_t threshold, MorvikSourceBufCallback cb, uintptr_t user)
    {
        return Vubo_Strova_SetSourceBufCallBack(port, threshold, cb, user, 0);
    }
    virtual int32_t SetStreamOpenMode(int32_t port, uint32_t mode) { return Vubo_Strova_SetStreamOpenMode(port, mode); }
    virtual int32_t OpenStream(int32_t port, const uint8_t* header, uint32_t length, uint32_t bufferBytes)
    {
        return Vubo_Strova_OpenStream(port, header, length, bufferBytes);
    }
    virtual int32_t CloseStream(int32_t port) { return Vubo_Strova_CloseStream(port); }
    virtual int32_t SetDisplayCallBack(int32_t port, MorvikDisplayCallback cb)
    {
        return Vubo_Strova_SetDisplayCallBack(port, cb);
    }
    virtual int32_t SetDisplayBuf(int32_t port, int32_t count) { return Vubo_Strova_SetDisplayBuf(port, count); }
    virtual int32_t GetPictureSize(int32_t port, int32_t* width, int32_t* height)
    {
        return Vubo_Strova_GetPictureSize(port, width, height);
    }
    virtual int32_t InputData(int32_t port, const uint8_t* data, int32_t length)
    {
        return Vubo_Strova_InputData(port, data, length);
    }
    virtual int32_t ResetSourceBufFlag(int32_t port) { return Vubo_Strova_ResetSourceBufFlag(port); }
    virtual int32_t ResetSourceBuffer(int32_t port) { return Vubo_Strova_ResetSourceBuffer(port); }
    virtual uint32_t GetSourceBufferRemain(int32_t port) { return Vubo_Strova_GetSourceBufferRemain(port); }
    virtual int32_t SetDecodeFrameType(int32_t port, int32_t type) { return Vubo_Strova_SetDecodeFrameType(port, type); }
    virtual int32_t ThrowBFrameNum(int32_t port, int32_t count) { return Vubo_Strova_ThrowBFrameNum(port, count); }
    virtual int32_t Play(int32_t port) { return Vubo_Strova_Play(port, 0); }
    virtual int32_t Stop(int32_t port) { return Vubo_Strova_Stop(port); }
    virtual int32_t SetDeflash(int32_t port, int32_t value) { return Vubo_Strova_SetDeflash(port, value); }
    virtual int32_t Fast(int32_t port) { return Vubo_Strova_Fast(port); }
    virtual int32_t Slow(int32_t port) { return Vubo_Strova_Slow(port); }
    virtual uint32_t GetCurrentFrameNum(int32_t port) { return Vubo_Strova_GetCurrentFrameNum(port); }
    virtual uint32_t GetCurrentFrameRate(int32_t port) { return Vubo_Strova_GetCurrentFrameRate(port); }
    virtual int32_t PlaySoundShare(int32_t port) { return Vubo_Strova_PlaySoundShare(port); }
    virtual int32_t StopSoundShare(int32_t port) { return Vubo_Strova_StopSoundShare(port); }
    virtual int32_t SetVolume(int32_t port, uint32_t volume) { return Vubo_Strova_SetVolume(port, volume); }
    virtual int32_t AdjustWaveAudio(int32_t port, int32_t value) { return Vubo_Strova_AdjustWaveAudio(port, value); }
};

// The time of the waits: the steady clock; tests put in their own.
class CMediaClock {
public:
    virtual ~CMediaClock() = default;
    static CMediaClock& steady();

    virtual int64_t nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    virtual void sleepMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Waits on `cv` (with `lock` held) until `ready` holds, at most timeoutMs;
    // false when the time ran out first.
    virtual bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int32_t timeoutMs,
                         const std::function<bool()>& ready)
    {
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
};

// Ports 0 to 99 and the registries their owner is entered in (null: none).
void SetPortRoute(int32_t port, CNetLiveRegistries* registries);
CNetLiveRegistries* PortRoute(int32_t port);

} // namespace ox
