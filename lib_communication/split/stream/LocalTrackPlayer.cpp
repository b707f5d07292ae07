/*
 * Plays a track from a file or a backup disk for one split. Opening offers the source to the track
 * formats in turn; after that each pass of process() works on the command at the head of the
 * queue, which stays there while its handler returns false. Picture tracks answer with the stored
 * records themselves. GOP tracks load whole GOPs into slots of the decoder channel, with m_slots
 * noting which pictures a slot holds, and learn from the decoder's reports which picture is shown.
 * Both kinds share m_index, the current picture, and the range and boundary state; searches keep
 * their progress in members that finishCommand clears.
 */
#include "lib_communication/split/stream/LocalTrackPlayer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/data/ByteStream.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "tracks/drives/BackupDiskAccess.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "tracks/records/GopMessage.h"
#include "tracks/formats/HdrTrackAccess.h"
#include "tracks/formats/LocalTrackAccessKest.h"
#include "tracks/formats/Mp4TrackAccess.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/formats/PictureFileTrackAccess.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/formats/SlotFileTrackAccess.h"
#include "tracks/formats/TrackListenerList.h"
#include "tracks/drives/WinFile.h"

namespace {

constexpr size_t kRecordHead = 516;  // picture header and data length
constexpr int32_t kFlagFirstAtOrAfter = 8;
constexpr int32_t kFlagLastAtOrBefore = 9;
constexpr int64_t kEmptyAnswerLongGopMs = 100;
constexpr int64_t kEmptyAnswerShortGopMs = 10;
// Pictures a filter search reads in one pass.
constexpr int64_t kFilterScanPerPass = 1024;
// Cameras a track can name, and the pictures read in each of the three
// places of a picture track that tell its cameras: more than the cameras,
// so one run of a recorder's round over its cameras lies in each.
constexpr int kTrackCameraCount = 24;
constexpr int64_t kCameraScanRun = 32;

// Field flags of a picture header: 1 first field, 2 second field.
uint32_t fieldFlags(const CPictureInfo& info)
{
    return info.pictureType & 3u;
}

// The two fields may come in either order. Two equal fields, or a picture without field flags, are
// no pair.
bool isFieldPair(uint32_t a, uint32_t b)
{
    return (a == 1 && b == 2) || (a == 2 && b == 1);
}

} // namespace

// The sources and format readers are made once and reused for every track. m_source and m_track
// merely point at one of them, so they must not be deleted.
CLocalTrackPlayer::CLocalTrackPlayer()
    : m_fileSource(std::make_unique<CWinFile>()),
      m_diskSource(std::make_unique<CBackupDiskAccess>()),
      m_ownTrack(std::make_unique<CLocalTrackAccessKest>()),
      m_slotTrack(std::make_unique<CSlotFileTrackAccess>()),
      m_pictureTrack(std::make_unique<CPictureFileTrackAccess>()),
      m_mpegTrack(std::make_unique<CMpegTrackAccess>()),
      m_hdrTrack(std::make_unique<CHdrTrackAccess>()),
      m_mp4Track(std::make_unique<CMp4TrackAccess>())
{
}

CLocalTrackPlayer::~CLocalTrackPlayer()
{
    close();
}

// Short GOPs need more of them queued to cover the same playing time: 12 pictures per GOP give 4
// GOPs, or 48 pictures, while single-picture GOPs give 10.
int32_t CLocalTrackPlayer::lookAheadFor(int64_t picturesPerGop)
{
    if (picturesPerGop <= 1)
        return 10;
    if (picturesPerGop <= 2)
        return 8;
    if (picturesPerGop <= 4)
        return 6;
    if (picturesPerGop <= 9)
        return 5;
    if (picturesPerGop <= 24)
        return 4;
    return 3;
}

void CLocalTrackPlayer::close()
{
    // The listeners are told while m_track still points at the open track; further down it is
    // closed and the pointer cleared.
    if (m_track && m_listeners)
        m_listeners->ReleaseTrack(m_track);
    // Noted before m_track and m_gopMode are reset, because the closing command to the decoder is
    // sent after the track and its source are closed.
    const bool wasGop = m_track && m_gopMode;
    // Every format reader is closed, not just the chosen one, since open() may have offered the
    // source to several. They go before the sources they read from.
    for (CTrackAccess* t : std::initializer_list<CTrackAccess*>{m_mpegTrack.get(), m_ownTrack.get(), m_slotTrack.get(),
                                                                 m_pictureTrack.get(), m_hdrTrack.get(), m_mp4Track.get()})
        t->Close();
    m_fileSource->Close();
    m_diskSource->Close();
    m_source = nullptr;
    m_track = nullptr;
    if (wasGop) {
        CDecoderCommand closing;
        closing.code = CDecoderCommand::kClose;
        channel().post(closing);
    }
    for (SlotGop& s : m_slots)
        s = SlotGop();
    m_playSlot = -1;
    m_sentSlots = 0;
    m_run = PlayRun();
    m_gopMode = m_hdrMode = m_mp4Mode = false;
    m_holdFirstPicture = false;
    m_heldCameras = 0;
    m_boundary = kBoundaryNone;
    m_index = 0;
    m_rangeFirst = m_rangeLast = -1;
    m_cameraFilter = -1;
    m_lastPictureTime = 0;
    m_answerKind = moxial::ePictureKindFrame;
    m_neighbourStart = -1;
    m_neighbourWidth = 0;
    m_filterNext = -1;
    m_walk = Walk::kNone;
    m_walkNext = -1;
    m_badHeaderPosted = false;
    m_eventValuesSet = false;
    clearCommands();
}

