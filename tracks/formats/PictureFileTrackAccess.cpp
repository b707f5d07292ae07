/*
 * Presents a single file as a track of exactly one picture, at position 0. The file holds the data
 * first and a fixed-size header last, with a mark at the very start and another in the final four
 * bytes. Open checks both marks, records the data length and allocates the buffer; the read
 * methods depend on that state and refuse to run without a source.
 */
#include "tracks/formats/PictureFileTrackAccess.h"

#include <cstring>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/log/Trace.h"
#include "tracks/drives/DataSource.h"

CPictureFileTrackAccess::CPictureFileTrackAccess() = default;

CPictureFileTrackAccess::~CPictureFileTrackAccess()
{
    CPictureFileTrackAccess::Close();
}

void CPictureFileTrackAccess::Close()
{
    CloseBase();
    m_dataLength = 0;
}

bool CPictureFileTrackAccess::Open(CDataSource* source, int32_t)
{
    Close();
    if (!source)
        return false;
    const int64_t size = source->GetSize();
    // The data starts with its 4-byte mark, so it is never shorter than that.
    if (size >= kMaxFileBytes || size < kHeaderBytes + 4)
        return false;
    uint8_t mark[4];
    if (!source->SeekTo(0) || !source->Read(mark, 4) || ox::ByteReader(mark, 4).u32() != kDataMark)
        return false;
    if (!source->SeekTo(size - 4) || !source->Read(mark, 4) || ox::ByteReader(mark, 4).u32() != kHeaderMark)
        return false;
    m_dataLength = static_cast<int32_t>(size - kHeaderBytes);
    m_slotCount = 1;
    m_first = m_last = m_current = 0;
    m_userValue = -1;
    // The buffer takes the whole file plus a 4-byte length field: a 1000-byte file needs 1004
    // bytes, exactly what ReadPictureSized fills.
    if (!m_entry.Set(0, source->GetName() ? source->GetName() : "", -1) ||
        !AllocateBuffer(static_cast<int32_t>(size) + 4)) {
        CloseBase();
        m_dataLength = 0;
        return false;
    }
    m_entry.SetFlag(0);
    m_source = source;
    return true;
}

bool CPictureFileTrackAccess::ReadPictureSized(int32_t bytes)
{
    Trace("+++ Reading picture %d\n", m_current);
    // The caller must offer at least the buffer's full capacity, even if the picture is shorter.
    if (m_current < m_first || m_current > m_last || bytes < m_capacity || !m_source)
        return false;
    const size_t d = static_cast<size_t>(m_dataLength);
    // Goes through a temporary copy because the buffer wants the header ahead of the data, the
    // reverse of the file's order.
    std::vector<uint8_t> file(d + kHeaderBytes);
    if (!m_source->SeekTo(0) || !m_source->Read(file.data(), file.size()))
        return false;
    // Header first, then the data length and the data.
    uint8_t* out = m_buffer.get();
    std::memcpy(out, file.data() + d, kHeaderBytes);
    ox::ByteWriter(out + kHeaderBytes, 4).u32(static_cast<uint32_t>(m_dataLength));
    std::memcpy(out + kHeaderBytes + 4, file.data(), d);
    m_length = m_dataLength + kHeaderBytes + 4;
    return true;
}

bool CPictureFileTrackAccess::ReadHeaderSized(int32_t)
{
    Trace("+++ Reading header %d\n", m_current);
    if (m_current < m_first || m_current > m_last || !m_source)
        return false;
    // The data length doubles as the header's file offset. The header overwrites the start of any
    // picture already in the buffer.
    if (!m_source->SeekTo(m_dataLength) || !m_source->Read(m_buffer.get(), kHeaderBytes))
        return false;
    m_length = kHeaderBytes;
    return true;
}

void CPictureFileTrackAccess::DescribeTo(CListCursor& cursor)
{
    cursor.SetOwner(&m_entry, 0, 0);
}
