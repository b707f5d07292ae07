#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/kernel/Event.h"
#include "platform/kernel/Thread.h"

namespace thread_test {

namespace {

int currentNice()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(Thread, RunsTheBodyUnderItsName)
{
    std::string seenName;
    oxp::Thread t;
    EXPECT_FALSE(t.started());
    EXPECT_TRUE(t.hasEnded());
    ASSERT_TRUE(t.start("AVeryLongThreadNameIndeed", [&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName = name;
    }));
    EXPECT_TRUE(t.started());
    EXPECT_FALSE(t.isCurrent());
    EXPECT_TRUE(t.waitForEnd(oxp::kInfinite));
    t.join();
    EXPECT_FALSE(t.started());
    EXPECT_EQ(seenName, "AVeryLongThread"); // 15 bytes
}

TEST(Thread, WaitForEndHasADeadlineAndNothingIsKilled)
{
    oxp::Event release(oxp::EventReset::eManual);
    std::atomic<bool> finished{false};
    oxp::Thread t;
    ASSERT_TRUE(t.start("Blocked", [&] {
        release.wait(oxp::kInfinite);
        finished = true;
    }));
    EXPECT_FALSE(t.start("Again", [] {})); // not joined yet
    EXPECT_FALSE(t.waitForEnd(30));
    EXPECT_FALSE(t.hasEnded());
    release.set();
    EXPECT_TRUE(t.waitForEnd(10000));
    EXPECT_TRUE(finished.load());
    t.join();
    ASSERT_TRUE(t.start("Again", [] {}));
}

TEST(Thread, DestructorWaitsForTheBody)
{
    std::atomic<bool> finished{false};
    {
        oxp::Thread t;
        ASSERT_TRUE(t.start("Slow", [&] {
            oxp::sleepMs(30);
            finished = true;
        }));
    }
    EXPECT_TRUE(finished.load());
}

int currentPolicy()
{
    return ::sched_getscheduler(static_cast<pid_t>(::syscall(SYS_gettid)));
}

// Below normal gives way to the running thread at wake-ups (a batch thread)
// but keeps the nice value, and so the share of a core that a busy program
// on the same core would otherwise take from it; a thread set back to
// normal runs as before. The lowest priority still lowers the nice value.
TEST(Thread, PriorityBelowNormalGivesWayButKeepsItsShare)
{
    const int before = currentNice();
    const int policyBefore = currentPolicy();
    ASSERT_EQ(policyBefore, SCHED_OTHER);
    struct Seen {
        int nice = 0;
        int policy = -1;
    };
    Seen below, normalAgain, lowest;
    oxp::Thread t;
    ASSERT_TRUE(t.start(
        "Low",
        [&] {
            below = {currentNice(), currentPolicy()};
            oxp::setCurrentThreadPriority(oxp::ThreadPriority::eNormal);
            normalAgain = {currentNice(), currentPolicy()};
        },
        oxp::ThreadPriority::eBelowNormal));
    t.join();
    EXPECT_EQ(t.startPriorityResult(), oxp::PriorityResult::eSet);
    EXPECT_EQ(below.nice, before);
    EXPECT_EQ(below.policy, SCHED_BATCH);
    EXPECT_EQ(normalAgain.nice, before);
    EXPECT_EQ(normalAgain.policy, SCHED_OTHER);
    oxp::Thread low;
    ASSERT_TRUE(low.start("Lowest", [&] { lowest = {currentNice(), currentPolicy()}; }, oxp::ThreadPriority::eLowest));
    low.join();
    EXPECT_GT(lowest.nice, before < 19 ? before : 18);
    EXPECT_EQ(lowest.policy, SCHED_OTHER);
    // The caller's own thread is untouched.
    EXPECT_EQ(currentNice(), before);
    EXPECT_EQ(currentPolicy(), policyBefore);
}

// A thread moved to another of its cores ran there and keeps every core it
// had, so the scheduler may move it on; a core it may not use is refused
// and changes nothing.
TEST(Thread, MoveToACoreKeepsTheAllowedCores)
{
    const std::vector<int> allowed = oxp::allowedCores();
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(static_cast<int>(allowed.size()), oxp::usableCores());
    EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end()));
    int outside = 0;
    while (std::find(allowed.begin(), allowed.end(), outside) != allowed.end())
        ++outside;
    struct Seen {
        int before = -1, target = -1;
        bool moved = false, negative = true, notAllowed = true;
        std::vector<int> allowedAfter, allowedAfterRefusals;
    } seen;
    oxp::Thread t;
    ASSERT_TRUE(t.start("Mover", [&] {
        seen.before = oxp::currentCore();
        // Another allowed core, where there is one.
        seen.target = allowed.front() != seen.before ? allowed.front() : allowed.back();
        seen.moved = oxp::moveCurrentThreadTo(seen.target);
        seen.allowedAfter = oxp::allowedCores();
        seen.negative = oxp::moveCurrentThreadTo(-1);
        seen.notAllowed = oxp::moveCurrentThreadTo(outside);
        seen.allowedAfterRefusals = oxp::allowedCores();
    }));
    t.join();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), seen.before), allowed.end()) << seen.before;
    EXPECT_TRUE(seen.moved) << "to core " << seen.target;
    EXPECT_EQ(seen.allowedAfter, allowed);
    EXPECT_FALSE(seen.negative);
    EXPECT_FALSE(seen.notAllowed) << "core " << outside;
    EXPECT_EQ(seen.allowedAfterRefusals, allowed);
    EXPECT_EQ(oxp::allowedCores(), allowed) << "the caller's cores are untouched";
}

// The thread's time on a core grows while it computes; the waiting time is
// kept beside it.
TEST(Thread, TimesOfTheCallingThread)
{
    oxp::ThreadTimes first;
    if (!oxp::currentThreadTimes(first))
        GTEST_SKIP() << "the system keeps no scheduler statistics";
    EXPECT_GE(first.runNs, 0);
    EXPECT_GE(first.waitNs, 0);
    oxp::ThreadTimes later = first;
    volatile unsigned spin = 0;
    while (later.runNs == first.runNs) {
        for (int i = 0; i < 100000; ++i)
            spin = spin + 1;
        ASSERT_TRUE(oxp::currentThreadTimes(later));
    }
    EXPECT_GT(later.runNs, first.runNs);
    EXPECT_GE(later.waitNs, first.waitNs);
}

TEST(Thread, RaisingWithoutPrivilegesIsDeniedNotFatal)
{
    std::atomic<bool> ran{false};
    oxp::Thread t;
    ASSERT_TRUE(t.start("High", [&] { ran = true; }, oxp::ThreadPriority::eTimeCritical));
    t.join();
    EXPECT_TRUE(ran.load());
    EXPECT_NE(t.startPriorityResult(), oxp::PriorityResult::eFailed);
}

} // namespace

}  // namespace thread_test
