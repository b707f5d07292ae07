/*
 * Runs the MPEG stream decoders of the splits on one thread. A frame given to decode is checked
 * for being an attach frame and handed to the decoder of the current splitIndex; the decoders get
 * their turns from Run, which repeats runPass, waitForDue and a short yield until a stop is
 * requested. Decoders are added before startThread and destroyed after the thread has ended,
 * because the thread walks m_decoders without a lock. Once a statistics period is over, Run stores
 * a load level and raises a flag for its reader.
 */
#include "render/CodecMPEG.h"

#include <algorithm>
#include <cstring>

#include "codecs/FrameOutput.h"
#include "core/Trace.h"
#include "platform/kernel/Thread.h"
#include "render/FrameSlot.h"
#include "render/MpegClock.h"
#include "render/SplitPicture.h"
#include "render/StreamDecoder.h"
#include "tracks/DecoderCommandQueue.h"

namespace ox {

namespace {

constexpr int64_t kMinSleepStepMs = 5;
constexpr int64_t kDefaultSleepStepMs = 10;
constexpr int64_t kDefaultHalfStepMs = 5;
constexpr int64_t kYieldBelowMs = 10;
constexpr int kZeroYieldsInARow = 5;
constexpr int64_t kLongYieldMs = 10;
constexpr double kHighLoad = 0.8;
constexpr size_t kAttachKindOffset = 8;

} // namespace

MpegSleepSteps MpegSleepStepsFor(unsigned periodMs)
{
    MpegSleepSteps steps;
    if (periodMs == 0) {
        steps.stepMs = kDefaultSleepStepMs;
        steps.halfStepMs = kDefaultHalfStepMs;
    } else {
        // A period of 1 ms gives a step of 5 and a half step of 0; a period of 15 ms gives 15 and
        // 7. The lower limit applies to the full step alone.
        steps.stepMs = std::max<int64_t>(periodMs, kMinSleepStepMs);
        steps.halfStepMs = periodMs / 2;
    }
    return steps;
}

CCodecMPEG::CCodecMPEG(IMpegClock* clock) : m_clock(clock ? clock : &SystemMpegClock()) {}

CCodecMPEG::~CCodecMPEG()
{
    // The thread runs this class's Run on this class's members, so it has to end before they are
    // destroyed; the base destructor would come too late.
    closeDecoders();
}

bool CCodecMPEG::open()
{
    closeDecoders();
    m_capacityWidth = kPictureWidth;
    m_capacityHeight = kPictureHeight;
    freeOutput();
    m_lineLength = 0;
    m_height = 0;
    if (!InitPostFrameBuffers(kPictureWidth, kPictureHeight))
        return false;
    MpegDecoderMutex(); // made on first use
    return true;
}

StreamDecoder* CCodecMPEG::decoder(int split) const
{
    if (split < 0 || split >= static_cast<int>(m_decoders.size()))
        return nullptr;
    return m_decoders[static_cast<size_t>(split)].get();
}

bool CCodecMPEG::isStreamAttached()
{
    StreamDecoder* d = decoder(splitIndex);
    return d && d->attached();
}

bool CCodecMPEG::decode(CFrameSlot& frame, CPictureInfo&)
{
    // Any other frame is refused with false. An attach frame counts as handled even when the split
    // has no decoder.
    if (!IsDecoderAttachFrame(frame.data(), frame.length()))
        return false;
    if (StreamDecoder* d = decoder(splitIndex))
        d->attachStream(frame.data(), frame.length());
    // The frame is acted on once: its attach kind becomes 0.
    if (frame.length() >= kAttachKindOffset + 4)
        std::memset(frame.mutableData() + kAttachKindOffset, 0, 4);
    return true;
}

void CCodecMPEG::closeDecoders()
{
    // The decoders go only once the thread has ended (a missed deadline is
    // logged and waited out).
    StopAndWait(kStopTimeoutMs);
    m_decoders.clear();
    FreePostFrameBuffers();
}

bool CCodecMPEG::addDecoder(int split, CSplitPicture* picture)
{
    // The running thread walks the decoder list; it is not changed under it.
    if (IsRunning()) {
        Trace("MPEG: no stream decoder for split %d while the thread runs\n", split);
        return false;
    }
    auto d = std::make_unique<StreamDecoder>(m_clock);
    if (!d->init(split, picture))
        return false;
    d->setPictureSet(m_set);
    // decoder() takes the position in this list as the split number, so decoders have to be added
    // in split order, starting with split 0.
    m_decoders.push_back(std::move(d));
    return true;
}

bool CCodecMPEG::startThread()
{
    SetPriority(oxp::ThreadPriority::eBelowNormal);
    return Start("CCodecMPEG");
}

void CCodecMPEG::setSyncGroup(int split, int32_t group, int32_t offsetMs)
{
    if (StreamDecoder* d = decoder(split))
        d->setSyncGroup(group, offsetMs);
}

void CCodecMPEG::setDisplaySettings(int split, int brightness, int contrast, int colour, uint32_t postFlags,
                                    double strength)
{
    StreamDecoder* d = decoder(split);
    if (!d)
        return;
    // The base takes the values first because its getters supply what is handed on to the decoder.
    CCodec::setDisplaySettings(brightness, contrast, colour, postFlags, strength);
    d->setDisplaySettings(CCodec::brightness(), CCodec::contrast(), CCodec::colour(), adjustmentsActive(),
                          static_cast<int32_t>(postFlags), strength);
}

void CCodecMPEG::setTrackName(int split, const std::string& text)
{
    if (StreamDecoder* d = decoder(split))
        d->setInfoText(0, text);
}

void CCodecMPEG::setConnectionName(int split, const std::string& text)
{
    if (StreamDecoder* d = decoder(split))
        d->setInfoText(1, text);
}

void CCodecMPEG::setConnectionIp(int split, const std::string& text)
{
    if (StreamDecoder* d = decoder(split))
        d->setInfoText(2, text);
}

void CCodecMPEG::setInfoDisplay(int split, int32_t mode)
{
    if (StreamDecoder* d = decoder(split))
        d->setInfoDisplay(mode);
}

void CCodecMPEG::copyPicture(int split, int target, bool flag)
{
    if (StreamDecoder* d = decoder(split))
        d->postCopyPicture(target, flag);
}

void CCodecMPEG::setFieldMode(int split, int32_t mode)
{
    if (StreamDecoder* d = decoder(split))
        if (!d->postFieldMode(mode))
            d->setFieldModeDirect(mode);
}

void CCodecMPEG::setOutputFlag(int split, int32_t flag)
{
    if (StreamDecoder* d = decoder(split))
        d->setOutputFlag(flag);
}

// Gives one playing decoder of the group and direction of decoder `index` the forward flag
// (smallest sync time) and one the backward flag (largest). With times 500, 480 and 520 the first
// takes both flags, then loses forward to 480 and backward to 520. On equal times the earlier list
// entry keeps the flag, and a lone member holds both.
void CCodecMPEG::setLeaderFlags(int index)
{
    StreamDecoder& d = *m_decoders[static_cast<size_t>(index)];
    // A detached decoder keeps its flags: another member's pass may have set them.
    if (!d.attached())
        return;
    d.laggingForward = 0;
    d.laggingBackward = 0;
    const int32_t group = d.syncGroup();
    if (group == 0)
        return;
    StreamDecoder* forwardHolder = nullptr;
    StreamDecoder* backwardHolder = nullptr;
    int64_t forwardTime = 0, backwardTime = 0;
    for (auto& other : m_decoders) {
        StreamDecoder& j = *other;
        if (!j.playing() || j.syncGroup() != group || j.forward() != d.forward())
            continue;
        const int64_t t = j.getSyncTime();
        if (!forwardHolder || forwardTime > t) {
            if (forwardHolder)
                forwardHolder->laggingForward = 0;
            forwardHolder = &j;
            forwardTime = t;
            j.laggingForward = 1;
        }
        if (!backwardHolder || backwardTime < t) {
            if (backwardHolder)
                backwardHolder->laggingBackward = 0;
            backwardHolder = &j;
            backwardTime = t;
            j.laggingBackward = 1;
        }
    }
}

CCodecMPEG::PassCounts CCodecMPEG::runPass(std::vector<OrderEntry>& order)
{
    PassCounts counts;
    bool haveEarliest = false;
    for (OrderEntry& record : order) {
        if (record.index < 0 || record.index >= static_cast<int32_t>(m_decoders.size()))
            continue;
        setLeaderFlags(record.index);
        StreamDecoder& d = *m_decoders[static_cast<size_t>(record.index)];
        d.tick();
        // Read after the turn, since the turn may move the due time; the sort below and the wait
        // in Run both go by this value.
        record.dueMs = d.dueMs();
        if (!haveEarliest || record.dueMs < counts.earliestDueMs) {
            counts.earliestDueMs = record.dueMs;
            haveEarliest = true;
        }
        for (auto& watched : m_decoders)
            watched->checkAudio();
        if (d.playing())
            ++counts.playing;
        if (d.attached())
            ++counts.attached;
    }
    // The next pass serves the decoder due first. Equal due times keep their present order.
    std::stable_sort(order.begin(), order.end(),
                     [](const OrderEntry& a, const OrderEntry& b) { return a.dueMs < b.dueMs; });
    return counts;
}

// Estimates the load with one more stream like those playing: work 600 and yield 400 with 1
// playing give 0.6 / 1 * 2 = 1.2, above 0.8, so level 2; with 4 playing it is 0.6 / 4 * 5 = 0.75,
// so level 1. Level 0 means that no decoder is attached.
int32_t CCodecMPEG::loadLevelFor(int64_t workMs, int64_t yieldMs, int playing, int attached)
{
    if (attached == 0)
        return 0;
    if (playing > 0 && workMs + yieldMs > 0) {
        const double share = static_cast<double>(workMs) / static_cast<double>(workMs + yieldMs) / playing *
                             (playing + 1);
        if (share > kHighLoad)
            return 2;
    }
    return 1;
}

int64_t CCodecMPEG::waitForDue(int64_t earliestDueMs, int64_t passEndMs, const MpegSleepSteps& steps)
{
    // With the pass end at 1000, a due time of 1033 and steps of 10 and 5, the wait is cut to 1020
    // and takes two sleeps of 10. A due time of 0, from a pass without entries, ends the wait at
    // once.
    const int64_t due = std::min(earliestDueMs, passEndMs + kMaxSleepAheadMs);
    int64_t clock = m_clock->nowMs();
    while (due - clock > steps.stepMs) {
        m_clock->sleepMs(steps.stepMs);
        clock = m_clock->nowMs();
    }
    if (due - clock > steps.halfStepMs) {
        m_clock->sleepMs(due - clock);
        clock = m_clock->nowMs();
    }
    return clock;
}

void CCodecMPEG::Run()
{
    int64_t passMark = m_clock->nowMs();
    int64_t statsStart = passMark;
    int64_t workMs = 0, yieldMs = 0;
    int yields = 0;
    std::vector<OrderEntry> order;
    // The list is filled once, so a decoder added later would get no turn; addDecoder refuses
    // while the thread runs.
    for (size_t i = 0; i < m_decoders.size(); ++i)
        order.push_back({static_cast<int32_t>(i), 0});
    const MpegSleepSteps steps = MpegSleepStepsFor(m_clock->timerPeriodMs());

    while (!IsStopRequested()) {
        SetAlive(true);
        const PassCounts counts = runPass(order);
        const int64_t passEnd = m_clock->nowMs();
        const int64_t afterSleep = waitForDue(counts.earliestDueMs, passEnd, steps);
        if (afterSleep - passEnd < kYieldBelowMs) {
            // After a wait under 10 ms the thread still gives way: five sleeps of 0, then one of
            // 10 ms, so that streams that are constantly due do not keep the processor from other
            // threads.
            if (yields < kZeroYieldsInARow) {
                m_clock->sleepMs(0);
                ++yields;
            } else {
                m_clock->sleepMs(kLongYieldMs);
                yields = 0;
            }
        }
        // The pass and the wait for the due time count as workMs, the yield alone as yieldMs.
        workMs += afterSleep - passMark;
        const int64_t afterYield = m_clock->nowMs();
        yieldMs += afterYield - afterSleep;
        passMark = afterYield;
        if (passMark - statsStart > kStatisticsPeriodMs) {
            // The level is stored before the flag is raised, so a reader that takes the flag sees
            // this level or a newer one. The flag is raised after each period, even when the level
            // is the same.
            m_load.store(loadLevelFor(workMs, yieldMs, counts.playing, counts.attached), std::memory_order_release);
            m_loadUpdated.store(1, std::memory_order_release);
            statsStart = passMark;
            workMs = 0;
            yieldMs = 0;
        }
    }
    SetAlive(false);
}

} // namespace ox
