/*
 * Turns queued playback commands into requests to a recorder, and the recorder's answers into
 * playback state. openTrack or openLive sets the communicator and the answer list; from then on
 * process() makes one pass at a time. A pass scans the answers first, then either hands over to
 * the stream steps or executes the command at the head of the queue. Commands wait until
 * scanAnswer has met the track value that marks the track open. m_filter holds the criteria in
 * force and m_sentFilter those last handed to the recorder; comparing them shows when a go to
 * position must send the filter first.
 */
#include "lib_communication/split/element/ComCommandProcessor.h"

#include <cstring>
#include <vector>

#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/RecorderRequests.h"
#include "protocol/DeviceInfoTables.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace {
// Open message sources of a track.
constexpr int32_t kSourcePlain = 0;
// Used when the communicator has its stream extension and the protocol version is not the
// compressed one.
constexpr int32_t kSourceStreamExtension = 1;
constexpr int32_t kSourceCompressedExtension = 2;
// ... and of a live stream.
constexpr int32_t kSourceChild = 4;
// Chosen in openLive only when the stream channels are not used; they take precedence over a
// direct stream.
constexpr int32_t kSourceDirect = 8;
// The protocol level from which live pictures use the recorder's stream channels.
constexpr int32_t kStreamChannelLevel = 22;
// Stream states.
constexpr int32_t kStateLiveStart = 4;

// Codes whose useDB and cameras words reach the active filter.
bool takesFilterWords(int32_t code)
{
    using namespace moxial;
    // Both ends of each range are included, so the test depends on the numeric order of the codes:
    // a new code placed inside a range takes the filter words too.
    return (code >= eCmdTrackBegin && code <= eCmdTrackEnd) || (code >= eCmdGoToTime && code <= eCmdGoToPosition14) ||
           (code >= eCmdNextChange && code <= eCmdNeighbourSearch) ||
           (code >= eCmdGoToPosition21 && code <= eCmdPlayStreamBackward);
}

// Codes that clear the first/last picture mark before they are sent.
bool clearsEndMark(int32_t code)
{
    using namespace moxial;
    // executeCommand asks this after prepareHeadCommand has used the mark for its remaps; clearing
    // it any earlier would lose them.
    switch (code) {
    case eCmdTrackBegin:
    case eCmdPictureBack:
    case eCmdPictureForward:
    case eCmdTrackEnd:
    case eCmdGoToTime:
    case eCmdGoToTimeFields:
    case eCmdGoToPosition:
    case eCmdFilterSearch:
    case eCmdNextChange:
    case eCmdPreviousChange:
    case eCmdGoToPosition21:
    case eCmdGoToPositionForward:
    case eCmdGoToPositionBack:
        return true;
    default:
        return false;
    }
}
}  // namespace

CComCommandProcessor::CComCommandProcessor()
{
    m_clock = [] { return NowMs(); };
    reset();
}

CComCommandProcessor::~CComCommandProcessor()
{
    close();
}

// Also run by the constructor and at the end of close. The communicator is borrowed, so its
// pointer is dropped and nothing is freed. The clock stays as it was set.
void CComCommandProcessor::reset()
{
    m_streamState = 0;
    m_requestedPosition = 0;
    m_gopLength = kGopLength;
    m_lastDataType = "XXXX";
    m_stream = Stream();
    m_nav = Navigation();
    m_streamMode = false;
    m_communicator = nullptr;
    m_running = false;
    m_byteSum = 0;
    m_pictureSum = 0;
    m_openArg1 = 1;
    m_openArg2 = 0;
    clearCommands();
}

void CComCommandProcessor::close()
{
    // The level is read from the communicator, so the message must be posted before reset() drops
    // the pointer. After that a second close posts only if m_sTrackMode is still set.
    if ((m_communicator && m_communicator->protocolLevel() >= 20) || m_sTrackMode) {
        CDecoderCommand message;
        message.code = CDecoderCommand::kClose;
        postToChannel({message});
    }
    clearCommands();
    reset();
}

