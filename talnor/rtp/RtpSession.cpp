/*
 * Keeps RTP sessions: which sources are heard, how well, and when the session's own RTCP reports
 * go out. Datagrams enter through RTPReceive or RTPProcessPacket, are checked and then update
 * member records; valid RTCP also triggers the time-outs. Reports are driven by events:
 * RTPOpenConnection schedules the first, RTPRunDueEvent runs what has fallen due, and a sent
 * report schedules the next. Sessions live in numbered slots, with event tables indexed by the
 * same number, and a busy flag keeps operations on one session from overlapping. The receive
 * address must be set before opening.
 */
#include "talnor/rtp/RtpSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string_view>
#include <vector>

// Under the address sanitizer a free member slot is poisoned, so that a
// record used after its removal is still reported.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define RTP_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define RTP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
// The feature test sits on a level of its own, since a preprocessor that doesn't know
// __has_feature can't parse the call in the same condition as the defined() test.
#define RTP_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define RTP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#endif
#endif
#ifndef RTP_POISON
// Without the sanitizer both macros do nothing, but they still evaluate their arguments, so a
// variable used only for poisoning draws no warning.
#define RTP_POISON(p, n) ((void)(p), (void)(n))
#define RTP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace talnor::rtp {
namespace {

constexpr int kRtpVersion = 2;
constexpr int kPtSenderReport = 200;
constexpr int kPtReceiverReport = 201;
constexpr int kPtSdes = 202;
constexpr int kPtBye = 203;
[[maybe_unused]] constexpr int kPtApp = 204;  // APP packets are only counted
constexpr size_t kRtpHeaderBytes = 12;
constexpr size_t kReportBlockBytes = 24;
constexpr size_t kSenderInfoBytes = 20;
// The block count has five bits in a packet's first byte, so BuildReport spreads a longer list
// over several packets.
constexpr int kMaxReportBlocks = 31;
// The slot table starts with 256 entries and grows by 10 whenever all are taken.
constexpr int kFirstSlots = 256;
constexpr int kSlotGrowth = 10;
constexpr size_t kSsrcHistoryMax = 2000;
// Member records per session: a stream has a handful of sources, a flood of
// fresh SSRCs must not grow the table.
constexpr size_t kMaxMembers = 1024;
constexpr size_t kFirstMembers = 16;
constexpr int64_t kUs = 1000000;
// The shortest report interval (the first one's minimum), and a sender's
// time-out when the session has no RTCP bandwidth: no member can time out
// sooner than these after it was last heard.
constexpr int64_t kShortestIntervalUs = 2500000;
constexpr int64_t kSenderWithoutBandwidthUs = 3600 * kUs;
// The two ends of the range serve as markers: kNever is the start value when a minimum is sought,
// and kAtOnce is a quiet time that no clock reading lies below, which forces the next walk.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kAtOnce = std::numeric_limits<int64_t>::min();

// One value for the whole process, shared by the sessions. A later success doesn't clear it, so it
// tells something only right after a failed call.
std::atomic<uint32_t> g_lastError{0};
// Not owned: an installed clock has to outlive its use by NowUs. Null selects the system clock.
std::atomic<RtpClock*> g_clock{nullptr};

// Records the code and hands it back, so a failing path is a single return statement. A failure
// whose result the caller drops, as in StartProtocol, still shows up in the last error.
uint32_t Fail(uint32_t code)
{
    g_lastError = code;
    return code;
}

// Microseconds since 1970, or whatever the installed clock counts. NtpTime turns the same value
// into wall-clock time for sender reports, so a monotonic clock would not do here. A jump of the
// system clock therefore shifts time-outs and due events as well.
int64_t NowUs()
{
    if (RtpClock* c = g_clock.load()) {
        int64_t s = 0, us = 0;
        c->now(s, us);
        return s * kUs + us;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * kUs + ts.tv_nsec / 1000;
}

// A digest context of the thread, made once: a draw allocates nothing.
struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    DigestContext() = default;
    // Two owners of one context would free it twice, so copying is ruled out.
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

// Exclusive OR of the first three words of the MD5 of time, processor
// clock and process id. The processor clock and the process id are read once
// per process, so that a draw costs one clock read and one MD5.
uint32_t Random32()
{
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    thread_local DigestContext context;
    static std::atomic<uint32_t> cpuClock{0};
    static std::atomic<pid_t> pid{0};
    static std::atomic<uint32_t> draws{0};
    // Zero stands for "not read yet", as getpid returns a positive number.
    if (pid.load(std::memory_order_relaxed) == 0) {
        cpuClock.store(uint32_t(clock()), std::memory_order_relaxed);
        pid.store(getpid(), std::memory_order_relaxed);
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint32_t input[4] = {uint32_t(ts.tv_sec), uint32_t(ts.tv_nsec / 1000), cpuClock.load(std::memory_order_relaxed),
                         uint32_t(pid.load(std::memory_order_relaxed))};
    input[2] ^= draws.fetch_add(1) << 16;  // two draws in one microsecond still differ
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestBytes = 0;
    // If the fetch failed, the built-in MD5 takes its place. If the thread has no context or a
    // step fails, the one-shot EVP_Digest does the work without the kept context.
    const EVP_MD* md = md5 ? md5 : EVP_md5();
    if (!context.ctx || !EVP_DigestInit_ex2(context.ctx, md, nullptr) ||
        !EVP_DigestUpdate(context.ctx, input, sizeof input) || !EVP_DigestFinal_ex(context.ctx, digest, &digestBytes))
        EVP_Digest(input, sizeof input, digest, &digestBytes, md, nullptr);
    uint32_t w[3];
    std::memcpy(w, digest, sizeof w);
    return w[0] ^ w[1] ^ w[2];
}

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// High byte first, as RTP and RTCP want it: 0x1234 is appended as 12 34.
void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, uint16_t(x >> 16));
    Put16(v, uint16_t(x));
}
// Counts from the packet's own start, not from the start of the buffer, so it also works for a
// later packet of a compound.
void PadTo4(std::vector<uint8_t>& v, size_t start)
{
    while ((v.size() - start) % 4)
        v.push_back(0);
}
// Writes the packet's length word (32-bit words minus one).
void CloseRtcpPacket(std::vector<uint8_t>& v, size_t start)
{
    // The packet must already be padded to whole words. A receiver report without blocks has 8
    // bytes and gets 8 / 4 - 1 = 1; with one block it has 32 bytes and gets 7.
    const size_t words = (v.size() - start) / 4 - 1;
    v[start + 2] = uint8_t(words >> 8);
    v[start + 3] = uint8_t(words);
}

// What is known of one source. A record starts unconfirmed, becomes confirmed by its packets, may
// turn inactive through silence and is confirmed again by the next packet. Change `state` and
// `sender` only through Session::setState and setSender, because these keep the session's running
// counts.
struct Member {
    uint32_t ssrc = 0;
    std::string cname;
    // The other source description items (2 to 12), made when the first comes:
    // most members never send one.
    std::unique_ptr<std::array<std::string, kSdesItems - 1>> otherItems;
    sockaddr_in rtpFrom{}, rtcpFrom{};
    int64_t lastRtpUs = 0, lastRtcpUs = 0, lastSrUs = 0;
    // The middle 32 bits of the NTP time in the last sender report. They are echoed in our report
    // block, which lets that sender work out the round-trip time.
    uint32_t srNtpMiddle = 0;
    MemberState state = MemberState::eUnconfirmed;
    SenderState sender = SenderState::eNone;
    bool contributing = false;
    bool own = false;
    int packets = 0;
    // reception statistics
    bool seqStarted = false;
    uint16_t maxSeq = 0;
    // Goes up by 65536 at each wrap of the 16-bit sequence number, so that cycles + maxSeq is the
    // extended number.
    uint32_t cycles = 0;
    uint32_t baseSeq = 0;
    uint32_t received = 0;
    // The totals at the last report block. The loss fraction of the next block covers only what
    // came after them.
    uint32_t expectedPrior = 0, receivedPrior = 0;
    // Measured in timestamp ticks, not in microseconds. Negative until two packets have given a
    // first difference.
    double jitter = -1;
    uint32_t lastTimestamp = 0;
    int64_t lastArrivalUs = 0;
    bool hasTransit = false;
    std::string byeReason;
    size_t slot = 0;  // place in the session's member list

    uint32_t extendedMax() const { return cycles + maxSeq; }
    // Both ends count: a first number of 100 and a highest of 109 make 10 expected packets.
    int64_t expected() const { return int64_t(extendedMax()) - int64_t(baseSeq) + 1; }
    int64_t lastHeardUs() const { return std::max(lastRtpUs, lastRtcpUs); }
    // Item 2 to 12, empty while unset.
    std::string_view item(int type) const
    {
        return otherItems ? std::string_view((*otherItems)[size_t(type - 2)]) : std::string_view();
    }
    void setItem(int type, std::string_view text)
    {
        // Clearing an item on a record without the array leaves it without one.
        if (!otherItems) {
            if (text.empty())
                return;
            otherItems = std::make_unique<std::array<std::string, kSdesItems - 1>>();
        }
        (*otherItems)[size_t(type - 2)] = text;
    }
};

// Member records of one session come from slabs that grow from a few
// records to kSlabRecordsMax and are freed with the session; a removed
// record's slot is taken again first. A flood of fresh SSRCs costs one
// allocation per slab, and the memory held stays within the member bound.
constexpr size_t kSlabRecordsMin = 8;
constexpr size_t kSlabRecordsMax = 128;
constexpr size_t kSlabs = 12;
// The sizes run 8, 16, 32, 64 and then 128 for each of the eight other slabs: 120 + 1024 = 1144
// records. The inner minimum keeps the shift small for a large index.
constexpr size_t SlabRecords(size_t index) { return std::min(kSlabRecordsMin << std::min<size_t>(index, 8), kSlabRecordsMax); }
constexpr size_t SlabCapacity()
{
    size_t n = 0;
    for (size_t i = 0; i < kSlabs; ++i)
        n += SlabRecords(i);
    return n;
}
static_assert(SlabCapacity() >= kMaxMembers, "the slabs hold the member bound");

// Hands out records whose addresses stay fixed for their whole life, since a slab is never moved;
// the tables and lists of Session can therefore hold plain pointers. The pool doesn't destroy live
// records. Its owner must release each one first, or the strings inside would leak.
class MemberPool {
public:
    MemberPool() = default;
    MemberPool(const MemberPool&) = delete;
    MemberPool& operator=(const MemberPool&) = delete;
    ~MemberPool()
    {
        // The slabs go back to the heap unpoisoned.
        for (size_t i = 0; i < m_slabCount; ++i) {
            // SlabRecords(i) gives the size the slab was made with, so the call covers it from end
            // to end.
            RTP_UNPOISON(m_slabs[i], SlabRecords(i) * sizeof(Member));
            ::operator delete(m_slabs[i]);
        }
    }

