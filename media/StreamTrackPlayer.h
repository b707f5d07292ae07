// CStreamTrackPlayer: plays the H.264 GOPs of a stream decoder's queue on a
// Morvik port. It feeds the GOP data from Morvik's source-buffer callback,
// takes up to five GOPs ahead into its slots, and in Morvik's display
// callback decides per picture whether it is shown, which GOP becomes the
// owner's current one and at which speed step Morvik runs, so that Morvik
// follows the picture position the owner asks for.
//
// Threads: open, close and speed changes on the owner's thread; feed and the
// display step on Morvik's threads. The slots and the owner's queue change
// only under the owner's slot lock; the scalars shared with Morvik's threads
// are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "codecs/output/FrameOutput.h"
#include "codecs/base/StreamBuffer.h"
#include "media/MorvikAccess.h"
#include "media/NetLiveRegistries.h"

namespace ox {

// What the player reads and writes of one of the owner's GOP records.
struct TrackGop {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t entryCount = 0;
    int32_t gopNumber = 0;
    uint32_t unitLength = 0;
    std::vector<uint8_t> header; // the stream header
    bool held = false;
};

// The owner (the split's stream decoder) as the player sees it.
class ITrackPlayerOwner {
public:
    virtual ~ITrackPlayerOwner() = default;
    // The queue of GOPs that wait, in stream order; changed under the slot lock.
    virtual std::vector<TrackGop*>& gopQueue() = 0;
    virtual TrackGop* currentGop() = 0;
    // The picture position the owner asks for (and the player moves on).
    virtual int64_t position() = 0;
    virtual void setPosition(int64_t index) = 0;
    // The current video decoder's frame output and picture size; false without a decoder.
    virtual CFrameOutput* frameOutput() = 0;
    virtual bool decoderPictureSize(int32_t* width, int32_t* height) = 0;
    // Makes `gop` the current GOP of the GOP decoder; nonzero on refusal.
    virtual int selectGop(TrackGop* gop) = 0;
    // Clears the GOP's held flag and the owner's held mark of its pool slot.
    virtual void releaseGop(TrackGop* gop) = 0;
    virtual void requestNextGop() = 0;
    virtual void openSource() = 0;
    virtual void syncPosition() = 0;
    // The split picture's lock over the slots and the queue.
    virtual void lockSlots() = 0;
    virtual void unlockSlots() = 0;
    virtual bool splitSelected() = 0;
    // Shows a 4:2:0 picture (planes Y, U, V) through the frame output.
    virtual void showPicture(uint8_t* const planes[3], const int pitches[3], int32_t width, int32_t height) = 0;
    // The volume word of the live source.
    virtual uint16_t volumeWord() = 0;
};

class CStreamTrackPlayer : public INetPortEntry {
public:
    static constexpr int kSlots = 5;
    static constexpr uint32_t kSourceBufferBytes = 200000;
    static constexpr int64_t kFillLimitBytes = 199995;
    static constexpr int32_t kRealTimePieceBytes = 3000;
    static constexpr int32_t kDisplayBuffers = 20;
    static constexpr int kHandOverTries = 22;
    static constexpr int32_t kHandOverSleepMs = 10;
    static constexpr int64_t kFastShowIntervalMs = 30;
    static constexpr int32_t kSpeedSteps = 4; // Morvik's limit either way

    CStreamTrackPlayer(ITrackPlayerOwner& owner, CNetLiveRegistries* registries,
                       CMorvikCalls& calls = CMorvikCalls::library(), CMediaClock& clock = CMediaClock::steady());
    virtual ~CStreamTrackPlayer();
    CStreamTrackPlayer(const CStreamTrackPlayer&) = delete;
    CStreamTrackPlayer& operator=(const CStreamTrackPlayer&) = delete;

    int32_t port() const override { return m_port.load(); }
    void assignPort(int32_t port) override { m_port.store(port); }
    void volumeChanged() override { applyVolume(); }

    // Always true; success is ok().
    bool open(bool realTime);
    void close();
    void setSpeed(int32_t level);
    void adjustWaveAudio(bool force);
    void applyVolume();
    void feed(uint32_t bytesHeld);
    void onDisplay(const uint8_t* buffer, int32_t sizeBytes, int32_t width, int32_t height, int32_t stampMs);

    bool ok() const { return m_ok.load(); }
    bool playing() const { return m_playing.load(); }
    int32_t speedLevel() const { return m_speed.load(); }
    int32_t index() const { return m_index.load(); }
    bool streamChange() const { return m_streamChange.load(); }
    TrackGop* slot(int i);
    uint64_t shown() const { return m_shown.load(); }
    int handOverTries() const { return m_tries.load(); }

    static void OnTrackSourceBuffer(int32_t port, uint32_t bytesHeld, uintptr_t user, int32_t reserved);
    static void OnTrackDisplay(int32_t port, const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                               int32_t stampMs, int32_t type, int32_t frameNumber);

private:
    void reset();
    // Morvik's speed steps towards `level`; the level moves only by the steps Morvik accepted.
    void stepSpeedTo(int32_t level);
    bool isStreamChange(const TrackGop& gop, const TrackGop* before) const;
    // Selects slot 1's GOP as the owner's current one and moves the slots up.
    void takeOverSlot1();
    void present(const uint8_t* buffer, int32_t width, int32_t height);

    ITrackPlayerOwner& m_owner;
    CNetLiveRegistries* m_registries;
    CMorvikCalls& m_calls;
    CMediaClock& m_clock;
    CStreamBuffer m_buffer;        // the GOP being fed; Morvik's threads only after open
    std::array<TrackGop*, kSlots> m_slots{}; // under the owner's slot lock
    std::atomic<int32_t> m_port{-1};
    std::atomic<bool> m_realTime{false};
    std::atomic<bool> m_ok{false};
    int32_t m_configWidth = -1, m_configHeight = -1;
    int32_t m_lastWidth = 0, m_lastHeight = 0;
    std::atomic<int32_t> m_index{-1};
    int32_t m_lastStamp = 0;
    uint32_t m_lastFrame = 0;
    std::atomic<bool> m_deferredSpeed{false};
    std::atomic<bool> m_playing{false};
    std::atomic<int32_t> m_speed{-1};
    std::atomic<int32_t> m_pendingSpeed{0};
    std::atomic<bool> m_streamChange{false};
    std::atomic<int32_t> m_changeGop{0};
    int64_t m_lastPresentMs = -1;
    std::atomic<bool> m_lastSelected{false};
    CFrameOutput* m_output = nullptr;
    std::atomic<uint64_t> m_shown{0};
    std::atomic<int> m_tries{0};
};

} // namespace ox
