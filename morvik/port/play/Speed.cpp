// Play speed, single steps forward and backward, pause and the display rate
// of a port. The operations set port fields; the render tick and the decode
// thread act on them.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "morvik/port/play/PlayPort.h"
#include "morvik/port/support/Trace.h"
#include "morvik/port/devices/WaveOut.h"
#include "platform/sound/SoundBuffer.h"

namespace morvik {
namespace {

constexpr int32_t kStepLevel = 4096;
// With a 40 ms interval and a speedFactor of 1 the two limits give periods of 2 ms and 640 ms.
constexpr int32_t kFastest = 4;
constexpr int32_t kSlowest = -4;

} // namespace

bool CPlayPort::buffered() const
{
    auto s = stream();
    if (!s)
        return m_fileMode.load() || streamOpenMode.load() != 0;
    return s->fileMode || s->streamOpenMode != 0;
}

int32_t CPlayPort::Pause(int32_t on)
{
    trace("PORT:%02d,PAUSE:%d\r\n", m_port, on);
    if (!buffered()) {
        fail(MORVIK_ERR_NEEDS_FILE_MODE);
        return 0;
    }
    const int32_t flag = on ? 1 : 0;
    // A repeated call ends here, so the sound is not paused twice and audioWaiting keeps its
    // value.
    if (paused.exchange(flag) == flag)
        return 1;
    // The sound output and its flags change under avMutex, against the
    // decoding threads and a sound stop.
    auto s = stream();
    std::unique_lock<TimedMutex> avLock;
    if (s)
        avLock = std::unique_lock(s->avMutex);
    if (soundOn.load()) {
        // The sound output pauses and restarts with the port.
        if (flag)
            m_sound->Pause();
        else
            m_sound->Restart();
        audioWaiting.store(flag);
        ++soundPauses;
    }
    return 1;
}

int32_t CPlayPort::stepSpeed(int32_t delta)
{
    if (!buffered()) {
        fail(MORVIK_ERR_NEEDS_FILE_MODE);
        return 0;
    }
    auto s = stream();
    if (!m_playing.load() || !s) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    int32_t level = 0;
    {
        // The new level is checked and stored under avMutex; SpeedNormal is called only after the
        // lock is gone. A step out of the range, such as 4 + 1, or one during single steps changes
        // nothing.
        std::lock_guard lock(s->avMutex);
        level = speedLevel.load() + delta;
        if (speedLevel.load() == kStepLevel || level > kFastest || level < kSlowest) {
            fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        speedLevel.store(level);
        if (!(level == 0 && soundOn.load()))
            soundPlaying.store(0); // sound plays at normal speed only
    }
    if (level == 0)
        SpeedNormal();
    return 1;
}

int32_t CPlayPort::Fast()
{
    return stepSpeed(1);
}

int32_t CPlayPort::Slow()
{
    return stepSpeed(-1);
}

// Prepares one picture and leaves showing it to the render tick, which then turns renderEnabled
// off. avMutex is taken first, then readMutex and displayMutex, one after the other.
int32_t CPlayPort::OneByOne()
{
    if (!buffered()) {
        fail(MORVIK_ERR_NEEDS_FILE_MODE);
        return 0;
    }
    auto s = stream();
    if (!s) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    std::lock_guard lock(s->avMutex);
    const int32_t level = speedLevel.load();
    // After a backward step the head of the queue is the picture already presented, so it must go.
    if ((level >= 1 && level <= kFastest) || frameStepMode.load())
        clearDisplayQueue(*s);
    if (frameStepMode.load()) {
        // The previous step went backward: decode the next picture again.
        if (!(playMode.load() && s->fieldMode))
            ++shownFrameNumber;
        FrameNode* node = nullptr;
        {
            // Waits up to a second for the mutex; on a timeout node stays null and the step fails.
            // The lock ends before displayMutex is taken.
            std::unique_lock read(s->readMutex, std::chrono::milliseconds(1000));
            if (read)
                node = decodeToFrame(*s, uint32_t(std::max(shownFrameNumber.load(), 0)));
        }
        if (!node) {
            fail(MORVIK_ERR_ARGUMENT);
            return 0;
        }
        std::lock_guard display(s->displayMutex);
        s->displayQueue.addHead(node);
    }
    frameStepMode.store(0);
    speedLevel.store(kStepLevel);
    soundPlaying.store(0);
    // Set before renderEnabled: a tick that found rendering on without the flush could be held
    // back, or go on past one picture.
    flushDisplay.store(1);
    renderEnabled.store(1);
    audioWaiting.store(1);
    return 1;
}

// Presents within the call, unlike OneByOne. readMutex is held throughout because StepBack may
// decode. Speed and mode change only once it is taken, so a timeout leaves them alone.
int32_t CPlayPort::OneByOneBack()
{
    auto s = stream();
    if (!s || !s->fileMode) {
        fail(MORVIK_ERR_NEEDS_FILE_MODE);
        return 0;
    }
    auto index = fileIndex();
    if (!index || !index->ready.load(std::memory_order_acquire)) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    std::unique_lock read(s->readMutex, std::chrono::milliseconds(1000));
    if (!read)
        return 0;
    speedLevel.store(kStepLevel);
    soundPlaying.store(0);
    frameStepMode.store(1);
    return StepBack(*s, playMode.load() && s->fieldMode);
}

int32_t CPlayPort::StepBack(StreamState& s, bool field)
{
    if (shownFrameNumber.load() == 0)
        return 0;
    int32_t wanted = 0;
    // In field mode every second step stays on the same frame: from frame 10 with the toggle at 0,
    // the steps give 9, 9, 8, 8.
    if (field) {
        const int32_t toggle = fieldToggle.load() ^ 1;
        fieldToggle.store(toggle);
        wanted = shownFrameNumber.load() - toggle;
    } else {
        wanted = shownFrameNumber.load() - 1;
    }
    if (wanted < 0)
        return 0;
    // Stored here as well, because presentNode returns before updating it while original frames
    // are delivered.
    shownFrameNumber.store(wanted);
    {
        std::lock_guard display(s.displayMutex);
        // The last free node may still hold the wanted picture, which saves a decode; if not, it
        // goes back to the same place.
        if (FrameNode* last = s.freeNodes.removeTail()) {
            if (last->frameNumber == wanted && last->size > 0) {
                presentNode(s, last);
                s.displayQueue.addHead(last);
                return 1;
            }
            s.freeNodes.addTail(last);
        }
    }
    FrameNode* node = decodeToFrame(s, uint32_t(wanted));
    if (!node)
        return 0;
    std::lock_guard display(s.displayMutex);
    presentNode(s, node);
    s.displayQueue.addHead(node);
    return 1;
}

// The factor multiplies the picture interval, so at normal speed 2.0 turns 40 ms into 80. It takes
// effect when the next picture is presented. An ignored factor also returns 1.
int32_t CPlayPort::SetDisplayRate(double factor)
{
    // Factors that are not finite or not above 0 would give a period of 0
    // or below: the old one stays.
    if (std::isfinite(factor) && factor > 0.0)
        speedFactor.store(factor);
    return 1;
}

int32_t CPlayPort::StartSound()
{
    auto s = stream();
    if (!m_playing.load() || !s || !s->hasSound || decodeCallback.load()) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    std::lock_guard lock(s->avMutex);
    if (soundOn.load())
        return 1;
    trace("PORT:%02d,Play sound\n", m_port);
    SoundFormat format;
    format.rate = uint32_t(s->sampleRate);
    format.channels = uint16_t(s->channels);
    format.bits = uint16_t(s->header.bitsPerSample);
    if (!m_sound->Open(format, std::max(s->nodeCount, 6), s->audioBlockSize, m_port, &soundClock)) {
        trace("PORT:%02d,Open Sound Error\r\n", m_port);
        fail(MORVIK_ERR_SOUND_OPEN);
        return 0;
    }
    // At other speeds the output opens but soundPlaying is not set here, and queueSound passes
    // nothing on while it is 0.
    if (speedLevel.load() == 0)
        soundPlaying.store(1);
    clearDisplayQueue(*s); // pictures and sound start together
    soundOn.store(1);
    if (separateInput.load())
        startAudioThread();
    return 1;
}

int32_t CPlayPort::StopSound()
{
    auto s = stream();
    if (!m_playing.load() || !s || !s->hasSound) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    trace("PORT:%02d,Stop sound!\n", m_port);
    // The audio thread is stopped before avMutex is taken; stopped under the lock, it could be
    // left waiting for that mutex.
    if (separateInput.load() && soundOn.load()) {
        audioWaiting.store(1);
        stopAudioThread();
    }
    std::lock_guard lock(s->avMutex);
    soundPlaying.store(0);
    if (!soundOn.load())
        return 1;
    m_sound->Close();
    soundOn.store(0);
    audioWaiting.store(1);
    return 1;
}

// The low 16 bits serve both channels: 0x8000 is sent as 0x80008000. The value is kept even when
// the output refuses it.
int32_t CPlayPort::SetVolume(uint32_t value)
{
    volume.store(value & 0xFFFF);
    const uint32_t v = value & 0xFFFF;
    if (!m_sound->SetVolume(v | v << 16)) {
        fail(MORVIK_ERR_VOLUME);
        return 0;
    }
    return 1;
}

void CPlayPort::queueSound(uint8_t* pcm, int32_t stamp)
{
    if (!soundOn.load() || !soundPlaying.load())
        return;
    if (!m_sound->Write(pcm, stamp)) {
        ++soundBlocksDropped;
        trace("PORT:%02d,Audio buf is Over,Audio seq:%u\r\n", m_port, soundBlocksDropped.load());
        return;
    }
    // The first block written after a wait restarts the output and releases pictures held by the
    // render tick. During a pause the restart is left to Pause.
    if (audioWaiting.load() && !paused.load()) {
        m_sound->Restart();
        audioWaiting.store(0);
    }
}

} // namespace morvik
