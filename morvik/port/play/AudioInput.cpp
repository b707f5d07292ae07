// Separate video and audio input of a port: the audio ring, its decode
// thread and the exports' port side.
#include <algorithm>
#include <cstring>

#include "morvik/port/play/PlayPort.h"
#include "morvik/port/support/Trace.h"
#include "morvik/port/devices/WaveOut.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Thread.h"

namespace morvik {
namespace {

// Size of m_frame and the exclusive limit of a payload: 1023 bytes are accepted, 1024 are not.
constexpr int32_t kAudioFrameLimit = 1024;
// Must stay at least as large as the biggest need passed to fill, or its loop could not gather
// enough bytes to end.
constexpr int32_t kWindowBytes = 4096;
constexpr int32_t kAudioType640 = 100;
constexpr int32_t kAudioType1280 = 101;

} // namespace

// Shared by the port and the thread's closure, so the stop event stays valid for a thread that
// outlives the wait in stopAudioThread.
struct CPlayPort::AudioThreadState {
    oxp::Event stop{oxp::EventReset::eManual};
    std::unique_ptr<oxp::Thread> thread;
};

namespace {

// One run of the audio decode thread: its own window on the audio ring.
class AudioRun {
public:
    AudioRun(CPlayPort& port, StreamState& s, CSourceBuffer& ring, oxp::Event& stop)
        : m_port(port), m_s(s), m_ring(ring), m_stop(stop)
    {
    }
    void run();

private:
    bool fill(int32_t need);
    bool nextGroup(GroupHeader& g);
    int32_t decodeGroup();
    void deliver(int32_t bytes, const GroupHeader& g, int32_t& n);

