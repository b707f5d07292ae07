/*
 * Hands each attach frame to its split's StreamDecoder and from then on gives that decoder its
 * turns on one or more decode lanes. The calls go in a fixed order: open empties the codec,
 * addDecoder fills the list, startThread comes last, because the list must not change while lanes
 * walk it. Each lane then repeats a cycle: a pass over its own decoders, a wait for the earliest
 * due time found in that pass, and a short yield when the wait was brief. A decoder's turn mutex
 * keeps two lanes off it, while atomics carry the lanes' end signal, cores and load levels between
 * threads.
 */
#include "render/stream/CodecMPEG.h"

#include <algorithm>
#include <cstring>

#include "codecs/output/FrameOutput.h"
#include "core/log/Trace.h"
#include "platform/kernel/Thread.h"
#include "render/picture/FrameSlot.h"
#include "render/stream/MpegClock.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamClock.h"
#include "render/stream/StreamDecoder.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace ox {

namespace {

constexpr int64_t kMinSleepStepMs = 5;
constexpr int64_t kDefaultSleepStepMs = 10;
constexpr int64_t kDefaultHalfStepMs = 5;
constexpr int64_t kYieldBelowMs = 10;
// After this many zero-length sleeps in a row, the next short wait is followed by a real pause
// instead.
constexpr int kZeroYieldsInARow = 5;
constexpr int64_t kLongYieldMs = 10;
constexpr int64_t kMinLongYieldMs = 1;
constexpr double kHighLoad = 0.8;
// Byte offset of the four-byte attach kind within a frame.
constexpr size_t kAttachKindOffset = 8;

} // namespace

// A period of 15 gives steps of 15 and 7. A period of 1 gives 5 and 0, and with a half step of 0
// waitForDue sleeps out whatever remains. A period of 0 takes the defaults, 10 and 5.
MpegSleepSteps MpegSleepStepsFor(unsigned periodMs)
{
    MpegSleepSteps steps;
    if (periodMs == 0) {
        steps.stepMs = kDefaultSleepStepMs;
        steps.halfStepMs = kDefaultHalfStepMs;
    } else {
        steps.stepMs = std::max<int64_t>(periodMs, kMinSleepStepMs);
        steps.halfStepMs = periodMs / 2;
    }
    return steps;
}

CCodecMPEG::CCodecMPEG(IMpegClock* clock) : m_clock(clock ? clock : &SystemMpegClock()) {}

CCodecMPEG::~CCodecMPEG()
{
    // The thread has to end here, while the members still exist: the base class destructors run
    // only after the members are gone.
    closeDecoders();
}

// Can be called again on a running codec: the thread is stopped and the decoders are dropped
// first, so they must be added and the thread started anew afterwards.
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

// The split number is the position in m_decoders. Null for an index out of range is what lets the
// per-split setters ignore splits without a decoder.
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

// True means that the frame was an attach frame, even when its split has no decoder to take it.
bool CCodecMPEG::decode(CFrameSlot& frame, CPictureInfo&)
{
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
    // These lists run parallel to m_decoders by index, so they are emptied with it and addDecoder
    // extends all of them together.
    m_turnMutexes.clear();
    m_turnThreads.clear();
    m_soundWatch.clear();
    FreePostFrameBuffers();
}

// The new decoder's position becomes the index by which the other methods find it, so splits are
// added in order from 0. When init fails, nothing has been appended yet and the parallel lists
// stay equal in length.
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
    // The set is taken over at this moment: a later setPictureSet reaches only decoders added
    // after it.
    d->setPictureSet(m_set);
    m_decoders.push_back(std::move(d));
    m_turnMutexes.push_back(std::make_unique<std::mutex>());
    m_turnThreads.push_back(std::make_unique<std::atomic<std::thread::id>>());
    // Starts as true so that the watchdog looks at the decoder until its first turn has shown
    // whether it has a sound channel.
    m_soundWatch.emplace_back(true);
    return true;
}

// With setting 0, 16 cores and 4 decoders give 4 lanes, and 12 decoders give 8, the limit. No
// decoders still give 1, the thread itself.
int CCodecMPEG::lanesFor(int setting, int cores, int decoders)
{
    const int wanted = setting > 0 ? setting : cores;
    return std::clamp(std::min(wanted, decoders), 1, kMaxLanes);
}

std::thread::id CCodecMPEG::lastTurnThread(int split) const
{
    if (split < 0 || split >= static_cast<int>(m_turnThreads.size()))
        return {};
    return m_turnThreads[static_cast<size_t>(split)]->load(std::memory_order_acquire);
}

