// A recorder that plays tracks, on top of the recorder session and device
// peers (protocol levels below 20): tracks of picture records with a small
// event database each, and the track, playback, go-to-position, filter,
// event-search, time-range and result-list requests. Every playback request
// is logged with its request code, mode, value, kind (Ident) and the camera
// mask of the filter the recorder holds at that moment.
//
// It reads requests with its own list reader (the device peer's) and writes
// picture records with the test writers, never with the client's classes.
//
// A plain track begin (1100) goes to the first picture at or after the
// from-time of the filter the recorder holds, a plain track end (1101) to
// the last at or before its to-time: a filter and a track begin is how a
// client goes to a time.
//
// Picture n of a track lies (n - first) x interval ms after the track's
// start, by default 12:00:00.000 on 5 March 2024 (local time fields), from
// camera ((n - 1) % 3) + 1 unless an event names another one. A picture
// header names its camera by the camera's index (camera 1 is 0).
//
// Live requests (Target 2 Com 9) are answered with one picture of the
// camera each: 16 stand-in data bytes behind a versioned header, or, once
// setLiveJpeg gave them, the JPEG pictures in turn behind an old header
// stamped with the time of the answer. The event list (Target 2 Com 1119) lists every event of the
// selected track under the number the request names: camera, time, text,
// picture number, event number (1 ..) and type.
//
// Answers on the peer's thread; its state is shared with the caller's
// thread under one mutex.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peers/recorder/session/RecorderSession.h"

namespace oxpeer {

struct PlaybackEvent {
    uint32_t picture = 0;  // absolute picture number
    uint8_t camera = 1;  // the camera's number, 1 for the first
    std::string text;
    uint8_t kind = 0;  // event type of the event list (0 contact .. 18)
};

struct PlaybackTrack {
    uint32_t number = 1;
    uint32_t first = 1;
    uint32_t last = 1000;
    int32_t intervalMs = 40;
    // Day of the track and the time of its first picture, ms after midnight.
    uint8_t day = 5, month = 3;
    uint16_t year = 2024;
    int64_t startMs = 12 * 3600000LL;
    std::vector<PlaybackEvent> events;  // by picture number
};

// One playback request as the recorder saw it.
struct PlaybackLogEntry {
    uint16_t com = 0;
    uint16_t ident = 0;       // the request kind
    uint32_t code = 0;        // the request code from the payload (1100, 1104, 1106, ...)
    uint16_t mode = 0;
    uint32_t value = 0;       // 2143 key 1 or the binary value word
    uint32_t flags = 0;       // 2143 key 2
    uint32_t cameras = 0;     // camera mask of the filter held, 0xFFFFFF when none was given
    bool hasFrom = false, hasTo = false;
    int64_t fromMs = 0, toMs = 0;  // filter bounds, ms after the track day's midnight
    uint32_t shown = 0;            // the picture the answer carried, 0 when none

    std::string text() const;
};

class PlaybackRecorder {
public:
    explicit PlaybackRecorder(RecorderSession& session, std::vector<PlaybackTrack> tracks = defaultTracks());
    ~PlaybackRecorder();
    PlaybackRecorder(const PlaybackRecorder&) = delete;
    PlaybackRecorder& operator=(const PlaybackRecorder&) = delete;

    std::vector<PlaybackLogEntry> log() const;
    void clearLog();
    bool waitForLog(size_t count, int timeoutMs) const;
    // The next request with this Com is refused: Ack 2 with the reason as LParam.
    void refuseNext(uint16_t com, uint32_t reason);
    // The current picture after the last answer.
    uint32_t currentPicture() const;

    static std::vector<PlaybackTrack> defaultTracks();
    // The event database of a streamed search track: pictures `first` to
    // `last`, the first at `ms1970` (UTC), with events at the first
    // picture and at the one halfway.
    static PlaybackTrack streamedTrack(uint32_t number, uint32_t first, uint32_t last, uint64_t ms1970,
                                       int32_t intervalMs);
    // The picture record of picture n of a track (header and 16 data bytes).
    static Bytes pictureRecord(const PlaybackTrack& track, uint32_t n);
    // Milliseconds after the track day's midnight of picture n.
    static int64_t pictureMs(const PlaybackTrack& track, uint32_t n);
    static uint8_t pictureCamera(const PlaybackTrack& track, uint32_t n);
    // Live picture n of a camera (0-based camera index).
    static Bytes livePicture(uint8_t camera, uint32_t n);
    // Live picture n of a camera (0-based camera index) carrying `jpeg`, taken at `when` (local time).
    static Bytes liveJpegPicture(uint8_t camera, uint32_t n, const Bytes& jpeg, std::time_t when);
    // Live answers carry these JPEG pictures from now on, one after the
    // other and from the first again after the last.
    void setLiveJpeg(std::vector<Bytes> jpegs);
    // The LParam of every live request (Target 2 Com 9) so far.
    std::vector<uint32_t> liveRequests() const;

private:
    struct Filter {
        uint32_t cameras = 0xFFFFFF;
        bool hasFrom = false, hasTo = false;
        int64_t fromMs = 0, toMs = 0;
    };
    bool handle(const Request& request, std::vector<Reply>& replies);
    bool readFilter(const Bytes& payload, Filter& filter) const;
    bool matches(const PlaybackTrack& track, const PlaybackEvent& event) const;
    Reply pictureReply(const PlaybackTrack& track, uint32_t n) const;
    static Reply eventListReply(const PlaybackTrack& track, const Bytes& request);

    RecorderSession& m_session;
    RecorderPeer::Handler m_next;
    mutable std::mutex m_mutex;  // guards everything below
    mutable std::condition_variable m_changed;
    std::vector<PlaybackTrack> m_tracks;
    int m_track = -1;  // index into m_tracks
    uint32_t m_current = 0;
    Filter m_filter;
    std::map<uint16_t, uint32_t> m_refusals;
    std::vector<PlaybackLogEntry> m_log;
    std::vector<uint32_t> m_liveRequests;
    uint32_t m_livePictures = 0;
    std::vector<Bytes> m_liveJpegs;
};

}  // namespace oxpeer
