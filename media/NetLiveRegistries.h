// The live source's registries of the objects that use Morvik ports: one
// network stream session per split (keyed by its Talnor client index), the
// H.264 stream decoders and the stored-track players (keyed by port). A
// callback finds its target under the lock and runs with it counted as
// busy; unregistering waits until the target's running callbacks are done.
// The shutdown flag makes the routed callbacks return at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ox {

// What the source needs of a network stream session.
class INetSessionEntry {
public:
    virtual ~INetSessionEntry() = default;
    virtual int32_t clientIndex() const = 0; // -1: no client
    virtual std::string serverName() const = 0;
    virtual void raiseThrottle() = 0;                          // Talnor had to wait to feed Morvik
    virtual void setPendingText(const std::string& text) = 0;  // a server's user message
    virtual void onEvent(int32_t code) = 0;                    // a server's event for the client
};

// An H.264 stream decoder or a stored-track player on its Morvik port.
class INetPortEntry {
public:
    virtual ~INetPortEntry() = default;
    virtual int32_t port() const = 0;
    // Stores the port drawn for the entry before others can see the entry.
    virtual void assignPort(int32_t port) = 0;
    // The source's volume changed; a playing stored track applies it.
    virtual void volumeChanged() {}
};

class CNetLiveRegistries {
public:
    static constexpr int32_t kHighestPort = 99;
    static constexpr size_t kSenderBytes = 64;
    static constexpr size_t kMessageBytes = 1000;

    // Empties the registries (start); the shutdown flag is cleared.
    void clear();
    void addSession(INetSessionEntry* session);
    // Removes every session (cleanup), waiting for their running callbacks.
    void removeSessions();
    INetSessionEntry* sessionAt(size_t split);

    // The highest port from 99 down that no decoder, player or session
    // client uses; -1 when none is left.
    int32_t findFreePort();
    // The new entry's port; -1 while shutting down or when no port is free.
    int32_t registerDecoder(INetPortEntry* decoder);
    void unregisterDecoder(int32_t port);
    int32_t registerPlayer(INetPortEntry* player);
    void unregisterPlayer(int32_t port);

    // Runs `call` with the first registered target of the key; false when
    // none has it or the source is shutting down (the data callback passes
    // `evenWhenShuttingDown`).
    bool withSession(int32_t clientIndex, const std::function<void(INetSessionEntry&)>& call,
                     bool evenWhenShuttingDown = false);
    bool withDecoder(int32_t port, const std::function<void(INetPortEntry&)>& call);
    bool withPlayer(int32_t port, const std::function<void(INetPortEntry&)>& call);
    // The first registered player with an open port.
    bool withFirstPlayer(const std::function<void(INetPortEntry&)>& call);

    void beginShutdown() { m_shutdown.store(true); }
    bool shuttingDown() const { return m_shutdown.load(); }

    // Talnor's notification: 4 raises every session's throttle, 10 hands the
    // oldest user message to the session of its sender, others go to the
    // session of the client as an event. Nothing while shutting down.
    void readLastMessage(int32_t code, int32_t clientIndex);
    // Every session raises its throttle (code 4 and the picture watchdog).
    void raiseAllThrottles();

    // The sound volume word of a value from 0 to 1; 0 while muted.
    static uint16_t volumeWord(double value, bool mute);

private:
    template <class T>
    bool routeLocked(std::unique_lock<std::mutex>& lock, T* target, const std::function<void(T&)>& call);
    void waitIdle(std::unique_lock<std::mutex>& lock, const void* target);
    int32_t registerPort(std::vector<INetPortEntry*>& into, INetPortEntry* entry);
    int32_t findFreePortLocked() const;
    void unregisterPort(std::vector<INetPortEntry*>& from, int32_t port);

    std::mutex m_lock; // guards the registries and the busy counts
    std::condition_variable m_idle;
    std::vector<INetSessionEntry*> m_sessions;
    std::vector<INetPortEntry*> m_decoders;
    std::vector<INetPortEntry*> m_players;
    std::map<const void*, int> m_busy; // running callbacks per target
    std::atomic<bool> m_shutdown{false};
};

} // namespace ox