// The answer can change between passes, since a split may join or leave a sync group while the
// lanes run; it is therefore asked again in each pass and not stored.
int CCodecMPEG::laneOf(int index, int lanes) const
{
    if (lanes <= 1 || m_decoders[static_cast<size_t>(index)]->syncGroup() != 0)
        return 0;
    return index % lanes;
}

// Needs `allowed` in ascending order for the binary search. With lanes on cores {0, 3, 3} and
// cores 0 to 3 allowed, lane 2 shares core 3 with lane 1; the search wraps to 0, which is taken,
// and returns 1. Lane 1 gets -1, as only lanes before it count, so of two lanes sharing a core
// just the later one moves. Lane 0 never moves.
int CCodecMPEG::laneMoveTarget(int lane, const std::vector<int>& laneCores, const std::vector<int>& allowed)
{
    const int lanes = static_cast<int>(laneCores.size());
    if (lane <= 0 || lane >= lanes || static_cast<int>(allowed.size()) < lanes)
        return -1;
    const int core = laneCores[static_cast<size_t>(lane)];
    if (core < 0 || std::find(laneCores.begin(), laneCores.begin() + lane, core) == laneCores.begin() + lane)
        return -1;
    // The allowed cores from the first after the lane's own, round.
    const size_t after =
        static_cast<size_t>(std::upper_bound(allowed.begin(), allowed.end(), core) - allowed.begin());
    for (size_t i = 0; i < allowed.size(); ++i) {
        const int candidate = allowed[(after + i) % allowed.size()];
        if (std::find(laneCores.begin(), laneCores.end(), candidate) == laneCores.end())
            return candidate;
    }
    return -1;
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
    // The first three values are read back from the base class after this call, so the decoder
    // gets them as the base holds them. A split without a decoder leaves the base unchanged too.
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

// Among the playing members of the group that run in the same direction as this decoder, the one
// with the smallest sync time gets laggingForward and the one with the largest gets
// laggingBackward. Times 100, 140 and 120 mark the first and the second; a lone member gets both
// marks, and on equal times the earlier decoder keeps its mark. The other members' flags are
// written without their turn mutexes, which relies on laneOf keeping a whole group on the first
// lane.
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
            // The mark moves on: the previous holder loses it, so that the scan leaves it with one
            // of the members it compared.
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

// Expects `order` to hold the records of an earlier pass, or fresh ones with times of 0. Records
// of other lanes are skipped but stay in the list, as their decoders may come to this lane later.
CCodecMPEG::PassCounts CCodecMPEG::runLanePass(std::vector<OrderEntry>& order, int lane, int lanes)
{
    PassCounts counts;
    bool haveEarliest = false;
    auto ofLane = [&](const OrderEntry& record) {
        return record.index >= 0 && record.index < static_cast<int32_t>(m_decoders.size()) &&
               laneOf(record.index, lanes) == lane;
    };
    // The splits due by now are presented before the next turn decodes: a
    // split waits for no other split's decode to show its picture. Between
    // turns only the splits whose picture is due by then are looked at.
    auto presentDue = [&](bool dueOnly) {
        const int64_t now = dueOnly ? m_clock->nowMs() : 0;
        for (OrderEntry& record : order) {
            // A presentDueMs of 0, not known yet, always counts as due here.
            if (!ofLane(record) || (dueOnly && record.presentDueMs > now + CStreamClock::kDueMarginMs))
                continue;
            const size_t index = static_cast<size_t>(record.index);
            // Only tried: a decoder that another lane has in hand is passed over, so presenting
            // never waits for a decode.
            std::unique_lock<std::mutex> turn(*m_turnMutexes[index], std::try_to_lock);
            if (turn.owns_lock()) {
                m_decoders[index]->presentDue();
                record.presentDueMs = m_decoders[index]->presentDueMs();
            }
        }
    };
    presentDue(false);
    bool first = true;
    for (OrderEntry& record : order) {
        if (!ofLane(record))
            continue;
        if (!first)
            presentDue(true);
        first = false;
        const size_t index = static_cast<size_t>(record.index);
        // Unlike the presenting above, the turn itself waits for the mutex, as it must not be left
        // out.
        std::lock_guard<std::mutex> turn(*m_turnMutexes[index]);
        setLeaderFlags(record.index);
        StreamDecoder& d = *m_decoders[index];
        d.tick();
        m_turnThreads[index]->store(std::this_thread::get_id(), std::memory_order_release);
        record.dueMs = d.dueMs();
        record.presentDueMs = d.presentDueMs();
        if (!haveEarliest || record.dueMs < counts.earliestDueMs) {
            counts.earliestDueMs = record.dueMs;
            haveEarliest = true;
        }
        // The audio watchdogs of this lane's decoders; one between turns
        // of another lane waits for the next pass.
        for (size_t w = 0; w < m_decoders.size(); ++w) {
            // This decoder's mutex is already held, and locking a std::mutex twice on one thread
            // is undefined, so its own check runs without a lock.
            if (w == index) {
                d.checkAudio();
                m_soundWatch[w].store(d.hasSoundChannel(), std::memory_order_relaxed);
                continue;
            }
            if (!m_soundWatch[w].load(std::memory_order_relaxed) || laneOf(static_cast<int>(w), lanes) != lane)
                continue;
            // Must not block, because this lane still holds its own decoder's mutex: two lanes
            // waiting for each other's decoders would never go on.
            std::unique_lock<std::mutex> other(*m_turnMutexes[w], std::try_to_lock);
            if (other.owns_lock())
                m_decoders[w]->checkAudio();
        }
        if (d.playing())
            ++counts.playing;
        if (d.attached())
            ++counts.attached;
    }
    // A lane without decoders in this pass looks again after the longest sleep.
    if (!haveEarliest && lanes > 1)
        counts.earliestDueMs = m_clock->nowMs() + kMaxSleepAheadMs;
    // Sorting waits until the loop is over, since it would move the records being walked. Being
    // stable, it keeps decoders with equal due times in their previous order.
    std::stable_sort(order.begin(), order.end(),
                     [](const OrderEntry& a, const OrderEntry& b) { return a.dueMs < b.dueMs; });
    return counts;
}

// Estimates the load with one more split playing. With 70 ms of work, 30 ms of yield and 4
// playing, 0.7 / 4 * 5 is 0.875, above 0.8, so the level is 2; with 60 and 40 it is 0.75 and the
// level is 1. Nothing attached gives 0, and attached splits of which none plays give 1.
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

// With steps of 10 and 5 and a due time 50 ms away, the wait is cut to 20 ms: one sleep of 10 in
// the loop, then one of the remaining 10. A rest of at most the half step is not slept, so the
// return may come slightly early. A due time already past returns at once.
int64_t CCodecMPEG::waitForDue(int64_t earliestDueMs, int64_t passEndMs, const MpegSleepSteps& steps)
{
    const int64_t due = std::min(earliestDueMs, passEndMs + kMaxSleepAheadMs);
    int64_t clock = m_clock->nowMs();
    while (due - clock > steps.stepMs) {
        m_clock->sleepMs(steps.stepMs);
        // Read again after each sleep, as a sleep can last longer than asked.
        clock = m_clock->nowMs();
    }
    if (due - clock > steps.halfStepMs) {
        m_clock->sleepMs(due - clock);
        clock = m_clock->nowMs();
    }
    return clock;
}

void CCodecMPEG::spreadLane(int lane, int lanes, std::optional<oxp::ThreadTimes>& last)
{
    const int core = oxp::currentCore();
    m_laneCore[lane].store(core, std::memory_order_relaxed);
    oxp::ThreadTimes now;
    if (!oxp::currentThreadTimes(now)) {
        // Forgetting the old times makes the next successful reading a new start, so no comparison
        // spans the gap.
        last.reset();
        return;
    }
    // Wait time must have grown at all; otherwise a lane that neither ran nor waited would pass
    // with 0 >= 0. The first reading has nothing to compare with and only fills `last`.
    const bool waited = last && now.waitNs > last->waitNs && now.waitNs - last->waitNs >= now.runNs - last->runNs;
    last = now;
    if (!waited)
        return;
    std::vector<int> cores(static_cast<size_t>(lanes));
    for (int l = 0; l < lanes; ++l)
        cores[static_cast<size_t>(l)] = m_laneCore[l].load(std::memory_order_relaxed);
    const int target = laneMoveTarget(lane, cores, oxp::allowedCores());
    if (target >= 0 && oxp::moveCurrentThreadTo(target)) {
        // Published at once and not a second later, so that another lane choosing a core meanwhile
        // sees this one as taken.
        m_laneCore[lane].store(target, std::memory_order_relaxed);
        Trace("MPEG: decode lane %d moved from core %d to core %d\n", lane + 1, core, target);
    }
}

void CCodecMPEG::runLane(int lane, int lanes)
{
    std::optional<oxp::ThreadTimes> times;
    int64_t passMark = m_clock->nowMs();
    int64_t statsStart = passMark;
    int64_t workMs = 0, yieldMs = 0;
    int yields = 0;
    std::vector<OrderEntry> order;
    // The list is built once. The first lane lists every decoder, so one that joins a sync group
    // is taken up there in its next pass without rebuilding; laneOf sorts out whose turn it is.
    for (size_t i = 0; i < m_decoders.size(); ++i) {
        // The first lane also takes the turns of sync group members.
        if (lane == 0 || static_cast<int>(i) % lanes == lane)
            order.push_back({static_cast<int32_t>(i), 0});
    }
    const MpegSleepSteps steps = MpegSleepStepsFor(m_clock->timerPeriodMs());

    while (!IsStopRequested() && !m_lanesEnd.load(std::memory_order_acquire)) {
        if (lane == 0)
            SetAlive(true);
        const PassCounts counts = runLanePass(order, lane, lanes);
        const int64_t passEnd = m_clock->nowMs();
        const int64_t afterSleep = waitForDue(counts.earliestDueMs, passEnd, steps);
        // A wait under 10 ms gives other threads little room, so a yield follows: five times a
        // zero sleep, then one real pause. If the next picture is due in 4 ms that pause lasts 4
        // ms, and if it is overdue, 1 ms.
        if (afterSleep - passEnd < kYieldBelowMs) {
            if (yields < kZeroYieldsInARow) {
                m_clock->sleepMs(0);
                ++yields;
            } else {
                // The longer pause ends at the earliest due time: a split due
                // sooner is not made late by it.
                m_clock->sleepMs(std::clamp<int64_t>(counts.earliestDueMs - afterSleep, kMinLongYieldMs, kLongYieldMs));
                yields = 0;
            }
        } else {
            yields = 0;
        }
        workMs += afterSleep - passMark;
        const int64_t afterYield = m_clock->nowMs();
        yieldMs += afterYield - afterSleep;
        passMark = afterYield;
        if (passMark - statsStart > kStatisticsPeriodMs) {
            m_laneLoad[lane].store(loadLevelFor(workMs, yieldMs, counts.playing, counts.attached),
                                   std::memory_order_release);
            if (lanes > 1)
                spreadLane(lane, lanes, times);
            if (lane == 0) {
                // The level of the busiest lane.
                int32_t level = 0;
                for (int l = 0; l < lanes; ++l)
                    level = std::max(level, m_laneLoad[l].load(std::memory_order_acquire));
                m_load.store(level, std::memory_order_release);
                // Stored after the level, with release order, so a reader that takes the flag also
                // finds the level belonging to it.
                m_loadUpdated.store(1, std::memory_order_release);
            }
            statsStart = passMark;
            workMs = 0;
            yieldMs = 0;
        }
    }
}

void CCodecMPEG::Run()
{
    // The lane count is settled here for the whole run; a later setLaneCount takes effect at the
    // next start.
    int lanes = lanesFor(m_laneSetting.load(std::memory_order_relaxed), oxp::usableCores(),
                         static_cast<int>(m_decoders.size()));
    for (auto& level : m_laneLoad)
        level.store(0, std::memory_order_relaxed);
    // Core 0 is a real core, so "not known" needs -1; laneMoveTarget then never takes a lane that
    // has not reported for a neighbour on core 0.
    for (auto& core : m_laneCore)
        core.store(-1, std::memory_order_relaxed);
    m_lanesEnd.store(false, std::memory_order_release);
    std::vector<std::unique_ptr<oxp::Thread>> helpers;
    for (int lane = 1; lane < lanes; ++lane) {
        auto helper = std::make_unique<oxp::Thread>();
        const std::string name = "CCodecMPEG " + std::to_string(lane + 1);
        // Each helper captures the lane count by value, so the count cannot be lowered for helpers
        // already running. If one fails to start, its splits would get no turns; hence all are
        // ended and one lane takes over.
        if (!helper->start(name.c_str(), [this, lane, lanes] { runLane(lane, lanes); },
                           oxp::ThreadPriority::eBelowNormal)) {
            // Without all its lanes the thread takes every turn itself.
            Trace("MPEG: decode lane %d did not start\n", lane + 1);
            m_lanesEnd.store(true, std::memory_order_release);
            for (auto& started : helpers)
                started->join();
            helpers.clear();
            // Cleared again, or the remaining lane would leave its loop at once.
            m_lanesEnd.store(false, std::memory_order_release);
            lanes = 1;
            break;
        }
        helpers.push_back(std::move(helper));
    }
    runLane(0, lanes);
    m_lanesEnd.store(true, std::memory_order_release);
    // Helpers use the decoders, so they must be joined before this thread ends: closeDecoders
    // destroys the decoders as soon as it has.
    for (auto& helper : helpers)
        helper->join();
    SetAlive(false);
}

} // namespace ox