void CComCommandProcessor::flushStream(bool keep)
{
    CDecoderCommand closeMessage;
    closeMessage.code = CDecoderCommand::kClose;
    closeMessage.option = keep ? 0 : 1;
    CDecoderCommand halt;
    halt.code = CDecoderCommand::kHalt;
    postToChannel({closeMessage, halt});
}

// A connection that is open but whose state flag is still 0 does not count as ready. openTrack and
// process() answer a false result with status 5.
bool CComCommandProcessor::ready() const
{
    return m_communicator && m_communicator->isConnectionOpen() && m_communicator->getStateFlag() != 0;
}

// Ties the filter to the search items of the connected recorder's state record; without a
// communicator the filter stays as it is.
void CComCommandProcessor::bindCriteria(CSearchFilter& filter)
{
    if (m_communicator)
        filter.bindFields(m_communicator->stateRecord()->SearchItems());
}

// Without a channel handle nothing is posted and the result is false, which makes the calling open
// fail. Both opens restart the channel before they announce it.
bool CComCommandProcessor::announceChannel()
{
    const auto frame = BuildDecoderAttachFrame(1, channelHandle());
    return channelHandle() != 0 && post(1, 9, frame.data(), frame.size());
}

// A true result does not yet mean an open track: m_trackOpen is set in scanAnswer when the track
// value arrives, and until then process() leaves the commands queued.
bool CComCommandProcessor::openTrack(int32_t track, CKestCommunicator* communicator, CValueList* answers)
{
    m_endReached = 0;
    m_pending.removeAll();
    m_communicator = communicator;
    m_answers = answers;
    m_lastDataType = "XXXX";
    if (!ready()) {
        postStatus(5);
        return false;
    }
    CTrackEntry* entry = m_communicator->stateRecord()->FindTrack(track);
    // The description names a track's type by its section; a search track
    // streams through the recorder's stream extension.
    m_sTrackMode = entry && IsSTrackType(entry->GetEighthWord());
    // Stream mode is forced on here whatever the protocol level; for other tracks the level
    // decides below, from 20 upwards.
    if (m_sTrackMode)
        m_streamMode = true;
    if (!m_communicator->selectTrack(track, m_sTrackMode, m_openArg1, m_openArg2))
        return false;
    m_filter.reset();
    // The identifier is the entry's own number, or -1 when the state record does not list the
    // track.
    m_filter.setIdentifier(entry ? entry->GetNumber() : -1);
    if (!m_sTrackMode)
        m_streamMode = m_communicator->protocolLevel() > 19;
    if (m_streamMode) {
        // Positions and GOP state of an earlier track must go before the channel restarts, or the
        // new track's first GOP would be judged against them.
        m_streamState = 0;
        m_requestedPosition = 0;
        m_gopLength = kGopLength;
        m_stream = Stream();
        CDecoderCommand open;
        open.code = CDecoderCommand::kOpen;
        if (m_communicator->getStreamExtension())
            open.openMode = m_communicator->protocolVersion() == CKestCommunicator::kCompressedVersion
                                ? kSourceCompressedExtension
                                : kSourceStreamExtension;
        else
            open.openMode = kSourcePlain;
        channel().restart(open);
        if (!announceChannel())
            return false;
    }
    m_running = false;
    m_byteSum = 0;
    m_pictureSum = 0;
    return true;
}

