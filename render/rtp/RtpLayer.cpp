/*
 * Receives RTP and RTCP through two UDP sockets on a poll thread and queues the packets of one
 * followed source for a reader. A datagram must pass the accept list and be parsed; then the
 * followed source, at the front of m_sources, has its numbers extended and its duplicates removed.
 * Another source holds its packets until a long enough run, or a sender report, lets it take over.
 * The reader calls GotoFirstSourceWithData, then GetNextPacket, and returns packets through
 * DeletePacket. m_dataLock guards sources, accept list and report target. The thread also sends
 * the receiver reports.
 */
#include "render/rtp/RtpLayer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <random>

#include "core/data/ByteStream.h"
#include "platform/kernel/Thread.h"

namespace {

constexpr uint8_t kRtpVersion = 2;
constexpr size_t kRtpFixedHeader = 12;
// Larger than any UDP payload over IPv4, so recvfrom does not cut a datagram short.
constexpr size_t kMaxDatagram = 65536;
constexpr int kSocketBufferBytes = 4 << 20;
constexpr uint32_t kSeqMod = 1u << 16;
// A step forward of fewer than 3000 numbers counts as loss, and one of fewer than 100 back as a
// late packet. What lies between is taken for a jump.
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;

// Gives one reading of the clock in both forms, so the packet's stamp and the returned
// microseconds agree.
int64_t NowRealtimeUs(int64_t* seconds, int64_t* micros)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = ts.tv_sec;
    *micros = ts.tv_nsec / 1000;
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Takes address and port in host byte order and returns -1 on failure with nothing left open.
int OpenUdp(uint32_t ip, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // SO_RCVBUFFORCE may pass the system's limit but needs a privilege; without it the plain
    // option gets what the limit allows. A smaller buffer is no reason to fail.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(ip);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// ------------------------------------------------------------------ RTP

std::unique_ptr<RTPPacket> RTPPacket::Parse(const uint8_t* bytes, size_t size)
{
    // The size is tested before the first byte is read, and the version sits in that byte's top
    // two bits.
    if (!bytes || size < kRtpFixedHeader || (bytes[0] >> 6) != kRtpVersion)
        return nullptr;
    ox::ByteReader r(bytes, size);
    const uint8_t b0 = r.u8();
    const uint8_t b1 = r.u8();
    auto p = std::make_unique<RTPPacket>();
    p->m_sequence = r.u16BE();
    p->m_timeStamp = r.u32BE();
    p->m_ssrc = r.u32BE();
    p->m_payloadType = b1 & 0x7F;
    p->m_marker = b1 & 0x80;
    // The low four bits count the contributing sources, four bytes each: a first byte of 0x82 has
    // two, so the payload starts at 20.
    r.skip(4u * (b0 & 0x0F)); // CSRCs
    if (b0 & 0x10) {          // header extension
        // The first two bytes are the extension's identifier; the next two give its length in
        // 32-bit words, not counting these four bytes.
        r.u16BE();
        const size_t words = r.u16BE();
        r.skip(words * 4);
    }
    // The reader remembers a failed read, so one test covers all the header fields and skips.
    if (r.failed())
        return nullptr;
    size_t end = size;
    if (b0 & 0x20) {
        // The last byte counts the padding, itself included. Refusing more than what remains keeps
        // the payload length from going below zero; exactly as much leaves an empty payload.
        const size_t padding = bytes[size - 1];
        if (padding == 0 || padding > r.remaining())
            return nullptr;
        end -= padding;
    }
    // RTCP packet types on the RTP port (200-204 with the marker bit) are not RTP.
    if (b1 >= 200 && b1 <= 204)
        return nullptr;
    // Header and payload are copied without the padding, so the packet no longer depends on the
    // receive buffer. Of 1200 bytes with 4 of padding and a plain header, 1196 are kept and the
    // payload has 1184.
    p->m_bytes.assign(bytes, bytes + end);
    p->m_payloadOffset = r.position();
    p->m_payloadLength = end - r.position();
    return p;
}

// ------------------------------------------------------------------ RTCP

bool RTCPCompoundPacket::Parse(const uint8_t* bytes, size_t size)
{
    // The result is built in a separate list, so a refused compound leaves m_packets empty and not
    // half filled.
    m_packets.clear();
    std::vector<RTCPPacketInfo> found;
    ox::ByteReader r(bytes, size);
    while (r.remaining() > 0) {
        const size_t start = r.position();
        const uint8_t b0 = r.u8();
        RTCPPacketInfo info;
        info.type = r.u8();
        // The length field counts 32-bit words less one: 6 means 28 bytes. The total is thus at
        // least 4, and the loop moves forward each time.
        const size_t bytesTotal = (static_cast<size_t>(r.u16BE()) + 1) * 4;
        if (r.failed() || (b0 >> 6) != kRtpVersion || bytesTotal > size - start)
            return false;
        const bool padded = b0 & 0x20;
        // Padding only in the last packet of the compound.
        if (padded && start + bytesTotal != size)
            return false;
        info.count = b0 & 0x1F;
        // This reader ends with the packet, so a short one cannot take its fields from the next.
        ox::ByteReader body(bytes + start + 4, bytesTotal - 4);
        // Source descriptions are left out because their sources stand in chunks, not in a common
        // field.
        if (info.type >= RTCPPacketInfo::kSenderReport && info.type <= RTCPPacketInfo::kApplication &&
            info.type != RTCPPacketInfo::kSourceDescription)
            info.ssrc = body.u32BE();
        if (info.type == RTCPPacketInfo::kSenderReport) {
            info.ntpSeconds = body.u32BE();
            info.ntpFraction = body.u32BE();
            info.rtpTimeStamp = body.u32BE();
            body.u32BE(); // packet count
            body.u32BE(); // octet count
            if (body.failed())
                return false;
        }
        // Only sender and receiver reports are refused for a short body. A BYE without any source
        // is allowed.
        if (info.type == RTCPPacketInfo::kReceiverReport && body.failed())
            return false;
        found.push_back(info);
        // Jumps by the stated length, past report blocks and anything else not read here.
        r.seek(start + bytesTotal);
    }
    // A compound has to begin with a sender or receiver report.
    if (found.empty() || (found[0].type != RTCPPacketInfo::kSenderReport &&
                          found[0].type != RTCPPacketInfo::kReceiverReport))
        return false;
    m_packets = std::move(found);
    return true;
}

// ------------------------------------------------------------------ sequence numbers

RTPSequenceTracker::RTPSequenceTracker() : m_recent(kHistory, UINT32_MAX) {}

// Tests and records in one step, so it may be asked only once per packet. A slot holds the full
// extended number; one kHistory higher replaces it and is not mistaken for it.
bool RTPSequenceTracker::seen(uint32_t extended)
{
    uint32_t& slot = m_recent[extended % kHistory];
    if (slot == extended)
        return true;
    slot = extended;
    return false;
}

void RTPSequenceTracker::init(uint16_t sequence)
{
    std::fill(m_recent.begin(), m_recent.end(), UINT32_MAX);
    m_baseSequence = sequence;
    m_maxSequence = sequence;
    // This is 65537, above every 16-bit number, so no packet can confirm a jump that has not been
    // noted.
    m_badSequence = kSeqMod + 1;
    m_cycles = 0;
    m_received = 0;
    m_receivedPrior = 0;
    m_expectedPrior = 0;
}

// Extends the 16-bit number by the wraps counted so far. False means the packet is to be dropped,
// and then the value in extended must not be used.
bool RTPSequenceTracker::update(uint16_t sequence, uint32_t* extended)
{
    if (!m_started) {
        m_started = true;
        init(sequence);
        ++m_received;
        *extended = sequence;
        seen(sequence);
        return true;
    }
    // The subtraction wraps in 16 bits, so a step over the end stays small: from 65534 to 3 is 5.
    const uint16_t delta = static_cast<uint16_t>(sequence - m_maxSequence);
    if (delta == 0) {
        return false; // the newest packet again
    } else if (delta < kMaxDropout) {
        // A forward step to a smaller number has wrapped. With 65534 as the highest, 3 adds a
        // cycle and becomes 65539.
        if (sequence < m_maxSequence)
            m_cycles += kSeqMod;
        m_maxSequence = sequence;
        *extended = m_cycles + sequence;
    } else if (delta <= kSeqMod - kMaxMisorder) {
        // A large jump: accepted once the next packet confirms it.
        if (sequence == m_badSequence) {
            init(sequence);
            ++m_received;
            *extended = sequence;
            seen(sequence);
            return true;
        }
        // The mask makes 0 the number expected after 65535.
        m_badSequence = (sequence + 1u) & (kSeqMod - 1);
        return false;
    } else {
        // Duplicate or late: counted in the cycle it belongs to.
        uint32_t ext = m_cycles + sequence;
        // A late number above the highest belongs to the cycle before: with highest 2 in the
        // second cycle, 65535 becomes 131071 - 65536 = 65535. In the first cycle there is nothing
        // to take off.
        if (sequence > m_maxSequence && m_cycles >= kSeqMod)
            ext -= kSeqMod;
        *extended = ext;
    }
    if (seen(*extended))
        return false;
    ++m_received;
    return true;
}

// ------------------------------------------------------------------ session

RTPSession::RTPSession() = default;

RTPSession::~RTPSession()
{
    Destroy();
}

int RTPSession::Create(const RTPSessionParams& session, const RTPUDPv4TransmissionParams& transmission)
{
    if (m_active)
        return kErrAlreadyCreated;
    // RTCP uses the next port up, so 65535 has no partner.
    if (transmission.portBase == 0 || transmission.portBase == 0xFFFF)
        return kErrBadPort;
    m_params = session;
    m_rtpSocket = OpenUdp(transmission.bindIp, transmission.portBase);
    m_rtcpSocket =
        m_rtpSocket < 0 ? -1 : OpenUdp(transmission.bindIp, static_cast<uint16_t>(transmission.portBase + 1));
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Destroy closes whichever of the three did open, since the others are -1.
    if (m_rtpSocket < 0 || m_rtcpSocket < 0 || m_wakeFd < 0) {
        Destroy();
        return kErrSocket;
    }
    m_portBase = transmission.portBase;
    std::random_device seed;
    m_ownSsrc = seed();
    m_datagram.resize(kMaxDatagram);
    // An earlier Destroy left this true, so it must be cleared before the thread starts or the
    // loop would end at once.
    m_stop = false;
    m_thread = std::make_unique<oxp::Thread>();
    if (!m_thread->start("RtpPoll", [this] { pollLoop(); })) {
        // Dropped first, so that Destroy does not join a thread that never ran.
        m_thread.reset();
        Destroy();
        return kErrThread;
    }
    m_active = true;
    return kOk;
}

// Stops the thread before anything it uses goes away, and can be called again or after a partly
// failed Create. It joins the poll thread, so it must not be called from it. Packets already
// handed out stay with the reader; the accept list and mode are kept.
void RTPSession::Destroy()
{
    m_stop = true;
    if (m_thread) {
        if (m_wakeFd >= 0) {
            const uint64_t one = 1;
            // Makes the eventfd readable, which ends a poll that might otherwise sleep until the
            // next report.
            [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
        }
        m_thread->join();
        m_thread.reset();
    }
    // Closed only after the join, because the loop polls and reads these descriptors without the
    // lock.
    for (int* fd : {&m_rtpSocket, &m_rtcpSocket, &m_wakeFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    m_sources.clear();
    m_current = nullptr;
    m_reportTargetKnown = false;
    m_active = false;
}

void RTPSession::ClearAcceptList()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    m_acceptList.clear();
}

int RTPSession::SetReceiveMode(ReceiveMode mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    m_mode = mode;
    return 0;
}

int RTPSession::AddToAcceptList(const RTPIPv4Address& address)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    m_acceptList.push_back(address);
    return 0;
}

// An entry with port 0 matches every port of its address. In the other modes an empty list accepts
// nobody.
bool RTPSession::accepted(const RTPIPv4Address& from)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (m_mode == kAcceptAll)
        return true;
    for (const RTPIPv4Address& a : m_acceptList)
        if (a.ip == from.ip && (a.port == 0 || a.port == from.port))
            return true;
    return false;
}

// Selects the followed source if it has unread packets. The reader calls this again whenever
// GetNextPacket gives null, since a change of source also clears m_current.
bool RTPSession::GotoFirstSourceWithData()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    m_current = nullptr;
    // Other sources only hold their runs; they hand out nothing.
    if (!m_sources.empty() && m_sources.front()->m_head < m_sources.front()->m_queue.size()) {
        m_current = m_sources.front().get();
        return true;
    }
    return false;
}

RTPSourceData* RTPSession::GetCurrentSourceInfo()
{
    return m_current;
}

RTPPacket* RTPSession::GetNextPacket()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (!m_current || m_current->m_head >= m_current->m_queue.size())
        return nullptr;
    // Ownership passes to the caller. Reading moves m_head instead of shifting the vector, so
    // entries before it are null and the unread count is size less m_head.
    RTPPacket* p = m_current->m_queue[m_current->m_head++].release();
    if (m_current->m_head == m_current->m_queue.size()) {
        m_current->m_queue.clear();
        m_current->m_head = 0;
    }
    return p;
}

