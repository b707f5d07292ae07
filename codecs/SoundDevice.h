// CSoundDevice and CSoundChannel: the program's sound output. One device
// (GetSoundDevice) holds a master volume, a mute switch and the channels; a
// channel is one streaming ring buffer that its producer fills with 16-bit
// PCM, or with MPEG audio layer II frames that the channel decodes itself.
//
// The device's mutex guards the channel list and the volume and mute loops.
// A channel is used by one producer thread; its own members are not locked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "codecs/mpeg/MpegAudioFrame.h"

class CSoundBuffer;
class CSoundOutput;
class CSoundDevice;

class CSoundChannel {
public:
    static constexpr int32_t kMpegBufferBytes = 10000;
    // Largest ring the MPEG mode makes (about six minutes at 48 kHz stereo).
    static constexpr int64_t kMaxRingBytes = int64_t(1) << 26;

    virtual ~CSoundChannel();
    // Creates the ring buffer: 8 or 16 bits, mono or stereo.
    virtual bool Open(int32_t rate, int32_t bits, bool stereo, int32_t bufferBytes);
    // Switches Write to MPEG audio layer II; ms sets the ring's length.
    virtual bool SetMpegMode(int32_t ms);
    virtual double GetVolume() { return m_volume; }
    virtual void SetVolume(double volume);
    virtual double GetPan() { return m_pan; }
    virtual void SetPan(double pan);
    virtual void SetMute(bool mute);
    virtual bool IsMuted() { return m_muted; }
    virtual void Stop();
    virtual void Play();
    virtual int32_t Reset();
    virtual bool SetRate(double factor);
    virtual double GetRate() { return m_rateFactor; }
    // Moves the play position ms on; countAsPlayed adds them to the played
    // count, else they leave the written count.
    virtual void Skip(int64_t ms, bool countAsPlayed);
    virtual void SetPosition(int64_t ms);
    virtual void SetMetering(bool on) { m_metering = on; }
    virtual double GetLevel() { return m_level; }
    // Time played; never decreases between resets. An underrun stops the ring.
    virtual int64_t GetPlayedMs();
    virtual int64_t GetFreeMs();
    // Written but not yet played.
    int64_t GetBufferedMs();
    // PCM mode: bytes stored (the write offset and written count move by the
    // whole length even when fewer fitted). MPEG mode: length, or -1 when
    // the ring for the first decoded frame cannot be made.
    virtual int32_t Write(const uint8_t* data, int32_t length);
    virtual bool IsOpen() { return m_buffer != nullptr; }

    // Bytes stored of data.
    int32_t WritePcm(const uint8_t* data, int32_t length);

    // For tests: the ring, the write offset and the counts.
    CSoundBuffer* buffer() const { return m_buffer.get(); }
    uint32_t writeOffset() const { return m_writeOffset; }
    int64_t writtenBytes() const { return m_written; }
    int64_t playedBytes() const { return m_played; }
    int32_t mpegFill() const { return m_mpegFill; }
    const MpaHeader& mpegHeader() const { return m_header; }

private:
    friend class CSoundDevice;
    explicit CSoundChannel(CSoundDevice* device);
    // Adds the bytes played since the last look to the played count.
    void TakeInPlayed();
    int32_t WriteMpeg(const uint8_t* data, int32_t length);
    int64_t BytesToMs(int64_t bytes) const;
    uint32_t BytesPerFrame() const { return static_cast<uint32_t>(m_channels * m_bits / 8); }

    CSoundDevice* m_device;
    std::unique_ptr<CSoundBuffer> m_buffer;
    int32_t m_rate = 0, m_bits = 0, m_channels = 0;
    uint32_t m_bufferBytes = 0;
    uint32_t m_writeOffset = 0;
    uint32_t m_lastPosition = 0;
    double m_level = 0.0;
    double m_volume = 1.0;
    double m_pan = 0.0;
    double m_rateFactor = 1.0;
    bool m_metering = false;
    bool m_muted = false;
    int64_t m_played = 0;
    int64_t m_written = 0;
    int64_t m_lastReported = 0;
    bool m_mpeg = false;
    int32_t m_mpegMs = 0;
    std::unique_ptr<uint8_t[]> m_mpegInput;  // created on the first MPEG write
    int32_t m_mpegFill = 0;
    std::unique_ptr<uint8_t[]> m_pcm;
    MpaHeader m_header;
    MpaSynthesis m_synthesis;
};

class CSoundDevice {
public:
    CSoundDevice();
    virtual ~CSoundDevice();
    // Opens the sound output; the window argument is unused (null is normal).
    virtual bool Init(void* window);
    virtual bool SetVolume(double volume);
    virtual double GetVolume() { return m_volume; }
    virtual void SetMute(bool mute);
    virtual bool IsMuted() { return m_muted; }
    // Null without an output.
    virtual CSoundChannel* CreateChannel();
    // Destroys a channel of the list; others are ignored.
    virtual void ReleaseChannel(CSoundChannel* channel);
    virtual bool IsReady() { return m_ready; }

    CSoundOutput* output() const { return m_output.get(); }
    size_t channelCount();

private:
    std::unique_ptr<CSoundOutput> m_output;
    double m_volume = 0.5;
    bool m_muted = false;
    bool m_ready = false;
    std::vector<CSoundChannel*> m_channels;  // owned
    std::mutex m_mutex;  // guards m_channels and the loops over it
};

CSoundDevice* GetSoundDevice();
// Hundredths of a decibel for a channel volume under the device's master
// volume and mute.
int32_t VolumeToAttenuation(CSoundDevice* device, double volume);
// Balance for a pan of -1 (left) .. 1 (right).
int32_t PanToBalance(double pan);
