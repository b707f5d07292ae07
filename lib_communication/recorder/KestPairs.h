// Key/value pair items of recorder request lists: {u16 key, u16 value} under
// tag 2133, {u16 key, u32 value} under 2143, {u16 key, text with NUL} under
// 2173, and {u16 key, bytes} under any tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "protocol/ParamList.h"

namespace kest {

constexpr uint16_t kTagShortPair = 2133;
constexpr uint16_t kTagLongPair = 2143;
constexpr uint16_t kTagTextPair = 2173;

inline bool addShortPair(CParamListWriter& list, uint16_t key, uint16_t value)
{
    uint8_t bytes[4];
    ox::ByteWriter w(bytes, sizeof bytes);
    w.u16(key);
    w.u16(value);
    return list.add(kTagShortPair, sizeof bytes, bytes);
}

inline bool addLongPair(CParamListWriter& list, uint16_t key, uint32_t value)
{
    uint8_t bytes[6];
    ox::ByteWriter w(bytes, sizeof bytes);
    w.u16(key);
    w.u32(value);
    return list.add(kTagLongPair, sizeof bytes, bytes);
}

// {u16 key, bytes} as one item of `tag`.
inline bool addKeyed(CParamListWriter& list, uint16_t tag, uint16_t key, const void* data, size_t length)
{
    std::vector<uint8_t> item(2 + length);
    ox::ByteWriter w(item.data(), item.size());
    w.u16(key);
    w.bytes(data, length);
    return list.add(tag, item.size(), item.data());
}

inline bool addTextPair(CParamListWriter& list, uint16_t key, const std::string& text)
{
    std::string bytes(2, '\0');
    bytes[0] = static_cast<char>(key & 0xFF);
    bytes[1] = static_cast<char>(key >> 8);
    bytes += text;
    bytes.push_back('\0');
    return list.add(kTagTextPair, bytes.size(), bytes.data());
}

} // namespace kest