    // A new record; null only when the slabs are used up.
    Member* make()
    {
        void* slot = m_free;
        if (slot) {
            // The slot has to be unpoisoned before the next line reads its first word, which links
            // to the next free slot.
            RTP_UNPOISON(slot, sizeof(Member));
            m_free = *static_cast<void**>(slot);
        } else {
            // m_used counts in the newest slab only; the older ones were full when that one was
            // made.
            if (m_slabCount == 0 || m_used == SlabRecords(m_slabCount - 1)) {
                if (m_slabCount == kSlabs)
                    return nullptr;
                // If this allocation throws, m_slabCount has not been raised yet and the pool is
                // as it was before.
                m_slabs[m_slabCount] = static_cast<std::byte*>(::operator new(SlabRecords(m_slabCount) * sizeof(Member)));
                ++m_slabCount;
                m_used = 0;
            }
            slot = m_slabs[m_slabCount - 1] + m_used++ * sizeof(Member);
        }
        return new (slot) Member;
    }
    void release(Member* m)
    {
        // The order matters. The destructor still needs the record's contents, the link then
        // overwrites the first word of the dead record, and poisoning comes last because that
        // write would otherwise be reported.
        m->~Member();
        *reinterpret_cast<void**>(m) = m_free;
        m_free = m;
        RTP_POISON(m, sizeof(Member));
    }

private:
    std::array<std::byte*, kSlabs> m_slabs{};  // owned; the first m_slabCount are made
    size_t m_slabCount = 0;
    size_t m_used = 0;       // records of the newest slab handed out
    void* m_free = nullptr;  // released slots, linked through their first word
};

// One destination with its pair of connected sockets, RTP on an even port and RTCP on the port
// above. Copies share the descriptors, so only the entry in Session::sends counts as the owner;
// CloseAll closes that one.
struct SendAddress {
    sockaddr_in to{};
    int ttl = 0;
    int rtpSocket = -1, rtcpSocket = -1;
};

// All state of one session. A member record is reached by SSRC through bySsrc, by name through
// byCname once it has one, and by position through members. The methods add, rekey, setCname and
// remove keep the three in step. `self` is the record of this session's own source: it exists from
// RTPCreate on, and remove refuses it.
struct Session {
    int number = 0;
    // network part
    bool open = false;
    bool hasReceiveAddress = false;
    sockaddr_in receive{};
    int rtpSocket = -1, rtcpSocket = -1;
    std::vector<SendAddress> sends;  // newest first
    in_addr multicastInterface{htonl(INADDR_ANY)};
    bool hasOwnSource = false;
    sockaddr_in ownRtp{}, ownRtcp{};
    // Set while an operation runs. Calls that begin with RTP_SESSION_OR_FAIL then fail with
    // kRtpErrBusy, and ScheduleFor stores an event instead of running it.
    bool busy = false;
    // protocol part
    uint32_t ssrcValue = 0, ssrcMask = 0;
    // previousSsrc is the identifier given up in the last collision; zero means there was none.
    uint32_t ssrc = 0, previousSsrc = 0;
    uint32_t packetsSent = 0, octetsSent = 0;
    // Microseconds per timestamp tick for each payload type. A value of zero or below switches the
    // jitter estimate off for that type.
    std::array<int, 128> stampUnitUs{};
    double bandwidthKbps = 120.0, rtcpFraction = 0.05, senderFraction = 0.25;
    double averageRtcpBytes = 128;
    // True from opening until the first report is out. Meanwhile the minimum interval is shorter,
    // no BYE is sent, and SendReport draws a fresh SSRC.
    bool initial = true;
    int64_t lastReportUs = 0;
    Tcl_HashTable bySsrc{};
    Tcl_HashTable byCname{};
    // Pairs of old and new SSRC, oldest first, for participants that came back under another
    // identifier.
    std::vector<std::pair<uint32_t, uint32_t>> ssrcHistory;
    MemberPool pool;
    Member* self = nullptr;
    std::minstd_rand random;
    size_t records = 0;              // member records in bySsrc
    std::vector<Member*> members;    // the same records, for walks
    int confirmed = 0, sending = 0;  // records in eConfirmed and eSender
    // SSRCs in the order their records were made, from newcomers[newcomerHead] on.
    std::vector<uint32_t> newcomers;
    size_t newcomerHead = 0;
    uint64_t visits = 0;             // member records walked by the time-outs
    // No member can time out before this time: the walk waits for it.
    int64_t quietUntilUs = kAtOnce;

    Session()
    {
        // With one-word keys the SSRC itself is the key, cast to a pointer that is never followed.
        // Zero is a usable key, which RTPCreate needs for the first moments of `self`.
        Tcl_InitHashTable(&bySsrc, TCL_ONE_WORD_KEYS);
        Tcl_InitHashTable(&byCname, TCL_STRING_KEYS);
        // Room for a stream's few sources; a crowd grows the lists.
        members.reserve(kFirstMembers);
        newcomers.reserve(kFirstMembers);
    }
    ~Session()
    {
        // Released directly, as remove would refuse `self`. The destructor body runs before the
        // pool member is destroyed, so the slabs still exist here.
        for (Member* m : members)
            pool.release(m);
        Tcl_DeleteHashTable(&bySsrc);
        Tcl_DeleteHashTable(&byCname);
    }
    // A kilobit counts as 128 bytes, so the defaults give 120 * 0.05 * 128 = 768 bytes a second.
    double rtcpBytesPerSecond() const { return bandwidthKbps * rtcpFraction * 128.0; }

