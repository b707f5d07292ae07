/*
 * Turns trees of items into parameter-list bytes and reads such bytes back. The leaf makers end in
 * plain(), those with a sub-key after keyed() has put the key before the value, while listItem()
 * makes the inner nodes. buildList() walks the tree through addTo(); readList() goes down one
 * level only, so a nested list comes back as data to be passed to readList() again.
 */
#include "peers/recorder/device/ListBuilder.h"

#include "core/data/ByteStream.h"
#include "peers/recorder/PeerWire.h"

namespace oxpeer {

namespace {
Item plain(uint16_t tag, Bytes data)
{
    Item item;
    item.tag = tag;
    item.data = std::move(data);
    return item;
}

Bytes keyed(uint16_t key, const void* data, size_t length)
{
    Bytes out;
    ox::ByteWriter writer(out);
    writer.u16(key);
    writer.bytes(data, length);
    return out;
}

void addTo(wire::ListWriter& list, const Item& item)
{
    if (item.nested) {
        // The inner list is filled completely, depth first, before the parent takes it over.
        wire::ListWriter inner;
        for (const Item& child : item.items)
            addTo(inner, child);
        list.addList(item.tag, inner);
    } else {
        list.add(item.tag, item.data);
    }
}
}  // namespace

Item u8Item(uint16_t tag, uint8_t value)
{
    return plain(tag, {value});
}

Item u16Item(uint16_t tag, uint16_t value)
{
    Bytes data;
    ox::ByteWriter(data).u16(value);
    return plain(tag, data);
}

Item u32Item(uint16_t tag, uint32_t value)
{
    Bytes data;
    ox::ByteWriter(data).u32(value);
    return plain(tag, data);
}

Item textItem(uint16_t tag, const std::string& text)
{
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    return plain(tag, data);
}

Item bytesItem(uint16_t tag, Bytes data)
{
    return plain(tag, std::move(data));
}

Item keyU16(uint16_t key, uint16_t value)
{
    uint8_t bytes[2];
    ox::ByteWriter(bytes, sizeof bytes).u16(value);
    return plain(2133, keyed(key, bytes, sizeof bytes));
}

Item keyU32(uint16_t key, uint32_t value)
{
    uint8_t bytes[4];
    ox::ByteWriter(bytes, sizeof bytes).u32(value);
    return plain(2143, keyed(key, bytes, sizeof bytes));
}

Item keyBytes(uint16_t key, Bytes data)
{
    return plain(2153, keyed(key, data.data(), data.size()));
}

Item keyText(uint16_t key, const std::string& text)
{
    // The + 1 takes in the NUL behind c_str(): "CIF" gives 2 key bytes and 4 text bytes.
    return plain(2173, keyed(key, text.c_str(), text.size() + 1));
}

Item listItem(uint16_t tag, std::vector<Item> items)
{
    Item item;
    item.tag = tag;
    item.items = std::move(items);
    // Set even when there are no items, so an empty vector is still written as a list and not as
    // an empty plain item.
    item.nested = true;
    return item;
}

Bytes buildList(const std::vector<Item>& items)
{
    wire::ListWriter list;
    for (const Item& item : items)
        addTo(list, item);
    return list.bytes();
}

std::string ReadItem::text() const
{
    size_t n = 0;
    while (n < data.size() && data[n])
        ++n;
    return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

// The size picks the width: 4 bytes or more read as u32, 2 or 3 as u16, 1 as u8, and an empty item
// gives 0.
uint32_t ReadItem::value() const
{
    ox::ByteReader reader(data);
    if (data.size() >= 4)
        return reader.u32();
    if (data.size() >= 2)
        return reader.u16();
    return data.empty() ? 0 : reader.u8();
}

std::vector<ReadItem> readList(const uint8_t* data, size_t length)
{
    std::vector<ReadItem> out;
    wire::walkList(data, length, [&](const wire::Item& item) {
        out.push_back({item.tag, item.data ? Bytes(item.data, item.data + item.length) : Bytes{}});
        return true;
    });
    return out;
}

}  // namespace oxpeer
