/*
 * Plays PCM in fixed-size blocks through a platform output and keeps a clock from the stamps of
 * finished blocks. Open leaves the output paused, so Restart must be called before sound is heard.
 * Write counts blocks in and the completion callback counts them out, which bounds the queue at
 * the block count. The callback shares its counters with the caller through atomics.
 */
#include "morvik/port/WaveOut.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "morvik/port/Trace.h"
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
    if (m_output || blockCount <= 0 || blockSize <= 0)
        return false;
    m_port = port;
    m_written.store(0);
    m_done.store(0);
    m_clock.store(0);
    m_clockOut = clockOut;
    m_blockCount = blockCount;
    m_blockSize = blockSize;
    // The callback captures this, so the object must stay at its address while the output exists.
    // The clock is also copied to clockOut when given, which must live as long.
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
    if (!m_output)
        return true;
    m_output->Reset();
    m_output.reset();
    m_written.store(0);
    m_done.store(0);
    return true;
}

bool CWaveOut::Pause()
{
    return m_output && m_output->Pause();
}

bool CWaveOut::Restart()
{
    if (!m_output)
        return false;
    // The clocks are cleared before playback resumes, so that the zero cannot overwrite the stamp
    // of a block finishing right after the restart.
    m_clock.store(0);
    if (m_clockOut)
        m_clockOut->store(0);
    return m_output->Restart();
}

bool CWaveOut::Reset()
{
    if (!m_output)
        return false;
    m_output->Reset();
    // Dropped blocks count as done, which leaves the queue empty for the next Write.
    m_done.store(m_written.load());
    return true;
}

// Maps a setting to the factor used by correct(): 2 becomes 3, -1 becomes -2, and 0 means
// unchanged. From -100 down the result is -101, which Write treats as silence.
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
        // A positive factor multiplies and a negative one divides. With c = 3, a sample of 20000
        // becomes 60000 and is clamped to 32767.
        const int32_t v = c < 0 ? samples[i] / c : samples[i] * c;
        samples[i] = int16_t(std::clamp(v, -32768, 32767));
    }
}

bool CWaveOut::Write(uint8_t* pcm, int32_t stamp)
{
    if (!m_output || m_blockCount == 0 || Queued() >= uint32_t(m_blockCount))
        return false;
    const int32_t c = m_correction.load();
    // Starts as zeros, so a factor below -100 sends a silent block and leaves pcm alone. Otherwise
    // the corrected samples are also written back into the caller's buffer.
    std::vector<uint8_t> block(size_t(m_blockSize), 0);
    if (c >= -100) {
        const int32_t samples = m_blockSize / 2;
        std::vector<int16_t> s(static_cast<size_t>(samples));
        std::memcpy(s.data(), pcm, size_t(samples) * 2);
        correct(s.data(), samples, c);
        std::memcpy(pcm, s.data(), size_t(samples) * 2);
        std::memcpy(block.data(), pcm, size_t(m_blockSize));
    }
    if (!m_output->Write(block.data(), uintptr_t(uint32_t(stamp))))
        return false;
    ++m_written;
    return true;
}

bool CWaveOut::SetVolume(uint32_t volume)
{
    m_waveVolume = volume;
    if (!m_output)
        return false;
    // The low and high 16 bits are separate gains, with 0xFFFF as 1.0: 0x8000FFFF gives 1.0 and
    // about 0.5.
    m_output->SetGain(double(volume & 0xFFFF) / 65535.0, double(volume >> 16) / 65535.0);
    return true;
}

} // namespace morvik
