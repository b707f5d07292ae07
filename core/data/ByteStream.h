// The one checked byte reader and writer of the program.
//
// A reader holds its begin and end; reading past the end sets a sticky error
// and returns zero. A writer into a fixed span sets a sticky overflow flag and
// writes nothing past its end; a writer into a vector grows it.
// Little-endian by default; the *BE forms read and write big-endian (MP4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size)
        : m_begin(static_cast<const uint8_t*>(data)), m_pos(m_begin), m_end(m_begin + (data ? size : 0)) {}
    explicit ByteReader(const std::vector<uint8_t>& v) : ByteReader(v.data(), v.size()) {}

    bool ok() const { return !m_error; }
    bool failed() const { return m_error; }
    size_t remaining() const { return static_cast<size_t>(m_end - m_pos); }
    size_t position() const { return static_cast<size_t>(m_pos - m_begin); }
    size_t size() const { return static_cast<size_t>(m_end - m_begin); }
    const uint8_t* current() const { return m_pos; }
    const uint8_t* begin() const { return m_begin; }
    bool atEnd() const { return m_pos == m_end; }

    // Moves to an absolute offset; an offset past the end is an error.
    bool seek(size_t offset)
    {
        if (offset > size()) return fail();
        m_pos = m_begin + offset;
        return true;
    }
    bool skip(size_t n)
    {
        if (n > remaining()) return fail();
        m_pos += n;
        return true;
    }
    // True when n bytes remain; otherwise sets the error.
    bool need(size_t n) { return n <= remaining() ? true : fail(); }

    uint8_t u8() { return static_cast<uint8_t>(readLE(1)); }
    uint16_t u16() { return static_cast<uint16_t>(readLE(2)); }
    uint32_t u32() { return static_cast<uint32_t>(readLE(4)); }
    uint64_t u64() { return readLE(8); }
    int8_t i8() { return static_cast<int8_t>(u8()); }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    double f64()
    {
        uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    uint16_t u16BE() { return static_cast<uint16_t>(readBE(2)); }
    uint32_t u24BE() { return static_cast<uint32_t>(readBE(3)); }
    uint32_t u32BE() { return static_cast<uint32_t>(readBE(4)); }
    uint64_t u64BE() { return readBE(8); }

    // Copies n bytes out; on a short read the target is zero-filled.
    bool bytes(void* out, size_t n)
    {
        if (n > remaining()) {
            if (out && n) std::memset(out, 0, n);
            return fail();
        }
        if (n) std::memcpy(out, m_pos, n);
        m_pos += n;
        return true;
    }
    // A view of the next n bytes (null on error), and moves past them.
    const uint8_t* span(size_t n)
    {
        if (n > remaining()) { fail(); return nullptr; }
        const uint8_t* p = m_pos;
        m_pos += n;
        return p;
    }
    // A text field of fixed width: the bytes up to the first NUL inside it.
    std::string fixedString(size_t width)
    {
        const uint8_t* p = span(width);
        if (!p) return {};
        size_t len = 0;
        while (len < width && p[len]) ++len;
        return std::string(reinterpret_cast<const char*>(p), len);
    }

private:
    bool fail()
    {
        m_error = true;
        m_pos = m_end;
        return false;
    }
    uint64_t readLE(size_t n)
    {
        if (n > remaining()) { fail(); return 0; }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(m_pos[i]) << (8 * i);
        m_pos += n;
        return v;
    }
    uint64_t readBE(size_t n)
    {
        if (n > remaining()) { fail(); return 0; }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | m_pos[i];
        m_pos += n;
        return v;
    }

    const uint8_t* m_begin = nullptr;
    const uint8_t* m_pos = nullptr;
    const uint8_t* m_end = nullptr;
    bool m_error = false;
};

// Writes into a growing vector (never overflows) or into a fixed span (sticky
// overflow flag; nothing is written past the end).
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : m_vec(&out), m_vecStart(out.size()) {}
    ByteWriter(void* data, size_t size) : m_fixed(static_cast<uint8_t*>(data)), m_capacity(size) {}

    bool ok() const { return !m_overflow; }
    bool overflowed() const { return m_overflow; }
    size_t position() const { return m_vec ? m_vec->size() - m_vecStart : m_pos; }

    void u8(uint8_t v) { putLE(v, 1); }
    void u16(uint16_t v) { putLE(v, 2); }
    void u32(uint32_t v) { putLE(v, 4); }
    void u64(uint64_t v) { putLE(v, 8); }
    void i16(int16_t v) { putLE(static_cast<uint16_t>(v), 2); }
    void i32(int32_t v) { putLE(static_cast<uint32_t>(v), 4); }
    void i64(int64_t v) { putLE(static_cast<uint64_t>(v), 8); }
    void f64(double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        u64(bits);
    }
    void u16BE(uint16_t v) { putBE(v, 2); }
    void u24BE(uint32_t v) { putBE(v, 3); }
    void u32BE(uint32_t v) { putBE(v, 4); }
    void u64BE(uint64_t v) { putBE(v, 8); }
    void bytes(const void* data, size_t n)
    {
        uint8_t* p = room(n);
        if (p && n) std::memcpy(p, data, n);
    }
    void zeros(size_t n)
    {
        uint8_t* p = room(n);
        if (p && n) std::memset(p, 0, n);
    }
    // A text in a field of fixed width, cut to width − 1 and NUL-padded.
    void fixedString(std::string_view text, size_t width)
    {
        uint8_t* p = room(width);
        if (!p || !width) return;
        std::memset(p, 0, width);
        std::memcpy(p, text.data(), text.size() < width ? text.size() : width - 1);
    }
    // Overwrites a little-endian u32 at an absolute position already written.
    void patchU32(size_t at, uint32_t v)
    {
        uint8_t* base = m_vec ? m_vec->data() + m_vecStart : m_fixed;
        if (at + 4 > position()) { m_overflow = true; return; }
        for (int i = 0; i < 4; ++i) base[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void patchU32BE(size_t at, uint32_t v)
    {
        uint8_t* base = m_vec ? m_vec->data() + m_vecStart : m_fixed;
        if (at + 4 > position()) { m_overflow = true; return; }
        for (int i = 0; i < 4; ++i) base[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }

private:
    uint8_t* room(size_t n)
    {
        if (m_overflow) return nullptr;
        if (m_vec) {
            size_t old = m_vec->size();
            m_vec->resize(old + n);
            return m_vec->data() + old;
        }
        if (n > m_capacity - m_pos) {
            m_overflow = true;
            return nullptr;
        }
        uint8_t* p = m_fixed + m_pos;
        m_pos += n;
        return p;
    }
    void putLE(uint64_t v, size_t n)
    {
        uint8_t* p = room(n);
        if (p) for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void putBE(uint64_t v, size_t n)
    {
        uint8_t* p = room(n);
        if (p) for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    }

    std::vector<uint8_t>* m_vec = nullptr;
    size_t m_vecStart = 0;
    uint8_t* m_fixed = nullptr;
    size_t m_capacity = 0;
    size_t m_pos = 0;
    bool m_overflow = false;
};

// Four-character tag as a u32 whose first character is the lowest byte.
constexpr uint32_t fourCC(const char (&s)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

} // namespace ox
