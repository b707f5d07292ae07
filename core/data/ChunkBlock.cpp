/*
 * Reads and builds chunk blocks in memory. Attach() fixes the readable range and stops at the
 * first chunk; callers then repeat HasChunk(), the getters and Next(). A writer must call Begin()
 * before AddChunk(), because each non-empty chunk rewrites bytes 4 to 7 as the outer length.
 */
#include "core/data/ChunkBlock.h"

#include "core/data/ByteStream.h"

// Yields 0 when the four bytes do not all lie inside the readable range.
uint32_t CChunkReader::readU32(int offset) const
{
    ox::ByteReader r(m_data, static_cast<size_t>(m_length));
    r.seek(static_cast<size_t>(offset));
    return r.u32();
}

uint32_t CChunkReader::Attach(const void* data, int length)
{
    m_data = static_cast<const uint8_t*>(data);
    m_length = (data && length > 0) ? length : 0;
    m_position = 0;
    if (m_length >= 8) {
        // A declared length can only shrink the range: 40 bytes declaring 20 become 28 readable,
        // while a declared 100 leaves 40.
        uint32_t inner = readU32(4);
        if (inner < static_cast<uint32_t>(m_length - 8))
            m_length = static_cast<int32_t>(inner) + 8;
        m_position = 8;
    }
    if (m_length < 4)
        return 0;
    return readU32(0);
}

bool CChunkReader::HasChunk() const
{
    // 64-bit sums: the chunk length is a 32-bit value from outside.
    if (int64_t(m_position) + 8 > m_length)
        return false;
    return int64_t(m_position) + 8 + int64_t(readU32(m_position + 4)) <= m_length;
}

uint32_t CChunkReader::GetTag() const
{
    return int64_t(m_position) + 8 <= m_length ? readU32(m_position) : 0;
}

uint32_t CChunkReader::GetLength() const
{
    return int64_t(m_position) + 8 <= m_length ? readU32(m_position + 4) : 0;
}

const uint8_t* CChunkReader::GetData() const
{
    // Only the head is checked here; HasChunk() must be true before GetLength() bytes are read.
    return int64_t(m_position) + 8 <= m_length ? m_data + m_position + 8 : nullptr;
}

void CChunkReader::Next()
{
    if (int64_t(m_position) + 8 > m_length)
        return;
    int64_t next = int64_t(m_position) + 8 + readU32(m_position + 4);
    // Past the end means no further chunk; keep the position in range.
    m_position = static_cast<int32_t>(next > m_length ? m_length : next);
}

bool CChunkWriter::Begin(uint32_t blockTag)
{
    m_buffer.clear();
    uint8_t head[8];
    ox::ByteWriter w(head, sizeof head);
    w.u32(blockTag);
    w.u32(0);
    return m_buffer.append(head, 8) == 8;
}

bool CChunkWriter::AddChunk(uint32_t tag, uint32_t length, const void* data)
{
    uint8_t head[8];
    ox::ByteWriter w(head, sizeof head);
    w.u32(tag);
    w.u32(length);
    if (length > 0x7FFFFFF0u || m_buffer.append(head, 8) <= 0)
        return false;
    if (m_buffer.append(data, static_cast<int>(length)) <= 0)
        return false;
    // One 5-byte chunk makes 8 + 8 + 5 = 21 bytes, so 13 is stored.
    if (m_buffer.length() >= 8) {
        ox::ByteWriter patch(m_buffer.data() + 4, 4);
        patch.u32(static_cast<uint32_t>(m_buffer.length() - 8));
    }
    return true;
}
