/*
 * Checks that a CCommandQueue runs posted jobs one after another on its own thread, and that
 * reference-counted job pointers delete each job at the right moment. RecordingJob writes what it
 * sees into a Journal, and the tests wait for a condition or stop the queue before they compare
 * the entries. The journal is declared ahead of the queue in each test, so it is destroyed later
 * and remains valid for jobs released by the queue's destructor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "TraceCapture.h"
#include "core/services/CommandQueue.h"
#include "platform/kernel/Event.h"

namespace command_queue_test {

namespace {

using Clock = std::chrono::steady_clock;

// What the jobs of one test saw, shared between the test and the worker.
struct Journal {
    std::mutex mutex; // guards every field
    std::vector<int> order;
    std::vector<Clock::time_point> starts, ends;
    std::vector<std::string> threadNames;
    // Destructors can run on the worker or on the test's thread, and tests poll this count without
    // taking the mutex, hence the atomic.
    std::atomic<int> deleted{0};
    oxp::Event done{oxp::EventReset::eAuto};
};

// Leaves one entry in each journal list per run and counts its own destruction. It keeps only a
// reference, so the journal must outlive the job.
class RecordingJob : public CCommandJob {
public:
    RecordingJob(Journal& journal, int id, unsigned workMs = 0) : m_journal(journal), m_id(id), m_workMs(workMs) {}
    ~RecordingJob() override { ++m_journal.deleted; }
    void run() override
    {
        // Taken before the optional sleep, while the end time is taken after it, so the two
        // enclose the job's work.
        const auto start = Clock::now();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (m_workMs)
            oxp::sleepMs(m_workMs);
        {
            // The lock is released before the event is set, so a woken test does not have to wait
            // for the mutex.
            std::lock_guard<std::mutex> lock(m_journal.mutex);
            m_journal.order.push_back(m_id);
            m_journal.starts.push_back(start);
            m_journal.ends.push_back(Clock::now());
            m_journal.threadNames.push_back(name);
        }
        m_journal.done.set();
    }

private:
    Journal& m_journal;
    int m_id;
    unsigned m_workMs;
};

// Polls every 5 ms, up to 2000 times, which allows at least 10 seconds. The check after the loop
// catches a condition that became true during the last sleep.
bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        oxp::sleepMs(5);
    }
    return condition();
}

TEST(CommandQueue, JobsRunInOrderAtLeastFiveMillisecondsApart)
{
    Journal journal;
    CCommandQueue queue;
    ASSERT_TRUE(queue.StartQueue());
    for (int id = 1; id <= 3; ++id)
        EXPECT_TRUE(queue.post(MakeCommandJob<RecordingJob>(journal, id, 2)));
    // Waiting for the deletions, not just the runs, ensures that the worker has finished with all
    // three jobs.
    ASSERT_TRUE(waitFor([&] { return journal.deleted == 3; }));
    EXPECT_TRUE(queue.StopQueue());

    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.order, (std::vector<int>{1, 2, 3}));
    // The gap is measured from the end of one job to the start of the next, so the 2 ms of work
    // does not count towards it. The loop starts at 1 because the first job has no predecessor.
    for (size_t i = 1; i < journal.starts.size(); ++i)
        EXPECT_GE(journal.starts[i] - journal.ends[i - 1], std::chrono::milliseconds(CCommandQueue::kJobGapMs)) << i;
    for (const auto& name : journal.threadNames)
        EXPECT_EQ(name, "CommandQueue");
}

TEST(CommandQueue, JobWhosePosterLetGoRunsAndIsDeletedAfterwards)
{
    Journal journal;
    CCommandQueue queue;
    ASSERT_TRUE(queue.StartQueue());

    CCommandJobPtr kept = MakeCommandJob<RecordingJob>(journal, 1);
    EXPECT_EQ(kept.useCount(), 1);
    // The queue takes a reference of its own, so job 1 survives its run through the one held here,
    // while job 2 is owned by the queue alone.
    EXPECT_TRUE(queue.post(kept));
    EXPECT_TRUE(queue.post(MakeCommandJob<RecordingJob>(journal, 2))); // no reference left here
    ASSERT_TRUE(waitFor([&] { return journal.deleted == 1; }));
    // The worker may drop its reference a little after the run, so the count is polled until only
    // this one is left.
    ASSERT_TRUE(waitFor([&] { return kept.useCount() == 1; }));
    EXPECT_EQ(journal.deleted.load(), 1); // the kept one lives on
    kept.reset();
    EXPECT_EQ(journal.deleted.load(), 2);
    EXPECT_FALSE(queue.post(CCommandJobPtr()));
    EXPECT_TRUE(queue.StopQueue());
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.order, (std::vector<int>{1, 2}));
}

// Stopping directly after posting leaves most of the four 10 ms jobs still waiting. StopQueue must
// return only once they have run and been deleted, which is why the checks follow without any
// polling.
TEST(CommandQueue, StopRunsEveryQueuedJobFirst)
{
    TraceCapture trace;
    Journal journal;
    CCommandQueue queue;
    ASSERT_TRUE(queue.StartQueue());
    for (int id = 1; id <= 4; ++id)
        queue.post(MakeCommandJob<RecordingJob>(journal, id, 10));
    EXPECT_TRUE(queue.StopQueue());
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_EQ(journal.deleted.load(), 4);
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(trace.count("Instance CommandQueue exited.\n"), 1);
}

// A stopped queue still accepts a job but does not run it. The inner block ends the queue's life
// first, and its destructor then releases the job: deleted goes from 0 to 1 while the order stays
// empty.
TEST(CommandQueue, JobPostedAfterTheEndIsReleasedWithTheQueue)
{
    Journal journal;
    {
        CCommandQueue queue;
        ASSERT_TRUE(queue.StartQueue());
        EXPECT_TRUE(queue.StopQueue());
        EXPECT_TRUE(queue.post(MakeCommandJob<RecordingJob>(journal, 1)));
        EXPECT_EQ(queue.pendingCount(), 1u);
        EXPECT_EQ(journal.deleted.load(), 0);
    }
    EXPECT_EQ(journal.deleted.load(), 1);
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_TRUE(journal.order.empty());
}

TEST(CommandQueue, ProcessWideQueue)
{
    Journal journal;
    CCommandQueue& queue = CCommandQueue::instance();
    EXPECT_EQ(&queue, &CCommandQueue::instance());
    ASSERT_TRUE(queue.StartQueue());
    queue.post(MakeCommandJob<RecordingJob>(journal, 5));
    // The event is set inside run, before the job is deleted, so the deletion is checked only
    // after StopQueue has returned.
    ASSERT_TRUE(journal.done.wait(10000));
    EXPECT_TRUE(queue.StopQueue());
    EXPECT_EQ(journal.deleted.load(), 1);
}

// References copied and dropped on many threads delete the job exactly once.
TEST(CommandJobPtr, CountIsThreadSafe)
{
    for (int round = 0; round < 20; ++round) {
        Journal journal;
        CCommandJobPtr shared = MakeCommandJob<RecordingJob>(journal, round);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([copy = shared]() mutable {
                // Each pass raises the count by copying, hands that reference on by moving, and
                // drops it: 800 such rounds per job across four threads.
                for (int i = 0; i < 200; ++i) {
                    CCommandJobPtr a = copy;
                    CCommandJobPtr b = std::move(a);
                    b.reset();
                }
            });
        // Dropped while the threads may still be running, so the last reference can fall on any of
        // them. Once all are joined their captured copies are gone too, and exactly one deletion
        // must have happened.
        shared.reset();
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(journal.deleted.load(), 1);
    }

    // A pointer built from null owns nothing: it tests false and reports a count of 0.
    CCommandJobPtr empty(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.useCount(), 0);
}

} // namespace

}  // namespace command_queue_test
