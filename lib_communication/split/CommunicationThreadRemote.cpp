// The communication thread's Zentrix sessions: the client and session worker
// of the installed factory, and their walk once per pass.
#include "lib_communication/split/CommunicationThread.h"

#include "core/tree/DataTree.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/net/RasLink.h"
#include "lib_communication/split/status/SplitStatusObserver.h"
#include "lib_communication/split/element/UnitState.h"
#include "lib_communication/split/zentrix/ZentrixClient.h"
#include "lib_communication/split/zentrix/ZentrixSessions.h"

// Having no factory or no client counts as success and leaves the sessions unset. False means that
// a worker exists but did not start; the sessions and hooks are set up even then.
bool CCommunicationThread::initRemoteSessions()
{
    const ZentrixFactory factory = GetZentrixFactory();
    if (!factory)
        return true;
    ZentrixParts parts = factory();
    if (!parts.client)
        return true;
    m_zentrixClient = std::move(parts.client);
    m_zentrixWorker = std::move(parts.worker);
    const bool started = !m_zentrixWorker || m_zentrixWorker->start();
    // Gets the client by reference and the worker as a plain pointer; both stay owned by this
    // thread and must outlive the sessions.
    m_zentrixSessions = std::make_unique<CZentrixSessions>(m_tree, *m_zentrixClient, m_zentrixWorker.get(), m_count);
    m_zentrixSessions->setRasLink(CRasLink::instance());
    // The hooks capture this and look the element up by split number on each call, so a split
    // without an element is passed over.
    CZentrixSessions::Hooks hooks;
    hooks.statusEvent = [this](int n, int32_t code) { onStatusEvent(n, code, 0, nullptr, true); };
    hooks.recorderConnected = [this](int n) {
        CComElement* element = m_elements.at(n);
        return element && element->communicator().isLoggedIn() && element->communicator().isSessionReady();
    };
    hooks.showMessage = [this](int n, const std::string& text) {
        if (CSplitStatusObserver* observer = statusObserver(n))
            observer->showMessage(text, 0);
    };
    hooks.connectionName = [this](int n) {
        CComElement* element = m_elements.at(n);
        return element ? element->current().connectionName() : std::string();
    };
    hooks.elementValue = [this](int n, int32_t value) {
        if (CComElement* element = m_elements.at(n))
            element->setRemoteStreamValue(value, 0);
    };
    hooks.splitView = [this](int n, int32_t viewMode, int32_t gridSize) {
        if (CComElement* element = m_elements.at(n)) {
            element->setSplitViewMode(viewMode);
            element->setGridSize(gridSize);
        }
    };
    hooks.panelIsTwo = [this](int n, bool two) {
        if (CComElement* element = m_elements.at(n))
            element->setPanelIsTwo(two);
    };
    m_zentrixSessions->setHooks(std::move(hooks));
    return started;
}

void CCommunicationThread::shutdownRemoteSessions()
{
    // The sessions go first because they refer to the client and the worker. The worker is shut
    // down before it is destroyed.
    m_zentrixSessions.reset();
    if (m_zentrixWorker)
        m_zentrixWorker->shutdown();
    m_zentrixWorker.reset();
    m_zentrixClient.reset();
}

void CCommunicationThread::stopRemoteSessions()
{
    // Waits for a running pass to finish; the flag then keeps later passes from driving the
    // sessions. The objects themselves stay until shutdownRemoteSessions.
    std::lock_guard<std::mutex> lock(m_remoteMutex);
    m_remoteStopped = true;
    if (m_zentrixWorker)
        m_zentrixWorker->shutdown();
}

void CCommunicationThread::driveRemoteSessions()
{
    // Held during the whole pass, so stopRemoteSessions can't shut the worker down in the middle
    // of it.
    std::lock_guard<std::mutex> lock(m_remoteMutex);
    if (m_zentrixSessions && !m_remoteStopped)
        m_zentrixSessions->drive();
}
