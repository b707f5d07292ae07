/*
 * Queues PCM blocks at the sound device and tracks how many are still waiting there. Open makes
 * the buffers and the device, which stays held until Restart; Write corrects a copy of a block and
 * hands it over with its stamp, and the device's completion counts the block as done and publishes
 * that stamp as the clock. The methods that use the device hold m_lock, while the completion takes
 * no lock, so it cannot block behind them.
 */
#include "morvik/port/devices/WaveOut.h"

#include <algorithm>
#include <cstring>

#include "morvik/port/support/Trace.h"
#include "platform/sound/WaveOutput.h"

namespace morvik {

CWaveOut::CWaveOut() = default;

CWaveOut::~CWaveOut()
{
    Close();
}

bool CWaveOut::Open(const SoundFormat& format, int32_t blockCount, int32_t blockSize, int32_t port,
                    std::atomic<int32_t>* clockOut)
{
    std::lock_guard lock(m_lock);
    if (m_output || blockCount <= 0 || blockSize <= 0)
        return false;
    m_port = port;
    // Counters and clock start over before the device exists, so the first completion finds them
    // ready.
    m_written.store(0);
    m_done.store(0);
    m_clock.store(0);
    m_clockOut = clockOut;
    m_blockCount = blockCount;
    m_blockSize = blockSize;
    m_block.assign(size_t(blockSize), 0);
    m_samples.assign(size_t(blockSize) / 2, 0);
    m_output = CWaveOutput::Open(format, uint32_t(blockCount), uint32_t(blockSize), [this](uintptr_t stamp) {
        // The completion only stores the count and the clock.
        ++m_done;
        m_clock.store(int32_t(stamp));
        if (m_clockOut)
            m_clockOut->store(int32_t(stamp));
    });
    if (!m_output) {
        trace("PORT:%02d,Open audio fail:%s\r\n", port, "MMSYSERR_NODRIVER\r\n");
        return false;
    }
    m_output->Pause(); // the output starts held
    return true;
}

bool CWaveOut::Close()
{
    std::lock_guard lock(m_lock);
    if (!m_output)
        return true;
    m_output->Reset();
    m_output.reset();
    m_written.store(0);
    m_done.store(0);
    return true;
}

bool CWaveOut::isOpen() const
{
    std::lock_guard lock(m_lock);
    return m_output != nullptr;
}

CWaveOutput* CWaveOut::output()
{
    std::lock_guard lock(m_lock);
    return m_output.get();
}

bool CWaveOut::Pause()
{
    std::lock_guard lock(m_lock);
    return m_output && m_output->Pause();
}

bool CWaveOut::Restart()
{
    std::lock_guard lock(m_lock);
    if (!m_output)
        return false;
    m_clock.store(0);
    if (m_clockOut)
        m_clockOut->store(0);
    return m_output->Restart();
}

bool CWaveOut::Reset()
{
    std::lock_guard lock(m_lock);
    if (!m_output)
        return false;
    m_output->Reset();
    // Blocks dropped by the reset count as done, so Queued falls to 0 and Write accepts blocks
    // again.
    m_done.store(m_written.load());
    return true;
}

// Moves the value one step away from 0, so 1 becomes 2, a doubling in correct, and no input gives
// a factor of 1. Values of -100 and below give -101, which Write turns into silence.
int32_t CWaveOut::correctionFor(int32_t v)
{
    if (v >= 100)
        return 101;
    if (v <= -100)
        return -101;
    if (v > 0)
        return v + 1;
    if (v < 0)
        return v - 1;
    return 0;
}

void CWaveOut::correct(int16_t* samples, int32_t count, int32_t c)
{
    if (c == 0 || c < -100)
        return;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t v = c < 0 ? samples[i] / c : samples[i] * c;
        // With c = 3 a sample of 20000 becomes 60000 and is held at 32767 instead of wrapping to a
        // negative value.
        samples[i] = int16_t(std::clamp(v, -32768, 32767));
    }
}

bool CWaveOut::Write(const uint8_t* pcm, int32_t stamp)
{
    std::lock_guard lock(m_lock);
    if (!m_output || m_blockCount == 0 || Queued() >= uint32_t(m_blockCount))
        return false;
    const int32_t c = m_correction.load();
    if (c < -100) {
        std::fill(m_block.begin(), m_block.end(), uint8_t(0)); // silence
    } else {
        const size_t sampleBytes = m_samples.size() * 2;
        std::memcpy(m_samples.data(), pcm, sampleBytes);
        correct(m_samples.data(), int32_t(m_samples.size()), c);
        std::memcpy(m_block.data(), m_samples.data(), sampleBytes);
        if (m_block.size() > sampleBytes)
            m_block.back() = pcm[m_block.size() - 1]; // an odd block size's last byte
    }
    // Going through uint32_t keeps a negative stamp from being sign-extended; the completion's
    // cast to int32_t gives it back.
    if (!m_output->Write(m_block.data(), uintptr_t(uint32_t(stamp))))
        return false;
    ++m_written;
    return true;
}

bool CWaveOut::SetVolume(uint32_t volume)
{
    std::lock_guard lock(m_lock);
    m_waveVolume = volume;
    if (!m_output)
        return false;
    m_output->SetGain(double(volume & 0xFFFF) / 65535.0, double(volume >> 16) / 65535.0);
    return true;
}

} // namespace morvik
