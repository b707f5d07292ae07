/*
 * Plays a streaming recorder for one track, placed in front of the handler the session already
 * had. Each request comes to handle, which passes on what it does not answer and gives the rest to
 * streamRequest or extensionRequest; these fill in the replies and the log entry. handle then
 * applies an ordered refusal, moves the current GOP, queues held answers and logs the request. The
 * current GOP carries over between requests and is where forward, backward and stream requests
 * start. The test's calls and the request handling share this state under one mutex.
 */
#include "peers/recorder/playback/StreamRecorder.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "peers/recorder/device/ListBuilder.h"

namespace oxpeer {

namespace {
constexpr uint16_t kAckOk = 1;
constexpr uint16_t kAckRefused = 2;
constexpr uint16_t kTarget = 2;

// Stream requests of level 20 and above.
constexpr uint32_t kFirstGop = 2000;
constexpr uint32_t kLastGop = 2001;
constexpr uint32_t kGopAtPicture = 2002;
constexpr uint32_t kCurrentGop = 2003;
constexpr uint32_t kStreamControl = 2004;
constexpr uint32_t kGopAtTime = 2005;
// handle takes the whole range from kFirstGop to this one as stream requests, so a new code
// outside it needs a change there.
constexpr uint32_t kGopRestart = 2006;

// Requests of the stream extension and the codes their records carry.
constexpr uint16_t kComFirst = 1100;
constexpr uint16_t kComLast = 1101;
constexpr uint16_t kComForward = 1102;
constexpr uint16_t kComBackward = 1103;
constexpr uint16_t kComGop = 1104;
constexpr uint16_t kComGopByValue = 1108;
constexpr uint16_t kComRelease = 32;
constexpr uint16_t kComStop = 24;
constexpr uint16_t kComSelect = 5;
constexpr uint16_t kComFilter = 1106;
// The answer kind of the GOP that comes with a track's selection.
constexpr uint16_t kIdentSelected = 5;
constexpr uint32_t kCodeGopNumber = 1128;
constexpr uint32_t kCodeGopPosition = 1126;
// The binary form's code word carries flags above the code.
constexpr uint32_t kCodeMask = 0x0FFFFFFF;

// List items of the records.
constexpr uint16_t kTagShortPair = 2133;
constexpr uint16_t kTagLongPair = 2143;
constexpr uint16_t kTagTimePair = 2183;

// Does not check the length; the callers test the size before they read.
uint16_t rd16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Widens each half before the shift, so a high top bit does not run into the sign of an int.
uint32_t rd32(const uint8_t* p)
{
    return uint32_t{rd16(p)} | uint32_t{rd16(p + 2)} << 16;
}

int64_t rd64(const uint8_t* p)
{
    return static_cast<int64_t>(uint64_t{rd32(p)} | uint64_t{rd32(p + 4)} << 32);
}

// A steady clock, so changes of the wall time do not disturb the distance between log entries. The
// value means nothing as a date.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The place in stream order of the picture shown at `display` in the GOP.
int64_t streamPlace(const CutGop& gop, int64_t display)
{
    // With the display indexes 2, 0, 1 in stream order, display position 0 is found at place 1.
    for (size_t i = 0; i < gop.displayIndex.size(); ++i)
        if (gop.displayIndex[i] == display)
            return static_cast<int64_t>(i);
    // No picture has this display index: the position itself stands in for the place.
    return display;
}

// The from-bound of a filter list (levels 12 to 19): 2020 {2153 {u16 1,
// u16 day, month, year, hour, minute, second, ms}} as ms since 1970 (UTC
// fields); -1 without one.
int64_t filterFrom(const Bytes& payload)
{
    // The first from-bound found wins. A bound needs 16 bytes, the u16 key and seven u16 fields;
    // shorter items and other keys are passed over.
    for (const ReadItem& group : readList(payload)) {
        if (group.tag != 2020)
            continue;
        for (const ReadItem& item : readList(group.data)) {
            if (item.tag != 2153 || item.data.size() < 16 || rd16(item.data.data()) != 1)
                continue;
            const uint8_t* p = item.data.data() + 2;
            std::tm fields{};
            fields.tm_mday = rd16(p);
            // The record counts months from 1 and years in full, std::tm months from 0 and years
            // from 1900.
            fields.tm_mon = rd16(p + 2) - 1;
            fields.tm_year = rd16(p + 4) - 1900;
            fields.tm_hour = rd16(p + 6);
            fields.tm_min = rd16(p + 8);
            fields.tm_sec = rd16(p + 10);
            // timegm reads the fields as UTC whatever the local zone is. 14 November 2023,
            // 22:13:20 and 40 ms gives 1700000000040.
            return static_cast<int64_t>(timegm(&fields)) * 1000 + rd16(p + 12);
        }
    }
    return -1;
}

// The reason travels as LParam, from where handle copies it into the log entry.
Reply refusal(uint32_t reason)
{
    Reply reply;
    reply.ack = kAckRefused;
    reply.lParam = reason;
    return reply;
}
}  // namespace

namespace {
int64_t picturesOf(const std::vector<CutGop>& gops)
{
    int64_t n = 0;
    for (const CutGop& g : gops)
        n += static_cast<int64_t>(g.offsets.size());
    return n;
}
}  // namespace

// Works on its own copy and appends the items at the end, so the tracks already listed keep their
// places and the caller's description stays as it was.
DeviceDescription withSearchTrack(DeviceDescription description, uint32_t number)
{
    constexpr uint32_t kSharedSearchTrack = 31;
    const TrackRecord track{number, kSharedSearchTrack, 5, "Suche S", false, {}};
    for (const Item& item : RecorderDevice::trackRecords({track}))
        description.trackList.push_back(item);
    return description;
}

// Adds the pictures of the whole cycles before g to the base inside the cycle: with 3 GOPs of 12
// pictures, GOP 7 has two cycles or 72 pictures before its own. `gops` must not be empty, as its
// size is the divisor.
int64_t StreamTrack::gopBase(size_t g) const
{
    return static_cast<int64_t>(g / gops.size()) * picturesOf(gops) + gop(g).base;
}

// Pictures of one cycle times the number of cycles. The max keeps an empty track from dividing by
// zero and gives 0 pictures.
int64_t StreamTrack::pictureCount() const
{
    return picturesOf(gops) * static_cast<int64_t>(gopCount() / std::max<size_t>(gops.size(), 1));
}

std::string StreamLogEntry::text() const
{
    char line[200];
    std::snprintf(line, sizeof line, "stream com %u ident %u code %u flags %u mode %u value %lld gop %d ack %u reason %u",
                  com, ident, code, flags, mode, static_cast<long long>(value), gop, ack, reason);
    return line;
}

// The session's handler is saved before the body replaces it. m_cutFrom reads the member because
// the parameter has been moved from. The session's handler holds `this`, so the object must stay
// where it is.
StreamRecorder::StreamRecorder(RecorderPeer& peer, RecorderSession& session, StreamTrack track)
    : m_peer(peer), m_session(session), m_next(session.extension()), m_track(std::move(track)),
      m_cutFrom(m_track.cutFrom)
{
    m_session.setExtension([this](const Request& r, std::vector<Reply>& replies) { return handle(r, replies); });
}

// Puts back the handler found at construction, whatever was set since, so handlers stacked on one
// session have to be destroyed in reverse order.
StreamRecorder::~StreamRecorder()
{
    m_session.setExtension(m_next);
}

std::vector<StreamLogEntry> StreamRecorder::log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void StreamRecorder::clearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

// True at once when enough entries are there, false when the time runs out. clearLog starts the
// count again from zero.
bool StreamRecorder::waitForLog(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_log.size() >= count; });
}

