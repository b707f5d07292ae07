#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <pthread.h>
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

TEST(Thread, PriorityBelowNormalIsApplied)
{
    const int before = currentNice();
    int inside = before;
    oxp::Thread t;
    ASSERT_TRUE(t.start("Low", [&] { inside = currentNice(); }, oxp::ThreadPriority::eBelowNormal));
    t.join();
    EXPECT_EQ(t.startPriorityResult(), oxp::PriorityResult::eSet);
    EXPECT_GT(inside, before < 19 ? before : 18);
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
