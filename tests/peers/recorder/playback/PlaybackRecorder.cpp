/*
 * Simulates a recorder's playback side: it hooks into the session's extension chain, answers the
 * Target 2 playback requests and hands everything else to the handler that was there before.
 * Pictures are not stored but computed from a track and a picture number. Com 5 selects a track, a
 * 1106 request sets the filter, and the navigation requests then move the current picture and
 * leave a log entry with the filter in force. The handler and the accessors for the calling thread
 * share this state under one mutex, and a condition variable wakes whoever waits for log entries.
 */
#include "peers/recorder/playback/PlaybackRecorder.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>

#include "tracks/PictureInfoRecords.h"

namespace oxpeer {

namespace {
constexpr uint16_t kAckOk = 1;
constexpr uint16_t kAckRefused = 2;
// Refusal reasons.
constexpr uint32_t kReasonAtFirst = 2012;
constexpr uint32_t kReasonAtLast = 2013;
constexpr uint32_t kReasonNoMatch = 2102;
// The track selection's LParam that releases the selected track.
constexpr uint32_t kReleaseTrack = 0xFFFFFFFF;
// Request kinds that search by the filter.
constexpr uint16_t kKindResultList = 18;
constexpr uint16_t kKindFiltered = 19;
constexpr uint16_t kKindFilteredPicture = 20;

// Puts the low byte first whatever the host's byte order, and needs no alignment. The caller must
// have checked the length.
uint16_t rd16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t rd32(const uint8_t* p)
{
    // Both halves are widened to unsigned 32 bits before the shift, so a high half of 0x8000 or
    // more cannot overflow a signed int.
    return uint32_t{rd16(p)} | uint32_t{rd16(p + 2)} << 16;
}

// One item of a parameter list: {u16 data length, u16 tag, data}; the list
// ends with the item {0, 0xFFFF}.
struct ListItem {
    uint16_t tag = 0;
    // Points into the parsed buffer, so an item may be used only as long as that buffer lives.
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// The items up to the end item; empty when the bytes are no whole list.
std::vector<ListItem> items(const uint8_t* p, size_t n)
{
    std::vector<ListItem> out;
    size_t at = 0;
    // The offset never passes n, so the unsigned difference cannot wrap.
    while (n - at >= 4) {
        const uint16_t length = rd16(p + at);
        const uint16_t tag = rd16(p + at + 2);
        at += 4;
        if (tag == 0xFFFF && length == 0)
            return out;
        // One overlong item discards the items already collected as well, so callers never act on
        // half a list.
        if (length > n - at)
            return {};
        out.push_back({tag, p + at, length});
        at += length;
    }
    return {};
}

// Seven u16 date fields (day, month, year, hour, minute, second, ms) as ms
// after midnight of 5 March 2024, the day of every track.
int64_t dayMs(const uint8_t* p)
{
    // Exact within March 2024: 6 March 01:00 gives 86400000 + 3600000 = 90000000. Earlier days
    // come out negative, which the signed type allows.
    const int64_t days = (rd16(p + 4) - 2024) * 366 + (rd16(p + 2) - 3) * 31 + (rd16(p) - 5);
    return days * 86400000 + rd16(p + 6) * 3600000LL + rd16(p + 8) * 60000LL + rd16(p + 10) * 1000LL + rd16(p + 12);
}

uint32_t mask24(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

}  // namespace

std::string PlaybackLogEntry::text() const
{
    char line[160];
    // The word "kind" shows the request's Ident. The filter's time bounds are not part of the
    // text.
    std::snprintf(line, sizeof line, "com %u code %u mode %u kind %u value %u flags 0x%x cameras 0x%x shown %u", com,
                  code, mode, ident, value, flags, cameras, shown);
    return line;
}

// The present extension is saved before the body replaces it, so that unhandled requests can still
// be passed on.
PlaybackRecorder::PlaybackRecorder(RecorderSession& session, std::vector<PlaybackTrack> tracks)
    : m_session(session), m_next(session.extension()), m_tracks(std::move(tracks))
{
    // The registered function keeps a pointer to this object, which must therefore stay alive
    // until the destructor has unhooked it.
    m_session.setExtension([this](const Request& r, std::vector<Reply>& replies) { return handle(r, replies); });
}

PlaybackRecorder::~PlaybackRecorder()
{
    // Puts back the handler found at construction. Several extensions stacked on one session must
    // thus be destroyed in reverse order, or a stale handler is reinstalled.
    m_session.setExtension(m_next);
}

std::vector<PlaybackTrack> PlaybackRecorder::defaultTracks()
{
    PlaybackTrack alarm;
    alarm.number = 1;
    alarm.first = 1;
    alarm.last = 200000;
    // An event is given as picture, camera, text and kind. The pictures must ascend, because the
    // filtered search takes list order for picture order.
    alarm.events = {{1000, 1, "Tor", 2}, {5000, 3, "Kasse", 10}, {30000, 2, "Hof", 18}, {90000, 1, "Tor", 3}};
    PlaybackTrack constant;
    constant.number = 2;
    constant.first = 1;
    constant.last = 5000;
    constant.events = {{100, 2, "Hof", 18}};
    PlaybackTrack search;
    search.number = 4;
    search.first = 1;
    search.last = 500;
    // The last track has no events, so a filtered search on it ends in the no-match refusal.
    return {alarm, constant, search};
}

PlaybackTrack PlaybackRecorder::streamedTrack(uint32_t number, uint32_t first, uint32_t last, uint64_t ms1970,
                                             int32_t intervalMs)
{
    // The start is split in UTC into a calendar date and the milliseconds since midnight: 90000000
    // becomes 2 January 1970 with a start of 3600000.
    const std::time_t seconds = static_cast<std::time_t>(ms1970 / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    PlaybackTrack track;
    track.number = number;
    track.first = first;
    track.last = last;
    track.intervalMs = intervalMs;
    track.day = static_cast<uint8_t>(utc.tm_mday);
    track.month = static_cast<uint8_t>(utc.tm_mon + 1);
    track.year = static_cast<uint16_t>(utc.tm_year + 1900);
    track.startMs = static_cast<int64_t>(ms1970 % 86400000);
    // At the first picture and at the one halfway.
    const uint32_t middle = first + (last - first + 1) / 2;
    // For pictures 1 to 500 the second event is at 1 + 500 / 2 = 251.
    track.events = {{first, 2, "Suche Tor", 2}, {middle, 3, "Suche Kasse", 10}};
    return track;
}

Bytes PlaybackRecorder::livePicture(uint8_t camera, uint32_t n)
{
    // A throwaway track whose only event sits at the wanted picture forces the camera. The event
    // holds the index plus one and the header writer takes one off again, so the header ends up
    // with the index passed in; without the event the camera would follow from the picture number.
    PlaybackTrack live;
    live.first = 1;
    live.last = 1u << 30;
    live.events = {{n, static_cast<uint8_t>(camera + 1), ""}};
    return pictureRecord(live, n);
}

Bytes PlaybackRecorder::liveJpegPicture(uint8_t camera, uint32_t n, const Bytes& jpeg, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    recwrite::OldHeader h;
    h.hour = static_cast<uint8_t>(local.tm_hour);
    h.minute = static_cast<uint8_t>(local.tm_min);
    h.second = static_cast<uint8_t>(local.tm_sec);
    h.day = static_cast<uint8_t>(local.tm_mday);
    h.month = static_cast<uint8_t>(local.tm_mon + 1);
    // The field is a signed byte, so the year stops at 127 (2027) instead of turning negative.
    h.yearSince1900 = static_cast<int8_t>(std::min(local.tm_year, 127));
    h.camera = camera;
    h.pictureNumber = n;
    h.firstNumber = 1;
    // The range always ends at this picture, which makes it the newest one.
    h.lastNumber = n;
    h.deviceName = "PLAYBACK";
    return recwrite::withData(recwrite::writeOldHeader(h), jpeg);
}

void PlaybackRecorder::setLiveJpeg(std::vector<Bytes> jpegs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The live picture counter runs on, so a new list need not start at its first entry: after 4
    // pictures, a list of three goes on with its second.
    m_liveJpegs = std::move(jpegs);
}

std::vector<uint32_t> PlaybackRecorder::liveRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_liveRequests;
}

int64_t PlaybackRecorder::pictureMs(const PlaybackTrack& track, uint32_t n)
{
    // The difference is unsigned, so n must not lie before the first picture. With first 1 and an
    // interval of 40, picture 11 is 400 ms after the start.
    return track.startMs + int64_t{n - track.first} * track.intervalMs;
}

uint8_t PlaybackRecorder::pictureCamera(const PlaybackTrack& track, uint32_t n)
{
    // An event fixes the camera of its picture. The others cycle through cameras 1 to 3: picture 3
    // has camera 3, picture 4 camera 1 again.
    for (const PlaybackEvent& e : track.events)
        if (e.picture == n)
            return e.camera;
    return static_cast<uint8_t>((n - 1) % 3 + 1);
}

Bytes PlaybackRecorder::pictureRecord(const PlaybackTrack& track, uint32_t n)
{
    recwrite::FixedHeader h;
    // Split into clock fields below: 3723004 becomes 01:02:03 and 4 ms.
    int64_t ms = pictureMs(track, n);
    h.day = track.day;
    h.month = track.month;
    h.yearSince1900 = static_cast<uint8_t>(track.year - 1900);
    h.hour = static_cast<uint8_t>(ms / 3600000);
    h.minute = static_cast<uint8_t>(ms / 60000 % 60);
    h.second = static_cast<uint8_t>(ms / 1000 % 60);
    h.millisecond = static_cast<uint16_t>(ms % 1000);
    h.pictureNumber = n;
    h.firstNumber = track.first;
    h.lastNumber = track.last;
    // The header names the camera by its index: camera 1 is 0.
    h.camera = static_cast<uint8_t>(pictureCamera(track, n) - 1);
    h.cameraName = "Kamera";
    h.deviceName = "PLAYBACK";
    // Sixteen copies of the number's low byte, so neighbouring pictures differ in their data;
    // pictures 1 and 257 carry the same.
    Bytes data(16, static_cast<uint8_t>(n));
    return recwrite::withData(recwrite::writeFixedHeader(h), data);
}

std::vector<PlaybackLogEntry> PlaybackRecorder::log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void PlaybackRecorder::clearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

bool PlaybackRecorder::waitForLog(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts all entries since the last clearing, including those logged before the call. The wait
    // releases the mutex so that the handler can add entries; the result is false when the time
    // runs out first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_log.size() >= count; });
}

void PlaybackRecorder::refuseNext(uint16_t com, uint32_t reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Holds for one request only, and a second call before that replaces the reason. Com 5, 9, 18,
    // 1051 and 1119 are answered before refusals are looked up, so a reason set for them has no
    // effect.
    m_refusals[com] = reason;
}

uint32_t PlaybackRecorder::currentPicture() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

bool PlaybackRecorder::readFilter(const Bytes& payload, Filter& filter) const
{
    // Starting from the defaults drops the bounds of an earlier filter that the new one does not
    // name.
    filter = Filter();
    if (payload.size() >= 4 && rd32(payload.data()) == 1106) {
        // Binary search block: code, u16 0, u32 exact, two bounds of a u16
        // flag and seven date fields, four offsets, u16 1, three mask bytes.
        const size_t need = 4 + 2 + 4 + 2 * 16 + 16 + 2 + 3;
        // 63 bytes in all. The bounds start at 10 and 26, 16 bytes each, and the camera mask at
        // 60.
        if (payload.size() < need)
            return false;
        const uint8_t* p = payload.data() + 10;
        // A zero flag leaves this side of the time range open.
        if (rd16(p)) {
            filter.hasFrom = true;
            filter.fromMs = dayMs(p + 2);
        }
        if (rd16(p + 16)) {
            filter.hasTo = true;
            filter.toMs = dayMs(p + 18);
        }
        filter.cameras = mask24(p + 32 + 16 + 2);
        return true;
    }
    for (const ListItem& item : items(payload.data(), payload.size())) {
        if (item.tag != 2020)
            continue;
        for (const ListItem& criterion : items(item.data, item.length)) {
            if (criterion.tag != 2153 || criterion.length < 2)
                continue;
            // The key is part of the length: 16 is the key and seven date fields, 5 the key and
            // three mask bytes. Unknown keys and short criteria are skipped.
            const uint16_t key = rd16(criterion.data);
            if (key == 1 && criterion.length >= 16) {
                filter.hasFrom = true;
                filter.fromMs = dayMs(criterion.data + 2);
            } else if (key == 2 && criterion.length >= 16) {
                filter.hasTo = true;
                filter.toMs = dayMs(criterion.data + 2);
            } else if (key == 3 && criterion.length >= 5) {
                filter.cameras = mask24(criterion.data + 2);
            }
        }
        // Only the first 2020 group counts, and an empty one is a valid filter that restricts
        // nothing beyond the defaults.
        return true;
    }
    // The caller must not use the filter after false, as it holds only defaults.
    return false;
}

bool PlaybackRecorder::matches(const PlaybackTrack& track, const PlaybackEvent& event) const
{
    const int64_t t = pictureMs(track, event.picture);
    // Camera n is bit n - 1: mask 0x5 lets cameras 1 and 3 through. The test for 0 comes first
    // because it would make the shift negative.
    if (event.camera < 1 || !((m_filter.cameras >> (event.camera - 1)) & 1u))
        return false;
    // Both bounds are inclusive, and a missing one does not restrict.
    return (!m_filter.hasFrom || t >= m_filter.fromMs) && (!m_filter.hasTo || t <= m_filter.toMs);
}

Reply PlaybackRecorder::pictureReply(const PlaybackTrack& track, uint32_t n) const
{
    Reply reply;
    reply.ack = kAckOk;
    reply.payload = pictureRecord(track, n);
    return reply;
}

Reply PlaybackRecorder::eventListReply(const PlaybackTrack& track, const Bytes& request)
{
    // The number the request names in its group (2000 -> 2034).
    uint32_t number = 0;
    // The number is only echoed in the answer, and stays 0 when the request names none. The list
    // itself holds all events of the selected track, whatever the filter says.
    for (const ListItem& group : items(request.data(), request.size()))
        if (group.tag == 2000)
            for (const ListItem& item : items(group.data, group.length))
                if (item.tag == 2034 && item.length >= 4)
                    number = rd32(item.data);
    // Six bytes, low byte first: key 1 with value 1000 becomes 01 00 E8 03 00 00.
    auto pair = [](recwrite::ListWriter& w, uint16_t key, uint32_t value) {
        const uint8_t b[6] = {static_cast<uint8_t>(key),         static_cast<uint8_t>(key >> 8),
                              static_cast<uint8_t>(value),       static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        w.add(2143, b, sizeof b);
    };
    recwrite::ListWriter group;
    const uint8_t n[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                          static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    group.add(2034, n, sizeof n);
    for (size_t i = 0; i < track.events.size(); ++i) {
        const PlaybackEvent& e = track.events[i];
        const int64_t ms = pictureMs(track, e.picture);
        // Hour, minute, day, month, year - 1900, second, u16 milliseconds.
        const uint8_t time[8] = {static_cast<uint8_t>(ms / 3600000),    static_cast<uint8_t>(ms / 60000 % 60), track.day,
                                 track.month, static_cast<uint8_t>(track.year - 1900), static_cast<uint8_t>(ms / 1000 % 60), static_cast<uint8_t>(ms % 1000),
                                 static_cast<uint8_t>(ms % 1000 >> 8)};
        recwrite::ListWriter fields;
        fields.add(2011, &e.camera, 1);
        fields.add(2063, time, sizeof time);
        fields.addText(2109, e.text);
        pair(fields, 1, e.picture);
        // The position counts from 1, so the first event of the first default track carries 1000,
        // 1 and 2 under the keys 1 to 3.
        pair(fields, 2, static_cast<uint32_t>(i + 1));
        pair(fields, 3, e.kind);
        group.addList(2150, fields);
    }
    recwrite::ListWriter list;
    // The lists are built from the inside out: event fields go into a 2150 item, the events and
    // the number into the 2000 group, and that into the answer.
    list.addList(2000, group);
    Reply reply;
    reply.ack = kAckOk;
    reply.payload = list.bytes();
    return reply;
}

bool PlaybackRecorder::handle(const Request& r, std::vector<Reply>& replies)
{
    const bool playback = r.target == 2 && ((r.com >= 1100 && r.com <= 1104) || r.com == 1108 || r.com == 1013 ||
                                            r.com == 1114 || r.com == 1106 || r.com == 1 || r.com == 5 ||
                                            r.com == 18 || r.com == 1051 || r.com == 9 || r.com == 1119);
    // Passed on before the mutex is taken, so the next handler runs without it.
    if (!playback)
        return m_next ? m_next(r, replies) : false;

    std::unique_lock<std::mutex> lock(m_mutex);
    auto refuse = [&](uint32_t reason) {
        Reply reply;
        reply.ack = kAckRefused;
        reply.lParam = reason;
        replies.push_back(reply);
    };

    // Must come before the lookup by number, which would refuse this value as an unknown track.
    // The current picture stays as it was.
    if (r.com == 5 && r.lParam == kReleaseTrack) {
        // LParam -1 releases the selected track, as the client does when
        // it leaves playback.
        m_track = -1;
        Reply released;
        released.ack = kAckOk;
        replies.push_back(released);
        return true;
    }
    if (r.com == 5) {
        int found = -1;
        for (size_t i = 0; i < m_tracks.size(); ++i)
            if (m_tracks[i].number == r.lParam)
                found = static_cast<int>(i);
        if (found < 0) {
            // The track selected before stays selected.
            refuse(2000);
            return true;
        }
        m_track = found;
        m_current = m_tracks[static_cast<size_t>(found)].first;
        Reply selected;
        selected.ack = kAckOk;
        replies.push_back(selected);
        // The recorder shows the track's first picture at once.
        Reply first = pictureReply(m_tracks[static_cast<size_t>(found)], m_current);
        // This second reply goes out under its own Com and Ident instead of those of the selection
        // request.
        first.com = 1100;
        first.ident = 5;
        replies.push_back(first);
        return true;
    }
    if (r.com == 9) {
        // A live picture of the camera in the low byte.
        const uint8_t camera = static_cast<uint8_t>(r.lParam & 0xFF);
        // Keeps the whole LParam, not just the camera byte.
        m_liveRequests.push_back(r.lParam);
        m_changed.notify_all();
        Reply reply;
        reply.ack = kAckOk;
        // Raised before use, so live pictures count from 1 and the JPEG index from 0: with three
        // JPEGs, pictures 1 to 4 use 0, 1, 2, 0.
        ++m_livePictures;
        reply.payload = m_liveJpegs.empty()
                            ? livePicture(camera, m_livePictures)
                            : liveJpegPicture(camera, m_livePictures,
                                              m_liveJpegs[(m_livePictures - 1) % m_liveJpegs.size()], std::time(nullptr));
        replies.push_back(reply);
        return true;
    }
    // Acknowledged without any effect on the playback state.
    if (r.com == 18) {
        Reply done;
        done.ack = kAckOk;
        replies.push_back(done);
        return true;
    }
    if (r.com == 1051) {
        // Counts the selected track's events that pass the filter, and answers 0 rather than
        // refusing when no track is selected. The count follows the u16 key 2.
        uint32_t matching = 0;
        if (m_track >= 0)
            for (const PlaybackEvent& e : m_tracks[static_cast<size_t>(m_track)].events)
                matching += matches(m_tracks[static_cast<size_t>(m_track)], e) ? 1 : 0;
        uint8_t keyed[6] = {2, 0, static_cast<uint8_t>(matching), static_cast<uint8_t>(matching >> 8),
                            static_cast<uint8_t>(matching >> 16), static_cast<uint8_t>(matching >> 24)};
        recwrite::ListWriter group;
        group.add(2143, keyed, sizeof keyed);
        recwrite::ListWriter list;
        list.addList(2020, group);
        Reply reply;
        reply.ack = kAckOk;
        reply.payload = list.bytes();
        replies.push_back(reply);
        return true;
    }

    if (r.com == 1119) {
        PlaybackLogEntry asked;
        asked.com = r.com;
        asked.ident = r.ident;
        asked.code = 1119;
        asked.cameras = m_filter.cameras;
        // Logged before the track check, so a refused request shows up too.
        m_log.push_back(asked);
        m_changed.notify_all();
        if (m_track < 0) {
            refuse(2001);
            return true;
        }
        replies.push_back(eventListReply(m_tracks[static_cast<size_t>(m_track)], r.payload));
        return true;
    }

    PlaybackLogEntry entry;
    entry.com = r.com;
    entry.ident = r.ident;
    const Bytes& p = r.payload;
    // A filter comes either under its own Com or as a binary block under another one. If it cannot
    // be read, the old filter stays in force, but the request still counts as 1106.
    if (r.com == 1106 || (p.size() >= 4 && rd32(p.data()) == 1106)) {
        Filter filter;
        if (readFilter(p, filter))
            m_filter = filter;
        entry.code = 1106;
    } else if (p.size() >= 10 && (rd32(p.data()) & 0xFFFFFFF) >= 1000 && (rd32(p.data()) & 0xFFFFFFF) < 5000) {
        // Binary form: u32 code, u16 mode, u32 value.
        entry.code = rd32(p.data()) & 0xFFFFFFF;
        entry.mode = rd16(p.data() + 4);
        entry.value = rd32(p.data() + 6);
    } else {
        // In list form, 2133 items carry u16 values (key 1 the code, key 2 the mode) and 2143
        // items u32 values (key 1 the value, key 2 the flags). What is missing keeps its default.
        for (const ListItem& item : items(p.data(), p.size())) {
            if (item.tag == 2133 && item.length >= 4) {
                if (rd16(item.data) == 1)
                    entry.code = rd16(item.data + 2);
                else if (rd16(item.data) == 2)
                    entry.mode = rd16(item.data + 2);
            } else if (item.tag == 2143 && item.length >= 6) {
                if (rd16(item.data) == 1)
                    entry.value = rd32(item.data + 2);
                else if (rd16(item.data) == 2)
                    entry.flags = rd32(item.data + 2);
            }
        }
    }
    // Copied after a new filter has been stored, so the entry of a 1106 request already shows that
    // filter.
    entry.cameras = m_filter.cameras;
    entry.hasFrom = m_filter.hasFrom;
    entry.hasTo = m_filter.hasTo;
    entry.fromMs = m_filter.fromMs;
    entry.toMs = m_filter.toMs;
    m_log.push_back(entry);
    // The mutex is held until the handler returns, so a woken waiter sees the entry with its shown
    // picture already filled in.
    m_changed.notify_all();

    auto refusal = m_refusals.find(r.com);
    if (refusal != m_refusals.end()) {
        // Copied out first, since erasing the entry invalidates the iterator. A filter refused
        // this way has nevertheless been stored above.
        const uint32_t reason = refusal->second;
        m_refusals.erase(refusal);
        refuse(reason);
        return true;
    }
    if (entry.code == 1106) {
        Reply done;
        done.ack = kAckOk;
        replies.push_back(done);
        return true;
    }
    // Guards the index below, as -1 stands for no selected track.
    if (m_track < 0) {
        refuse(2001);
        return true;
    }
    const PlaybackTrack& track = m_tracks[static_cast<size_t>(m_track)];
    // The Ident decides between a search among the events and a step through the pictures; the
    // code then gives the direction.
    const bool filtered = r.ident == kKindFiltered || r.ident == kKindResultList || r.ident == kKindFilteredPicture;
    if (filtered) {
        // The event database: the first (or last) matching event from where
        // the request points.
        const PlaybackEvent* hit = nullptr;
        for (const PlaybackEvent& e : track.events) {
            if (!matches(track, e))
                continue;
            bool take = false;
            // As events ascend, keeping the first hit finds the nearest one ahead, and overwriting
            // it finds the nearest one behind. From picture 5000 of the first default track with
            // an open filter, 1102 gives 30000 and 1103 gives 1000; the default case with value
            // 6000 gives 30000.
            switch (entry.code) {
            case 1100: take = !hit; break;
            case 1101: take = true; break;
            case 1102: take = !hit && e.picture > m_current; break;
            case 1103: take = e.picture < m_current; break;
            default: take = !hit && e.picture >= entry.value; break;
            }
            if (take)
                hit = &e;
        }
        if (!hit) {
            // The current picture does not move, so the client can search again from the same
            // place.
            refuse(kReasonNoMatch);
            return true;
        }
        m_current = hit->picture;
        m_log.back().shown = m_current;
        replies.push_back(pictureReply(track, m_current));
        return true;
    }
    // The picture the answer carries goes into the request's log entry.
    const size_t logged = m_log.size() - 1;
    // Codes without a case of their own send the current picture again.
    uint32_t target = m_current;
    switch (entry.code) {
    case 1100:
        target = track.first;
        // Moves up to the first picture not before the lower time bound, stopping at the last
        // picture even if that is still too early. The camera mask plays no part here.
        while (m_filter.hasFrom && target < track.last && pictureMs(track, target) < m_filter.fromMs)
            ++target;
        break;
    case 1101:
        target = track.last;
        // The mirror image: back to the last picture not after the upper bound, at worst to the
        // first picture.
        while (m_filter.hasTo && target > track.first && pictureMs(track, target) > m_filter.toMs)
            --target;
        break;
    case 1102:
        // Refused at the end without moving, so a step back afterwards starts from the last
        // picture.
        if (m_current >= track.last) {
            refuse(kReasonAtLast);
            return true;
        }
        target = m_current + 1;
        break;
    case 1103:
        if (m_current <= track.first) {
            refuse(kReasonAtFirst);
            return true;
        }
        target = m_current - 1;
        break;
    case 1104:
    case 1108:
        // Clamped into the track: with pictures 1 to 500, a value of 0 gives 1 and 900 gives 500.
        target = entry.value < track.first ? track.first : entry.value > track.last ? track.last : entry.value;
        break;
    default:
        break;
    }
    m_current = target;
    m_log[logged].shown = m_current;
    replies.push_back(pictureReply(track, m_current));
    return true;
}

}  // namespace oxpeer
