/*
 * Checks what a wait on an event returns and what it leaves behind: whether it uses up the signal,
 * keeps to its time-out and is woken from another thread. Each test makes its own events, so the
 * order of the tests does not matter. Two helpers measure from outside: elapsed time for the timed
 * wait, and the thread's voluntary context switches for the wait that must not block.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/resource.h>

#include "platform/kernel/Event.h"

namespace event_test {

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Event, AutoResetLetsOneWaitThrough)
{
    oxp::Event e(oxp::EventReset::eAuto);
    EXPECT_FALSE(e.wait(0));
    const auto start = Clock::now();
    EXPECT_FALSE(e.wait(20));
    // msSince cuts off fractions, so 19.9 ms would count as 19 and fail.
    EXPECT_GE(msSince(start), 20);
    e.set();
    EXPECT_TRUE(e.isSet());
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.isSet());
    EXPECT_FALSE(e.wait(0));
}

long voluntarySwitches()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// A look at an unset event (time-out 0) never gives up the processor: a
// decode loop looks once per turn.
TEST(Event, LookingAtAnUnsetEventDoesNotSleep)
{
    for (const oxp::EventReset reset : {oxp::EventReset::eAuto, oxp::EventReset::eManual}) {
        oxp::Event e(reset);
        const long before = voluntarySwitches();
        for (int i = 0; i < 1000; ++i)
            ASSERT_FALSE(e.wait(0));
        // A thousand sleeping looks would add about a thousand switches; 50 leaves room for stray
        // ones.
        EXPECT_LT(voluntarySwitches() - before, 50);
    }
}

TEST(Event, ManualResetStaysSet)
{
    oxp::Event e(oxp::EventReset::eManual, true);
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(oxp::kInfinite));
    e.reset();
    EXPECT_FALSE(e.wait(0));
}

TEST(Event, SetFromAnotherThreadWakesAWaiter)
{
    oxp::Event e;
    std::thread setter([&] {
        oxp::sleepMs(20);
        e.set();
    });
    EXPECT_TRUE(e.wait(oxp::kInfinite));
    setter.join();

    // A manual event wakes every waiter.
    oxp::Event gate(oxp::EventReset::eManual);
    std::atomic<int> woken{0};
    std::thread waiters[3];
    for (auto& t : waiters)
        t = std::thread([&] {
            if (gate.wait(10000))
                ++woken;
        });
    // A waiter that arrives after this call still passes, since the event stays set.
    gate.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 3);
}

} // namespace

}  // namespace event_test
