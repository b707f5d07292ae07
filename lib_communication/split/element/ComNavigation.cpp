// Filtered playback navigation of the recorder handler: navigation commands
// become single questions to the recorder (the first match after a position,
// the picture at a position); the ends of matching runs are found by a
// galloping search, and results are listed up to a limit.
#include <algorithm>
#include <cinttypes>

#include "core/data/ByteStream.h"
#include "core/log/Trace.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "tracks/records/PictureInfo.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"

namespace {
// Caps the shift in gallopDistance, so from this exponent on the distance is kLargestStep whatever
// the shift would give.
constexpr int kCapExponent = 4;  // 10000 << 4 = 160000

// Distance in picture numbers from a found picture to the next probe, doubling with the exponent.
// With the 10000 above and no lower kLargestStep, exponent 1 gives 20000 and exponent 2 gives
// 40000.
int64_t gallopDistance(int32_t exponent)
{
    // Tested before the shift, because shifting by a negative count is undefined.
    if (exponent < 0)
        return CComCommandProcessor::kSmallestStep;
    if (exponent >= kCapExponent)
        return CComCommandProcessor::kLargestStep;
    return std::min(CComCommandProcessor::kSmallestStep << exponent, CComCommandProcessor::kLargestStep);
}

// A filter with only the window bound given.
void boundOnly(CSearchFilter& out, bool upper, int64_t t, bool enabled)
{
    out.reset();
    if (!enabled)
        return;
    out.setTimeEnable(true);
    if (upper)
        out.setRequestTo(t, -1, true);
    else
        out.setRequestFrom(t, -1, true);
}

// Request window bounds with their tags; a disabled bound is t = 0.
void setFromBound(CSearchFilter& f, bool enable, int64_t t, int32_t tag)
{
    if (enable) {
        f.setTimeEnable(true);
        // Time 0 marks a disabled bound, so an enabled bound at 0 moves to 1 to stay
        // distinguishable.
        f.setRequestFrom(t == 0 ? 1 : t, tag, true);
    } else {
        f.setRequestFrom(0, tag, true);
    }
}

void setToBound(CSearchFilter& f, bool enable, int64_t t, int32_t tag)
{
    if (enable) {
        f.setTimeEnable(true);
        f.setRequestTo(t == 0 ? 1 : t, tag, true);
    } else {
        f.setRequestTo(0, tag, true);
    }
}
}  // namespace

// Exponent 1 makes the first probe of a command two smallest steps wide; onMatchingPicture raises
// it with each later probe.
void CComCommandProcessor::startNavigation()
{
    m_nav.exponent = 1;
    m_nav.startTime = now();
}

// Ends the running search but leaves filterPending, armed and lastCommand as they are. Callers
// that still need resultListMode or pendingSteps must read them first.
void CComCommandProcessor::resetNavigation()
{
    m_nav.exponent = 0;
    m_nav.startTime = 0;
    m_nav.pendingSteps = 0;
    m_nav.resultTotal = 0;
    m_nav.resultListMode = false;
    m_nav.resultChunks = 0;
    // Only a go-to-time command sets this mark. Its filter belongs to that one search, so it is
    // dropped here and the end is reported once.
    if (m_nav.changed) {
        post(moxial::eValueSearchDone, 0);
        m_filter.reset();
        m_nav.changed = false;
    }
}

bool CComCommandProcessor::applyPendingFilter()
{
    if (!m_nav.filterPending)
        return false;
    // Emptying the sent copy makes navigationStep compare the new filter with a blank one instead
    // of the one sent earlier. The pending mark is consumed, so a second call returns false.
    m_sentFilter.reset();
    m_nav.filterPending = false;
    resetNavigation();
    return true;
}

void CComCommandProcessor::resyncByTime()
{
    if (m_sTrackMode || !m_communicator)
        return;
    // A blank filter keeps the window of the running search out of this jump to the current
    // picture's time.
    CSearchFilter fresh;
    fresh.reset();
    CPlaybackRequest request;
    request.kind = moxial::eCmdGoToTime;
    request.setSecondTime(pictureTime());
    m_communicator->searchWithFilter(request, fresh, true, false);
}

