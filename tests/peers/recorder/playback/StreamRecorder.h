// A recorder that streams a track as GOPs, on top of the recorder session
// peer:
// - protocol level 20 and above: the stream requests 2000 (first GOP), 2001
//   (last GOP), 2002 (GOP at a picture), 2004 (nothing), 2005 (GOP at a
//   time) and 2006 (GOP at a picture) are answered with GOP messages, whose
//   start names the picture to show, for 2005 by its place in stream order;
//   a picture past either end of the track is refused with the ending
//   answers 2012 (before the first) and 2013 (after the last); 2003 streams
//   the GOPs from the current one to the last, then ends with 2013;
// - with the stream extension (search tracks; lists at levels 12 to 19, the
//   binary form from level 20): the records of the client's playback
//   requests are read: 1100 first GOP, 1101 last
//   GOP, 1102 and 1103 the next and the previous GOP (a step or play),
//   1104 with the code 1128 (the GOP with the number it names), 1108 (the
//   GOP whose number is its value), 32 (the release of the GOP answered
//   last at the picture its LParam names, negated) and 24 (a stop, answered
//   with a release of the GOP answered last). They are answered with GOP
//   records; forward GOPs can be held back (Ack 1025) until releaseHeld.
//   Selecting the track (Com 5 with its number) is answered, and its first
//   GOP record follows as the answer to a first-GOP request (1100) of kind 5.
//   A first-GOP request after a filter list with a from-time (1106, levels
//   12 to 19) is answered with the GOP holding that time.
//
// Requests are read with the peer's own readers; every one is logged with
// the request code, its value, its mode and what was answered.
//
// Answers on the peer's thread; its state is shared with the caller's
// thread under one mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/playback/StreamGops.h"
#include "peers/recorder/session/RecorderSession.h"

namespace oxpeer {

struct StreamTrack {
    std::string type = "MPG2";  // "MPG2" or "MPG4"
    std::vector<CutGop> gops;   // in stream order; the pictures count on across them
    int64_t first = 1000;       // number of the track's first picture (level 20)
    int64_t startMs = 13'350'000'000'000;  // local time of the first picture, ms since 1601
    int32_t intervalMs = 40;
    // The stream extension's requests are answered (else left to the next layer).
    bool extension = false;
    // With the stream extension: the recorder's number of the track.
    uint32_t number = 5;
    // Stream extension: the GOP identifier of GOP g is identifierBase + g.
    uint32_t identifierBase = 100;
    // The GOPs follow each other this many times (a long track of few GOPs).
    int repeat = 1;
    // From this GOP on (0: never) a stream request is refused as past the
    // track's end (2013), while the GOPs still name the whole track and the
    // track's first and last GOP are still answered: a recorder that cuts
    // its answers short.
    size_t cutFrom = 0;
    // Answer number slowAnswer (1: the first) that carries GOP slowGop
    // (-1: none) is held until SIGUSR1 comes, slowMs at the most: a
    // recorder whose decoder is slow to deliver.
    int slowGop = -1;
    int slowMs = 0;
    int slowAnswer = 1;

    size_t gopCount() const { return gops.size() * static_cast<size_t>(repeat > 0 ? repeat : 0); }
    // GOP g of the track and the display number of its first picture.
    const CutGop& gop(size_t g) const { return gops[g % gops.size()]; }
    int64_t gopBase(size_t g) const;
    int64_t pictureCount() const;
    int64_t last() const { return first + pictureCount() - 1; }
};

// The description with one more track: the shared search track (type
// 31) with this number, which the recorder streams.
DeviceDescription withSearchTrack(DeviceDescription description, uint32_t number);

// One request as the recorder saw it.
struct StreamLogEntry {
    uint16_t com = 0;
    uint16_t ident = 0;
    uint32_t lParam = 0;
    uint32_t code = 0;   // stream request code, or the record's code (1100 ... 1128, 32, 24)
    uint16_t flags = 0;  // stream requests: the flag bits
    uint16_t mode = 0;   // records: the mode word (16: the search bit)
    int64_t value = 0;   // picture, time, GOP number or release offset
    int gop = -1;        // GOP answered, -1 for none
    uint16_t ack = 0;    // Ack of the answer
    uint32_t reason = 0; // LParam of a refusal
    int64_t atMs = 0;    // arrival, steady clock milliseconds

    std::string text() const;
};

class StreamRecorder {
public:
    static constexpr uint16_t kAckHeldBack = 1025;
    static constexpr uint32_t kReasonBeforeFirst = 2012;
    static constexpr uint32_t kReasonAfterLast = 2013;

    StreamRecorder(RecorderPeer& peer, RecorderSession& session, StreamTrack track);
    ~StreamRecorder();
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    std::vector<StreamLogEntry> log() const;
    void clearLog();
    bool waitForLog(size_t count, int timeoutMs) const;
    // The next request with this Com is refused: Ack 2 with the reason as LParam.
    void refuseNext(uint16_t com, uint32_t reason);
    // From GOP `gop` on (0: never) stream requests are refused as past the end.
    void cutFrom(size_t gop);
    // Stream extension: forward GOPs are held back (Ack 1025) from now on.
    void setHoldForward(bool hold);
    // GOPs held back and not released yet, and the most there ever were.
    int heldCount() const;
    int mostHeld() const;
    // Releases the oldest held-back GOP at picture `offset` with an answer
    // of its own (a value pair); false when none is held.
    bool releaseHeld(int32_t offset);
    // The GOP answered last; -1 before any.
    int currentGop() const;

    const StreamTrack& track() const { return m_track; }
    // Number (level 20) of picture i (stream order) of GOP g.
    int64_t pictureNumber(size_t g, size_t i) const;
    // The GOP message of GOP g, shown from display index `start`.
    Bytes message(size_t g, int64_t start) const;
    // The stream-extension record of GOP g.
    Bytes record(size_t g) const;

private:
    bool handle(const Request& request, std::vector<Reply>& replies);
    bool streamRequest(const Request& r, StreamLogEntry& entry, std::vector<Reply>& replies);
    bool extensionRequest(const Request& r, StreamLogEntry& entry, std::vector<Reply>& replies);
    // GOP and display index of a picture number (level 20); false outside the track.
    bool locate(int64_t number, size_t& gop, int64_t& start) const;
    Reply releaseAnswer(int gop, int32_t offset) const;
    // The last GOP that starts at or before the time (records' time, ms since 1970).
    int gopAtTime(int64_t ms1970) const;

    RecorderPeer& m_peer;
    RecorderSession& m_session;
    RecorderPeer::Handler m_next;
    const StreamTrack m_track;
    size_t m_cutFrom = 0;  // from the track, or cutFrom
    mutable std::mutex m_mutex;  // guards everything below
    mutable std::condition_variable m_changed;
    std::vector<StreamLogEntry> m_log;
    std::map<uint16_t, uint32_t> m_refusals;
    int m_current = -1;
    int64_t m_fromMs1970 = -1;  // from-bound of the filter held, -1 for none
    bool m_holdForward = false;
    int m_slowSeen = 0;  // answers that carried GOP slowGop
    std::deque<int> m_held;
    int m_mostHeld = 0;
};

}  // namespace oxpeer
