/*
 * Turns POSIX descriptor calls into the all-or-nothing reads and writes that a track format
 * expects. Open sets the mode and takes the descriptor; Read, Write, Seek and Tell then share its
 * one file offset, and Close gives it back. Failed system calls in Open, Read, Write, Seek and
 * Flush leave their errno in m_lastError.
 */
#include "tracks/drives/WinFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CWinFile::CWinFile() = default;

CWinFile::~CWinFile()
{
    CWinFile::Close();
}

void CWinFile::Reset()
{
    m_fd = -1;
    m_spare = 0;
    CDataSource::Reset();
}

void CWinFile::Close()
{
    if (m_fd >= 0) {
        if (m_mode == eModeReadWrite || m_mode == eModeCreate)
            ::fdatasync(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }
    CDataSource::Close();
}

bool CWinFile::Open(const char* name, int32_t mode)
{
    // Must come before m_mode changes: Close looks at the old mode to decide whether the old file
    // needs fdatasync.
    Close();
    m_mode = mode;
    if (!name || !*name) {
        m_lastError = ENOENT;
        return false;
    }
    int flags = O_CLOEXEC;
    if (mode == eModeCreate)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if (mode == eModeReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    // Tracks show what the cameras saw: only the user reads them.
    int fd = ::open(name, flags, 0600);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    struct stat st{};
    // A directory can be opened read-only, so it is refused here. When fstat fails, st is still
    // zeroed, S_ISDIR is false and errno is what gets stored.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        m_lastError = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return false;
    }
    if (mode != eModeCreate)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    if (!SetName(name)) {
        ::close(fd);
        m_lastError = ENOMEM;
        return false;
    }
    // Set only once the checks above have passed, so a failed Open leaves the object closed.
    m_fd = fd;
    SetSize(st.st_size);
    return true;
}

bool CWinFile::Read(void* buffer, size_t count)
{
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            return false;
        }
        // End of file before count bytes: the result is false, but no errno is recorded.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done == count;
}

bool CWinFile::Write(const void* buffer, size_t count)
{
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            return false;
        }
        // A call may take only part: with count 100 and 60 bytes taken, the next call writes 40
        // from offset 60.
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CWinFile::Seek(int64_t offset, SeekFrom from)
{
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    if (::lseek(m_fd, offset, from == SeekFrom::eStart ? SEEK_SET : SEEK_CUR) < 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

int64_t CWinFile::Tell()
{
    if (m_fd < 0)
        return 0;
    off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : pos;
}

int32_t CWinFile::Extend(int32_t count, int32_t)
{
    return count;
}

bool CWinFile::Flush()
{
    if (m_fd < 0 || m_mode == eModeRead)
        return true;
    if (::fdatasync(m_fd) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}
