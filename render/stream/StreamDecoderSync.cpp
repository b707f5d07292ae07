// The software playback path of the stream decoder: the playback clock and
// sound (CStreamClock over this decoder), presentation in the split
// picture, the published position, the status texts and the picture
// information with its overlay.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "codecs/base/AudioDecoderBase.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/DecoderHost.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/output/OutputSwitches.h"
#include "codecs/SoundDevice.h"
#include "core/data/ByteStream.h"
#include "core/log/DebugSwitches.h"
#include "core/log/Trace.h"
#include "render/codec/InfoOverlay.h"
#include "render/stream/MpegClock.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/OsdSurface.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamClock.h"
#include "render/stream/StreamDecoder.h"
#include "render/stream/StreamFrameInterval.h"
#include "render/stream/StreamPictureInfo.h"
#include "render/stream/StreamPresent.h"
#include "render/stream/StreamSound.h"

namespace ox {

namespace {

// These ids are what createSurface takes and formatId() reports; showStatus compares them to
// decide whether the canvas surface must be made anew for an output.
constexpr int32_t kCanvasRgb16 = 0;
constexpr int32_t kCanvasRgb24 = 1;
constexpr int32_t kCanvasRgb32 = 2;
constexpr int32_t kCanvasYuv420 = 4;
// Passed with text drawn on an output surface; text drawn into the split's own buffer uses 0
// instead.
constexpr uint32_t kTextStyleFlags = 8;
constexpr int32_t kMaxClientExtent = 10000;
constexpr int32_t kDebugDisplayMode = 2;
constexpr uint32_t kRegionColour = 0xFF0000;

// A client area the pictures may be drawn into: at (0, 0), at most
// kMaxClientExtent either way.
bool usableClient(const GraphicRect& client)
{
    return client.left == 0 && client.top == 0 && client.right >= 0 && client.bottom >= 0 &&
           client.right <= kMaxClientExtent && client.bottom <= kMaxClientExtent;
}

// Maps an output's pixel format to the id of the canvas surface that can draw on it. No surface
// means the split's own buffer, which is kept at 32 bits. Both 16-bit layouts share one id, as do
// both planar ones, so showStatus must still set the colour masks or sort the chroma planes
// itself.
int32_t canvasFormatOf(const OutputSurfaceDesc* surface)
{
    if (!surface)
        return kCanvasRgb32;
    switch (surface->format) {
    case kGraphicRgb16:
    case kGraphicRgb16Blue: return kCanvasRgb16;
    case kGraphicYv12:
    case kGraphicI420: return kCanvasYuv420;
    case kGraphicRgb24: return kCanvasRgb24;
    default: return kCanvasRgb32;
    }
}

} // namespace

// The decoder as the host of the clock's rules. Every rule runs between
// enter() and leave(): the decoder's clock fields go into the rules and come
// back, so the command pass of the decoder keeps reading and writing them.
class StreamClockBridge final : public IStreamClockHost {
public:
    // The sound device is bound to the rules here for the bridge's whole life, which is why
    // setSoundDevice drops the bridge to change it.
    StreamClockBridge(StreamDecoder& d, IStreamSoundDevice& sound) : m_d(d), m_rules(*this, sound) {}

    CStreamClock& rules() { return m_rules; }

    void enter()
    {
        // Just the outermost entry copies the fields in. A rule can call back into the decoder,
        // and a nested entry that copied again would overwrite the rules' newer values with the
        // decoder's old ones. With two nested calls the depth goes 0, 1, 2: the copy happens at
        // the first step and the copy back when the depth returns to 0.
        if (m_d.m_clockDepth++ > 0)
            return;
        CStreamClock& c = m_rules;
        // A channel the decoder released itself (stop, close) is gone.
        for (int i = 0; i < 2; ++i)
            if (c.channel(i) && c.channel(i)->native() != m_d.m_sound[i])
                c.forgetChannel(i);
        // This list and the one in leave() must stay the same. A field missing here would be
        // overwritten on leaving with whatever the rules last held, and a field missing there
        // would lose what the rule changed. While a rule runs, the rules' copies count: decoder
        // code called from it that writes one of these members must write the copy too, as
        // markDecoded and computeFrameInterval do.
        c.startMs = m_d.m_startTimeMs;
        c.playedUs = m_d.m_playedUs;
        c.effectiveUs = m_d.m_effectiveIntervalUs;
        c.baseUs = m_d.m_baseIntervalUs;
        c.lastPresentMs = m_d.m_lastPresentMs;
        c.lastDecodeMs = m_d.m_lastDecodeMs;
        c.soundState = m_d.m_soundState;
        c.resyncStartMs = m_d.m_resyncStartMs;
        c.soundOffsetMs = m_d.m_soundOffsetMs;
        c.previousSoundClockMs = m_d.m_previousSoundClockMs;
        c.lastSoundPositionMs = m_d.m_lastSoundPositionMs;
        c.stallCount = m_d.m_stallCount;
        c.noAudioCount = m_d.m_noAudioCount;
        c.soundRunning = m_d.m_soundRunning != 0;
        c.soundPaused = m_d.m_soundPaused != 0;
        c.started = m_d.m_started != 0;
        c.gopSwitched = m_d.m_gopSwitched != 0;
        c.dropCount = m_d.m_dropCount;
        c.netAdjustTimeMs = m_d.m_netAdjustTimeMs;
        c.netLastAdjustMs = m_d.m_netLastAdjustMs;
        c.netBufferedPictures = m_d.m_netBufferedPictures;
        c.presentedAhead = m_d.m_presentedAhead != 0;
        c.aheadLeadMs = m_d.m_aheadLeadMs;
    }