bool CComCommandProcessor::openLive(CKestCommunicator* communicator, CValueList* answers, int camera)
{
    m_endReached = 0;
    m_pending.removeAll();
    m_communicator = communicator;
    m_answers = answers;
    m_lastDataType = "XXXX";
    // The connection is checked on the child where there is one, while protocol level, camera list
    // and stream identifiers are read from the communicator passed in. A null communicator gives a
    // null link and leaves at the check below, before it is dereferenced.
    CKestCommunicator* link = communicator && communicator->child() ? communicator->child() : communicator;
    if (!link || !link->isConnectionOpen() || link->getStateFlag() == 0) {
        postStatus(5);
        return false;
    }
    m_filter.reset();
    m_streamMode = communicator->protocolLevel() > 19 || communicator->directStream();
    if (m_streamMode) {
        CDecoderCommand open;
        open.code = CDecoderCommand::kOpen;
        open.network = 1;
        CRecorderDeviceInfo* info = communicator->stateRecord();
        // A camera index outside the list gives no entry, and the title is then the number alone.
        // Index 0 is shown as "01: " and the name, or as "01:" without an entry.
        const CCameraEntry* entry = camera >= 0 && camera < info->GetCameraCount() ? info->GetCamera(camera) : nullptr;
        char title[256];
        if (entry)
            std::snprintf(title, sizeof title, "%02d: %s", camera + 1, entry->GetName().c_str());
        else
            std::snprintf(title, sizeof title, "%02d:", camera + 1);
        open.cameraName = title;
        // From level 22 the pictures come over the recorder's stream
        // channels straight to the decoder: it is told their identifiers.
        const bool channels =
            communicator->protocolLevel() >= kStreamChannelLevel && communicator->streamChannelCount() > 0;
        if (channels) {
            // The two stream identifiers travel in the videoPort and option fields; info is 1 only
            // when the second identifier is not 0.
            open.videoPort = communicator->streamIdentifier1();
            open.option = communicator->streamIdentifier2();
            open.info = open.option != 0 ? 1 : 0;
            if (communicator->child()) {
                open.cameraChannel = entry ? entry->GetNumber() : 0;
                open.openMode = kSourceChild;
            }
        } else if (communicator->directStream()) {
            open.openMode = kSourceDirect;
        } else if (communicator->child()) {
            // From here on requests and answers run over the child. With stream channels the
            // communicator passed in is kept, even if it has a child.
            m_communicator = communicator->child();
            open.openMode = kSourceChild;
        }
        if (channels) {
            CDecoderCommand play;
            play.code = CDecoderCommand::kPlay;
            play.forward = 1;
            channel().restart({open, play, open});
        } else {
            channel().restart(open);
        }
        if (!announceChannel())
            return false;
    }
    m_stream = Stream();
    // The live start state is set after the stream state is cleared, and also when stream mode is
    // off.
    m_streamState = kStateLiveStart;
    m_running = false;
    m_openTime = now();
    return true;
}

int64_t CComCommandProcessor::playPosition()
{
    if (!m_streamMode)
        return pictureTime() - m_syncDelay;
    // The requested picture's time, from the GOP's first picture and its
    // mean interval.
    int64_t offset = 0;
    // With gopLow 100, gopHigh 125, a mean interval of 40 and requested position 110, the offset
    // is 400. An unset GOP (-1) or one whose ends coincide leaves it at 0, so the result is then
    // the first picture's time less the sync delay.
    if (m_stream.gopHigh > m_stream.gopLow && m_stream.gopLow >= 0)
        offset = m_stream.averageInterval * (m_requestedPosition - m_stream.gopLow);
    return m_stream.firstTime + offset - m_syncDelay;
}

int64_t CComCommandProcessor::trackPosition()
{
    if (!m_trackOpen || !m_communicator)
        return 0;
    // Both numbers are widened before the subtraction, so a current picture before the first gives
    // a negative distance and does not wrap. Current 120000 and first 100000 give 20000.
    return static_cast<int64_t>(m_communicator->currentPicture()) -
           static_cast<int64_t>(m_communicator->firstPicture());
}

int32_t CComCommandProcessor::trackLength()
{
    if (!m_communicator)
        return 0;
    // The distance between the first and last picture numbers, not a count of pictures: equal
    // numbers give 0.
    return static_cast<int32_t>(static_cast<int64_t>(m_communicator->lastPicture()) -
                                static_cast<int64_t>(m_communicator->firstPicture()));
}

