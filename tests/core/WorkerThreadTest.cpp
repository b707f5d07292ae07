/*
 * Runs small loops on the two thread base classes and checks how they start, stop, miss a deadline
 * and start again; the mutex, the semaphore and the fatal exit are tested beside them. A loop
 * polls its stop flag and sleeps in between, so a stop request has to set the flag and also wake
 * it. The test classes that loop stop their thread in their own destructor, before the members it
 * uses go away. Results come back through atomics, through fields read under the lock or after the
 * thread has ended, and through captured trace lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "TraceCapture.h"
#include "core/services/MessagePresenter.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/log/WorkerThread.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Thread.h"

namespace worker_thread_test {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds; the steady clock keeps changes of the system time out of the
// measurement.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A loop of the usual shape: counts its wake-ups and the data others queue.
class CountingWorker : public CWorkerThread {
public:
    // Stops here and not in the base class, because Run uses members that are destroyed before the
    // base destructor begins.
    ~CountingWorker() override { StopAndWait(5000); }

    void queue(int value)
    {
        Lock();
        m_sum += value;
        Unlock();
        Signal();
    }
    int sum()
    {
        Lock();
        const int s = m_sum;
        Unlock();
        return s;
    }
    std::atomic<int> passes{0};
    std::atomic<int> runs{0};
    // Written by the loop without a lock, so it is read only after Stop has returned true.
    std::string threadName;

protected:
    void Run() override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        ++runs;
        while (!IsStopRequested()) {
            SetAlive(true);
            // With no time-out here, the loop sees the stop flag only if Stop also signals it.
            WaitSignal(kInfinite);
            ++passes;
        }
        SetAlive(false);
    }

private:
    int m_sum = 0; // guarded by Lock()
};

TEST(WorkerThread, StartSignalStopAndStartAgain)
{
    TraceCapture trace;
    CountingWorker w;
    ASSERT_TRUE(w.Start("Counter"));
    EXPECT_TRUE(w.IsRunning());
    std::thread other([&] {
        for (int i = 1; i <= 100; ++i)
            w.queue(i);
    });
    other.join();
    // 1 + 2 + ... + 100 = 5050. The sum is added on the queueing thread, so it is complete after
    // the join however far the loop has come.
    EXPECT_EQ(w.sum(), 5050);
    EXPECT_TRUE(w.Stop(CWorkerThread::kInfinite));
    EXPECT_FALSE(w.IsRunning());
    EXPECT_FALSE(w.IsAlive());
    // Several signals may be answered by one pass, so 100 calls of queue promise no more than one.
    EXPECT_GE(w.passes.load(), 1);
    EXPECT_EQ(w.threadName, "Counter");

    // A stopped object starts again with a clear stop flag.
    ASSERT_TRUE(w.Start("Counter"));
    w.Signal();
    EXPECT_TRUE(w.Stop(5000));
    // The counter belongs to the object and carries on over the restart: one Run for each Start.
    EXPECT_EQ(w.runs.load(), 2);
    EXPECT_EQ(trace.count("Instance Counter exited.\n"), 2);
}

TEST(WorkerThread, StopWritesTheTraceLineAlsoWithoutNameOrThread)
{
    TraceCapture trace;
    {
        CountingWorker unnamed;
        ASSERT_TRUE(unnamed.Start(nullptr));
        EXPECT_TRUE(unnamed.Stop(5000));
        // Without a name the thread is called "Worker", while the trace line says "(n/a)".
        EXPECT_EQ(unnamed.threadName, "Worker");
    }
    CountingWorker neverStarted;
    EXPECT_TRUE(neverStarted.Stop(10));
    // One line is from unnamed.Stop and one from neverStarted.Stop; the destructor of unnamed,
    // which finds its thread already stopped, adds none.
    EXPECT_EQ(trace.count("Instance (n/a) exited.\n"), 2);
}

// A loop that ignores the stop flag until the test lets it go, and then still
// uses its object: the object must stay sound after Stop gave up.
class HungWorker : public CWorkerThread {
public:
    ~HungWorker() override { StopAndWait(5000); }
    // Manual reset keeps it set, so the loop gets through even if the release comes before its
    // wait.
    oxp::Event release{oxp::EventReset::eManual};
    std::atomic<bool> finished{false};
    int touched = 0; // guarded by Lock()

protected:
    void Run() override
    {
        while (!IsStopRequested())
            WaitSignal(kInfinite);
        release.wait(kInfinite);
        Lock();
        touched = 1;
        Unlock();
        // Uses the object's signal once more without blocking; only the access matters, not the
        // result.
        WaitSignal(0);
        // Set last, so a test that sees it knows the loop has finished with the lock and the
        // signal.
        finished = true;
    }
};

TEST(WorkerThread, StopOnAHungLoopGivesUpAfterTheTimeOutAndKillsNothing)
{
    TraceCapture trace;
    HungWorker w;
    ASSERT_TRUE(w.Start("Hung"));
    const auto start = Clock::now();
    EXPECT_FALSE(w.Stop(5000));
    const long long waited = msSince(start);
    EXPECT_GE(waited, 5000);
    // The upper bound is wide so that a slow machine does not fail the test.
    EXPECT_LT(waited, 30000);
    EXPECT_TRUE(w.IsRunning());
    // Stop writes the "exited" line even when it gave up; the time-out line beside it and the
    // result false tell the difference.
    EXPECT_EQ(trace.count("Instance Hung exited.\n"), 1);
    EXPECT_EQ(trace.count("Instance Hung did not end within 5000 ms"), 1);

    // Not started twice while the old thread runs.
    EXPECT_FALSE(w.Start("Hung"));

    // Everything the thread uses is still there; it ends on its own.
    w.Lock();
    w.Unlock();
    w.release.set();
    // Polls for up to 1000 * 10 ms = 10 s, as no Stop is called here to wait for the thread.
    for (int i = 0; i < 1000 && !w.finished; ++i)
        oxp::sleepMs(10);
    EXPECT_TRUE(w.finished.load());
    w.Lock();
    EXPECT_EQ(w.touched, 1);
    w.Unlock();
}

// Its destructor gives the loop only 50 ms, then must wait for it.
class ImpatientWorker : public HungWorker {
public:
    explicit ImpatientWorker(std::atomic<bool>& ended) : m_ended(ended) {}
    // Runs before the destructor of HungWorker, so the 50 ms apply and not the 5000. It must not
    // return while the loop runs, since Run still writes through m_ended after the inherited part.
    ~ImpatientWorker() override { StopAndWait(50); }

protected:
    void Run() override
    {
        HungWorker::Run();
        m_ended = true;
    }

private:
    // Refers to a flag of the test, which can still be read once the object is gone.
    std::atomic<bool>& m_ended;
};

TEST(WorkerThread, DestructorWaitsForALoopThatMissedTheDeadline)
{
    TraceCapture trace;
    std::atomic<bool> ended{false};
    auto w = std::make_unique<ImpatientWorker>(ended);
    ASSERT_TRUE(w->Start("Late"));
    // Taken before the reset, so the releasing thread does not touch the unique_ptr while the main
    // thread changes it.
    oxp::Event& release = w->release;
    std::thread releaser([&release] {
        // 300 ms is well past the 50 ms deadline, so the destructor has to go on to its unlimited
        // wait and write the line counted below.
        oxp::sleepMs(300);
        release.set();
    });
    w.reset(); // returns only once the loop has ended
    EXPECT_TRUE(ended.load());
    releaser.join();
    EXPECT_EQ(trace.count("Instance Late: waiting until its thread ends.\n"), 1);
}

TEST(WorkerThread, PriorityThatNeedsPrivilegesIsLoggedOnce)
{
    // Whether this process may raise a thread's priority at all.
    oxp::Thread probe;
    ASSERT_TRUE(probe.start("Probe", [] {}, oxp::ThreadPriority::eTimeCritical));
    probe.join();
    // The result decides what the trace must show, so the test holds with and without the
    // privilege.
    const bool privileged = probe.startPriorityResult() == oxp::PriorityResult::eSet;

    TraceCapture trace;
    CountingWorker a, b;
    a.SetPriority(oxp::ThreadPriority::eTimeCritical);
    b.SetPriority(oxp::ThreadPriority::eHighest);
    ASSERT_TRUE(a.Start("HighA"));
    ASSERT_TRUE(b.Start("HighB"));
    // The third raise, this time on a running thread. Without the privilege the three raises on
    // two objects still give a single line.
    b.SetPriority(oxp::ThreadPriority::eTimeCritical);
    EXPECT_TRUE(a.Stop(5000));
    EXPECT_TRUE(b.Stop(5000));
    EXPECT_EQ(trace.count("raising the priority needs privileges"), privileged ? 0 : 1);
}

// ---------------------------------------------------------------------------

TEST(SimpleMutex, ResultCodes)
{
    CSimpleMutex m;
    EXPECT_EQ(m.Lock(), CSimpleMutex::kNotInitialised);
    EXPECT_EQ(m.Unlock(), CSimpleMutex::kNotInitialised);
    EXPECT_EQ(m.Init(), CSimpleMutex::kOk);
    EXPECT_EQ(m.Init(), CSimpleMutex::kAlreadyInitialised);
    EXPECT_EQ(m.Unlock(), CSimpleMutex::kNotOwner);
    EXPECT_EQ(m.Lock(), CSimpleMutex::kOk);
    EXPECT_EQ(m.Lock(), CSimpleMutex::kOk); // recursive
    int fromOther = 0;
    // Ownership goes by thread: the main thread holds the mutex twice, yet another thread cannot
    // release it. The join makes the plain int readable.
    std::thread other([&] { fromOther = m.Unlock(); });
    other.join();
    EXPECT_EQ(fromOther, CSimpleMutex::kNotOwner);
    // Two locks need two unlocks; the third finds no owner left.
    EXPECT_EQ(m.Unlock(), CSimpleMutex::kOk);
    EXPECT_EQ(m.Unlock(), CSimpleMutex::kOk);
    EXPECT_EQ(m.Unlock(), CSimpleMutex::kNotOwner);
}

TEST(SimpleMutex, ExcludesOtherThreads)
{
    CSimpleMutex m;
    // Needed before the threads start, since Lock on a mutex without Init only returns an error
    // and would exclude nobody.
    ASSERT_EQ(m.Init(), 0);
    int counter = 0; // guarded by m
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                m.Lock();
                ++counter;
                m.Unlock();
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads * 2000 rounds. The counter is a plain int, so without exclusion updates could be
    // lost and the total fall short.
    EXPECT_EQ(counter, 8000);
}

// A body that sets itself up, signals, then works until asked to stop.
class PollingThread : public CSimpleThread {
public:
    explicit PollingThread(int result = 7) : CSimpleThread("Polling"), m_result(result) {}
    // Ends the thread while m_wake and release still exist.
    ~PollingThread() override { Kill(); }
    std::atomic<bool> setUp{false};
    std::atomic<bool> ignoreStop{false};
    oxp::Event release{oxp::EventReset::eManual};

protected:
    int Run() override
    {
        // The delay makes a Start that returns too early visible, as setUp would still be false.
        oxp::sleepMs(20);
        setUp = true;
        SignalStarted();
        while (!IsStopRequested())
            m_wake.wait(1000);
        if (ignoreStop)
            release.wait(oxp::kInfinite);
        return m_result;
    }
    // Wakes the loop at once instead of after up to 1000 ms. The semaphore keeps a set made before
    // the wait, so a request between the flag check and the wait is not lost.
    void OnStopRequest() override { m_wake.set(); }

private:
    int m_result;
    CTimedSemaphore m_wake;
};

TEST(SimpleThread, StartWaitsForTheBodyAndKillStopsIt)
{
    PollingThread t(42);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.Kill(), CSimpleThread::kNotRunning);
    ASSERT_EQ(t.Start(), CSimpleThread::kOk);
    EXPECT_TRUE(t.setUp.load());
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.Start(), CSimpleThread::kAlreadyRunning);
    const auto start = Clock::now();
    EXPECT_EQ(t.Kill(), CSimpleThread::kOk);
    EXPECT_LT(msSince(start), 900); // woken, not waiting out its period
    EXPECT_FALSE(t.IsRunning());
    // The body's result stays readable after the thread has ended.
    EXPECT_EQ(t.ReturnValue(), 42);
    EXPECT_EQ(t.Kill(), CSimpleThread::kNotRunning);

    // Started again after it ended.
    ASSERT_EQ(t.Start(oxp::ThreadPriority::eBelowNormal), CSimpleThread::kOk);
    EXPECT_EQ(t.Kill(), CSimpleThread::kOk);
}

TEST(SimpleThread, KillThatMissesTheDeadlineLeavesTheThreadRunning)
{
    TraceCapture trace;
    PollingThread t;
    t.ignoreStop = true;
    ASSERT_EQ(t.Start(), CSimpleThread::kOk);
    // A missed deadline gives the same code as a thread that was not running, so a caller needs
    // IsRunning to tell them apart.
    EXPECT_EQ(t.Kill(50), CSimpleThread::kNotRunning);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.Start(), CSimpleThread::kAlreadyRunning);
    EXPECT_EQ(trace.count("Thread Polling did not end within 50 ms"), 1);
    t.release.set();
    for (int i = 0; i < 1000 && t.IsRunning(); ++i)
        oxp::sleepMs(10);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.ReturnValue(), 7);
}

// A body that returns without signalling does not hold Start.
class QuickThread : public CSimpleThread {
protected:
    int Run() override { return -9; }
};

TEST(SimpleThread, BodyThatNeverSignalsStillReleasesStart)
{
    QuickThread t;
    ASSERT_EQ(t.Start(), CSimpleThread::kOk);
    for (int i = 0; i < 1000 && t.IsRunning(); ++i)
        oxp::sleepMs(1);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.ReturnValue(), -9);
    ASSERT_EQ(t.Start(), CSimpleThread::kOk); // the ended thread is joined first
}

TEST(TimedSemaphore, WaitTimesOutAndSetResetsItself)
{
    CTimedSemaphore s;
    auto start = Clock::now();
    EXPECT_FALSE(s.wait(10));
    EXPECT_GE(msSince(start), 10);
    s.set();
    start = Clock::now();
    // The set came before the wait and is kept, so this returns at once; that wait uses it up, and
    // the next one times out.
    EXPECT_TRUE(s.wait(10000));
    EXPECT_LT(msSince(start), 5000);
    EXPECT_FALSE(s.wait(10));

    std::thread setter([&] {
        oxp::sleepMs(20);
        s.set();
    });
    EXPECT_TRUE(s.wait(CTimedSemaphore::kInfinite));
    setter.join();
}

// ---------------------------------------------------------------------------

class StderrPresenter : public ox::IMessagePresenter {
public:
    // Prints title, text and icon number to stderr, which is where the death test looks for its
    // pattern.
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons, ox::MsgIcon icon) override
    {
        std::fprintf(stderr, "[%s|%s|%d]\n", title.c_str(), text.c_str(), static_cast<int>(icon));
        return ox::MsgAnswer::eOk;
    }
};

TEST(FatalExitDeathTest, ShowsTheTranslatedMessageWritesTheTraceAndExits)
{
    // The child is forked: it writes to the same temporary folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    oxtest::TempDir dir;
    const std::string tracePath = dir.file("trace.txt");
    static StderrPresenter presenter;
    const std::string errorIcon = std::to_string(static_cast<int>(ox::MsgIcon::eError));
    // The block runs in the child process, so the presenter, trace file and language set there do
    // not reach the parent. The brackets and bars are escaped because the expected output is a
    // regular expression.
    EXPECT_EXIT(
        {
            ox::setMessagePresenter(&presenter);
            CTraceLog::instance().open(tracePath.c_str());
            Trace("before the end\n");
            FatalExit("Kein Speicher verfuegbar!");
        },
        ::testing::ExitedWithCode(255), "\\[Abnormaler Programmabbruch!\\|Kein Speicher verfuegbar!\\|" + errorIcon);
    // Read by the parent after the child has exited, so both lines must have reached the file
    // before the process ended.
    auto bytes = oxtest::readFile(tracePath);
    const std::string written(bytes.begin(), bytes.end());
    EXPECT_NE(written.find("before the end\n"), std::string::npos);
    EXPECT_NE(written.find("FatalExit: Kein Speicher verfuegbar!\n"), std::string::npos);

    // The caller translates only the message. The title comes out in English too, so FatalExit
    // looks that up itself.
    EXPECT_EXIT(
        {
            ox::setMessagePresenter(&presenter);
            CTranslationTable::instance().load("English", nullptr);
            FatalExit(Translate("Kein Speicher verfuegbar!"));
        },
        ::testing::ExitedWithCode(255), "\\[Abnormal program termination!\\|No memory available!\\|");
}

} // namespace

}  // namespace worker_thread_test
