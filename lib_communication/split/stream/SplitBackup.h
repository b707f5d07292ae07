// CSplitBackup: copies a stretch of what a split plays (a recorder track or
// a local medium) to local storage, either as a track through a local track
// writer ("WLET", "MPEG" or "H264"), optionally cut into parts of a given
// size named "<base>_0001<ext>", "<base>_0002<ext>", ..., or as single JPEG
// or BMP pictures handed to the application's picture export.
//
// The element starts and stops it; while it runs, the element calls
// `backupStep` once per pass before its answers are walked. The backup
// drives the element's active handler with backup-copy commands
// (CommandFlag 300971), takes the pictures and GOPs delivered into the
// answer list, and reports progress as answers of type 6.
//
// Thread rule: used on the communication thread only. Picture exports are
// handed over with their data; the export owns them from then on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct PictureExportTally;

class CComElementBase;
class CLocalTrackPlayer;
class CLocalTrackWriter;
class CSearchItem;
class CValueList;

class CSplitBackup {
public:
    using Clock = std::function<int64_t()>;  // milliseconds

    // Flags of a backup.
    enum Flag : int32_t {
        kFlagTrack = 1,         // own track format
        kFlagJpeg = 2,          // JPEG pictures
        kFlagBmp = 4,           // BMP pictures
        kFlagNoCommanding = 8,  // copy without commanding
        kFlagTimes = 16,        // the range is given as times
    };
    static constexpr int32_t kCopyFlag = 300971;
    static constexpr int64_t kPauseHoldMs = 1250;
    static constexpr int64_t kProgressIntervalMs = 1000;
    static constexpr int64_t kRateIntervalMs = 2000;
    static constexpr int32_t kMaxOverRange = 2;
    static constexpr size_t kProgressRecordBytes = 41;

    struct Request {
        std::string path;
        int32_t cameras = 0;
        int64_t startIndex = 0;
        int64_t endIndex = 0;  // 0: the handler's track length
        int32_t flags = 0;
        int64_t startTime = 0;
        int64_t endTime = 0;
        int64_t partSize = 0;  // bytes; 0: one file
    };

    // What the backup works with, filled by the element for each call.
    struct Link {
        CValueList* answers = nullptr;
        CComElementBase* handler = nullptr;
        bool recorderHandler = false;  // the handler is the recorder processor
        int32_t protocolLevel = 0;
        bool connected = false;
        bool h264Streams = false;      // the recorder streams H.264 cameras
        uint32_t features = 0;
        int32_t mode = 0;
        int port = 0;
        // Local media: the handler plays a GOP track of this kind.
        bool localMpeg = false;
        bool localHdr = false;
        bool localMp4 = false;  // no track format takes its GOPs
        CLocalTrackPlayer* player = nullptr;  // the handler when it plays a local medium
        std::string systemName;
        std::string trackName;
        const std::vector<CSearchItem>* searchItems = nullptr;
        std::function<void(bool)> setSendPaused;  // the recorder connection's send pause
        std::function<uint64_t()> byteCount;      // bytes the connection received
    };

    CSplitBackup();
    ~CSplitBackup();
    CSplitBackup(const CSplitBackup&) = delete;
    CSplitBackup& operator=(const CSplitBackup&) = delete;

