/*
 * Maps a position in one continuous byte space onto a memory header or onto extents of several
 * drives, and reads across their borders piece by piece. The extents are described and opened
 * first, then sorted and closed by finish, and must be opened again by reopen before data is read.
 * Seek and read share one position, which counts the header bytes as well.
 */
#include "tracks/drives/DriveVolume.h"

#include <algorithm>
#include <cstring>
#include <new>

CDriveVolume::CDriveVolume() = default;

CDriveVolume::~CDriveVolume()
{
    free();
}

bool CDriveVolume::allocate(int32_t n)
{
    // The old set goes first, so a failed allocate leaves an empty volume. This also drops the
    // header, so setHeader must come after allocate.
    free();
    if (n < 0)
        return false;
    try {
        m_extents.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            m_extents.push_back(std::make_unique<VolumeExtent>());
    } catch (const std::bad_alloc&) {
        free();
        return false;
    }
    return true;
}

bool CDriveVolume::setExtent(int32_t index, int32_t driveNumber, int64_t start, int64_t volumeOffset, int64_t length,
                             int32_t order)
{
    if (index < 0 || index >= getExtentCount())
        return true;
    VolumeExtent& e = *m_extents[static_cast<size_t>(index)];
    if (e.drive.isOpen())
        return false;
    int64_t end = 0;
    // Both end sums are proven to fit here because read later adds these values unchecked. The
    // test precedes the open, so refused values leave the drive closed.
    if (start < 0 || volumeOffset < 0 || length < 0 || __builtin_add_overflow(start, length, &end) ||
        __builtin_add_overflow(volumeOffset, length, &end))
        return false;
    if (!e.drive.open(driveNumber))
        return false;
    e.start = start;
    e.volumeOffset = volumeOffset;
    e.length = length;
    e.order = order;
    e.driveNumber = driveNumber;
    return true;
}

bool CDriveVolume::finish()
{
    if (!allOpen())
        return false;
    // Only pointers move, since an extent holds a drive that cannot be copied. Offsets 0, 100, 50
    // with orders 1, 3, 2 sort to orders 1, 2, 3 and pass; orders 1, 2, 3 would become 1, 3, 2 and
    // fail. After a failure the drives stay open.
    std::stable_sort(m_extents.begin(), m_extents.end(),
                     [](const auto& a, const auto& b) { return a->volumeOffset < b->volumeOffset; });
    for (size_t i = 1; i < m_extents.size(); ++i)
        if (m_extents[i]->order < m_extents[i - 1]->order)
            return false;
    for (auto& e : m_extents)
        e->drive.close();
    // Gaps count towards the total: extents at 0 (length 100) and 150 (length 50) give 200, though
    // reading bytes 100 to 149 fails.
    m_total = m_extents.empty() ? 0 : m_extents.back()->volumeOffset + m_extents.back()->length;
    m_position = 0;
    return true;
}

bool CDriveVolume::reopen()
{
    // Extents already open are skipped, so after a failure a further call continues with those
    // still closed.
    for (auto& e : m_extents)
        if (!e->drive.isOpen() && !e->drive.open(e->driveNumber))
            return false;
    m_position = 0;
    return true;
}

bool CDriveVolume::allOpen() const
{
    for (const auto& e : m_extents)
        if (!e->drive.isOpen())
            return false;
    return true;
}

bool CDriveVolume::seek(int64_t offset, int origin)
{
    int64_t base = 0;
    switch (origin) {
    case kFromStart: base = 0; break;
    case kFromCurrent: base = m_position; break;
    case kFromEnd: base = getSize(); break;
    default: return false;
    }
    int64_t target = 0;
    // From the end, offset -1 is the last byte and 0 is refused. With a size of 0 every seek
    // fails.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target >= getSize())
        return false;
    m_position = target;
    return true;
}

bool CDriveVolume::read(void* buffer, int64_t count)
{
    if (count <= 0)
        return true;
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t h = m_headerLength;
    // Each pass serves one header or extent piece. With a 512-byte header, position 500 and count
    // 100, 12 bytes come from the header and 88 from extent offset 0. A failure keeps the pieces
    // already copied and the advanced position.
    while (count > 0) {
        int64_t piece = 0;
        if (m_position < 0) {
            return false;
        } else if (m_position < h) {
            piece = std::min(count, h - m_position);
            std::memcpy(out, m_header + m_position, static_cast<size_t>(piece));
        } else {
            const int64_t r = m_position - h;
            VolumeExtent* hit = nullptr;
            for (auto& e : m_extents)
                if (r >= e->volumeOffset && r - e->volumeOffset < e->length) {
                    hit = e.get();
                    break;
                }
            if (!hit)
                return false;
            // Stops at the extent's end. For start 4096, volumeOffset 1000, length 500, r 1200 and
            // count 400, the piece is 300 bytes from drive byte 4296.
            piece = std::min(count, hit->volumeOffset + hit->length - r);
            if (!hit->drive.setPosition(hit->start + (r - hit->volumeOffset), CPhysicalDrive::eFromStart) ||
                !hit->drive.read(out, piece))
                return false;
        }
        out += piece;
        m_position += piece;
        count -= piece;
    }
    return true;
}

void CDriveVolume::setHeader(const uint8_t* header, int32_t length)
{
    m_header = header;
    // A null header gets length 0, so read never touches the pointer. The position is not adjusted
    // to the new length.
    m_headerLength = header && length > 0 ? length : 0;
}

int32_t CDriveVolume::getDriveNumber(int32_t index) const
{
    if (index < 0 || index >= getExtentCount())
        return -1;
    return m_extents[static_cast<size_t>(index)]->driveNumber;
}

void CDriveVolume::free()
{
    m_extents.clear();
    m_total = 0;
    m_position = 0;
    m_header = nullptr;
    m_headerLength = 0;
}