void RTPSession::DeletePacket(RTPPacket* packet)
{
    delete packet;
}

// Runs on the session's own thread until m_stop. Reports are timed by the steady clock, so setting
// the wall clock does not move them.
void RTPSession::pollLoop()
{
    using Clock = std::chrono::steady_clock;
    auto nextReport = Clock::now() + std::chrono::milliseconds(m_params.receiverReportMs);
    while (!m_stop) {
        const auto untilReport =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextReport - Clock::now()).count();
        // Sleeps until data, the next report or a wake-up from Destroy.
        int timeoutMs = static_cast<int>(std::max<int64_t>(0, untilReport));
        // A negative PollWaitMs sets no limit; otherwise the sleep is cut short so that
        // OnPollThreadStep runs in time.
        if (const int stepMs = PollWaitMs(); stepMs >= 0)
            timeoutMs = std::min(timeoutMs, stepMs);
        pollfd fds[3] = {{m_rtpSocket, POLLIN, 0}, {m_rtcpSocket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 3, timeoutMs);
        if (m_stop)
            break;
        // An interrupted poll returns -1 and simply goes on to the report check and the step.
        if (ready > 0) {
            // Reports first: the first sender report drops the packets queued
            // before it, never those that came after it in the same step.
            if (fds[1].revents & POLLIN)
                readRtcp();
            if (fds[0].revents & POLLIN)
                readRtp();
        }
        if (Clock::now() >= nextReport) {
            sendReceiverReport();
            nextReport = Clock::now() + std::chrono::milliseconds(m_params.receiverReportMs);
        }
        OnPollThreadStep();
    }
}