    void setSplit(int split) { m_split = split; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setLogSearchItems(bool on) { m_logSearchItems = on; }

    bool startBackup(const Link& link, const Request& request);
    // One pass; false ends the backup with the answer (6, 4).
    bool backupStep(const Link& link);
    bool writerStep(const Link& link);
    bool stopBackup(const Link& link);
    // Stops a running backup and closes the writer; always lifts the send pause.
    void stopBackupIfRunning(const Link& link);

    bool running() const { return m_running; }
    bool paused() const { return m_paused; }
    // A track was opened: a backup run of the earlier track is over.
    void forgetRun()
    {
        m_running = false;
        m_paused = false;
    }
    bool sendPaused() const { return m_sendPaused; }
    int32_t lastWriterError() const { return m_lastWriterError; }
    int32_t partNumber() const { return m_partNumber; }
    int64_t copiedCount() const { return m_copied; }
    const std::string& baseName() const { return m_baseName; }
    const std::string& extension() const { return m_extension; }
    CLocalTrackWriter& writer() { return *m_writer; }
    bool exportsPictures() const { return (m_flags & (kFlagJpeg | kFlagBmp)) != 0; }

    // Splits a target path: a '.' after the last '/' (or '\' or ':') starts
    // the extension.
    static void splitPath(const std::string& path, std::string& base, std::string& extension);

private:
    struct Pending {
        std::vector<uint8_t> bytes;  // empty: end marker
    };
    bool handlePicture(const Link& link, const Pending& picture);
    void requestNext(const Link& link, bool afterEndMarker);
    bool openPart(const Link& link);
    // Appends a picture or GOP to the part being written, opening it first
    // when none is; GOP tracks in parts start a new part before the GOP that
    // would pass the part size.
    void appendToPart(const Link& link, const std::vector<uint8_t>& bytes);
    bool gopParts() const;
    // Opens the next part unless one is open.
    bool ensurePart(const Link& link);
    // Removes the part being written and its side files.
    void removePart();
    // The writer prepares or finishes a track.
    bool writerBusy() const;
    void setPause(const Link& link, bool paused);
    void postProgress(const Link& link, int32_t id);
    std::string exportName(int64_t timeMs);
    void queue(const Link& link, int32_t code, int64_t value, int32_t cameras = 0);
    // Gives the handler's picture information the backup's range.
    void limitHandler(const Link& link);
    // Clears the limits of the handler's picture information.
    static void clearLimits(const Link& link);
    // The recorder ended a GOP stream before the range's last picture.
    bool endedShort(const Link& link) const;
    int64_t now() const { return m_clock ? m_clock() : 0; }

    std::unique_ptr<CLocalTrackWriter> m_writer;
    Clock m_clock;
    int m_split = 0;
    bool m_logSearchItems = false;
    bool m_running = false;
    bool m_paused = false;
    bool m_streamCopy = false;
    bool m_toEnd = false;
    int32_t m_flags = 0;
    std::string m_path;
    std::string m_baseName;
    std::string m_extension;
    std::string m_partPath;  // the file the writer writes
    uint32_t m_trackType = 0;
    int64_t m_startIndex = 0;
    int64_t m_endIndex = 0;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    int64_t m_lastIndex = -1;
    // Recorders that stream GOPs: the track index after the last GOP copied,
    // and after the track's last picture (-1 until a GOP names it).
    int64_t m_nextGop = -1;
    int64_t m_trackEnd = -1;
    // The recorder said the stream ended (first or last picture passed, or
    // the position failed).
    bool m_endedByRecorder = false;
    // The copy ended before the range's end: reported as failed.
    bool m_short = false;
    // A GOP marked as the answer to one of the backup's own requests came.
    bool m_ownGopSeen = false;
    int64_t m_copied = 0;
    int32_t m_overRange = 0;
    bool m_shifted = false;
    int64_t m_partSize = 0;
    int32_t m_partNumber = 0;
    int64_t m_partBytes = 0;
    // GOP tracks: the bytes the part being written will hold when finished,
    // and the GOP that opens the next part once the writer finished this one.
    int64_t m_partHolds = 0;
    std::vector<uint8_t> m_nextPartGop;
    // The part just opened has no GOP yet: its first one is marked broken
    // when it refers to the GOP before it.
    bool m_partStarts = false;
    // The first GOP of the range was looked at for pictures that need the
    // GOP before it.
    bool m_leadChecked = true;
    // The stream of a stream copy starts once that is done.
    bool m_streamDeferred = false;
    int64_t m_startedAt = 0;
    uint64_t m_startBytes = 0;
    int64_t m_lastProgressAt = 0;
    int64_t m_lastRateAt = 0;
    int64_t m_copiedBytes = 0;
    std::vector<Pending> m_pending;
    std::set<std::string> m_exportNames;
    // How the pictures handed over for export ended.
    std::shared_ptr<PictureExportTally> m_exportTally;
    std::FILE* m_searchLog = nullptr;
    int32_t m_lastWriterError = 0;
    bool m_sendPaused = false;
    int64_t m_writerIdleSince = 0;
};
