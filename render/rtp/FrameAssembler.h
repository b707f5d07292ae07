// CFrameAssembler: collects the RTP packets of one compressed frame and
// writes the complete frame into an output buffer. One assembler per payload
// kind; it runs on the RTP poll thread only and has no locks.
//
// Data blocks of the buffers in the RTP chain are allocated with NewBlock and
// freed with FreeBlock by whoever holds them (the frame ring at the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class CBuffer;
class RTPPacket;

class CFrameAssembler {
public:
    // Results of addPacket.
    enum Result : int {
        kFrameComplete = 0, // the output holds a complete frame
        kFrameError = 1,    // the frame in progress is lost; clear the output
        kFeedAgain = 2,     // frame abandoned: feed the same packet into a fresh output
        kNeedMore = 4,      // more packets needed, or the packet was consumed
    };

    virtual ~CFrameAssembler();
    virtual int addPacket(CBuffer& packet, CBuffer& output) = 0;
    virtual void reset() = 0;
    // The session threw away frames this assembler put out (a full ring, a
    // resynchronisation): pictures that refer to them are not whole.
    virtual void noteFramesDropped() {}
};

// Distance from frame number a (older) to b: b - a, plus 65536 when a lies in
// the last 100 numbers of the 16-bit range and b in the first 100.
int64_t SequenceDistance(int64_t a, int64_t b);

uint8_t* NewBlock(size_t sizeBytes);
void FreeBlock(uint8_t* block);

// Makes output.data a block of at least sizeBytes: kept when its capacity is
// enough, else freed and replaced by one of exactly sizeBytes (contents lost).
void EnsureBlock(CBuffer& output, size_t sizeBytes);

// The packets of one frame in progress, ordered by frame number; each is a
// copy of the packet buffer that shares its data.
class CPacketList {
public:
    // headerBytes: bytes of payload header not counted in the total; packets
    // shorter than that are dropped, those of the header alone are kept.
    CPacketList(int64_t timeStamp, int type, int32_t headerBytes);
    ~CPacketList();
    CPacketList(const CPacketList&) = delete;
    CPacketList& operator=(const CPacketList&) = delete;

    // False when the packet was dropped (too short or a duplicate).
    bool add(const CBuffer& packet);
    // True when the frame numbers run on by exactly one from packet to packet.
    bool consecutive() const;

    int64_t timeStamp() const { return m_time; }
    int type() const { return m_type; }
    int64_t highest() const { return m_highest; }
    size_t totalBytes() const { return m_total; }
    size_t count() const { return m_packets.size(); }
    const CBuffer& at(size_t i) const { return *m_packets[i]; }

private:
    int64_t m_time;
    int m_type;
    int32_t m_headerBytes;
    int64_t m_highest = -1;
    std::vector<std::unique_ptr<CBuffer>> m_packets;
    size_t m_total = 0;
};

// The payload of a packet buffer: data + offset, length bytes (null and 0
// when the buffer holds nothing usable).
struct PayloadView {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};
PayloadView PacketPayload(const CBuffer& packet);

// Puts received packets back in sequence order before they reach an
// assembler. A packet that comes before one of lower number waits for it,
// while at most kMaxHeldPackets are held and none longer than kMaxWaitMs;
// past either bound the missing numbers count as lost. A packet that comes
// after its number was given up (or twice) is handed back to be dropped.
// Runs on the RTP poll thread only; the window owns the packets it holds.
class CReorderWindow {
public:
    static constexpr size_t kMaxHeldPackets = 16;
    static constexpr int64_t kMaxWaitMs = 120;
    // Numbers further than this from the expected one start the window anew
    // (the sender restarted its numbering).
    static constexpr int64_t kRestartDistance = 3000;
    // As the time of next: hands on what is in order, and past a full
    // window, but gives nothing up for its wait.
    static constexpr int64_t kInOrderOnly = INT64_MIN;

    // Takes the packet with its extended sequence number; false when it came
    // too late or twice: it stays the caller's.
    bool add(RTPPacket* packet, int64_t number, int64_t nowMs);
    // The next packet in order, once it is due; null when none is.
    RTPPacket* next(int64_t nowMs);
    // How long until the oldest held packet is due anyway (-1: none held).
    int64_t waitMs(int64_t nowMs) const;
    // A new numbering from here on (another sender): what is held comes out
    // first, in its order.
    void restart();
    // Hands back every held packet (in order) and forgets the numbering.
    std::vector<RTPPacket*> takeAll();
    // Hands back every held packet but keeps the place in the numbering,
    // after the last one handed back: a packet that comes early afterwards
    // still waits for those before it.
    std::vector<RTPPacket*> takeHeld();

    size_t heldCount() const { return m_held.size() + m_restarted.size(); }
    // Numbers given up as lost since the start.
    uint64_t givenUp() const { return m_givenUp; }

private:
    struct Held {
        int64_t number;
        int64_t arrivedMs;
        RTPPacket* packet;
    };
    std::deque<Held> m_held;           // by number
    std::deque<RTPPacket*> m_restarted; // held under the old numbering, out first
    int64_t m_expected = -1;  // -1: no packet yet
    uint64_t m_givenUp = 0;
};
