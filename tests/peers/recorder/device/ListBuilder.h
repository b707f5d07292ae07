// Building parameter-list payloads as trees: each item is plain bytes or a
// nested list. Used by the device description peer and by tests that write
// a recorder's answers by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/recorder/RecorderPeer.h"

namespace oxpeer {

struct Item {
    uint16_t tag = 0;
    Bytes data;               // plain item
    std::vector<Item> items;  // nested list (when `nested`)
    bool nested = false;
};

Item u8Item(uint16_t tag, uint8_t value);
Item u16Item(uint16_t tag, uint16_t value);
Item u32Item(uint16_t tag, uint32_t value);
// The text with its NUL.
Item textItem(uint16_t tag, const std::string& text);
Item bytesItem(uint16_t tag, Bytes data);
// Sub-key items: 2133 {u16 key, u16}, 2143 {u16 key, u32}, 2153 {u16 key,
// bytes}, 2173 {u16 key, text with NUL}.
Item keyU16(uint16_t key, uint16_t value);
Item keyU32(uint16_t key, uint32_t value);
Item keyBytes(uint16_t key, Bytes data);
Item keyText(uint16_t key, const std::string& text);
Item listItem(uint16_t tag, std::vector<Item> items);

// The list's wire bytes, end item included.
Bytes buildList(const std::vector<Item>& items);

// One item as read back from a list.
struct ReadItem {
    uint16_t tag = 0;
    Bytes data;
    std::string text() const;  // up to a NUL
    uint32_t value() const;    // the first 1, 2 or 4 bytes, little-endian
};
// The items of a list (to its end item); empty when the bytes are no list.
std::vector<ReadItem> readList(const uint8_t* data, size_t length);
inline std::vector<ReadItem> readList(const Bytes& bytes)
{
    return readList(bytes.data(), bytes.size());
}

}  // namespace oxpeer
