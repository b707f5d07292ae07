/*
 * Plays queued blocks of 16-bit PCM and reports each finished one by calling the done function
 * with its stamp. WaveBase holds the queue, pause state and gain; MemoryWave consumes the queue
 * when AdvanceWaveSinks moves its clock, and AlsaWave does so on its own thread. A block stays in
 * the queue until it is finished, which is what limits how many a caller can have outstanding.
 * Outputs start paused, so Restart must be called before anything plays. The done function runs
 * without the output's own lock and may therefore call Write.
 */
#include "platform/sound/WaveOutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

struct Block {
    std::vector<int16_t> samples;
    uintptr_t stamp = 0;
};

// Shared by both sinks: the queue, the held state and the gain.
class WaveBase : public CWaveOutput {
public:
    WaveBase(const SoundFormat& f, uint32_t count, uint32_t bytes, DoneFn done)
        : m_format(f), m_count(count), m_bytes(bytes), m_done(std::move(done))
    {
    }
    // Copies exactly m_bytes from `pcm`, so the caller must supply a full block and may reuse its
    // memory afterwards. Returns false while m_count blocks are outstanding.
    bool Write(const uint8_t* pcm, uintptr_t stamp) override
    {
        std::lock_guard lock(m_lock);
        if (m_queue.size() >= m_count)
            return false;
        Block b;
        b.samples.resize(m_bytes / 2);
        std::memcpy(b.samples.data(), pcm, b.samples.size() * 2);
        b.stamp = stamp;
        const size_t channels = m_format.channels;
        for (size_t i = 0; i < b.samples.size(); ++i) {
            // Interleaved stereo has its right samples at odd indexes; mono takes the left gain.
            // The gain is applied here, so a later SetGain does not alter blocks already queued.
            const double gain = channels == 2 && (i % 2) ? m_right : m_left;
            b.samples[i] = int16_t(std::lround(b.samples[i] * gain));
        }
        m_queue.push_back(std::move(b));
        m_wake.notify_all();
        return true;
    }
    bool Pause() override
    {
        std::lock_guard lock(m_lock);
        m_paused = true;
        return true;
    }
    bool Restart() override
    {
        std::lock_guard lock(m_lock);
        m_paused = false;
        m_wake.notify_all();
        return true;
    }
    bool Reset() override
    {
        std::lock_guard lock(m_lock);
        m_queue.clear();
        // The dropped blocks are not reported from here. The counter tells the ALSA thread that
        // its own bookkeeping refers to blocks that are gone, even if new ones have been queued
        // since.
        m_resets++;
        return true;
    }
    void SetGain(double left, double right) override
    {
        std::lock_guard lock(m_lock);
        // A gain of at most 1 keeps the rounded product in Write within 16 bits.
        m_left = std::clamp(left, 0.0, 1.0);
        m_right = std::clamp(right, 0.0, 1.0);
    }
    // Includes blocks already handed to the device but not yet reported done.
    uint32_t Queued() const override
    {
        std::lock_guard lock(m_lock);
        return uint32_t(m_queue.size());
    }

protected:
    SoundFormat m_format;
    uint32_t m_count;
    uint32_t m_bytes;
    DoneFn m_done;
    mutable std::mutex m_lock; // guards the fields below
    std::condition_variable m_wake;
    std::deque<Block> m_queue; // written, not yet reported done
    bool m_paused = true;
    double m_left = 1.0;
    double m_right = 1.0;
    uint64_t m_resets = 0;
};

class MemoryWave;

// The open memory sinks. Never destroyed: outputs may close while the
// program's statics are destroyed.
struct Sinks {
    std::mutex lock; // guards set
    std::set<MemoryWave*> set;
};
Sinks& sinks()
{
    // A pointer to a heap object, so no destructor runs for it at exit.
    static Sinks* s = new Sinks;
    return *s;
}

class MemoryWave final : public WaveBase {
public:
    using WaveBase::WaveBase;
    // Separate from the constructor so that AdvanceWaveSinks can only meet a fully constructed
    // sink.
    void attach()
    {
        std::lock_guard lock(sinks().lock);
        sinks().set.insert(this);
    }
    ~MemoryWave() override
    {
        // Waits for a running AdvanceWaveSinks. That function holds this lock during the callbacks
        // too, so a done function must not close or open a memory output.
        std::lock_guard lock(sinks().lock);
        sinks().set.erase(this);
    }
    bool isMemory() const override { return true; }
    std::vector<int16_t> TakePlayed() override
    {
        std::lock_guard lock(m_lock);
        return std::exchange(m_played, {});
    }
    // Plays ms of the queue; finished blocks are reported after the lock.
    void advance(int64_t ms)
    {
        // Stamps are gathered under the lock and reported after it, because m_lock is not
        // recursive and a callback may call Write or Queued.
        std::vector<uintptr_t> finished;
        {
            std::lock_guard lock(m_lock);
            if (m_paused)
                return;
            const uint32_t frameBytes = m_format.frameBytes();
            // Playing time of one block in whole milliseconds: 640 bytes of 16-bit mono at 8000 Hz
            // are 320 frames, so 40 ms.
            const int64_t blockMs = frameBytes && m_format.rate
                                        ? int64_t(m_bytes / frameBytes) * 1000 / int64_t(m_format.rate)
                                        : 40;
            m_elapsed += ms;
            // One call can finish several blocks: 100 ms with 40 ms blocks plays two and carries
            // 20 ms over to the next call.
            while (!m_queue.empty() && m_elapsed >= blockMs) {
                m_elapsed -= blockMs;
                Block& b = m_queue.front();
                m_played.insert(m_played.end(), b.samples.begin(), b.samples.end());
                finished.push_back(b.stamp);
                m_queue.pop_front();
            }
            // Time left over with nothing queued is discarded, so the next block does not finish
            // early.
            if (m_queue.empty())
                m_elapsed = 0;
        }
        for (uintptr_t stamp : finished)
            m_done(stamp);
    }

private:
    std::vector<int16_t> m_played;
    int64_t m_elapsed = 0;
};

