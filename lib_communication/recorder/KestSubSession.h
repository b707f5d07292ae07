// CSubSession: reads or writes the 9216-byte memory image of a device behind
// the recorder, 72 pages of 128 bytes, through a small frame protocol that
// travels as item 2045 of Target 1 Com 8 commands and answers.
//
// One transfer runs at a time: a status query ("R"), a prepare ("P") when
// the device is not ready, then page by page ("k" starts reading, "l" asks
// for the next page, "S" writes one) and "Q" to end. Every answer moves the
// transfer one frame on; status, progress and the finished image go to the
// result list. A page the device names outside the image is refused.
//
// Thread rule: used on the communication thread that owns the communicator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class CMoxialCommand;
class CValueList;

// Where the session queues its commands: the communicator's active
// connection. Frames are never compressed.
class CSubSessionLink {
public:
    virtual ~CSubSessionLink() = default;
    // Queues one command; false when it cannot be queued.
    virtual bool queueFrame(const CMoxialCommand& header, uint32_t tag, const uint8_t* payload, size_t length,
                            bool noWait) = 0;
    // Holds sending on the connection back for `ms`.
    virtual void delaySending(int ms) = 0;
};

class CSubSession {
public:
    static constexpr int kPages = 72;
    static constexpr size_t kPageBytes = 128;
    static constexpr size_t kImageBytes = kPages * kPageBytes;  // 9216
    // The image as reported: u32 second address byte, then the pages.
    static constexpr size_t kImageRecordBytes = 4 + kImageBytes;
    // The pause before the first page frame, so the device can get ready.
    static constexpr int kStartDelayMs = 1000;

    enum Kind : int32_t { Idle = 0, Read = 1, Write = 2 };
    enum Phase : int32_t { StatusQuery = 0, Prepare = 1, Transfer = 2 };

    CSubSession() { reset(); }

    void setChannel(int32_t channel, int32_t ident);
    // Queues a transfer. False, and nothing queued, for a kind other than
    // read or write and for write data that is not exactly one image.
    bool enqueue(int32_t kind, uint8_t address, uint8_t secondByte, const uint8_t* data, size_t length);
    // Idle with transfers queued.
    bool hasWork() const { return m_kind == Idle && !m_queue.empty(); }
    // Starts the next queued transfer when idle, then sends the next frame
    // of the running one; false when a frame cannot be queued.
    bool step(CSubSessionLink& link);
    // Evaluates an answer payload; false for a reply the transfer cannot
    // take (malformed frame, a page outside the image), after which the
    // caller resets the session.
    bool handleAnswer(const uint8_t* payload, size_t length, CValueList* results);
    // Drops the transfer and the queue; fields as constructed.
    void reset();

    int32_t kind() const { return m_kind; }
    int32_t phase() const { return m_phase; }
    int32_t pageCounter() const { return m_counter; }
    int32_t channel() const { return m_channel; }
    int32_t ident() const { return m_ident; }
    size_t queuedTransfers() const { return m_queue.size(); }
    uint16_t statusWord1() const { return static_cast<uint16_t>(m_status1); }
    uint16_t statusWord2() const { return static_cast<uint16_t>(m_status2); }

private:
    struct Job {
        int32_t kind = Idle;
        uint8_t address = 0;
        uint8_t secondByte = 0;
        std::vector<uint8_t> data;
    };

    bool startNext();
    bool sendFrame(CSubSessionLink& link, uint8_t type, uint8_t subCode, const uint8_t* data, uint16_t length,
                   bool noWait);
    void addProgress(CValueList* results, uint32_t direction);

    std::deque<Job> m_queue;
    int32_t m_phase = StatusQuery;
    int32_t m_kind = Idle;
    int32_t m_counter = -1;
    std::vector<uint8_t> m_image;  // kImageRecordBytes while a transfer runs
    std::vector<uint8_t> m_pageMap;
    bool m_imageReported = false;
    uint8_t m_address = 0;
    uint8_t m_secondByte = 0;
    int32_t m_channel = 10;
    int32_t m_ident = 0;
    int32_t m_expectedStatus = 32;
    int32_t m_status2 = 0;
    int32_t m_status1 = 0;
};
