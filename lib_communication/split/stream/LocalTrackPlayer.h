// CLocalTrackPlayer: plays a track that lies on a local medium (a file path,
// or a backup medium read as a raw drive) for one split. It is the handler
// of a communication element in state 2: it takes the same command
// snapshots as the recorder handler and answers through the same answer
// list with the same value types. Picture tracks (recorder format, slot
// files, picture files) deliver single picture records; GOP tracks (MPEG,
// .hdr, MP4) go to the split's stream decoder through the stream channel.
//
// Open offers the source to the six track formats in a fixed order (MPEG,
// recorder format, slot files, picture files, .hdr, MP4); the first that
// accepts it plays.
//
// Thread rule: every operation runs on the communication thread; the stream
// channel locks itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_communication/split/stream/ComElementBase.h"

class CBackupDiskAccess;
class CHdrTrackAccess;
class CLocalTrackAccessKest;
class CMp4TrackAccess;
class CMpegTrackAccess;
class CPictureFileTrackAccess;
class CPictureInfo;
class CResultEntry;
class CSlotFileTrackAccess;
class CTrackAccess;
class CTrackListenerList;
class CWinFile;
class CDataSource;
struct GopSummary;

class CLocalTrackPlayer : public CComElementBase {
public:
    using Clock = std::function<int64_t()>;  // milliseconds

    // Status codes the player posts.
    enum Status : int32_t {
        kStatusUnreadable = 1,
        kStatusCannotOpen = 2,
        kStatusNoTrackAccess = 3,
        kStatusBadHeader = 18,
        kStatusFirstReached = 19,
        kStatusLastReached = 20,
        kStatusNotFound = 21,
        kStatusSeekFailed = 24,
        kStatusTrackEmpty = 27,
    };
    // Boundary reached by stepping.
    enum Boundary : int32_t { kBoundaryNone = 0, kBoundaryFirst = 1, kBoundaryLast = 2 };
    // CommandFlag of the commands a backup copy sends.
    static constexpr int32_t kBackupCopyFlag = CCommandSnapshot::kFlagRawPosition;
    static constexpr size_t kPositionRecordBytes = 32;

    CLocalTrackPlayer();
    ~CLocalTrackPlayer() override;

