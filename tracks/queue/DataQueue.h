// Small companions of the track objects.
//
// CDataQueue: the receiving front of a stream recorder. One thread pushes
// received data (Push), another drains it into a track (the derived class's
// ProcessQueued). The bytes wait in a ring buffer; a vector of 16-byte
// records describes them, the first int32 of each being the number of bytes
// it stands for. Push and Compact hold the ring's own mutex while they touch
// the ring and the records; a derived class takes the same lock
// (LockQueue/UnlockQueue) when it drains them.
//
// CTextHolder: a holder of one text, compared byte for byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRingBuffer;

// Describes one pushed piece of data; the values are the derived class's.
struct DataQueueRecord {
    int32_t byteCount = 0;
    int32_t values[3] = {0, 0, 0};
};
static_assert(sizeof(DataQueueRecord) == 16);

class CDataQueue {
public:
    CDataQueue();
    virtual ~CDataQueue();
    CDataQueue(const CDataQueue&) = delete;
    CDataQueue& operator=(const CDataQueue&) = delete;

    // Stores record.byteCount bytes of data and the record; the ring grows
    // when it lacks room. With an error set the data is dropped and the
    // result is true. False without a ring, for a negative count, or when
    // the ring cannot grow.
    virtual bool Push(const void* data, const DataQueueRecord& record);

    // The recorder's own operations: start a recording (a text and a small
    // argument block), move queued data into the track (false: the queue has
    // failed, GetError tells why), finish.
    virtual bool StartRecording(const char* text, const void* argument, int32_t argumentBytes) = 0;
    virtual bool ProcessQueued() = 0;
    virtual bool FinishRecording() = 0;

    // Shrinks the ring to what it holds; true without a ring.
    virtual bool Compact();
    virtual int32_t GetError() const { return m_error.load(std::memory_order_acquire); }
    virtual int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    virtual void SetOwner(intptr_t owner) { m_owner.store(owner, std::memory_order_release); }
    virtual intptr_t GetOwner() const { return m_owner.load(std::memory_order_acquire); }
    virtual void SetFlag(uint8_t flag) { m_flag.store(flag, std::memory_order_release); }

    // A ring of `sizeBytes` in place of the old one, copying with the routine
    // chosen for this processor; flag cleared. False when memory runs out.
    bool Create(int32_t sizeBytes);
    // Frees the ring and forgets the records; error and state 0.
    void Release();

    // For tests and the derived class.
    uint8_t GetFlag() const { return m_flag.load(std::memory_order_acquire); }
    bool HasRing() const { return m_ring != nullptr; }

protected:
    // Forgets the ring (without freeing it) and the records; error and state 0.
    void Reset();
    void LockQueue();
    void UnlockQueue();
    void SetError(int32_t error) { m_error.store(error, std::memory_order_release); }
    void SetState(int32_t state) { m_state.store(state, std::memory_order_release); }

    std::atomic<intptr_t> m_owner{0};
    // The ring and the records are guarded by the ring's own mutex once
    // Create has run; Create, Release and Reset belong to the owner alone,
    // while no other thread pushes.
    CRingBuffer* m_ring = nullptr; // owned
    std::vector<DataQueueRecord> m_records;
    std::atomic<int32_t> m_error{0};
    std::atomic<int32_t> m_state{0};
    std::atomic<uint8_t> m_flag{0};
};

class CTextHolder {
public:
    CTextHolder() = default;
    virtual ~CTextHolder() = default;

    virtual void SetText(const std::string& text) { m_text = text; }
    virtual void SetFlag(uint8_t flag) { m_flag = flag; }
    // Byte comparison with the stored text.
    virtual bool Equals(const std::string& text) const { return m_text == text; }

    const std::string& GetText() const { return m_text; }
    uint8_t GetFlag() const { return m_flag; }

protected:
    std::string m_text;
    uint8_t m_flag = 1;
    int32_t m_value1 = 0;
    int32_t m_value2 = 0;
};
