// A fake stream decoder host and fake sound channels whose played and
// buffered milliseconds the tests drive.
#pragma once

#include <deque>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "render/stream/StreamClock.h"
#include "render/stream/StreamSound.h"

// These fakes let a test drive sound and time by setting public fields, then read back what the
// code under test did. The device makes heap channels, keeps them in its live list and points each
// at its own byte log, so writes stay readable after a channel is gone. The clock host holds a
// current GOP slot and a queue of pending slots, both keys into its GOP map. Its time moves only
// when it is told to sleep, when a decode has a cost or when a test sets it.
class FakeSoundChannel : public IStreamSoundChannel {
public:
    bool hasBuffer() override { return buffer; }
    int64_t playedMs() override { return played; }
    int64_t bufferedMs() override { return buffered; }
    bool openPcm(int32_t rate, int32_t, bool stereo, int32_t bytes) override
    {
        pcmRate = rate, pcmStereo = stereo, pcmBytes = bytes;
        return true;
    }
    bool openMpeg(int32_t ms) override
    {
        mpegMs = ms;
        return true;
    }
    void setVolume(double v) override { volume = v; }
    void setMute(bool m) override { muted = m; }
    void stop() override { running = false; }
    void play() override { running = true; }
    void reset() override { ++resets; }
    // Only the request is recorded; the played and buffered times stay as the test set them.
    void move(int64_t ms) override { moves.push_back(ms); }
    int32_t write(const uint8_t* data, int32_t length) override
    {
        // A failing write returns before anything is stored, so the channel's bytes and the log
        // hold accepted data only.
        if (failWrites)
            return -1;
        written.insert(written.end(), data, data + length);
        if (log)
            log->insert(log->end(), data, data + length);
        return length;
    }

    bool buffer = true;
    int64_t played = 0;
    int64_t buffered = 0;
    int32_t pcmRate = 0, pcmBytes = 0, mpegMs = 0;
    bool pcmStereo = false;
    double volume = 0;
    bool muted = false;
    bool running = false;
    int resets = 0;
    bool failWrites = false;
    std::vector<int64_t> moves;
    std::vector<uint8_t> written;
    std::vector<uint8_t>* log = nullptr; // every channel's writes, kept past its release
};

class FakeSoundDevice : public IStreamSoundDevice {
public:
    IStreamSoundChannel* createChannel() override
    {
        // A refused request returns before the count goes up, so created counts only channels
        // really handed out.
        if (refuse)
            return nullptr;
        auto* c = new FakeSoundChannel;
        // The flag is copied at creation. Changing it on the device later affects new channels
        // only; a live one needs its own flag set.
        c->failWrites = failWrites;
        c->log = &written;
        live.push_back(c);
        ++created;
        return c;
    }
    void releaseChannel(IStreamSoundChannel* c) override
    {
        // The channel must leave the live list before it is deleted, or the destructor would
        // delete it a second time.
        std::erase(live, c);
        delete c;
        ++released;
    }
    // Frees the channel just as a release does, but counts it apart so a test can tell which of
    // the two calls was made.
    void forgetChannel(IStreamSoundChannel* c) override
    {
        std::erase(live, c);
        delete c;
        ++forgotten;
    }
    ~FakeSoundDevice() override
    {
        for (auto* c : live)
            delete c;
    }

    bool refuse = false;
    bool failWrites = false;
    int created = 0, released = 0, forgotten = 0;
    std::vector<uint8_t> written;
    std::vector<FakeSoundChannel*> live;
};

struct FakeGop {
    int64_t entries = 12;
    int64_t durationMs = 480;
    bool fed = false;
    std::vector<std::vector<uint8_t>> audio; // audio units of the first decoder
};