int64_t CComCommandProcessor::averagePictureSize()
{
    // Whole-number division; the test avoids dividing by zero before a picture has been counted.
    return m_pictureSum > 0 ? m_byteSum / m_pictureSum : 0;
}

int64_t CComCommandProcessor::pictureTime()
{
    return m_communicator ? m_communicator->currentPictureTime() : 0;
}

bool CComCommandProcessor::isBusy()
{
    return m_communicator && m_communicator->isBusy();
}

bool CComCommandProcessor::execute(const CCommandSnapshot& snapshot, int mode, const CSearchFilter* filter,
                                   uint32_t kind)
{
    // The communicator must be set; process() makes sure of that before it runs a command. The
    // snapshot's value travels as the second time and its wide word 8 as the first, whatever the
    // code is.
    CPlaybackRequest request;
    request.kind = snapshot.code();
    request.sendTag = snapshot.flag();
    request.setSecondTime(snapshot.value());
    request.firstTime = snapshot.wide(8);
    return m_communicator->playbackCommand(request, mode, filter, kind);
}

bool CComCommandProcessor::executeRecord(int32_t code, int64_t value, int mode, const CSearchFilter* filter,
                                         uint32_t kind)
{
    // Only the code and the value are set; the other words keep the defaults of a new snapshot.
    CCommandSnapshot record;
    record.words[CCommandSnapshot::kCode] = code;
    record.setValue(value);
    return execute(record, mode, filter, kind);
}

bool CComCommandProcessor::sendFilterList(const CSearchFilter& filter)
{
    return m_communicator->sendFilterList(filter, 0);
}

bool CComCommandProcessor::process()
{
    if (!ready()) {
        postStatus(5);
        return false;
    }
    // Only the values present now: what this scan posts is for the next one.
    if (m_answers) {
        const int count = m_answers->count();
        CValueItem* item = m_answers->first();
        std::vector<uint8_t> scratch;
        // The next item is read after the current one was handled, so a handler must not remove
        // items from the list.
        for (int i = 0; i < count && item; ++i, item = item->next()) {
            const CValue& value = item->value();
            const uint8_t* data = item->data();
            // The handlers get a copy of the bytes. A null data pointer makes the copy empty, and
            // its size is passed on in place of the value's stated length.
            scratch.assign(data, data ? data + value.length : data);
            scanAnswer(value.type, value.id, scratch.data(), scratch.size());
        }
    }
    // The scan above may just have opened the track, in which case this same pass goes on to the
    // commands.
    if (!m_trackOpen)
        return m_streamMode ? receiveStep() : true;
    if (m_streamMode)
        return streamCommandStep();
    if (m_commands.empty())
        return true;

    // The reference points into the queue and ends with finishHeadCommand. The command is removed
    // whether or not it succeeded, so a failed one is not tried again.
    CCommandSnapshot& snapshot = prepareHeadCommand();
    const bool result = executeCommand(snapshot);
    finishHeadCommand();
    return result;
}