// 0 means no cut. Otherwise GOPs from this one on are refused as after the last, except in answers
// to the first-GOP and last-GOP requests.
void StreamRecorder::cutFrom(size_t gop)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutFrom = gop;
}

// Keeps one refusal per Com: a second call before the request comes replaces the reason.
void StreamRecorder::refuseNext(uint16_t com, uint32_t reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals[com] = reason;
}

// Concerns later forward requests; answers already held stay in the queue until releaseHeld takes
// them.
void StreamRecorder::setHoldForward(bool hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdForward = hold;
}

int StreamRecorder::heldCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_held.size());
}

// The highest length the queue has reached; releasing does not lower it.
int StreamRecorder::mostHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostHeld;
}

int StreamRecorder::currentGop() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

// Releases the oldest held GOP, and returns false when none is held. The lock ends before the
// push, so the peer is not called with the mutex taken.
bool StreamRecorder::releaseHeld(int32_t offset)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_held.empty())
            return false;
        reply = releaseAnswer(m_held.front(), offset);
        m_held.pop_front();
    }
    // An answer to a forward request that nobody asked for now.
    Bytes payload = reply.payload;
    // The frame goes straight to the peer, so the payload is deflated here when the session is set
    // to compress.
    if (m_session.config().compressed)
        payload = RecorderSession::deflateRaw(payload);
    m_peer.push(RecorderPeer::frame(kTarget, kComForward, 0, kAckOk, 0, payload));
    return true;
}

