// Named file mappings shared between processes: POSIX shared memory objects
// "/oxlen.<scope>.<name>" (mode 0600), where <scope> is the FNV-1a hash of the
// canonical data folder, and named process-shared mutexes kept in companion
// objects of the same naming.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace oxp {

// FNV-1a (32-bit) hex hash of the canonical data folder.
std::string sharedScope();
// The object name "/oxlen.<scope>.<name>".
std::string sharedObjectName(const std::string& name);

// A process-shared, robust, recursive mutex living in its own shared object.
// A lock whose owner died is made consistent; lock() then reports it once.
class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool valid() const { return m_mutex != nullptr; }
    // False when the mutex is missing or its object was made smaller by
    // another process (touching it would raise SIGBUS); ownerDied tells a
    // recovered lock.
    bool lock(bool* ownerDied = nullptr);
    // Does nothing once the object was made smaller.
    void unlock();
    // False when the object no longer holds the whole mutex.
    bool intact() const;
    // True the first time it is asked after the object was found smaller.
    bool firstShrinkNotice();

private:
    // The object was made smaller: the view becomes private zeroed memory.
    void retire();

    int m_fd = -1; // kept open to see the object's size before each use
    void* m_view = nullptr;
    void* m_mutex = nullptr;
    std::atomic<bool> m_retired{false};
    std::atomic<bool> m_shrinkNoticed{false};
};

// A mapping opened by name, or created zero-filled (mode 0600) when missing.
class NamedMapping {
public:
    NamedMapping() = default;
    ~NamedMapping() { close(); }
    NamedMapping(const NamedMapping&) = delete;
    NamedMapping& operator=(const NamedMapping&) = delete;

    // Opens the existing object (its own size) or creates one of `size` bytes.
    bool openOrCreate(const std::string& name, size_t size);
    // Unmaps.
    void close();
    // Removes the name (the mapping stays valid where it is mapped).
    static void unlink(const std::string& name);

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool created() const { return m_created; }
    bool mapped() const { return m_data != nullptr; }
    // False when the object became smaller than the mapping (another process
    // truncated it): touching the lost part would raise SIGBUS. Checked under
    // the block's mutex before each access.
    bool intact() const;

private:
    int m_fd = -1;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_created = false;
};

// Removes the names of every shared object of this data folder (blocks and
// mutexes, also those a killed run left); mappings stay valid where they
// are mapped. The number removed.
int unlinkAllSharedObjects();

// Messages between processes: a 12-byte little-endian datagram
// {code, wParam, lParam} to the Unix socket "oxlen.<scope>.<pid>" in
// $XDG_RUNTIME_DIR (else the data folder). A process's "window" is its pid.
std::string messageSocketPath(int pid);
// True while process `pid` runs.
bool processAlive(int pid);
// True when the socket of `pid` took the datagram, or is full (its process
// has messages waiting). Never waits.
bool postProcessMessage(int pid, uint32_t code, uint32_t wParam, uint32_t lParam);

// The receiving end of this process's message socket.
class MessageSocket {
public:
    MessageSocket() = default;
    ~MessageSocket();
    MessageSocket(const MessageSocket&) = delete;
    MessageSocket& operator=(const MessageSocket&) = delete;

    bool open();
    int fd() const { return m_fd; }
    // Reads one datagram without waiting; false when none or it is malformed.
    bool receive(uint32_t& code, uint32_t& wParam, uint32_t& lParam);

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace oxp
