// The stream command step of the recorder handler: queued commands become
// GOP requests (protocol level 20 and above) or stepping records of the
// recorder's stream extension (search tracks); while playing, enough GOPs
// are kept in flight; the stream answers end or move the play; and the
// position the stream decoder reports goes back to the tree.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/log/Trace.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "protocol/MoxialCommand.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace {

constexpr int32_t kRawRequestFlag = 300971;
constexpr int32_t kStatusFirstPicture = 19;
constexpr int32_t kStatusLastPicture = 20;
constexpr int32_t kStatusEndOfData = 21;
constexpr int32_t kStatusNoData = 22;
constexpr int32_t kStatusOverwritten = 23;
constexpr int32_t kStatusRefused = 27;
constexpr int kReportPasses = 101;
// Code 20: the word with the mask of the picture to show, and the last
// picture it can name.
constexpr int kPictureMaskWord = 10;
constexpr int kMaxMaskPicture = 25;
// The request kind whose answer the recorder holds back until the client
// names the picture (record 85).
constexpr uint32_t kKindHeldBackGop = 31;

// GOPs to keep in flight for a GOP of n pictures.
int wantedInFlight(int64_t n, int32_t frameIntervalMs)
{
    int wanted = n <= 1 ? 10 : n == 2 ? 8 : n <= 4 ? 6 : n <= 9 ? 5 : n <= 24 ? 4 : 3;
    if (wanted > 5 && frameIntervalMs > 250)
        wanted = std::max(5000 / frameIntervalMs, 5);
    return wanted;
}

}  // namespace

bool CComCommandProcessor::streamCommandStep()
{
    bool result = true;
    const bool attached = channel().report().enabled != 0;
    if (attached && !m_commands.empty()) {
        m_stream.seekExtra = 0;
        CCommandSnapshot& snapshot = prepareHeadCommand();
        // Search tracks leave the event database when no criterion is set.
        if (m_sTrackMode && m_filter.useDb && m_filter.rawLength() == 0) {
            bool active = false;
            for (int i = 0; i < m_filter.criterionCount(); ++i)
                active = active || m_filter.isCriterionActive(i);
            if (!active)
                m_filter.useDb = 0;
        }
        result = executeStreamCommand(snapshot);
        finishHeadCommand();
        if (result)
            result = receiveStep();
    } else {
        result = receiveStep();
    }
    if (m_running)
        paceRequests();
    reportLoop();
    return result;
}