    CPlayPort& m_port;
    StreamState& m_s;
    CSourceBuffer& m_ring;
    oxp::Event& m_stop;
    uint8_t m_window[kWindowBytes];
    // The unread bytes of m_window are those from m_pos up to, but not including, m_end.
    int32_t m_pos = 0;
    int32_t m_end = 0;
    uint8_t m_frame[kAudioFrameLimit];
};

// Makes `need` bytes readable at m_pos, and gives up only when the stop event is set. With m_pos
// 4000, m_end 4096 and a need of 200, the 96 unread bytes move to the front and the ring is asked
// for up to 4000 more. The move changes m_pos, so pointers into the window do not survive a call.
bool AudioRun::fill(int32_t need)
{
    while (m_end - m_pos < need) {
        if (m_stop.isSet())
            return false;
        std::memmove(m_window, m_window + m_pos, size_t(m_end - m_pos));
        m_end -= m_pos;
        m_pos = 0;
        m_end += int32_t(m_ring.get(m_window + m_end, uint32_t(kWindowBytes - m_end), &m_stop));
    }
    return true;
}

bool AudioRun::nextGroup(GroupHeader& g)
{
    for (;;) {
        if (!fill(kGroupHeaderBytes))
            return false;
        if (GroupHeader::looksValid(m_window + m_pos))
            break;
        // No header here: the search moves on by a single byte, so it finds the next group after
        // damaged or partly read data.
        ++m_pos;
    }
    g = GroupHeader::parse(m_window + m_pos);
    m_pos += kGroupHeaderBytes;
    g.removeBiases();
    // From here on the stamp counts from the stream's first stamp.
    g.stamp = wrapSub(g.stamp, m_s.firstStamp.load());
    return true;
}

// Stamps a decoded block and passes it on. Stamps run at 64 units a second and n counts the blocks
// delivered from this group: group stamp 128, rate 25 and n = 2 give 128 + 128 / 25 = 133, which
// is 2078 ms. A rate of 0 spaces the blocks a full second apart.
void AudioRun::deliver(int32_t bytes, const GroupHeader& g, int32_t& n)
{
    const int32_t r = g.frameRate;
    const int32_t stamp = int32_t(int64_t(g.stamp) + (r ? int64_t(64) * n / r : int64_t(64) * n));
    const int32_t type = bytes == 1280 ? kAudioType1280 : bytes == 640 ? kAudioType640 : 0;
    const int32_t stampMs = int32_t((int64_t(stamp) * 1000) >> 6);
    if (MorvikDecodeCallback cb = m_port.decodeCallback.load()) {
        MorvikFrameInfo info{0, 0, stampMs, type, 0};
        cb(m_port.port(), m_s.pcm.data(), m_s.audioBlockSize, &info, m_port.decodeUser.load(), 0);
        ++n;
        // The decode callback replaces the sound output: the block is not queued.
        return;
    }
    // This callback works on a copy in its own buffer, so what it changes there does not reach the
    // sound queued below. A missing or too small buffer, or a short block, skips the call but not
    // the sound.
    if (MorvikDecodeCallback ex = m_port.decodeExCallback.load()) {
        uint8_t* buffer = m_port.decodeExBuffer.load();
        if (buffer && m_port.decodeExSize.load() >= m_s.audioBlockSize && bytes >= m_s.audioBlockSize) {
            std::memcpy(buffer, m_s.pcm.data(), size_t(m_s.audioBlockSize));
            MorvikFrameInfo info{0, 0, stampMs, type, 0};
            ex(m_port.port(), buffer, m_s.audioBlockSize, &info, m_port.decodeExUser.load(), 0);
        }
    }
    // Stamped from the audio group itself: the video group belongs to the
    // decode thread.
    m_port.queueSound(m_s.pcm.data(), stamp);
    ++n;
    // A positive count plays this block twice, the second time one frame later (2 units at rate
    // 25). The count then goes to 0 whatever its size, so one request adds one block.
    if (m_port.audioSkipCount.load() > 0) {
        m_port.queueSound(m_s.pcm.data(), int32_t(int64_t(stamp) + (r ? 64 / r : 64)));
        ++n;
        m_port.audioSkipCount.store(0);
    }
}

int32_t AudioRun::decodeGroup()
{
    GroupHeader g;
    if (!nextGroup(g))
        return 0;
    int32_t n = 0;
    const bool hasSound = m_s.header.systemFormat == kSystemAudio || m_s.header.systemFormat == kSystemVideoAudio;
    for (int32_t i = 0; i < g.frameCount; ++i) {
        if (!fill(kFrameHeaderBytes))
            return n;
        const FrameHeader fh = FrameHeader::parse(m_window + m_pos);
        if (!isAudioFrame(fh.type)) {
            trace("PORT:%02d,Audio CHECK bad block!\r\n", m_port.port());
            return n; // the next group is searched from here
        }
        // Checked before m_pos moves and before the copy into m_frame; the next group is then
        // searched from this frame header.
        if (fh.payloadLength >= uint32_t(kAudioFrameLimit))
            return n;
        m_pos += kFrameHeaderBytes;
        const int32_t length = int32_t(fh.payloadLength);
        if (!fill(length))
            return n;
        std::memcpy(m_frame, m_window + m_pos, size_t(length));
        m_pos += length;
        // The payload is already consumed, so skipping the block leaves the window at the next
        // frame header.
        if (!hasSound || m_port.decoderPaused.load())
            continue;
        if (m_port.audioSkipCount.load() < 0) {
            m_port.audioSkipCount.store(0); // this block is dropped
            continue;
        }
        // Held through decoding and delivery, as both use the stream's pcm buffer; the callbacks
        // in deliver therefore run with avMutex held.
        std::lock_guard lock(m_s.avMutex);
        const bool toCallback = m_port.decodeCallback.load() && (m_port.decodeStream.load() & 2);
        if (!m_port.soundPlaying.load() && !toCallback)
            continue;
        int32_t bytes = 0;
        if (!CPlayPort::decodePcm(m_s, m_frame, length, fh.type, bytes)) {
            m_port.fail(MORVIK_ERR_AUDIO_DECODE);
            return n;
        }
        ++m_s.audioBlocks;
        deliver(bytes, g, n);
    }
    return n;
}

void AudioRun::run()
{
    trace("PORT:%02d,Audio Decode thread started\r\n", m_port.port());
    while (!m_stop.isSet()) {
        // At least 6 blocks: a nodeCount of 3 gives 6, one of 15 gives 15. In open mode 1 decoding
        // pauses once that many are queued; other modes decode regardless.
        const uint32_t limit = uint32_t(std::max(m_s.nodeCount, 6));
        const uint32_t queued = m_port.sound().Queued();
        if (m_port.streamOpenMode.load() != 1 || queued < limit)
            decodeGroup();
        {
            std::lock_guard lock(m_s.avMutex);
            if (m_port.soundPlaying.load() && m_port.audioWaiting.load() && !m_port.paused.load()) {
                // Waiting sound starts only with a block in the queue; Restart also sets the sound
                // clock back to 0.
                if (m_port.sound().Queued() > 0) {
                    trace("PORT:%02d,Play sound!\r\n", m_port.port());
                    m_port.sound().Restart();
                    m_port.audioWaiting.store(0);
                } else if (m_s.freeNodes.count() <= m_s.reservedNodes && m_port.syncToAudio.load()) {
                    // Let video decoding go on while no sound is queued.
                    std::lock_guard display(m_s.displayMutex);
                    while (FrameNode* node = m_s.displayQueue.removeHead())
                        m_s.freeNodes.addTail(node);
                }
            } else if (!m_port.soundPlaying.load() && m_port.sound().Queued() >= limit) {
                // Sound is off, so the queue is emptied; otherwise a full queue would keep open
                // mode 1 from decoding further groups.
                m_port.sound().Reset();
            }
        }
        oxp::sleepMs(1);
    }
    trace("PORT:%02d,Exit Audio decode thread\r\n", m_port.port());
}

} // namespace

void CPlayPort::startAudioThread()
{
    auto s = stream();
    if (!s)
        return;
    // Emptied before the thread starts, so the new run does not read bytes left from an earlier
    // one.
    m_audioRing.reset();
    auto state = std::make_shared<AudioThreadState>();
    state->thread = std::make_unique<oxp::Thread>();
    CSourceBuffer* ring = &m_audioRing;
    if (!state->thread->start("MorvikAudio", [this, s, state, ring] {
            auto run = std::make_unique<AudioRun>(*this, *s, *ring, state->stop);
            run->run();
        }))
        return;
    m_audioThread = state;
}

void CPlayPort::stopAudioThread()
{
    // Moving the state out first makes a second call return at once.
    auto state = std::move(m_audioThread);
    if (!state)
        return;
    state->stop.set();
    if (waitForThreadEnd(*state->thread, &state->stop)) {
        state->thread->join();
    } else {
        // Never killed: it ends on its own with what it owns.
        trace("PORT:%02d,TernminateTread :m_hThreadAudio\r\n", m_port);
        (void)state->thread.release();
    }
    trace("PORT:%02d,Stop audio decode\r\n", m_port);
}

int32_t CPlayPort::OpenStreamEx(const uint8_t* header, uint32_t headerLength, uint32_t bufferSize)
{
    if (m_open.load())
        return 1;
    trace("PORT:%02d;Open streamEx\r\n", m_port);
    // The flag and the ring are in place before OpenStream runs, and each failure below undoes
    // what was set up so far.
    separateInput.store(true);
    if (!m_audioRing.allocate(bufferSize, m_port)) {
        separateInput.store(false);
        fail(MORVIK_ERR_MEMORY);
        return 0;
    }
    if (!OpenStream(header, headerLength, bufferSize)) {
        m_audioRing.free();
        separateInput.store(false);
        return 0;
    }
    return 1;
}

int32_t CPlayPort::CloseStreamEx()
{
    if (!m_open.load())
        return 1;
    trace("PORT:%02d;Close streamEx\r\n", m_port);
    CloseStream();
    // The thread reads from the ring, so it is stopped before the ring is freed.
    stopAudioThread();
    m_audioRing.free();
    separateInput.store(false);
    return 1;
}

int32_t CPlayPort::InputAudioData(const uint8_t* data, int32_t length)
{
    if (!inputAccepted(data, length))
        return 0;
    if (m_audioRing.put(data, uint32_t(length)) != CSourceBuffer::PutResult::eStored) {
        fail(MORVIK_ERR_BUFFER_FULL); // the ring keeps what it held
        return 0;
    }
    return 1;
}

} // namespace morvik