    Member* find(uint32_t id)
    {
        Tcl_HashEntry* e = Tcl_FindHashEntry(&bySsrc, reinterpret_cast<const char*>(uintptr_t(id)));
        return e ? static_cast<Member*>(Tcl_GetHashValue(e)) : nullptr;
    }
    Member* findCname(const std::string& name)
    {
        Tcl_HashEntry* e = Tcl_FindHashEntry(&byCname, name.c_str());
        return e ? static_cast<Member*>(Tcl_GetHashValue(e)) : nullptr;
    }
    // The record of `id`, made when new; null when the table is full and
    // no unconfirmed member can make room. The caller watches a record that
    // can time out once its times are set.
    Member* add(uint32_t id)
    {
        if (Member* known = find(id))
            return known;
        // Room is made before the pool is asked. `records` thus stays at 1024 or below, within the
        // 1144 records the slabs hold.
        if (records >= kMaxMembers && !evictNewcomer())
            return nullptr;
        Member* m = pool.make();
        if (!m)
            return nullptr;
        int isNew = 0;
        Tcl_HashEntry* e = Tcl_CreateHashEntry(&bySsrc, reinterpret_cast<const char*>(uintptr_t(id)), &isNew);
        m->ssrc = id;
        // The record remembers its index in `members`, so that remove can take it out without a
        // search.
        m->slot = members.size();
        members.push_back(m);
        Tcl_SetHashValue(e, m);
        ++records;
        newcomers.push_back(id);
        // Forget the order of records that left otherwise.
        if (newcomers.size() - newcomerHead > 4 * kMaxMembers) {
            // New records lengthen this list, but only evictNewcomer moves its head on. Past 4096
            // waiting ids, the consumed front is cut off and ids that no longer have a record are
            // dropped.
            newcomers.erase(newcomers.begin(), newcomers.begin() + ptrdiff_t(newcomerHead));
            newcomerHead = 0;
            std::erase_if(newcomers, [this](uint32_t ssrc) { return find(ssrc) == nullptr; });
        }
        return m;
    }
    // Removes the oldest member that never confirmed itself.
    bool evictNewcomer()
    {
        while (newcomerHead < newcomers.size()) {
            // The id is consumed for good, even if its record is passed over. A record that has
            // been confirmed does not become unconfirmed again, so it need not be looked at a
            // second time.
            const uint32_t id = newcomers[newcomerHead++];
            // The consumed front is erased only once the list is used up or more than 4096 ids
            // have been consumed. Erasing one id per call would move the whole rest each time,
            // just when a flood makes evictions frequent.
            if (newcomerHead == newcomers.size() || newcomerHead > 4 * kMaxMembers) {
                newcomers.erase(newcomers.begin(), newcomers.begin() + ptrdiff_t(newcomerHead));
                newcomerHead = 0;
            }
            Member* m = find(id);
            // Only records still unconfirmed may go, so a flood of fresh identifiers pushes out
            // its own kind and not the confirmed sources of the stream.
            if (m && m != self && !m->own && m->state == MemberState::eUnconfirmed) {
                remove(m);
                return true;
            }
        }
        return false;
    }
    void unlinkCname(Member* m)
    {
        if (m->cname.empty())
            return;
        Tcl_HashEntry* e = Tcl_FindHashEntry(&byCname, m->cname.c_str());
        // The entry may meanwhile belong to another record that was given the same name. That one
        // has to stay findable, so the entry goes only if it points to m.
        if (e && Tcl_GetHashValue(e) == m)
            Tcl_DeleteHashEntry(e);
    }
    void setCname(Member* m, const std::string& name)
    {
        // This has to come before the assignment, because unlinkCname looks the entry up by the
        // name still stored in m.
        unlinkCname(m);
        m->cname = name;
        if (name.empty())
            return;
        int isNew = 0;
        Tcl_HashEntry* e = Tcl_CreateHashEntry(&byCname, name.c_str(), &isNew);
        Tcl_SetHashValue(e, m);
    }
    // Moves a record to another identifier (ours after a collision, or a
    // member that changed its SSRC).
    void rekey(Member* m, uint32_t id)
    {
        // Only the key changes; name, statistics, counts and place in the list stay. The new
        // identifier must be free: an entry already there would be turned to m, and its former
        // record could no longer be found. Callers therefore remove the other record first or take
        // an id from chooseSsrc.
        if (Tcl_HashEntry* e = Tcl_FindHashEntry(&bySsrc, reinterpret_cast<const char*>(uintptr_t(m->ssrc))))
            Tcl_DeleteHashEntry(e);
        m->ssrc = id;
        int isNew = 0;
        Tcl_HashEntry* e = Tcl_CreateHashEntry(&bySsrc, reinterpret_cast<const char*>(uintptr_t(id)), &isNew);
        Tcl_SetHashValue(e, m);
    }
    void remove(Member* m)
    {
        // `self` is used all over without a null test, so it must live as long as the session.
        if (m == self)
            return;
        unlinkCname(m);
        if (Tcl_HashEntry* e = Tcl_FindHashEntry(&bySsrc, reinterpret_cast<const char*>(uintptr_t(m->ssrc))))
            Tcl_DeleteHashEntry(e);
        // Passing through eNone takes the record out of the counts if it was confirmed or a
        // sender. It also sets no watch on a record that is about to go.
        setState(m, MemberState::eNone);
        setSender(m, SenderState::eNone);
        // The last record takes the place of the removed one.
        members.back()->slot = m->slot;
        members[m->slot] = members.back();
        members.pop_back();
        --records;
        // The slot may be handed out again from here on, so callers must not touch m after remove.
        pool.release(m);
    }
    void setState(Member* m, MemberState state)
    {
        // Adds 1 on entering eConfirmed, takes 1 away on leaving it and adds 0 otherwise, so
        // setting the same state twice leaves the count right.
        confirmed += int(state == MemberState::eConfirmed) - int(m->state == MemberState::eConfirmed);
        // A new state can have an earlier deadline than the old one, so it must be watched. With
        // the state unchanged, fresh packets only push the deadline back, and the quiet time
        // already stored is still early enough.
        const bool changed = m->state != state;
        m->state = state;
        if (changed && state != MemberState::eNone)
            watch(m);
    }
    void setSender(Member* m, SenderState sender)
    {
        // The same bookkeeping as in setState, for the count of senders that RTPReportInterval
        // needs.
        sending += int(sender == SenderState::eSender) - int(m->sender == SenderState::eSender);
        const bool changed = m->sender != sender;
        m->sender = sender;
        if (changed && sender != SenderState::eNone)
            watch(m);
    }
    // Makes the time-outs walk by the time m could time out.
    void watch(const Member* m) { quietUntilUs = std::min(quietUntilUs, earliestTimeout(m)); }
    // The earliest time the time-outs could change m: the report intervals
    // are never shorter than kShortestIntervalUs while the session has RTCP
    // bandwidth (as RTPReportInterval), and a sender keeps an hour without.
    int64_t earliestTimeout(const Member* m) const
    {
        // Written as the negation of the test in RTPReportInterval, so that both decide alike even
        // when the bandwidth is not a number.
        const bool intervals = !(rtcpBytesPerSecond() <= 0);
        const int64_t senderUs = intervals ? kShortestIntervalUs : kSenderWithoutBandwidthUs;
        const int64_t sentUs = std::max(m->lastRtpUs, m->lastSrUs);
        // With bandwidth, a member last heard at 10 s can change from these times on: as a sender
        // at 12.5 s, otherwise at 10 + 5 * 2.5 = 22.5 s, and when inactive at 10 + 15 * 2.5 = 47.5
        // s. These are lower bounds; the real intervals may be longer, and then the walk finds
        // nothing to do yet.
        int64_t at = kNever;
        if (m->sender == SenderState::eSender)
            at = sentUs + senderUs;
        else if (m->sender == SenderState::eReceiver && sentUs)
            at = sentUs + 5 * senderUs;
        // Silence makes a member inactive, then removes it (an inactive one only at 15 intervals).
        if (intervals)
            at = std::min(at, m->lastHeardUs() + (m->state == MemberState::eInactive ? 15 : 5) * kShortestIntervalUs);
        return at;
    }
    // Calls f for every record; f may remove the record it is given.
    template <typename F>
    void forEach(F f)
    {
        for (size_t i = 0; i < members.size();) {
            Member* m = members[i];
            // After this call the record may be gone, so m is compared as a pointer below and not
            // read.
            f(m);
            if (i < members.size() && members[i] == m)
                ++i;  // else the last record moved here and is visited next
        }
    }
    void counts(int& memberCount, int& senderCount) const
    {
        memberCount = confirmed;
        senderCount = sending;
    }
    double interval(bool asSender)
    {
        int members = 0, senders = 0;
        counts(members, senders);
        // In seconds, before the random factor is applied; 0 when the session has no RTCP
        // bandwidth.
        return RTPReportInterval(members, senders, asSender, rtcpBytesPerSecond(), averageRtcpBytes, initial);
    }
    // Lies between 0.5 and 1.5, both included, which keeps members with equal intervals from
    // reporting in step.
    double randomFactor() { return 0.5 + double(random() - random.min()) / double(random.max() - random.min()); }
    uint32_t chooseSsrc()
    {
        uint32_t id = 0;
        // The limit ends the search when the mask leaves few bits to draw. Finding `self` under
        // the id counts as free, as the caller moves that very record.
        for (int tries = 0; tries < 50; ++tries) {
            // Bits set in the mask come from ssrcValue, the others are drawn. With value
            // 0x12000000 and mask 0xFF000000, each id begins with 0x12 and the lower 24 bits are
            // random.
            id = (ssrcValue & ssrcMask) | (Random32() & ~ssrcMask);
            if (!find(id) || find(id) == self)
                break;
        }
        return id;
    }
};

std::mutex g_slotsMutex;  // guards g_slots (the vector, not the sessions)
std::vector<std::unique_ptr<Session>> g_slots;

struct StoredEvent {
    bool used = false;
    int64_t atUs = 0;
    RtpEvent event;
};
// One table per session number; only the session's thread touches its table.
std::array<std::array<StoredEvent, kSchedulerEntries>, kSchedulerSessions> g_events;
// Used slots of each table, so that a session without events is not searched.
std::array<int, kSchedulerSessions> g_eventCounts{};

// The lock covers only the look into the vector. The pointer stays valid after it because growing
// the vector moves the owners and not the sessions, but the session must not be destroyed while
// the caller works with it.
Session* Lookup(int number)
{
    std::lock_guard lock(g_slotsMutex);
    if (number < 0 || size_t(number) >= g_slots.size())
        return nullptr;
    return g_slots[size_t(number)].get();
}

// Marks the session busy for one operation.
class BusyGuard {
public:
    // The flag is cleared at the end, not put back to its former value, so guards must not be
    // nested. ScheduleFor keeps to this by running an event directly only while the flag is clear.
    explicit BusyGuard(Session* s) : m_session(s) { s->busy = true; }
    ~BusyGuard() { m_session->busy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    Session* m_session;
};

bool ResolveAddress(const char* text, in_addr& out)
{
    if (!text || !*text)
        return false;
    // Dotted addresses are taken as they are and never reach the resolver, which could block. For
    // a name, the first IPv4 result is used.
    if (inet_pton(AF_INET, text, &out) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0 || !found)
        return false;
    out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// IN_MULTICAST expects host byte order, hence the conversion.
bool IsMulticast(const in_addr& a) { return IN_MULTICAST(ntohl(a.s_addr)); }

void CloseSocket(int& fd)
{
    if (fd >= 0)
        close(fd);
    // With -1 stored, closing the same variable again does nothing. The error paths and
    // RTPDestroy, which may close twice, depend on that.
    fd = -1;
}

// Returns -1 when there is no socket and -2 when SO_REUSEADDR could not be set; RTPOpenConnection
// turns the two into different errors.
int MakeSocket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        close(fd);
        return -2;
    }
    return fd;
}

// Binds to the address (any for multicast or zero, or when the address is
// not local) and port.
bool BindSocket(int fd, in_addr address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr = IsMulticast(address) ? in_addr{htonl(INADDR_ANY)} : address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return true;
    // Only an address that belongs to no local interface is tried again as "any". For other
    // failures errno is left for the caller, which looks for a port already in use.
    if (errno != EADDRNOTAVAIL)
        return false;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Enlarges the receive buffer in steps from what the kernel reports.
void EnlargeReceiveBuffer(int fd)
{
    int current = 0;
    socklen_t len = sizeof current;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &len) != 0 || current <= 0)
        return;
    const struct { int factor, cap; } steps[] = {{40, 512000}, {20, 102400}, {10, 102400}};
    for (const auto& step : steps) {
        // From a reported 8000 bytes, the tries are 320000, 102400 and 80000, and the first one
        // accepted ends the loop. From 212992 only 512000 is tried, since the later steps would
        // shrink the buffer. The product is formed in 64 bits so that a large current size can't
        // overflow.
        const int want = int(std::min<int64_t>(int64_t(current) * step.factor, step.cap));
        if (want > current && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want) == 0)
            return;
    }
}