// Reads until an accepted datagram or an empty socket. Refused ones are taken out and counted, or
// poll would keep reporting them. The bytes are in m_datagram, which the next call overwrites.
ssize_t RTPSession::receiveAccepted(int fd, RTPIPv4Address* address)
{
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd, m_datagram.data(), m_datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Only a negative result ends the reading; an empty datagram gives 0 and is passed on.
        if (n < 0)
            return -1;
        *address = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        if (accepted(*address))
            return n;
        ++m_refused;
    }
}

// Reads both sockets without polling, reports first as in the loop. m_datagram is filled without
// the lock, so two threads must not read at the same time.
void RTPSession::ReadWaitingDatagrams()
{
    if (m_rtcpSocket >= 0)
        readRtcp();
    if (m_rtpSocket >= 0)
        readRtp();
}

void RTPSession::readRtp()
{
    RTPIPv4Address address;
    for (ssize_t n; (n = receiveAccepted(m_rtpSocket, &address)) >= 0;)
        TakeRtpDatagram(m_datagram.data(), static_cast<size_t>(n), address);
}

// Finds or adds the source; the caller must hold m_dataLock. The first source ever heard lands at
// the front and is therefore followed.
RTPSourceData* RTPSession::sourceFor(uint32_t ssrc, const RTPIPv4Address& from)
{
    for (auto& s : m_sources)
        if (s->m_ssrc == ssrc)
            return s.get();
    auto fresh = std::make_unique<RTPSourceData>();
    fresh->m_ssrc = ssrc;
    fresh->m_rtpAddress = from;
    // At least two places are kept, so a newcomer always finds one behind the followed source, and
    // the search below has something to choose from.
    if (m_sources.size() < std::max<size_t>(m_params.maxSources, 2)) {
        m_sources.push_back(std::move(fresh));
        return m_sources.back().get();
    }
    // The followed source stays; of the others the one heard longest ago goes.
    auto oldest = std::min_element(m_sources.begin() + 1, m_sources.end(), [](const auto& a, const auto& b) {
        return a->m_lastHeard < b->m_lastHeard;
    });
    // Must happen before the source is replaced, or m_current would point to a freed object.
    if (m_current == oldest->get())
        m_current = nullptr;
    dropHeld(**oldest);
    *oldest = std::move(fresh);
    return oldest->get();
}