// Translates a command into direction, bounds and adjust state. Begin, end and picture steps only
// prepare that state; go-to-time, go-to-position and result list also put their first question
// through navigationStep.
void CComCommandProcessor::prepareByCommand(const CCommandSnapshot& s)
{
    // Kept because restartFilter copies the flag of this command into the record it sends later.
    m_nav.lastCommand = s;
    startNavigation();
    const int32_t code = s.code();
    switch (code) {
    case moxial::eCmdTrackBegin:
        m_filter.direction = CActiveFilter::kDirectionForward;
        if (s.flag() == CCommandSnapshot::kFlagRawPosition) {
            m_filter.setAdjust(CActiveFilter::kAdjustBracketed);
        } else if (m_filter.hasLimitFrom()) {
            m_filter.setAdjust(CActiveFilter::kAdjustToBound);
            setFromBound(m_filter, true, m_filter.limitFrom(), m_filter.requestFromValue());
        } else {
            m_filter.setAdjust(CActiveFilter::kAdjustKeep);
            setFromBound(m_filter, false, 0, m_filter.requestFromValue());
        }
        break;
    case moxial::eCmdPictureBack:
    case moxial::eCmdPictureForward: {
        const bool back = code == moxial::eCmdPictureBack;
        m_filter.direction = back ? CActiveFilter::kDirectionBackward : CActiveFilter::kDirectionForward;
        const int64_t t = pictureTime();
        // The window can stay only if the recorder already has this filter and the current picture
        // lies inside it. Otherwise the bound moves one kTimeGap past the current picture, so that
        // the search does not find the same picture again.
        if (!m_sentFilter.equals(m_filter) || !m_filter.inRequest(t)) {
            if (back)
                setToBound(m_filter, true, t - kTimeGap, -1);
            else
                setFromBound(m_filter, true, t + kTimeGap, -1);
            m_filter.setAdjust(CActiveFilter::kAdjustToBound);
        }
        // A picture count takes precedence over a step count. If both are zero, pendingSteps keeps
        // its value.
        const uint32_t steps = s.pictureCount() != 0 ? s.pictureCount() : s.stepCount();
        if (steps != 0)
            m_nav.pendingSteps = steps;
        break;
    }
    case moxial::eCmdTrackEnd:
        m_filter.setAdjust(CActiveFilter::kAdjustKeep);
        m_filter.direction = CActiveFilter::kDirectionBackward;
        setToBound(m_filter, false, 0, m_filter.requestToValue());
        break;
    case moxial::eCmdGoToTime:
    case moxial::eCmdGoToTimeFields:
        // With the upper bound flag the time is the end of the window and the search runs
        // backward; without it the time is the start and the search runs forward. The opposite
        // bound is opened so that none is left from an earlier search.
        if (s.flag() == CCommandSnapshot::kFlagUpperBound) {
            m_filter.direction = CActiveFilter::kDirectionBackward;
            setToBound(m_filter, true, s.value(), -1);
            setFromBound(m_filter, false, 0, -1);
        } else {
            m_filter.direction = CActiveFilter::kDirectionForward;
            setFromBound(m_filter, true, s.value(), -1);
            setToBound(m_filter, false, 0, -1);
        }
        m_filter.setAdjust(CActiveFilter::kAdjustToBound);
        navigationStep(-1);
        m_nav.changed = true;
        break;
    case moxial::eCmdGoToPosition:
    case moxial::eCmdGoToPosition21:
        m_filter.setChangeMark(true);
        m_filter.direction = CActiveFilter::kDirectionPosition;
        setFromBound(m_filter, false, 0, -1);
        m_filter.setAdjust(CActiveFilter::kAdjustKeep);
        navigationStep(s.value());
        break;
    case moxial::eCmdResultListNavigation:
        m_filter.useDb = 1;
        m_nav.armed = true;
        m_filter.direction = CActiveFilter::kDirectionForward;
        m_filter.setAdjust(CActiveFilter::kAdjustToBound);
        m_nav.resultListMode = true;
        navigationStep(-1);
        m_nav.exponent = 1;
        break;
    default:
        break;
    }
}

