// The playback clock of a stream decoder's software path: when the next
// picture is due and which one it is, catching up by skipping, switching to
// the next GOP, the sound channels and their use as the clock, and the
// regulation of network-fed playback by its buffer fill.
//
// The rules run against IStreamClockHost (the decoder's GOPs, GOP decoder
// and queue) and IStreamSoundDevice, so that a test drives them with a fake
// clock and fake channels. All calls come from the "CCodecMPEG" thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class CSoundChannel;
class IStreamSoundChannel;
class IStreamSoundDevice;

// The audio of one of the GOP decoder's two audio decoders.
struct StreamAudioFormat {
    bool pcm = false;      // decoded 16-bit samples; else MPEG audio frames the channel decodes
    int32_t rate = 0;      // Hz
    bool stereo = false;
};

class IStreamClockHost {
public:
    virtual ~IStreamClockHost() = default;
    virtual int64_t nowMs() = 0;
    virtual void sleepMs(int32_t ms) = 0;
    virtual void setDueIn(int64_t ms) = 0;

    // Playback state.
    virtual int32_t speedLevel() = 0;
    virtual bool hasSyncGroup() = 0;
    virtual bool playing() = 0;
    virtual bool forward() = 0;
    virtual bool network() = 0;
    virtual bool bufferMode() = 0;
    virtual bool laggingForward() = 0;
    virtual bool laggingBackward() = 0;
    virtual bool borderFlag() = 0;

    // The GOP decoder's current picture index and the current GOP.
    virtual int64_t currentIndex() = 0;
    virtual void setCurrentIndex(int64_t index) = 0;
    virtual int64_t currentEntryCount() = 0;  // 0 without a current GOP
    virtual int32_t currentSlot() = 0;        // -1 without a current GOP
    // The first picture after `after` in the current GOP that the decoder
    // decodes on its way to later pictures (an anchor), -1 for none or when
    // every picture decodes on its own.
    virtual int64_t nextAnchor(int64_t after) = 0;

    // Pending GOPs, in arrival order (slot indexes of the queue).
    virtual int32_t pendingCount() = 0;
    virtual int32_t pendingSlot(int32_t position) = 0;
    virtual int64_t slotEntryCount(int32_t slot) = 0;
    virtual int64_t slotDurationMs(int32_t slot) = 0;
    virtual bool slotAudioFed(int32_t slot) = 0;
    virtual void setSlotAudioFed(int32_t slot, bool fed) = 0;
    // Selects the first pending GOP, removes it from the list, computes the
    // interval with the old GOP as neighbour and releases the old GOP.
    virtual void takePendingGop() = 0;

    // Decodes and presents (Part of the presentation path).
    virtual bool showPicture(int64_t index, bool present, bool noDecode, bool exact) = 0;
    virtual void setNeedData(bool needData) = 0;

    // Audio: selects the GOP's audio on the GOP decoder (false: failed and
    // reported), then reads its audio units.
    virtual bool selectAudioGop(int32_t slot) = 0;
    virtual bool readAudio(bool second, const uint8_t** data, int32_t* length) = 0;
    virtual bool hasSecondAudio() = 0;
    virtual StreamAudioFormat audioFormat(bool second) = 0;
};

class CStreamClock {
public:
    // Sound states.
    static constexpr int32_t kSoundOn = 0;
    static constexpr int32_t kSoundOff = 1;
    static constexpr int32_t kSoundResync = 2;

    static constexpr int64_t kDueMarginMs = 20;
    static constexpr int32_t kStallLimit = 10;
    static constexpr int64_t kResyncWaitMs = 2000;
    static constexpr int64_t kFastPresentMs = 30;
    static constexpr int64_t kBackwardMinUs = 20000;
    static constexpr int32_t kQueuedAudioPictures = 30;
    static constexpr int64_t kQueuedAudioBudgetMs = 5000;
    static constexpr int32_t kPcmBufferBytes = 250000;
    static constexpr int32_t kMpegBufferMs = 5000;

