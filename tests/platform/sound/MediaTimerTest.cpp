// The process-wide periodic timer service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sound/MediaTimer.h"

namespace media_timer_test {

namespace {

// Polls the condition about once a millisecond until it holds or the time runs out. The condition
// is tested before the clock, so it is evaluated at least once even with a time-out of 0. The
// steady clock keeps a change of the system time from stretching or cutting the wait.
template <class F>
bool waitUntil(F done, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(MediaTimer, PeriodicTicksUntilKilled)
{
    // Atomic because the callback counts on the timer thread while the test thread reads.
    std::atomic<int> ticks{0};
    const uint32_t id = CMediaTimer::SetEvent(5, 1, [&] { ++ticks; });
    ASSERT_NE(id, 0u);
    // The test's own thread is not the timer thread; the callback further down sees the opposite
    // answer.
    EXPECT_FALSE(CMediaTimer::OnTimerThread());
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 3; }));
    EXPECT_TRUE(CMediaTimer::KillEvent(id));
    // Read after KillEvent has returned, so a tick that was still under way is already counted.
    const int after = ticks.load();
    // One thread serves the timers, earliest due first: a timer of the same
    // period started now comes due after the killed one would.
    std::atomic<int> marker{0};
    // Two marker ticks prove that time for the killed timer has passed without needing a fixed
    // sleep, which could be too short on a loaded machine.
    const uint32_t markerId = CMediaTimer::SetEvent(5, 1, [&] { ++marker; });
    ASSERT_NE(markerId, 0u);
    ASSERT_TRUE(waitUntil([&] { return marker.load() >= 2; }));
    CMediaTimer::KillEvent(markerId);
    EXPECT_EQ(ticks.load(), after);
    EXPECT_FALSE(CMediaTimer::KillEvent(id)); // already gone
}

TEST(MediaTimer, PeriodsOutsideTheCapsAndInjectedFailuresGiveNoTimer)
{
    const CMediaTimer::Caps caps = CMediaTimer::GetCaps();
    // One below the smallest and one above the largest period; a refusal shows as timer number 0.
    EXPECT_EQ(CMediaTimer::SetEvent(caps.periodMin - 1, 1, [] {}), 0u);
    EXPECT_EQ(CMediaTimer::SetEvent(caps.periodMax + 1, 1, [] {}), 0u);
    // The injected failure is used up by one call: period 10 gives 0 here and a real timer on the
    // next, identical call.
    CMediaTimer::FailNextSetEvents(1);
    EXPECT_EQ(CMediaTimer::SetEvent(10, 1, [] {}), 0u);
    const uint32_t id = CMediaTimer::SetEvent(10, 1, [] {});
    EXPECT_NE(id, 0u);
    CMediaTimer::KillEvent(id);
}

TEST(MediaTimer, ACallbackMayKillItselfAndStartAnother)
{
    // The callback reads this while the test thread may still be assigning it, hence the atomic
    // and the test for 0 inside.
    std::atomic<uint32_t> first{0};
    std::atomic<uint32_t> second{0};
    std::atomic<int> secondTicks{0};
    std::atomic<bool> ownThread{false};
    std::atomic<bool> stillRunning{false};
    first = CMediaTimer::SetEvent(2, 1, [&] {
        // A tick may come before SetEvent has returned the timer's number.
        if (second.load() || !first.load())
            return;
        ownThread = CMediaTimer::OnTimerThread();
        // Starts as false, so the true seen later must have come from KillEvent. A callback that
        // kills its own timer is by definition still running.
        bool running = false;
        CMediaTimer::KillEvent(first.load(), 1000, &running); // returns at once
        stillRunning = running;
        // Started last on purpose: once the second timer ticks, ownThread and stillRunning have
        // been stored, so the test thread may read them after waiting for secondTicks alone.
        second = CMediaTimer::SetEvent(2, 1, [&] { ++secondTicks; });
    });
    ASSERT_NE(first.load(), 0u);
    ASSERT_TRUE(waitUntil([&] { return secondTicks.load() >= 2; }));
    EXPECT_TRUE(ownThread.load());
    EXPECT_TRUE(stillRunning.load());
    CMediaTimer::KillEvent(second.load());
}