bool JoinGroup(int fd, in_addr group, in_addr interface)
{
    ip_mreq m{};
    m.imr_multiaddr = group;
    m.imr_interface = interface;
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

// Also used after a half-finished open, so each descriptor may be -1 already. The send entries
// stay in the list with their sockets at -1; SendRtcp passes over them, while FromServer still
// compares their addresses.
void CloseAll(Session& s)
{
    CloseSocket(s.rtpSocket);
    CloseSocket(s.rtcpSocket);
    for (SendAddress& a : s.sends) {
        CloseSocket(a.rtpSocket);
        CloseSocket(a.rtcpSocket);
    }
    s.open = false;
}

void SendRtcp(Session& s, const std::vector<uint8_t>& packet)
{
    // The sockets were connected in RTPSessionAddSendAddr, so no address is given here.
    // MSG_NOSIGNAL keeps a failure from raising SIGPIPE.
    for (const SendAddress& a : s.sends)
        if (a.rtcpSocket >= 0)
            (void)send(a.rtcpSocket, packet.data(), packet.size(), MSG_NOSIGNAL);  // a failed send is ignored
}

uint32_t ScheduleFor(Session& s, const RtpEvent& e, int64_t atUs);

// ---- reception ---------------------------------------------------------

void ConfirmOnPacket(Session& s, Member* m)
{
    // A new source needs two packets, so a single stray one doesn't make a member that counts in
    // the report interval. An inactive source has proved itself before and returns with one.
    ++m->packets;
    if (m->state == MemberState::eInactive || (m->state == MemberState::eUnconfirmed && m->packets >= 2))
        s.setState(m, MemberState::eConfirmed);
}

void UpdateSequence(Member* m, uint16_t seq)
{
    if (!m->seqStarted) {
        // The first number seen becomes the base, so the loss figures start at the moment we began
        // to listen.
        m->seqStarted = true;
        m->maxSeq = seq;
        m->baseSeq = seq;
        m->received = 1;
        return;
    }
    // The difference is taken modulo 65536 and read as signed. From 65535 to 2 it is 3, a step
    // forward, and because 2 is below 65535 the cycles go up. From 2 back to 65535 it is -3, so
    // the packet changes nothing.
    const int16_t delta = int16_t(uint16_t(seq - m->maxSeq));
    if (delta <= 0)
        return;  // a repeat or a late packet
    if (seq < m->maxSeq)
        m->cycles += 65536;
    m->maxSeq = seq;
    ++m->received;
}

void UpdateJitter(Session& s, Member* m, int payloadType, uint32_t timestamp, int64_t arrivalUs)
{
    const int unit = s.stampUnitUs[size_t(payloadType)];
    if (unit > 0 && m->hasTransit) {
        // With 125 microseconds a tick, arrivals 20400 microseconds apart are 163.2 ticks. If the
        // timestamps lie 160 apart, d is 3.2. The first d is taken whole; later ones move the
        // estimate by a sixteenth of the difference.
        const double arrivalTicks = double(arrivalUs - m->lastArrivalUs) / unit;
        // Read as signed 32 bits, so a wrapped timestamp or a packet out of order gives a small
        // step and not one of billions.
        const double d = std::fabs(arrivalTicks - double(int32_t(timestamp - m->lastTimestamp)));
        m->jitter = m->jitter < 0 ? d : m->jitter + (d - m->jitter) / 16.0;
    }
    m->hasTransit = true;
    m->lastTimestamp = timestamp;
    m->lastArrivalUs = arrivalUs;
}

// A unicast session takes packets only from the hosts it sends to (the
// server); with a multicast send address any sender of the group is heard.
bool FromServer(const Session& s, const sockaddr_in& from)
{
    // Without a send address there is nothing to compare with, so any sender is heard. Below, only
    // the host is compared and not the port.
    if (s.sends.empty())
        return true;
    for (const SendAddress& a : s.sends)
        if (IsMulticast(a.to.sin_addr) || a.to.sin_addr.s_addr == from.sin_addr.s_addr)
            return true;
    return false;
}

bool SameSource(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The whole header is checked before a record is made or changed, so a malformed packet leaves no
// trace in the session. Then the sender and the contributing sources are updated, and `view`,
// which may be null, is filled last.
uint32_t ProcessRtp(Session& s, const uint8_t* p, size_t size, const sockaddr_in& from, RtpPacketView* view)
{
    if (size < kRtpHeaderBytes || (p[0] & 0xC0) != kRtpVersion << 6)
        return Fail(kRtpErrInvalidPacket);
    const size_t csrcCount = p[0] & 0x0F;
    // Two contributing sources make 12 + 8 = 20 bytes. The checks below compare with size -
    // header, which can't wrap because header was just found to fit.
    size_t header = kRtpHeaderBytes + 4 * csrcCount;
    if (header > size)
        return Fail(kRtpErrInvalidPacket);
    if (p[0] & 0x10) {
        if (4 > size - header)
            return Fail(kRtpErrInvalidPacket);
        // The second half of the extension's first word counts the words after it: a 3 there makes
        // 4 + 12 = 16 bytes.
        const size_t extension = 4 + 4 * size_t(Be16(p + header + 2));
        if (extension > size - header)
            return Fail(kRtpErrInvalidPacket);
        header += extension;
    }
    size_t padding = 0;
    if (p[0] & 0x20) {
        // The last byte counts the padding, itself included, so zero is malformed. A padding that
        // takes all the rest is allowed and leaves an empty payload.
        padding = p[size - 1];
        if (padding == 0 || padding > size - header)
            return Fail(kRtpErrInvalidPacket);
    }
    const uint32_t ssrc = Be32(p + 8);
    // Own packets can come back from a multicast group. The source address alone doesn't decide:
    // the SSRC must be ours too, or the one we gave up in a collision, since packets under it may
    // still be on their way.
    const bool fromOwn = s.hasOwnSource && SameSource(from, s.ownRtp);
    if (fromOwn && (ssrc == s.ssrc || (s.previousSsrc && ssrc == s.previousSsrc)))
        return Fail(kRtpErrOwnPacket);

    const int64_t now = NowUs();
    const int payloadType = p[1] & 0x7F;
    Member* m = s.add(ssrc);
    if (!m)
        return Fail(kRtpErrNoMember);
    m->rtpFrom = from;
    // The time is set before ConfirmOnPacket and setSender, because both may call watch, which
    // works out the deadline from it.
    m->lastRtpUs = now;
    ConfirmOnPacket(s, m);
    if (m->state == MemberState::eConfirmed)
        s.setSender(m, SenderState::eSender);
    // add leaves a new record unwatched, and a first packet changes neither its state nor its
    // sender role, so the watch has to be set here.
    s.watch(m);
    UpdateSequence(m, Be16(p + 2));
    UpdateJitter(s, m, payloadType, Be32(p + 4), now);
    for (size_t i = 0; i < csrcCount; ++i) {
        // With a full table this may evict an unconfirmed record, and m can be that one. m is
        // therefore not used after this loop.
        Member* c = s.add(Be32(p + kRtpHeaderBytes + 4 * i));
        if (!c || c == s.self)
            continue;
        c->contributing = true;  // never timed out
        c->lastRtpUs = now;
        ConfirmOnPacket(s, c);
    }
    if (view) {
        view->marker = p[1] & 0x80;
        view->payloadType = payloadType;
        view->sequence = Be16(p + 2);
        view->timestamp = Be32(p + 4);
        view->ssrc = ssrc;
        // An offset into the caller's buffer, since nothing is copied: the payload runs from the
        // end of the header to the start of the padding.
        view->payloadOffset = header;
        view->payloadBytes = size - header - padding;
    }
    return kRtpOk;
}

// Gives m its name, unless another record already has it. In that case m is removed and the older
// record goes on under m's SSRC with its statistics, so the caller must not use m afterwards.
void MergeOrSetCname(Session& s, Member* m, const std::string& name)
{
    Member* known = s.findCname(name);
    if (known && known != m && known != s.self) {
        // The same participant under a new SSRC: keep the old record.
        const uint32_t newId = m->ssrc;
        // At 2000 pairs the older 1000 go in one step, which bounds the list without a move for
        // each new pair.
        if (s.ssrcHistory.size() >= kSsrcHistoryMax)
            s.ssrcHistory.erase(s.ssrcHistory.begin(), s.ssrcHistory.begin() + kSsrcHistoryMax / 2);
        s.ssrcHistory.emplace_back(known->ssrc, newId);
        // m goes first. In the other order, remove would delete the table entry that rekey had
        // just set for the same SSRC.
        s.remove(m);
        s.rekey(known, newId);
        return;
    }
    s.setCname(m, name);
}

// Another source uses our SSRC: give ours up and announce a BYE for it. The event carries the old
// SSRC itself, as s.ssrc is already the new one when the event runs. The session is busy during
// packet processing, so ScheduleFor only stores the BYE and RTPRunDueEvent sends it later.
void Collision(Session& s)
{
    RtpEvent bye;
    bye.session = s.number;
    bye.kind = RtpEventKind::eByeCollision;
    bye.ssrc = s.ssrc;
    bye.reason = kCollisionReason;
    s.previousSsrc = s.ssrc;
    s.rekey(s.self, s.chooseSsrc());
    s.ssrc = s.self->ssrc;
    ScheduleFor(s, bye, NowUs());
}

// Each chunk is parsed to its end before a record is touched. A malformed chunk ends the work with
// an error, but chunks before it have already taken effect.
uint32_t ProcessSdes(Session& s, const uint8_t* p, size_t size, int chunks)
{
    size_t at = 4;
    uint32_t result = kRtpOk;
    for (int c = 0; c < chunks; ++c) {
        if (4 > size - at)
            return Fail(kRtpErrInvalidPacket);
        const uint32_t ssrc = Be32(p + at);
        at += 4;
        // The items point into the packet until a member takes them.
        std::string_view cname;
        // Tells an empty name from no name at all; without it, a chunk that lacks the item would
        // wipe the stored name.
        bool hasCname = false;
        std::array<std::string_view, kSdesItems + 1> items{};
        for (;;) {
            if (at >= size)
                return Fail(kRtpErrInvalidPacket);
            const int type = p[at];
            if (type == 0) {
                // Offsets are relative to the packet, which starts on a word. An end byte at 13
                // leads to 16, and one at 12 also to 16, as then the whole word is padding. The
                // result may pass the end of the packet, which is checked after the loop.
                at = (at + 4) & ~size_t(3);  // the end byte and the padding to the next word
                break;
            }
            // The length byte must exist before it is read, and the text it announces must fit the
            // rest.
            if (2 > size - at || size_t(p[at + 1]) > size - at - 2)
                return Fail(kRtpErrInvalidPacket);
            const std::string_view text(reinterpret_cast<const char*>(p + at + 2), p[at + 1]);
            // Types beyond the known ones are skipped by their length and don't make the packet
            // malformed.
            if (type <= kSdesItems)
                items[size_t(type)] = text;
            if (type == kSdesCname) {
                hasCname = true;
                cname = text;
            }
            at += 2 + size_t(p[at + 1]);
        }
        if (at > size)
            return Fail(kRtpErrInvalidPacket);
        // Our SSRC with our name is our own description coming back; with another name, a second
        // source has picked the same SSRC. Collision changes s.ssrc, so the chunks that follow are
        // compared with the new one.
        if (ssrc == s.ssrc) {
            if (hasCname && cname != s.self->cname)
                Collision(s);
            continue;
        }
        // Our own name under a foreign SSRC would otherwise create a member for ourselves. The
        // chunk is reported as an error, but the others are still read.
        if (hasCname && cname == s.self->cname && !cname.empty()) {
            result = Fail(kRtpErrOwnPacket);
            continue;
        }
        Member* m = s.add(ssrc);
        if (!m)
            continue;
        s.watch(m);  // a member known by its name alone times out at once
        for (int i = 2; i <= kSdesItems; ++i)
            if (!items[size_t(i)].empty())
                m->setItem(i, items[size_t(i)]);
        if (hasCname && cname != m->cname)
            MergeOrSetCname(s, m, std::string(cname));
    }
    return result;
}

void RunTimeouts(Session& s);

uint32_t ProcessRtcp(Session& s, const uint8_t* p, size_t size, const sockaddr_in& from)
{
    // Validate the whole compound packet before using any of it.
    size_t at = 0;
    bool first = true;
    while (at < size) {
        if (4 > size - at)
            return Fail(kRtpErrInvalidPacket);
        const uint8_t* q = p + at;
        // The length field counts words minus one, so 6 means 28 bytes. The result is at least 4,
        // so the walk always moves on.
        const size_t bytes = (size_t(Be16(q + 2)) + 1) * 4;
        if ((q[0] & 0xC0) != kRtpVersion << 6 || bytes > size - at)
            return Fail(kRtpErrInvalidPacket);
        // A compound has to begin with one of the known types and without padding; stray data
        // rarely passes this.
        if (first && ((q[0] & 0x20) || q[1] < kPtSenderReport || q[1] > kPtBye))
            return Fail(kRtpErrInvalidPacket);
        first = false;
        at += bytes;
    }
    if (size == 0)
        return Fail(kRtpErrInvalidPacket);
    if (8 <= size && s.hasOwnSource && SameSource(from, s.ownRtcp)) {
        const uint32_t firstSsrc = Be32(p + 4);
        if (firstSsrc == s.ssrc || (s.previousSsrc && firstSsrc == s.previousSsrc))
            return Fail(kRtpErrOwnPacket);
    }

    const int64_t now = NowUs();
    // From here on, one bad packet doesn't stop the others. The result keeps the last failure.
    uint32_t result = kRtpOk;
    for (at = 0; at < size;) {
        const uint8_t* q = p + at;
        size_t bytes = (size_t(Be16(q + 2)) + 1) * 4;
        at += bytes;
        if (q[0] & 0x20) {  // padding: the last byte counts it
            // Padding may take everything except the 4-byte head. `at` has already moved by the
            // full length, so shortening `bytes` doesn't disturb the walk.
            const size_t pad = q[bytes - 1];
            if (pad == 0 || pad > bytes - 4) {
                result = Fail(kRtpErrInvalidPacket);
                continue;
            }
            bytes -= pad;
        }
        const int count = q[0] & 0x1F;
        const int type = q[1];
        if (type == kPtSenderReport || type == kPtReceiverReport) {
            const size_t info = type == kPtSenderReport ? kSenderInfoBytes : 0;
            // Head and SSRC take 8 bytes, the sender info 20 and each block 24: a sender report
            // with two blocks needs 76.
            if (8 + info + size_t(count) * kReportBlockBytes > bytes) {
                result = Fail(kRtpErrInvalidPacket);
                continue;
            }
            const uint32_t ssrc = Be32(q + 4);
            if (ssrc == s.ssrc)
                continue;
            Member* m = s.add(ssrc);
            if (!m)
                continue;
            m->rtcpFrom = from;
            // Set before setState, whose watch works out the deadline from it.
            m->lastRtcpUs = now;
            // A valid compound packet confirms at once (a new record is watched from here).
            s.setState(m, MemberState::eConfirmed);
            if (type == kPtSenderReport) {
                // The NTP time lies at bytes 8 to 15; its middle four begin at 10.
                m->srNtpMiddle = Be32(q + 10);
                m->lastSrUs = now;
                s.setSender(m, SenderState::eSender);
            } else if (m->sender == SenderState::eNone) {
                s.setSender(m, SenderState::eReceiver);
            }
        } else if (type == kPtSdes) {
            const uint32_t r = ProcessSdes(s, q, bytes, count);
            if (r)
                result = r;
        } else if (type == kPtBye) {
            if (4 + size_t(count) * 4 > bytes) {
                result = Fail(kRtpErrInvalidPacket);
                continue;
            }
            std::string reason;
            const size_t reasonAt = 4 + size_t(count) * 4;
            if (reasonAt < bytes) {
                const size_t len = q[reasonAt];
                // A reason longer than the packet is left out, but the BYE itself still counts.
                if (len <= bytes - reasonAt - 1)
                    reason.assign(reinterpret_cast<const char*>(q + reasonAt + 1), len);
            }
            for (int i = 0; i < count; ++i) {
                // Looked up and not added: a BYE from an unknown source leaves no record.
                Member* m = s.find(Be32(q + 4 + 4 * size_t(i)));
                if (m && m != s.self) {
                    m->byeReason = reason;
                    s.remove(m);
                }
            }
        }  // APP and unknown types are only counted
    }
    RunTimeouts(s);  // once per datagram: a compound of many reports costs one walk
    return result;
}

// ---- reports -------------------------------------------------------------

uint64_t NtpTime(int64_t us)
{
    // NTP counts from 1900, which is 2208988800 seconds before 1970. The fraction is in units of
    // 2^-32 seconds, so 500000 microseconds become 0x80000000.
    const uint64_t seconds = uint64_t(us / kUs) + 2208988800ull;
    const uint64_t fraction = (uint64_t(us % kUs) << 32) / uint64_t(kUs);
    return seconds << 32 | fraction;
}

// Appends the 24 bytes about one sender and starts its next loss interval by moving the prior
// totals. Call it once per sender and report, since a second call would find an empty interval and
// report no loss.
void PutReportBlock(std::vector<uint8_t>& v, Member* m, int64_t now)
{
    const int64_t expected = m->expected();
    int64_t lost = expected - int64_t(m->received);
    // The field has 24 bits and a sign, so the total is held in that range.
    lost = std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF);
    const int64_t expectedInterval = expected - m->expectedPrior;
    const int64_t receivedInterval = int64_t(m->received) - m->receivedPrior;
    m->expectedPrior = uint32_t(expected);
    m->receivedPrior = m->received;
    const int64_t lostInterval = expectedInterval - receivedInterval;
    // The share lost since the last block, in 256ths: 10 expected and 8 received give (2 << 8) /
    // 10 = 51. An empty interval would divide by zero and counts as no loss.
    const uint8_t fraction =
        expectedInterval == 0 || lostInterval <= 0 ? 0 : uint8_t(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
    Put32(v, m->ssrc);
    Put32(v, uint32_t(fraction) << 24 | (uint32_t(lost) & 0xFFFFFF));
    Put32(v, m->extendedMax());
    Put32(v, m->jitter < 0 ? 0 : uint32_t(m->jitter));
    Put32(v, m->srNtpMiddle);
    // The delay since the last sender report in units of 1/65536 second: 1.5 seconds give 98304.
    // Zero when there was none.
    Put32(v, m->lastSrUs ? uint32_t((now - m->lastSrUs) * 65536 / kUs) : 0);
}

std::vector<uint8_t> BuildReport(Session& s, int64_t now)
{
    std::vector<Member*> senders;
    s.forEach([&](Member* m) {
        // A member known as a sender only through its sender reports has no sequence numbers yet,
        // so there is nothing to report on it.
        if (m != s.self && m->sender == SenderState::eSender && m->seqStarted)
            senders.push_back(m);
    });
    std::vector<uint8_t> v;
    const bool weSend = s.packetsSent > 0;
    size_t next = 0;
    // Runs at least once, so a report without blocks still goes out. Forty senders give two
    // packets, with 31 and 9 blocks.
    do {
        const size_t start = v.size();
        const size_t blocks = std::min(senders.size() - next, size_t(kMaxReportBlocks));
        v.push_back(uint8_t(0x80 | blocks));
        v.push_back(uint8_t(weSend ? kPtSenderReport : kPtReceiverReport));
        // A placeholder for the length, which CloseRtcpPacket fills in when the size is known.
        Put16(v, 0);
        Put32(v, s.ssrc);
        if (weSend) {
            const uint64_t ntp = NtpTime(now);
            Put32(v, uint32_t(ntp >> 32));
            Put32(v, uint32_t(ntp));
            Put32(v, 0);
            Put32(v, s.packetsSent);
            Put32(v, s.octetsSent);
        }
        for (size_t i = 0; i < blocks; ++i)
            PutReportBlock(v, senders[next + i], now);
        next += blocks;
        CloseRtcpPacket(v, start);
    } while (next < senders.size());

    const size_t start = v.size();
    // Version 2 with a count of one chunk, the one about ourselves.
    v.push_back(0x81);
    v.push_back(uint8_t(kPtSdes));
    Put16(v, 0);
    Put32(v, s.ssrc);
    for (int i = 1; i <= kSdesItems; ++i) {
        const std::string_view text = i == kSdesCname ? std::string_view(s.self->cname) : s.self->item(i);
        if (text.empty())
            continue;
        const size_t len = std::min(text.size(), kSdesMaxBytes);
        v.push_back(uint8_t(i));
        v.push_back(uint8_t(len));
        v.insert(v.end(), text.begin(), text.begin() + ptrdiff_t(len));
    }
    // The end byte comes before the padding: even when the items end on a word, a zero must follow
    // them, and a whole word is then added.
    v.push_back(0);  // end of the items
    PadTo4(v, start);
    CloseRtcpPacket(v, start);
    return v;
}

std::vector<uint8_t> BuildBye(const std::vector<uint32_t>& ids, const std::string& reason)
{
    std::vector<uint8_t> v;
    // The count has five bits, so identifiers after the 31st are left out of the packet.
    v.push_back(uint8_t(0x80 | std::min<size_t>(ids.size(), 31)));
    v.push_back(uint8_t(kPtBye));
    Put16(v, 0);
    for (size_t i = 0; i < ids.size() && i < 31; ++i)
        Put32(v, ids[i]);
    if (!reason.empty()) {
        const size_t len = std::min(reason.size(), kSdesMaxBytes);
        v.push_back(uint8_t(len));
        v.insert(v.end(), reason.begin(), reason.begin() + ptrdiff_t(len));
    }
    PadTo4(v, 0);
    CloseRtcpPacket(v, 0);
    return v;
}

void RunTimeouts(Session& s)
{
    const int64_t now = NowUs();
    // The usual way out. quietUntilUs is a lower bound for the first possible change, so returning
    // here skips no time-out and spares the walk on most datagrams of a busy stream.
    if (now < s.quietUntilUs)
        return;  // nobody can time out yet
    int members = 0, senders = 0;
    s.counts(members, senders);
    s.visits += s.records;  // the walk below; the counts are kept
    // Both intervals are worked out once, before the walk. Members that change or leave during it
    // don't alter the limits for the rest.
    const double receiverInterval =
        RTPReportInterval(members, senders, false, s.rtcpBytesPerSecond(), s.averageRtcpBytes, s.initial);
    const double senderInterval =
        RTPReportInterval(members, senders, true, s.rtcpBytesPerSecond(), s.averageRtcpBytes, s.initial);
    // The interval is 0 without RTCP bandwidth. Senders then step down after an hour and lose the
    // role after five, and nobody is removed for silence.
    const double senderLimit = senderInterval > 0 ? senderInterval : 3600.0;
    const double senderDrop = senderInterval > 0 ? 5 * senderInterval : 18000.0;
    int64_t quietUntil = kNever;
    s.forEach([&](Member* m) {
        if (m == s.self || m->contributing)
            return;
        // A sender's last sign of sending: its last RTP packet or sender report.
        const int64_t sentUs = std::max(m->lastRtpUs, m->lastSrUs);
        // A silent sender first becomes a receiver, which takes it out of the sender count. The
        // test below ends that role after five intervals.
        if (m->sender == SenderState::eSender && double(now - sentUs) / kUs >= senderLimit)
            s.setSender(m, SenderState::eReceiver);
        if (m->sender == SenderState::eReceiver && sentUs && double(now - sentUs) / kUs >= senderDrop)
            s.setSender(m, SenderState::eNone);
        if (receiverInterval > 0) {
            const double silentSeconds = double(now - m->lastHeardUs()) / kUs;
            // With an interval of 5 s, an unconfirmed member goes after 25 s of silence. A
            // confirmed one turns inactive then and goes after 75 s.
            if (silentSeconds >= 15 * receiverInterval ||
                (silentSeconds >= 5 * receiverInterval && m->state == MemberState::eUnconfirmed)) {
                s.remove(m);
                return;
            }
            if (silentSeconds >= 5 * receiverInterval)
                s.setState(m, MemberState::eInactive);
        }
        quietUntil = std::min(quietUntil, s.earliestTimeout(m));
    });
    // Replaces what watch stored during the walk. The minimum was taken over the records that
    // remain, after their changes, so nothing is lost.
    s.quietUntilUs = quietUntil;
}

// Runs when a report event falls due, but works the due time out again with the present member
// count and a new random factor. If many members have joined meanwhile, the report is put off
// instead of being sent with the rest of the crowd.
uint32_t SendReport(Session& s)
{
    if (s.bandwidthKbps <= 0 || s.rtcpFraction <= 0)
        return Fail(kRtpErrNoReportNow);
    const int64_t now = NowUs();
    const double factor = s.randomFactor();
    const int64_t due = s.lastReportUs + int64_t(s.interval(s.packetsSent > 0) * factor * kUs);
    RtpEvent report;
    report.session = s.number;
    if (due > now) {
        // ExecuteLocked has marked the session busy, so this stores the event and can't call back
        // into SendReport.
        ScheduleFor(s, report, due);
        return Fail(kRtpErrNoReportNow);
    }
    if (s.initial) {
        // Until the first report nobody has been told our SSRC by RTCP, so it can still be
        // exchanged for a fresh one that avoids the sources heard so far.
        const uint32_t id = s.chooseSsrc();
        s.rekey(s.self, id);
        s.ssrc = id;
    }
    const std::vector<uint8_t> packet = BuildReport(s, now);
    SendRtcp(s, packet);
    // A running average with weight 1/16: from 128, a packet of 64 bytes leads to 124.
    s.averageRtcpBytes += (double(packet.size()) - s.averageRtcpBytes) / 16.0;
    s.initial = false;
    s.lastReportUs = now;
    // Comes after `initial` is cleared, so the time-outs already use the longer minimum interval.
    RunTimeouts(s);
    ScheduleFor(s, report, now + int64_t(s.interval(s.packetsSent > 0) * s.randomFactor() * kUs));
    return kRtpOk;
}

uint32_t SendBye(Session& s, const RtpEvent& e)
{
    // A session that has sent no report has not announced itself, so there is nothing to take
    // back.
    if (s.initial)
        return Fail(kRtpErrByeBeforeReport);
    std::vector<uint32_t> ids;
    if (e.kind == RtpEventKind::eByeOwn) {
        ids.push_back(s.ssrc);
        s.forEach([&](Member* m) {
            if (m->contributing && m != s.self && m->own)
                ids.push_back(m->ssrc);
        });
    } else {
        // After a collision only the SSRC that was given up says goodbye; the session goes on
        // under the new one.
        ids.push_back(e.ssrc);
    }
    SendRtcp(s, BuildBye(ids, e.reason));
    return kRtpOk;
}

uint32_t ExecuteLocked(Session& s, const RtpEvent& e)
{
    BusyGuard busy(&s);
    if (e.kind == RtpEventKind::eReport)
        return SendReport(s);
    return SendBye(s, e);
}

// Runs the event at once when it is due and the session is idle; otherwise puts it into the first
// free slot. Within an operation even a due event is stored, which keeps operations from nesting.
uint32_t ScheduleFor(Session& s, const RtpEvent& e, int64_t atUs)
{
    if (!s.busy && atUs <= NowUs())
        return ExecuteLocked(s, e);
    if (s.number < 0 || s.number >= kSchedulerSessions)
        return Fail(kRtpErrUnknownSession);
    for (StoredEvent& slot : g_events[size_t(s.number)]) {
        if (!slot.used) {
            slot.used = true;
            slot.atUs = atUs;
            slot.event = e;
            // Has to change together with `used`: RTPRunDueEvent doesn't search a table whose
            // count is 0.
            ++g_eventCounts[size_t(s.number)];
            return kRtpOk;
        }
    }
    return kRtpOk;  // a full table drops the event
}

// Resets the sending side for a newly opened session; the member records stay. With bandwidth and
// few members the first report is due after 2.5 s times the random factor, so between 1.25 and
// 3.75 s.
void StartProtocol(Session& s)
{
    s.packetsSent = s.octetsSent = 0;
    s.initial = true;
    s.averageRtcpBytes = 128;
    s.lastReportUs = NowUs();
    RtpEvent report;
    report.session = s.number;
    ScheduleFor(s, report, s.lastReportUs + int64_t(s.interval(false) * s.randomFactor() * kUs));
}

// The BYE has to go first, as it needs the sockets that CloseAll closes.
uint32_t CloseLocked(Session& s, const char* reason)
{
    if (!s.initial) {
        RtpEvent bye;
        bye.session = s.number;
        bye.kind = RtpEventKind::eByeOwn;
        bye.reason = reason ? reason : "";
        SendBye(s, bye);
    }
    CloseAll(s);
    return kRtpOk;
}

// Checks the session number and the busy flag, as every operation does.
#define RTP_SESSION_OR_FAIL(number)                 \
    Session* sp = Lookup(number);                   \
    if (!sp)                                        \
        return Fail(kRtpErrUnknownSession);         \
    if (sp->busy)                                   \
        return Fail(kRtpErrBusy);                   \
    Session& s = *sp

// Rates rounded to whole microseconds per tick: 125 is exactly 8000 ticks a second, while 11
// stands for about 90000. Payload types not listed stay at 0 and get no jitter estimate until
// RTPSessionSetRTPStampRate sets a unit.
const std::array<int, 128> kDefaultStampUnits = [] {
    std::array<int, 128> u{};
    for (int t : {0, 1, 2, 3, 4, 5, 7, 8, 12, 13, 15, 18})
        u[size_t(t)] = 125;
    for (int t : {6, 9})
        u[size_t(t)] = 63;
    for (int t : {10, 11})
        u[size_t(t)] = 23;
    for (int t : {14, 25, 26, 28, 31, 32, 33, 34})
        u[size_t(t)] = 11;
    u[16] = 91;
    u[17] = 45;
    return u;
}();

}  // namespace

void RTPSetClock(RtpClock* clock) { g_clock = clock; }

int64_t RTPNowMicroseconds() { return NowUs(); }

uint32_t RTPLastError() { return g_lastError; }

// The time in seconds that lets all members together stay within the RTCP bandwidth. Senders that
// are less than a quarter of the members get a quarter of it to themselves. With 100 members, 10
// senders, 768 bytes a second and packets of 128, a sender waits 10 * 128 / 192 = 6.7 s and a
// receiver 90 * 128 / 576 = 20 s. After the first report, 5 s is the least.
double RTPReportInterval(int members, int senders, bool weSent, double rtcpBytesPerSecond,
                         double averagePacketBytes, bool initial)
{
    if (rtcpBytesPerSecond <= 0)
        return 0;
    const double minimum = initial ? 2.5 : 5.0;
    const double average = initial ? 128.0 : averagePacketBytes;
    double n = members;
    double bandwidth = rtcpBytesPerSecond;
    if (senders > 0 && senders < 0.25 * members) {
        if (weSent) {
            bandwidth *= 0.25;
            n = senders;
        } else {
            bandwidth *= 0.75;
            n -= senders;
        }
    }
    return std::max(minimum, n * average / bandwidth);
}

uint32_t RTPCreate(int* session)
{
    if (!session)
        return Fail(kRtpErrUnknownSession);
    auto s = std::make_unique<Session>();
    s->stampUnitUs = kDefaultStampUnits;
    // Lies between 1 and 1000000, so the seed is never 0.
    s->random.seed(uint32_t(NowUs() % kUs) + 1);
    // The own record is made under key 0 and moved as soon as an SSRC is drawn. It has to exist
    // first, because chooseSsrc compares what it finds with `self`.
    s->self = s->add(0);
    s->self->own = true;
    s->setState(s->self, MemberState::eConfirmed);
    s->ssrc = s->chooseSsrc();
    s->rekey(s->self, s->ssrc);
    std::lock_guard lock(g_slotsMutex);
    // The lowest free slot is taken, so the number of a destroyed session comes back for a new
    // one.
    size_t slot = 0;
    while (slot < g_slots.size() && g_slots[slot])
        ++slot;
    if (slot == g_slots.size())
        g_slots.resize(g_slots.empty() ? kFirstSlots : g_slots.size() + kSlotGrowth);
    s->number = int(slot);
    *session = s->number;
    g_slots[slot] = std::move(s);
    return kRtpOk;
}

uint32_t RTPDestroy(int session)
{
    std::unique_ptr<Session> gone;
    {
        std::lock_guard lock(g_slotsMutex);
        if (session < 0 || size_t(session) >= g_slots.size() || !g_slots[size_t(session)])
            return Fail(kRtpErrUnknownSession);
        if (g_slots[size_t(session)]->busy)
            return Fail(kRtpErrBusy);
        // Moved out under the lock, so from here on no Lookup finds the session. The BYE and the
        // closing then happen without holding up other sessions.
        gone = std::move(g_slots[size_t(session)]);
    }
    if (gone->open)
        CloseLocked(*gone, "");
    // Also closes the send sockets of a session that was never opened; after CloseLocked it finds
    // only -1.
    CloseAll(*gone);
    // The number may be reused, and the next session must not inherit these events.
    RTPClearEvents(session);
    return kRtpOk;
}

uint32_t RTPSessionSetReceiveAddr(int session, const char* address, int port)
{
    RTP_SESSION_OR_FAIL(session);
    if (s.open)
        return Fail(kRtpErrAddressWhileOpen);
    in_addr a{htonl(INADDR_ANY)};
    if (address && !ResolveAddress(address, a))
        return Fail(kRtpErrNoAddress);
    s.receive = sockaddr_in{};
    s.receive.sin_family = AF_INET;
    s.receive.sin_addr = a;
    // RTP takes the even port and RTCP the one above, so 5005 becomes 5004. Port 0 lets
    // RTPOpenConnection draw one.
    s.receive.sin_port = htons(uint16_t(port & 0xFFFE));
    s.hasReceiveAddress = true;
    return kRtpOk;
}

uint32_t RTPSessionAddSendAddr(int session, const char* address, int port, int ttl)
{
    RTP_SESSION_OR_FAIL(session);
    if (port == 0)
        return Fail(kRtpErrPortZero);
    in_addr a{};
    if (!ResolveAddress(address, a))
        return Fail(kRtpErrNoAddress);
    SendAddress entry;
    entry.ttl = ttl;
    entry.to.sin_family = AF_INET;
    entry.to.sin_addr = a;
    entry.to.sin_port = htons(uint16_t(port & 0xFFFE));
    const bool multicast = IsMulticast(a);
    sockaddr_in own[2]{};
    for (int k = 0; k < 2; ++k) {
        int& fd = k == 0 ? entry.rtpSocket : entry.rtcpSocket;
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            CloseSocket(entry.rtpSocket);
            return Fail(kRtpErrSocket);
        }
        if (multicast) {
            // The interface first, so that the connect takes its route.
            const unsigned char hops = uint8_t(ttl), loop = 0;
            if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &s.multicastInterface, sizeof s.multicastInterface) != 0 ||
                setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0 ||
                setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
                CloseSocket(entry.rtpSocket);
                CloseSocket(entry.rtcpSocket);
                return Fail(kRtpErrSocketOption);
            }
        }
        sockaddr_in to = entry.to;
        // The first round connects to the even port for RTP, the second to the odd one for RTCP.
        to.sin_port = htons(uint16_t((port & 0xFFFE) + k));
        socklen_t len = sizeof own[k];
        // Connecting a datagram socket sends nothing. It fixes the destination for SendRtcp and
        // makes the kernel choose the local address, which getsockname then reports.
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&own[k]), &len) != 0) {
            CloseSocket(entry.rtpSocket);
            CloseSocket(entry.rtcpSocket);
            return Fail(kRtpErrSocket);
        }
    }
    // Kept to recognise our own packets in ProcessRtp and ProcessRtcp. With several multicast
    // destinations, the one added last counts.
    if (multicast) {
        s.hasOwnSource = true;
        s.ownRtp = own[0];
        s.ownRtcp = own[1];
    }
    s.sends.insert(s.sends.begin(), entry);
    return kRtpOk;
}