// `i` is the place in stream order, the number follows display order: first 1000, base 24 and
// display index 2 give 1026.
int64_t StreamRecorder::pictureNumber(size_t g, size_t i) const
{
    return m_track.first + m_track.gopBase(g) + m_track.gop(g).displayIndex[i];
}

Bytes StreamRecorder::message(size_t g, int64_t start) const
{
    const CutGop& cut = m_track.gop(g);
    GopAnswer gop;
    gop.type = m_track.type;
    gop.first = m_track.first;
    gop.last = m_track.last();
    // The position to show first goes out negated, so a start of 3 is sent as -3.
    gop.gpof = static_cast<int32_t>(-start);
    gop.data = cut.bytes;
    for (size_t i = 0; i < cut.offsets.size(); ++i) {
        const int64_t number = pictureNumber(g, i);
        // The time follows from the display number, so in a GOP with B pictures the times do not
        // rise steadily in stream order.
        gop.pictures.push_back({m_track.startMs + (number - m_track.first) * m_track.intervalMs, number,
                                cut.offsets[i], cut.kinds[i], 8, std::nullopt});
    }
    return gopMessage(gop);
}

// The start time stays at the default of GopRecordSpec, which gopAtTime uses as well; the two have
// to agree or a filter leads to the wrong GOP. The identifier is the one releaseAnswer names for
// the same GOP.
Bytes StreamRecorder::record(size_t g) const
{
    GopRecordSpec shape;
    shape.formatCode = m_track.type == "MPG4" ? '4' : '2';
    shape.gopNumber = static_cast<uint32_t>(g);
    shape.gopCount = static_cast<uint32_t>(m_track.gopCount());
    shape.identifier = m_track.identifierBase + static_cast<uint32_t>(g);
    shape.intervalMs = static_cast<uint32_t>(m_track.intervalMs);
    return gopRecord(m_track.gop(g), shape);
}

// Finds the last GOP that starts at or before the time, and GOP 0 for a time before the track.
// With 10 pictures a GOP at 40 ms, GOPs start at 0, 400 and 800 ms, so 790 ms gives GOP 1.
int StreamRecorder::gopAtTime(int64_t ms1970) const
{
    const GopRecordSpec shape;
    int found = 0;
    for (size_t g = 0; g < m_track.gopCount(); ++g)
        if (static_cast<int64_t>(shape.startMs1970) + m_track.gopBase(g) * m_track.intervalMs <= ms1970)
            found = static_cast<int>(g);
    return found;
}

Reply StreamRecorder::releaseAnswer(int gop, int32_t offset) const
{
    Reply reply;
    reply.ack = kAckOk;
    reply.payload = buildList({keyU32(1, m_track.identifierBase + static_cast<uint32_t>(gop)),
                               keyU32(2, static_cast<uint32_t>(offset))});
    return reply;
}

// Goes to the right cycle by division and searches just that one. With first 1000 and cycles of 3
// GOPs of 12 pictures, number 1050 is n = 50, in cycle 1, GOP 4 (base 48), start 2. `start` is a
// display position. On false both outputs stay untouched.
bool StreamRecorder::locate(int64_t number, size_t& gop, int64_t& start) const
{
    const int64_t n = number - m_track.first;
    const int64_t cycle = m_track.pictureCount() / static_cast<int64_t>(std::max(m_track.repeat, 1));
    if (n < 0 || n >= m_track.pictureCount() || cycle <= 0)
        return false;
    const size_t first = static_cast<size_t>(n / cycle) * m_track.gops.size();
    for (size_t g = first; g < first + m_track.gops.size(); ++g) {
        const int64_t base = m_track.gopBase(g);
        if (n >= base && n < base + static_cast<int64_t>(m_track.gop(g).offsets.size())) {
            gop = g;
            start = n - base;
            return true;
        }
    }
    return false;
}