TEST(MediaTimer, KillWaitsForARunningCallbackWithinItsBound)
{
    // Three flags steer the first callback: it reports being inside, stays until released, then
    // reports that it has left.
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
    const uint32_t id = CMediaTimer::SetEvent(1, 1, [&] {
        // A periodic timer may tick again before it is gone; such a tick leaves at once.
        if (left.load())
            return;
        inside = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left = true;
    });
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    bool running = false;
    // The callback cannot end before release is set, so the 20 ms must run out: the timer is
    // killed, yet the callback is reported as running.
    EXPECT_TRUE(CMediaTimer::KillEvent(id, 20, &running));
    EXPECT_TRUE(running); // outlived the 20 ms
    // Has to come before the next timer is tried, since the held callback occupies the one timer
    // thread.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return left.load(); }));

    // A callback that ends within the bound is waited for.
    std::atomic<bool> inside2{false};
    std::atomic<bool> done2{false};
    const uint32_t id2 = CMediaTimer::SetEvent(1, 1, [&] {
        inside2 = true;
        // 20 ms of work against a bound of 2000 ms leaves ample room for the kill to wait it out.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done2 = true;
    });
    ASSERT_TRUE(waitUntil([&] { return inside2.load(); }));
    // Set to true first, so the false expected below must have been written by KillEvent.
    running = true;
    EXPECT_TRUE(CMediaTimer::KillEvent(id2, 2000, &running));
    EXPECT_FALSE(running);
    EXPECT_TRUE(done2.load());
}

TEST(MediaTimer, ASlowCallbackDelaysTheOthers)
{
    std::atomic<int> fast{0};
    std::atomic<int> slowRunning{0};
    // Adds up slowRunning at each quick tick. It would leave 0 as soon as one quick tick ran while
    // the slow callback was inside.
    std::atomic<int> fastBesideSlow{0};
    std::atomic<bool> release{false};
    std::atomic<std::thread::id> slowThread{};
    std::atomic<std::thread::id> fastThread{};
    const uint32_t slow = CMediaTimer::SetEvent(1, 1, [&] {
        ++slowRunning;
        slowThread = std::this_thread::get_id();
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --slowRunning;
    });
    ASSERT_TRUE(waitUntil([&] { return slowRunning.load() > 0; }));
    const uint32_t quick = CMediaTimer::SetEvent(1, 1, [&] {
        fastBesideSlow += slowRunning.load();
        fastThread = std::this_thread::get_id();
        ++fast;
    });
    // A bound of 0 does not wait for the callback, which is still held here and could not end
    // until release is set on the next line.
    CMediaTimer::KillEvent(slow, 0);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return fast.load() > 0; }));
    CMediaTimer::KillEvent(quick);
    // One thread serves both, so the quick one ran only after the slow one ended.
    EXPECT_EQ(fastThread.load(), slowThread.load());
    EXPECT_EQ(fastBesideSlow.load(), 0);
}

TEST(MediaTimer, ResolutionBeginAndEndAreRecorded)
{
    // The count belongs to the whole process, so the test compares against its starting value and
    // not against 0.
    const int32_t before = CMediaTimer::PeriodsBegun();
    EXPECT_FALSE(CMediaTimer::BeginPeriod(0));
    EXPECT_TRUE(CMediaTimer::BeginPeriod(10));
    EXPECT_EQ(CMediaTimer::LastBegunPeriod(), 10u);
    EXPECT_EQ(CMediaTimer::PeriodsBegun(), before + 1);
    // An end has to name a period that was begun; a refused end leaves the count alone, as the
    // final check shows.
    EXPECT_FALSE(CMediaTimer::EndPeriod(7)); // never begun with 7
    EXPECT_TRUE(CMediaTimer::EndPeriod(10));
    EXPECT_EQ(CMediaTimer::PeriodsBegun(), before);
}

}  // namespace media_timer_test
