#include "core/files/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/Trace.h"

namespace ox {

namespace {

std::atomic<AtomicFileHook> g_hook{nullptr};

void step(AtomicFileStep s, const std::string& path)
{
    if (AtomicFileHook hook = g_hook.load())
        hook(s, path.c_str());
}

bool fail(std::string* error, const std::string& what, int err)
{
    if (error != nullptr)
        *error = what + ": " + std::strerror(err);
    return false;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the renames in the folder durable; a failure here loses nothing that
// was not already at risk, so it is not reported.
void syncFolder(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool writeAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Copies source to target through a temporary file (for file systems
// without hard links).
bool copyFile(const std::string& source, const std::string& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    uint8_t buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(out, buffer, static_cast<size_t>(n));
    }
    if (ok)
        ok = ::fsync(out) == 0;
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    ::close(in);
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

// "<path>~" takes the current content of path, which itself stays in place.
// Done by a hard link renamed over the old backup, so no moment exists
// without a whole backup or without the target.
void keepBackup(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return; // nothing to keep
    const std::string backup = backupName(path);
    const std::string temp = backup + ".tmp";
    ::unlink(temp.c_str());
    if (::link(path.c_str(), temp.c_str()) != 0 && !copyFile(path, temp)) {
        Trace("Backup of %s not kept: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    if (::rename(temp.c_str(), backup.c_str()) != 0) {
        Trace("Backup of %s not kept: %s\n", path.c_str(), std::strerror(errno));
        ::unlink(temp.c_str());
        return;
    }
    step(AtomicFileStep::BackupKept, path);
}

} // namespace

void setAtomicFileHook(AtomicFileHook hook)
{
    g_hook.store(hook);
}

std::string atomicTempName(const std::string& path)
{
    return path + ".tmp";
}

std::string backupName(const std::string& path)
{
    return path + "~";
}

bool removeLeftovers(const std::string& path)
{
    ::unlink((backupName(path) + ".tmp").c_str());
    return ::unlink(atomicTempName(path).c_str()) == 0;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, BackupMode backup,
                         std::string* error)
{
    if (path.empty())
        return fail(error, "no file name", EINVAL);
    const std::string temp = atomicTempName(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(error, "cannot create " + temp, errno);
    // A file left by an older run may carry wider rights.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data, size) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(error, "cannot write " + temp, err);
    }
    step(AtomicFileStep::TempWritten, path);
    if (backup == BackupMode::KeepPrevious)
        keepBackup(path);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return fail(error, "cannot rename " + temp + " to " + path, err);
    }
    syncFolder(path);
    return true;
}

bool replaceFileWith(const std::string& path, const std::string& source, BackupMode backup, std::string* error)
{
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(error, "cannot open " + source, errno);
    const bool synced = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!synced)
        return fail(error, "cannot flush " + source, err);
    if (backup == BackupMode::KeepPrevious)
        keepBackup(path);
    if (::rename(source.c_str(), path.c_str()) != 0)
        return fail(error, "cannot rename " + source + " to " + path, errno);
    syncFolder(path);
    return true;
}

TempFileWrite::TempFileWrite(std::string path) : m_path(std::move(path)), m_temp(atomicTempName(m_path))
{
    // A device or FIFO (/dev/null, a pipe) is written in place: renaming a
    // file over it would put a plain file in its stead.
    struct stat st {};
    if (::stat(m_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        m_temp = m_path;
        m_inPlace = true;
        return;
    }
    // A temporary file an earlier write left is not taken for this one.
    ::unlink(m_temp.c_str());
}

TempFileWrite::~TempFileWrite()
{
    if (!m_done && !m_inPlace)
        ::unlink(m_temp.c_str());
}

bool TempFileWrite::commit(std::string* error)
{
    m_done = true;
    if (m_inPlace)
        return true;
    if (::chmod(m_temp.c_str(), 0600) != 0) {
        const int err = errno;
        ::unlink(m_temp.c_str());
        return fail(error, "cannot use " + m_temp, err);
    }
    if (!replaceFileWith(m_path, m_temp, BackupMode::None, error)) {
        ::unlink(m_temp.c_str());
        return false;
    }
    return true;
}

} // namespace ox
