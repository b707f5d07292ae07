// The render tick of a port: presents queued pictures at the pace of their
// own intervals and the play speed, or of the sound clock; and the render
// timer it runs on.
#include <algorithm>
#include <mutex>

#include "morvik/port/play/DDrawDisplay.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/devices/RenderTimer.h"
#include "morvik/port/support/Trace.h"

namespace morvik {
namespace {

constexpr int32_t kStartPeriodMs = 40;
constexpr int32_t kSyncWindow = 12; // 12/64 s between picture and sound
constexpr int32_t kStepLevel = 4096;
constexpr int32_t kPictureTypeYv12 = 3;

// Stamps count 64ths of a second: 96 gives 96000 >> 6 = 1500 ms. The product is formed in 64 bits
// because it can exceed int32_t.
int32_t stampToMs(int32_t stamp)
{
    return int32_t((int64_t(stamp) * 1000) >> 6);
}

} // namespace

// Each level above 0 halves the interval and each below 0 doubles it: 40 ms becomes 10 at level 2
// and 160 at level -2. speedFactor then multiplies the period, so a larger factor plays slower.
int32_t CPlayPort::renderPeriodFor(int32_t interval) const
{
    int32_t p = interval;
    const int32_t level = speedLevel.load();
    if (level != 0 && level != kStepLevel) {
        if (level > 0)
            p = level < 31 ? p >> level : 0;
        else
            p = -level < 16 ? p << -level : p;
    }
    // Capped as a double before the cast, since converting a value outside int32_t is undefined.
    const double scaled = double(p) * speedFactor.load();
    p = scaled >= 1e9 ? 1000000000 : int32_t(scaled);
    return std::max(p, 1); // a period of 0 would spin the timer
}

// Runs for each presented picture, so the timer is re-armed only when the period differs from the
// last one asked for. timerPeriod keeps the value from before SetTimerPeriod raises it to the
// resolution.
void CPlayPort::AdjustTimerPeriod()
{
    const int32_t p = renderPeriodFor(frameInterval.load());
    if (p != timerPeriod.load()) {
        timerPeriod.store(p);
        SetTimerPeriod(p);
    }
}

int32_t CPlayPort::SetTimerPeriod(int32_t period)
{
    std::lock_guard lock(m_timerLock);
    if (!m_renderTimer)
        return 1;
    if (m_renderTimer->kind() == TimerKind::eThread)
        return m_renderTimer->rearm(period, 0) ? 1 : 0;
    period = std::max(period, timerResolutionValue());
    auto s = stream();
    const bool fieldPlay = playMode.load() && s && s->fieldMode;
    // The fine resolution is for field playback at 16 or 20 ms. The value stored here is also the
    // lower limit for the next period.
    const int32_t resolution = (period == 20 || period == 16) && fieldPlay ? 1 : 10;
    setTimerResolutionValue(resolution);
    if (!m_renderTimer->rearm(period, resolution)) {
        trace("PORT:%02d,Timer kill error\r\n", m_port);
        fail(MORVIK_ERR_TIMER);
        return 0;
    }
    return 1;
}

bool CPlayPort::StartRenderTimer(const std::shared_ptr<StreamState>& s)
{
    // The tick shares ownership of the stream state, so a timer that lingers after a stop still
    // has a valid one. The port is held by plain pointer and must outlive the timer.
    auto tick = [this, s] { RenderTick(*s); };
    std::lock_guard lock(m_timerLock);
    m_renderTimer.reset();
    if (timerType.load() != 2) {
        auto timer = makeRenderTimer(TimerKind::eMultimedia, m_port);
        if (timer && timer->start(kStartPeriodMs, timerResolutionValue(), tick)) {
            m_renderTimer = std::move(timer);
            return true;
        }
        trace("PORT:%02d,Multimedia timer failed, the port takes its own timer thread\r\n", m_port);
    }
    auto timer = makeRenderTimer(TimerKind::eThread, m_port);
    if (!timer || !timer->start(kStartPeriodMs, 0, tick)) {
        fail(MORVIK_ERR_TIMER);
        return false;
    }
    timerType.store(2);
    m_renderTimer = std::move(timer);
    return true;
}

int32_t CPlayPort::StopRenderTimer()
{
    // The timer leaves the member under the lock but is stopped outside it: a running tick may
    // need m_timerLock in SetTimerPeriod before it can end.
    std::unique_ptr<IRenderTimer> timer;
    {
        std::lock_guard lock(m_timerLock);
        timer.swap(m_renderTimer);
    }
    if (!timer)
        return 1;
    if (!timer->stop()) {
        // A tick still runs (stuck in a callback, or this is its own call):
        // the next Play waits for it.
        m_lingeringTimer = std::move(timer);
    }
    return 1;
}

RegionLook CPlayPort::regionLook() const
{
    RegionLook look;
    for (int32_t i = 0; i < 4; ++i)
        look.colorValues[i] = colorValues[i].load();
    look.draw = drawCallback.load();
    look.drawUser = drawUser.load();
    look.port = m_port;
    return look;
}

uint64_t CPlayPort::regionWindowOf(int32_t region) const
{
    return region == 0 ? displayWindow.load() : regionWindow[region].load();
}

// The node must already be out of the lists and stays the caller's, who recycles or queues it
// afterwards. No queue lock is taken here.
void CPlayPort::presentNode(StreamState& s, FrameNode* node)
{
    frameInterval.store(node->interval);
    AdjustTimerPeriod();
    if (originalCallback.load())
        return; // while original frames are delivered nothing is shown
    if (MorvikDisplayCallback cb = displayCallback.load())
        cb(m_port, node->picture, node->width * node->height * 3 / 2, node->width, node->height,
           stampToMs(node->stamp), kPictureTypeYv12, node->frameNumber);
    const int32_t level = speedLevel.load();
    bool draw = true;
    // Of pictures longer than 40 ms, level 3 draws every second one and level 4 every third. Those
    // left out still reach the callback and move the position below.
    if ((level == 3 || level == 4) && frameInterval.load() > 40) {
        const int32_t counter = ++frameCounter;
        draw = level == 3 ? counter % 2 == 0 : counter % 3 == 0;
    }
    if (draw) {
        for (int r = 0; r < 4; ++r) {
            if (!display[r]->IsInitialised() || (r == 0 && !displayEnabled.load()))
                continue;
            // Only the real picture of a padded one is shown.
            const MorvikRect visible{0, 0, node->visibleWidth, node->visibleHeight};
            const bool padded = node->visibleWidth < node->width || node->visibleHeight < node->height;
            display[r]->Display(node->picture, node->width * node->height * 3 / 2, node->width, node->height,
                                kPictureKindYv12, 1, regionLook(), padded ? &visible : nullptr);
            regionDrawn[r].store(1);
            ++picturesDrawn;
        }
    }
    shownFrameNumber.store(node->frameNumber);
    shownStamp.store(node->stamp);
    ++s.picturesShown;
    s.currentFrameNumber.store(absoluteFrameNumber(s, node->frameNumber));
}

void CPlayPort::RenderTick(StreamState& s)
{
    if (!renderEnabled.load())
        return;
    // flushDisplay, set by OneByOne, lets a picture through although the port is paused or its
    // sound waits.
    if (!flushDisplay.load() &&
        (paused.load() || frameStepMode.load() ||
         (soundOn.load() && audioWaiting.load() && speedLevel.load() == 0 && syncToAudio.load())))
        return; // pictures wait for the sound
    frameInterval.store(40);
    if (syncToAudio.load()) {
        std::lock_guard avLock(s.avMutex);
        if (soundPlaying.load() && s.groupRate.load() > 3) {
            int32_t a = soundClock.load();
            int32_t v = s.displayQueue.headStamp();
            // With the sound at 100, a picture stamped 113 waits for a later tick and one stamped
            // 112 goes on. A clock of 0 holds nothing back.
            if (v == -1 || (!audioWaiting.load() && a != 0 && wrapSub(a, v) < -kSyncWindow)) {
                trace("PORT:%02d,Slow frame num:%d,current video stamp:%d,current audio stamp:%d\r\n", m_port,
                      s.displayQueue.count(), v, a);
                return;
            }
            std::lock_guard displayLock(s.displayMutex);
            // Late pictures are presented one after another until the head is within the window:
            // at sound 100, stamp 87 goes out here and 88 ends the loop. The clock is read again
            // because presenting takes time.
            while (wrapSub(a, v) > kSyncWindow) {
                FrameNode* late = s.displayQueue.removeHead();
                if (!late)
                    return;
                presentNode(s, late);
                s.recycleNode(late);
                a = soundClock.load();
                v = s.displayQueue.headStamp();
                trace("PORT:%02d,$$$$$throw frame:%d,current video stamp:%d,audio stamp:%d\r\n", m_port,
                      s.displayQueue.count(), v, a);
                if (v == -1)
                    return;
            }
        }
    }
    FrameNode* node = nullptr;
    {
        std::lock_guard displayLock(s.displayMutex);
        node = s.displayQueue.removeHead();
    }
    if (!node)
        return;
    presentNode(s, node);
    s.recycleNode(node);
    // A single step ends after one picture. With an empty queue the return above leaves rendering
    // on, so a later tick can still show it.
    if (flushDisplay.load())
        renderEnabled.store(0);
}

} // namespace morvik
