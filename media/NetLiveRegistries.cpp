/*
 * Finds sessions, decoders and players by client index or port and runs callbacks on them without
 * holding the registry lock. The with... methods look up a target under the lock, and routeLocked
 * counts it as busy, releases the lock for the call and takes it again afterwards. Unregistering
 * removes the entry first and then waits in waitIdle until that count is zero, so the owner can
 * destroy the object once it returns. The registries store plain pointers and don't own the
 * objects.
 */
#include "media/NetLiveRegistries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "talnor/Talnor.h"

namespace ox {
namespace {

constexpr int32_t kNotifyInputFull = 4;
constexpr int32_t kNotifyUserMessage = 10;

} // namespace

void CNetLiveRegistries::clear()
{
    std::unique_lock lock(m_lock);
    for (const void* t : m_sessions)
        waitIdle(lock, t);
    m_sessions.clear();
    m_decoders.clear();
    m_players.clear();
    m_shutdown.store(false);
}

void CNetLiveRegistries::addSession(INetSessionEntry* session)
{
    std::lock_guard lock(m_lock);
    m_sessions.push_back(session);
}

void CNetLiveRegistries::removeSessions()
{
    std::unique_lock lock(m_lock);
    // The list is emptied before the wait, which releases the lock, so new lookups can't find a
    // session that is being removed.
    const std::vector<INetSessionEntry*> gone = std::move(m_sessions);
    m_sessions.clear();
    for (const void* t : gone)
        waitIdle(lock, t);
}

// The returned pointer isn't counted as busy, so the caller must make sure by other means that the
// session outlives its use.
INetSessionEntry* CNetLiveRegistries::sessionAt(size_t split)
{
    std::lock_guard lock(m_lock);
    return split < m_sessions.size() ? m_sessions[split] : nullptr;
}

int32_t CNetLiveRegistries::findFreePort()
{
    std::lock_guard lock(m_lock);
    return findFreePortLocked();
}

// Session client indexes and ports share one number range. With a decoder on 99 and a session
// client on 98, the result is 97.
int32_t CNetLiveRegistries::findFreePortLocked() const
{
    for (int32_t port = kHighestPort; port >= 0; --port) {
        const auto usesPort = [port](const INetPortEntry* e) { return e->port() == port; };
        if (std::any_of(m_decoders.begin(), m_decoders.end(), usesPort) ||
            std::any_of(m_players.begin(), m_players.end(), usesPort) ||
            std::any_of(m_sessions.begin(), m_sessions.end(),
                        [port](const INetSessionEntry* s) { return s->clientIndex() == port; }))
            continue;
        return port;
    }
    return -1;
}

int32_t CNetLiveRegistries::registerPort(std::vector<INetPortEntry*>& into, INetPortEntry* entry)
{
    if (m_shutdown.load() || !entry)
        return -1;
    // One lock scope: a second registration sees this entry with its port.
    std::lock_guard lock(m_lock);
    const int32_t port = findFreePortLocked();
    if (port < 0)
        return -1;
    // The search compares port(), so the entry must know its port before the lock is released, or
    // a second registration could draw the same one.
    entry->assignPort(port);
    into.push_back(entry);
    return port;
}

// Does nothing for an unknown port. It must not run inside a callback on the same target, because
// it would wait for that callback to end.
void CNetLiveRegistries::unregisterPort(std::vector<INetPortEntry*>& from, int32_t port)
{
    std::unique_lock lock(m_lock);
    const auto it = std::find_if(from.begin(), from.end(), [port](const INetPortEntry* e) { return e->port() == port; });
    if (it == from.end())
        return;
    const void* target = *it;
    from.erase(it);
    waitIdle(lock, target);
}

int32_t CNetLiveRegistries::registerDecoder(INetPortEntry* decoder)
{
    return registerPort(m_decoders, decoder);
}

void CNetLiveRegistries::unregisterDecoder(int32_t port)
{
    unregisterPort(m_decoders, port);
}

int32_t CNetLiveRegistries::registerPlayer(INetPortEntry* player)
{
    return registerPort(m_players, player);
}

void CNetLiveRegistries::unregisterPlayer(int32_t port)
{
    unregisterPort(m_players, port);
}

// The wait releases the lock so that running callbacks can finish and lower their count. Erasing
// the count afterwards keeps the map from holding entries for removed objects.
void CNetLiveRegistries::waitIdle(std::unique_lock<std::mutex>& lock, const void* target)
{
    m_idle.wait(lock, [&] {
        const auto it = m_busy.find(target);
        return it == m_busy.end() || it->second == 0;
    });
    m_busy.erase(target);
}

// Expects the lock held and returns with it held. It is free during the call, so the callback may
// use the registries itself, and iterators found earlier may be invalid afterwards.
template <class T>
bool CNetLiveRegistries::routeLocked(std::unique_lock<std::mutex>& lock, T* target, const std::function<void(T&)>& call)
{
    if (!target)
        return false;
    // Counted before the unlock, so an unregistration can't slip in between the lookup and the
    // call.
    ++m_busy[target];
    lock.unlock();
    call(*target);
    lock.lock();
    if (--m_busy[target] == 0)
        m_idle.notify_all();
    return true;
}

bool CNetLiveRegistries::withSession(int32_t clientIndex, const std::function<void(INetSessionEntry&)>& call,
                                     bool evenWhenShuttingDown)
{
    if (m_shutdown.load() && !evenWhenShuttingDown)
        return false;
    std::unique_lock lock(m_lock);
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                 [clientIndex](const INetSessionEntry* s) { return s->clientIndex() == clientIndex; });
    return it != m_sessions.end() && routeLocked(lock, *it, call);
}