    void leave()
    {
        // An inner leave does nothing, because the outer rule is still working on its copies.
        if (--m_d.m_clockDepth > 0)
            return;
        const CStreamClock& c = m_rules;
        m_d.m_startTimeMs = c.startMs;
        m_d.m_playedUs = c.playedUs;
        m_d.m_effectiveIntervalUs = c.effectiveUs;
        m_d.m_baseIntervalUs = c.baseUs;
        m_d.m_lastPresentMs = c.lastPresentMs;
        m_d.m_lastDecodeMs = c.lastDecodeMs;
        m_d.m_soundState = c.soundState;
        m_d.m_resyncStartMs = c.resyncStartMs;
        m_d.m_soundOffsetMs = c.soundOffsetMs;
        m_d.m_previousSoundClockMs = c.previousSoundClockMs;
        m_d.m_lastSoundPositionMs = c.lastSoundPositionMs;
        m_d.m_stallCount = c.stallCount;
        m_d.m_noAudioCount = c.noAudioCount;
        m_d.m_soundRunning = c.soundRunning ? 1 : 0;
        m_d.m_soundPaused = c.soundPaused ? 1 : 0;
        m_d.m_started = c.started ? 1 : 0;
        m_d.m_gopSwitched = c.gopSwitched ? 1 : 0;
        m_d.m_dropCount = c.dropCount;
        m_d.m_netAdjustTimeMs = c.netAdjustTimeMs;
        m_d.m_netLastAdjustMs = c.netLastAdjustMs;
        m_d.m_netBufferedPictures = c.netBufferedPictures;
        m_d.m_presentedAhead = c.presentedAhead ? 1 : 0;
        m_d.m_aheadLeadMs = c.aheadLeadMs;
        // The decoder keeps the native channels beside the rules' channel objects. As the two
        // agree after this, a difference found by the next enter() means that the decoder changed
        // its pointer in between.
        for (int i = 0; i < 2; ++i)
            m_d.m_sound[i] = c.channel(i) ? c.channel(i)->native() : nullptr;
    }