uint32_t RTPSessionSetMulticastInterface(int session, const char* localAddress)
{
    RTP_SESSION_OR_FAIL(session);
    in_addr a{htonl(INADDR_ANY)};
    if (localAddress && !ResolveAddress(localAddress, a))
        return Fail(kRtpErrNoAddress);
    s.multicastInterface = a;
    return kRtpOk;
}

uint32_t RTPSessionSetRTPStampRate(int session, int payloadType, int microsecondsPerTick)
{
    RTP_SESSION_OR_FAIL(session);
    if (payloadType < 0 || payloadType > 127)
        return Fail(kRtpErrPayloadType);
    s.stampUnitUs[size_t(payloadType)] = microsecondsPerTick;
    return kRtpOk;
}

uint32_t RTPMemberInfoSetSDES(int session, uint32_t ssrc, int item, const char* text)
{
    RTP_SESSION_OR_FAIL(session);
    if (item < 1 || item > kSdesItems)
        return Fail(kRtpErrSdesItem);
    // An ssrc of 0 stands for the session's own record.
    Member* m = ssrc == 0 ? s.self : s.find(ssrc);
    if (!m)
        return Fail(kRtpErrNoMember);
    if (m != s.self && !(m->contributing && m->own))
        return Fail(kRtpErrForeignSdes);
    const std::string value = text ? text : "";
    if (item == kSdesCname)
        s.setCname(m, value);
    else
        m->setItem(item, value);
    return kRtpOk;
}

