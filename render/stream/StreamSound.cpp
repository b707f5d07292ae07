/*
 * Presents the program's sound device and its channels through the stream sound interfaces,
 * passing calls on to the real objects. Each created channel is a heap wrapper that the caller
 * holds until it gives it back through releaseChannel or forgetChannel. Both delete the wrapper,
 * so just one of them may be called, once, for a channel.
 */
#include "render/stream/StreamSound.h"

#include "codecs/SoundDevice.h"

namespace {

class ChannelAdapter final : public IStreamSoundChannel {
public:
    ChannelAdapter(CSoundDevice* device, CSoundChannel* channel) : m_device(device), m_channel(channel) {}
    // The channel goes back to the device that created it, which is why the wrapper stores both
    // pointers.
    void release() { m_device->ReleaseChannel(m_channel); }

    bool hasBuffer() override { return m_channel->IsOpen(); }
    int64_t playedMs() override { return m_channel->GetPlayedMs(); }
    int64_t bufferedMs() override { return m_channel->GetBufferedMs(); }
    bool openPcm(int32_t rate, int32_t bits, bool stereo, int32_t bufferBytes) override
    {
        return m_channel->Open(rate, bits, stereo, bufferBytes);
    }
    bool openMpeg(int32_t ms) override { return m_channel->SetMpegMode(ms); }
    void setVolume(double volume) override { m_channel->SetVolume(volume); }
    void setMute(bool mute) override { m_channel->SetMute(mute); }
    void stop() override { m_channel->Stop(); }
    void play() override { m_channel->Play(); }
    void reset() override { m_channel->Reset(); }
    void move(int64_t ms) override { m_channel->Skip(ms, true); }
    int32_t write(const uint8_t* data, int32_t length) override { return m_channel->Write(data, length); }
    CSoundChannel* native() override { return m_channel; }

private:
    CSoundDevice* m_device;
    CSoundChannel* m_channel;
};

class DeviceAdapter final : public IStreamSoundDevice {
public:
    IStreamSoundChannel* createChannel() override
    {
        CSoundDevice* device = GetSoundDevice();
        // The device is fetched anew for each channel; without a device or a channel the result is
        // null and no wrapper is made.
        CSoundChannel* channel = device ? device->CreateChannel() : nullptr;
        return channel ? new ChannelAdapter(device, channel) : nullptr;
    }
    void releaseChannel(IStreamSoundChannel* channel) override
    {
        // The cast holds only for wrappers made by createChannel above; null is ignored.
        if (auto* c = static_cast<ChannelAdapter*>(channel)) {
            c->release();
            delete c;
        }
    }
    void forgetChannel(IStreamSoundChannel* channel) override { delete static_cast<ChannelAdapter*>(channel); }
};

} // namespace

IStreamSoundDevice& ProgramStreamSoundDevice()
{
    static DeviceAdapter device;
    return device;
}
