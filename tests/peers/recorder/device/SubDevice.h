// A device behind the recorder that speaks the sub-protocol: it keeps a
// 9216-byte memory image (72 pages of 128 bytes) per device address, hands
// it out page by page and takes written pages. Faults can be switched on to
// see how the client copes: a page outside the image, an over-long page, a
// broken frame head, a wrong item length, pages out of order.
//
// Used on the peer's thread; its state is shared with the test's thread
// under one mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "peers/recorder/RecorderPeer.h"

namespace oxpeer {

struct SubDeviceConfig {
    uint16_t statusWord1 = 0x0102;
    // 32: ready at once; any other value makes the client prepare first.
    uint16_t statusWord2 = 32;
    // The status byte of item 2054 in every answer (bit 2: the device reports
    // a fault of its own).
    uint8_t statusByte = 0;
    // Page replies are counted from 0 within a read; at these counts the
    // reply is spoilt (-1: never).
    int pageOutsideAt = -1;   // names page 72
    int longPageAt = -1;      // carries 130 page bytes
    int badHeadAt = -1;       // the check byte is wrong
    int wrongLengthAt = -1;   // the item is one byte longer than the frame
    // Pages in a fixed shuffled order instead of 0 to 71.
    bool shuffled = false;
};

// One frame the device received.
struct SubFrame {
    uint8_t type = 0;
    uint8_t subCode = 0;
    uint8_t address = 0;
    uint16_t channel = 0;
    Bytes data;
    std::chrono::steady_clock::time_point arrived;
};

class SubDevice {
public:
    static constexpr int kPages = 72;
    static constexpr size_t kPageBytes = 128;
    static constexpr size_t kImageBytes = kPages * kPageBytes;

    void setConfig(const SubDeviceConfig& config);
    void setImage(uint8_t address, const Bytes& image);
    // The image of an address (zeros until set or written).
    Bytes image(uint8_t address) const;
    std::vector<SubFrame> frames() const;

    // Answers one Target 1 Com 8 request; false when it is no sub-protocol
    // command. A request it does not answer leaves `replies` empty.
    bool handle(const Request& request, std::vector<Reply>& replies);

    // A reply frame: head and data.
    static Bytes frame(uint8_t type, uint8_t subCode, const Bytes& data);

private:
    Bytes& memory(uint8_t address);
    Reply answer(const Bytes& frameBytes, size_t extraItemBytes = 0) const;
    Bytes pageReply(uint8_t address, int page);

    mutable std::mutex m_mutex;  // guards everything below
    SubDeviceConfig m_config;
    std::map<uint8_t, Bytes> m_images;
    std::vector<SubFrame> m_frames;
    // The read in progress: page replies sent so far.
    int m_pagesSent = 0;
    uint8_t m_readAddress = 0;
};

}  // namespace oxpeer