uint32_t RTPSessionSetSSRCBits(int session, uint32_t value, uint32_t mask)
{
    RTP_SESSION_OR_FAIL(session);
    s.ssrcValue = value;
    s.ssrcMask = mask;
    return kRtpOk;
}

uint32_t RTPSessionSetBandwidth(int session, double kilobitsPerSecond, double rtcpFraction)
{
    RTP_SESSION_OR_FAIL(session);
    s.bandwidthKbps = kilobitsPerSecond;
    s.rtcpFraction = rtcpFraction;
    // Without bandwidth the stored quiet time may lie an hour ahead or at kNever, and new, shorter
    // intervals would not be applied until then.
    s.quietUntilUs = kAtOnce;  // the intervals change
    return kRtpOk;
}

uint32_t RTPOpenConnection(int session)
{
    RTP_SESSION_OR_FAIL(session);
    if (s.open)
        CloseLocked(s, "");
    if (!s.hasReceiveAddress)
        return Fail(kRtpErrNoAddress);
    BusyGuard busy(&s);
    uint16_t port = ntohs(s.receive.sin_port);
    const bool dynamic = port == 0;
    for (int attempt = 0;; ++attempt) {
        // Rounded down to an even number from 1024 to 65532, which leaves room for RTCP above it.
        // A remainder of 7 gives 1024 + 6 = 1030, and RTCP gets 1031.
        if (dynamic)
            port = uint16_t(1024 + (Random32() % (65534 - 1024)) / 2 * 2);
        s.rtpSocket = MakeSocket();
        s.rtcpSocket = MakeSocket();
        if (s.rtpSocket < 0 || s.rtcpSocket < 0) {
            const bool optionFailed = s.rtpSocket == -2 || s.rtcpSocket == -2;
            // Brings the -2 of MakeSocket back to -1, the one value that means "no socket"
            // elsewhere.
            s.rtpSocket = std::max(s.rtpSocket, -1);
            s.rtcpSocket = std::max(s.rtcpSocket, -1);
            CloseAll(s);
            return Fail(optionFailed ? kRtpErrSocketOption : kRtpErrSocket);
        }
        if (BindSocket(s.rtpSocket, s.receive.sin_addr, port)) {
            EnlargeReceiveBuffer(s.rtpSocket);
            if (BindSocket(s.rtcpSocket, s.receive.sin_addr, uint16_t(port + 1)))
                break;
        }
        // Read before the sockets are closed, as close may change errno.
        const bool inUse = errno == EADDRINUSE;
        CloseSocket(s.rtpSocket);
        CloseSocket(s.rtcpSocket);
        // Only a drawn port that is in use is worth another try, up to 20 in all. A port set by
        // the caller fails at once.
        if (!dynamic || !inUse || attempt + 1 >= 20) {
            CloseAll(s);
            return Fail(kRtpErrBind);
        }
    }
    // Stores a drawn port. It stays for later openings of this session, which then count it as
    // given.
    s.receive.sin_port = htons(port);
    if (IsMulticast(s.receive.sin_addr)) {
        if (!JoinGroup(s.rtpSocket, s.receive.sin_addr, s.multicastInterface) ||
            !JoinGroup(s.rtcpSocket, s.receive.sin_addr, s.multicastInterface)) {
            CloseAll(s);
            return Fail(kRtpErrSocketOption);
        }
    }
    s.open = true;
    // Cleared ahead of the guard, so that ScheduleFor may run a first report that is already due.
    // The guard clears it again at the end, which changes nothing.
    s.busy = false;
    StartProtocol(s);
    return kRtpOk;
}

