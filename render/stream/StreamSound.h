// The sound outputs a stream decoder plays its GOPs' audio through: a small
// view of a sound channel and of the device that makes channels, so that
// the decoder's clock rules can run against a channel a test drives.
#pragma once

#include <cstdint>

class CSoundChannel;
class CSoundDevice;

class IStreamSoundChannel {
public:
    virtual ~IStreamSoundChannel() = default;
    virtual bool hasBuffer() = 0;
    virtual int64_t playedMs() = 0;
    virtual int64_t bufferedMs() = 0;
    // 16-bit PCM of `rate` Hz in a ring of `bufferBytes`.
    virtual bool openPcm(int32_t rate, int32_t bits, bool stereo, int32_t bufferBytes) = 0;
    // MPEG audio frames, decoded by the channel; `ms` of ring.
    virtual bool openMpeg(int32_t ms) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void setMute(bool mute) = 0;
    virtual void stop() = 0;
    virtual void play() = 0;
    virtual void reset() = 0;
    // Moves the play position by ms (negative: back).
    virtual void move(int64_t ms) = 0;
    // Bytes taken, negative on failure.
    virtual int32_t write(const uint8_t* data, int32_t length) = 0;
    // The program's channel behind this one, null for others.
    virtual CSoundChannel* native() { return nullptr; }
};

class IStreamSoundDevice {
public:
    virtual ~IStreamSoundDevice() = default;
    // Null when no channel can be had.
    virtual IStreamSoundChannel* createChannel() = 0;
    virtual void releaseChannel(IStreamSoundChannel* channel) = 0;
    // Drops a channel whose sound channel was released elsewhere, without
    // touching that one.
    virtual void forgetChannel(IStreamSoundChannel* channel) = 0;
};

// The program's sound device (GetSoundDevice) seen as a stream sound device.
IStreamSoundDevice& ProgramStreamSoundDevice();
