// Our RTP/RTCP receive layer over UDP/IPv4, with the calls the RTP session
// and client use: a session bound to a port base p (RTP on p, RTCP on p + 1)
// whose own poll thread reads, checks and queues packets per source, parses
// RTCP compound packets and sends a receiver report every 5 s to the accepted
// sender.
//
// Threads: the poll thread (named "RtpPoll") calls OnPollThreadStep and
// OnRTCPCompoundPacket. The owner calls Create and Destroy; every other
// caller brackets its queue access with BeginDataAccess/EndDataAccess (a
// recursive lock that guards the sources, their queues and the counters).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oxp {
class Thread;
}

// A UDP/IPv4 address in host byte order; port 0 stands for any port.
struct RTPIPv4Address {
    uint32_t ip = 0;
    uint16_t port = 0;
};

struct RTPUDPv4TransmissionParams {
    uint16_t portBase = 5000;
    uint32_t bindIp = 0x7F000001; // host byte order
};

struct RTPSessionParams {
    double ownTimestampUnit = 1.0 / 8000.0;
    size_t maxQueuedPackets = 4096;  // of the followed source; later packets are dropped and counted
    size_t maxSources = 8;           // sources known at once; the one heard longest ago gives way
    uint32_t switchPackets = 64;     // packets in a row from another source before it is followed,
    unsigned switchMs = 200;         // or this long of them (two at least)
    unsigned receiverReportMs = 5000;
    std::string cname = "oxlen@localhost";
};

// One received RTP packet; owns its bytes.
class RTPPacket {
public:
    uint8_t GetPayloadType() const { return m_payloadType; }
    bool HasMarker() const { return m_marker; }
    uint16_t GetSequenceNumber() const { return m_sequence; }
    uint32_t GetExtendedSequenceNumber() const { return m_extendedSequence; }
    uint32_t GetTimestamp() const { return m_timeStamp; }
    uint32_t GetSSRC() const { return m_ssrc; }
    uint8_t* GetPayloadData() { return m_bytes.data() + m_payloadOffset; }
    size_t GetPayloadLength() const { return m_payloadLength; }
    int64_t GetReceiveSeconds() const { return m_receiveSeconds; }
    int64_t GetReceiveMicroseconds() const { return m_receiveMicroseconds; }

    // Parses one datagram: version 2, CSRCs, header extension and padding
    // checked against its length. Null when malformed.
    static std::unique_ptr<RTPPacket> Parse(const uint8_t* bytes, size_t size);

private:
    std::vector<uint8_t> m_bytes;
    size_t m_payloadOffset = 0;
    size_t m_payloadLength = 0;
    uint8_t m_payloadType = 0;
    bool m_marker = false;
    uint16_t m_sequence = 0;
    uint32_t m_extendedSequence = 0;
    uint32_t m_timeStamp = 0;
    uint32_t m_ssrc = 0;
    int64_t m_receiveSeconds = 0;
    int64_t m_receiveMicroseconds = 0;

    friend class RTPSession;
};

// One packet of an RTCP compound packet, as far as it is read.
struct RTCPPacketInfo {
    enum Type : uint8_t { kSenderReport = 200, kReceiverReport = 201, kSourceDescription = 202, kBye = 203,
                          kApplication = 204 };
    uint8_t type = 0;
    uint8_t count = 0;
    uint32_t ssrc = 0;
    // Sender reports: NTP time and the matching RTP time stamp.
    uint32_t ntpSeconds = 0;
    uint32_t ntpFraction = 0;
    uint32_t rtpTimeStamp = 0;
};

class RTCPCompoundPacket {
public:
    // Every packet version 2 with a length inside the datagram, padding only
    // on the last; false (and nothing kept) otherwise.
    bool Parse(const uint8_t* bytes, size_t size);
    const std::vector<RTCPPacketInfo>& packets() const { return m_packets; }

private:
    std::vector<RTCPPacketInfo> m_packets;
};

// Extended sequence numbers of one source: the count of 16-bit wraps added
// to each number; a jump of 3000 or more is taken once the next packet
// confirms it, and a late packet keeps the wrap count it was sent in. The
// first packet starts the count (no probation). A packet whose extended
// number came within the last kHistory numbers is a duplicate.
class RTPSequenceTracker {
public:
    static constexpr uint32_t kHistory = 1024;

    RTPSequenceTracker();
    // False when the packet is to be dropped (a duplicate, or a jump not yet
    // confirmed).
    bool update(uint16_t sequence, uint32_t* extended);
    uint32_t received() const { return m_received; }

private:
    bool m_started = false;
    uint16_t m_maxSequence = 0;
    uint32_t m_cycles = 0;
    uint32_t m_badSequence = 0x10001;
    uint32_t m_baseSequence = 0;
    void init(uint16_t sequence);

    friend class RTPSession;
    uint32_t m_received = 0;
    uint32_t m_expectedPrior = 0;
    uint32_t m_receivedPrior = 0;
    std::vector<uint32_t> m_recent; // extended numbers by number modulo kHistory
    bool seen(uint32_t extended);
};

class RTPSourceData {
public:
    uint32_t GetSSRC() const { return m_ssrc; }
    RTPIPv4Address GetRTPAddress() const { return m_rtpAddress; }
    uint32_t GetPacketsReceived() const { return m_tracker.received(); }

private:
    friend class RTPSession;
    uint32_t m_ssrc = 0;
    RTPIPv4Address m_rtpAddress;
    RTPSequenceTracker m_tracker;
    std::vector<std::unique_ptr<RTPPacket>> m_queue; // oldest first
    size_t m_head = 0;                               // next to hand out
    uint64_t m_lastHeard = 0;                        // the session's packet count at its last packet
    uint32_t m_sinceFollowed = 0;                    // its packets since the followed source's last one
    int64_t m_streakStartUs = 0;                     // when the first of them came
};