uint32_t RTPCloseConnection(int session, const char* reason)
{
    RTP_SESSION_OR_FAIL(session);
    if (!s.open)
        return Fail(kRtpErrNotOpen);
    BusyGuard busy(&s);
    return CloseLocked(s, reason);
}

uint32_t RTPSessionGetRTPSocket(int session, int* socket)
{
    RTP_SESSION_OR_FAIL(session);
    if (!s.open || !socket)
        return Fail(kRtpErrNotOpen);
    *socket = s.rtpSocket;
    return kRtpOk;
}

uint32_t RTPSessionGetRTCPSocket(int session, int* socket)
{
    RTP_SESSION_OR_FAIL(session);
    if (!s.open || !socket)
        return Fail(kRtpErrNotOpen);
    *socket = s.rtcpSocket;
    return kRtpOk;
}

uint32_t RTPProcessPacket(int session, PacketKind kind, const uint8_t* data, size_t size, const sockaddr_in& from,
                          RtpPacketView* view)
{
    RTP_SESSION_OR_FAIL(session);
    if (!data && size)
        return Fail(kRtpErrInvalidPacket);
    // Tested before anything else looks at the data, so a foreign host can't create members or end
    // them with a BYE.
    if (!FromServer(s, from))
        return Fail(kRtpErrForeignSender);
    BusyGuard busy(&s);
    return kind == PacketKind::eRtp ? ProcessRtp(s, data, size, from, view) : ProcessRtcp(s, data, size, from);
}

