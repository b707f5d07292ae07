#include "platform/outside/diskaccess/RawDevice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oxdisk {

namespace {

constexpr size_t kDirectAlignment = 4096;

struct AlignedBuffer {
    void* p = nullptr;
    ~AlignedBuffer() { std::free(p); }
};

} // namespace

RawDevice::~RawDevice()
{
    close();
}

int RawDevice::open(const std::string& path, bool unbuffered)
{
    if (m_fd >= 0)
        return EBUSY;
    int flags = O_RDONLY | O_CLOEXEC;
    int fd = -1;
    if (unbuffered) {
        fd = ::open(path.c_str(), flags | O_DIRECT);
        // tmpfs and some others refuse O_DIRECT at open.
        if (fd < 0 && errno != EINVAL)
            return errno;
        m_direct = fd >= 0;
    }
    if (fd < 0)
        fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return errno;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        ::close(fd);
        m_direct = false;
        return err;
    }
    m_fd = fd;
    m_position = 0;
    return 0;
}

int RawDevice::close()
{
    if (m_fd < 0)
        return EBADF;
    int r = ::close(m_fd);
    m_fd = -1;
    m_direct = false;
    m_position = 0;
    return r == 0 ? 0 : errno;
}

int RawDevice::seek(int64_t position)
{
    if (m_fd < 0)
        return EBADF;
    if (position < 0)
        return EINVAL;
    m_position = position;
    return 0;
}

bool RawDevice::dropDirect()
{
    int fl = ::fcntl(m_fd, F_GETFL);
    if (fl < 0 || ::fcntl(m_fd, F_SETFL, fl & ~O_DIRECT) != 0)
        return false;
    m_direct = false;
    return true;
}

int RawDevice::readAt(uint8_t* out, size_t count, size_t& got)
{
    while (got < count) {
        ssize_t n = ::pread(m_fd, out + got, count - got, m_position + static_cast<int64_t>(got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

int RawDevice::read(void* buffer, size_t count, size_t& got)
{
    got = 0;
    if (m_fd < 0)
        return EBADF;
    if (count == 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int err = 0;
    if (m_direct) {
        AlignedBuffer bounce;
        size_t rounded = (count + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
        if (::posix_memalign(&bounce.p, kDirectAlignment, rounded) != 0)
            return ENOMEM;
        err = readAt(static_cast<uint8_t*>(bounce.p), count, got);
        if (got)
            std::memcpy(out, bounce.p, got);
        // An offset or length the file system cannot read directly: go on
        // through the page cache.
        if (err == EINVAL && dropDirect())
            err = readAt(out, count, got);
    } else {
        err = readAt(out, count, got);
    }
    m_position += static_cast<int64_t>(got);
    return err;
}

int RawDevice::geometry(uint32_t& bytesPerSector, uint64_t& sectorCount)
{
    if (m_fd < 0)
        return EBADF;
    struct stat st{};
    if (::fstat(m_fd, &st) != 0)
        return errno;
    if (S_ISBLK(st.st_mode)) {
        int sectorBytes = 0;
        uint64_t bytes = 0;
        if (::ioctl(m_fd, BLKSSZGET, &sectorBytes) != 0 || ::ioctl(m_fd, BLKGETSIZE64, &bytes) != 0)
            return errno;
        if (sectorBytes <= 0)
            return EINVAL;
        bytesPerSector = static_cast<uint32_t>(sectorBytes);
        sectorCount = bytes / static_cast<uint64_t>(sectorBytes);
        return 0;
    }
    bytesPerSector = kImageSectorBytes;
    sectorCount = static_cast<uint64_t>(st.st_size) / kImageSectorBytes;
    return 0;
}

} // namespace oxdisk
