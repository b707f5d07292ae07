// Typed results handed from the recorder communicator to its owner: each
// value is {type, id, length} with an owned copy of its data bytes. Values are
// appended at the tail and taken from the head. Not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

class CRingBuffer;

struct CValue {
    int32_t type = 0;
    int32_t id = 0;
    int32_t length = 0;

    void clear() { type = id = length = 0; }
    void init(int32_t t, int32_t i, int32_t len)
    {
        type = t;
        id = i;
        length = len;
    }
};

class CValueItem {
public:
    // Copies `length` bytes of `data`; without data or with a length of 0 or
    // less the item has length 0 and no data.
    CValueItem(const CValue& value, const void* data);
    // Reads (consumes) the value's length from the ring when it holds that
    // many bytes; otherwise the item is empty and the ring is left alone.
    CValueItem(const CValue& value, CRingBuffer& ring);
    virtual ~CValueItem();
    CValueItem(const CValueItem&) = delete;
    CValueItem& operator=(const CValueItem&) = delete;

    const CValue& value() const { return m_value; }
    // Rewrites the value's id (a status code read as another).
    void setId(int32_t id) { m_value.id = id; }
    const uint8_t* data() const { return m_data; }
    // The item's own bytes, for a reader that works on them in place.
    uint8_t* data() { return m_data; }
    CValueItem* next() const { return m_next; }
    // The CommandFlag of the request the value answers, where its poster
    // knows it (a recorder's streamed GOP); empty otherwise.
    void setRequestFlag(int32_t flag) { m_requestFlag = flag; }
    std::optional<int32_t> requestFlag() const { return m_requestFlag; }

private:
    friend class CValueList;
    // Allocates room for the value's length; false (item emptied) on failure.
    bool allocate();

    CValue m_value;
    std::optional<int32_t> m_requestFlag;
    uint8_t* m_data = nullptr;
    CValueItem* m_next = nullptr;
};

class CValueList {
public:
    CValueList() = default;
    virtual ~CValueList();
    CValueList(const CValueList&) = delete;
    CValueList& operator=(const CValueList&) = delete;

    // Append a value with its own copy of the data. False only when no memory
    // could be had for the item.
    bool add(int32_t type, int32_t id, int32_t length, const void* data);
    bool addCopy(const CValue& value, const void* data);
    bool addFromRing(int32_t type, int32_t id, int32_t length, CRingBuffer& ring);
    // Append a value that takes over the bytes of `from` without a copy;
    // `from` is left with length 0 and no data. False (and `from` as it
    // was) when no memory could be had for the item.
    bool addTaking(int32_t type, int32_t id, CValueItem& from);

    // The n-th item counted from the head, null past the end.
    CValueItem* itemAt(int n) const;
    const CValue* valueAt(int n) const;
    const uint8_t* dataAt(int n) const;
    CValueItem* first() const { return m_head; }
    CValueItem* last() const { return m_tail; }

    // Unlinks and destroys the head item; false when the list is empty.
    bool removeFirst();
    // Unlinks the head item and hands it over with its bytes; null when the
    // list is empty.
    std::unique_ptr<CValueItem> takeFirst();
    // Unlinks and destroys the tail item; false when the list is empty.
    bool removeLast();
    void removeAll();
    void clear() { removeAll(); }
    int count() const { return m_count; }

private:
    void append(CValueItem* item);

    CValueItem* m_head = nullptr;
    int32_t m_count = 0;
    CValueItem* m_tail = nullptr;
};