class RTPSession {
public:
    enum ReceiveMode { kAcceptAll, kAcceptSome };
    // Results of Create.
    enum : int { kOk = 0, kErrAlreadyCreated = -1, kErrBadPort = -2, kErrSocket = -3, kErrThread = -4 };

    RTPSession();
    virtual ~RTPSession();
    RTPSession(const RTPSession&) = delete;
    RTPSession& operator=(const RTPSession&) = delete;

    int Create(const RTPSessionParams& session, const RTPUDPv4TransmissionParams& transmission);
    // Stops and joins the poll thread (woken through its descriptor), closes
    // the sockets and drops every queued packet.
    void Destroy();
    bool IsActive() const { return m_active; }
    // The poll thread does the work; kept for callers that poll.
    int Poll() { return m_active ? 0 : -1; }

    void ClearAcceptList();
    int SetReceiveMode(ReceiveMode mode);
    int AddToAcceptList(const RTPIPv4Address& address);

    void BeginDataAccess() { m_dataLock.lock(); }
    void EndDataAccess() { m_dataLock.unlock(); }
    // Between BeginDataAccess and EndDataAccess only.
    bool GotoFirstSourceWithData();
    RTPSourceData* GetCurrentSourceInfo();
    // The next packet of the current source (null when none); the caller
    // owns it and gives it back with DeletePacket.
    RTPPacket* GetNextPacket();
    void DeletePacket(RTPPacket* packet);

    // One RTP datagram from `from` as the poll thread takes it (tests feed
    // datagrams here directly). Only the followed source's packets are
    // handed out: the first source heard, the one a sender report names, or
    // one that has sent switchPackets in a row (or for switchMs) while the
    // followed one was silent; its packets of that run are held meanwhile
    // and handed out when it takes over.
    void TakeRtpDatagram(const uint8_t* bytes, size_t size, const RTPIPv4Address& from);
    void TakeRtcpDatagram(const uint8_t* bytes, size_t size, const RTPIPv4Address& from);
    // The followed source's SSRC (0 before the first packet), the sources
    // known and the packets queued of all of them.
    uint32_t followedSsrc();
    size_t sourceCount();
    size_t queuedPacketCount();

    // Counters (read at any time).
    uint64_t malformedRtpCount() const { return m_malformedRtp; }
    uint64_t malformedRtcpCount() const { return m_malformedRtcp; }
    uint64_t refusedCount() const { return m_refused; }
    uint64_t queueDropCount() const { return m_queueDrops; }
    // Packets of other sources dropped (runs that did not take over).
    uint64_t otherSourceCount() const { return m_otherSourcePackets; }
    uint64_t receiverReportsSent() const { return m_reportsSent; }
    uint16_t portBase() const { return m_portBase; }

protected:
    // Poll thread, after each round of reading.
    virtual void OnPollThreadStep() {}
    // Poll thread: how long it may sleep before OnPollThreadStep is wanted
    // again without new data (-1: until data or the next report).
    virtual int PollWaitMs() { return -1; }
    // Poll thread, for every well-formed RTCP compound packet from an accepted sender.
    virtual void OnRTCPCompoundPacket(const RTCPCompoundPacket& /*packet*/, const RTPIPv4Address& /*from*/) {}
    // Poll thread: takes every datagram the sockets hold now, reports first,
    // as a round of reading does (nothing before Create).
    void ReadWaitingDatagrams();

private:
    void pollLoop();
    // The next datagram from an accepted sender into m_datagram (others are
    // counted and dropped); -1 when none is waiting.
    ssize_t receiveAccepted(int fd, RTPIPv4Address* address);
    void readRtp();
    void readRtcp();
    void sendReceiverReport();
    bool accepted(const RTPIPv4Address& from);
    // Under the data lock: the source of an SSRC, made (in place of the one
    // heard longest ago when the list is full) when new.
    RTPSourceData* sourceFor(uint32_t ssrc, const RTPIPv4Address& from);
    void follow(RTPSourceData* source);
    void queueFollowed(RTPSourceData& source, std::unique_ptr<RTPPacket> packet);
    void dropHeld(RTPSourceData& source);

    std::recursive_mutex m_dataLock; // guards the sources, the current source and the accept list
    std::vector<std::unique_ptr<RTPSourceData>> m_sources; // the followed source first
    uint64_t m_packetsHeard = 0;
    RTPSourceData* m_current = nullptr;
    ReceiveMode m_mode = kAcceptAll;
    std::vector<RTPIPv4Address> m_acceptList;
    RTPIPv4Address m_reportTarget;   // where receiver reports go (RTCP port of the sender)
    bool m_reportTargetKnown = false;

    RTPSessionParams m_params;
    uint16_t m_portBase = 0;
    uint32_t m_ownSsrc = 0;
    int m_rtpSocket = -1;
    int m_rtcpSocket = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_active{false};
    std::unique_ptr<oxp::Thread> m_thread;
    std::vector<uint8_t> m_datagram;

    std::atomic<uint64_t> m_malformedRtp{0};
    std::atomic<uint64_t> m_malformedRtcp{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_queueDrops{0};
    std::atomic<uint64_t> m_otherSourcePackets{0};
    std::atomic<uint64_t> m_reportsSent{0};
};
