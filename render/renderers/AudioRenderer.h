// CAudioRenderer: plays the MPEG audio frames of an RTP audio stream on one
// sound channel (MPEG input, 2000 ms buffer). It lets the channel play once
// 500 ms are buffered, stops it when less than 150 ms remain, and takes its
// clock from the channel's fill level.
//
// The renderer reaches the sound device through IRendererSound, so tests can
// give it a channel whose fill level they set. One lock guards the channel:
// onProcess and the clock on the controller thread, and mute, volume, stop
// and finish from the stream decoder's thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "render/renderers/BaseRenderer.h"

// The operations of a sound channel the renderer uses.
class IRendererSoundChannel {
public:
    virtual ~IRendererSoundChannel() = default;
    virtual bool setMpegInput(int32_t bufferMs) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void setMute(bool mute) = 0;
    virtual bool isMuted() = 0;
    virtual void stop() = 0;
    virtual void play() = 0;
    virtual void reset() = 0;
    virtual int64_t getFreeMs() = 0;
    // Bytes taken, negative on failure.
    virtual int32_t write(const uint8_t* data, int32_t length) = 0;
};

// The sound device as the renderer sees it.
class IRendererSound {
public:
    virtual ~IRendererSound() = default;
    // A new channel, or null without a device or output.
    virtual IRendererSoundChannel* createChannel() = 0;
    virtual void releaseChannel(IRendererSoundChannel* channel) = 0;
};

// The program's sound device (GetSoundDevice), initialised on first use.
IRendererSound* ProgramRendererSound();

class CAudioRenderer : public CBaseRenderer {
public:
    static constexpr int32_t kBufferMs = 2000;
    static constexpr int64_t kPlayAtFreeMs = 1500;  // 500 ms buffered
    static constexpr int64_t kStopAtFreeMs = 1850;  // under 150 ms buffered

    // The window is not used.
    explicit CAudioRenderer(void* window, IRendererSound* sound = ProgramRendererSound());
    ~CAudioRenderer() override;

    int64_t getTime(int64_t proposedMs) override;
    void setMute(bool mute) override;
    bool getMute() override;
    void setVolume(double volume) override;

    bool hasChannel();

protected:
    bool onProcess(CBuffer& buffer) override;
    void onFinish() override;
    void onStop() override;
    int onGetBufferMS() override;

private:
    void releaseChannel();

    IRendererSound* m_sound;
    std::mutex m_lock;                          // guards m_channel, m_muted and the channel's use
    IRendererSoundChannel* m_channel = nullptr;
    bool m_muted = false;
};
