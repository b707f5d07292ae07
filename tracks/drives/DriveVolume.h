// CDriveVolume: one byte space made of extents on several physical drives,
// with an optional header held in memory in front of it. Backup media that
// span drives are read through it.
//
// Cycle: allocate(n) -> setExtent for each extent (opens its drive) ->
// finish (sorts by volume offset, checks the order numbers, learns the total,
// closes the drives) -> reopen -> seek/read -> free.
//
// Positions count from the start of the header: the header takes bytes
// 0..H-1, the extent space H..H+total-1 (getSize() = H + total).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tracks/drives/PhysicalDrive.h"

struct VolumeExtent {
    CPhysicalDrive drive;
    int64_t start = 0;        // byte offset of the extent on its drive
    int64_t volumeOffset = 0; // where the extent starts in the extent space
    int64_t length = 0;
    int32_t order = 0;        // the extent's sequence number on the medium
    int32_t driveNumber = 0;  // the drive to reopen
};

class CDriveVolume {
public:
    CDriveVolume();
    ~CDriveVolume();
    CDriveVolume(const CDriveVolume&) = delete;
    CDriveVolume& operator=(const CDriveVolume&) = delete;

    // A new set of n closed extents in place of the old one; false when
    // memory runs out or n is negative.
    bool allocate(int32_t n);
    // Opens the drive and stores the mapping. An index outside the set is
    // ignored (true). False when the extent's drive is already open, the
    // drive cannot be opened, or a value is negative or overflows.
    bool setExtent(int32_t index, int32_t driveNumber, int64_t start, int64_t volumeOffset, int64_t length,
                   int32_t order);
    // Every extent must be open; sorts them by volume offset, requires order
    // numbers that do not decrease, closes the drives, sets the total.
    bool finish();
    // Opens every closed extent again; false at the first failure. Position 0.
    bool reopen();
    bool allOpen() const;
    // Where a seek counts from: the end is the whole size's.
    enum SeekOrigin : int { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };
    // The new position must lie in 0..getSize() - 1, else false and the
    // position stays.
    bool seek(int64_t offset, int origin);
    // count bytes at the position; false when a byte lies outside the header
    // and the extents or a drive read fails.
    bool read(void* buffer, int64_t count);
    // The header in front of the extent space (not owned; must outlive reads).
    void setHeader(const uint8_t* header, int32_t length);
    int64_t getHeaderLength() const { return m_headerLength; }
    int64_t getSize() const { return m_headerLength + m_total; }
    int64_t getPosition() const { return m_position; }
    int32_t getExtentCount() const { return static_cast<int32_t>(m_extents.size()); }
    // Drive number of that extent, -1 for an index outside the set.
    int32_t getDriveNumber(int32_t index) const;
    // Destroys all extents (closing their drives) and resets the fields.
    void free();

private:
    std::vector<std::unique_ptr<VolumeExtent>> m_extents;
    int64_t m_total = 0;
    int64_t m_position = 0;
    const uint8_t* m_header = nullptr;
    int32_t m_headerLength = 0;
};