bool CNetLiveRegistries::withDecoder(int32_t port, const std::function<void(INetPortEntry&)>& call)
{
    if (m_shutdown.load())
        return false;
    std::unique_lock lock(m_lock);
    const auto it =
        std::find_if(m_decoders.begin(), m_decoders.end(), [port](const INetPortEntry* e) { return e->port() == port; });
    return it != m_decoders.end() && routeLocked(lock, *it, call);
}

bool CNetLiveRegistries::withPlayer(int32_t port, const std::function<void(INetPortEntry&)>& call)
{
    if (m_shutdown.load())
        return false;
    std::unique_lock lock(m_lock);
    const auto it =
        std::find_if(m_players.begin(), m_players.end(), [port](const INetPortEntry* e) { return e->port() == port; });
    return it != m_players.end() && routeLocked(lock, *it, call);
}

bool CNetLiveRegistries::withFirstPlayer(const std::function<void(INetPortEntry&)>& call)
{
    if (m_shutdown.load())
        return false;
    std::unique_lock lock(m_lock);
    const auto it =
        std::find_if(m_players.begin(), m_players.end(), [](const INetPortEntry* e) { return e->port() >= 0; });
    return it != m_players.end() && routeLocked(lock, *it, call);
}

void CNetLiveRegistries::raiseAllThrottles()
{
    std::unique_lock lock(m_lock);
    // Works on a copy, because routeLocked releases the lock and the session list may change
    // between two calls.
    const std::vector<INetSessionEntry*> all = m_sessions;
    for (INetSessionEntry* s : all) {
        // A session removed while another one ran is skipped.
        if (std::find(m_sessions.begin(), m_sessions.end(), s) != m_sessions.end())
            routeLocked<INetSessionEntry>(lock, s, [](INetSessionEntry& e) { e.raiseThrottle(); });
    }
}

// Must be called without the lock, since the helpers it uses take it themselves.
void CNetLiveRegistries::readLastMessage(int32_t code, int32_t clientIndex)
{
    if (m_shutdown.load())
        return;
    if (code == kNotifyInputFull) {
        raiseAllThrottles();
        return;
    }
    if (code == kNotifyUserMessage) {
        char sender[kSenderBytes] = {};
        uint8_t payload[kMessageBytes] = {};
        uint16_t length = 0;
        Talnor_ClientReadLastMessage(sender, payload, &length);
        if (length == 0)
            return;
        // Guarantees a terminator for the string built next, even if the name fills the whole
        // buffer.
        sender[kSenderBytes - 1] = 0;
        const std::string from(sender);
        // The reported length is capped at the buffer size: 1200 would give 1000 bytes.
        const std::string text(reinterpret_cast<const char*>(payload), std::min<size_t>(length, kMessageBytes));
        std::unique_lock lock(m_lock);
        // A message is matched by server name, not by clientIndex, and is dropped if no session
        // has that name.
        const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                     [&](const INetSessionEntry* s) { return s->serverName() == from; });
        if (it != m_sessions.end())
            routeLocked<INetSessionEntry>(lock, *it, [&](INetSessionEntry& e) { e.setPendingText(text); });
        return;
    }
    withSession(clientIndex, [code](INetSessionEntry& e) { e.onEvent(code); });
}

uint16_t CNetLiveRegistries::volumeWord(double value, bool mute)
{
    if (mute)
        return 0;
    const double clamped = std::clamp(value, 0.0, 1.0);
    return uint16_t(std::lround(clamped * 65535.0));
}

} // namespace ox