    // Opens the medium: `device` reads `path` as a backup medium track (its
    // index in the drive scan), else as a file. False after posting status
    // 2 (with the device flag), 3 or 27; the player is then closed.
    bool open(int split, bool device, const std::string& path, CValueList* answers);
    void close();
    void setListeners(CTrackListenerList* listeners) { m_listeners = listeners; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The range of the picture information: first and last picture index
    // (-1: the track's own bound).
    void setRange(int64_t first, int64_t last);
    void clearRange() { setRange(-1, -1); }
    int64_t firstIndex() const;
    int64_t lastIndex() const;
    // Picture time at an index (0 when it cannot be read).
    int64_t pictureTimeAt(int64_t index);

    int64_t playPosition() override;
    bool process() override;
    int32_t trackId() override;
    int64_t trackPosition() override;
    int32_t trackLength() override;
    int64_t averagePictureSize() override;
    int64_t pictureTime() override { return m_lastPictureTime; }
    bool isBusy() override { return !m_commands.empty(); }

    bool isOpen() const { return m_track != nullptr; }
    bool gopMode() const { return m_gopMode; }
    bool hdrMode() const { return m_hdrMode; }
    bool mp4Mode() const { return m_mp4Mode; }
    bool isMpegTrack() const;
    // The MPEG track's stream kind ("MPG2", "MPP4", ...), else 0.
    uint32_t streamKind() const;
    int32_t boundary() const { return m_boundary; }
    // Set at open; cleared for "MPP4" tracks. A GOP track that holds its
    // first picture shows it in the split as soon as it is open.
    bool holdFirstPicture() const { return m_holdFirstPicture; }
    int64_t currentIndex() const { return m_index; }
    bool playRunActive() const { return m_run.active; }
    // Slots the run keeps filled: by the pictures per GOP, or 1 in the pass
    // in which a go-to's target lies inside the GOP in play.
    int32_t lookAhead() const { return m_run.lookAhead; }
    // The cameras the open track holds (bit n: camera n + 1), 0 when the
    // track does not tell. Posted with the track number at open.
    int32_t heldCameras() const { return m_heldCameras; }
    // The track's name for texts (the medium's path when it has none).
    std::string mediumText() const;
    CTrackAccess* track() const { return m_track; }

    // Slots kept filled during a play run, by pictures per GOP.
    static int32_t lookAheadFor(int64_t picturesPerGop);

private:
    struct PlayRun {
        bool active = false;
        int32_t direction = 0;    // 4 backward, 5 forward
        int64_t nextGop = 0;      // index whose GOP is read next
        int64_t target = -1;      // index a go-to moved the run to
        int32_t lookAhead = 0;
        int64_t lastEmptyAnswer = 0;
        bool lastHanded = false;    // every GOP up to the track's end is queued
        bool endOfStreamSent = false;
    };
    // A GOP handed to the channel: its slot and its index range.
    struct SlotGop {
        int64_t first = -1;  // index of its first picture
        int64_t end = -1;    // one past its last
        std::vector<int64_t> display;  // display place per stored picture
        std::vector<int64_t> times;
    };

    bool processPicture(QueuedCommand& command);
    bool processGop(QueuedCommand& command);
    void finishCommand();

    // Picture tracks.
    bool readAt(int64_t index);
    bool parseCurrent(CPictureInfo& info);
    bool deliver(int32_t kind, int32_t flag, bool partner = false);
    bool stepBy(int32_t code, int64_t step, int32_t flag);
    // Pictures a step command moves by.
    static int64_t stepOf(const CCommandSnapshot& s);
    // The picture a step reaches, with the boundary kept; false (status
    // posted) when it passes an end the player already stands on.
    bool stepTarget(int32_t code, int64_t step, int64_t& target);
    bool goTo(int64_t index, int32_t flag);
    bool timeSearch(int64_t t, int32_t flag, bool withPartner);
    // The binary search of a time search: sets up the walk back; false when
    // no picture has a time (status posted).
    bool findTime(int64_t t, int32_t flag);
    bool passesFilter(int64_t index, CPictureInfo* info = nullptr);
    bool filterSearch(int32_t flag);
    bool neighbourSearch(int64_t start, int32_t flag);
    bool eventSearch(bool forward, int32_t flag);
    void postTimes();
    // The cameras of the open track: a GOP track's camera number; for a
    // picture track the cameras of the pictures it reads at its start,
    // middle and end.
    int32_t findHeldCameras();
    // A delivered picture of a camera the held cameras lack (one that first
    // shows between the places read at the open) adds it, and the track's
    // cameras are named again.
    void noteCamera(int32_t camera);
    void postPositionRecord(int64_t index, int32_t flag, int64_t time, int32_t flags);

    // GOP tracks.
    enum class GopStep { kDone, kRetry, kFailed };
    GopStep showPicture(int64_t index, int32_t flag, bool append);
    // Shows the picture and reports what the channel shows; false when no
    // slot is free (the command is tried again in the next pass).
    bool showAndReport(int64_t index, int32_t flag);
    // Steps in a GOP track go in display order. The display places of the
    // GOP that holds `index` (-1: no position: the leading pictures of the
    // track's first GOP refer to a GOP the track lacks) and its first index;
    // false when it cannot be read.
    bool gopPlaces(int64_t index, int64_t& first, std::vector<int64_t>& places);
    // The picture shown after (or before) the one at `index`; -1 past the
    // track's end (or start).
    int64_t displayNeighbour(int64_t index, bool forward);
    // The first and the last picture in display order (-1: none).
    int64_t firstShown();
    int64_t lastShown();
    // Steps `step` pictures in display order, to the end at the most.
    bool stepShown(bool forward, int64_t step, int32_t flag);
    bool gopTimeSearch(int64_t t, int32_t flag);
    // The GOP as a chunk message for a backup copy.
    void postGopCopy(const CResultEntry& entry);
    void runStep();
    // Tells the decoder to play in the run's direction.
    void postPlay();
    void endRun(bool atEnd);
    // After the last GOP is queued: ends the run once the decoder has shown
    // what it holds (or when no decoder is attached).
    void finishRun(bool forward);
    void reportChannel(int32_t flag);
    int64_t slotsInUse() const;

    int64_t now() const { return m_clock ? m_clock() : 0; }

    std::unique_ptr<CWinFile> m_fileSource;
    std::unique_ptr<CBackupDiskAccess> m_diskSource;
    CDataSource* m_source = nullptr;
    std::unique_ptr<CLocalTrackAccessKest> m_ownTrack;
    std::unique_ptr<CSlotFileTrackAccess> m_slotTrack;
    std::unique_ptr<CPictureFileTrackAccess> m_pictureTrack;
    std::unique_ptr<CMpegTrackAccess> m_mpegTrack;
    std::unique_ptr<CHdrTrackAccess> m_hdrTrack;
    std::unique_ptr<CMp4TrackAccess> m_mp4Track;
    CTrackListenerList* m_listeners = nullptr;  // not owned
    CTrackAccess* m_track = nullptr;            // one of the six
    std::string m_path;
    bool m_gopMode = false;
    bool m_hdrMode = false;
    bool m_mp4Mode = false;
    bool m_holdFirstPicture = false;
    int32_t m_boundary = kBoundaryNone;
    int64_t m_index = 0;          // current picture index
    int64_t m_rangeFirst = -1;
    int64_t m_rangeLast = -1;
    int32_t m_cameraFilter = -1;  // camera bits a picture must match
    int32_t m_heldCameras = 0;
    int64_t m_lastPictureTime = 0;
    int32_t m_answerKind = 1;
    // Filter search: the anchor second and field flags of the first hit.
    int64_t m_filterNext = -1;     // where an unfinished filter search goes on
    // A walk over the track that one pass does not finish: its phase, the
    // picture it goes on at and the time it walks back over.
    enum class Walk { kNone, kEqualTime, kFilter, kEvent };
    Walk m_walk = Walk::kNone;
    int64_t m_walkNext = -1;
    int64_t m_walkTime = 0;
    bool m_badHeaderPosted = false;  // status 18 posted for the command in progress
    int64_t m_neighbourStart = -1;
    int64_t m_neighbourWidth = 0;
    std::array<uint32_t, 32> m_eventValues{};
    bool m_eventValuesSet = false;
    // GOP tracks.
    std::array<SlotGop, 32> m_slots;
    int m_playSlot = -1;          // slot of the GOP in play
    uint32_t m_sentSlots = 0;     // slots sent since the last go-to, until the channel reports one of them
    int64_t m_gopInterval = 40;   // ms between pictures of the GOP in play
    PlayRun m_run;
    Clock m_clock;
};
