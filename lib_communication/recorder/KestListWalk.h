// Walking received parameter lists item by item. Every value is read from an
// item through ox::ByteReader over that item's bytes, so no read leaves the
// item; a short item reads as "not there".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/data/ByteStream.h"
#include "protocol/ParamList.h"

namespace kest {

// One item of a list: its tag and its bytes.
struct ListItem {
    uint16_t tag = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;

    ox::ByteReader reader() const { return ox::ByteReader(data, length); }
    // The item's bytes from `skip` on, up to a NUL (raw recorder bytes).
    std::string text(size_t skip = 0) const
    {
        if (!data || skip >= length)
            return {};
        std::string_view raw(reinterpret_cast<const char*>(data) + skip, length - skip);
        return std::string(raw.substr(0, raw.find('\0')));
    }
    // Values of fixed width; false when the item is too short.
    bool u8(uint8_t& v) const
    {
        ox::ByteReader r = reader();
        v = r.u8();
        return r.ok();
    }
    bool u16(uint16_t& v) const
    {
        ox::ByteReader r = reader();
        v = r.u16();
        return r.ok();
    }
    bool u32(uint32_t& v) const
    {
        ox::ByteReader r = reader();
        v = r.u32();
        return r.ok();
    }
    // Sub-key items: {u16 key, u16 value} (2133), {u16 key, u32 value} (2143).
    bool keyU16(uint16_t& key, uint16_t& v) const
    {
        ox::ByteReader r = reader();
        key = r.u16();
        v = r.u16();
        return r.ok();
    }
    bool keyU32(uint16_t& key, uint32_t& v) const
    {
        ox::ByteReader r = reader();
        key = r.u16();
        v = r.u32();
        return r.ok();
    }
    // {u16 key, bytes} (2153): the key and the first byte after it.
    bool keyFirstByte(uint16_t& key, uint8_t& first) const
    {
        ox::ByteReader r = reader();
        key = r.u16();
        first = r.u8();
        return r.ok();
    }
    // The sub-key of a keyed item with bytes or text (2153, 2173).
    bool key(uint16_t& k) const
    {
        ox::ByteReader r = reader();
        k = r.u16();
        return r.ok();
    }
};

// Attaches a list. With accepted tags, the first item of another tag ends
// the list (as CParamList::attach counts it). A null or empty payload is an
// empty list (true, no items); false only when the first item is refused.
inline bool attachList(CParamList& list, const uint8_t* data, size_t length,
                       std::initializer_list<uint16_t> accepted = {})
{
    if (!data)
        length = 0;
    return accepted.size() == 0
               ? list.attach(data, length)
               : list.attach(data, length, accepted.begin(), static_cast<int>(accepted.size()));
}

// Calls fn(const ListItem&) for the counted items up to the end item; fn
// returns false to stop the walk.
template <class Fn>
void walkItems(CParamList& list, Fn&& fn)
{
    for (int i = 0; i < list.itemCount(); ++i) {
        uint16_t tag = list.getTag();
        if (tag == CParamList::kEndTag)
            return;
        ListItem item{tag, list.getItemData(), list.getItemLength()};
        if (!fn(item))
            return;
        if (!list.next())
            return;
    }
}

}  // namespace kest