void CComCommandProcessor::reportLoop()
{
    CDecoderCommandQueue& ch = channel();
    for (int pass = 0; pass < kReportPasses; ++pass) {
        bool latest = false;
        const CDecoderCommandQueue::Report report = ch.takeReport();
        if (report.updated) {
            if (report.currentGop >= 0 && report.currentGop < CDecoderCommandQueue::kSlotCount) {
                // The consumer does not touch a slot's pictures while it holds the slot.
                const CResultEntry& slot = ch.slot(report.currentGop).entry;
                const auto& pictures = slot.entries;
                // The decoder reports the display place it shows.
                if (report.position >= 0 && static_cast<size_t>(report.position) < pictures.size()) {
                    const GopFrameEntry& e = entryAtDisplay(pictures, report.position);
                    const GopDescription& d = slot.description;
                    m_communicator->setStreamPictures(static_cast<uint64_t>(d.firstFrame),
                                                      static_cast<uint32_t>(d.lastFrame),
                                                      static_cast<uint64_t>(e.frameNumber));
                    m_communicator->setFirstGopNumber(static_cast<int32_t>(d.firstNumber));
                    m_communicator->setCurrentPictureTime(e.timeMs);
                    postPosition(e.frameNumber, e.timeMs);
                    if (report.playing || m_stream.answerKind == 24) {
                        m_requestedPosition = e.frameNumber;
                        m_stream.positioned = true;
                        m_stream.window[0] = pictures.front().frameNumber;
                        m_stream.window[1] = m_stream.window[0] + static_cast<int64_t>(pictures.size());
                        m_stream.window[2] = static_cast<int64_t>(d.gopPosition);
                        m_stream.windowValid = true;
                        if (m_stream.answerKind == 24)
                            m_stream.answerKind = 0;
                    }
                }
            }
            latest = report.playing != 0;
        }
        if (latest || !m_stream.waitFinalReport)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_stream.waitFinalReport = false;
}

bool CComCommandProcessor::requestGop(uint8_t modeByte, bool flags, int64_t position)
{
    if (m_commands.empty())
        return true;
    const CCommandSnapshot& s = m_commands.front().snapshot;
    const bool extension = m_communicator->getStreamExtension();
    bool search = false;
    if (extension && (!m_running || m_stream.direction != 5 || m_streamState == kStreamPlayRequested)) {
        search = true;
        m_stream.search = true;
    }
    const uint32_t flag = static_cast<uint32_t>(s.flag());
    if (!m_sTrackMode) {
        switch (s.code()) {
        case moxial::eCmdTrackBegin:
            return m_communicator->sendStreamRequest(moxial::eComStreamForward, flag, 0, false, false, false, 0);
        case moxial::eCmdTrackEnd:
            return m_communicator->sendStreamRequest(moxial::eComStreamBackward, flag, 0, false, false, false, 0);
        case moxial::eCmdPictureBack:
        case moxial::eCmdPictureForward:
        case moxial::eCmdGoToPosition:
        case moxial::eCmdGoToPosition21:
        case moxial::eCmdGoToPositionForward:
        case moxial::eCmdGoToPositionBack:
            return m_communicator->sendStreamRequest(moxial::eComStreamGop, flag, 0, s.modeFlag() == 0, flags, false,
                                                     position);
        case moxial::eCmdGoToTime: case moxial::eCmdGoToTimeFields:
            return m_communicator->sendStreamRequest(moxial::eComStreamTime, flag, modeByte == 0 ? 6 : 0, false, false,
                                                     false, s.value());
        case moxial::eCmdShowPicture:
            return execute(s, 1, nullptr, 30);
        default:
            return true;
        }
    }
    // Search tracks through the recorder's stream extension.
    const int searchMode = search ? 16 : 0;
    switch (s.code()) {
    case moxial::eCmdTrackBegin:
        return execute(s, search ? 19 : 3, &m_filter, kKindPlain);
    case moxial::eCmdTrackEnd:
        if (navigationStep(static_cast<int64_t>(m_communicator->lastPicture()) - kSmallestStep))
            return true;
        return execute(s, search ? 19 : 3, &m_filter, kKindPlain);
    case moxial::eCmdGoToTime:
    case moxial::eCmdGoToTimeFields: {
        // A time: the recorder's go-to-time with the filter.
        CPlaybackRequest request;
        request.kind = s.code();
        request.sendTag = s.flag();
        request.setSecondTime(s.value());
        const bool sent = m_communicator->searchWithFilter(request, m_filter, s.code() == 12, false);
        m_sentFilter.assign(m_filter);
        return sent;
    }
    case moxial::eCmdGoToPosition:
    case moxial::eCmdGoToPosition21:
    case moxial::eCmdGoToPositionForward:
    case moxial::eCmdGoToPositionBack: {
        const int64_t first = static_cast<int64_t>(m_communicator->firstPicture());
        const int32_t length = std::max(m_gopLength, 1);
        const int64_t gop = (position - first) / length + m_communicator->firstGopNumber();
        m_stream.gopOffset = -((position - first) % length);
        CCommandSnapshot record;
        record.words[CCommandSnapshot::kCode] = moxial::eCmdGoToPosition;
        record.words[CCommandSnapshot::kFlag] = s.flag();
        record.setWide(6, gop);
        return execute(record, modeByte + (search ? 0x10 : 0), nullptr, s.flag() == 12 ? 29 : 0);
    }
    case moxial::eCmdPictureBack:
    case moxial::eCmdPictureForward: {
        const bool forward = s.code() == 5;
        // A counted step moves on by whole GOPs.
        const int64_t count = flags ? s.stepCount() : 0;
        const int64_t gopSteps = forward ? count : -count;
        int mode = (s.modeFlag() == 0 ? 1 : 0) + searchMode + (count != 0 ? 16 : 0);
        int64_t gop = m_stream.gopNumber;
        uint32_t kind = forward ? 10 : 11;
        const bool inStoredGop = position >= m_stream.gopLow && position < m_stream.gopHigh;
        if (m_stream.windowValid) {
            const int64_t first = m_stream.window[0];
            const int64_t length = std::max<int64_t>(m_stream.window[1] - first, 1);
            if (count != 0) {
                gop = m_stream.window[2] + gopSteps;
                m_stream.gopOffset = 0;
            } else if (position >= first && position < m_stream.window[1]) {
                gop = m_stream.window[2];
                m_stream.gopOffset = first - position;
            } else if (position < first) {
                gop = m_stream.window[2] - 1;
                m_stream.gopOffset = first - length - position;
            } else {
                gop = m_stream.window[2] + (position - first) / length;
                m_stream.gopOffset = -((position - first) % length);
            }
            if (extension)
                gop = forward ? std::max(gop, m_stream.window[2] + 1) : std::min(gop, m_stream.window[2] - 1);
            kind = gop <= m_stream.gopNumber ? 10 : 11;
        } else if (count != 0) {
            gop = m_stream.gopNumber + gopSteps;
            m_stream.gopOffset = 0;
        } else if (m_stream.searchCopy && inStoredGop && !search) {
            m_stream.gopOffset = m_stream.gopLow - position;
        } else {
            m_stream.rawRequest = s.flag() == kRawRequestFlag;
            return execute(s, mode, nullptr, m_stream.rawRequest ? 21 : 0);
        }
        CCommandSnapshot record;
        record.words[CCommandSnapshot::kCode] = 82;  // go to a GOP
        record.setWide(8, gop);
        m_stream.rawRequest = s.flag() == kRawRequestFlag;
        return execute(record, mode, nullptr, m_stream.rawRequest ? 21 : kind);
    }
    case moxial::eCmdShowPicture: {
        // The picture mask names the picture to show: its lowest set bit.
        const uint32_t mask = static_cast<uint32_t>(s.words[kPictureMaskWord]);
        const int lowest = mask == 0 ? 0 : std::countr_zero(mask);
        m_stream.gopOffset = -std::min(lowest, kMaxMaskPicture);
        if (m_communicator->protocolLevel() == 19 && extension)
            return execute(s, 1, nullptr, kKindHeldBackGop);
        return execute(s, search ? 17 : 1, nullptr, s.flag() == 12 ? 29 : 0);
    }
    default:
        return execute(s, search ? 17 : 1, nullptr, s.flag() == 12 ? 29 : 0);
    }
}

bool CComCommandProcessor::paceRequests()
{
    CDecoderCommandQueue& ch = channel();
    const CDecoderCommandQueue::Report report = ch.report();
    int wanted = wantedInFlight(m_stream.gopHigh - m_stream.gopLow, report.gopDuration);
    int inFlight = 0;
    bool paced = false;
    const bool extension = m_sTrackMode && m_communicator->getStreamExtension();
    if (extension && m_stream.direction == 5) {
        inFlight = m_pending.count();
        wanted = std::min(wanted, 3);
    } else if (extension) {
        paced = now() - m_stream.lastRequestTime > 1000;
        if (!paced)
            wanted = 0;
    } else {
        for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
            inFlight += ch.inUse(i) ? 1 : 0;
    }
    bool sent = true;
    if (!m_stream.requestPending && !m_stream.ended && inFlight < wanted) {
        const bool forward = m_stream.direction == 5;
        const int64_t position = forward ? m_stream.gopHigh : m_stream.gopLow - 1;
        if (m_sTrackMode) {
            CCommandSnapshot record;
            record.words[CCommandSnapshot::kCode] = forward ? 5 : 4;
            record.words[6] = 1 | (m_stream.modeByte << 8);  // play, with the play command's mode flag
            sent = execute(record, (m_stream.modeByte == 0 ? 1 : 0) + (paced ? 16 : 0), nullptr,
                           m_stream.rawRequest ? 21 : 0);
            if (paced)
                m_stream.lastRequestTime = now();
        } else {
            sent = m_communicator->sendStreamRequest(2002, static_cast<uint32_t>(m_stream.requestFlag), 0,
                                                     m_stream.modeByte == 0, false, false, position);
        }
        m_stream.search = paced;
        m_requestedPosition = position;
        m_stream.requestPending = true;
    }
    // A play whose first GOP never came was never passed to the decoder:
    // there is nothing to play out, and the decoder never runs dry.
    const bool neverPlayed = m_streamState == kStreamPlayRequested;
    // The decoder ran dry only once it took every GOP it was given: a wish
    // for data from before its last GOP came would halt it short of the end.
    const bool ranDry = report.needData && report.commandsSeen;
    if (m_stream.ended && (ranDry || neverPlayed)) {
        CDecoderCommand halt;
        halt.code = CDecoderCommand::kHalt;
        halt.option = 1;
        postToChannel({halt});
        postStatus(m_stream.direction == 5 ? kStatusLastPicture : kStatusFirstPicture);
        m_running = false;
        // The last request asked beyond the end: the next step goes from the
        // picture the decoder ran dry on.
        if (m_stream.playEnd >= 0)
            m_requestedPosition = m_stream.playEnd;
        m_stream.playEnd = -1;
        if (neverPlayed)
            m_streamState = kStreamStep;  // a late GOP is shown, not played
    }
    return sent;
}

void CComCommandProcessor::evaluateStreamAnswer(int32_t id, const uint8_t* data, size_t length)
{
    if (!data || length < CMoxialCommand::kHeaderSize)
        return;
    CMoxialCommand header;
    header.readHeader(data, false);
    if (header.getAck() != moxial::eAckRefused)
        return;
    const int32_t lParam = static_cast<int32_t>(header.getLParam());
    bool ending = true;
    switch (lParam) {
    case moxial::eReasonFirstPicture:
        m_endReached = 1;
        postStatus(id == moxial::eComStreamTime && m_communicator->protocolLevel() > 23 ? kStatusFirstPicture
                                                                                        : kStatusEndOfData);
        break;
    case moxial::eReasonLastPicture:
        m_endReached = 2;
        postStatus(kStatusLastPicture);
        break;
    case moxial::eReasonNoPicture:
        postStatus(kStatusEndOfData);
        break;
    case moxial::eReasonNoMatch:
        switch (header.getCom()) {
        case moxial::eComPlayForward: case moxial::eComStepForward:
            m_endReached = 2;
            postStatus(kStatusLastPicture);
            break;
        case moxial::eComPlayBackward: case moxial::eComStepBackward:
            m_endReached = 1;
            postStatus(kStatusFirstPicture);
            break;
        default:
            break;
        }
        break;
    case moxial::eReasonTrackEmpty:
        postStatus(kStatusRefused);
        break;
    case moxial::eReasonStreamLost:
        postStatus(kStatusNoData);
        break;
    case moxial::eReasonOverwritten:
        ending = false;
        postStatus(kStatusOverwritten);
        if (m_running)
            m_stream.gopNumber += m_stream.direction == 5 ? 1 : -1;
        break;
    default:
        return;
    }
    if (ending && m_running && !m_sTrackMode) {
        // The play ends on the last GOP it was given, or, when its first
        // request was refused, on the picture it started from. (A search
        // track's position is the recorder's.)
        if (m_stream.gopHigh > m_stream.gopLow)
            m_stream.playEnd = m_stream.direction == 5 ? m_stream.gopHigh - 1 : m_stream.gopLow;
        else
            m_stream.playEnd = m_stream.stepFrom;
    } else if (ending && m_stream.stepFrom >= 0) {
        // A step refused at an end leaves the decoder on the picture it
        // shows: the next step goes from there, not from beyond the end.
        m_requestedPosition = m_stream.stepFrom;
    }
    m_stream.stepFrom = -1;
    m_stream.gopLow = m_stream.gopHigh = 0;
    m_leadTarget = -1;
    if (ending || !m_running)
        m_stream.gopNumber = 0;
    // The outstanding request is answered without a GOP: nothing is left to ignore.
    m_stream.requestPending = false;
    m_stream.backupPending = false;
    m_stream.ignoreGop = false;
    if (ending && m_running) {
        m_stream.ended = true;
        // A decoder that waits to fill its buffer before it plays gets no
        // more GOPs: it plays what it holds at once. (Its report may not
        // yet show the play just posted.)
        CDecoderCommand end;
        end.code = CDecoderCommand::kEndOfStream;
        postToChannel({end});
    }
}

bool CComCommandProcessor::executeStreamCommand(CCommandSnapshot& s)
{
    const int32_t code = s.code();
    const bool searchStep = s.flag() == CCommandSnapshot::kFlagSearchStep;
    switch (code) {
    case moxial::eCmdStop: {
        if (m_running) {
            CDecoderCommand halt;
            halt.code = CDecoderCommand::kHalt;
            postToChannel({halt});
            if (m_sTrackMode)
                m_stream.waitFinalReport = true;
            if (m_stream.requestPending)
                m_stream.ignoreGop = true;
            if (m_sTrackMode && m_communicator->getStreamExtension() && m_stream.direction == 5) {
                execute(s, 0, nullptr, 24);
                m_stream.ignoreGop = false;
            }
            // The decoder stops in any of the GOPs in flight, not always the
            // last one stored: the next step asks for its GOP.
            m_stream.gopWithDecoder = false;
        }
        m_running = false;
        post(1, 0);
        return true;
    }
    case moxial::eCmdTrackBegin:
    case moxial::eCmdTrackEnd:
        m_stream.requestPending = true;
        m_stream.search = false;
        m_endReached = 0;
        m_streamState = searchStep ? kStreamSearch : kStreamStep;
        return requestGop(1, false, 0);
    case moxial::eCmdPictureBack:
    case moxial::eCmdPictureForward:
        return stepOrPlay(s);
    case moxial::eCmdSetFilterIdentifier:
        m_filter.setIdentifier(static_cast<int32_t>(s.words[6]));
        if (m_communicator->protocolLevel() > 22)
            return sendFilterList(m_filter);
        return execute(s, 0, &m_filter, kKindPlain);
    case moxial::eCmdFilterRecord:
        return execute(s, 0, &m_filter, kKindPlain);
    case moxial::eCmdGoToTime:
    case moxial::eCmdGoToTimeFields: {
        m_endReached = 0;
        m_stream.requestPending = true;
        m_stream.search = false;
        m_streamState = kStreamSearch;
        const bool sent = requestGop(code == 12 ? 0 : 1, false, 0);
        m_stream.windowValid = false;
        m_nav.changed = true;
        return sent;
    }
    case moxial::eCmdGoToPosition:
    case moxial::eCmdGoToPosition21:
    case moxial::eCmdGoToPositionForward:
    case moxial::eCmdGoToPositionBack: {
        bool sent = true;
        const int64_t target = s.value() + static_cast<int64_t>(m_communicator->firstPicture());
        if (!m_running) {
            // A backup's position always asks: the GOP it needs is never the one shown.
            if (target < m_stream.gopLow || target >= m_stream.gopHigh || !m_stream.gopWithDecoder ||
                (target >= m_stream.leadLow && target < m_stream.leadHigh) || s.flag() == 13 ||
                s.flag() == kRawRequestFlag) {
                m_stream.requestPending = true;
                m_stream.backupPending = s.flag() == kRawRequestFlag;
                m_streamState = kStreamStep;
                sent = requestGop(1, false, target);
            } else {
                postToChannel({seekMessage(target - m_stream.gopLow, s.flag() == 6)});
                post(1, 0);
                m_requestedPosition = target;
            }
        } else if (m_sTrackMode) {
            CDecoderCommand halt;
            halt.code = CDecoderCommand::kHalt;
            halt.option = 1;
            postToChannel({halt});
            m_streamState = kStreamPlayRequested;
            s.words[CCommandSnapshot::kFlag] = 12;
            if (m_stream.requestPending)
                m_stream.ignoreGop = true;
            if (m_communicator->getStreamExtension() && m_stream.direction == 5) {
                execute(CCommandSnapshot(), 0, nullptr, 24);
                m_stream.ignoreGop = false;
            }
            sent = requestGop(1, false, target);
            m_requestedPosition = target;
        } else {
            // Only an outstanding request's GOP is for the old position.
            if (m_stream.requestPending) {
                Trace(m_trackOpen ? "Unit %d: IGNORE GOP Set!" : "Unit %d: IGNORE BEFORE TRACK OPENED!", m_unit);
                m_stream.ignoreGop = true;
            }
            m_requestedPosition = target;
            m_stream.gopLow = m_stream.gopHigh = target;
        }
        m_endReached = 0;
        // A play that goes on from the new position is not at the track's end.
        m_stream.ended = false;
        m_stream.windowValid = false;
        return sent;
    }
    case moxial::eCmdPictureTimes:
        return m_communicator->restartPlayback(true);
    case moxial::eCmdNextChange:
    case moxial::eCmdPreviousChange: {
        const bool sent = requestGop(1, false, static_cast<int64_t>(m_communicator->currentPicture()));
        m_stream.requestPending = true;
        m_stream.search = false;
        m_streamState = kStreamStep;
        return sent;
    }
    case moxial::eCmdShowPicture: {
        bool sent = true;
        if (!m_running) {
            m_stream.search = false;
            m_stream.requestPending = true;
            sent = requestGop(1, false, 0);
            m_streamState = kStreamSearch;
        }
        m_stream.windowValid = false;
        return sent;
    }
    case moxial::eCmdPlayStream:
        m_stream.requestPending = true;
        return m_communicator->sendStreamRequest(moxial::eComStream2003, static_cast<uint32_t>(s.flag()), 0,
                                                 s.modeFlag() == 0, false, false, 0);
    case moxial::eCmdTimeRange:
        return m_communicator->sendStreamRequest(moxial::eComStream2004, static_cast<uint32_t>(s.flag()), 0, false, false,
                                                 false, 0);
    case moxial::eCmdCancel:
        return m_communicator->cancelPending(0);
    case moxial::eCmdResultListNavigation:
        if (m_sTrackMode) {
            prepareByCommand(s);
            return true;
        }
        if (sendFilterList(m_filter))
            m_communicator->sendRequest1051(static_cast<uint32_t>(kResultLimit));
        setTimeWindow(0, 0);
        return true;
    default:
        return true;
    }
}

bool CComCommandProcessor::stepOrPlay(CCommandSnapshot& s)
{
    const int32_t code = s.code();
    const bool forward = code == 5;
    const bool play = s.play() != 0;
    if (!play && m_filter.useDb) {
        prepareByCommand(s);
        const int64_t position = trackPosition() + (forward ? kSmallestStep : -kSmallestStep);
        bool sent = true;
        if (!navigationStep(position))
            sent = requestGop(1, false, 0);
        m_endReached = 0;
        return sent;
    }
    if (!play)
        m_streamState = s.flag() == CCommandSnapshot::kFlagSearchStep ? kStreamSearch : kStreamStep;
    const int32_t explicitCount = s.pictureCount();
    int64_t steps = 1;
    bool counted = false;
    if (!play) {
        steps = explicitCount != 0 ? explicitCount : s.stepCount() + 1;
        counted = explicitCount == 0 && s.stepCount() != 0;
    }
    int64_t target = m_requestedPosition + (forward ? steps : -steps);
    // A step of several pictures that would pass an end of the track stops
    // on its last (first) picture; only a step from there passes it.
    const int64_t first = static_cast<int64_t>(m_communicator->firstPicture());
    const int64_t last = static_cast<int64_t>(m_communicator->lastPicture());
    if (!play && last > first) {
        if (forward && target > last && m_requestedPosition < last)
            target = last;
        else if (!forward && target < first && m_requestedPosition > first)
            target = first;
    }
    bool started = false;
    const bool wasRunning = m_running;
    int64_t playFrom = m_requestedPosition;
    if (play) {
        m_stream.modeByte = static_cast<uint8_t>(s.modeFlag());
        if (!(m_running && m_stream.direction == (forward ? 5 : 4))) {
            started = true;
            m_running = true;
            m_stream.direction = forward ? 5 : 4;
            m_streamState = kStreamPlaying;
            m_stream.ended = false;
            m_stream.requestFlag = s.flag();
            m_stream.playEnd = -1;
            const CDecoderCommandQueue::Report report = channel().report();
            if (report.currentGop >= 0 && report.currentGop < CDecoderCommandQueue::kSlotCount) {
                const auto& pictures = channel().slot(report.currentGop).entry.entries;
                if (report.position >= 0 && static_cast<size_t>(report.position) < pictures.size()) {
                    Trace("Old Pos: %lld ", static_cast<long long>(target));
                    target = entryAtDisplay(pictures, report.position).frameNumber;
                    playFrom = target;
                    Trace("Now: %lld\n", static_cast<long long>(target));
                }
            }
        }
    }
    if (wasRunning && !started) {
        m_endReached = 0;
        return true;
    }
    int inUse = 0;
    for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
        inUse += channel().inUse(i) ? 1 : 0;
    if (m_stream.searchCopy && steps > 1 && explicitCount == 0 && inUse > 1) {
        post(1, 0);
        return true;
    }
    // The leading B pictures of the slot's first GOP need the GOP before it.
    const bool leading = target >= m_stream.leadLow && target < m_stream.leadHigh;
    // Only a GOP the decoder was given can be stepped in without a request.
    if (target >= m_stream.gopLow && target < m_stream.gopHigh && m_stream.gopWithDecoder && !m_stream.searchCopy &&
        !counted && !leading && !m_communicator->getStreamExtension()) {
        if (m_running) {
            CDecoderCommand message;
            message.code = CDecoderCommand::kPlay;
            message.forward = forward ? 1 : 0;
            postToChannel({message});
            // The decoder waited for data after the step it stands on; it
            // plays the pictures it holds before it can run dry again.
            channel().updateReport([](CDecoderCommandQueue::Report& r) { r.needData = 0; });
        } else {
            postToChannel({seekMessage(target - m_stream.gopLow, false)});
        }
        post(1, 0);
        m_requestedPosition = target;
        return true;
    }
    bool sent = true;
    // A backup's outstanding request brings a GOP that is copied, never
    // shown: a step asks for its own.
    const bool pending = m_stream.requestPending && (play || !m_stream.backupPending);
    if (pending && started) {
        m_streamState = kStreamPlayRequested;
        m_stream.forward = forward;
        m_requestedPosition = target;
    } else if (!pending) {
        m_stream.requestPending = true;
        m_stream.backupPending = false;
        m_streamState = kStreamStep;
        m_stream.forward = forward;
        // A play starts from the picture shown; a step moves from its position.
        m_stream.stepFrom = !m_stream.positioned || m_sTrackMode ? -1 : started ? playFrom : m_requestedPosition;
        sent = requestGop(static_cast<uint8_t>(s.modeFlag() == 0 ? 1 : 0), counted, target);
        m_requestedPosition = target;
        if (started) {
            m_streamState = kStreamPlayRequested;
            if (!forward)
                m_stream.lastRequestTime = now();
        }
    }
    m_endReached = 0;
    return sent;
}
