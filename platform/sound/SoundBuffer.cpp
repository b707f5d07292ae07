/*
 * Plays a looping ring of PCM bytes at an adjustable volume, pan and frequency. CSoundOutput
 * checks the device and the format and creates the buffers; each ALSA buffer then runs its own
 * feeder thread, while memory buffers register in a global list that AdvanceMemorySinks walks.
 * Both paths go through Render, which turns ring bytes into 16-bit samples and moves the cursor
 * under the buffer's mutex. Where both mutexes are needed, the global one is taken before a
 * buffer's.
 */
#include "platform/sound/SoundBuffer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// These limits apply to the format's rate as well as to SetFrequency, so the rate Render divides
// by is never zero.
constexpr uint32_t kMinFrequency = 100;
constexpr uint32_t kMaxFrequency = 200000;

// The live buffers of the in-memory sink, for the test clock.
std::mutex g_memoryMutex;  // guards g_memoryBuffers; taken before a buffer's mutex
std::vector<CSoundBuffer*> g_memoryBuffers;

// Hundredths of a decibel to an amplitude factor: -2000 is -20 dB and gives 10^-1 = 0.1. The
// lowest setting is made exactly 0 instead of the 0.00001 the formula would give.
double Gain(int32_t hundredthsDb)
{
    if (hundredthsDb <= kSoundSilence)
        return 0.0;
    return std::pow(10.0, hundredthsDb / 2000.0);
}

int16_t Scale(int32_t sample, double gain)
{
    const double v = sample * gain;
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

} // namespace

// The ring starts as silence, which is 0x80 for unsigned 8-bit samples and 0 for 16-bit ones. The
// frequency starts at the format's rate, so nothing is resampled at first.
CSoundBuffer::CSoundBuffer(const SoundFormat& format, uint32_t bytes, bool memory, const std::string& device)
    : m_format(format), m_ring(bytes, format.bits == 8 ? 0x80 : 0), m_memory(memory), m_frequency(format.rate)
{
    if (memory) {
        std::lock_guard<std::mutex> lock(g_memoryMutex);
        g_memoryBuffers.push_back(this);
    } else {
        m_feeder = std::thread(&CSoundBuffer::FeederThread, this, device);
    }
}

CSoundBuffer::~CSoundBuffer()
{
    if (m_memory) {
        // Waits for a running AdvanceMemorySinks, which would otherwise go on using a destroyed
        // buffer.
        std::lock_guard<std::mutex> lock(g_memoryMutex);
        g_memoryBuffers.erase(std::remove(g_memoryBuffers.begin(), g_memoryBuffers.end(), this),
                              g_memoryBuffers.end());
        return;
    }
    {
        // Set under the mutex so the feeder cannot miss it between testing its condition and
        // falling asleep. The join then has to finish before the members the thread uses are
        // destroyed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopThread = true;
    }
    m_wake.notify_all();
    if (m_feeder.joinable())
        m_feeder.join();
}

bool CSoundBuffer::Lock(uint32_t offset, uint32_t bytes, uint8_t** part1, uint32_t* bytes1, uint8_t** part2,
                        uint32_t* bytes2)
{
    const uint32_t size = sizeBytes();
    if (offset >= size || bytes > size || !part1 || !bytes1)
        return false;
    // With a ring of 1000 bytes, offset 900 and 300 bytes, the first part holds 100 bytes and the
    // second the remaining 200 from the ring's start. The pointers lead straight into the ring,
    // which is never resized.
    const uint32_t first = std::min(bytes, size - offset);
    *part1 = m_ring.data() + offset;
    *bytes1 = first;
    if (part2)
        *part2 = bytes > first ? m_ring.data() : nullptr;
    if (bytes2)
        *bytes2 = bytes - first;
    return true;
}

bool CSoundBuffer::Unlock()
{
    // Nothing to copy back, as Lock hands out the ring itself.
    return true;
}

// Goes on from wherever the cursor stands; Stop does not rewind it.
bool CSoundBuffer::Play()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_playing = true;
    }
    m_wake.notify_all();
    return true;
}

bool CSoundBuffer::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playing = false;
    return true;
}

bool CSoundBuffer::IsPlaying() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playing;
}

uint32_t CSoundBuffer::GetCurrentPosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Drops the fraction of a resampled cursor: 10.7 frames of 4 bytes are reported as byte 40.
    return static_cast<uint32_t>(m_cursor) * m_format.frameBytes();
}

bool CSoundBuffer::SetCurrentPosition(uint32_t offset)
{
    if (offset >= sizeBytes())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Integer division rounds down to a whole frame: offset 10 with 4-byte frames becomes frame 2,
    // read back as byte 8.
    m_cursor = offset / m_format.frameBytes();
    return true;
}

bool CSoundBuffer::SetVolume(int32_t hundredthsDb)
{
    // Values out of range are refused, not clamped, and the old volume stays.
    if (hundredthsDb > 0 || hundredthsDb < kSoundSilence)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = hundredthsDb;
    return true;
}

int32_t CSoundBuffer::GetVolume() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_volume;
}

bool CSoundBuffer::SetPan(int32_t pan)
{
    if (pan < kSoundPanLeft || pan > kSoundPanRight)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pan = pan;
    return true;
}

int32_t CSoundBuffer::GetPan() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pan;
}