    // IStreamClockHost
    int64_t nowMs() override { return m_d.now(); }
    void sleepMs(int32_t ms) override { m_d.m_clock->sleepMs(ms); }
    void setDueIn(int64_t ms) override { m_d.setDueIn(ms); }
    int32_t speedLevel() override { return m_d.m_speed; }
    bool hasSyncGroup() override { return m_d.syncGroup() != 0; }
    bool playing() override { return m_d.m_playing != 0; }
    bool forward() override { return m_d.m_forward != 0; }
    bool network() override { return m_d.m_network != 0; }
    bool bufferMode() override { return m_d.m_bufferMode != 0; }
    bool laggingForward() override { return m_d.laggingForward != 0; }
    bool laggingBackward() override { return m_d.laggingBackward != 0; }
    bool borderFlag() override { return m_d.m_picture && m_d.m_picture->border != 0; }
    int64_t currentIndex() override { return m_d.m_gop->currentIndex(); }
    void setCurrentIndex(int64_t index) override { m_d.m_gop->setCurrentIndex(index); }
    int64_t currentEntryCount() override { return m_d.entryCount(m_d.m_currentSlot); }
    int32_t currentSlot() override { return m_d.m_currentSlot; }
    int32_t pendingCount() override { return static_cast<int32_t>(m_d.m_pending.size()); }
    // There is no range check: the position must be below pendingCount().
    int32_t pendingSlot(int32_t position) override { return m_d.m_pending[static_cast<size_t>(position)]; }
    int64_t slotEntryCount(int32_t slot) override { return m_d.entryCount(slot); }
    // An invalid slot, such as -1 for no current GOP, has the duration 0.
    int64_t slotDurationMs(int32_t slot) override
    {
        return m_d.validSlot(slot) ? m_d.m_gopDurationMs[static_cast<size_t>(slot)] : 0;
    }
    bool slotAudioFed(int32_t slot) override
    {
        return m_d.validSlot(slot) && m_d.m_audioFed[static_cast<size_t>(slot)] != 0;
    }
    void setSlotAudioFed(int32_t slot, bool fed) override
    {
        if (m_d.validSlot(slot))
            m_d.m_audioFed[static_cast<size_t>(slot)] = fed ? 1 : 0;
    }
    int64_t nextAnchor(int64_t after) override { return m_d.m_gop->NextAnchor(after); }
    // Makes the oldest pending GOP the current one. The pending list must not be empty. A GOP that
    // cannot be selected leads to openSource instead of being marked in use.
    void takePendingGop() override
    {
        const int old = m_d.m_currentSlot;
        const int slot = m_d.m_pending.front();
        m_d.m_pending.erase(m_d.m_pending.begin());
        if (!m_d.selectGop(slot))
            m_d.openSource();
        else
            m_d.setSlotInUse(slot, true);
        // The old slot is released last, because the interval is computed with the picture times
        // of that GOP as the neighbour's.
        m_d.computeFrameInterval(old);
        m_d.releaseSlot(old);
    }
    bool showPicture(int64_t index, bool present, bool noDecode, bool exact) override
    {
        return m_d.showPicture(index, present, noDecode, exact) != 0;
    }
    void setNeedData(bool needData) override { m_d.setNeedData(needData); }
    // Points the GOP decoder at the data of a slot so that readAudio can read its sound;
    // m_currentSlot stays as it is. False when the slot has no entry or the decoder cannot be
    // selected, and in the second case the source is opened again first.
    bool selectAudioGop(int32_t slot) override
    {
        const CResultEntry* e = m_d.slotEntry(slot);
        if (!e)
            return false;
        // The kinds are gathered completely before their address is taken below, since growing the
        // vector may move its storage. Vector and input are members, so the pointers handed to the
        // decoder outlive this call; the next call replaces them.
        m_audioKinds.clear();
        for (const GopFrameEntry& p : e->entries)
            m_audioKinds.push_back(static_cast<int32_t>(p.kind));
        m_audioInput = GopInput();
        m_audioInput.data = e->data.data();
        m_audioInput.length = static_cast<int32_t>(e->data.length());
        m_audioInput.kinds = m_audioKinds.data();
        m_audioInput.count = static_cast<int32_t>(m_audioKinds.size());
        std::memcpy(m_audioInput.fourCC, &e->description.fourCC, 4);
        m_audioInput.videoLength = e->videoLength;
        m_audioInput.singlePicture = e->singlePicture;
        if (m_d.m_gop->selectDecoder(&m_audioInput, false) != kHostOk) {
            m_d.openSource();
            return false;
        }
        return true;
    }
    bool readAudio(bool second, const uint8_t** data, int32_t* length) override
    {
        return second ? m_d.m_gop->ReadSecondAudio(data, length) : m_d.m_gop->ReadAudio(data, length);
    }
    bool hasSecondAudio() override { return m_d.m_gop->host().audio2() != nullptr; }
    StreamAudioFormat audioFormat(bool second) override
    {
        CDecoderHost& host = m_d.m_gop->host();
        StreamAudioFormat f;
        // The second sound track counts as PCM in any case, the first one just when the host's
        // output is the audio pair. Rate and stereo keep their defaults when there is no such
        // audio decoder.
        f.pcm = second || host.audioOutput() == CDecoderHost::kAudioPair;
        if (CAudioDecoderBase* a = second ? host.audio2() : host.audio1()) {
            f.rate = a->GetSampleRate();
            f.stereo = a->IsStereo();
        }
        return f;
    }

private:
    StreamDecoder& m_d;
    CStreamClock m_rules;
    // Kept for the audio reads that follow selectAudioGop: m_audioInput points into m_audioKinds
    // and into the data of the slot's entry.
    GopInput m_audioInput;
    std::vector<int32_t> m_audioKinds;
};

namespace {

// Runs one rule of the clock between the bridge's enter and leave.
class ClockScope {
public:
    // Enter and leave are tied to the scope, so the copy back also happens when a rule's result is
    // returned directly, as in presentDue.
    explicit ClockScope(StreamClockBridge& bridge) : m_bridge(bridge) { m_bridge.enter(); }
    ~ClockScope() { m_bridge.leave(); }
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;
    CStreamClock& rules() { return m_bridge.rules(); }

private:
    StreamClockBridge& m_bridge;
};

} // namespace

// Makes the bridge on first use and fixes the sound device at that moment: the one set, or else
// the program's. The shared pointer remembers how to destroy the bridge, so the header can do with
// a forward declaration.
StreamClockBridge& StreamDecoder::clockBridge()
{
    if (!m_clockBridge)
        m_clockBridge = std::make_shared<StreamClockBridge>(
            *this, m_soundDevice ? *m_soundDevice : ProgramStreamSoundDevice());
    return *m_clockBridge;
}

void StreamDecoder::setSoundDevice(IStreamSoundDevice* device)
{
    // Inside a rule the call has no effect: dropping the bridge there would destroy the rules
    // while they are running.
    if (m_clockDepth > 0)
        return;
    // The sound is released while the old bridge still exists. The next use of the clock then
    // makes a new bridge with the new device, or with the program's when the device is null.
    releaseSound();
    m_clockBridge.reset();
    m_soundDevice = device;
}

// Notes the time of the last decoding. Inside a rule the rules' copy is set as well, since leave()
// would otherwise put the older time back into the member.
void StreamDecoder::markDecoded()
{
    m_lastDecodeMs = now();
    if (m_clockDepth > 0)
        clockBridge().rules().lastDecodeMs = m_lastDecodeMs;
}

// --- the clock ---

void StreamDecoder::playStep()
{
    ClockScope scope(clockBridge());
    scope.rules().playStep();
}

int64_t StreamDecoder::playedDueMs() const
{
    // INT64_MAX stands for no due time: the split is not playing forward or back, has not started,
    // is detached, or its pictures come from the track player or over RTP.
    if (!m_playing || !m_started || m_trackPlayerMode || m_rtpMode || !attached())
        return INT64_MAX;
    // The played time is kept in microseconds and divided as a total, so rounding does not add up
    // from picture to picture. With a start at 10000 ms and 1001000 us played, the picture is due
    // at 10000 + 1001 = 11001 ms.
    return m_startTimeMs + m_playedUs / 1000;
}

int64_t StreamDecoder::presentDueMs() const
{
    // Once a picture has been presented ahead there is nothing more to present until the flag is
    // cleared again, so a caller that waits for the earliest due time is not woken for this split.
    return m_presentedAhead ? INT64_MAX : playedDueMs();
}

bool StreamDecoder::presentDue()
{
    const int64_t due = playedDueMs();
    // An overdue picture gives a negative difference and passes. Leaving here spares a split that
    // has nothing due the copying of the clock fields in and out.
    if (due == INT64_MAX || due - now() > CStreamClock::kDueMarginMs)
        return false;
    ClockScope scope(clockBridge());
    return scope.rules().presentAhead();
}

void StreamDecoder::feedAudio(int slot, bool start, int64_t pictureIndex)
{
    ClockScope scope(clockBridge());
    scope.rules().feedAudio(slot, start, pictureIndex);
}

void StreamDecoder::feedQueuedAudio()
{
    ClockScope scope(clockBridge());
    scope.rules().feedQueuedAudio();
}

bool StreamDecoder::hasSoundChannel() const
{
    // Asks without calling clockBridge(), so the question alone does not create a bridge; without
    // one there is no channel.
    return m_clockBridge && m_clockBridge->rules().channel(0);
}

void StreamDecoder::checkAudio()
{
    // The watchdog acts only on a sound channel; the lane runs it for every
    // decoder at each turn, so a decoder without one leaves before the
    // clock's state is taken in and out (taking it in only forgets channels).
    if (m_clockDepth == 0 && !hasSoundChannel())
        return;
    ClockScope scope(clockBridge());
    scope.rules().checkAudio();
}

void StreamDecoder::checkAudioResync()
{
    ClockScope scope(clockBridge());
    scope.rules().checkAudioResync();
}

void StreamDecoder::adjustNetworkAudio(int64_t nextIndex)
{
    ClockScope scope(clockBridge());
    scope.rules().adjustNetworkAudio(nextIndex);
}

void StreamDecoder::computeFrameInterval(int neighbour)
{
    // The interval comes from the picture times of the current GOP and its neighbour, the playing
    // direction and the frame period of the video decoder, if one is ready. The neighbour may be
    // missing, and its times are then passed as null with the count 0.
    const CResultEntry* e = slotEntry(m_currentSlot);
    const CResultEntry* n = slotEntry(neighbour);
    std::vector<int64_t> times, neighbourTimes;
    StreamIntervalInput in;
    if (e) {
        in.hasGop = true;
        in.fourCC = e->description.fourCC;
        for (const GopFrameEntry& p : e->entries)
            times.push_back(p.timeMs);
    }
    if (n)
        for (const GopFrameEntry& p : n->entries)
            neighbourTimes.push_back(p.timeMs);
    in.times = times.data();
    in.timeCount = times.size();
    // The null is set explicitly, because data() of an empty vector need not be null.
    in.neighbourTimes = neighbourTimes.empty() ? nullptr : neighbourTimes.data();
    in.neighbourCount = neighbourTimes.size();
    in.forward = m_forward != 0;
    if (CDecoderBase* video = m_gop->host().video(); video && video->IsReady())
        in.decoderIntervalUs = video->GetFramePeriod();
    in.bufferMode = m_bufferMode != 0;
    const int64_t interval = ComputeStreamIntervalUs(in);
    // Both intervals get the new value, so an effective interval that differed from the base one
    // falls back to it whenever this runs.
    m_baseIntervalUs = m_effectiveIntervalUs = interval;
    // takePendingGop gets here from inside a rule. Without setting the rules' copies too, leave()
    // would bring the interval of the old GOP back.
    if (m_clockDepth > 0) {
        CStreamClock& rules = clockBridge().rules();
        rules.baseUs = rules.effectiveUs = interval;
    }
}

// --- presentation ---

int StreamDecoder::showPicture(int64_t index, bool present, bool noDecode, bool exact)
{
    // Without a split picture a presentation counts as done and a decoding call as not done.
    // Otherwise the result is 1 for a presentation and that of syncPosition, 0 without a queue,
    // for a call that just decodes.
    if (!m_picture)
        return present ? 1 : 0;
    CSplitPicture& p = *m_picture;
    // A call that presents without decoding shows a picture whose position the decoding call
    // before it has already published. This is settled before noDecode is changed below, so
    // decoding again for another reason does not publish a second time.
    const bool publish = !(present && noDecode);
    // After the track player the video decoder's frame is not the picture
    // at the position: it is decoded again.
    if (noDecode && m_frameStale) {
        noDecode = false;
        exact = true;
    }
    // Playing forward decodes on into the next GOP, whose leading
    // bidirectional pictures need the last reference of the one before.
    auto decode = [&] {
        // The surface is emptied before decoding; the picture is put out afterwards by
        // RepostPicture, once the target and its size are known.
        m_gop->SetOutputSurface(OutputSurface());
        m_gop->DecodeTo(index, m_playing && m_forward, exact);
        m_frameStale = false;
    };

    // A split with a graphics surface is drawn there. It goes on to the own buffer further down
    // just when a snapshot is requested; a split without a surface uses that buffer alone.
    if (p.usesDirectDraw()) {
        p.setBackgroundValid(false);
        IGraphicOutput* graphic = p.graphicOutput();
        // During play drawFrame presents its own frame when there is a blt queue; otherwise it
        // leaves the frame finished. That waiting frame is shown first thing here, ahead of the
        // slower work. So without drawing ahead, the call for picture 7 shows the frame of picture
        // 6 and then draws 7.
        const bool bltQueue = UseDirectDraw() && graphic && graphic->hasBltQueue();
        if (m_playing && present && !bltQueue)
            p.present(false);
        // The picture was drawn when it was decoded: presenting it is all.
        const bool drawnAhead = m_drawnAheadIndex == index && m_drawnAheadSlot == m_currentSlot;
        // The mark is good for one call. Index and slot must both match, because the index starts
        // anew in each GOP: picture 0 of slot 3 is not picture 0 of slot 4.
        m_drawnAheadIndex = -1;
        // The short way out is not taken when the picture must be decoded again, for instance
        // after the track player, or when a snapshot still needs the own buffer.
        if (drawnAhead && m_playing && present && noDecode && !bltQueue && p.snapshotRequest != 1)
            return 1;
        // While presentations are made ahead, the picture decoded for the
        // next one is drawn at once, its samples still in the cache; the
        // presentation then only shows it.
        const bool drawAhead = !present && !noDecode && m_playing && !bltQueue && !m_trackPlayerMode &&
                               !m_rtpMode && m_clockDepth > 0 && clockBridge().rules().presentsAhead();

        GraphicRect rect;
        bool hasRect = false;
        if (CDecoderBase* video = m_gop->host().video(); video && video->IsReady()) {
            GraphicRect client;
            p.getClientRect(client);
            // With an unusable client area the call ends before anything is decoded or drawn, and
            // a presentation still counts as done so that its caller can go on.
            if (!usableClient(client))
                return present ? 1 : 0;
            StreamReductionInput r;
            r.playing = m_playing != 0;
            video->GetPictureSize(&r.pictureWidth, &r.pictureHeight);
            r.clientRight = client.right;
            r.clientBottom = client.bottom;
            r.overlayAllowed = p.overlayAllowed();
            r.fieldMode = video->GetDeinterlaceMode();
            r.decoderCanReduce = video->CanHalfSize();
            r.canConvertColour = p.canConvertColour();
            r.canStretch = p.canStretch();
            r.hasOverlay = p.hasOverlay();
            r.usesDirectDraw = true;
            r.postProcessing = OutputSwitchOn(OutputSwitch::MpegPostProcessing);
            const int32_t level = ChooseStreamReduction(r);
            // The frame held by the decoder was made for the old setting, so a change between full
            // size and reduced forces a new decoding, even when the caller asked for none. Going
            // from 0 to 1 decodes again, going from 1 to 2 does not. The old level must be
            // compared before it is overwritten below.
            if ((level == 0) != (m_scalingLevel == 0)) {
                noDecode = false;
                exact = true;
            }
            m_scalingLevel = level;
            video->SetHalfSizeMode(level);
            hasRect = true;
        } else {
            // Without a ready decoder there is no size to go by, and the frame is begun without a
            // rectangle, even if the decoding below makes the decoder ready.
            m_scalingLevel = 0;
        }
        // Level 1 halves the height and level 2 halves both sides: a 720 x 576 picture gives 720 x
        // 288 at level 1 and 360 x 288 at level 2.
        auto pictureRect = [&] {
            int w = 0, h = 0;
            if (CDecoderBase* video = m_gop->host().video())
                video->GetPictureSize(&w, &h);
            rect = GraphicRect();
            rect.right = m_scalingLevel == 2 ? w / 2 : w;
            rect.bottom = m_scalingLevel >= 1 ? h / 2 : h;
        };
        if (hasRect)
            pictureRect();
        if (!noDecode) {
            decode();
            markDecoded();
            // The size is read again, since decoding may move on to a picture of another size.
            if (hasRect)
                pictureRect();
        }

        if (present || drawAhead)
            drawFrame(p, index, rect, hasRect, bltQueue, drawAhead, publish);
        if (p.snapshotRequest != 1) {
            if (!present)
                return syncPosition();
            return 1;
        }
    }

    // The own buffer, and the snapshot request.
    const bool snapshot = p.snapshotRequest == 1;
    // The own buffer takes the picture at full size, so the reduction is switched off. When the
    // graphics path next chooses a reduced level, its comparison with this 0 makes it decode
    // again.
    m_scalingLevel = 0;
    if (CDecoderBase* video = m_gop->host().video())
        video->SetHalfSizeMode(0);
    if (!noDecode && !snapshot)
        decode();
    // Decoding alone ends here with the new position published; the buffer is filled by the call
    // that presents.
    if (!present && !snapshot)
        return syncPosition();
    p.lock(true);
    const OutputSurface own = prepareOwnBuffer(p);
    m_gop->SetOutputSurface(own);
    if (!snapshot)
        p.setBackgroundValid(false);
    if (CDecoderBase* video = m_gop->host().video())
        video->RepostPicture(&own);
    // The request is marked as served while the lock is still held. A snapshot gets no status
    // text, so the copy holds just the picture.
    if (snapshot) {
        p.snapshotRequest = -1;
        p.rgbCopyRequest = -1;
    }
    p.unlock(true);
    if (!snapshot)
        showStatus(nullptr, nullptr, publish);
    if (!present)
        return syncPosition();
    return 1;
}

void StreamDecoder::drawFrame(CSplitPicture& p, int64_t index, const GraphicRect& rect, bool hasRect, bool bltQueue,
                              bool drawAhead, bool publish)
{
    // Picture output before graphics output: the frame is drawn under both.
    p.lock(true);
    // When the border goes away the countdown starts again at 10. The next ten frames, from 10
    // down to 1, are then begun with the flag set, and showInfo redraws its text on them even if
    // nothing in it changed.
    if (m_border && !p.border)
        m_countdown = kCountdownStart;
    const OutputSurfaceDesc frame = p.beginFrame(m_countdown > 0, hasRect ? &rect : nullptr, m_scalingLevel <= 1);
    const OutputSurface frameSurface = decoderSurface(frame);
    m_gop->SetOutputSurface(frameSurface);
    CDecoderBase* video = m_gop->host().video();
    // On this path the status is drawn into the picture itself, so it is left off the separate
    // layer below.
    const bool postPath = OutputSwitchOn(OutputSwitch::MpegPostProcessing) && p.overlayAllowed();
    if (video && frame.buffer) {
        // The shared buffer is sized by the rectangle; without one the picture goes straight to
        // the frame.
        if (postPath && hasRect) {
            statusThroughPostBuffer(
                rect.right, rect.bottom,
                [&](const PostFrameCopy& copy) { video->RepostPicture(&copy.surface); },
                video->GetFrameOutput(), frameSurface, video->IsProgressive());
        } else {
            video->RepostPicture(&frameSurface);
        }
        p.streamPictureShown = 1;
    }
    const OutputSurfaceDesc layer = p.beginOsdLayer(m_countdown > 0);
    // showStatus publishes the position itself when told to; on the post-processing path it ran
    // without publishing, so that is made up for here. A picture drawn ahead publishes in neither
    // case, as showPicture does it at the end of the decoding call.
    if (!postPath)
        showStatus(&layer, nullptr, publish && !drawAhead);
    else if (publish && !drawAhead)
        syncPosition();
    if (m_countdown > 0)
        --m_countdown;
    m_border = p.border;
    // While playing, the frame is shown at the next call, when it is due.
    if (!m_playing || bltQueue)
        p.present(false);
    else
        p.finishFrame();
    p.unlock(true);
    // Noted after drawing, for the presenting call, which skips the drawing if index and slot
    // still match.
    if (drawAhead) {
        m_drawnAheadIndex = index;
        m_drawnAheadSlot = m_currentSlot;
    }
}

bool StreamDecoder::statusThroughPostBuffer(int32_t width, int32_t height,
                                            const std::function<void(const PostFrameCopy&)>& fill,
                                            CFrameOutput* output, const OutputSurface& target, bool progressive)
{
    // The picture goes through the shared 4:2:0 buffer, where the status is
    // drawn, and is then converted into the target.
    return WithPostFrameCopy(width, height, [&](const PostFrameCopy& copy) {
        fill(copy);
        OutputSurfaceDesc planarDesc;
        // Describes the copy as one block whose rows are as long as the picture is wide;
        // showStatus works out the chroma planes from this pitch and height.
        planarDesc.buffer = copy.surface.memory;
        planarDesc.width = copy.width;
        planarDesc.height = copy.height;
        planarDesc.pitch = copy.width;
        planarDesc.lockedHeight = copy.height;
        planarDesc.format = kGraphicI420;
        // Drawn before the conversion so that the text goes through it with the picture. The
        // position is not published here; the callers see to that.
        showStatus(&planarDesc, nullptr, false);
        if (output)
            output->PostFrame(copy.planes, copy.pitches, &target, copy.width, copy.height, progressive, nullptr, 0,
                              -1, false);
    });
}

OutputSurface StreamDecoder::prepareOwnBuffer(CSplitPicture& p)
{
    // The buffer takes the size of the split's output rather than that of the video. Size and
    // source are set before the allocation, and the surface is described after it, when the memory
    // is known.
    const int32_t w = p.width(), h = p.height();
    p.setSize(w, h, 32);
    p.setSourceRect(0, 0, w, h);
    p.setSourceSize(w, h, 32);
    p.allocBuffer(4);
    return decoderSurface(ownBufferSurface(p));
}

// The track player's picture (4:2:0 planes Y, U, V; Morvik's display
// thread, under the track lock): on the graphics surface at its scale
// mode, the status drawn on the surface's text layer or, with
// "CVBSInsertions", into the picture through the shared 4:2:0 buffer; into
// the own buffer without a surface or when a buffer copy is asked for.
void StreamDecoder::trackShowPicture(CFrameOutput& output, uint8_t* const planes[3], const int pitches[3],
                                     int32_t width, int32_t height)
{
    if (!m_picture)
        return;
    CSplitPicture& p = *m_picture;
    // Held to the end of the call, because the GOP decoder and the current slot, which the status
    // and the position read, must not change meanwhile.
    TrackHold track(*this);
    // The pictures follow the display settings of the decoder's own.
    if (CDecoderBase* video = m_gop->host().video(); video && video->GetFrameOutput()) {
        const CFrameOutput& own = *video->GetFrameOutput();
        // Copied for each picture, so a changed setting reaches the track player's output with the
        // next picture.
        output.SetOutputParams(own.brightness, own.contrast, own.saturation, own.adjustEnabled,
                               own.postProcessingFlags, own.sharpness);
        output.deinterlaceMode = own.deinterlaceMode;
        output.noiseFilterMode = own.noiseFilterMode;
    }
    bool direct = false;
    if (p.usesDirectDraw()) {
        GraphicRect client;
        p.getClientRect(client);
        if (!usableClient(client))
            return;
        StreamReductionInput r;
        r.pictureWidth = width;
        r.pictureHeight = height;
        r.clientRight = client.right;
        r.clientBottom = client.bottom;
        r.canConvertColour = p.canConvertColour();
        r.hasOverlay = p.hasOverlay();
        r.canStretch = p.canStretch();
        const int32_t mode = ChooseTrackScaleMode(r);
        output.halfSizeMode = mode;
        GraphicRect rect;
        // Mode 1 halves the height and mode 2 both sides: 1280 x 720 becomes 1280 x 360 or 640 x
        // 360.
        rect.right = width >> (mode > 1 ? 1 : 0);
        rect.bottom = height >> (mode > 0 ? 1 : 0);
        // Picture output before graphics output: the frame is drawn under both.
        p.lock(true);
        if (m_border && !p.border)
            m_countdown = kCountdownStart;
        m_border = p.border;
        const OutputSurfaceDesc frame = p.beginFrame(m_countdown > 0, &rect, mode <= 1);
        p.setBackgroundValid(false);
        const OutputSurface surface = decoderSurface(frame);
        const bool insertion = OutputSwitchOn(OutputSwitch::CvbsInsertions) && p.overlayAllowed();
        if (frame.buffer) {
            if (insertion)
                statusThroughPostBuffer(
                    width, height,
                    [&](const PostFrameCopy& copy) {
                        // The same output object is used twice: first to fill the copy at full
                        // size, then by statusThroughPostBuffer to convert the copy into the
                        // surface. The scale mode must therefore be back in place before this
                        // function returns, or the second step would not reduce the picture.
                        const int32_t scale = output.halfSizeMode;
                        output.halfSizeMode = 0; // the copy keeps the whole picture
                        output.PostFrame(planes, pitches, &copy.surface, copy.width, copy.height, true, nullptr, 0,
                                         -1, true);
                        output.halfSizeMode = scale;
                    },
                    &output, surface, true);
            else
                output.PostFrame(planes, pitches, &surface, width, height, true, nullptr, 0, -1, false);
            p.streamPictureShown = 1;
        }
        const OutputSurfaceDesc layer = p.beginOsdLayer(m_countdown > 0);
        if (!insertion)
            showStatus(&layer, nullptr, true);
        if (m_countdown > 0)
            --m_countdown;
        // Presented at once, unlike in drawFrame, which during play may leave the frame for the
        // next call.
        p.present(false);
        p.unlock(true);
        direct = true;
        if (p.snapshotRequest != 1) {
            // With the status drawn into the picture nothing has published the position yet; on
            // the other path showStatus has done it.
            if (insertion)
                syncPosition();
            return;
        }
    }
    // The own buffer: without a surface, or a copy of the picture asked for.
    p.lock(true);
    const OutputSurface own = prepareOwnBuffer(p);
    // The own buffer takes the whole picture, so the scale mode chosen for the surface is set
    // aside for this one output.
    const int32_t scale = output.halfSizeMode;
    output.halfSizeMode = 0;
    if (!direct)
        p.setBackgroundValid(false);
    output.PostFrame(planes, pitches, &own, width, height, true, nullptr, 0, -1, false);
    output.halfSizeMode = scale;
    if (direct) {
        p.snapshotRequest = -1;
        p.rgbCopyRequest = -1;
    }
    p.unlock(true);
    // When the surface was drawn already, the buffer is a mere copy: it gets no status text and is
    // not counted as a new picture.
    if (!direct) {
        showStatus(nullptr, nullptr, true);
        countNewPicture(p);
    }
}

// --- position ---

int StreamDecoder::syncPosition()
{
    // The position goes out through the queue's report, so without a queue there is nothing to
    // publish and the result is 0.
    if (!m_activeQueue)
        return 0;
    int64_t position = m_gop->currentIndex();
    const int slot = m_currentSlot;
    const CResultEntry* e = slotEntry(slot);
    if (e && m_dualHead && m_picture) {
        CSplitPicture& p = *m_picture;
        p.lock(true);
        UpdateDualHeadList({&p.pictureList, &p.backwards, &p.listReset}, m_lastGopNumber,
                           static_cast<int64_t>(e->description.gopPosition), e->entries);
        // Read under the lock and acted on after it is given back, so that countNewPicture runs
        // outside the lock taken here.
        const bool reset = p.listReset != 0;
        p.unlock(true);
        if (reset)
            countNewPicture(p);
    }
    int32_t duration = 0;
    if (e) {
        // The report holds 32-bit values. Clamping keeps a value outside that range at the nearest
        // limit instead of letting it wrap; a negative duration becomes 0.
        duration = static_cast<int32_t>(std::clamp<int64_t>(m_gopDurationMs[static_cast<size_t>(slot)], 0, INT32_MAX));
        // The channel's GOPs carry no pre-roll mark.
        position = PreRollPosition(position, false, e->entries);
    }
    const auto published = static_cast<int32_t>(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX));
    const bool hasGop = e != nullptr;
    m_activeQueue->updateReport([&](CDecoderCommandQueue::Report& r) {
        r.position = published;
        r.currentGop = slot;
        // Without a current GOP the duration reported last is left standing.
        if (hasGop)
            r.gopDuration = duration;
        r.playing = 0;
        r.started = 1;
        r.updated = 1;
    });
    return 1;
}