// Sends the next question the adjust state calls for. True means a probe is under way or the
// track's end settled the window; false means no probe was sent, though the filter itself may have
// been. The position matters only in the keep state, so callers pass -1 elsewhere.
bool CComCommandProcessor::navigationStep(int64_t position)
{
    Trace("Unit (%d) ADJUST : %d (DB : %d) (DIR : %d) (POS : %d)\n", m_unit, m_filter.adjust(), m_filter.useDb,
          m_filter.direction, static_cast<int>(position));
    CSearchFilter fresh;
    switch (m_filter.adjust()) {
    case CActiveFilter::kAdjustToBound: {
        // Going backward, the nearest picture is the last one before the upper bound, hence a
        // track end command; going forward it is the first one after the lower bound.
        const bool upper = m_filter.direction == CActiveFilter::kDirectionBackward;
        if (upper)
            boundOnly(fresh, true, m_filter.requestTo(), m_filter.hasRequestTo());
        else
            boundOnly(fresh, false, m_filter.requestFrom(), m_filter.hasRequestFrom());
        sendFilterList(fresh);
        executeRecord(upper ? moxial::eCmdTrackEnd : moxial::eCmdTrackBegin, 0, 0, &fresh, kKindFiltered);
        return true;
    }
    case CActiveFilter::kAdjustBracketed:
        // Both ends of the window are known, so the full filter goes out and playback starts in
        // it.
        restartFilter();
        return false;
    case CActiveFilter::kAdjustKeep:
        break;
    default:
        return false;
    }
    // The recorder already works with this filter, so nothing is sent. Callers take false as the
    // sign that no reply to a probe will come.
    if (m_sentFilter.equals(m_filter))
        return false;
    // Without the database there is no galloping: the filter is handed over whole, as a list from
    // protocol level 11 and as a filter record below that.
    if (!m_filter.useDb) {
        m_sentFilter.assign(m_filter);
        if (m_communicator->protocolLevel() >= 11)
            sendFilterList(m_filter);
        else
            executeRecord(moxial::eCmdFilterRecord, 0, 0, &m_filter, kKindPlain);
        return false;
    }
    fresh.reset();
    switch (m_filter.direction) {
    case CActiveFilter::kDirectionWindowStart:
        boundOnly(fresh, false, m_filter.requestFrom(), m_filter.hasRequestFrom());
        sendFilterList(fresh);
        executeRecord(moxial::eCmdTrackBegin, 0, 0, &fresh, kKindFiltered);
        setFromBound(m_sentFilter, true, m_filter.limitFrom() + kTimeGap, m_sentFilter.requestFromValue());
        // The direction must turn here, so that the reply is taken as the start of a run and
        // probed forward from there.
        m_filter.direction = CActiveFilter::kDirectionForward;
        return true;
    case CActiveFilter::kDirectionPosition:
        sendFilterList(fresh);
        executeRecord(moxial::eCmdGoToPosition21, position, 0, &fresh, kKindFiltered);
        return true;
    case CActiveFilter::kDirectionForward:
        // A target past the last picture needs no question, since the window can stay open at the
        // end. With the last picture at 50000, a match at 45000 and distance 20000 give 65000, and
        // playback starts at once.
        if (position > static_cast<int64_t>(m_communicator->lastPicture())) {
            setToBound(m_filter, false, 0, m_filter.requestToValue());
            restartFilter();
            Trace("Unit (%d) ENDofTrack\n", m_unit);
            return true;
        }
        sendFilterList(fresh);
        executeRecord(moxial::eCmdGoToPosition21, position, 0, &fresh, kKindFiltered);
        // The next reply is then read by onMatchingPicture as the far end of the window, not as a
        // new match.
        m_filter.setAdjust(CActiveFilter::kAdjustBracketed);
        Trace("Unit (%d) GetNextFilterend (%d / %d)\n", m_unit, static_cast<int>(position),
              static_cast<int>(m_communicator->lastPicture()));
        return true;
    case CActiveFilter::kDirectionBackward:
        // The signed comparison matters, as the target may be negative: a match at 5000 with
        // distance 20000 gives -15000, and the window stays open at the start.
        if (position < static_cast<int64_t>(m_communicator->firstPicture())) {
            setFromBound(m_filter, false, 0, m_filter.requestFromValue());
            restartFilter();
            return true;
        }
        sendFilterList(fresh);
        m_filter.setAdjust(CActiveFilter::kAdjustBracketed);
        executeRecord(moxial::eCmdGoToPosition21, position, 0, &fresh, kKindFiltered);
        return true;
    default:
        return true;
    }
}

// Sends the complete filter and starts playback in its window, at the end the direction points to.
// Copying m_filter to m_sentFilter is what lets a later navigationStep see that nothing has
// changed.
void CComCommandProcessor::restartFilter()
{
    m_filter.setAdjust(CActiveFilter::kAdjustKeep);
    m_sentFilter.assign(m_filter);
    sendFilterList(m_filter);
    Trace("Direction (actFilter): %d\n", m_filter.direction);
    CCommandSnapshot record;
    if (m_filter.direction == CActiveFilter::kDirectionForward) {
        record.words[CCommandSnapshot::kCode] = moxial::eCmdTrackBegin;
    } else if (m_filter.direction == CActiveFilter::kDirectionBackward) {
        record.words[CCommandSnapshot::kCode] = moxial::eCmdTrackEnd;
    } else {
        record.words[CCommandSnapshot::kCode] = moxial::eCmdGoToPosition21;
        if (m_sTrackMode && !m_commands.empty())
            record.setValue(m_commands.front().snapshot.value());
    }
    // Pending steps come before result list mode, because onMatchingPicture must receive the
    // replies to count them down. Only the plain case carries the flag of the original command.
    if (m_nav.pendingSteps != 0) {
        execute(record, 2, &m_filter, kKindFiltered);
    } else if (m_nav.resultListMode) {
        execute(record, 2, &m_filter, kKindResultList);
    } else {
        record.words[CCommandSnapshot::kFlag] = m_nav.lastCommand.flag();
        execute(record, 3, &m_filter, kKindPlain);
    }
}

