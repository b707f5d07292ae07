// CWaveOut: a port's wave output, a ring of PCM blocks queued at the sound
// device, with the amplitude correction, the volume and the sound clock
// (the stamp of the block the device finished last).
//
// Every operation may be called from any thread: the decode threads write,
// the controlling thread pauses, resets, sets the volume and closes. The
// object's own lock serialises them (innermost, below avMutex and
// displayMutex); the device's completion only stores the count and clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CWaveOutput;
struct SoundFormat;

namespace morvik {

class CWaveOut {
public:
    CWaveOut();
    ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // `clockOut` receives the sound clock too (the port's field).
    bool Open(const SoundFormat& format, int32_t blockCount, int32_t blockSize, int32_t port,
              std::atomic<int32_t>* clockOut);
    bool Close();
    bool Pause();
    bool Restart();
    bool Reset();
    // Queues blockSize bytes of the block, corrected (the caller's block
    // stays as it is); false when not open or every block of the ring is
    // still queued.
    bool Write(const uint8_t* pcm, int32_t stamp);
    uint32_t Queued() const { return m_written.load() - m_done.load(); }
    int32_t Clock() const { return m_clock.load(); }
    // Left volume in the low half, right in the high half (0..0xFFFF each),
    // applied as a software gain; false when not open.
    bool SetVolume(uint32_t volume);
    void SetCorrection(int32_t value) { m_correction.store(value); }
    int32_t correction() const { return m_correction.load(); }
    bool isOpen() const;
    // The device while open (tests read the memory sink back).
    CWaveOutput* output();

    // The correction AdjustWaveAudio derives from its value.
    static int32_t correctionFor(int32_t value);
    // Applies a correction to 16-bit samples in place.
    static void correct(int16_t* samples, int32_t count, int32_t correction);

private:
    mutable std::mutex m_lock; // guards m_output, the block buffers, sizes and m_waveVolume
    std::unique_ptr<CWaveOutput> m_output;
    std::vector<uint8_t> m_block;    // made at Open: one block as the device gets it
    std::vector<int16_t> m_samples;  // made at Open: the block's samples being corrected
    int32_t m_blockCount = 0;
    int32_t m_blockSize = 0;
    int32_t m_port = 0;
    std::atomic<uint32_t> m_written{0};
    std::atomic<uint32_t> m_done{0};
    std::atomic<int32_t> m_clock{0};
    std::atomic<int32_t>* m_clockOut = nullptr;
    std::atomic<int32_t> m_correction{0}; // kept across opens
    uint32_t m_waveVolume = 0xFFFFFFFFu;
};

} // namespace morvik