// --- status ---

void StreamDecoder::showStatus(const OutputSurfaceDesc* surface, const char* text, bool publish)
{
    if (!m_picture || !m_canvas)
        return;
    CSplitPicture& p = *m_picture;
    const int32_t format = canvasFormatOf(surface);
    COsdSurface* cs = m_canvas->surface();
    // The id does not tell one 16-bit layout from the other, so for these the masks are set at
    // each call, even if the surface fits. The format is 16-bit just when there is a surface,
    // which makes reading its masks here valid.
    const bool masks16 = format == kCanvasRgb16;
    if (!cs || cs->formatId() != format || masks16) {
        const uint32_t r = masks16 ? surface->redMask : 0xFF0000;
        const uint32_t g = masks16 ? surface->greenMask : 0xFF00;
        const uint32_t b = masks16 ? surface->blueMask : 0xFF;
        if (!cs || cs->formatId() != format)
            m_canvas->createSurface(kCanvasWidth, kCanvasHeight, kCanvasWidth, nullptr, format, r, g, b, 0, 4);
        else
            cs->setMasks(r, g, b);
        cs = m_canvas->surface();
    }

    bool locked = false;
    // On an output with a key colour, areas that are about to be redrawn are first filled with
    // that colour, which removes the text drawn there before.
    const bool keyed = surface && surface->hasKey;
    const uint32_t key = surface ? surface->keyColour : 0;
    int32_t width = 0, height = 0;
    bool bound = false;
    if (surface) {
        if (surface->buffer && cs) {
            width = surface->width;
            height = surface->height;
            if (format == kCanvasYuv420) {
                // The canvas takes the three plane pointers Y, U, V.
                const size_t luma = static_cast<size_t>(surface->pitch) * surface->lockedHeight;
                // The chroma planes follow the luma plane, and their place depends on the locked
                // height, not on the visible one. With a pitch of 768 and 576 locked rows the luma
                // takes 442368 bytes, so the chroma planes begin at 442368 and 552960. YV12 stores
                // V before U, hence the swap.
                uint8_t* first = surface->buffer + luma;
                uint8_t* second = first + luma / 4;
                uint8_t* planes[3] = {surface->buffer, surface->format == kGraphicYv12 ? second : first,
                                      surface->format == kGraphicYv12 ? first : second};
                cs->setBufferPitch(width, height, planes, surface->pitch);
            } else {
                cs->setBufferPitch(width, height, surface->buffer, surface->pitch);
            }
            bound = true;
        }
    } else {
        p.lock(true);
        locked = true;
        // A page of text goes into the buffer at the size the window shows
        // the split, not at the size of the picture or layout before.
        const int32_t shownWidth = p.shownWidth(), shownHeight = p.shownHeight();
        if (text && shownWidth > 0 && shownHeight > 0 &&
            (p.sourceWidth() != shownWidth || p.sourceHeight() != shownHeight)) {
            p.setSize(shownWidth, shownHeight, 32);
            p.setSourceSize(shownWidth, shownHeight, 32);
            p.setSourceRect(0, 0, shownWidth, shownHeight);
            p.allocBuffer(4);
        }
        // Without pixels nothing is bound and the drawing is skipped, but the unlocking and
        // publishing at the end still take place.
        if (cs && p.pixels()) {
            width = p.sourceWidth();
            height = p.sourceHeight();
            cs->setBuffer(width, height, width, p.pixels(), 4);
            bound = true;
        }
    }
    const uint32_t flags = surface ? kTextStyleFlags : 0;
    // The size of the last page of text drawn on the output.
    if (text && bound && surface) {
        m_pageWidth = width;
        m_pageHeight = height;
    }

    if (bound) {
        // A given text replaces the whole output with a black page. Without one, the rate, the
        // picture information and the quantiser are drawn over the picture.
        if (text) {
            m_canvas->fillRect(0, 0, width, height, 0);
            m_canvas->drawText(m_selectedFont, 10, 20, flags, 0xFFFFFF, text);
        } else {
            const bool showFps = DebugSwitchOn(DebugSwitch::ShowFps);
            const bool debug = DebugSwitchOn(DebugSwitch::MpegDebug);
            // The quantiser goes on the line below the rate.
            int qTop = 20;
            // The rate gives way to the debug texts, which use the same area from (10, 20).
            if (showFps && !debug) {
                const double rate = StreamFpsTick(m_fpsLastMs, m_fpsWeightedCount, m_fpsWeightedTime, now());
                if (keyed)
                    m_canvas->fillRect(10, 20, 200, 100, key);
                const std::string fps = StreamStatusFormat("FPS: %.1f", rate);
                m_canvas->drawText(m_selectedFont, 10, 20, flags, kStreamStatusGreen, fps);
                OsdRect fpsArea;
                m_canvas->measureText(m_selectedFont, fps, fpsArea, flags);
                // With a text 16 pixels high the quantiser starts at 20 + 16 + 2 = 38. Without the
                // rate it stays at 20.
                qTop = 20 + fpsArea.bottom + 2;
            }
            showInfo(surface);
            CDecoderBase* video = m_gop->host().video();
            if (showFps && video) {
                const std::string q = StreamStatusFormat("Q=%2d", video->GetStatistic3());
                OsdRect area;
                m_canvas->measureText(m_selectedFont, q, area, flags);
                if (keyed)
                    m_canvas->fillRect(10, qTop, 10 + area.right, qTop + area.bottom, key);
                m_canvas->fillRect(10, qTop, 10 + area.right, qTop + area.bottom, 0);
                m_canvas->drawText(m_selectedFont, 10, qTop, flags, kStreamStatusGreen, q);
            }
        }
        if (DebugSwitchOn(DebugSwitch::MpegDebug) && m_infoDisplay == kDebugDisplayMode) {
            if (keyed)
                m_canvas->fillRect(10, 20, 200, 100, key);
            StreamDebugInput in;
            in.pendingGops = static_cast<int32_t>(m_pending.size());
            in.playing = m_playing != 0;
            in.soundState = m_soundState;
            in.hasChannel = m_sound[0] != nullptr;
            in.channelHasBuffer = m_sound[0] && m_sound[0]->IsOpen();
            in.network = m_network != 0;
            in.netBufferedPictures = m_netBufferedPictures;
            in.netLastAdjustMs = m_netLastAdjustMs;
            in.dropCount = m_dropCount;
            for (const StreamStatusText& t : StreamDebugTexts(in))
                m_canvas->drawText(m_selectedFont, t.x, t.y, flags, t.colour, t.text);
        }
    }
    if (locked) {
        // The own buffer is painted to the window here while still locked; with a surface,
        // presenting is left to the caller.
        p.paintGdi();
        p.unlock(true);
    }
    if (publish)
        syncPosition();
}