bool CLocalTrackPlayer::open(int split, bool device, const std::string& path, CValueList* answers)
{
    // Closing first clears the mode flags, range and queue of an earlier track. The answer list is
    // set next, so that a failure to open the source can already be reported.
    close();
    m_answers = answers;
    setUnit(split);
    m_source = device ? static_cast<CDataSource*>(m_diskSource.get()) : m_fileSource.get();
    if (!m_source->Open(path.c_str(), CDataSource::eModeRead)) {
        // The status carries which kind of source failed: 1 for the backup disk, 0 for a file.
        const int32_t flag = device ? 1 : 0;
        post(0, kStatusCannotOpen, &flag, sizeof flag);
        m_source = nullptr;
        return false;
    }
    m_path = path;
    struct Offer {
        CTrackAccess* track;
        bool gop, hdr, mp4;
    };
    // The order matters, as the first reader that accepts the source wins and its three flags
    // decide how the track is played. HDR and MP4 tracks are GOP tracks too, so m_gopMode is set
    // along with their own flag.
    const Offer offers[] = {
        {m_mpegTrack.get(), true, false, false}, {m_ownTrack.get(), false, false, false},
        {m_slotTrack.get(), false, false, false}, {m_pictureTrack.get(), false, false, false},
        {m_hdrTrack.get(), true, true, false},   {m_mp4Track.get(), true, false, true},
    };
    for (const Offer& o : offers) {
        if (o.track->Open(m_source, 0)) {
            m_track = o.track;
            m_gopMode = o.gop;
            m_hdrMode = o.hdr;
            m_mp4Mode = o.mp4;
            break;
        }
    }
    m_holdFirstPicture = true;
    if (!m_track) {
        postStatus(kStatusNoTrackAccess);
        close();
        return false;
    }
    if (m_listeners)
        m_listeners->Register(path.c_str(), 0, m_track);

    const uint32_t kind = streamKind();
    const bool mpegPost = kind == ox::fourCC("MPP4") || kind == ox::fourCC("MPR4");
    {
        CDataTree& tree = CDataTree::instance();
        tree.lock();
        // Split 3 gives "Runtime/SplitList/00000003/View/DisplaySettings". Nodes that do not exist
        // are skipped, so a split without display settings still opens.
        char folder[96];
        std::snprintf(folder, sizeof folder, "Runtime/SplitList/%08d/View/DisplaySettings", split);
        if (CTreeNode* display = findNodeByPath(tree.root(), folder)) {
            for (const char* key : {"Contrast", "Brightness", "Color"})
                if (CTreeNode* n = display->findChild(key))
                    n->setInt(128);
            if (CTreeNode* n = display->findChild("PostProcessingFlags"))
                n->setInt(mpegPost ? 7 : 0);
            if (CTreeNode* n = display->findChild("StrengthAdjust"))
                n->setDouble(-0.3);
            // Listeners are notified once after the whole group of values is written, and the
            // changes are flushed while the tree is still locked.
            display->notifyChanged();
            tree.flushChanges();
        }
        tree.unlock();
    }

    // From here on the track has at least one picture, which firstIndex() and lastIndex() rely on:
    // with a count of 0 both would return index 0, which could not be read.
    if (m_track->GetPictureCount() <= 0) {
        postStatus(kStatusTrackEmpty);
        close();
        return false;
    }
    m_heldCameras = findHeldCameras();
    const int32_t number = trackId();
    post(3, number, &m_heldCameras, sizeof m_heldCameras);
    m_trackOpen = true;

    if (m_gopMode) {
        // A plain open: the decoder decodes and shows the positions it is
        // sent (open modes 1 and 2 would keep it from decoding them).
        CDecoderCommand reset;
        reset.code = CDecoderCommand::kOpen;
        channel().restart(reset);
        // The frame announces the channel's handle, so it needs setUnit to have run. It is posted
        // before the result that says the track is open.
        const auto frame = BuildDecoderAttachFrame(1, channelHandle());
        post(1, 1, frame.data(), frame.size());
        int32_t opened = moxial::eDoneOpenedGop;
        // An MPP4 stream clears the hold, so no first picture is sent for it below; the other GOP
        // tracks send theirs at once.
        if (kind == ox::fourCC("MPP4")) {
            opened = moxial::eDoneOpenedMpp4;
            m_holdFirstPicture = false;
        } else if (kind == ox::fourCC("MPR4")) {
            opened = moxial::eDoneOpenedMpr4;
        }
        post(moxial::eValueResult, moxial::eResultCommandDone, &opened, sizeof opened);
        // The split holds the track's first picture until the first command.
        if (m_holdFirstPicture)
            showPicture(firstIndex(), 0, false);
    }
    return true;
}

bool CLocalTrackPlayer::isMpegTrack() const
{
    return m_track && m_track == m_mpegTrack.get();
}

// 0 stands for a track of another format, so comparing the result with a format code fails for
// those without a separate check.
uint32_t CLocalTrackPlayer::streamKind() const
{
    return isMpegTrack() ? m_mpegTrack->GetFormatCode() : 0;
}

std::string CLocalTrackPlayer::mediumText() const
{
    if (!m_track)
        return std::string();
    const std::string& name = m_track->GetEntry().GetName();
    return name.empty() ? m_path : name;
}

// The values are stored unchecked, since no track may be open yet. firstIndex() and lastIndex()
// ignore a bound that is negative or beyond the track, so -1 means the track's own end.
void CLocalTrackPlayer::setRange(int64_t first, int64_t last)
{
    m_rangeFirst = first;
    m_rangeLast = last;
}

int64_t CLocalTrackPlayer::firstIndex() const
{
    if (!m_track)
        return 0;
    const int64_t count = m_track->GetPictureCount();
    return m_rangeFirst >= 0 && m_rangeFirst < count ? m_rangeFirst : 0;
}

int64_t CLocalTrackPlayer::lastIndex() const
{
    if (!m_track)
        return 0;
    const int64_t count = m_track->GetPictureCount();
    const int64_t last = m_rangeLast >= 0 && m_rangeLast < count ? m_rangeLast : count - 1;
    // Keeps the last index from lying before the first: a range of 50 to 20 is played as the
    // single picture 50.
    return std::max(last, firstIndex());
}

int32_t CLocalTrackPlayer::trackId()
{
    return m_track ? m_track->GetEntry().GetNumber() : 0;
}

int64_t CLocalTrackPlayer::trackPosition()
{
    return m_track ? m_index : 0;
}

int32_t CLocalTrackPlayer::trackLength()
{
    return m_track ? m_track->GetPictureCount() : 0;
}

int64_t CLocalTrackPlayer::averagePictureSize()
{
    return m_track ? m_track->GetMeanPictureSize() : 0;
}

int64_t CLocalTrackPlayer::playPosition()
{
    if (!m_track)
        return 0;
    // Within a GOP the time is estimated from its first picture and the mean interval: a GOP from
    // index 100 at 10000 ms with 40 ms per picture gives 10200 at index 105, less the sync delay.
    // A GOP of one picture skips this, because m_gopInterval may still come from another GOP.
    if (m_gopMode && m_playSlot >= 0) {
        const SlotGop& s = m_slots[static_cast<size_t>(m_playSlot)];
        if (!s.times.empty()) {
            int64_t t = s.times.front();
            if (s.end - s.first > 1)
                t += (m_index - s.first) * m_gopInterval;
            return t - m_syncDelay;
        }
    }
    return m_lastPictureTime - m_syncDelay;
}

// ---- picture tracks ----

bool CLocalTrackPlayer::readAt(int64_t index)
{
    // Reading moves the track's position and replaces its buffer. A caller that still needs an
    // earlier picture has to copy it before the next read, and time lookups and filter tests on
    // picture tracks read as well.
    if (!m_track || index < 0 || index >= m_track->GetPictureCount())
        return false;
    m_track->SetPosition(static_cast<int32_t>(index));
    return m_track->ReadPicture();
}

bool CLocalTrackPlayer::parseCurrent(CPictureInfo& info)
{
    // The length is tested first, so a record shorter than the header is refused without being
    // parsed.
    const int32_t length = m_track->GetLength();
    if (length < static_cast<int32_t>(CPictureInfo::kHeaderSize))
        return false;
    return info.parse(m_track->GetBuffer(), static_cast<size_t>(length)) > 0;
}

int32_t CLocalTrackPlayer::findHeldCameras()
{
    // A camera number outside 0 to 23 gives no bit, which also keeps the shift within the mask.
    const auto bit = [](int32_t camera) { return camera >= 0 && camera < kTrackCameraCount ? 1 << camera : 0; };
    if (m_track == m_mpegTrack.get())
        return bit(m_mpegTrack->GetDescription().cameraNumber);
    if (m_track == m_hdrTrack.get())
        return bit(m_hdrTrack->GetDescription().cameraNumber);
    if (m_gopMode)
        return 0; // an MP4 file names no camera
    const int64_t count = m_track->GetPictureCount();
    int32_t cameras = 0;
    // A track of 1000 pictures is sampled from 0, 484 and 968. With 40 pictures the starts are 0,
    // 4 and 8, and next makes the runs read 0-31, 32-35 and 36-39. Negative starts on shorter
    // tracks do no harm, as next is past the end by then.
    const int64_t runs[] = {0, (count - kCameraScanRun) / 2, count - kCameraScanRun};
    int64_t next = 0; // the runs overlap on a short track: each picture once
    for (int64_t start : runs) {
        for (int64_t i = std::max(start, next); i < std::min(count, start + kCameraScanRun); ++i) {
            CPictureInfo info;
            if (readAt(i) && parseCurrent(info))
                cameras |= bit(info.cameraNumber);
        }
        next = std::max(next, start + kCameraScanRun);
    }
    return cameras;
}

