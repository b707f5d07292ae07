/*
 * Drives an element manager whose thread opens, processes and closes queue elements, and checks
 * what comes back. A test hands over an element, posts commands for its id and polls for results,
 * while the element notes each call in a journal that both threads use. Commands run only once an
 * element exists, and an element belongs to the manager from addElement until it is closed or the
 * manager stops.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib_communication/split/ElementManager.h"
#include "support/TestSupport.h"
#include "tracks/queue/DataQueue.h"

namespace element_manager_test {

namespace {

// What the test elements did, shared with the test (guarded by mutex).
struct Journal {
    std::mutex mutex; // guards events and threads
    std::vector<std::string> events;
    // Grows in step with events: threads[i] is the thread that ran events[i].
    std::vector<std::thread::id> threads;
    // Atomic, because both counters change without the mutex.
    std::atomic<int> processCalls{0};
    std::atomic<int> destroyed{0};

    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

class TestElement : public CDataQueue {
public:
    TestElement(Journal& journal, int32_t id) : m_journal(journal), m_id(id) { SetOwner(id); }
    ~TestElement() override { m_journal.destroyed++; }

    bool StartRecording(const char* text, const void* argument, int32_t argumentBytes) override
    {
        int32_t value = 0;
        // Only a four-byte argument is read as a number; for other sizes the journal shows 0.
        if (argumentBytes == 4)
            std::memcpy(&value, argument, 4);
        m_journal.add("open " + std::to_string(m_id) + " " + text + " " + std::to_string(value));
        // The code is set before the call fails, and the manager passes it on as the errorCode of
        // its result.
        if (failOpen)
            SetError(77);
        return !failOpen;
    }
    bool ProcessQueued() override
    {
        // Counted before the failure check, so failing passes count as well.
        m_journal.processCalls++;
        if (failProcess.load()) {
            SetError(5);
            return false;
        }
        return true;
    }
    bool FinishRecording() override
    {
        m_journal.add("close " + std::to_string(m_id));
        return true;
    }

    // A plain bool is enough, as it is set before the manager gets the element. failProcess is
    // atomic because a test sets it while the manager's thread is running.
    bool failOpen = false;
    std::atomic<bool> failProcess{false};

private:
    Journal& m_journal;
    int32_t m_id;
};

// Polls for a result for at most a few seconds.
bool WaitResult(CElementManager& manager, ElementResult& out)
{
    // 500 tries 10 ms apart give about 5 seconds before the wait fails.
    for (int i = 0; i < 500; ++i) {
        if (manager.takeResult(out))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Polls for a condition for at most a few seconds.
template <class F>
bool WaitUntil(F done)
{
    // Tests the condition before sleeping, so one that already holds costs no wait. 2500 tries of
    // 2 ms make about 5 seconds.
    for (int i = 0; i < 2500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class ElementManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(manager.Start("ElementManager")); }

    Journal journal;
    // Declared after journal and so destroyed before it, because elements still write to the
    // journal while they are closed and deleted.
    CElementManager manager;
};

} // namespace

TEST_F(ElementManagerTest, OpenProcessCloseAndResults)
{
    auto element = std::make_unique<TestElement>(journal, 7);
    manager.addElement(std::move(element));
    manager.postCommand({ElementCommand::eOpen, 7, "/tmp/rec.mpg", 42});
    ElementResult result;
    ASSERT_TRUE(WaitResult(manager, result));
    EXPECT_EQ(result.kind, ElementResult::eOpened);
    EXPECT_EQ(result.elementId, 7);
    // Processing runs on every pass, also without commands.
    const int before = journal.processCalls.load();
    ASSERT_TRUE(WaitUntil([&] { return journal.processCalls.load() >= before + 3; }));
    manager.postCommand({ElementCommand::eClose, 7, "", 0});
    ASSERT_TRUE(WaitResult(manager, result));
    EXPECT_EQ(result.kind, ElementResult::eClosed);
    EXPECT_EQ(result.elementId, 7);
    // Checked without waiting: the element must already be gone when its eClosed result can be
    // taken.
    EXPECT_EQ(journal.destroyed.load(), 1);
    EXPECT_EQ(manager.elementCount(), 0u);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"open 7 /tmp/rec.mpg 42", "close 7"}));
    // The manager is still running and threads is read directly here, not through a copy.
    std::lock_guard<std::mutex> lock(journal.mutex);
    for (const auto& id : journal.threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(ElementManagerTest, FailedOpenAndFailingProcessAreReported)
{
    auto element = std::make_unique<TestElement>(journal, 3);
    element->failOpen = true;
    // Stays valid after the move, because a failed open leaves the element with the manager and no
    // close is posted.
    TestElement* raw = element.get();
    manager.addElement(std::move(element));
    manager.postCommand({ElementCommand::eOpen, 3, "x", 0});
    ElementResult result;
    ASSERT_TRUE(WaitResult(manager, result));
    EXPECT_EQ(result.kind, ElementResult::eError);
    EXPECT_EQ(result.errorCode, 77);
    raw->failProcess = true;
    // One error result per pass until the element is closed.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitResult(manager, result));
        EXPECT_EQ(result.kind, ElementResult::eError);
        EXPECT_EQ(result.elementId, 3);
        EXPECT_EQ(result.errorCode, 5);
    }
}

TEST_F(ElementManagerTest, CommandForMissingElementIsDropped)
{
    // The 99s show that takeResult leaves its argument alone when there is no result.
    ElementResult untouched{ElementResult::eClosed, 99, 99};
    EXPECT_FALSE(manager.takeResult(untouched));
    EXPECT_EQ(untouched.elementId, 99);
    // Posted while no element exists: waits for the next addElement. The
    // thread sleeps with the commands queued.
    manager.postCommand({ElementCommand::eClose, 5, "", 0});
    manager.postCommand({ElementCommand::eOpen, 1, "late", 1});
    // Without this wait the empty journal could just mean that the thread had not yet looked at
    // the commands.
    ASSERT_TRUE(oxtest::waitUntilThreadsSleep("ElementManager"));
    EXPECT_TRUE(journal.snapshot().empty());
    // Wakes the thread, which drops the close for element 5 and still runs the open queued behind
    // it.
    manager.addElement(std::make_unique<TestElement>(journal, 1));
    ElementResult result;
    ASSERT_TRUE(WaitResult(manager, result));
    EXPECT_EQ(result.kind, ElementResult::eOpened);
    EXPECT_EQ(result.elementId, 1);
    // Two more passes: every command has run.
    const int before = journal.processCalls.load();
    ASSERT_TRUE(WaitUntil([&] { return journal.processCalls.load() >= before + 2; }));
    EXPECT_FALSE(manager.takeResult(result)); // nothing for element 5
    EXPECT_EQ(journal.snapshot(), std::vector<std::string>{"open 1 late 1"});
}

TEST_F(ElementManagerTest, StopClosesAndDeletesRemainingElements)
{
    manager.addElement(std::make_unique<TestElement>(journal, 1));
    manager.addElement(std::make_unique<TestElement>(journal, 2));
    // Neither element was opened or told to close, yet stop closes both in the order they were
    // added. The checks below don't wait, so the work must be done when stop returns.
    EXPECT_TRUE(manager.stop());
    EXPECT_EQ(journal.destroyed.load(), 2);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"close 1", "close 2"}));
    EXPECT_EQ(manager.elementCount(), 0u);
}

// Many commands from the owner while the manager works; run under TSan.
TEST_F(ElementManagerTest, ManyCommandsFromTheOwner)
{
    constexpr int kElements = 20;
    for (int i = 0; i < kElements; ++i) {
        manager.addElement(std::make_unique<TestElement>(journal, i));
        manager.postCommand({ElementCommand::eOpen, i, "t", i});
    }
    // Posted while the opens may still be running; each element's close is queued behind its own
    // open, so both must give a result.
    for (int i = 0; i < kElements; ++i)
        manager.postCommand({ElementCommand::eClose, i, "", 0});
    int opened = 0, closed = 0;
    ElementResult result;
    // Ends after 40 results, or when none arrives for about 5 seconds, so a lost result fails the
    // counts below and doesn't hang the test.
    while (opened + closed < 2 * kElements && WaitResult(manager, result)) {
        opened += result.kind == ElementResult::eOpened;
        closed += result.kind == ElementResult::eClosed;
    }
    EXPECT_EQ(opened, kElements);
    EXPECT_EQ(closed, kElements);
    EXPECT_EQ(journal.destroyed.load(), kElements);
}

}  // namespace element_manager_test