void StreamDecoder::fillPictureInfo(StreamPictureInfo& out, int entry)
{
    const CResultEntry* e = slotEntry(m_currentSlot);
    // The record stays unchanged without a GOP or with a negative entry. The upper end is not
    // checked, so the caller must pass an entry inside the GOP, as showInfo makes sure of.
    if (!e || entry < 0)
        return;
    // The check marks the GOP's entries when its data does not match.
    FillStreamPictureInfo(out.info, out.stationNumber, m_activeQueue->slot(m_currentSlot).entry,
                          static_cast<size_t>(entry), nullptr);
}

void StreamDecoder::traceStandingPicture(int64_t number, CPictureInfo& info)
{
    if (!m_playing && number != m_tracedPicture)
        Trace("MPEG: split %d stands on picture %lld, %s\n", m_split, static_cast<long long>(number),
              info.getTimeText().c_str());
    // Play resets the mark to -1. If the split stood on picture 50, played and stopped on 50
    // again, the line is therefore traced a second time, while repeated drawing at rest traces
    // nothing new.
    m_tracedPicture = m_playing ? -1 : number;
}

void StreamDecoder::traceStandingPicture()
{
    if (m_infoPicture >= 0)
        traceStandingPicture(m_infoPicture, m_currentInfo->info);
}

