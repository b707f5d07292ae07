// CElementManager: a worker thread that opens, drives and closes elements
// (data queues, see tracks/queue/DataQueue.h) for its owner, so slow starts and
// finishes and the elements' periodic work never block the owner's thread.
//
// The owner adds elements (each with its id set as the element's owner
// value), posts open and close commands, and collects results. The manager
// runs the commands on its own thread, calls every element's ProcessQueued
// about every 10 ms, and reports each element that fails (again on every
// pass until it is closed). Elements belong to the manager from addElement
// on; it deletes them once closed, or when it stops.
//
// Threads: addElement, postCommand, takeResult, stop and the destructor are
// the owner's; the element operations run on the manager's thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/log/WorkerThread.h"

class CDataQueue;

struct ElementCommand {
    enum Kind : int32_t { eOpen = 0, eClose = 1 };
    int32_t kind = eOpen;
    int32_t elementId = 0;
    std::string text;  // first argument of open
    int32_t value = 0; // second argument of open
};

struct ElementResult {
    enum Kind : int32_t { eOpened = 0, eClosed = 1, eError = 2 };
    int32_t kind = eOpened;
    int32_t elementId = 0;
    int32_t errorCode = 0; // the element's error, for eError
};

class CElementManager : public CWorkerThread {
public:
    static constexpr unsigned kStopTimeoutMs = 5000;
    static constexpr unsigned kPassIntervalMs = 10;

    CElementManager();
    ~CElementManager() override;

    // Takes ownership and wakes the thread.
    void addElement(std::unique_ptr<CDataQueue> element);
    // Queues a copy; the thread takes it up on its next pass.
    void postCommand(const ElementCommand& command);
    // The oldest result, removed; false (and `out` untouched) when none.
    bool takeResult(ElementResult& out);
    // Stops the thread, then closes and deletes every element and drops the
    // commands and results. When the thread misses its deadline the elements
    // are left alone (it may still use them) and the result is false; the
    // destructor waits for the thread and then cleans up.
    bool stop();

    size_t elementCount();

protected:
    void Run() override;

private:
    void Pass();
    void RunCommands();
    void AddResult(const ElementResult& result);
    // Under the lock: the element of that id, or the end.
    std::vector<std::unique_ptr<CDataQueue>>::iterator FindElement(int32_t id);
    void CleanUp();

    // Guarded by the worker thread's lock (Lock/Unlock): the elements, the
    // commands and the results. Elements are removed only by the manager
    // thread, or by the owner once the thread has ended.
    std::vector<std::unique_ptr<CDataQueue>> m_elements;
    std::deque<ElementCommand> m_commands;
    std::deque<ElementResult> m_results;
    std::atomic<bool> m_commandsPending{false};
    std::atomic<bool> m_resultsAvailable{false};
};