bool StreamRecorder::handle(const Request& r, std::vector<Reply>& replies)
{
    const bool stream = r.target == kTarget && r.com >= kFirstGop && r.com <= kGopRestart;
    const bool extension = m_track.extension && r.target == kTarget &&
                           ((r.com >= kComFirst && r.com <= kComGop) || r.com == kComGopByValue ||
                            r.com == kComRelease || r.com == kComStop ||
                            (r.com == kComSelect && r.lParam == m_track.number));
    if (m_track.extension && r.target == kTarget && r.com == kComFilter) {
        // A first-GOP request after it starts at the filter's time; the
        // layer below answers the filter.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A filter without a from-time gives -1 and so clears an earlier one. The lock ends with
        // this block, before the layer below is called.
        m_fromMs1970 = filterFrom(r.payload);
    }
    // Other requests, and all of them while the track has no GOPs, go to the earlier handler. The
    // code after this can rely on at least one GOP.
    if ((!stream && !extension) || m_track.gopCount() == 0)
        return m_next ? m_next(r, replies) : false;

    // A unique_lock, because it has to be given up before the slow answer's wait.
    std::unique_lock<std::mutex> lock(m_mutex);
    StreamLogEntry entry;
    entry.com = r.com;
    entry.ident = r.ident;
    entry.lParam = r.lParam;
    entry.atMs = steadyMs();
    const bool read = stream ? streamRequest(r, entry, replies) : extensionRequest(r, entry, replies);
    if (!read) {
        // A request the peer cannot read is refused as unknown.
        replies.clear();
        replies.push_back(refusal(0));
    }
    // An ordered refusal replaces whatever the request produced, a whole run of GOPs included, and
    // is used up by it. The request has run by then, so a stream has already moved the current
    // GOP.
    auto refused = m_refusals.find(r.com);
    if (refused != m_refusals.end()) {
        replies.clear();
        replies.push_back(refusal(refused->second));
        m_refusals.erase(refused);
    }
    if (!replies.empty()) {
        // The last reply decides: for a stream it is the closing refusal, for a selection the
        // first GOP.
        entry.ack = replies.back().ack;
        if (entry.ack == kAckRefused) {
            entry.reason = replies.back().lParam;
            // A stream that ran to its end keeps the GOP it ended on.
            if (entry.code != kCurrentGop)
                entry.gop = -1;
        }
    }
    // A refused request leaves the current GOP alone. A held-back one moves it, so the next
    // forward request goes on to the GOP after it.
    if (entry.gop >= 0) {
        m_current = entry.gop;
        if (entry.ack == kAckHeldBack) {
            m_held.push_back(entry.gop);
            m_mostHeld = std::max(m_mostHeld, static_cast<int>(m_held.size()));
        }
    }
    // Logged and announced before the wait below, so the test can see the request while its answer
    // is still held.
    m_log.push_back(entry);
    m_changed.notify_all();
    // The count comes last in the condition, so just unrefused answers with this GOP add to it,
    // and equality lets the delay happen once. With slowAnswer 2 the second such answer is the
    // slow one.
    if (entry.gop >= 0 && entry.gop == m_track.slowGop && entry.ack != kAckRefused &&
        ++m_slowSeen == m_track.slowAnswer) {
        // Without this the test's calls, such as log or releaseHeld, would block for the whole
        // wait.
        lock.unlock();
        std::printf("slow answer for GOP %d\n", entry.gop);
        // Flushed at once, so a reader of a piped output gets the line before the wait and not
        // after it.
        std::fflush(stdout);
        // Held until the test releases it (SIGUSR1, blocked in every
        // thread from the start), slowMs at the most.
        sigset_t release;
        sigemptyset(&release);
        sigaddset(&release, SIGUSR1);
        // Split into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
        const timespec limit{m_track.slowMs / 1000, static_cast<long>(m_track.slowMs % 1000) * 1000000L};
        sigtimedwait(&release, nullptr, &limit);
    }
    return true;
}

