/*
 * Lets processes that use the same data folder share memory, lock it and post short messages to
 * each other. Object and socket names carry a hash of that folder, so programs with different data
 * folders normally stay apart. Mappings and mutexes keep a descriptor open beside the view,
 * because another process can shrink the object and a touch beyond its new end would raise SIGBUS;
 * intact() compares the present size with the expected one. Messages take a separate path: the
 * sender works out the receiver's socket from its pid, and the receiver must have called
 * MessageSocket::open() first.
 */
#include "platform/kernel/SharedMapping.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/kernel/Paths.h"

namespace oxp {

// Links and relative parts are resolved first, so two spellings of one folder give the same scope.
// If that fails, the folder is hashed as dataFolder() returned it. The text is always eight hex
// digits, with leading zeros.
std::string sharedScope()
{
    std::error_code ec;
    std::string folder = dataFolder();
    const auto canon = std::filesystem::weakly_canonical(folder, ec);
    if (!ec) folder = canon.string();
    uint32_t h = 2166136261u;
    for (unsigned char c : folder) {
        h ^= c;
        h *= 16777619u;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

std::string sharedObjectName(const std::string& name)
{
    return "/oxlen." + sharedScope() + "." + name;
}

namespace {

// Layout of a mutex object: a ready word set once the creator initialised it.
struct SharedMutexObject {
    // Zero in a new object, because ftruncate fills it with zeros; that is how other processes
    // tell an unfinished mutex from a usable one.
    uint32_t ready;
    uint32_t pad;
    pthread_mutex_t mutex;
};

} // namespace

// O_EXCL lets exactly one process become the creator, which sizes the object, initialises the
// mutex and then sets the ready word. The others wait for the size first and for the ready word
// second, in up to 1000 sleeps of 1 ms each. On failure m_mutex stays null, so valid() is false
// and lock() refuses.
NamedMutex::NamedMutex(const std::string& name)
{
    const std::string object = sharedObjectName(name);
    bool creator = false;
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        creator = true;
        if (ftruncate(fd, sizeof(SharedMutexObject)) != 0) {
            ::close(fd);
            shm_unlink(object.c_str());
            return;
        }
    } else if (errno == EEXIST) {
        fd = shm_open(object.c_str(), O_RDWR, 0600);
        if (fd < 0) return;
        // The creator may not have sized it yet.
        struct stat st {};
        // Mapping and reading the object before it has its full size would raise SIGBUS.
        for (int i = 0; i < 1000 && fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < sizeof(SharedMutexObject); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < sizeof(SharedMutexObject)) {
            ::close(fd);
            return;
        }
    } else {
        return;
    }
    void* view = mmap(nullptr, sizeof(SharedMutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        return;
    }
    // Kept for the size checks in intact(). If the duplicate cannot be made, m_fd is -1 and
    // intact() relies on the mapping.
    m_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ::close(fd);
    auto* obj = static_cast<SharedMutexObject*>(view);
    if (creator) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        // Robust: if an owner dies holding the lock, the next locker gets EOWNERDEAD instead of
        // waiting forever.
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&obj->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        // The release store pairs with the acquire loads below: whoever sees 1 also sees the
        // finished mutex.
        __atomic_store_n(&obj->ready, 1u, __ATOMIC_RELEASE);
    } else {
        for (int i = 0; i < 1000 && __atomic_load_n(&obj->ready, __ATOMIC_ACQUIRE) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (__atomic_load_n(&obj->ready, __ATOMIC_ACQUIRE) == 0) {
            munmap(view, sizeof(SharedMutexObject));
            if (m_fd >= 0) ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    m_view = view;
    m_mutex = &obj->mutex;
}

// Neither destroys the mutex nor removes its name, as other processes may still be using both.
NamedMutex::~NamedMutex()
{
    // A retired view stays mapped: see retire().
    if (m_view && !m_retired.load()) munmap(m_view, sizeof(SharedMutexObject));
    if (m_fd >= 0) ::close(m_fd);
}

bool NamedMutex::intact() const
{
    if (!m_mutex || m_retired.load()) return false;
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0) return true; // nothing to tell: trust the mapping
    return st.st_size >= 0 && static_cast<size_t>(st.st_size) >= sizeof(SharedMutexObject);
}

void NamedMutex::retire()
{
    // Several threads may notice the shrink together; the exchange lets one of them replace the
    // view.
    bool expected = false;
    if (!m_retired.compare_exchange_strong(expected, true)) return;
    // A thread that held the lock when the object was cut still lists the
    // mutex among its robust mutexes, and its next robust lock writes into
    // it: private zeroed memory at the same address takes those writes
    // instead of a SIGBUS. It is never unmapped, as the list may point there.
    mmap(m_view, sizeof(SharedMutexObject), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

bool NamedMutex::firstShrinkNotice()
{
    if (m_shrinkNoticed.load() || intact()) return false;
    // The exchange gives true to a single caller even when threads ask at the same moment.
    return !m_shrinkNoticed.exchange(true);
}

// The size is checked before the mutex is touched. Since the mutex is recursive, a thread that
// holds it may lock again and must unlock as many times.
bool NamedMutex::lock(bool* ownerDied)
{
    if (ownerDied) *ownerDied = false;
    if (!m_mutex || m_retired.load()) return false;
    if (!intact()) {
        retire();
        return false;
    }
    auto* m = static_cast<pthread_mutex_t*>(m_mutex);
    const int rc = pthread_mutex_lock(m);
    if (rc == EOWNERDEAD) {
        // Needed before the unlock, otherwise the mutex would become unusable for everyone. The
        // data it guards may be half written, which is what ownerDied tells the caller.
        pthread_mutex_consistent(m);
        if (ownerDied) *ownerDied = true;
        return true;
    }
    return rc == 0;
}

void NamedMutex::unlock()
{
    if (!m_mutex || m_retired.load()) return;
    if (!intact()) {
        retire();
        return;
    }
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_mutex));
}

// An existing object keeps its own size: asking for 4096 bytes when 8192 exist maps 8192, so
// callers go by size(). A size of 0 means open only, and fails when the name is missing.
bool NamedMapping::openOrCreate(const std::string& name, size_t size)
{
    close();
    const std::string object = sharedObjectName(name);
    int fd = shm_open(object.c_str(), O_RDWR, 0600);
    bool created = false;
    if (fd < 0) {
        if (size == 0) return false;
        fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // Another process may create the object between the two attempts; its object is then
        // opened instead.
        if (fd < 0 && errno == EEXIST) fd = shm_open(object.c_str(), O_RDWR, 0600);
        else if (fd >= 0) created = true;
        if (fd < 0) return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    size_t have = static_cast<size_t>(st.st_size);
    // An object of size zero was made but not yet sized, so it is sized here and counts as
    // created.
    if (created || have == 0) {
        // ftruncate zero-fills the new object.
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            return false;
        }
        have = size;
        created = true;
    }
    void* view = mmap(nullptr, have, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    // Kept open to see the object's size later (another process may shrink it).
    m_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ::close(fd);
    m_data = static_cast<uint8_t*>(view);
    m_size = have;
    m_created = created;
    return true;
}

bool NamedMapping::intact() const
{
    if (!m_data) return false;
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0) return true; // nothing to tell: trust the mapping
    return st.st_size >= 0 && static_cast<size_t>(st.st_size) >= m_size;
}

void NamedMapping::close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_data) munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_created = false;
}

void NamedMapping::unlink(const std::string& name)
{
    shm_unlink(sharedObjectName(name).c_str());
}

int unlinkAllSharedObjects()
{
    // POSIX shared memory objects are the files of /dev/shm.
    const std::string prefix = sharedObjectName("").substr(1);
    std::error_code ec;
    // Names are collected first, so the folder does not change while it is being walked.
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it("/dev/shm", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    int removed = 0;
    for (const std::string& name : names)
        if (shm_unlink(("/" + name).c_str()) == 0) ++removed;
    return removed;
}

// Sender and receiver each compute this path, so they meet only if both see the same runtime
// folder and data folder. An empty XDG_RUNTIME_DIR counts as unset.
std::string messageSocketPath(int pid)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : dataFolder();
    return folder + "/oxlen." + sharedScope() + "." + std::to_string(pid);
}

namespace {

bool socketAddress(const std::string& path, sockaddr_un& addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    // The path must fit with its terminating zero; a longer one is refused rather than cut, which
    // would name another socket.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

bool processAlive(int pid)
{
    // Signal 0 only tests for the process; EPERM means it exists but belongs to another user. The
    // check for pid > 0 matters because kill takes zero and negative values as process groups.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

bool postProcessMessage(int pid, uint32_t code, uint32_t wParam, uint32_t lParam)
{
    if (pid <= 0) return false;
    sockaddr_un addr;
    if (!socketAddress(messageSocketPath(pid), addr)) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    uint8_t bytes[12];
    const uint32_t words[3] = {code, wParam, lParam};
    // Lowest byte first, whatever the machine's own order: 0x0402 is sent as 02 04 00 00.
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 4; ++i) bytes[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    const ssize_t n = sendto(fd, bytes, sizeof bytes, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A full socket belongs to a process that has messages waiting: it is
    // there and will look, so the post counts as delivered.
    const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof bytes) || full;
}

MessageSocket::~MessageSocket()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
}

bool MessageSocket::open()
{
    if (m_fd >= 0) return true;
    m_path = messageSocketPath(static_cast<int>(getpid()));
    sockaddr_un addr;
    if (!socketAddress(m_path, addr)) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A killed process leaves its socket file behind, and pids are reused; bind would fail on the
    // old file.
    if (fd < 0) return false;
    ::unlink(m_path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool MessageSocket::receive(uint32_t& code, uint32_t& wParam, uint32_t& lParam)
{
    if (m_fd < 0) return false;
    // Larger than a message on purpose: a datagram of 13 bytes or more shows up as longer than 12
    // and is refused, instead of being cut to a valid length.
    uint8_t bytes[16];
    const ssize_t n = recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n != 12) return false;
    uint32_t words[3] = {};
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 4; ++i) words[w] |= static_cast<uint32_t>(bytes[4 * w + i]) << (8 * i);
    code = words[0];
    wParam = words[1];
    lParam = words[2];
    return true;
}

} // namespace oxp