// Ends a source's run: unread packets are counted and freed, and its next packet starts a new one.
void RTPSession::dropHeld(RTPSourceData& source)
{
    m_otherSourcePackets += source.m_queue.size() - source.m_head;
    source.m_queue.clear();
    source.m_head = 0;
    source.m_sinceFollowed = 0;
}

// Puts a source at the front and replays the packets it held. The caller must hold m_dataLock; a
// source already in front is left as it is.
void RTPSession::follow(RTPSourceData* source)
{
    auto at = std::find_if(m_sources.begin(), m_sources.end(), [&](const auto& s) { return s.get() == source; });
    if (at == m_sources.end() || at == m_sources.begin())
        return;
    // The packets of the source given up are dropped; the new one starts its
    // sequence afresh with the packets it has sent meanwhile.
    RTPSourceData& old = *m_sources.front();
    m_queueDrops += old.m_queue.size() - old.m_head;
    old.m_queue.clear();
    old.m_head = 0;
    if (m_current == &old)
        m_current = nullptr;
    // Swaps only the owning pointers. The objects stay where they are, so old and source remain
    // valid.
    std::iter_swap(m_sources.begin(), at);
    for (auto& s : m_sources)
        if (s.get() != source)
            dropHeld(*s);
    // Moved out first, because queueFollowed adds to the same queue.
    std::vector<std::unique_ptr<RTPPacket>> held = std::move(source->m_queue);
    source->m_queue.clear();
    source->m_head = 0;
    source->m_sinceFollowed = 0;
    source->m_tracker = RTPSequenceTracker();
    for (auto& packet : held)
        queueFollowed(*source, std::move(packet));
}

