/*
 * Walks and builds flat runs of tagged items. On the reading side attach makes one counting pass
 * and rewinds; after that next moves the position, and the getters decode the item head afresh at
 * that position through currentItem, which holds the bounds checks. On the writing side the typed
 * add methods encode their value and pass it to add, which overwrites the old end item and puts a
 * new one behind the data. Nested lists are stored as ordinary item data.
 */
#include "protocol/ParamList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/data/ByteStream.h"

// ---- CParamList ----

void CParamList::clear()
{
    m_data = nullptr;
    m_position = 0;
    m_itemCount = 0;
    m_length = 0;
    m_dataItemCount = 0;
}

// The position is compared with the length before the subtraction, which therefore cannot wrap. In
// a 9-byte list holding one 1-byte item, position 0 leaves 9 bytes and is read as an item, while
// position 5 leaves 4 and is the end.
bool CParamList::currentItem(uint16_t& length, uint16_t& tag) const
{
    length = 0;
    tag = kEndTag;
    // An item head in the last four bytes is the end item.
    if (!m_data || m_position >= m_length || kItemHeadSize >= m_length - m_position)
        return false;
    ox::ByteReader reader(m_data, m_length);
    reader.seek(m_position);
    uint16_t itemLength = reader.u16();
    uint16_t itemTag = reader.u16();
    // The data may reach exactly to the end of the list, so a last item without an end item behind
    // it is still accepted.
    if (!reader.ok() || itemLength > reader.remaining())
        return false;
    length = itemLength;
    tag = itemTag;
    return true;
}

bool CParamList::attach(const void* data, size_t length, const uint16_t* tags, int tagCount)
{
    m_data = static_cast<const uint8_t*>(data);
    m_length = data ? length : 0;
    m_position = 0;
    m_itemCount = 0;
    m_dataItemCount = 0;

    for (;;) {
        uint16_t tag = getTag();
        int index = -1;
        if (tags) {
            index = 0;
            while (index < tagCount && tags[index] != tag)
                ++index;
        }
        // The end tag need not be in the caller's tag list: -1 passes the check against tagCount
        // below.
        if (tag == kEndTag)
            index = -1;
        // An item with tag 0 and length 0, as zero-filled bytes would read, stops the walk without
        // being counted.
        if (tag == 0 && getItemLength() == 0)
            break;
        if (tags && index >= tagCount)
            break;
        ++m_itemCount;
        if (tag != kEndTag)
            ++m_dataItemCount;
        // The end item is counted before next reports the end. Null or empty data therefore gives
        // itemCount 1, dataItemCount 0 and a true result.
        if (!next())
            break;
    }

    m_position = 0;
    if (m_itemCount == 0) {
        clear();
        return false;
    }
    return true;
}

uint16_t CParamList::getTag() const
{
    uint16_t length, tag;
    currentItem(length, tag);
    return tag;
}

uint16_t CParamList::getItemLength() const
{
    uint16_t length, tag;
    currentItem(length, tag);
    return length;
}

const uint8_t* CParamList::getItemData() const
{
    uint16_t length, tag;
    // Null also stands for an item of length 0, so check the tag to recognise the end.
    if (!currentItem(length, tag) || length == 0)
        return nullptr;
    return m_data + m_position + kItemHeadSize;
}

bool CParamList::next()
{
    uint16_t length, tag;
    if (!currentItem(length, tag)) {
        // No further item: either the end item in the last four bytes or an
        // item whose data runs past the list. Either way the walk is over.
        if (m_position < m_length)
            m_position = m_length;
        return false;
    }
    m_position += kItemHeadSize + length;
    // Still true when the step lands on the end item, which the caller sees as kEndTag; the call
    // after that returns false.
    return m_position < m_length;
}

// ---- CParamListWriter ----

CParamListWriter::~CParamListWriter()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_used = 0;
    m_capacity = 0;
}

void CParamListWriter::reset()
{
    // A buffer that is already large enough is kept for reuse. If the allocation fails, the length
    // stays 0.
    m_used = 0;
    if (m_capacity < CParamList::kItemHeadSize) {
        std::free(m_buffer);
        m_capacity = 0;
        m_buffer = static_cast<uint8_t*>(std::malloc(CParamList::kItemHeadSize));
        if (!m_buffer)
            return;
        m_capacity = CParamList::kItemHeadSize;
    }
    ox::ByteWriter writer(m_buffer, m_capacity);
    writer.u16(0);
    writer.u16(CParamList::kEndTag);
    m_used = CParamList::kItemHeadSize;
}

bool CParamListWriter::add(uint16_t tag, size_t length, const void* data)
{
    if (length > kMaxItemLength || (length > 0 && !data))
        return false;
    // Start is where the old end item lies, or 0 in a writer that was never reset. After reset,
    // adding 2 bytes gives start 0 and needed 0 + 2 + 8 = 10, the new length.
    size_t start = m_used >= CParamList::kItemHeadSize ? m_used - CParamList::kItemHeadSize : 0;
    size_t needed = start + length + 2 * CParamList::kItemHeadSize;
    if (needed > m_capacity) {
        size_t capacity = needed + 256;
        auto* fresh = static_cast<uint8_t*>(std::calloc(capacity, 1));
        if (!fresh)
            return false;
        if (m_buffer && m_used)
            std::memcpy(fresh, m_buffer, m_used);
        // From here on, data must not point into the old buffer, as it is read only further down.
        std::free(m_buffer);
        m_buffer = fresh;
        m_capacity = capacity;
    }
    ox::ByteWriter writer(m_buffer + start, m_capacity - start);
    writer.u16(static_cast<uint16_t>(length));
    writer.u16(tag);
    writer.bytes(data, length);
    writer.u16(0);
    writer.u16(CParamList::kEndTag);
    m_used = start + writer.position();
    return true;
}

bool CParamListWriter::addU8(uint16_t tag, uint8_t value)
{
    return add(tag, 1, &value);
}

bool CParamListWriter::addU16(uint16_t tag, uint16_t value)
{
    uint8_t bytes[2];
    ox::ByteWriter(bytes, sizeof bytes).u16(value);
    return add(tag, sizeof bytes, bytes);
}

bool CParamListWriter::addU32(uint16_t tag, uint32_t value)
{
    uint8_t bytes[4];
    ox::ByteWriter(bytes, sizeof bytes).u32(value);
    return add(tag, sizeof bytes, bytes);
}

bool CParamListWriter::addI64(uint16_t tag, int64_t value)
{
    uint8_t bytes[8];
    ox::ByteWriter(bytes, sizeof bytes).i64(value);
    return add(tag, sizeof bytes, bytes);
}

bool CParamListWriter::addText(uint16_t tag, const char* text)
{
    if (!text)
        text = "";
    // The terminator counts as data: "ab" takes 3 bytes, and a null or empty text takes 1.
    return add(tag, std::strlen(text) + 1, text);
}

bool CParamListWriter::addList(uint16_t tag, const CParamListWriter& list)
{
    // The copy matters even when the buffer need not grow, since the new item head would overwrite
    // the source's end item before it is read.
    if (&list == this) {
        // Copy first: growing the buffer would free the source.
        std::vector<uint8_t> copy(m_buffer, m_buffer + m_used);
        return add(tag, copy.size(), copy.data());
    }
    return add(tag, list.getLength(), list.getData());
}