// The scan at opening samples a long track, so a camera may first turn up when its picture is
// delivered. The whole mask is then posted again, not just the new bit.
void CLocalTrackPlayer::noteCamera(int32_t camera)
{
    if (camera < 0 || camera >= kTrackCameraCount || (m_heldCameras & (1 << camera)) != 0)
        return;
    m_heldCameras |= 1 << camera;
    post(3, trackId(), &m_heldCameras, sizeof m_heldCameras);
}

// Returns 0 for a picture that cannot be read, which the searches take as unreadable and not as a
// time. On GOP tracks the whole GOP is read into a local entry, so no decoder slot is used up by a
// lookup.
int64_t CLocalTrackPlayer::pictureTimeAt(int64_t index)
{
    if (!m_track)
        return 0;
    if (m_gopMode) {
        CResultEntry gop;
        const GopSummary s = m_track->ReadGop(index, gop, false);
        // The summary counts from the track's own first number, while index counts from 0; taking
        // off GetFirst() brings both to the same base.
        const int64_t at = index - (s.first - m_track->GetFirst());
        if (s.IsEmpty() || at < 0 || at >= static_cast<int64_t>(gop.entries.size()))
            return 0;
        return gop.entries[static_cast<size_t>(at)].timeMs;
    }
    CPictureInfo info;
    if (!readAt(index) || !parseCurrent(info))
        return 0;
    return info.timeMs;
}

void CLocalTrackPlayer::postPositionRecord(int64_t index, int32_t flag, int64_t time, int32_t flags)
{
    // The fields written take 28 bytes: four 32-bit values, the 64-bit time and the flags. The
    // array starts as zeros, so nothing undefined is posted.
    uint8_t record[kPositionRecordBytes] = {};
    ox::ByteWriter w(record, sizeof record);
    w.i32(static_cast<int32_t>(index));
    w.i32(static_cast<int32_t>(lastIndex()));
    w.i32(flag);
    w.i32(0);
    w.i64(time);
    w.i32(flags);
    post(5, 0, record, sizeof record);
}

bool CLocalTrackPlayer::deliver(int32_t kind, int32_t flag, bool partner)
{
    // The picture is read again even if the caller has just read it, since a filter test or time
    // lookup in between may have put another one in the buffer.
    if (!readAt(m_index)) {
        postStatus(kStatusUnreadable);
        return false;
    }
    const uint8_t* record = m_track->GetBuffer();
    const int32_t length = m_track->GetLength();
    if (length < static_cast<int32_t>(CPictureInfo::kHeaderSize)) {
        postStatus(kStatusUnreadable);
        return false;
    }
    CPictureInfo info;
    uint32_t dataLength = 0;
    if (length >= static_cast<int32_t>(kRecordHead))
        dataLength = ox::ByteReader(record + CPictureInfo::kHeaderSize, 4).u32();
    // The order of the tests counts: the length is compared with the head first, so that the
    // unsigned subtraction cannot wrap. A record of 600 bytes may announce at most 84 data bytes.
    if (length < static_cast<int32_t>(kRecordHead) || dataLength > static_cast<uint32_t>(length) - kRecordHead ||
        info.parse(record, static_cast<size_t>(length)) <= 0) {
        postStatus(kStatusBadHeader);
        return false;
    }
    post(1, partner ? 0 : kind, record, static_cast<size_t>(length));
    noteCamera(info.cameraNumber);
    // A field partner goes out as kind 0 without a position record, so the reported position and
    // time stay those of the first field.
    if (!partner) {
        postPositionRecord(m_index, flag, info.timeMs, fieldFlags(info) ? 0 : 1);
        m_lastPictureTime = info.timeMs;
    }
    return true;
}

// Returns true on failure as well, because the command is finished either way. An index outside
// the range is refused with a status and not moved to the nearest picture, and m_index changes
// only after the picture could be read.
bool CLocalTrackPlayer::goTo(int64_t index, int32_t flag)
{
    if (index < firstIndex()) {
        postStatus(kStatusFirstReached);
        return true;
    }
    if (index > lastIndex()) {
        postStatus(kStatusLastReached);
        return true;
    }
    if (!readAt(index)) {
        postStatus(kStatusSeekFailed);
        return true;
    }
    m_index = index;
    m_boundary = kBoundaryNone;
    deliver(m_answerKind, flag);
    return true;
}

// A stored count of 4 means 5 pictures. An explicit picture count replaces the step unless the
// step is 1: counts 4 and 25 give 25, but 0 and 25 still give 1.
int64_t CLocalTrackPlayer::stepOf(const CCommandSnapshot& s)
{
    if (s.play())
        return 1;
    const int64_t step = static_cast<int64_t>(s.stepCount()) + 1;
    return s.pictureCount() != 0 && step != 1 ? s.pictureCount() : step;
}

// Works out where a step leads and updates m_boundary, but leaves m_index to the caller. Backing
// up 5 from index 3 lands on 0 and marks the boundary; the next step back posts the status and
// returns false, which means there is nothing to show.
bool CLocalTrackPlayer::stepTarget(int32_t code, int64_t step, int64_t& target)
{
    target = code == moxial::eCmdPictureBack ? m_index - step : m_index + step;
    if (target < firstIndex()) {
        // Passing the first picture goes there; standing on it already, 19.
        target = firstIndex();
        if (m_boundary == kBoundaryFirst) {
            postStatus(kStatusFirstReached);
            return false;
        }
        m_boundary = kBoundaryFirst;
    } else if (target > lastIndex()) {
        target = lastIndex();
        if (m_boundary == kBoundaryLast) {
            postStatus(kStatusLastReached);
            return false;
        }
        m_boundary = kBoundaryLast;
    } else {
        m_boundary = kBoundaryNone;
    }
    return true;
}

bool CLocalTrackPlayer::stepBy(int32_t code, int64_t step, int32_t flag)
{
    int64_t target = 0;
    if (!stepTarget(code, step, target))
        return true;
    m_index = target;
    deliver(m_answerKind, flag);
    return true;
}