// Returns false for a request it cannot read, which handle turns into a refusal. On true at least
// one reply is there. The caller holds the mutex.
bool StreamRecorder::streamRequest(const Request& r, StreamLogEntry& entry, std::vector<Reply>& replies)
{
    // u32 request code, u16 flags, u32, and for 2002 and 2005 an i64.
    const Bytes& p = r.payload;
    if (p.size() < 10)
        return false;
    entry.code = rd32(p.data());
    entry.flags = rd16(p.data() + 4);
    if (entry.code == kGopAtPicture || entry.code == kGopAtTime) {
        if (p.size() < 18)
            return false;
        entry.value = rd64(p.data() + 10);
    } else {
        // Read as signed, so 0xFFFFFFFF arrives as -1 and not as a large picture number.
        entry.value = static_cast<int32_t>(rd32(p.data() + 6));
    }
    // The payload repeats the Com as its request code; a request where the two differ counts as
    // unreadable.
    if (entry.code != r.com)
        return false;

    size_t gop = 0;
    int64_t start = 0;
    switch (entry.code) {
    case kFirstGop: {
        // Shown from its first picture in stream order, the key picture.
        const CutGop& cut = m_track.gops.front();
        // With the display indexes 2, 0, 1 the key picture is shown at position 2, so that is the
        // start.
        start = cut.displayIndex.empty() ? 0 : cut.displayIndex.front();
        break;
    }
    case kLastGop:
        gop = m_track.gopCount() - 1;
        // The last display position, 11 in a GOP of 12 pictures.
        start = static_cast<int64_t>(m_track.gop(gop).offsets.size()) - 1;
        break;
    case kGopAtTime:
    case kGopAtPicture:
    case kGopRestart: {
        int64_t number = entry.value;
        if (entry.code == kGopAtTime) {
            // Rounds down to the picture showing at that time: 100 ms after the start at 40 ms
            // apart is picture first + 2. A time before the start is set to -1 by hand, as the
            // division would round -20 / 40 to 0 and find the first picture.
            const int64_t after = entry.value - m_track.startMs;
            number = m_track.first + (after < 0 ? -1 : after / std::max(m_track.intervalMs, 1));
        }
        if (!locate(number, gop, start)) {
            replies.push_back(refusal(number < m_track.first ? kReasonBeforeFirst : kReasonAfterLast));
            return true;
        }
        // A time search names the picture it found by its place in the
        // GOP as sent (stream order); the client turns that into the
        // picture to show.
        if (entry.code == kGopAtTime)
            start = streamPlace(m_track.gop(gop), start);
        break;
    }
    case kCurrentGop: {
        // The stream runs from the current GOP to the end of the track and
        // ends with the answer that the last picture is passed.
        const size_t end = m_cutFrom > 0 ? std::min(m_cutFrom, m_track.gopCount()) : m_track.gopCount();
        // The current GOP is sent again as the first of the run. With a cut at 5 the run stops
        // after GOP 4; from a current GOP at or past the end just the closing refusal goes out.
        for (size_t g = static_cast<size_t>(std::max(m_current, 0)); g < end; ++g) {
            Reply reply;
            reply.ack = kAckOk;
            reply.payload = message(g, 0);
            replies.push_back(reply);
            m_current = static_cast<int>(g);
        }
        replies.push_back(refusal(kReasonAfterLast));
        entry.gop = m_current;
        return true;
    }
    // Acknowledged without a payload; its flags and value show up in the log alone.
    case kStreamControl: {
        Reply done;
        done.ack = kAckOk;
        replies.push_back(done);
        return true;
    }
    default:
        return false;
    }
    // Behind the cut the track looks ended for searches and restarts, while the last-GOP request
    // still gets the real last GOP.
    if (m_cutFrom > 0 && gop >= m_cutFrom && entry.code != kFirstGop && entry.code != kLastGop) {
        replies.push_back(refusal(kReasonAfterLast));
        return true;
    }
    Reply reply;
    reply.ack = kAckOk;
    reply.payload = message(gop, start);
    replies.push_back(reply);
    entry.gop = static_cast<int>(gop);
    return true;
}