bool CSoundBuffer::SetFrequency(uint32_t hz)
{
    if (hz < kMinFrequency || hz > kMaxFrequency)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changes how fast the ring is read, not the rate of the output; it applies from the next
    // Render.
    m_frequency = hz;
    return true;
}

uint32_t CSoundBuffer::GetFrequency() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frequency;
}

std::vector<int16_t> CSoundBuffer::TakePlayed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int16_t> out;
    out.swap(m_played);
    return out;
}

void CSoundBuffer::AdvanceMs(int64_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_playing || ms <= 0)
        return;
    // Counts output frames at the format's rate, whatever the playback frequency: 10 ms at 8000 Hz
    // is 80 frames. A part of a frame is dropped.
    Render(static_cast<uint32_t>(ms * m_format.rate / 1000), m_played);
}

void CSoundBuffer::Render(uint32_t frames, std::vector<int16_t>& out)
{
    const uint32_t frameBytes = m_format.frameBytes();
    const uint32_t ringFrames = sizeBytes() / frameBytes;
    if (ringFrames == 0)
        return;
    // Ring frames per output frame. At 44100 Hz over a rate of 22050 it is 2, so every second
    // frame is played; no interpolation takes place.
    const double step = static_cast<double>(m_frequency) / m_format.rate;
    const double volume = Gain(m_volume);
    // Pan only weakens the opposite side: +2000 multiplies the left by 0.1 and leaves the right at
    // the full volume.
    const double left = volume * (m_pan > 0 ? Gain(-m_pan) : 1.0);
    const double right = volume * (m_pan < 0 ? Gain(m_pan) : 1.0);
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* p = m_ring.data() + static_cast<uint32_t>(m_cursor) * frameBytes;
        for (int ch = 0; ch < m_format.channels; ++ch) {
            int32_t s;
            // Centres the unsigned sample and widens it to 16 bits: 128 becomes 0, 255 becomes
            // 32512 and 0 becomes -32768.
            if (m_format.bits == 8)
                s = (p[ch] - 128) * 256;
            else
                s = static_cast<int16_t>(p[2 * ch] | (p[2 * ch + 1] << 8));
            // A mono format has no sides, so pan has no effect on it.
            const double gain = m_format.channels == 1 ? volume : ch == 0 ? left : right;
            out.push_back(Scale(s, gain));
        }
        m_cursor += step;
        // A loop, since one step can be longer than a short ring. It keeps the cursor below
        // ringFrames, on which the read at the top relies.
        while (m_cursor >= ringFrames)
            m_cursor -= ringFrames;
    }
}

// Renders 10 ms blocks while playing and sleeps while stopped. If the device cannot be opened or
// configured, the thread carries on without it, so the cursor still advances for callers that
// follow it.
void CSoundBuffer::FeederThread(std::string device)
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
        pcm = nullptr;
    if (pcm && snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, m_format.channels,
                                  m_format.rate, 1, 100000) < 0) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    const uint32_t period = std::max<uint32_t>(m_format.rate / 100, 1);  // 10 ms
    std::vector<int16_t> block;
    for (;;) {
        {
            // Held only while rendering. The device write below may block, and Play, Stop or a
            // setter would have to wait for it.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopThread || m_playing; });
            if (m_stopThread)
                break;
            block.clear();
            Render(period, block);
        }
        if (!pcm) {
            // No device: the cursor still moves in real time.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The blocking write paces the loop once the device's buffer is full.
        snd_pcm_sframes_t done = snd_pcm_writei(pcm, block.data(), period);
        if (done < 0)
            snd_pcm_recover(pcm, static_cast<int>(done), 1);
    }
    if (pcm) {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
    }
}

std::unique_ptr<CSoundOutput> CSoundOutput::Open()
{
    const char* name = std::getenv("OXLEN_SOUND_DEVICE");
    std::string device = name && *name ? name : "default";
    if (device != "memory") {
        snd_pcm_t* pcm = nullptr;
        // Only a probe, closed again at once; each buffer's feeder opens the device for itself.
        // Non-blocking mode makes a busy device fail here instead of waiting.
        if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return nullptr;
        snd_pcm_close(pcm);
    }
    return std::unique_ptr<CSoundOutput>(new CSoundOutput(std::move(device)));
}

std::unique_ptr<CSoundBuffer> CSoundOutput::CreateBuffer(const SoundFormat& format, uint32_t bytes)
{
    if ((format.channels != 1 && format.channels != 2) || (format.bits != 8 && format.bits != 16) ||
        format.rate < kMinFrequency || format.rate > kMaxFrequency)
        return nullptr;
    // Runs after the format check, which ensures frameBytes is not zero. Whole frames let the
    // cursor wrap exactly at the ring's end: 4410 bytes of 16-bit stereo are refused, as 4 does
    // not divide them.
    if (bytes < format.frameBytes() || bytes % format.frameBytes() != 0)
        return nullptr;
    return std::unique_ptr<CSoundBuffer>(new CSoundBuffer(format, bytes, isMemory(), m_device));
}

void AdvanceMemorySinks(int64_t ms)
{
    // Held for the whole walk, so no buffer can leave the list and be destroyed while it is being
    // advanced.
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    for (CSoundBuffer* b : g_memoryBuffers)
        b->AdvanceMs(ms);
}