// Runs over several passes. The bisection is done in the first one and leaves its result in the
// walk members; a later pass finds m_walk set and goes straight on from m_walkNext.
bool CLocalTrackPlayer::timeSearch(int64_t t, int32_t flag, bool withPartner)
{
    if (m_walk == Walk::kNone && !findTime(t, flag))
        return true;
    // Pictures of one moment (two fields): the first of them; then back
    // while pictures do not pass the search filter. Each pass reads a
    // bounded stretch and keeps the command at the head.
    int64_t budget = kFilterScanPerPass;
    // If pictures 40 and 41 both have time 5000 and the bisection ended on 41, this steps back to
    // 40. The budget is shared with the filter walk below, which bounds what one pass reads.
    if (m_walk == Walk::kEqualTime) {
        while (m_walkNext > firstIndex() && pictureTimeAt(m_walkNext - 1) == m_walkTime) {
            --m_walkNext;
            if (--budget == 0)
                return false;
        }
        m_walk = Walk::kFilter;
    }
    while (m_walkNext > firstIndex() && !passesFilter(m_walkNext)) {
        --m_walkNext;
        if (--budget == 0)
            return false;
    }
    m_walk = Walk::kNone;
    m_index = m_walkNext;
    m_boundary = kBoundaryNone;
    deliver(m_answerKind, flag);
    // The next picture goes along when it is the opposite field within the same whole second: 5980
    // and 5999 ms match, 5999 and 6001 do not. m_index is moved just for the delivery and put
    // back, so the search stands on the first field.
    if (withPartner && m_index < lastIndex()) {
        CPictureInfo here, next;
        if (readAt(m_index) && parseCurrent(here) && readAt(m_index + 1) && parseCurrent(next) &&
            here.timeMs / 1000 == next.timeMs / 1000 && isFieldPair(fieldFlags(here), fieldFlags(next))) {
            const int64_t keep = m_index;
            m_index = keep + 1;
            deliver(0, flag, true);
            m_index = keep;
        }
    }
    return true;
}

// Bisects over pictures whose times rise with their index until two neighbours are left. An
// unreadable picture ends the search with a status and the unchanged current position. On success
// the walk members are set for timeSearch to go on from.
bool CLocalTrackPlayer::findTime(int64_t t, int32_t flag)
{
    int64_t low = firstIndex();
    int64_t high = lastIndex();
    while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        const int64_t time = pictureTimeAt(middle);
        if (time == 0) {
            postStatus(kStatusNotFound);
            postPositionRecord(m_index, flag, m_lastPictureTime, 1);
            return false;
        }
        if (time > t)
            high = middle;
        else
            low = middle;
    }
    // Refine: the nearer of the two.
    const int64_t lowTime = pictureTimeAt(low);
    const int64_t highTime = pictureTimeAt(high);
    int64_t result = low;
    // A tie goes to the earlier picture: 1500 between 1000 and 2000 picks 1000. Absolute
    // differences are needed because t may lie outside the range. If the earlier picture is
    // unreadable, the later one is taken.
    if (lowTime == 0 || (highTime != 0 && std::llabs(highTime - t) < std::llabs(t - lowTime)))
        result = high;
    const int64_t found = pictureTimeAt(result);
    if (found == 0) {
        postStatus(kStatusNotFound);
        postPositionRecord(m_index, flag, m_lastPictureTime, 1);
        return false;
    }
    m_walk = Walk::kEqualTime;
    m_walkNext = result;
    m_walkTime = found;
    return true;
}

// Tests camera, then time window, then texts. Besides the answer it leaves the tested picture in
// the track's buffer, which filterSearch uses for the second field; `out` receives the parsed
// header when it is given.
bool CLocalTrackPlayer::passesFilter(int64_t index, CPictureInfo* out)
{
    CPictureInfo local;
    CPictureInfo& info = out ? *out : local;
    if (!readAt(index) || !parseCurrent(info)) {
        // Once per command, however many pictures a search passes.
        if (!m_badHeaderPosted)
            postStatus(kStatusBadHeader);
        m_badHeaderPosted = true;
        return false;
    }
    // A mask of -1 lets every camera through. Numbers of 32 and up have no bit in the mask, so
    // they skip this test.
    if (info.cameraNumber < 32 && m_cameraFilter != -1 && !(m_cameraFilter & (1 << info.cameraNumber)))
        return false;
    if (!m_filter.inLimit(info.timeMs))
        return false;
    // Pictures with tagged extra data are matched by those tags, the others by the text block of
    // the header.
    if (info.getExtraDataSize() > 0 && info.hasExtraTags)
        return m_filter.matchParamList(info.getExtraData(), static_cast<size_t>(info.getExtraDataSize()));
    return m_filter.matchRecord(info.textBlock.data(), CPictureInfo::kTextBlockBytes);
}

bool CLocalTrackPlayer::filterSearch(int32_t flag)
{
    // The next picture after the current one that passes the filter; a
    // field partner of the same second goes with it as one answer.
    int64_t index = m_filterNext >= 0 ? m_filterNext : m_index + 1;
    // From index 100 in a long track a pass stops before 1124. Near the end stop is one past the
    // last index, which is why the end of the range has to be tested before index == stop: there
    // both are true.
    const int64_t stop = std::min(lastIndex() + 1, index + kFilterScanPerPass);
    CPictureInfo hit;
    while (index < stop && !passesFilter(index, &hit))
        ++index;
    m_filterNext = -1;
    if (index > lastIndex()) {
        postStatus(kStatusFirstReached);
        return true;
    }
    // The command stays queued and m_filterNext tells the next pass where to go on; m_index does
    // not move until there is a hit.
    if (index == stop) {
        // A long stretch without a hit: the search goes on in the next pass.
        m_filterNext = index;
        return false;
    }
    if (!readAt(index)) {
        postStatus(kStatusSeekFailed);
        return true;
    }
    m_index = index;
    // The first record is copied now, because testing the next picture overwrites the track's
    // buffer.
    std::vector<uint8_t> both(m_track->GetBuffer(), m_track->GetBuffer() + m_track->GetLength());
    CPictureInfo partner;
    if (index < lastIndex() && passesFilter(index + 1, &partner) && partner.timeMs / 1000 == hit.timeMs / 1000 &&
        isFieldPair(fieldFlags(hit), fieldFlags(partner))) {
        // passesFilter has left the second field in the buffer. Both records go out in one
        // message, and the position record names the first.
        both.insert(both.end(), m_track->GetBuffer(), m_track->GetBuffer() + m_track->GetLength());
        post(1, 1, both.data(), both.size());
        postPositionRecord(m_index, flag, hit.timeMs, 0);
        m_lastPictureTime = hit.timeMs;
        return true;
    }
    deliver(1, flag);
    return true;
}

// Searches outwards from start: 50 tries 51 and 49 in the first pass, 52 and 48 in the next.
// Returning false between passes keeps the command queued. A hit keeps the width, so the same
// start asked for again continues further out until finishCommand resets it.
bool CLocalTrackPlayer::neighbourSearch(int64_t start, int32_t flag)
{
    if (m_neighbourStart != start) {
        m_neighbourStart = start;
        m_neighbourWidth = 0;
    }
    // One picture wider on each side per call.
    ++m_neighbourWidth;
    const int64_t after = start + m_neighbourWidth;
    const int64_t before = start - m_neighbourWidth;
    const bool afterIn = after <= lastIndex();
    const bool beforeIn = before >= firstIndex();
    if (!afterIn && !beforeIn) {
        postStatus(kStatusNotFound);
        // Both sides have left the range. Forgetting the start lets a later search from the same
        // picture begin again at its nearest neighbours.
        m_neighbourStart = -1;
        return true;
    }
    for (const int64_t index : {after, before}) {
        if (index < firstIndex() || index > lastIndex() || !passesFilter(index))
            continue;
        m_index = index;
        deliver(1, flag);
        return true;
    }
    return false;
}