// Has the same contract as streamRequest: false means unreadable, and the caller holds the mutex.
bool StreamRecorder::extensionRequest(const Request& r, StreamLogEntry& entry, std::vector<Reply>& replies)
{
    const int last = static_cast<int>(m_track.gopCount()) - 1;
    if (r.com == kComSelect) {
        // The track is selected, and its first GOP follows at once as the
        // answer to a first-GOP request of kind 5. The layer below selects
        // the track's event database; its answers are not sent.
        if (m_next) {
            // The mutex is held during this call, so the layer below must not call back into the
            // methods here that lock it.
            std::vector<Reply> below;
            m_next(r, below);
        }
        entry.value = r.lParam;
        Reply selected;
        selected.ack = kAckOk;
        replies.push_back(selected);
        Reply first;
        first.ack = kAckOk;
        // This second reply answers a request that was not made, so it names its own Com and kind.
        first.com = kComFirst;
        first.ident = kIdentSelected;
        first.payload = record(0);
        replies.push_back(first);
        // handle makes this the current GOP, so a forward request after the selection gives GOP 1.
        entry.gop = 0;
        return true;
    }
    if (r.com == kComRelease || r.com == kComStop) {
        // Binary: the u32 code alone; a release names its picture in LParam, negated.
        if (r.payload.size() < 4 || rd32(r.payload.data()) != r.com)
            return false;
        entry.code = r.com;
        // LParam 0xFFFFFFFD is -3 as a signed number and gives picture 3. A stop has no picture
        // and uses 0.
        entry.value = r.com == kComRelease ? -static_cast<int64_t>(static_cast<int32_t>(r.lParam)) : 0;
        // Names the current GOP; the queue of held answers is not touched by a release request.
        replies.push_back(releaseAnswer(std::max(m_current, 0), static_cast<int32_t>(entry.value)));
        return true;
    }
    // From level 20 the binary form: u32 code (flags in the top bits), u16
    // mode, u32 value. Below, a list: 2133 {1, code}, 2133 {2, mode}, then
    // for 1108 a 2143 {1, value}, for 1104 the time pairs 2183 {1, i64} and
    // {2, i64}.
    bool haveCode = false;
    // The mask takes the flags off first: 0x8000044C is read as code 1100. When the code does not
    // match the Com, the payload is read as a list.
    if (r.payload.size() >= 10 && (rd32(r.payload.data()) & kCodeMask) == r.com) {
        entry.code = r.com;
        entry.mode = rd16(r.payload.data() + 4);
        entry.value = static_cast<int32_t>(rd32(r.payload.data() + 6));
        haveCode = true;
    }
    // An empty list stands in when the binary form was read, so the loop is skipped. Of several
    // items with the same key the last one counts.
    for (const ReadItem& item : haveCode ? std::vector<ReadItem>() : readList(r.payload)) {
        if (item.data.size() < 4)
            continue;
        const uint16_t key = rd16(item.data.data());
        if (item.tag == kTagShortPair && key == 1) {
            entry.code = rd16(item.data.data() + 2);
            haveCode = true;
        } else if (item.tag == kTagShortPair && key == 2) {
            entry.mode = rd16(item.data.data() + 2);
        } else if (item.tag == kTagLongPair && key == 1 && item.data.size() >= 6) {
            entry.value = static_cast<int32_t>(rd32(item.data.data() + 2));
        } else if (item.tag == kTagLongPair && key == 2 && item.data.size() >= 6) {
            // The flags sit in the upper half of the word: 0x00030000 gives 3.
            entry.flags = static_cast<uint16_t>(rd32(item.data.data() + 2) >> 16);
        } else if (item.tag == kTagTimePair && key == 1 && item.data.size() >= 10) {
            entry.value = rd64(item.data.data() + 2);
        }
    }
    if (!haveCode)
        return false;
    int gop = 0;
    switch (r.com) {
    // Without a from-time in the last filter the track starts at GOP 0. The filter's time stays in
    // force for later first-GOP requests.
    case kComFirst: gop = m_fromMs1970 < 0 ? 0 : gopAtTime(m_fromMs1970); break;
    case kComLast: gop = last; break;
    case kComForward: gop = m_current + 1; break;
    // With no current GOP, going backward starts at the end of the track. From GOP 0 it gives -1
    // and is refused below.
    case kComBackward: gop = m_current < 0 ? last : m_current - 1; break;
    case kComGop:
        if (entry.code != kCodeGopNumber && entry.code != kCodeGopPosition)
            return false;
        // Clamped to one step outside the track, so a large 64-bit value does not wrap in the cast
        // to int and is still refused with the right reason: with last 9, 5000000000 becomes 10.
        gop = static_cast<int>(std::clamp<int64_t>(entry.value, -1, last + 1));
        break;
    case kComGopByValue: gop = static_cast<int>(std::clamp<int64_t>(entry.value, -1, last + 1)); break;
    default: return false;
    }
    if (gop < 0 || gop > last) {
        replies.push_back(refusal(gop < 0 ? kReasonBeforeFirst : kReasonAfterLast));
        return true;
    }
    Reply reply;
    // A held-back answer still carries its record; the acknowledgement is what makes handle queue
    // the GOP for releaseHeld.
    reply.ack = r.com == kComForward && m_holdForward ? kAckHeldBack : kAckOk;
    reply.payload = record(static_cast<size_t>(gop));
    replies.push_back(reply);
    entry.gop = gop;
    return true;
}

}  // namespace oxpeer