CCommandSnapshot& CComCommandProcessor::prepareHeadCommand()
{
    // The queue must not be empty.
    CCommandSnapshot& snapshot = m_commands.front().snapshot;
    // A step or play from an end the recorder reported goes to that end,
    // where the position is the recorder's. A track streamed by GOP requests
    // whose position names the picture shown goes on from that picture: a
    // step back from the last picture shows the one before it.
    const bool fromShownPicture = m_streamMode && !m_sTrackMode && m_stream.positioned;
    // Code 4 steps back and 5 forward. At the first picture (mark 1) a 5 becomes 1; at the last
    // (mark 2) a 4 becomes 8. The queued snapshot itself is changed, so executeCommand sees the
    // new code.
    if (!fromShownPicture && snapshot.code() == 5 && m_endReached == 1)
        snapshot.words[CCommandSnapshot::kCode] = 1;
    else if (!fromShownPicture && snapshot.code() == 4 && m_endReached == 2)
        snapshot.words[CCommandSnapshot::kCode] = 8;
    Trace("Unit : (%d) CDO : %d (%d)\n", m_unit, snapshot.code(), snapshot.flag());

    // Comes before the command's own filter words, so that those are written last and win.
    applyPendingFilter();
    if (!m_filter.useDb && snapshot.flag() == CCommandSnapshot::kFlagArmDatabase) {
        m_filter.useDb = 1;
        m_nav.armed = true;
    }
    if (takesFilterWords(snapshot.code())) {
        // -1 means the command does not name the word and the filter keeps its value. Of the other
        // values only 1 switches the database on; 0 or 2 switches it off.
        if (snapshot.useDb() != -1)
            m_filter.useDb = snapshot.useDb() == 1 ? 1 : 0;
        if (snapshot.cameras() != -1)
            m_filter.setIdentifier(snapshot.cameras());
    }
    return snapshot;
}

void CComCommandProcessor::finishHeadCommand()
{
    QueuedCommand& entry = m_commands.front();
    entry.done = true;
    if (entry.snapshot.flag() == CCommandSnapshot::kFlagSearchStep) {
        m_nav.changed = true;
        entry.snapshot.words[CCommandSnapshot::kFlag] = 0;
    }
    m_commands.pop_front();
}

void CComCommandProcessor::scanAnswer(int32_t type, int32_t id, const uint8_t* data, size_t length)
{
    switch (type) {
    case moxial::eValueStatus:
        // The marks are 1 for the first picture and 2 for the last; prepareHeadCommand reads them
        // when it remaps a step.
        if (id == moxial::eStatusFirstPicture) {
            m_endReached = 1;
        } else if (id == moxial::eStatusLastPicture) {
            m_endReached = 2;
        } else if (id == moxial::eStatusPictureOverwritten || id == moxial::eStatusDbBusy) {
            // Tested before the reset, while m_nav still tells whether a result list was under
            // way.
            if (m_nav.resultListMode)
                post(moxial::eValueResult, moxial::eResult1051);
            resetNavigation();
        }
        break;
    case moxial::eValuePicture:
        // An arriving picture ends the filtered navigation; one of the keep kind also brings the
        // position back in line by its time.
        resetNavigation();
        if (id == moxial::ePictureKindKeep)
            resyncByTime();
        break;
    case moxial::eValueTrack:
        m_trackOpen = true;
        m_filter.reset();
        m_filter.setIdentifier(id);
        bindCriteria(m_filter);
        // The record of what was sent starts over with each track value, so a filter sent for an
        // earlier track is not taken for this one's.
        m_sentFilter.reset();
        m_sentFilter.setCameraMask(0);
        bindCriteria(m_sentFilter);
        Trace("Unit %d: Track open.\n", m_unit);
        // A streamed track names its range only in its first and last GOP.
        if (m_streamMode && !m_sTrackMode && !requestTrackRange())
            Trace("Unit %d: the track range is not asked for.\n", m_unit);
        break;
    case moxial::eValueStreamAnswer:
        // When a held filter is applied here, the answer that arrived is skipped and not matched
        // against it.
        if (applyPendingFilter())
            break;
        // A value answer asks for as many results as still fit the limit: with 120 listed, 500 -
        // 120 = 380. The total must not exceed the limit, as the difference is passed on unsigned.
        if (id == moxial::eStreamAnswer1051)
            onResultChunk(data, length);
        else if (id == moxial::eStreamAnswerNoMatch)
            onNoFurtherMatch();
        else if (id == moxial::eStreamAnswerValue)
            m_communicator->sendRequest1051(static_cast<uint32_t>(kResultLimit - m_nav.resultTotal));
        else
            onMatchingPicture(data, length);
        break;
    case moxial::eValueStreamAnswer15:
        if (applyPendingFilter())
            break;
        onFilteredPicture(data, length);
        break;
    default:
        break;
    }
}