// Looks for the next picture whose values differ from a remembered set. The set is taken from the
// current picture the first time and then kept between commands, until one with kFlagSearchStep
// finishes.
bool CLocalTrackPlayer::eventSearch(bool forward, int32_t flag)
{
    CPictureInfo info;
    if (!m_eventValuesSet) {
        if (!readAt(m_index) || !parseCurrent(info)) {
            postStatus(kStatusBadHeader);
            return true;
        }
        m_eventValues = info.values;
        m_eventValuesSet = true;
    }
    // A bounded stretch per pass; the command stays at the head meanwhile.
    int64_t index = m_walk == Walk::kEvent ? m_walkNext : forward ? m_index + 1 : m_index - 1;
    m_walk = Walk::kNone;
    for (int64_t budget = kFilterScanPerPass; index >= firstIndex() && index <= lastIndex();
         index += forward ? 1 : -1) {
        // The budget is tested before the picture is read, so index is still untested and the next
        // pass can begin with it.
        if (budget-- == 0) {
            m_walk = Walk::kEvent;
            m_walkNext = index;
            return false;
        }
        if (!readAt(index) || !parseCurrent(info)) {
            postStatus(kStatusBadHeader);
            return true;
        }
        // The found values become the new reference. For values A A B B C starting at index 0, one
        // search stops at 2 and the next at 4.
        if (info.values != m_eventValues) {
            m_eventValues = info.values;
            m_index = index;
            deliver(1, flag);
            return true;
        }
    }
    postStatus(forward ? kStatusLastReached : kStatusFirstReached);
    return true;
}

void CLocalTrackPlayer::postTimes()
{
    // Two 64-bit times, first and last picture of the range, fill the 16 bytes; either is 0 when
    // its picture cannot be read.
    uint8_t times[16];
    ox::ByteWriter w(times, sizeof times);
    w.i64(pictureTimeAt(firstIndex()));
    w.i64(pictureTimeAt(lastIndex()));
    post(2, 2, times, sizeof times);
}

// Returns whether the command is finished. The searches may return false to be called again, while
// codes not handled here count as done, so that they cannot block the queue.
bool CLocalTrackPlayer::processPicture(QueuedCommand& command)
{
    CCommandSnapshot& s = command.snapshot;
    int32_t code = s.code();
    const int32_t flag = s.flag();
    // Chosen before the switch because goTo, stepBy and timeSearch pass it on as the kind of the
    // picture they post.
    m_answerKind = code == moxial::eCmdPictureForward ? moxial::ePictureKindStepForward
                 : code == moxial::eCmdPictureBack  ? moxial::ePictureKindStepBackward
                                                    : moxial::ePictureKindFrame;
    switch (code) {
    case moxial::eCmdTrackBegin: return goTo(firstIndex(), flag);
    case moxial::eCmdTrackEnd: return goTo(lastIndex(), flag);
    case moxial::eCmdPictureBack:
    case moxial::eCmdPictureForward: return stepBy(code, stepOf(s), flag);
    case moxial::eCmdSetFilterIdentifier: m_cameraFilter = s.words[6]; return true;
    case moxial::eCmdFilterRecord:
        if ((s.words[7] >> 8) & 0xFF)
            post(moxial::eValueResult, moxial::eResultSearchDone);
        return true;
    case moxial::eCmdGoToTime:
    case moxial::eCmdGoToTimeFields: return timeSearch(s.value(), flag, code == moxial::eCmdGoToTimeFields);
    case moxial::eCmdGoToPosition:
    case moxial::eCmdGoToPosition21:
    case moxial::eCmdGoToPositionForward:
    case moxial::eCmdGoToPositionBack: return goTo(s.words[6], flag);
    case moxial::eCmdFilterSearch: return filterSearch(flag);
    case moxial::eCmdPictureTimes: postTimes(); return true;
    case moxial::eCmdNextChange:
    case moxial::eCmdPreviousChange: return eventSearch(code == moxial::eCmdNextChange, flag);
    case moxial::eCmdNeighbourSearch: return neighbourSearch(s.words[6], flag);
    default: return true;
    }
}

// Clears the progress of a search, so that the next command does not resume where this one
// stopped. The neighbour and event state lasts across commands and is dropped just by
// kFlagSearchStep, which also posts the end of the search.
void CLocalTrackPlayer::finishCommand()
{
    if (m_commands.empty())
        return;
    QueuedCommand& head = m_commands.front();
    if (head.snapshot.flag() == CCommandSnapshot::kFlagSearchStep) {
        post(13, 0);
        m_neighbourStart = -1;
        m_eventValuesSet = false;
        head.snapshot.words[CCommandSnapshot::kFlag] = 0;
    }
    m_commands.pop_front();
    m_badHeaderPosted = false;
    m_filterNext = -1;
    m_walk = Walk::kNone;
    m_walkNext = -1;
}

// Works on one command per pass. Continuous play of a GOP track moves on in passes that find the
// queue empty, so a waiting command holds it up. Failures are reported as status values, not
// through the result.
bool CLocalTrackPlayer::process()
{
    if (!m_track)
        return true;
    if (m_commands.empty()) {
        if (m_gopMode) {
            runStep();
            reportChannel(0);
        }
        return true;
    }
    QueuedCommand& head = m_commands.front();
    head.done = m_gopMode ? processGop(head) : processPicture(head);
    if (head.done)
        finishCommand();
    return true;
}

// ---- GOP tracks ----

int64_t CLocalTrackPlayer::slotsInUse() const
{
    // The channel is asked, because an m_slots entry keeps its old GOP after the slot is released
    // and would count too many.
    int64_t n = 0;
    for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
        if (m_channel->inUse(i))
            ++n;
    return n;
}