    CStreamClock(IStreamClockHost& host, IStreamSoundDevice& sound);
    // Forgets its channels: the owner stops and releases them first.
    ~CStreamClock();
    CStreamClock(const CStreamClock&) = delete;
    CStreamClock& operator=(const CStreamClock&) = delete;

    // One step of the playback clock.
    void playStep();
    // The presentation of the next step, made ahead of it when the picture
    // is due (plain forward play at normal speed without sound or a sync
    // group): the step then only catches up and decodes, as late as the
    // presentation was. False when it presented nothing.
    bool presentAhead();
    // Whether presentations are made ahead now: plain forward play at normal
    // speed without sound or a sync group.
    bool presentsAhead() const;

    void feedAudio(int32_t slot, bool start, int64_t pictureIndex);
    void feedQueuedAudio();
    void checkAudio();
    void checkAudioResync();
    void adjustNetworkAudio(int64_t nextIndex);

    IStreamSoundChannel* channel(int which) const { return m_channels[static_cast<size_t>(which)]; }
    void stopChannels(bool release);
    // Drops channel `which` whose sound channel its owner released already.
    void forgetChannel(int which);
    void resumeChannels();

    // Clock and counters (the decoder's fields of the software path).
    int64_t startMs = 0;
    int64_t playedUs = 0;
    int64_t effectiveUs = 40000;
    int64_t baseUs = 40000;
    int64_t lastPresentMs = 0;
    int64_t lastDecodeMs = -1;
    int32_t soundState = kSoundOn;
    int64_t resyncStartMs = 0;
    int64_t soundOffsetMs = 0;
    int64_t previousSoundClockMs = 0;
    int64_t lastSoundPositionMs = 0;
    int32_t stallCount = 0;
    int32_t noAudioCount = 0;
    bool soundRunning = false;
    bool soundPaused = false;
    bool started = false;
    bool gopSwitched = false;
    int32_t dropCount = 0;
    int64_t netAdjustTimeMs = 0;
    int64_t netLastAdjustMs = 0;
    int32_t netBufferedPictures = 0;
    bool presentedAhead = false;
    // The picture play waits on for data, presented once: presenting it
    // again would cover a page drawn over it meanwhile.
    int64_t waitingAt = -1;
    int64_t aheadLeadMs = 0;
    // Live pictures: the earliest time of the next presentation, one
    // interval after the last, so that a backlog is dropped, not shown fast;
    // the picture last presented and whether a step decoded since.
    int64_t nextLivePresentMs = 0;
    int64_t liveShownIndex = -1;
    int32_t liveShownSlot = -1;
    bool liveDecoded = false;

private:
    IStreamSoundChannel* openChannel(bool second);
    void releaseChannel(int which);
    int64_t intervalMs() const { return effectiveUs / 1000; }
    // Whether the picture `index` due now may be shown: network-fed forward
    // play at normal speed shows each picture once and at most one per
    // interval (else kTooSoon: it is dropped). kShow books the presentation.
    enum class LivePresent { kShow, kShownAlready, kTooSoon };
    LivePresent livePresent(int64_t now, int64_t index);
    // The steps of playStep: the effective interval and the sound's state
    // at the speed level; the sound clock (it may set the lead); the next
    // picture forward (`sound`: a sound channel was open at the step's
    // start) and backward, false when none is to be shown.
    void chooseInterval(int32_t level, bool sync, bool forward);
    int64_t soundClockStep(bool forward, int64_t now, int64_t& lead);
    bool stepForward(int64_t n, int64_t lead, int64_t stepMs, int64_t decodeAge, bool sync, bool playing, bool sound,
                     int64_t& next);
    bool stepBackward(int64_t n, int64_t lead, int64_t stepMs, bool sync, bool playing, int64_t& next);

    IStreamClockHost& m_host;
    IStreamSoundDevice& m_sound;
    std::array<IStreamSoundChannel*, 2> m_channels{};
};
