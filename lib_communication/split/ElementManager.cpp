/*
 * Runs a worker thread that opens, services and closes the data queues it owns. The owner adds
 * queues and posts commands; each pass of the thread carries out the commands first, then lets
 * every queue process its data, and puts outcomes into a result list for the owner to fetch. One
 * lock guards the three lists, while two atomic flags spare taking it when there is nothing to do.
 * Slow work on a queue runs outside the lock, which relies on the thread alone removing queues
 * while it runs.
 */
#include "lib_communication/split/ElementManager.h"

#include "core/log/Trace.h"
#include "tracks/queue/DataQueue.h"

CElementManager::CElementManager() = default;

CElementManager::~CElementManager()
{
    // The thread must end first, because its passes use queue pointers without holding the lock.
    StopAndWait(kStopTimeoutMs);
    CleanUp();
}

void CElementManager::addElement(std::unique_ptr<CDataQueue> element)
{
    if (!element)
        return;
    Lock();
    m_elements.push_back(std::move(element));
    Unlock();
    // Wakes the thread, which waits without a time limit while the list is empty.
    Signal();
}

// Sends no signal: the thread finds the command on its next pass, with queues present after at
// most about kPassIntervalMs.
void CElementManager::postCommand(const ElementCommand& command)
{
    Lock();
    m_commands.push_back(command);
    m_commandsPending.store(true, std::memory_order_release);
    Unlock();
}

bool CElementManager::takeResult(ElementResult& out)
{
    if (!m_resultsAvailable.load(std::memory_order_acquire))
        return false;
    Lock();
    const bool any = !m_results.empty();
    if (any) {
        out = m_results.front();
        m_results.pop_front();
    }
    // Cleared under the lock, so a result added at the same time cannot lose its flag.
    if (m_results.empty())
        m_resultsAvailable.store(false, std::memory_order_release);
    Unlock();
    return any;
}

size_t CElementManager::elementCount()
{
    Lock();
    const size_t count = m_elements.size();
    Unlock();
    return count;
}

bool CElementManager::stop()
{
    // After a timeout the thread may still be using the queues, so freeing them has to wait.
    if (!Stop(kStopTimeoutMs)) {
        Trace("CElementManager: thread did not end within %u ms; elements kept\n", kStopTimeoutMs);
        return false;
    }
    CleanUp();
    return true;
}

void CElementManager::CleanUp()
{
    Lock();
    // The list is moved out so that finishing and destroying the queues does not hold the lock.
    std::vector<std::unique_ptr<CDataQueue>> elements = std::move(m_elements);
    m_elements.clear();
    m_commands.clear();
    m_results.clear();
    m_commandsPending.store(false, std::memory_order_release);
    m_resultsAvailable.store(false, std::memory_order_release);
    Unlock();
    for (auto& element : elements) {
        element->FinishRecording();
        element.reset();
    }
}

void CElementManager::Run()
{
    while (!IsStopRequested()) {
        SetAlive(true);
        Lock();
        const bool haveElements = !m_elements.empty();
        Unlock();
        WaitSignal(haveElements ? kPassIntervalMs : kInfinite);
        // The wait can also end because of a stop request, and then no further pass may start.
        if (IsStopRequested())
            break;
        Pass();
    }
    SetAlive(false);
}

void CElementManager::AddResult(const ElementResult& result)
{
    Lock();
    m_results.push_back(result);
    m_resultsAvailable.store(true, std::memory_order_release);
    Unlock();
}

// The caller must hold the lock, also for as long as it uses the iterator.
std::vector<std::unique_ptr<CDataQueue>>::iterator CElementManager::FindElement(int32_t id)
{
    for (auto it = m_elements.begin(); it != m_elements.end(); ++it) {
        if (static_cast<int32_t>((*it)->GetOwner()) == id)
            return it;
    }
    return m_elements.end();
}

void CElementManager::Pass()
{
    if (m_commandsPending.load(std::memory_order_acquire))
        RunCommands();
    // Only this thread removes elements, so the pointers stay valid.
    Lock();
    // Processing works on a copy of the pointers, so the owner can add queues meanwhile; those
    // join on the next pass.
    std::vector<CDataQueue*> elements;
    elements.reserve(m_elements.size());
    for (auto& element : m_elements)
        elements.push_back(element.get());
    Unlock();
    for (CDataQueue* element : elements) {
        if (!element->ProcessQueued())
            AddResult({ElementResult::eError, static_cast<int32_t>(element->GetOwner()), element->GetError()});
    }
}

void CElementManager::RunCommands()
{
    Lock();
    while (!m_commands.empty()) {
        const ElementCommand command = std::move(m_commands.front());
        m_commands.pop_front();
        auto it = FindElement(command.elementId);
        // Commands with an unknown id or kind are dropped without a result.
        if (it == m_elements.end() || (command.kind != ElementCommand::eOpen && command.kind != ElementCommand::eClose))
            continue;
        CDataQueue* element = it->get();
        // From here the owner may append and so invalidate the iterator; only the plain pointer is
        // used further.
        Unlock();
        ElementResult result{ElementResult::eError, command.elementId, 0};
        if (command.kind == ElementCommand::eOpen) {
            int32_t value = command.value;
            if (element->StartRecording(command.text.c_str(), &value, sizeof value))
                result.kind = ElementResult::eOpened;
            else
                result.errorCode = element->GetError();
        } else {
            if (element->FinishRecording())
                result.kind = ElementResult::eClosed;
            else
                result.errorCode = element->GetError();
        }
        std::unique_ptr<CDataQueue> closed;
        Lock();
        m_results.push_back(result);
        m_resultsAvailable.store(true, std::memory_order_release);
        // A close removes the queue even if finishing failed; the result then carries the error.
        if (command.kind == ElementCommand::eClose) {
            // The owner only appends, so the element is still in the list.
            for (auto at = m_elements.begin(); at != m_elements.end(); ++at) {
                if (at->get() == element) {
                    closed = std::move(*at);
                    m_elements.erase(at);
                    break;
                }
            }
        }
        if (closed) {
            Unlock();
            closed.reset();
            Lock();
        }
    }
    // Cleared under the same lock that saw the list empty, so a command posted next sets it again.
    m_commandsPending.store(false, std::memory_order_release);
    Unlock();
}