// Brings the GOP holding index to the decoder, or posts it as a backup copy. With append it is
// just queued behind the others, and the position stays. kRetry means that no slot was free and
// nothing has changed, so the caller can repeat the call in the next pass.
CLocalTrackPlayer::GopStep CLocalTrackPlayer::showPicture(int64_t index, int32_t flag, bool append)
{
    if (m_playSlot >= 0 && !append && flag != kBackupCopyFlag) {
        const SlotGop& s = m_slots[static_cast<size_t>(m_playSlot)];
        // The GOP is still in its slot, so a position command is enough. display turns the stored
        // order into the decoder's: for places 0 3 1 2 the second stored picture is asked for as
        // place 3. The in-use test is needed because the slot may have been released since.
        if (index >= s.first && index < s.end && m_channel->inUse(m_playSlot)) {
            CDecoderCommand show;
            show.code = CDecoderCommand::kPosition;
            show.index = s.display[static_cast<size_t>(index - s.first)];
            m_channel->post(show);
            m_index = index;
            m_lastPictureTime = s.times[static_cast<size_t>(index - s.first)];
            return GopStep::kDone;
        }
    }
    const int slot = m_channel->freeSlot();
    if (slot < 0)
        return GopStep::kRetry;  // every slot is taken: try again next pass
    // The GOP is read straight into the channel's slot. That slot is marked in use and announced
    // further down, once it is filled, and it is emptied again when reading fails.
    CResultEntry& entry = m_channel->slot(slot).entry;
    const GopSummary summary = m_track->ReadGop(index, entry, false);
    if (summary.IsEmpty() || entry.entries.empty()) {
        entry.Clear();
        return GopStep::kFailed;
    }
    entry.loaded = 1;
    SlotGop& s = m_slots[static_cast<size_t>(slot)];
    // From here on indexes count from the track's first picture, with end one past the last: 12
    // entries from index 100 give 100 to 112.
    s.first = summary.first - m_track->GetFirst();
    s.end = s.first + static_cast<int64_t>(entry.entries.size());
    s.display.clear();
    s.times.clear();
    for (const GopFrameEntry& e : entry.entries) {
        s.display.push_back(e.index);
        s.times.push_back(e.timeMs);
    }
    const int64_t at = std::clamp<int64_t>(index - s.first, 0, static_cast<int64_t>(s.display.size()) - 1);
    if (flag == kBackupCopyFlag) {
        // A copy goes to the answer list and not to the decoder. The slot serves as a work area,
        // is never marked in use and is free again afterwards.
        postGopCopy(entry);
        entry.Clear();
        // The copy stands on the GOP's last picture, so the next copy
        // request (the index after it) reads the next GOP.
        m_index = s.end - 1;
        m_lastPictureTime = s.times.back();
        s = SlotGop();
        return GopStep::kDone;
    }
    // Marked before the GOP is announced, so that freeSlot() does not hand out the same slot for
    // the next one.
    m_channel->setInUse(slot, true);
    std::vector<CDecoderCommand> messages(1);
    messages[0].code = CDecoderCommand::kGopReady;
    messages[0].slot = slot;
    messages[0].append = append ? 1 : 0;
    // A non-zero mask means that reportChannel still waits for the first report since a go-to.
    // GOPs queued meanwhile belong to the new position, so their reports count too.
    if (append && m_sentSlots != 0)
        m_sentSlots |= 1u << slot;
    if (!append) {
        CDecoderCommand show;
        show.code = CDecoderCommand::kPosition;
        show.index = s.display[static_cast<size_t>(at)];
        messages.push_back(show);
        m_playSlot = slot;
        // Replaces the whole mask: reports of slots filled before this go-to are ignored from now
        // on.
        m_sentSlots = 1u << slot;
        m_index = s.first + at;
        m_lastPictureTime = s.times[static_cast<size_t>(at)];
        if (summary.end - summary.first > 1)
            m_gopInterval = summary.meanInterval;
    }
    // The GOP and the position within it go out in one call, in this order, so the decoder has the
    // GOP before it is asked for one of its pictures.
    m_channel->post(messages);
    return GopStep::kDone;
}

// Builds the message in the form the track kind needs: the HDR track joins its header block, MP4
// data is passed on as it is, and MPEG data gets a GOP message rebuilt from its entries. An empty
// result posts nothing.
void CLocalTrackPlayer::postGopCopy(const CResultEntry& entry)
{
    std::vector<uint8_t> message;
    if (m_hdrMode) {
        m_hdrTrack->JoinHeaderBlock(entry, message);
    } else if (m_mp4Mode) {
        message.assign(entry.data.data(), entry.data.data() + entry.data.length());
    } else {
        std::vector<GopMessagePicture> pictures;
        for (const GopFrameEntry& e : entry.entries) {
            GopMessagePicture p;
            p.timeMs = e.timeMs;
            p.number = e.frameNumber;
            p.offset = static_cast<uint32_t>(e.position);
            p.kind = e.kind;
            p.gopValue = e.index;
            p.dataType = e.dataType;
            // The first two bytes of the block tell whether there is an extension. memcpy reads
            // them without an alignment problem, and a block of zeros counts as no extension too.
            uint16_t mark = 0;
            std::memcpy(&mark, e.block.data(), 2);
            if (mark != CGopMessage::kNoExtension && std::any_of(e.block.begin(), e.block.end(), [](uint8_t b) { return b; }))
                p.extension = std::vector<uint8_t>(e.block.begin(), e.block.end());
            pictures.push_back(std::move(p));
        }
        message = CGopMessage::Build(entry.description, pictures, entry.data.data(), entry.data.length());
    }
    if (!message.empty())
        post(1, 1, message.data(), message.size());
}

// Finds the picture for a time, where the flag decides between two neighbours. With pictures at
// 1000 and 1040 ms and t = 1010, kFlagFirstAtOrAfter gives 1040, kFlagLastAtOrBefore gives 1000,
// and other flags give the nearer one, 1000; at 1020 the later one is taken.
bool CLocalTrackPlayer::gopTimeSearch(int64_t t, int32_t flag)
{
    int64_t low = firstIndex();
    int64_t high = lastIndex();
    const int64_t firstTime = pictureTimeAt(low);
    const int64_t lastTime = pictureTimeAt(high);
    int64_t result = -1;
    // Times at or outside the ends are settled here. Before the first picture nothing is "at or
    // before", so that flag yields -1 and the status for not found; the other end mirrors this.
    if (t <= firstTime) {
        result = flag == kFlagLastAtOrBefore && t < firstTime ? -1 : low;
    } else if (t >= lastTime) {
        result = flag == kFlagFirstAtOrAfter && t > lastTime ? -1 : high;
    } else {
        // time(low) < t < time(high)
        while (high - low > 1) {
            const int64_t middle = low + (high - low) / 2;
            const int64_t time = pictureTimeAt(middle);
            if (time == 0)
                break;
            // On an exact hit both bounds become the same picture, so the choice below gives it
            // whatever the flag is.
            if (time == t) {
                low = high = middle;
                break;
            }
            if (time > t)
                high = middle;
            else
                low = middle;
        }
        const int64_t lowTime = pictureTimeAt(low);
        const int64_t highTime = pictureTimeAt(high);
        if (flag == kFlagFirstAtOrAfter)
            result = high;
        else if (flag == kFlagLastAtOrBefore)
            result = low;
        else
            result = (t - lowTime) < (highTime - t) ? low : high;
    }
    if (result < 0) {
        postStatus(kStatusNotFound);
        return true;
    }
    const GopStep step = showPicture(result, flag, false);
    // No slot was free; the command stays queued and the whole search is repeated in the next
    // pass.
    if (step == GopStep::kRetry)
        return false;
    if (step == GopStep::kFailed) {
        postStatus(kStatusSeekFailed);
        return true;
    }
    postPositionRecord(m_index, flag, m_lastPictureTime, 0);
    return true;
}

// A missing slot keeps the command queued, a read error ends it with a status. After success a
// position is posted here if the decoder has reported already; otherwise process() picks the
// report up in a later pass without commands.
bool CLocalTrackPlayer::showAndReport(int64_t index, int32_t flag)
{
    const GopStep step = showPicture(index, flag, false);
    if (step == GopStep::kRetry)
        return false;
    if (step == GopStep::kFailed)
        postStatus(kStatusSeekFailed);
    else
        reportChannel(flag);
    return true;
}

// Lists the display place of each picture of a GOP in stored order, with -1 for those that must
// not be shown. `first` receives the index of the GOP's first picture, so first + i is the index
// belonging to places[i].
bool CLocalTrackPlayer::gopPlaces(int64_t index, int64_t& first, std::vector<int64_t>& places)
{
    CResultEntry gop;
    const GopSummary summary = m_track->ReadGop(index, gop, false);
    if (summary.IsEmpty() || gop.entries.empty())
        return false;
    first = summary.first - m_track->GetFirst();
    places.clear();
    for (const GopFrameEntry& e : gop.entries)
        places.push_back(e.index);
    if (first == 0) {
        // The track's first picture stored is its first decodable one: the
        // pictures shown before it (an open GOP's leading pictures) refer
        // to the GOP before, which the track lacks.
        const int64_t key = places.front();
        // For stored places 2 0 1 5 3 4 the key picture has place 2, so 0 and 1 become -1 and the
        // track begins with place 2.
        for (int64_t& place : places)
            if (place < key)
                place = -1;
    }
    for (size_t i = 0; i < places.size(); ++i) {
        const int64_t at = first + static_cast<int64_t>(i);
        if (at < firstIndex() || at > lastIndex())
            places[i] = -1;
    }
    return true;
}