bool CComCommandProcessor::goToWindowStart(const CCommandSnapshot& s)
{
    // As a go to time: the recorder takes a filter from the window's start
    // and goes to its first picture; the handler's own window stays. The
    // copy takes the cameras it names, else every camera.
    CSearchFilter window;
    window.reset();
    window.assign(m_filter);
    window.setCameraMask(s.cameras());
    CPlaybackRequest request;
    request.kind = moxial::eCmdGoToTime;
    request.sendTag = s.flag();
    request.setSecondTime(m_filter.limitFrom());
    const bool sent = m_communicator->searchWithFilter(request, window, false, false);
    // Records the window with its cameras, not m_filter, so a later go to position sends m_filter
    // again if the two differ.
    m_sentFilter.assign(window);
    return sent;
}

bool CComCommandProcessor::executeCommand(CCommandSnapshot& s)
{
    const int32_t code = s.code();
    // Read after prepareHeadCommand applied the filter words, so a command that switches the
    // database on or off is already handled that way itself.
    const bool armed = m_filter.useDb != 0;
    const bool rawPosition = s.flag() == CCommandSnapshot::kFlagRawPosition;
    if (clearsEndMark(code))
        m_endReached = 0;
    switch (code) {
    case moxial::eCmdStop:
        return execute(s, 0, nullptr, kKindPlain);
    case moxial::eCmdTrackBegin:
        // With the database on, navigationStep gets the first chance; when it returns false the
        // command goes out below as an ordinary request.
        if (armed) {
            prepareByCommand(s);
            if (navigationStep(kSmallestStep))
                return true;
        }
        if (rawPosition && m_filter.hasLimitFrom())
            return goToWindowStart(s);
        return execute(s, 3, &m_filter, rawPosition ? kKindRawPosition : kKindPlain);
    case moxial::eCmdPictureBack:
    case moxial::eCmdPictureForward: {
        // The limit itself counts as reached: with an upper limit of 5000 and a picture at 5000,
        // the status is posted and no request goes out.
        if (rawPosition && code == moxial::eCmdPictureForward && !armed && m_filter.hasLimitTo() &&
            pictureTime() >= m_filter.limitTo()) {
            // A copy ends with the window: the picture after it is not asked for.
            Trace("Unit %d: the copy reached the end of its window.\n", m_unit);
            postStatus(moxial::eStatusLastPicture);
            return true;
        }
        if (armed) {
            prepareByCommand(s);
            // Steps are taken from the distance to the first picture: at 30000 a step back looks
            // from 20000, a step forward from 40000.
            const int64_t position = trackPosition() + (code == 4 ? -kSmallestStep : kSmallestStep);
            if (navigationStep(position))
                return true;
        }
        // Matching pictures still to be stepped over outrank the raw position flag: the request
        // then goes out as filtered with mode 0. Otherwise mode is 1 unless the command sets its
        // mode flag, and only a forward step takes the raw position kind.
        const bool pending = m_nav.pendingSteps != 0;
        const int mode = !pending && s.modeFlag() == 0 ? 1 : 0;
        const uint32_t kind = pending ? kKindFiltered : (code == 5 && rawPosition) ? kKindRawPosition : kKindPlain;
        return execute(s, mode, nullptr, kind);
    }
    case moxial::eCmdTrackEnd:
        if (armed) {
            prepareByCommand(s);
            if (navigationStep(static_cast<int64_t>(m_communicator->lastPicture()) - kSmallestStep))
                return true;
        }
        return execute(s, 3, &m_filter, kKindPlain);
    case moxial::eCmdSetFilterIdentifier:
        // Changes the filter here without a request; the recorder learns of it with the next
        // command that sends m_filter.
        m_filter.setIdentifier(static_cast<int32_t>(s.words[6]));
        return true;
    case moxial::eCmdGoToTime:
    case moxial::eCmdGoToTimeFields:
        if (armed) {
            prepareByCommand(s);
            return true;
        } else {
            CPlaybackRequest request;
            request.kind = code;
            request.sendTag = s.flag();
            request.setSecondTime(s.value());
            // The filter goes out together with the time, so it is noted as sent and a following
            // go to position need not repeat it.
            const bool sent = m_communicator->searchWithFilter(request, m_filter, code == 12, false);
            m_sentFilter.assign(m_filter);
            return sent;
        }
    case moxial::eCmdGoToPosition:
    case moxial::eCmdGoToPosition21:
        // Tested before the armed case, so this flag bypasses the filtered navigation. A filter
        // with nothing but the camera mask is sent first; if that fails, the position is not asked
        // for and m_sentFilter stays unchanged.
        if (s.flag() == CCommandSnapshot::kFlagCameraFilterFirst) {
            CSearchFilter cameraFilter;
            cameraFilter.reset();
            cameraFilter.setCameraMask(m_filter.identifier());
            if (!executeRecord(moxial::eCmdFilterRecord, 0, 0, &cameraFilter, kKindPlain))
                return false;
            const bool sent = execute(s, 0, nullptr, kKindCameraFirst);
            if (!m_sentFilter.equals(cameraFilter))
                m_sentFilter.assign(cameraFilter);
            return sent;
        }
        if (armed) {
            prepareByCommand(s);
            return true;
        }
        // Several positions in a row under the same filter cost one filter record, not one each.
        if (!m_filter.equals(m_sentFilter)) {
            m_sentFilter.assign(m_filter);
            if (!executeRecord(moxial::eCmdFilterRecord, 0, 1, &m_filter, kKindPlain))
                return false;
        }
        return execute(s, 1, nullptr, kKindPlain);
    case moxial::eCmdFilterSearch:
    case moxial::eCmdShowPicture:
        return execute(s, 1, nullptr, kKindPlain);
    case moxial::eCmdPictureTimes: {
        // The recorder gets an empty filter while m_filter is kept; noting the empty one as sent
        // lets the next go to position bring m_filter back.
        CSearchFilter fresh;
        fresh.reset();
        executeRecord(moxial::eCmdFilterRecord, 0, 0, &fresh, kKindPlain);
        m_sentFilter.assign(fresh);
        return m_communicator->restartPlayback(true);
    }
    case moxial::eCmdNextChange:
    case moxial::eCmdPreviousChange:
        return execute(s, 1, &m_filter, kKindPlain);
    case moxial::eCmdGoToPositionForward:
    case moxial::eCmdGoToPositionBack: {
        // Works on a copy, so the queued command keeps its code. Two requests go out: first the
        // position with the step kind, then a single step in the wanted direction, which is left
        // out when the first fails.
        CCommandSnapshot position = s;
        position.words[CCommandSnapshot::kCode] = moxial::eCmdGoToPosition21;
        if (!execute(position, 1, nullptr, kKindStep))
            return false;
        const int32_t step =
            code == moxial::eCmdGoToPositionForward ? moxial::eCmdPictureForward : moxial::eCmdPictureBack;
        return executeRecord(step, 0, 1, nullptr, kKindPlain);
    }
    case moxial::eCmdPlayStream:
        return execute(s, s.modeFlag() == 0 ? 1 : 0, nullptr, rawPosition ? kKindRawPosition : kKindPlain);
    case moxial::eCmdTimeRange:
        return m_communicator->sendT2Com18();
    case moxial::eCmdCancel:
        return m_communicator->cancelPending(0);
    case moxial::eCmdResultListNavigation:
        // Unlike the other navigation commands this one is prepared even when the database is off.
        prepareByCommand(s);
        return true;
    default:
        // A code without a case here counts as done, so it leaves the queue without holding up the
        // commands behind it.
        return true;
    }
}
