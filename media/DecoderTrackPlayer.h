// The stream track player of a stream decoder: CStreamTrackPlayer over the
// decoder's GOP slots. CDecoderTrackOwner shows the decoder's pending slots
// to the player as its GOP queue (rebuilt when the slot lock is taken and
// written back when it is let go); CTrackPlayerFactory makes one player per
// decoder on the ports of a live source.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "codecs/output/FrameOutput.h"
#include "media/StreamTrackPlayer.h"
#include "render/stream/StreamDecoder.h"
#include "render/stream/IStreamTrackPlayer.h"

namespace ox {

class CNetLiveSource;

class CDecoderTrackOwner : public ITrackPlayerOwner {
public:
    CDecoderTrackOwner(IStreamTrackHost& host, CNetLiveSource* source) : m_host(host), m_source(source) {}

    std::vector<TrackGop*>& gopQueue() override { return m_queue; }
    TrackGop* currentGop() override;
    int64_t position() override { return m_host.trackPosition(); }
    void setPosition(int64_t index) override { m_host.trackSetPosition(index); }
    CFrameOutput* frameOutput() override { return &m_output; }
    bool decoderPictureSize(int32_t* width, int32_t* height) override { return m_host.trackPictureSize(width, height); }
    int selectGop(TrackGop* gop) override;
    void releaseGop(TrackGop* gop) override;
    void requestNextGop() override { m_host.trackRequestNextGop(); }
    void openSource() override { m_host.trackOpenSource(); }
    void syncPosition() override { m_host.trackSyncPosition(); }
    void lockSlots() override;
    void unlockSlots() override;
    bool splitSelected() override { return m_host.trackSplitSelected(); }
    void showPicture(uint8_t* const planes[3], const int pitches[3], int32_t width, int32_t height) override
    {
        m_host.trackShowPicture(m_output, planes, pitches, width, height);
    }
    uint16_t volumeWord() override;

private:
    // The record of a slot, filled from its GOP when that changed; null for no slot.
    TrackGop* gopOf(int slot);
    int slotOf(const TrackGop* gop) const;

    // What tells two GOPs of one slot apart besides their data.
    struct GopKey {
        uint64_t gopPosition = 0;
        int64_t firstTimeMs = 0;
        int64_t firstNumber = 0;
        bool operator==(const GopKey&) const = default;
    };

    IStreamTrackHost& m_host;
    CNetLiveSource* m_source;
    std::array<TrackGop, StreamDecoder::kSlotCount> m_gops{};
    std::array<GopKey, StreamDecoder::kSlotCount> m_keys{};
    int32_t m_nextNumber = 0;
    std::vector<TrackGop*> m_queue; // the pending slots while the slot lock is held
    CFrameOutput m_output;
};

class CDecoderTrackPlayer : public IStreamTrackPlayer {
public:
    CDecoderTrackPlayer(IStreamTrackHost& host, CNetLiveSource* source,
                        CMorvikCalls& calls = CMorvikCalls::library(), CMediaClock& clock = CMediaClock::steady());
    void setLiveSource(INetLiveSource*) override {}
    void setSpeed(int level) override { m_player.setSpeed(level); }
    bool open(bool bufferMode) override;
    void close() override { m_player.close(); }
    bool hasOpenStream() override { return m_player.ok(); }
    bool isPlaying() override { return m_player.playing(); }
    void adjustWaveAudio(int value) override { m_player.adjustWaveAudio(value != 0); }
    CStreamTrackPlayer& player() { return m_player; }
    CDecoderTrackOwner& owner() { return m_owner; }

private:
    CDecoderTrackOwner m_owner;
    CStreamTrackPlayer m_player;
};

class CTrackPlayerFactory : public IStreamTrackPlayerFactory {
public:
    // The players call Morvik through `calls` and wait on `clock`.
    explicit CTrackPlayerFactory(CNetLiveSource* source, CMorvikCalls& calls = CMorvikCalls::library(),
                                 CMediaClock& clock = CMediaClock::steady())
        : m_source(source), m_calls(calls), m_clock(clock)
    {
    }
    std::unique_ptr<IStreamTrackPlayer> create(int, CSplitPicture*) override { return nullptr; }
    std::unique_ptr<IStreamTrackPlayer> createFor(IStreamTrackHost& host, int, CSplitPicture*) override
    {
        return std::make_unique<CDecoderTrackPlayer>(host, m_source, m_calls, m_clock);
    }

private:
    CNetLiveSource* m_source;
    CMorvikCalls& m_calls;
    CMediaClock& m_clock;
};

} // namespace ox
