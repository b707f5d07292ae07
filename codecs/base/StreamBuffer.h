// CStreamBuffer: the byte and bit reader over one block of compressed data in
// memory that the software decoders read from. It does not own the data.
// Reading past the end throws DemuxExcept 2 ("End of stream"), which tells a
// decoder that the block is used up. Bits are read most significant first.
#pragma once

#include <cstdint>

class CStreamBuffer {
public:
    // Makes bytes 0 .. n - 2 readable: attach a block of L bytes with n = L + 1.
    void Attach(const uint8_t* bytes, int32_t n);
    // The next read starts at byte i; positions outside the data are clamped
    // (before the block: the first byte; past it: the end).
    void Seek(int64_t i);
    // n bits, 0 to 32.
    uint32_t GetBits(int n);
    // GetBits without moving.
    uint32_t PeekBits(int n);
    // Moves n bytes on (whole bytes; the current byte's bits are dropped);
    // never past the end, never before the start.
    void Skip(int64_t n);
    // Copies the n bytes after the current one; copies what there is and
    // throws when the data ends first.
    void Read(uint8_t* destination, int32_t n);
    uint8_t ReadByte();
    // The bytes after the current one: pointer and count (0 at the end).
    int32_t GetRemaining(const uint8_t** pointer, int32_t* length) const;
    // Drops the rest of the current byte: the next read starts at a byte.
    void AlignToByte() { m_bitsLeft = 0; }

    // Index of the byte being read (-1 before the first), the end index and
    // the byte the next whole-byte read starts at.
    int32_t position() const { return m_pos; }
    int32_t end() const { return m_end; }
    int64_t nextPosition() const { return static_cast<int64_t>(m_pos) + 1; }
    int bitsLeft() const { return m_bitsLeft; }
    const uint8_t* data() const { return m_data; }
    // Grows with every Attach and Seek: a reader that keeps its own pointers
    // into the data tells by it that the data or the position was changed
    // (even to the same address).
    uint32_t changeCount() const { return m_changeCount; }

private:
    const uint8_t* m_data = nullptr;
    int32_t m_end = 0;     // first byte index that can no longer be read
    int32_t m_pos = -1;    // byte being read
    int m_bitsLeft = 0;    // unread bits of m_data[m_pos]
    uint32_t m_changeCount = 0;
};