void StreamDecoder::showInfo(const OutputSurfaceDesc* surface)
{
    const int entry = m_gop->FindPictureEntry();
    const CResultEntry* e = slotEntry(m_currentSlot);
    if (!m_picture || !e || entry < 0 || static_cast<size_t>(entry) >= e->entries.size())
        return;
    CSplitPicture& p = *m_picture;
    bool refresh = m_countdown > 0;

    // The two records take turns. The station texts and the number they were read at are carried
    // into the older record before the swap, so that the new current record starts with them when
    // it is filled. Swapping first would copy them the wrong way.
    m_previousInfo->info.infoLine = m_currentInfo->info.infoLine;
    m_previousInfo->info.infoTexts = m_currentInfo->info.infoTexts;
    m_previousInfo->stationNumber = m_currentInfo->stationNumber;
    std::swap(m_currentInfo, m_previousInfo);
    fillPictureInfo(*m_currentInfo, entry);
    CPictureInfo& current = m_currentInfo->info;
    CPictureInfo& previous = m_previousInfo->info;
    m_infoPicture = e->entries[static_cast<size_t>(entry)].frameNumber;
    traceStandingPicture(m_infoPicture, current);

    p.lock(true);
    // The split picture gets its copy under its lock. The sink is fetched under the lock too but
    // called after it, so the call is not made while the lock taken here is held. This comes
    // before the overlay test below, so the split has its information even when nothing is drawn.
    p.pictureInfo = current;
    if (m_dualHead)
        p.pictureTimeMs = current.timeMs;
    IPictureSink* repaint = nullptr;
    if (p.pictureListWanted) {
        current.CopyTo(p.pictureInfo.infoTexts);
        repaint = p.repaintSink();
    }
    p.unlock(true);
    if (repaint)
        repaint->newPicture();

    if (StreamPictureInfoDiffers(current, &previous))
        refresh = true;
    // A record without camera name and day has not been filled yet, as at the first picture. There
    // is no old text to remove then, which outweighs the countdown.
    if (previous.cameraName.empty() && previous.day == 0)
        refresh = false;

    int32_t width = 0, height = 0;
    bool keyed = false;
    uint32_t key = 0;
    if (surface) {
        width = surface->width;
        height = surface->height;
        keyed = surface->hasKey != 0;
        key = surface->keyColour;
    } else {
        width = p.sourceWidth();
        height = p.sourceHeight();
    }
    if (!m_overlay || width <= 0 || height <= 0)
        return;

    // Old rectangles are painted over in the key colour before the new ones are drawn; the other
    // order would wipe out new ones at the same place. The flag keeps this from running when none
    // were drawn.
    if (!previous.regionRects.empty() && keyed && m_regionsDrawn) {
        m_overlay->drawRectangles(previous, width, height, key);
        m_regionsDrawn = 0;
    }
    if (!current.regionRects.empty() && p.searchRectangles) {
        m_overlay->drawRectangles(current, width, height, kRegionColour);
        m_regionsDrawn = 1;
    }
    const int style = m_infoDisplay;
    // Styles 1 to 5 are drawn; with another value the picture carries no information text, though
    // the rectangles above are still handled.
    if (style < 1 || style > 5)
        return;
    // The previous text is drawn in the key colour first, and the current one after it, so that
    // parts of a longer old text do not remain beside a shorter new one.
    if (refresh)
        m_overlay->drawStyle(width, height, previous, style, &p, m_infoTexts[1], m_infoTexts[0], false, true, key,
                             true);
    m_overlay->drawStyle(width, height, current, style, &p, m_infoTexts[1], m_infoTexts[0], false, false, 0, true);
}

} // namespace ox
