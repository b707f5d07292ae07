#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <string>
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