// Adds up the results of one window and either finishes or moves on to the next window.
void CComCommandProcessor::onResultChunk(const uint8_t* data, size_t length)
{
    // A chunk too short for its count word is no chunk.
    if (!data || length < 4)
        return;
    // A negative count is taken as 0, and the sum is formed in 64 bits and held at INT32_MAX, so
    // the total never falls or wraps.
    const int32_t n = std::max<int32_t>(ox::ByteReader(data, length).i32(), 0);
    ++m_nav.resultChunks;
    m_nav.resultTotal = static_cast<int32_t>(std::min<int64_t>(int64_t{m_nav.resultTotal} + n, INT32_MAX));
    const bool toEnabled = m_filter.hasRequestTo();
    // The search ends when the limit is reached, when the window is open at the end, or when its
    // end already equals the overall limit.
    if (m_nav.resultTotal >= kResultLimit || !toEnabled ||
        (m_filter.hasLimitTo() && m_filter.requestTo() == m_filter.limitTo())) {
        post(moxial::eValueResult, moxial::eResult1051);
        resetNavigation();
        return;
    }
    const int32_t tag = m_filter.requestToValue();
    setFromBound(m_filter, true, m_filter.requestTo() + kTimeGap, tag);
    m_filter.direction = CActiveFilter::kDirectionForward;
    // The tag holds the picture number of the old window end. At -1 that number is unknown, so the
    // next picture must first be found by time before a distance can be added.
    m_filter.setAdjust(tag == -1 ? CActiveFilter::kAdjustToBound : CActiveFilter::kAdjustKeep);
    if (!m_filter.useDb) {
        m_filter.useDb = 1;
        m_nav.armed = true;
    }
    // Chunks per result, scaled: fewer results per chunk step further.
    int64_t distance = kSmallestStep;
    // One chunk with 100 results gives 5000000 / 200 = 25000, while two chunks with 50 results
    // give 100000. A zero total skips the division and keeps the smallest step.
    if (m_nav.resultTotal > 0)
        distance = std::max<int64_t>(int64_t{m_nav.resultChunks} * 5000000 / (2 * int64_t{m_nav.resultTotal}),
                                     kSmallestStep);
    navigationStep(int64_t{tag} + distance);
}

void CComCommandProcessor::endOfRun()
{
    if (m_nav.resultListMode)
        post(moxial::eValueResult, moxial::eResult1051);
    else
        postStatus(moxial::eStatusLastPicture);
    resetNavigation();
}

// Called when the current window is exhausted. The search goes on from the window's far edge in
// the same direction, or ends if there is no such edge.
void CComCommandProcessor::onNoFurtherMatch()
{
    if (m_filter.direction == CActiveFilter::kDirectionForward) {
        // A start that has reached the end leaves no window to advance over, so the search stops
        // here instead of repeating the same question.
        if (!m_filter.hasRequestTo() ||
            (m_filter.hasRequestFrom() && m_filter.requestFrom() >= m_filter.requestTo())) {
            endOfRun();
            return;
        }
        // The old end, with its picture number, becomes the new start, so consecutive windows join
        // without a gap.
        setFromBound(m_filter, true, m_filter.requestTo(), m_filter.requestToValue());
        m_filter.setAdjust(CActiveFilter::kAdjustToBound);
        navigationStep(-1);
        return;
    }
    if (m_filter.direction == CActiveFilter::kDirectionBackward && m_filter.hasRequestFrom()) {
        setToBound(m_filter, true, m_filter.requestFrom(), m_filter.requestFromValue());
        m_filter.setAdjust(CActiveFilter::kAdjustToBound);
        navigationStep(-1);
        return;
    }
    if (m_filter.direction == CActiveFilter::kDirectionWindowStart ||
        m_filter.direction == CActiveFilter::kDirectionBackward) {
        resetNavigation();
        postStatus(moxial::eStatusFirstPicture);
    }
}