namespace {

// The stored picture whose display place is the nearest after `here` (or
// before it), -1 when there is none.
int64_t nearestPlace(const std::vector<int64_t>& places, int64_t here, bool forward)
{
    // With places 2 0 1 5 3 4 and here = 2, forward finds place 3 and returns 4, its position in
    // stored order. Places of -1 are passed over.
    int64_t best = -1;
    for (size_t i = 0; i < places.size(); ++i) {
        const int64_t p = places[i];
        if (p < 0 || (forward ? p <= here : p >= here))
            continue;
        if (best < 0 || (forward ? p < places[static_cast<size_t>(best)] : p > places[static_cast<size_t>(best)]))
            best = static_cast<int64_t>(i);
    }
    return best;
}

} // namespace

// Finds the picture shown next to index. It looks within the same GOP first and then in the GOP
// beside it, and returns -1 if neither has one.
int64_t CLocalTrackPlayer::displayNeighbour(int64_t index, bool forward)
{
    int64_t first = 0;
    std::vector<int64_t> places;
    if (!gopPlaces(index, first, places))
        return -1;
    const size_t at = static_cast<size_t>(std::clamp<int64_t>(index - first, 0, static_cast<int64_t>(places.size()) - 1));
    int64_t best = nearestPlace(places, places[at], forward);
    if (best >= 0)
        return first + best;
    const int64_t next = forward ? first + static_cast<int64_t>(places.size()) : first - 1;
    if (next < firstIndex() || next > lastIndex() || !gopPlaces(next, first, places))
        return -1;
    // The starting values lie outside the places, so the next GOP gives its lowest place going
    // forward and its highest going back.
    best = nearestPlace(places, forward ? -1 : INT64_MAX, forward);
    return best >= 0 ? first + best : -1;
}

int64_t CLocalTrackPlayer::firstShown()
{
    int64_t first = 0;
    std::vector<int64_t> places;
    if (!gopPlaces(firstIndex(), first, places))
        return firstIndex();
    const int64_t best = nearestPlace(places, -1, true);
    // If the first GOP has nothing to show, the search goes on from its last stored picture, which
    // leads into the following GOP.
    return best >= 0 ? first + best : displayNeighbour(first + static_cast<int64_t>(places.size()) - 1, true);
}

int64_t CLocalTrackPlayer::lastShown()
{
    int64_t first = 0;
    std::vector<int64_t> places;
    if (!gopPlaces(lastIndex(), first, places))
        return lastIndex();
    const int64_t best = nearestPlace(places, INT64_MAX, false);
    return best >= 0 ? first + best : lastIndex();
}

bool CLocalTrackPlayer::stepShown(bool forward, int64_t step, int32_t flag)
{
    // Standing on the first or last picture already, a step past it posts
    // 19 or 20; reaching it marks it.
    const int32_t end = forward ? kBoundaryLast : kBoundaryFirst;
    int64_t target = m_index;
    // A step longer than the rest of the track stops at its end: 5 steps with 3 pictures left move
    // 3. If the boundary is marked already the loop does not run, target stays at m_index and the
    // status is posted.
    for (int64_t n = 0; n < step && m_boundary != end; ++n) {
        const int64_t next = displayNeighbour(target, forward);
        if (next < 0)
            break;
        target = next;
    }
    if (target == m_index) {
        m_boundary = end;
        postStatus(forward ? kStatusLastReached : kStatusFirstReached);
        return true;
    }
    m_boundary = displayNeighbour(target, forward) < 0 ? end : kBoundaryNone;
    return showAndReport(target, flag);
}

// Runs a command on a GOP track and returns false while it waits for a free slot. Stopping,
// playing and stepping post commands to the decoder; continuous play is just started here and then
// fed by runStep in later passes.
bool CLocalTrackPlayer::processGop(QueuedCommand& command)
{
    CCommandSnapshot& s = command.snapshot;
    const int32_t code = s.code();
    const int32_t flag = s.flag();
    // Unlike on picture tracks, an index outside the range is moved to its nearest end after the
    // status is posted, so a picture is still shown.
    auto goTo = [&](int64_t index) -> bool {
        if (index < firstIndex()) {
            postStatus(kStatusFirstReached);
            index = firstIndex();
        } else if (index > lastIndex()) {
            postStatus(kStatusLastReached);
            index = lastIndex();
        }
        // During continuous play the target is just noted. runStep shows it and plays on from
        // there, so the run is not broken off.
        if (m_run.active && flag != kBackupCopyFlag) {
            m_run.target = index;
            return true;
        }
        return showAndReport(index, flag);
    };
    switch (code) {
    case moxial::eCmdStop: {
        CDecoderCommand halt;
        halt.code = CDecoderCommand::kHalt;
        m_channel->post(halt);
        m_run = PlayRun();
        return true;
    }
    case moxial::eCmdTrackBegin:
        m_boundary = kBoundaryFirst;
        return goTo(firstShown());
    case moxial::eCmdTrackEnd:
        m_boundary = kBoundaryLast;
        return goTo(lastShown());
    case moxial::eCmdGoToPosition:
    case moxial::eCmdGoToPosition14:
    case moxial::eCmdGoToPosition21:
    case moxial::eCmdGoToPositionForward:
    case moxial::eCmdGoToPositionBack:
        m_boundary = kBoundaryNone;
        return goTo(s.words[6]);
    case moxial::eCmdPictureBack:
    case moxial::eCmdPictureForward: {
        // A step or play command against the running direction ends the run and does nothing else;
        // it takes another command to move backwards.
        if (m_run.active && m_run.direction != code) {
            // The decoder stops where it is.
            CDecoderCommand halt;
            halt.code = CDecoderCommand::kHalt;
            m_channel->post(halt);
            m_run = PlayRun();
            return true;
        }
        // The decoder is told to play once. The same command again during the run changes nothing,
        // and nextGop = -1 lets runStep work out the first GOP to hand over.
        if (s.play() && flag != kBackupCopyFlag) {
            if (!m_run.active) {
                m_run.active = true;
                m_run.direction = code;
                m_run.nextGop = -1;
                postPlay();
            }
            return true;
        }
        // Copies go by stored order, so that each stored GOP is met once. Ordinary steps use
        // stepShown, which follows display order.
        if (flag == kBackupCopyFlag) {
            // A backup copy walks the stored GOPs.
            int64_t target = 0;
            if (!stepTarget(code, stepOf(s), target))
                return true;
            return showAndReport(target, flag);
        }
        return stepShown(code == moxial::eCmdPictureForward, stepOf(s), flag);
    }
    case moxial::eCmdSetFilterIdentifier: m_cameraFilter = s.words[6]; return true;
    case moxial::eCmdFilterRecord:
        if ((s.words[7] >> 8) & 0xFF)
            post(moxial::eValueResult, moxial::eResultSearchDone);
        return true;
    case moxial::eCmdGoToTime:
    case moxial::eCmdGoToTimeFields: return gopTimeSearch(s.value(), flag);
    case moxial::eCmdPictureTimes: postTimes(); return true;
    default: return true;
    }
}

