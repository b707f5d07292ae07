/*
 * Feeds audio buffers to a sound channel and derives the playback clock from how full that channel
 * is. The constructor obtains the channel through IRendererSound, onProcess writes to it and
 * starts or stops it by fill level, and getTime combines the last buffer's time with the free
 * space. A last time of 0 means there is no clock, and the proposed time is returned unchanged.
 * Without a channel the methods do nothing or return neutral values.
 */
#include "render/renderers/AudioRenderer.h"

#include "codecs/SoundDevice.h"
#include "core/data/Buffer.h"

namespace {

// Forwards to a CSoundChannel it does not own; deleting the wrapper leaves the channel itself to
// ProgramSound::releaseChannel.
class ProgramChannel : public IRendererSoundChannel {
public:
    explicit ProgramChannel(CSoundChannel* channel) : m_channel(channel) {}
    CSoundChannel* channel() const { return m_channel; }

    bool setMpegInput(int32_t bufferMs) override { return m_channel->SetMpegMode(bufferMs); }
    void setVolume(double volume) override { m_channel->SetVolume(volume); }
    void setMute(bool mute) override { m_channel->SetMute(mute); }
    bool isMuted() override { return m_channel->IsMuted(); }
    void stop() override { m_channel->Stop(); }
    void play() override { m_channel->Play(); }
    void reset() override { m_channel->Reset(); }
    int64_t getFreeMs() override { return m_channel->GetFreeMs(); }
    int32_t write(const uint8_t* data, int32_t length) override { return m_channel->Write(data, length); }

private:
    CSoundChannel* m_channel;
};

class ProgramSound : public IRendererSound {
public:
    IRendererSoundChannel* createChannel() override
    {
        CSoundDevice* device = GetSoundDevice();
        if (!device)
            return nullptr;
        if (!device->IsReady())
            device->Init(nullptr);
        CSoundChannel* channel = device->CreateChannel();
        return channel ? new ProgramChannel(channel) : nullptr;
    }
    // The cast is unchecked, so only channels made by createChannel may be passed. The wrapper is
    // deleted even if the device is no longer there.
    void releaseChannel(IRendererSoundChannel* channel) override
    {
        auto* program = static_cast<ProgramChannel*>(channel);
        if (!program)
            return;
        if (CSoundDevice* device = GetSoundDevice())
            device->ReleaseChannel(program->channel());
        delete program;
    }
};

} // namespace

IRendererSound* ProgramRendererSound()
{
    static ProgramSound sound;
    return &sound;
}

CAudioRenderer::CAudioRenderer(void*, IRendererSound* sound) : m_sound(sound)
{
    m_lastTimeMs = 0;
    if (!m_sound)
        return;
    m_channel = m_sound->createChannel();
    if (m_channel) {
        m_channel->setMpegInput(kBufferMs);
        m_channel->setVolume(1.0);
        m_channel->reset();
    }
}

CAudioRenderer::~CAudioRenderer()
{
    std::lock_guard<std::mutex> hold(m_lock);
    releaseChannel();
}

// The caller must hold m_lock, which is not recursive. Clearing the pointer makes a second call
// harmless.
void CAudioRenderer::releaseChannel()
{
    if (!m_channel)
        return;
    m_channel->stop();
    m_sound->releaseChannel(m_channel);
    m_channel = nullptr;
}

bool CAudioRenderer::hasChannel()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_channel != nullptr;
}

bool CAudioRenderer::onProcess(CBuffer& buffer)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_channel)
        return false;
    // Muted buffers count as accepted but are neither written nor timed, so the clock stays unset
    // until sound is written again.
    if (m_muted)
        return true;
    const uint8_t* data = buffer.data ? buffer.data + buffer.offset : nullptr;
    // A failed write gives up the channel for the rest of this renderer's life, since only the
    // constructor creates one.
    if (m_channel->write(data, buffer.length) < 0) {
        releaseChannel();
        m_lastTimeMs = 0;
        return false;
    }
    m_lastTimeMs = buffer.timeMs;
    // Between the two limits the channel keeps its state, which avoids rapid switching: at 1600 ms
    // free, 400 ms are buffered and neither call is made.
    if (m_channel->getFreeMs() >= kStopAtFreeMs)
        m_channel->stop();
    if (m_channel->getFreeMs() <= kPlayAtFreeMs)
        m_channel->play();
    return true;
}

// With a last time of 10000 and 1400 ms free, 600 ms are still to be heard, so the result is 10000
// - 2000 + 1400 = 9400.
int64_t CAudioRenderer::getTime(int64_t proposedMs)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_lastTimeMs == 0 || !m_channel)
        return proposedMs;
    // The time of the sound playing now: the end of what was written minus what is still buffered.
    return m_lastTimeMs - kBufferMs + m_channel->getFreeMs();
}

int CAudioRenderer::onGetBufferMS()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_channel ? static_cast<int>(kBufferMs - m_channel->getFreeMs()) : 0;
}

void CAudioRenderer::onFinish()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_channel) {
        m_channel->reset();
        m_channel->stop();
    }
    // The base's finish cleared this without the lock; clearing it again here also covers an
    // onProcess that was still writing then.
    m_lastTimeMs = 0;
}

void CAudioRenderer::onStop()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_channel)
        m_channel->stop();
    m_lastTimeMs = 0;
}

void CAudioRenderer::setMute(bool mute)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_channel || m_channel->isMuted() == mute)
        return;
    m_channel->setMute(mute);
    // A real change drops the clock and stops the channel; on unmuting, play follows the stop.
    if (mute != m_muted) {
        m_lastTimeMs = 0;
        m_channel->stop();
    }
    if (m_muted && !mute)
        m_channel->play();
    m_muted = mute;
}

bool CAudioRenderer::getMute()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_muted;
}

void CAudioRenderer::setVolume(double volume)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_channel)
        m_channel->setVolume(volume);
}
