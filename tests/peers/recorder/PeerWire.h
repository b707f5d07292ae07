// The recorder peer's own framing and parsing of the recorder protocol,
// written from the wire layout and independent of the client's header and
// list classes, so the peers check the client instead of sharing its blind
// spots.
//
// Command header, 18 bytes little-endian: u16 Target, u16 Com, u16 Ident,
// u16 Ack, u32 LParam, u32 DataLen, u16 sum of bytes 0-15.
// Parameter list: items {u16 length, u16 tag, length bytes}, closed by the
// end item {0, 0xFFFF}; an item's bytes may hold a whole list. Pair items:
// {u16 key, u16 value} (2133), {u16 key, u32 value} (2143), {u16 key, text
// with NUL} (2173).
// Sub-protocol frame head, 6 bytes: 0x1B, type, sub-code, u16 data length,
// XOR of the five bytes before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace oxpeer::wire {

using Bytes = std::vector<uint8_t>;

inline uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void append16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void append32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---- command header ----

constexpr size_t kHeaderSize = 18;

struct Header {
    uint16_t target = 0;
    uint16_t com = 0;
    uint16_t ident = 0;
    uint16_t ack = 0;
    uint32_t lParam = 0;
    uint32_t dataLen = 0;
};

inline Header makeHeader(uint16_t target, uint16_t com, uint16_t ident, uint16_t ack, uint32_t lParam,
                         uint32_t dataLen)
{
    Header h;
    h.target = target;
    h.com = com;
    h.ident = ident;
    h.ack = ack;
    h.lParam = lParam;
    h.dataLen = dataLen;
    return h;
}

inline uint16_t headerSum(const uint8_t* p)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
        sum += p[i];
    return static_cast<uint16_t>(sum);
}

// Writes the 18 header bytes to `out`.
inline void writeHeader(uint8_t* out, const Header& h)
{
    put16(out, h.target);
    put16(out + 2, h.com);
    put16(out + 4, h.ident);
    put16(out + 6, h.ack);
    put32(out + 8, h.lParam);
    put32(out + 12, h.dataLen);
    put16(out + 16, headerSum(out));
}

// Reads the 18 header bytes at `in`; false when the sum does not match (the
// fields are read all the same).
inline bool readHeader(const uint8_t* in, Header& h)
{
    h.target = get16(in);
    h.com = get16(in + 2);
    h.ident = get16(in + 4);
    h.ack = get16(in + 6);
    h.lParam = get32(in + 8);
    h.dataLen = get32(in + 12);
    return get16(in + 16) == headerSum(in);
}

// ---- parameter lists ----

constexpr uint16_t kEndTag = 0xFFFF;
constexpr uint16_t kTagShortPair = 2133;
constexpr uint16_t kTagLongPair = 2143;
constexpr uint16_t kTagTextPair = 2173;

// Builds a list; it always ends with the end item.
class ListWriter {
public:
    ListWriter() { reset(); }
    void reset()
    {
        m_bytes.clear();
        append16(m_bytes, 0);
        append16(m_bytes, kEndTag);
    }
    // False (nothing added) when the item is longer than its length field holds.
    bool add(uint16_t tag, const void* data, size_t length)
    {
        if (length > 0xFFFF)
            return false;
        m_bytes.resize(m_bytes.size() - 4);
        append16(m_bytes, static_cast<uint16_t>(length));
        append16(m_bytes, tag);
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + length);
        append16(m_bytes, 0);
        append16(m_bytes, kEndTag);
        return true;
    }
    bool add(uint16_t tag, const Bytes& data) { return add(tag, data.data(), data.size()); }
    bool addU32(uint16_t tag, uint32_t v)
    {
        uint8_t b[4];
        put32(b, v);
        return add(tag, b, sizeof b);
    }
    bool addText(uint16_t tag, const std::string& text) { return add(tag, text.c_str(), text.size() + 1); }
    bool addList(uint16_t tag, const ListWriter& list) { return add(tag, list.bytes()); }
    bool addShortPair(uint16_t key, uint16_t value)
    {
        uint8_t b[4];
        put16(b, key);
        put16(b + 2, value);
        return add(kTagShortPair, b, sizeof b);
    }
    bool addLongPair(uint16_t key, uint32_t value)
    {
        uint8_t b[6];
        put16(b, key);
        put32(b + 2, value);
        return add(kTagLongPair, b, sizeof b);
    }
    bool addTextPair(uint16_t key, const std::string& text)
    {
        Bytes b(2);
        put16(b.data(), key);
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        return add(kTagTextPair, b);
    }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// One received item: its tag and bytes; every value read checks the length.