// Owns the PCM handle it is given and the thread that feeds it. The done function runs on that
// thread, so it must not destroy the output: the destructor would join its own thread.
class AlsaWave final : public WaveBase {
public:
    AlsaWave(const SoundFormat& f, uint32_t count, uint32_t bytes, DoneFn done, snd_pcm_t* pcm)
        : WaveBase(f, count, bytes, std::move(done)), m_pcm(pcm)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~AlsaWave() override
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
            m_wake.notify_all();
        }
        // The thread uses the handle without a lock, so it must have ended before the handle is
        // dropped and closed.
        m_thread.join();
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
    }
    bool isMemory() const override { return false; }

private:
    // Each round hands at most one block to the device, then asks how much is still unplayed and
    // reports the blocks that lie wholly before that point. m_lock is released around device calls
    // and callbacks.
    void run()
    {
        const uint32_t frameBytes = m_format.frameBytes();
        uint64_t framesWritten = 0;
        std::deque<std::pair<uint64_t, uintptr_t>> pending; // end frame, stamp
        std::unique_lock lock(m_lock);
        uint64_t resets = m_resets;
        // Also the index of the next block to write, since finished blocks leave from the front of
        // the queue.
        size_t sent = 0; // blocks of m_queue handed to the device
        for (;;) {
            // The timeout keeps the loop polling every 10 ms when there is nothing to write, so
            // played blocks get reported and a reset is noticed without a wake-up.
            m_wake.wait_for(lock, std::chrono::milliseconds(10),
                            [&] { return m_stop || (!m_paused && sent < m_queue.size()); });
            if (m_stop)
                break;
            // Forgets what was sent and empties the device. A dropped PCM has to be prepared
            // before it accepts data again.
            if (resets != m_resets) {
                resets = m_resets;
                sent = 0;
                pending.clear();
                lock.unlock();
                snd_pcm_drop(m_pcm);
                snd_pcm_prepare(m_pcm);
                lock.lock();
                continue;
            }
            if (!m_paused && sent < m_queue.size()) {
                // A copy, because the queue may be cleared once the lock is released for the
                // write.
                const std::vector<int16_t> samples = m_queue[sent].samples;
                const uintptr_t stamp = m_queue[sent].stamp;
                ++sent;
                lock.unlock();
                const snd_pcm_uframes_t frames = samples.size() * 2 / frameBytes;
                snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, samples.data(), frames);
                if (n < 0)
                    snd_pcm_recover(m_pcm, int(n), 1);
                // A running total that a reset leaves alone; the end positions in `pending` are
                // measured against it.
                framesWritten += frames;
                pending.emplace_back(framesWritten, stamp);
                lock.lock();
            }
            // Blocks the device has played.
            snd_pcm_sframes_t delay = 0;
            lock.unlock();
            // With no usable delay, everything written counts as played.
            if (snd_pcm_delay(m_pcm, &delay) < 0)
                delay = 0;
            // With 960 frames written and a delay of 500, 460 have played: a block ending at frame
            // 320 is finished, one ending at 640 is not. The limits keep the unsigned subtraction
            // from wrapping.
            const uint64_t played = framesWritten - std::min<uint64_t>(framesWritten, uint64_t(std::max<long>(delay, 0)));
            std::vector<uintptr_t> finished;
            while (!pending.empty() && pending.front().first <= played) {
                finished.push_back(pending.front().second);
                pending.pop_front();
            }
            lock.lock();
            for (size_t i = 0; i < finished.size() && !m_queue.empty(); ++i) {
                m_queue.pop_front();
                // The remaining blocks moved one place forward, so the index must follow.
                if (sent)
                    --sent;
            }
            lock.unlock();
            for (uintptr_t stamp : finished)
                m_done(stamp);
            lock.lock();
        }
    }

    snd_pcm_t* m_pcm;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<CWaveOutput> CWaveOutput::Open(const SoundFormat& format, uint32_t blockCount, uint32_t blockBytes,
                                               DoneFn done)
{
    // The channel and bit checks come first because they make frameBytes non-zero for the
    // remainder.
    if (format.bits != 16 || (format.channels != 1 && format.channels != 2) || format.rate == 0 ||
        blockCount == 0 || blockBytes < format.frameBytes() || blockBytes % format.frameBytes() != 0 || !done)
        return nullptr;
    const char* name = std::getenv("OXLEN_SOUND_DEVICE");
    const std::string device = name && *name ? name : "default";
    if (device == "memory") {
        auto wave = std::make_unique<MemoryWave>(format, blockCount, blockBytes, std::move(done));
        wave->attach();
        return wave;
    }
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return nullptr;
    // Widened to 64 bits because frames times 1000000 overflows 32 bits from 4295 frames on.
    const unsigned blockUs = unsigned(uint64_t(blockBytes / format.frameBytes()) * 1000000 / format.rate);
    // Asks for a latency of two blocks but at least 50 ms: 40 ms blocks give 80 ms, 10 ms blocks
    // give 50 ms.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels, format.rate,
                           1, std::max(blockUs * 2, 50000u)) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    // The handle passes to AlsaWave, which closes it.
    return std::make_unique<AlsaWave>(format, blockCount, blockBytes, std::move(done), pcm);
}

void AdvanceWaveSinks(int64_t ms)
{
    // Keeps every sink in the set alive during the walk, including while its callbacks run.
    std::lock_guard lock(sinks().lock);
    for (MemoryWave* s : sinks().set)
        s->advance(ms);
}
