// Tagged parameter lists of the recorder protocol.
//
// A list is a flat run of items {u16 length, u16 tag, length data bytes},
// little-endian, closed by the end item {0, 0xFFFF}. An item's data may itself
// be a complete list. CParamList walks a received list in place; the writer
// builds one in a buffer that always ends with the end item.
#pragma once

#include <cstddef>
#include <cstdint>

class CParamList {
public:
    static constexpr uint16_t kEndTag = 0xFFFF;
    static constexpr size_t kItemHeadSize = 4;

    CParamList() = default;

    void clear();
    // Attaches to `length` bytes at `data` (not copied) and counts the items.
    // With a tag list, the first item whose tag is not listed ends the count.
    // Leaves the reader at the first item; false (reader cleared) when the
    // count stopped at the very first item.
    bool attach(const void* data, size_t length, const uint16_t* tags = nullptr, int tagCount = 0);

    // The current item. An item whose data would run past the end of the list
    // is treated as the end: tag 0xFFFF, length 0, no data.
    uint16_t getTag() const;
    uint16_t getItemLength() const;
    const uint8_t* getItemData() const;
    // Moves to the next item; false once the walk has reached the end.
    bool next();

    // Items counted by attach (the end item included) and those of them that
    // carry data (tag other than 0xFFFF).
    int itemCount() const { return m_itemCount; }
    int dataItemCount() const { return m_dataItemCount; }
    size_t position() const { return m_position; }
    size_t totalLength() const { return m_length; }

private:
    // Reads the head of the current item; false when there is none or when
    // its data does not fit into the list.
    bool currentItem(uint16_t& length, uint16_t& tag) const;

    const uint8_t* m_data = nullptr;
    size_t m_position = 0;
    int m_itemCount = 0;
    size_t m_length = 0;
    int m_dataItemCount = 0;
};

class CParamListWriter {
public:
    static constexpr size_t kMaxItemLength = 0xFFFF;

    CParamListWriter() = default;
    ~CParamListWriter();
    CParamListWriter(const CParamListWriter&) = delete;
    CParamListWriter& operator=(const CParamListWriter&) = delete;

    // Empties the list down to the end item alone (4 bytes).
    void reset();
    // Appends one item in place of the end item and writes a new end item.
    // False, with the list unchanged, when the length does not fit into the
    // item's 16-bit length field, when data is null for a non-empty item, or
    // when the buffer cannot grow.
    bool add(uint16_t tag, size_t length, const void* data);
    // Little-endian values and NUL-terminated texts as one item each.
    bool addU8(uint16_t tag, uint8_t value);
    bool addU16(uint16_t tag, uint16_t value);
    bool addU32(uint16_t tag, uint32_t value);
    bool addI64(uint16_t tag, int64_t value);
    bool addText(uint16_t tag, const char* text);
    // The complete list of another writer as the data of one item.
    bool addList(uint16_t tag, const CParamListWriter& list);

    const uint8_t* getData() const { return m_buffer; }
    size_t getLength() const { return m_used; }

private:
    uint8_t* m_buffer = nullptr;
    size_t m_used = 0;
    size_t m_capacity = 0;
};
