// A block device or an image file opened read-only for raw sector reads.
//
// Unbuffered opens use O_DIRECT, which needs aligned buffers, offsets and
// lengths: reads go through an aligned bounce buffer, and where the file
// system refuses O_DIRECT (at open, or for a read that is not aligned to its
// block size) the device falls back to buffered reads. Geometry: a block
// device answers its logical sector size and count (BLKSSZGET,
// BLKGETSIZE64); an image file has 512-byte sectors and as many as fit in
// its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace oxdisk {

class RawDevice {
public:
    static constexpr uint32_t kImageSectorBytes = 512;

    RawDevice() = default;
    ~RawDevice();
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    // 0 or an errno value. Only block devices and regular files are opened.
    int open(const std::string& path, bool unbuffered);
    int close();
    bool isOpen() const { return m_fd >= 0; }
    // True while reads go around the page cache.
    bool isUnbuffered() const { return m_direct; }

    // Sets the position for the next read; 0 or an errno value.
    int seek(int64_t position);
    int64_t position() const { return m_position; }
    // Reads at the position and advances it; `got` is less than count only at
    // the end of the device. 0 or an errno value.
    int read(void* buffer, size_t count, size_t& got);
    // 0 or an errno value.
    int geometry(uint32_t& bytesPerSector, uint64_t& sectorCount);

private:
    // pread from the position + got into out + got until count or the end.
    int readAt(uint8_t* out, size_t count, size_t& got);
    bool dropDirect();

    int m_fd = -1;
    bool m_direct = false;
    int64_t m_position = 0;
};

} // namespace oxdisk