// Numbers the packet and appends it. The tracker comes first, so a packet dropped for a full queue
// still counts as received in the reports. The newest is dropped, not the oldest.
void RTPSession::queueFollowed(RTPSourceData& source, std::unique_ptr<RTPPacket> packet)
{
    uint32_t extended = 0;
    if (!source.m_tracker.update(packet->m_sequence, &extended))
        return;
    packet->m_extendedSequence = extended;
    if (source.m_queue.size() - source.m_head >= m_params.maxQueuedPackets) {
        ++m_queueDrops;
        return;
    }
    source.m_queue.push_back(std::move(packet));
}

void RTPSession::TakeRtpDatagram(const uint8_t* bytes, size_t size, const RTPIPv4Address& from)
{
    std::unique_ptr<RTPPacket> packet = RTPPacket::Parse(bytes, size);
    if (!packet) {
        ++m_malformedRtp;
        return;
    }
    const int64_t nowUs = NowRealtimeUs(&packet->m_receiveSeconds, &packet->m_receiveMicroseconds);
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    RTPSourceData* source = sourceFor(packet->m_ssrc, from);
    // A running count stands in for a time, so no two packets tie when the oldest source is looked
    // for.
    source->m_lastHeard = ++m_packetsHeard;
    if (source == m_sources.front().get()) {
        // One packet from the followed source ends the runs of all others, so two senders taking
        // turns cause no switching.
        for (size_t i = 1; i < m_sources.size(); ++i)
            dropHeld(*m_sources[i]);
        queueFollowed(*source, std::move(packet));
        return;
    }
    // Another source: its run is held until it takes over or the followed
    // source is heard again.
    if (source->m_sinceFollowed++ == 0)
        source->m_streakStartUs = nowUs;
    source->m_queue.push_back(std::move(packet));
    // With switchPackets at 5, the fifth packet in a run brings the switch. This also limits how
    // many packets an unfollowed source can hold.
    const bool longRun = source->m_sinceFollowed >= std::max<uint32_t>(m_params.switchPackets, 1);
    // A slow sender switches by time: with switchMs at 500, a second packet 600 ms after the first
    // is enough. A single packet never is.
    const bool lastingRun =
        source->m_sinceFollowed >= 2 && nowUs - source->m_streakStartUs >= int64_t{m_params.switchMs} * 1000;
    if (longRun || lastingRun)
        follow(source);
}

uint32_t RTPSession::followedSsrc()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    return m_sources.empty() ? 0 : m_sources.front()->m_ssrc;
}

size_t RTPSession::sourceCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    return m_sources.size();
}

size_t RTPSession::queuedPacketCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    size_t n = 0;
    // Counts the followed queue and the runs held by other sources alike.
    for (const auto& s : m_sources)
        n += s->m_queue.size() - s->m_head;
    return n;
}

void RTPSession::readRtcp()
{
    RTPIPv4Address address;
    for (ssize_t n; (n = receiveAccepted(m_rtcpSocket, &address)) >= 0;)
        TakeRtcpDatagram(m_datagram.data(), static_cast<size_t>(n), address);
}

