/*
 * Implements an owning, singly linked queue of values whose items hold their bytes in a malloc
 * block. The item constructors copy the bytes from memory or read them from a ring, and CValueList
 * links the finished item at the tail; removal unlinks at the head or the tail and frees. An item
 * without a block has length 0, and head, tail and count change together.
 */
#include "protocol/ValueList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/data/ByteBuffer.h"

// ---- CValueItem ----

bool CValueItem::allocate()
{
    if (m_value.length <= 0) {
        m_value.length = 0;
        return true;
    }
    m_data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(m_value.length)));
    if (!m_data) {
        // The length drops to 0 with the failed allocation, so a reader that goes by the length
        // does not run over a null block. The list still appends the emptied item.
        m_value.length = 0;
        return false;
    }
    return true;
}

CValueItem::CValueItem(const CValue& value, const void* data) : m_value(value)
{
    if (!data)
        m_value.length = 0;
    if (allocate() && m_data)
        std::memcpy(m_data, data, static_cast<size_t>(m_value.length));
}

CValueItem::CValueItem(const CValue& value, CRingBuffer& ring) : m_value(value)
{
    // Checked before allocating: with 10 bytes in the ring, a length of 12 gives an empty item and
    // all 10 bytes stay.
    if (m_value.length > ring.usedBytes())
        m_value.length = 0;
    if (allocate() && m_data)
        ring.read(m_data, m_value.length);
}

CValueItem::~CValueItem()
{
    std::free(m_data);
}

// ---- CValueList ----

CValueList::~CValueList()
{
    removeAll();
}

void CValueList::append(CValueItem* item)
{
    if (m_tail)
        m_tail->m_next = item;
    else
        m_head = item;
    m_tail = item;
    ++m_count;
}

bool CValueList::add(int32_t type, int32_t id, int32_t length, const void* data)
{
    CValue value;
    value.init(type, id, length);
    return addCopy(value, data);
}

bool CValueList::addCopy(const CValue& value, const void* data)
{
    auto* item = new (std::nothrow) CValueItem(value, data);
    if (!item)
        return false;
    append(item);
    return true;
}

bool CValueList::addFromRing(int32_t type, int32_t id, int32_t length, CRingBuffer& ring)
{
    CValue value;
    value.init(type, id, length);
    auto* item = new (std::nothrow) CValueItem(value, ring);
    if (!item)
        return false;
    append(item);
    return true;
}

bool CValueList::addTaking(int32_t type, int32_t id, CValueItem& from)
{
    CValue value;
    value.init(type, id, 0);
    auto* item = new (std::nothrow) CValueItem(value, nullptr);
    if (!item)
        return false;
    // The block changes hands once the new item exists. Clearing the pointer in `from` keeps the
    // two destructors from freeing the same block.
    item->m_value.length = from.m_value.length;
    item->m_data = from.m_data;
    from.m_value.length = 0;
    from.m_data = nullptr;
    append(item);
    return true;
}

CValueItem* CValueList::itemAt(int n) const
{
    if (n < 0)
        return nullptr;
    CValueItem* item = m_head;
    while (item && n-- > 0)
        item = item->m_next;
    return item;
}

const CValue* CValueList::valueAt(int n) const
{
    CValueItem* item = itemAt(n);
    return item ? &item->m_value : nullptr;
}

const uint8_t* CValueList::dataAt(int n) const
{
    CValueItem* item = itemAt(n);
    return item ? item->m_data : nullptr;
}

bool CValueList::removeFirst()
{
    return takeFirst() != nullptr;
}

std::unique_ptr<CValueItem> CValueList::takeFirst()
{
    CValueItem* item = m_head;
    if (!item)
        return nullptr;
    m_head = item->m_next;
    // The tail must go with the last item, or append would link the next one behind an item that
    // has left the list.
    if (!m_head)
        m_tail = nullptr;
    --m_count;
    item->m_next = nullptr;
    return std::unique_ptr<CValueItem>(item);
}

bool CValueList::removeLast()
{
    if (!m_head)
        return false;
    // The walk below needs an item before the tail, so a single item leaves through the head.
    if (m_head == m_tail)
        return removeFirst();
    CValueItem* before = m_head;
    while (before->m_next != m_tail)
        before = before->m_next;
    delete m_tail;
    before->m_next = nullptr;
    m_tail = before;
    --m_count;
    return true;
}

void CValueList::removeAll()
{
    while (removeFirst()) {
    }
}