struct Item {
    uint16_t tag = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;

    bool u8(uint8_t& v) const
    {
        if (length < 1)
            return false;
        v = data[0];
        return true;
    }
    bool u16(uint16_t& v) const
    {
        if (length < 2)
            return false;
        v = get16(data);
        return true;
    }
    bool u32(uint32_t& v) const
    {
        if (length < 4)
            return false;
        v = get32(data);
        return true;
    }
    bool key(uint16_t& k) const { return u16(k); }
    bool keyU16(uint16_t& k, uint16_t& v) const
    {
        if (length < 4)
            return false;
        k = get16(data);
        v = get16(data + 2);
        return true;
    }
    bool keyU32(uint16_t& k, uint32_t& v) const
    {
        if (length < 6)
            return false;
        k = get16(data);
        v = get32(data + 2);
        return true;
    }
    bool keyFirstByte(uint16_t& k, uint8_t& first) const
    {
        if (length < 3)
            return false;
        k = get16(data);
        first = data[2];
        return true;
    }
    // The bytes from `skip` on up to a NUL.
    std::string text(size_t skip = 0) const
    {
        std::string out;
        for (size_t i = skip; i < length && data[i] != 0; ++i)
            out.push_back(static_cast<char>(data[i]));
        return out;
    }
};

// Calls fn(const Item&) for each item up to the end item, an item that does
// not fit, or (with accepted tags) the first item of another tag; fn returns
// false to stop. False when the bytes do not begin with an item: a zero
// head, or a first tag that is not accepted.
template <class Fn>
bool walkList(const uint8_t* data, size_t length, Fn&& fn, std::initializer_list<uint16_t> accepted = {})
{
    auto acceptedTag = [&](uint16_t tag) {
        if (accepted.size() == 0)
            return true;
        for (uint16_t t : accepted)
            if (t == tag)
                return true;
        return false;
    };
    if (!data)
        length = 0;
    size_t at = 0;
    bool first = true;
    while (length - at >= 4) {
        const uint16_t itemLength = get16(data + at);
        const uint16_t tag = get16(data + at + 2);
        if (tag == kEndTag)
            return true;
        if ((itemLength == 0 && tag == 0) || !acceptedTag(tag))
            return !first;
        if (itemLength > length - at - 4)
            return true;
        first = false;
        if (!fn(Item{tag, data + at + 4, itemLength}))
            return true;
        at += 4 + itemLength;
    }
    return true;
}

// ---- sub-protocol frame head ----

constexpr size_t kSubHeadSize = 6;
constexpr uint8_t kSubStartMark = 0x1B;

inline Bytes subFrame(uint8_t type, uint8_t subCode, const Bytes& data)
{
    Bytes out = {kSubStartMark, type, subCode, static_cast<uint8_t>(data.size()),
                 static_cast<uint8_t>(data.size() >> 8), 0};
    out[5] = static_cast<uint8_t>(out[0] ^ out[1] ^ out[2] ^ out[3] ^ out[4]);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct SubHead {
    uint8_t type = 0;
    uint8_t subCode = 0;
    uint16_t dataLength = 0;
};

// False unless the six bytes carry the start mark and a right check byte.
inline bool readSubHead(const uint8_t* in, SubHead& h)
{
    if (in[0] != kSubStartMark || in[5] != (in[0] ^ in[1] ^ in[2] ^ in[3] ^ in[4]))
        return false;
    h.type = in[1];
    h.subCode = in[2];
    h.dataLength = get16(in + 3);
    return true;
}

}  // namespace oxpeer::wire