void RTPSession::TakeRtcpDatagram(const uint8_t* bytes, size_t size, const RTPIPv4Address& from)
{
    RTCPCompoundPacket compound;
    if (!compound.Parse(bytes, size)) {
        ++m_malformedRtcp;
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
        // Any well-formed compound sets where the reports go, even one without a sender report.
        m_reportTarget = from;
        m_reportTargetKnown = true;
        // A sender report names the source to follow, once it was heard.
        for (const RTCPPacketInfo& info : compound.packets())
            if (info.type == RTCPPacketInfo::kSenderReport)
                for (auto& s : m_sources)
                    if (s->m_ssrc == info.ssrc) {
                        // The swap reorders the list being walked, so the loop is left right after
                        // it.
                        follow(s.get());
                        break;
                    }
    }
    // Called after the block above has released the lock.
    OnRTCPCompoundPacket(compound, from);
}

// Builds a receiver report with a source description and sends it. It also closes the loss
// interval in the tracker, so each call counts from the one before.
void RTPSession::sendReceiverReport()
{
    std::vector<uint8_t> out;
    RTPIPv4Address target;
    {
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
        if (m_reportTargetKnown) {
            target = m_reportTarget;
        } else if (!m_sources.empty()) {
            // Until RTCP has been heard, the port above the sender's RTP port is assumed: 5004
            // gives 5005.
            target = m_sources.front()->m_rtpAddress;
            target.port = static_cast<uint16_t>(target.port + 1);
        } else {
            return;
        }
        ox::ByteWriter w(out);
        const bool withBlock = !m_sources.empty();
        w.u8(static_cast<uint8_t>(0x80 | (withBlock ? 1 : 0)));
        w.u8(RTCPPacketInfo::kReceiverReport);
        // Words less one: the 8-byte head with a 24-byte block is 8 words, so 7; the head alone
        // gives 1.
        w.u16BE(withBlock ? 7 : 1);
        w.u32BE(m_ownSsrc);
        if (withBlock) {
            RTPSourceData& s = *m_sources.front();
            RTPSequenceTracker& t = s.m_tracker;
            const uint32_t extendedMax = t.m_cycles + t.m_maxSequence;
            const uint32_t expected = extendedMax - t.m_baseSequence + 1;
            const int64_t lost = static_cast<int64_t>(expected) - t.m_received;
            const uint32_t expectedInterval = expected - t.m_expectedPrior;
            const uint32_t receivedInterval = t.m_received - t.m_receivedPrior;
            t.m_expectedPrior = expected;
            t.m_receivedPrior = t.m_received;
            const int64_t lostInterval = static_cast<int64_t>(expectedInterval) - receivedInterval;
            // The share lost since the last report, in 256ths: 10 of 100 gives 2560 / 100 = 25.
            // Late packets can make the loss negative, which is reported as 0.
            const uint8_t fraction = expectedInterval == 0 || lostInterval <= 0
                                         ? 0
                                         : static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
            // The field has 24 bits with a sign, so the total is clamped before the mask; -1 is
            // written as 0xFFFFFF.
            const int64_t clamped = std::max<int64_t>(-0x800000, std::min<int64_t>(0x7FFFFF, lost));
            w.u32BE(s.m_ssrc);
            w.u8(fraction);
            w.u24BE(static_cast<uint32_t>(clamped) & 0xFFFFFF);
            w.u32BE(extendedMax);
            w.u32BE(0); // jitter
            w.u32BE(0); // last sender report
            w.u32BE(0); // delay since it
        }
        const size_t cnameLen = std::min<size_t>(m_params.cname.size(), 255);
        // Source number, type and length bytes, the name and one ending zero, rounded up to whole
        // words. A 10-byte name makes 17, padded to 20, and the length field is 5.
        const size_t chunk = 4 + 2 + cnameLen + 1;
        const size_t chunkPadded = (chunk + 3) & ~size_t{3};
        w.u8(0x81);
        w.u8(RTCPPacketInfo::kSourceDescription);
        w.u16BE(static_cast<uint16_t>(chunkPadded / 4));
        w.u32BE(m_ownSsrc);
        w.u8(1); // CNAME
        w.u8(static_cast<uint8_t>(cnameLen));
        w.bytes(m_params.cname.data(), cnameLen);
        // The ending zero is already part of chunk, hence the + 1: the 10-byte name is followed by
        // 20 - 17 + 1 = 4 zeros.
        w.zeros(chunkPadded - chunk + 1);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(target.ip);
    to.sin_port = htons(target.port);
    // Sent after the lock is released. A report that cannot go out is not counted or repeated; the
    // next one follows at its time.
    if (sendto(m_rtcpSocket, out.data(), out.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(out.size()))
        ++m_reportsSent;
}