// Takes the decoder's latest report and turns it into m_index. currentGop is a slot number, so it
// is checked against the slot count before it is used as an index or a shift.
void CLocalTrackPlayer::reportChannel(int32_t flag)
{
    const CDecoderCommandQueue::Report report = m_channel->takeReport();
    if (!report.updated || report.currentGop < 0 || report.currentGop >= CDecoderCommandQueue::kSlotCount)
        return;
    // A report of a GOP from before the last go-to is older than it: it
    // would take the position back.
    if (m_sentSlots != 0 && !(m_sentSlots & (1u << report.currentGop)))
        return;
    // The decoder has reached the new position, so later reports are accepted from whichever slot
    // they name.
    m_sentSlots = 0;
    const SlotGop& s = m_slots[static_cast<size_t>(report.currentGop)];
    // The consumer reports the display place it shows; find its picture.
    for (size_t i = 0; i < s.display.size(); ++i) {
        if (s.display[i] == report.position) {
            m_index = s.first + static_cast<int64_t>(i);
            m_lastPictureTime = s.times[i];
            // The slot being shown follows the decoder here, as GOPs queued with append do not
            // change m_playSlot while one is set.
            m_playSlot = report.currentGop;
            postPositionRecord(m_index, flag, m_lastPictureTime, 0);
            return;
        }
    }
}

void CLocalTrackPlayer::postPlay()
{
    CDecoderCommand play;
    play.code = CDecoderCommand::kPlay;
    play.forward = m_run.direction == moxial::eCmdPictureForward ? 1 : 0;
    m_channel->post(play);
}

// Ends continuous play at the track's end: halt with option 1, the status, then a cleared run. The
// default snapshot queued last has every word 0, so a command with code 0 runs in the next pass.
void CLocalTrackPlayer::endRun(bool atEnd)
{
    CDecoderCommand end;
    end.code = CDecoderCommand::kHalt;
    end.option = 1;
    m_channel->post(end);
    postStatus(atEnd ? kStatusLastReached : kStatusFirstReached);
    m_run = PlayRun();
    CCommandSnapshot stop;
    queueCommand(stop);
}

// Called in each pass once the last GOP is handed over, until the decoder has run dry. Ending
// earlier would cut off GOPs still queued. If the decoder is not enabled, the run ends without
// waiting.
void CLocalTrackPlayer::finishRun(bool forward)
{
    // The end halt stops the decoder at once: it goes out only when the
    // decoder has taken every queued GOP and waits for more.
    const CDecoderCommandQueue::Report r = m_channel->report();
    if (!r.enabled || (r.commandsSeen && r.needData)) {
        endRun(forward);
        return;
    }
    // A decoder that waits for more pictures before it starts is told that
    // no more come.
    if (r.commandsSeen && !r.started && !m_run.endOfStreamSent) {
        CDecoderCommand end;
        end.code = CDecoderCommand::kEndOfStream;
        m_channel->post(end);
        m_run.endOfStreamSent = true;
    }
}

// One pass of continuous play: first a go-to asked for meanwhile, then new GOPs until enough slots
// are filled, then the end of the track, and last an empty answer to keep the other side going.
void CLocalTrackPlayer::runStep()
{
    if (!m_run.active)
        return;
    const bool forward = m_run.direction == moxial::eCmdPictureForward;
    bool targetInPlay = false;
    if (m_run.target >= 0) {
        const SlotGop* play = m_playSlot >= 0 ? &m_slots[static_cast<size_t>(m_playSlot)] : nullptr;
        targetInPlay = play && m_run.target >= play->first && m_run.target < play->end && m_channel->inUse(m_playSlot);
        if (targetInPlay) {
            // The decoder holds the target's GOP: it only goes on at once.
            CDecoderCommand step;
            step.code = CDecoderCommand::kEndOfStream;
            m_channel->post(step);
        } else {
            // A go-to during the run: show the target, then play on from there.
            const GopStep step = showPicture(m_run.target, 0, false);
            // The target is kept, so the next pass tries again when a slot may be free.
            if (step == GopStep::kRetry)
                return;
            // Showing a picture replaced the play position, so play is ordered again and the next
            // GOP is worked out from the new slot. The end marks are cleared as well, since there
            // may again be GOPs left to hand over.
            postPlay();
            m_run.nextGop = -1;
            m_run.lastHanded = false;
            m_run.endOfStreamSent = false;
        }
        m_run.target = -1;
    }
    // If the slot in play holds 100 to 111, forward goes on at 112 and backward at 99, which is in
    // the GOP before. Without such a slot the run begins with the GOP of the current picture.
    if (m_run.nextGop < 0) {
        const SlotGop* play = m_playSlot >= 0 ? &m_slots[static_cast<size_t>(m_playSlot)] : nullptr;
        if (play && play->first >= 0)
            m_run.nextGop = forward ? play->end : play->first - 1;
        else
            m_run.nextGop = m_index;
    }
    const SlotGop* play = m_playSlot >= 0 ? &m_slots[static_cast<size_t>(m_playSlot)] : nullptr;
    const int64_t perGop = play && play->end > play->first ? play->end - play->first : 1;
    // 12 pictures per GOP give 4 slots. The GOP in play counts among the slots in use, so at most
    // three more are queued behind it. After a go-to inside that GOP the limit is 1 for this pass.
    m_run.lookAhead = targetInPlay ? 1 : lookAheadFor(perGop);
    bool handed = false;
    while (!m_run.lastHanded && slotsInUse() < m_run.lookAhead) {
        // Leaving the range means there is nothing more to hand over; the GOPs already queued
        // still have to be played, which finishRun watches.
        if (m_run.nextGop > lastIndex() || m_run.nextGop < firstIndex()) {
            m_run.lastHanded = true;
            break;
        }
        const int slot = m_channel->freeSlot();
        // A full channel is no error. The run stays as it is and the next pass continues with the
        // same nextGop.
        if (slot < 0)
            break;
        // With append the position does not move; m_index follows when the decoder reports a
        // picture of this GOP.
        const GopStep step = showPicture(m_run.nextGop, 0, true);
        if (step != GopStep::kDone) {
            postStatus(kStatusSeekFailed);
            m_run = PlayRun();
            return;
        }
        const SlotGop& s = m_slots[static_cast<size_t>(slot)];
        if (m_playSlot < 0)
            m_playSlot = slot;
        m_run.nextGop = forward ? s.end : s.first - 1;
        handed = true;
    }
    if (m_run.lastHanded) {
        finishRun(forward);
        // finishRun may have ended and cleared the run, and then no further empty answer is due.
        if (!m_run.active)
            return;
    }
    const int64_t t = now();
    const int64_t every = perGop > 3 ? kEmptyAnswerLongGopMs : kEmptyAnswerShortGopMs;
    // An empty answer goes out at once when a GOP was handed over, otherwise every 100 ms for GOPs
    // of more than three pictures and every 10 ms for shorter ones.
    if (handed || t - m_run.lastEmptyAnswer >= every) {
        post(1, 0);
        m_run.lastEmptyAnswer = t;
    }
}