class FakeClockHost : public IStreamClockHost {
public:
    int64_t nowMs() override { return now; }
    // Returns at once and moves the clock instead: from 100000, a sleep of 40 gives 100040 and
    // adds 40 to the total slept.
    void sleepMs(int32_t ms) override { now += ms, slept += ms; }
    void setDueIn(int64_t ms) override { due = ms; }
    int32_t speedLevel() override { return speed; }
    bool hasSyncGroup() override { return sync; }
    bool playing() override { return isPlaying; }
    bool forward() override { return isForward; }
    bool network() override { return isNetwork; }
    bool bufferMode() override { return isBuffer; }
    bool laggingForward() override { return lagForward; }
    bool laggingBackward() override { return lagBackward; }
    bool borderFlag() override { return border; }
    int64_t currentIndex() override { return index; }
    void setCurrentIndex(int64_t i) override { index = i; }
    // A negative slot means no current GOP. Otherwise the map lookup creates a missing slot with
    // the defaults, 12 entries over 480 ms, or 40 ms each.
    int64_t currentEntryCount() override { return current < 0 ? 0 : gops[current].entries; }
    int32_t currentSlot() override { return current; }
    int64_t nextAnchor(int64_t after) override
    {
        if (current < 0)
            return -1;
        const std::string& k = kinds[current];
        // The search starts after the given index, and the clamp makes any negative one start at
        // 0. With "IBBP", after 0 gives 3 and after 3 gives -1; a slot without kinds also gives
        // -1.
        for (int64_t i = std::max<int64_t>(after + 1, 0); i < static_cast<int64_t>(k.size()); ++i)
            if (k[static_cast<size_t>(i)] != 'B')
                return i;
        return -1;
    }
    int32_t pendingCount() override { return static_cast<int32_t>(pending.size()); }
    int32_t pendingSlot(int32_t p) override { return pending[static_cast<size_t>(p)]; }
    int64_t slotEntryCount(int32_t s) override { return gops[s].entries; }
    int64_t slotDurationMs(int32_t s) override { return gops[s].durationMs; }
    bool slotAudioFed(int32_t s) override { return gops[s].fed; }
    void setSlotAudioFed(int32_t s, bool f) override { gops[s].fed = f; }
    void takePendingGop() override
    {
        // The old slot is recorded before it is overwritten. The queue must not be empty here, as
        // front and pop_front do not check.
        released.push_back(current);
        current = pending.front();
        pending.pop_front();
        index = selectIndex;
        ++switches;
    }
    bool showPicture(int64_t i, bool present, bool noDecode, bool) override
    {
        // The presentation is logged before this call's own decode. With a decode cost of 30 at
        // time 100000, it is stamped 100000 with the earlier decodes counted, and the clock then
        // reads 100030.
        if (present) {
            presented.push_back(i);
            presentedAt.push_back(now);
            decodedBeforePresent.push_back(decoded.size());
        }
        if (!noDecode) {
            decoded.push_back(i);
            decodedSlots.push_back(current);
            now += decodeCostMs;
        }
        return present;
    }
    void setNeedData(bool n) override { needData = n; }
    bool selectAudioGop(int32_t s) override
    {
        audioSlot = s;
        // Selecting a GOP rewinds to its first unit, even if it was already selected.
        audioUnit = 0;
        return true;
    }
    bool readAudio(bool second, const uint8_t** data, int32_t* length) override
    {
        auto& units = gops[audioSlot].audio;
        // The second decoder never gets data. At the end of the units the outputs are left
        // untouched; otherwise they point into the GOP's own storage, so its units must not change
        // while the caller reads them.
        if (second || audioUnit >= units.size())
            return false;
        *data = units[audioUnit].data();
        *length = static_cast<int32_t>(units[audioUnit].size());
        ++audioUnit;
        return true;
    }
    bool hasSecondAudio() override { return false; }
    StreamAudioFormat audioFormat(bool) override { return format; }

    int64_t now = 100000;
    int64_t slept = 0;
    int64_t due = 0;
    int32_t speed = 0;
    bool sync = false, isPlaying = true, isForward = true, isNetwork = false, isBuffer = false;
    bool lagForward = false, lagBackward = false, border = true;
    int64_t index = 0;
    // The index a GOP switch starts from; the test sets it beforehand.
    int64_t selectIndex = 0;
    int32_t current = 0;
    std::map<int32_t, FakeGop> gops;
    // Per GOP in display order: 'I'/'P' anchors, 'B'; none: independent pictures.
    std::map<int32_t, std::string> kinds;
    std::deque<int32_t> pending;
    std::vector<int32_t> released;
    int switches = 0;
    std::vector<int64_t> presented, decoded;
    std::vector<int64_t> presentedAt;          // the fake clock at each presentation
    std::vector<size_t> decodedBeforePresent;  // the decodes made before each presentation
    std::vector<int32_t> decodedSlots; // the current GOP at each decode
    int64_t decodeCostMs = 0;          // the fake clock runs on by this per decode
    bool needData = false;
    int32_t audioSlot = -1;
    size_t audioUnit = 0;
    StreamAudioFormat format{false, 48000, true};
};
