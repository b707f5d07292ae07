/*
 * Claims and frees client indices by locking one byte of a shared file for each, byte 5 for index
 * 5. The first claim opens the file, and the descriptor then stays open until destruction, because
 * the locks belong to that open file and closing it drops them. A claim held elsewhere fails at
 * once instead of waiting.
 */
#include "talnor/IndexLocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "talnor/Trace.h"

namespace talnor {
namespace {

constexpr char kLockFileName[] = "talnor-clients.lock";

bool setLock(int fd, int32_t index, short type)
{
    struct flock f {};
    f.l_type = type;
    f.l_whence = SEEK_SET;
    f.l_start = off_t(index);
    f.l_len = 1;
    f.l_pid = 0; // required for open-file-description locks
    while (::fcntl(fd, F_OFD_SETLK, &f) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

std::string IndexLocks::defaultPath()
{
    const char* dir = std::getenv("TALNOR_RUNTIME_DIR");
    if (!dir || !*dir)
        dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir)
        dir = std::getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    return std::string(dir) + "/" + kLockFileName;
}

IndexLocks::IndexLocks(std::string path) : m_path(std::move(path)) {}

IndexLocks::~IndexLocks()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool IndexLocks::open()
{
    if (m_fd >= 0)
        return true;
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        trace("Talnor: cannot open the lock file %s: %s\n", m_path.c_str(), std::strerror(errno));
    return m_fd >= 0;
}

bool IndexLocks::claim(int32_t index)
{
    std::lock_guard lock(m_lock);
    // Locks taken through one open file do not conflict, so claiming an index twice through this
    // object succeeds twice. The caller must track its own indices, as ClientTable does with its
    // entries.
    return index >= 0 && open() && setLock(m_fd, index, F_WRLCK);
}

void IndexLocks::release(int32_t index)
{
    std::lock_guard lock(m_lock);
    if (index >= 0 && m_fd >= 0)
        setLock(m_fd, index, F_UNLCK);
}

} // namespace talnor
