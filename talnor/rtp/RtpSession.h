// RTP sessions of the datagram threads: sockets, packet validation, the
// member table with reception statistics, receiver reports with source
// descriptions, BYE, collisions and member time-outs.
//
// The layer has no thread. A session belongs to the datagram thread that
// created it; its scheduled events run on that thread between packets
// (RTPRunDueEvent). Only creating and destroying sessions lock.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace talnor::rtp {

enum RtpError : uint32_t {
    kRtpOk = 0,
    kRtpErrNoMemory = 0x3000004,
    kRtpErrTruncated = 0x3000008,
    kRtpErrUnknownSession = 0x3000102,
    kRtpErrNotOpen = 0x3000103,
    kRtpErrSocket = 0x3000104,
    kRtpErrBind = 0x3000105,
    kRtpErrSocketOption = 0x3000106,
    kRtpErrRead = 0x3000108,
    kRtpErrForeignSocket = 0x3000109,
    kRtpErrAddressWhileOpen = 0x300010A,
    kRtpErrNoAddress = 0x300010B,
    kRtpErrPortZero = 0x300010C,
    kRtpErrClose = 0x300010E,
    kRtpErrPayloadType = 0x3000110,
    kRtpErrOwnPacket = 0x3000112,
    kRtpErrInvalidPacket = 0x3000115,
    kRtpErrNoMember = 0x3000116,
    kRtpErrForeignSdes = 0x3000117,
    kRtpErrSdesItem = 0x3000119,
    kRtpErrBusy = 0x300011D,
    kRtpErrNoReportNow = 0x3000122,
    kRtpErrByeBeforeReport = 0x3000123,
    kRtpErrForeignSender = 0x3000124,  // a unicast session's packet not from a host it sends to
};

// Seconds and microseconds of the layer's time; tests install their own.
class RtpClock {
public:
    virtual ~RtpClock() = default;
    virtual void now(int64_t& seconds, int64_t& microseconds) = 0;
};
// nullptr restores the real clock. Set before sessions exist.
void RTPSetClock(RtpClock* clock);
// The layer's time (the installed clock's, else the real one).
int64_t RTPNowMicroseconds();

constexpr int kSchedulerSessions = 200;
constexpr int kSchedulerEntries = 100;
constexpr size_t kSdesMaxBytes = 255;
constexpr int kSdesCname = 1;
constexpr int kSdesItems = 12;
inline constexpr const char kCollisionReason[] = "Leaving to resolve a collision";

enum class RtpEventKind : int { eReport = 1, eByeOwn = 2, eByeOne = 3, eByeCollision = 4 };

struct RtpEvent {
    int session = -1;
    RtpEventKind kind = RtpEventKind::eReport;
    uint32_t ssrc = 0;
    std::string reason;
};

enum class PacketKind { eRtp, eRtcp };

// What the caller needs of a received RTP packet.
struct RtpPacketView {
    bool marker = false;
    int payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    size_t payloadOffset = 0;
    size_t payloadBytes = 0;
};

enum class MemberState { eNone, eUnconfirmed, eConfirmed, eInactive };
enum class SenderState { eNone, eReceiver, eSender };

struct MemberInfo {
    MemberState state = MemberState::eNone;
    SenderState sender = SenderState::eNone;
    bool contributing = false;
    std::string cname;
    std::string byeReason;
    uint32_t received = 0;
    uint32_t extendedHighest = 0;
    uint32_t baseSequence = 0;
    int64_t lost = 0;
    double jitter = -1;  // timestamp units; -1 = none yet
};

uint32_t RTPCreate(int* session);
uint32_t RTPDestroy(int session);
uint32_t RTPSessionSetReceiveAddr(int session, const char* address, int port);
// The local address whose interface multicast is sent on and joined on (the
// one that reaches the server); before RTPSessionAddSendAddr. Unset: the
// kernel's choice.
uint32_t RTPSessionSetMulticastInterface(int session, const char* localAddress);
uint32_t RTPSessionAddSendAddr(int session, const char* address, int port, int ttl);
uint32_t RTPSessionSetRTPStampRate(int session, int payloadType, int microsecondsPerTick);
uint32_t RTPMemberInfoSetSDES(int session, uint32_t ssrc, int item, const char* text);
uint32_t RTPSessionSetSSRCBits(int session, uint32_t value, uint32_t mask);
uint32_t RTPSessionSetBandwidth(int session, double kilobitsPerSecond, double rtcpFraction);
uint32_t RTPOpenConnection(int session);
uint32_t RTPCloseConnection(int session, const char* reason);
uint32_t RTPSessionGetRTPSocket(int session, int* socket);
uint32_t RTPSessionGetRTCPSocket(int session, int* socket);
// Reads one datagram from socket into buffer (*size in: capacity, out: bytes)
// and processes it. kind and view (RTP only) may be null.
uint32_t RTPReceive(int session, int socket, uint8_t* buffer, size_t* size, PacketKind* kind,
                     RtpPacketView* view);
// Processes one datagram as if read from the session's socket of that kind.
uint32_t RTPProcessPacket(int session, PacketKind kind, const uint8_t* data, size_t size,
                          const sockaddr_in& from, RtpPacketView* view);
uint32_t RTPExecute(int session, const RtpEvent& event);
// Runs the first stored event of the session whose time has come; 0 when
// none was due.
uint32_t RTPRunDueEvent(int session);
void RTPClearEvents(int session);
int RTPPendingEvents(int session);
// Stores an event (or runs it at once when due and the session is idle).
uint32_t RTPSchedule(const RtpEvent& event, int64_t atMicroseconds);

uint32_t RTPSessionGetLocalSSRC(int session, uint32_t* ssrc);
// Where our multicast packets come from; kRtpErrNoAddress while unset.
uint32_t RTPSessionGetOwnSource(int session, sockaddr_in* rtp, sockaddr_in* rtcp);
uint32_t RTPSessionGetMember(int session, uint32_t ssrc, MemberInfo* info);
// Member count (confirmed) and senders, our own member included.
uint32_t RTPSessionGetCounts(int session, int* members, int* senders);
// Member records held (unconfirmed ones included) and the records walked
// by the member time-outs so far.
uint32_t RTPSessionGetTable(int session, size_t* records, uint64_t* timeoutVisits);
uint32_t RTPLastError();

// The report interval in seconds before randomisation.
double RTPReportInterval(int members, int senders, bool weSent, double rtcpBytesPerSecond,
                         double averagePacketBytes, bool initial);

}  // namespace talnor::rtp
