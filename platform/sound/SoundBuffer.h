// CSoundBuffer: a streaming sound buffer. The producer locks a region of a
// ring of PCM bytes, fills it and unlocks it; the buffer plays the ring in a
// loop from its play cursor. Volume (hundredths of a decibel, 0 to -10000),
// pan (-10000 left only .. 10000 right only) and a changed frequency
// (resampled in software) apply to what is played.
//
// Two back ends: ALSA, where a feeder thread moves ring bytes into the device
// and advances the cursor, and an in-memory sink whose cursor a test clock
// (AdvanceMemorySinks) moves and whose output the test reads back.
// OXLEN_SOUND_DEVICE names the ALSA device ("default" when unset); the value
// "memory" selects the in-memory sink. The variable is read each time an
// output is opened.
//
// Every operation may be called from any thread; the buffer's own mutex
// guards its state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SoundFormat {
    uint32_t rate = 0;       // frames per second
    uint16_t channels = 0;   // 1 or 2
    uint16_t bits = 0;       // 8 (unsigned) or 16 (signed little-endian)
    uint32_t frameBytes() const { return channels * bits / 8u; }
};

constexpr int32_t kSoundSilence = -10000;  // volume of silence, hundredths of a dB
constexpr int32_t kSoundPanLeft = -10000;
constexpr int32_t kSoundPanRight = 10000;

class CSoundBuffer {
public:
    ~CSoundBuffer();
    CSoundBuffer(const CSoundBuffer&) = delete;
    CSoundBuffer& operator=(const CSoundBuffer&) = delete;

    uint32_t sizeBytes() const { return static_cast<uint32_t>(m_ring.size()); }
    const SoundFormat& format() const { return m_format; }

    // A region of `bytes` from `offset`, in at most two parts (the second at
    // the ring's start when it wraps). False for a region larger than the
    // ring or an offset outside it.
    bool Lock(uint32_t offset, uint32_t bytes, uint8_t** part1, uint32_t* bytes1, uint8_t** part2, uint32_t* bytes2);
    bool Unlock();
    // Looping playback from the play cursor.
    bool Play();
    bool Stop();
    bool IsPlaying() const;
    uint32_t GetCurrentPosition() const;
    bool SetCurrentPosition(uint32_t offset);
    bool SetVolume(int32_t hundredthsDb);
    int32_t GetVolume() const;
    bool SetPan(int32_t pan);
    int32_t GetPan() const;
    // Playback frequency in Hz (the ring is resampled); 100..200000.
    bool SetFrequency(uint32_t hz);
    uint32_t GetFrequency() const;
    // Memory back end: a lost buffer does not happen; kept for the callers.
    bool Restore() { return true; }

    bool isMemory() const { return m_memory; }
    // Memory back end: the samples played so far (16-bit, interleaved as the
    // format, after volume and pan), taken out.
    std::vector<int16_t> TakePlayed();
    // Moves the play cursor on as if ms of sound had played (memory back end).
    void AdvanceMs(int64_t ms);

private:
    friend class CSoundOutput;
    CSoundBuffer(const SoundFormat& format, uint32_t bytes, bool memory, const std::string& device);
    // Plays `frames` output frames from the cursor into out (16-bit
    // interleaved), moving the cursor. Caller holds m_mutex.
    void Render(uint32_t frames, std::vector<int16_t>& out);
    void FeederThread(std::string device);

    SoundFormat m_format;
    std::vector<uint8_t> m_ring;
    bool m_memory;
    mutable std::mutex m_mutex;  // guards everything below and the ring's cursor
    std::condition_variable m_wake;
    bool m_playing = false;
    bool m_stopThread = false;
    double m_cursor = 0.0;  // play position in frames (fractional when resampled)
    int32_t m_volume = 0;
    int32_t m_pan = 0;
    uint32_t m_frequency;
    std::vector<int16_t> m_played;  // memory back end output
    std::thread m_feeder;
};

// The program's sound output.
class CSoundOutput {
public:
    // Opens the output named by OXLEN_SOUND_DEVICE; null when ALSA cannot
    // open the device.
    static std::unique_ptr<CSoundOutput> Open();
    const std::string& device() const { return m_device; }
    bool isMemory() const { return m_device == "memory"; }
    // A new streaming buffer of `bytes` (a whole number of frames); null for
    // an unsupported format.
    std::unique_ptr<CSoundBuffer> CreateBuffer(const SoundFormat& format, uint32_t bytes);

private:
    explicit CSoundOutput(std::string device) : m_device(std::move(device)) {}
    std::string m_device;
};

// The test clock of the in-memory sink: every live memory buffer plays ms.
void AdvanceMemorySinks(int64_t ms);