// Handles a picture reply in one of three roles: a counted step, the start of a run to probe from,
// or the far end that closes the window.
void CComCommandProcessor::onMatchingPicture(const uint8_t* data, size_t length)
{
    // With three steps pending, the first two replies each send another filtered step, and the
    // third sends the last one as a plain command. The picture data is not read here.
    if (m_nav.pendingSteps != 0 && m_filter.adjust() == CActiveFilter::kAdjustKeep) {
        --m_nav.pendingSteps;
        const bool forward = m_filter.direction == CActiveFilter::kDirectionForward;
        const int32_t code = forward ? moxial::eCmdPictureForward : moxial::eCmdPictureBack;
        if (m_nav.pendingSteps == 0)
            executeRecord(code, 0, 1, nullptr, kKindPlain);
        else
            executeRecord(code, 0, 0, nullptr, kKindFiltered);
        return;
    }
    CPictureInfo picture;
    if (!data || picture.parse(data, length) != kPictureParsed) {
        resetNavigation();
        postStatus(moxial::eStatusNoPictureFound);
        return;
    }
    const int64_t position = picture.pictureNumber;
    const int64_t time = picture.timeMs;
    if (m_filter.adjust() != CActiveFilter::kAdjustBracketed) {
        m_filter.setAdjust(CActiveFilter::kAdjustKeep);
        const int64_t distance = gallopDistance(m_nav.exponent);
        int64_t target = 0;
        switch (m_filter.direction) {
        case CActiveFilter::kDirectionForward:
            target = position + distance;
            break;
        case CActiveFilter::kDirectionBackward:
            target = position - distance;
            break;
        case CActiveFilter::kDirectionPosition:
            // The picture at the requested position becomes the start of a forward window. The
            // sent copy gets a start one kTimeGap later, so the two filters differ when
            // navigationStep compares them.
            setFromBound(m_filter, true, time, static_cast<int32_t>(position));
            setFromBound(m_sentFilter, true, time + kTimeGap, static_cast<int32_t>(position));
            m_filter.direction = CActiveFilter::kDirectionForward;
            navigationStep(position + distance);
            ++m_nav.exponent;
            return;
        default:
            return;
        }
        // On false no probe was sent, so the window is declared bracketed and the second call
        // starts playback through restartFilter. The exponent grows either way, which widens the
        // next window.
        if (navigationStep(target)) {
            ++m_nav.exponent;
        } else {
            m_filter.setAdjust(CActiveFilter::kAdjustBracketed);
            ++m_nav.exponent;
            navigationStep(-1);
        }
        return;
    }
    if (m_filter.direction == CActiveFilter::kDirectionForward) {
        Trace("Break search : %" PRId64 " %" PRId64 " %d %d\n", m_filter.requestFrom(), m_filter.requestTo(),
              m_filter.hasLimitFrom() ? 1 : 0, m_filter.hasLimitTo() ? 1 : 0);
        // With a lower limit, a probe that lands no later than the window start has made no
        // progress; with an upper limit, a start at or beyond it leaves nothing to search. Either
        // one ends the run.
        if ((m_filter.hasLimitFrom() && time <= m_filter.requestFrom()) ||
            (m_filter.hasLimitTo() && m_filter.requestFrom() >= m_filter.limitTo())) {
            endOfRun();
            return;
        }
        setToBound(m_filter, true, time, static_cast<int32_t>(position));
    } else {
        setFromBound(m_filter, true, time, static_cast<int32_t>(position));
    }
    // Four bytes for the code and eight for the time fill the buffer exactly.
    uint8_t result[12];
    ox::ByteWriter w(result, sizeof result);
    w.i32(moxial::eDoneSearchUntil);
    w.i64(time);
    post(moxial::eValueResult, moxial::eResultCommandDone, result, sizeof result);
    // The state is still bracketed, so this call goes straight to restartFilter with the window
    // just closed.
    navigationStep(-1);
}

void CComCommandProcessor::onFilteredPicture(const uint8_t* data, size_t length)
{
    CPictureInfo picture;
    // The identifier serves as a bit mask of cameras: 5 admits cameras 0 and 2. The test for less
    // than 32 must come before the shift, which is undefined for larger counts.
    if (data && picture.parse(data, length) == kPictureParsed && picture.cameraNumber < 32 &&
        (static_cast<uint32_t>(m_filter.identifier()) >> picture.cameraNumber) & 1u) {
        executeRecord(moxial::eCmdGoToPosition21, picture.pictureNumber, 1, nullptr, kKindPlain);
        return;
    }
    postStatus(moxial::eStatusNoPictureFound);
}