uint32_t RTPReceive(int session, int socket, uint8_t* buffer, size_t* size, PacketKind* kind, RtpPacketView* view)
{
    PacketKind k = PacketKind::eRtp;
    {
        // The braces keep the names the macro declares to this block. The busy flag is not set
        // during the read; RTPProcessPacket looks the session up again and sets it.
        RTP_SESSION_OR_FAIL(session);
        if (!s.open)
            return Fail(kRtpErrNotOpen);
        if (socket != s.rtpSocket && socket != s.rtcpSocket)
            return Fail(kRtpErrForeignSocket);
        k = socket == s.rtpSocket ? PacketKind::eRtp : PacketKind::eRtcp;
    }
    if (!buffer || !size)
        return Fail(kRtpErrRead);
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // One datagram per call: the kernel drops the rest of a longer one.
    const ssize_t got =
        recvfrom(socket, buffer, *size, MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // MSG_DONTWAIT makes an empty socket end here as well, so this error can simply mean that no
    // datagram was waiting.
    if (got < 0)
        return Fail(kRtpErrRead);
    // With MSG_TRUNC the result is the datagram's full length, so a value above the buffer size
    // shows that the end was cut off. The datagram is used up all the same.
    if (size_t(got) > *size)
        return Fail(kRtpErrTruncated);
    *size = size_t(got);
    // Set before processing, so the caller learns size and kind even if the packet is then
    // refused.
    if (kind)
        *kind = k;
    return RTPProcessPacket(session, k, buffer, size_t(got), from, view);
}

uint32_t RTPExecute(int session, const RtpEvent& event)
{
    RTP_SESSION_OR_FAIL(session);
    if (event.session != session)
        return Fail(kRtpErrUnknownSession);
    return ExecuteLocked(s, event);
}

uint32_t RTPSchedule(const RtpEvent& event, int64_t atMicroseconds)
{
    Session* s = Lookup(event.session);
    if (!s)
        return Fail(kRtpErrUnknownSession);
    // No busy check here: ScheduleFor stores the event when an operation is running.
    return ScheduleFor(*s, event, atMicroseconds);
}

uint32_t RTPRunDueEvent(int session)
{
    if (session < 0 || session >= kSchedulerSessions)
        return Fail(kRtpErrUnknownSession);
    if (g_eventCounts[size_t(session)] == 0)
        return kRtpOk;
    const int64_t now = NowUs();
    for (StoredEvent& slot : g_events[size_t(session)]) {
        // Runs one event per call, the first due one in slot order, which need not be the
        // earliest. Several due events take several calls.
        if (slot.used && slot.atUs <= now) {
            const RtpEvent event = std::move(slot.event);
            // The slot is freed before the event runs, because a report schedules its successor
            // and may need a slot in this very table.
            slot = StoredEvent{};
            --g_eventCounts[size_t(session)];
            return RTPExecute(session, event);
        }
    }
    return kRtpOk;
}

void RTPClearEvents(int session)
{
    if (session < 0 || session >= kSchedulerSessions)
        return;
    if (g_eventCounts[size_t(session)] == 0)
        return;
    for (StoredEvent& slot : g_events[size_t(session)])
        if (slot.used)
            slot = StoredEvent{};
    // Set to 0 together with the slots, so that count and table agree again.
    g_eventCounts[size_t(session)] = 0;
}

int RTPPendingEvents(int session)
{
    if (session < 0 || session >= kSchedulerSessions)
        return 0;
    return int(std::count_if(g_events[size_t(session)].begin(), g_events[size_t(session)].end(),
                             [](const StoredEvent& e) { return e.used; }));
}

uint32_t RTPSessionGetLocalSSRC(int session, uint32_t* ssrc)
{
    RTP_SESSION_OR_FAIL(session);
    if (ssrc)
        *ssrc = s.ssrc;
    return kRtpOk;
}

uint32_t RTPSessionGetOwnSource(int session, sockaddr_in* rtp, sockaddr_in* rtcp)
{
    RTP_SESSION_OR_FAIL(session);
    if (!s.hasOwnSource)
        return Fail(kRtpErrNoAddress);
    if (rtp)
        *rtp = s.ownRtp;
    if (rtcp)
        *rtcp = s.ownRtcp;
    return kRtpOk;
}

uint32_t RTPSessionGetMember(int session, uint32_t ssrc, MemberInfo* info)
{
    RTP_SESSION_OR_FAIL(session);
    Member* m = s.find(ssrc);
    if (!m || !info)
        return Fail(kRtpErrNoMember);
    info->state = m->state;
    info->sender = m->sender;
    info->contributing = m->contributing;
    info->cname = m->cname;
    info->byeReason = m->byeReason;
    info->received = m->received;
    info->extendedHighest = m->extendedMax();
    info->baseSequence = m->baseSeq;
    // A member that sent no RTP yet has no base number, so the difference would mean nothing and 0
    // is given.
    info->lost = m->seqStarted ? m->expected() - int64_t(m->received) : 0;
    info->jitter = m->jitter;
    return kRtpOk;
}

uint32_t RTPSessionGetCounts(int session, int* members, int* senders)
{
    RTP_SESSION_OR_FAIL(session);
    int m = 0, n = 0;
    s.counts(m, n);
    if (members)
        *members = m;
    if (senders)
        *senders = n;
    return kRtpOk;
}

uint32_t RTPSessionGetTable(int session, size_t* records, uint64_t* timeoutVisits)
{
    RTP_SESSION_OR_FAIL(session);
    if (records)
        *records = s.records;
    if (timeoutVisits)
        *timeoutVisits = s.visits;
    return kRtpOk;
}

}  // namespace talnor::rtp
