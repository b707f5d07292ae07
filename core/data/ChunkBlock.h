// Chunk blocks: an 8-byte outer head {u32 block tag, u32 length after the
// head} followed by tagged chunks {u32 tag, u32 length, data}.
#pragma once

#include <cstdint>

#include "core/data/ByteBuffer.h"

class CChunkReader {
public:
    // Takes the block and moves to its first chunk; returns the block tag, or
    // 0 when fewer than 4 bytes are readable.
    uint32_t Attach(const void* data, int length);
    bool HasChunk() const;
    uint32_t GetTag() const;
    uint32_t GetLength() const;
    const uint8_t* GetData() const;
    void Next();

    int Position() const { return m_position; }
    int ReadableLength() const { return m_length; }

protected:
    uint32_t readU32(int offset) const;

    const uint8_t* m_data = nullptr;
    int32_t m_length = 0;
    int32_t m_position = 0;
};

class CChunkWriter : public CChunkReader {
public:
    CChunkWriter() = default;
    ~CChunkWriter() = default;

    void Clear() { m_buffer.clear(); }
    CByteBuffer& GetBuffer() { return m_buffer; }
    bool Begin(uint32_t blockTag);
    bool Reset(uint32_t blockTag) { return Begin(blockTag); }
    // Appends one chunk; an empty chunk returns false and leaves its head
    // without updating the outer length.
    bool AddChunk(uint32_t tag, uint32_t length, const void* data);
    // Points the reader part at the block being built.
    uint32_t AttachOwn() { return Attach(m_buffer.data(), m_buffer.length()); }

private:
    CByteBuffer m_buffer;
};
