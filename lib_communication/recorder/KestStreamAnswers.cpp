// Answers of Target 2: track lists, live pictures, track and stream data,
// camera streams and search items. Stream data goes to the communicator's
// stream list, everything else to the owner's result list.
#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestListWalk.h"
#include "protocol/ParamList.h"
#include "protocol/RecorderCodes.h"

using namespace moxial;

namespace {
// Stream data below this size may carry a value pair instead of pictures.
constexpr size_t kValuePairLimit = 8182;
// Playback request kinds that resume a refused step, and restart a stream.
constexpr int32_t kPlaybackStepBackward = 4;
// repeatStep picks one of these two from the request type of the refused step, so a refused step
// turns into a playback request in the same direction.
constexpr int32_t kPlaybackStepForward = 5;
constexpr int32_t kPlaybackBackward = 8;
// Item 2143 of a parameter list: a sub-key and a 32-bit value.
constexpr uint16_t kItemKeyValue = 2143;

// The first test is a numeric range, so a code whose value lies between eComStreamForward and
// eComStream2003 counts as stream data without being named. resolveTarget2 asks this before
// isStreamAnswerCom, so a code matching both is handled as data.
bool isStreamDataCom(uint32_t com)
{
    return (com >= eComStreamForward && com <= eComStream2003) || com == eComStreamTime || com == eComStream2006 ||
           com == eComStreamStepForward || com == eComStreamStepBackward;
}

// This too depends on the numeric order of the codes from eComPlayForward to eComReposition. Under
// the live option several of them never get this far, because resolveTarget2 has already mapped
// them to stream data.
bool isStreamAnswerCom(uint32_t com)
{
    return com == eComCameraPictureStep || (com >= eComPlayForward && com <= eComReposition) ||
           com == eComGoToPicture || com == eComPlaybackKind15 || com == eComFastForward;
}

// The request types whose answers carry no picture stream mark.
bool isValueRequest(uint32_t ident)
{
    return ident == eRequestValue18 || ident == eRequestValue19 || ident == eRequestValue20 ||
           ident == eRequestValue25 || ident == eRequestValue26;
}
}  // namespace

// The answer being resolved and the entries every family writes.
struct CKestCommunicator::Target2Answer {
    // Both references must outlive this object, which is built on the stack of resolveTarget2 and
    // handed by reference to one handler.
    CKestCommunicator& self;
    const CMoxialCommand& header;
    // Members are initialised in the order of declaration, and ok is computed from ack, so ack has
    // to stay declared ahead of it.
    const uint16_t ack;
    const bool ok;
    const uint32_t ident;
    const uint32_t lParam;
    // Length and payload stay 0 and null until a handler fetches them with takePayload or
    // rawAnswerPayload. A handler has to do so before it looks at either, or an answer with data
    // would appear empty.
    size_t length = 0;
    const uint8_t* payload = nullptr;

    Target2Answer(CKestCommunicator& communicator, const CMoxialCommand& answer)
        : self(communicator),
          header(answer),
          ack(answer.getAck()),
          ok(ack == eAckOk),
          ident(answer.getIdent()),
          lParam(answer.getLParam())
    {
    }

    void takePayload() { payload = self.answerPayload(length); }

    // Null data forces the length to 0 whatever n says, so an entry never announces bytes it has
    // no pointer for.
    void toStream(int32_t type, int32_t id, const void* data = nullptr, size_t n = 0)
    {
        self.m_streamList.add(type, id, data ? static_cast<int32_t>(n) : 0, data);
    }
    // Puts the answer's own header into the stream list as a status entry. The handlers use it
    // where there are no usable data to pass on, so the refusal shows up in the stream under the
    // same id as the data would.
    void headerToStream(int32_t id)
    {
        uint8_t bytes[CMoxialCommand::kHeaderSize];
        header.writeHeader(bytes, false);
        toStream(eValueStatus, id, bytes, sizeof bytes);
    }
    // Request type and tag of the answered command, ahead of its stream data.
    void streamMark()
    {
        // The buffer fits the two 32-bit words exactly, ident first and tag second. A further
        // field needs a larger buffer.
        uint8_t bytes[8];
        ox::ByteWriter out(bytes, sizeof bytes);
        out.u32(ident);
        out.u32(self.activeSendQueue().lastTag());
        toStream(eValueStreamMark, 0, bytes, sizeof bytes);
    }
    // Reports the two members as they are at the moment of the call, so callers must store the new
    // position or time first.
    void positionAndTime()
    {
        uint8_t bytes[16];
        ox::ByteWriter out(bytes, sizeof bytes);
        out.i64(self.m_currentPosition);
        out.i64(self.m_lastStreamTimeMs);
        self.addResult(eValuePositionTime, 2, bytes, sizeof bytes);
    }
    // Adds nothing when no track is current, shown by a negative number, or when the number is not
    // found in the device information.
    void currentTrack()
    {
        if (self.m_currentTrack < 0)
            return;
        if (CTrackEntry* track = self.m_deviceInfo.FindTrack(self.m_currentTrack))
            self.addResult(eValueTrack, track->GetNumber());
    }
    // The record is always three 32-bit words: the caller's first value, the flag and the
    // acknowledge code of this answer. Camera stream refusals pass -1 as the first value because
    // they have none to give.
    void refusalRecord(int32_t first, uint32_t flag, int32_t id)
    {
        uint8_t bytes[12];
        ox::ByteWriter out(bytes, sizeof bytes);
        out.i32(first);
        out.u32(flag);
        out.u32(ack);
        self.addResult(eValueStatus, id, bytes, sizeof bytes);
    }
    // Resumes the stream of a step request the recorder refused.
    bool repeatStep()
    {
        CPlaybackRequest request;
        // Every request type other than a forward step ends up as backward here, so callers check
        // first that the answer belongs to one of the two step requests.
        request.kind = ident == eRequestStepForward ? kPlaybackStepForward : kPlaybackStepBackward;
        return self.playbackCommand(request);
    }
};

// Finds the effective command code and hands the answer to one handler, whose result is returned
// unchanged. The order of the tests matters: the live option mapping comes first, then stream
// data, then playback answers, and only what remains is sorted by the switch.
bool CKestCommunicator::resolveTarget2(const CMoxialCommand& header)
{
    Target2Answer answer(*this, header);
    // Com 1 answers a command whose request type travelled in its first word.
    const uint32_t com =
        header.getCom() == eComAnswerOfFirstWord ? activeSendQueue().lastFirstWord() : header.getCom();

    // With the live option, playback answers carry their pictures the way stream data does. An
    // answer to eComPlayForward, for example, is resolved as eComStreamForward, while
    // eComReposition and eComGoToPicture share eComStreamGop. A mapped value of 0 means the code
    // has no stream counterpart and takes the normal way.
    if (m_liveOption) {
        uint32_t mapped = 0;
        switch (com) {
        case eComPlayForward: mapped = eComStreamForward; break;
        case eComPlayBackward: mapped = eComStreamBackward; break;
        case eComStepForward: mapped = eComStreamStepForward; break;
        case eComStepBackward: mapped = eComStreamStepBackward; break;
        case eComReposition:
        case eComGoToPicture: mapped = eComStreamGop; break;
        default: break;
        }
        if (mapped)
            return resolveStreamData(answer, mapped);
    }
    if (isStreamDataCom(com))
        return resolveStreamData(answer, com);
    if (isStreamAnswerCom(com))
        return resolveStreamAnswer(answer, com);

    switch (com) {
    case eComTrackList:
    case eComTrackList2:
    case eComSelectTrack:
    case eComSwitchLive:
    case eComDeleteTrack:
    case eComTrackFlag:
    case eComRecordOff:
    case eComRecordOn:
        return resolveTrackAnswer(answer, com);
    case eComLivePictures:
        return resolveLivePictures(answer);
    case eComSearchTrackStream:
        return resolveSearchTrackPictures(answer);
    case eComDirectAccess:
    case eComDirectRead:
    case eComDirectEnd:
        return resolveDirectAccess(answer, com);
    case eComOpenCameraStream:
    case eComCameraStreamParams:
        return resolveCameraStream(answer, com);
    // Codes without a case land here as well; resolvePlaybackAnswer reports those it does not know
    // either.
    default:
        return resolvePlaybackAnswer(answer, com);
    }
}

// Stream data: the data of the stream requests, and the playback answers
// mapped to them under the live option.
bool CKestCommunicator::resolveStreamData(Target2Answer& a, uint32_t dataCom)
{
    const int32_t reason = static_cast<int32_t>(a.lParam);
    // Repeating the step has to be decided before streamMark runs, otherwise the stream list would
    // hold a mark for an answer that delivers nothing. The whole lParam is compared here, not just
    // its low half. A fast stream acknowledge with a selected track is excluded because it gets
    // its own entry further down.
    if (m_liveOption && !a.ok && (a.ident == eRequestStepForward || a.ident == eRequestStepBackward) &&
        (reason == eReasonNoPicture || reason == eReasonOverwritten || reason == eReasonStreamLost) &&
        !(a.ack == eAckFastStream && m_trackSelected))
        return a.repeatStep();
    a.takePayload();
    // Leaving out the mark does not keep the data from the stream list: without the live option,
    // value answers still go there, just with no mark in front.
    if (!isValueRequest(a.ident))
        a.streamMark();
    const int32_t id = static_cast<int32_t>(dataCom);
    // Without the live option nothing is interpreted here: the payload or, on refusal, the header
    // goes straight to the stream list.
    if (!m_liveOption) {
        if (a.ok)
            a.toStream(eValuePicture, id, a.payload, a.length);
        else
            a.headerToStream(id);
        return true;
    }
    // The request type decides where accepted data goes. Value answers leave for the result list,
    // and only the last two branches depend on track selection and size.
    if (a.ok) {
        parsePictureAnswer(a.payload, a.length);
        if (a.ident == eRequestValue18 || a.ident == eRequestValue25)
            addResult(eValueStreamAnswer, eStreamAnswerValue, a.payload, a.length);
        else if (a.ident == eRequestValue19 || a.ident == eRequestValue26)
            addResult(eValueStreamAnswer, 0, a.payload, a.length);
        else if (a.ident == eRequestValue20)
            addResult(eValueStreamAnswer15, 0, a.payload, a.length);
        else if (a.ident == eRequestFastStream)
            a.toStream(eValueFastStreamData, id, a.payload, a.length);
        else if (m_trackSelected && a.length < kValuePairLimit) {
            // With a track selected, 8181 bytes are tried as a value pair while 8182 bytes are
            // passed on as a picture. If the pair cannot be read, only the header follows the mark
            // and the payload is not delivered as a picture.
            if (!parseValuePair(dataCom))
                a.headerToStream(id);
        } else {
            a.toStream(eValuePicture, id, a.payload, a.length);
        }
        return true;
    }
    if (a.ack == eAckFastStream && m_trackSelected) {
        a.toStream(eValueFastStream, id, a.payload, a.length);
        return true;
    }
    // Only the low 16 bits name the reason from here on, so an lParam of 0x00030000 plus a reason
    // code still matches that code.
    const int32_t low = static_cast<int32_t>(a.lParam & 0xFFFF);
    // eRequestValue20 is left out because its missing value is reported with a different entry
    // type, in a branch of its own.
    const bool valueRequest = a.ident == eRequestValue18 || a.ident == eRequestValue19 ||
                              a.ident == eRequestValue25 || a.ident == eRequestValue26;
    if (low == eReasonNoMatch)
        addResult(eValueStreamAnswer, eStreamAnswerNoMatch);
    else if ((low == eReasonNoValue || low == eReasonOverwritten) && valueRequest)
        addResult(eValueStreamAnswer, eStreamAnswerNoMatch);
    else if ((low == eReasonNoValue || low == eReasonOverwritten) && a.ident == eRequestValue20)
        addResult(eValueStreamAnswer15, 0);
    else
        a.headerToStream(id);
    return true;
}

// Answers of the playback commands, by request type.
bool CKestCommunicator::resolveStreamAnswer(Target2Answer& a, uint32_t answerCom)
{
    a.takePayload();
    if (!a.ok) {
        Trace("failed command: %d Ack: %d LParam: %d\n", static_cast<int>(answerCom), static_cast<int>(a.ack),
              static_cast<int>(a.lParam));
        // A refused restart still leaves a defined starting point: 0 for forward playback, the
        // present time for backward playback. The member is set before positionAndTime reports it.
        // Other commands get the failure status alone, and the acknowledge code is not examined.
        if (a.ident == eRequestRestart) {
            addStatus(eStatusTrackTimeFailed);
            if (answerCom == eComPlayForward)
                m_currentPosition = 0;
            else if (answerCom == eComPlayBackward)
                m_lastStreamTimeMs = NowMs();
            if (answerCom == eComPlayForward || answerCom == eComPlayBackward)
                a.positionAndTime();
            return true;
        }
        // The owner is told which track is current even though the selection failed; the status
        // for the refusal still follows below.
        if (a.ident == eRequestSelectTrack)
            a.currentTrack();
        // lParam is read as a reason only under eAckRefused. The other acknowledge codes choose
        // their status without it.
        if (a.ack == eAckRefused) {
            switch (static_cast<int32_t>(a.lParam)) {
            case eReasonTrackEmpty: addStatus(eStatusTrackEmpty); break;
            case eReasonTrackGone: addStatus(eStatusTrackGone); break;
            case eReasonNoPicture:
                if (a.ident == eRequestStep)
                    break;  // the recorder has nothing to step to
                // The result of the new playback request becomes the result of this answer, and no
                // failure status is added for the step itself.
                if (a.ident == eRequestStepForward || a.ident == eRequestStepBackward)
                    return a.repeatStep();
                addStatus(eStatusNoPictureFound);
                break;
            case eReasonTrackDeleted: addStatus(eStatusTrackDeleted); break;
            case eReasonOverwritten:
            case eReasonOverwritten2: addStatus(eStatusPictureOverwritten); break;
            case eReasonFirstPicture:
                // An empty picture entry of the matching direction goes ahead of the status, so a
                // step that hit the end of the track still yields a picture result. The last
                // picture case mirrors this for forward steps.
                if (answerCom == eComStepBackward || a.ident == eRequestStepBackward)
                    addResult(eValuePicture, ePictureKindStepBackward);
                addStatus(eStatusFirstPicture);
                break;
            case eReasonLastPicture:
                if (answerCom == eComStepForward || a.ident == eRequestStepForward)
                    addResult(eValuePicture, ePictureKindStepForward);
                addStatus(eStatusLastPicture);
                break;
            // These codes share one status, and lParam travels along as its value so that the
            // owner can still tell them apart.
            case eReasonDbError:
            case eReasonDbError2:
            case eReasonDbError3:
            case eReasonDbError5:
            case eReasonDbError7: addStatusValue(eStatusDbError, a.lParam); break;
            case eReasonNoMatch: addResult(eValueStreamAnswer, eStreamAnswerNoMatch); break;
            case eReasonDbBusy:
            case eReasonDbBusy2: addStatusValue(eStatusDbBusy, a.lParam); break;
            case eReasonInconsistent: addStatus(eStatusInconsistentPicture); break;
            default: addStatus(eStatusPictureNotSent); break;
            }
        } else if (a.ack == eAckNotSupported && answerCom == eComPlaybackKind15) {
            // This refusal is not reported as a failure: the owner gets an empty plain picture
            // instead of a status.
            addResult(eValuePicture, ePictureKindPlain);
        } else if (a.ack == eAckTimeout) {
            addStatus(eStatusRecorderTimeout);
        } else {
            addStatus(eStatusPictureNotSent);
        }
        return true;
    }

    // Value answers are sorted out before the picture handling below, because their payload goes
    // to the owner as it is and must not reach parsePictureAnswer.
    if (a.ident == eRequestValue20) {
        addResult(eValueStreamAnswer15, 0, a.payload, a.length);
        return true;
    }
    if (a.ident == eRequestValue19 || a.ident == eRequestValue26) {
        addResult(eValueStreamAnswer, 0, a.payload, a.length);
        return true;
    }
    if (a.ident == eRequestValue18 || a.ident == eRequestValue25) {
        addResult(eValueStreamAnswer, eStreamAnswerValue, a.payload, a.length);
        return true;
    }
    // eRequestStep is treated as a plain request from here on, so its direction can come only from
    // the command code. With eComStepForward it yields ePictureKindStepForward, with
    // eComReposition ePictureKindFrame.
    const uint32_t type = a.ident == eRequestStep ? eRequestPlain : a.ident;
    const bool step = type == eRequestStepForward || type == eRequestStepBackward;
    if (type == eRequestPlain || step) {
        int32_t kind = (answerCom == eComStepForward || type == eRequestStepForward)    ? ePictureKindStepForward
                       : (answerCom == eComStepBackward || type == eRequestStepBackward) ? ePictureKindStepBackward
                                                                                          : ePictureKindFrame;
        addResult(eValuePicture, kind, a.payload, a.length);
    }
    if (type == eRequestPlain || type == eRequestSelectTrack || step) {
        parsePictureAnswer(a.payload, a.length);
        if (step && m_currentPicture >= m_lastPicture)
            addStatus(eStatusLastPicture);
    } else if (type == eRequestStepSearch) {
        addResult(eValuePicture, ePictureKindPlain, a.payload, a.length);
        parsePictureAnswer(a.payload, a.length);
    } else if (type == eRequestRestart && !a.payload) {
        // A restart accepted without a payload brings no picture time to take over, so position
        // and time keep their values and only the failure status is reported.
        addStatus(eStatusTrackTimeFailed);
    } else {
        // A failed parse ends the handling before any position is touched. On success, the picture
        // time becomes the position for forward playback or the stream time for backward playback,
        // and is then reported.
        if (!parsePictureAnswer(a.payload, a.length))
            return false;
        if (answerCom == eComPlayForward)
            m_currentPosition = m_lastPictureTimeMs;
        else if (answerCom == eComPlayBackward)
            m_lastStreamTimeMs = m_lastPictureTimeMs;
        if (answerCom == eComPlayForward || answerCom == eComPlayBackward)
            a.positionAndTime();
    }
    if (type == eRequestSelectTrack)
        a.currentTrack();
    return true;
}

// Live pictures (Com 9).
bool CKestCommunicator::resolveLivePictures(Target2Answer& a)
{
    if (a.ok) {
        // The protocol level decides the destination: below 20 the picture is a result for the
        // owner, from 20 on it is stream data with a mark in front.
        if (m_protocolLevel < 20) {
            a.takePayload();
            int32_t kind = a.ident == eRequestLiveHighQuality ? ePictureKindLiveHighQuality : ePictureKindLive;
            // The sign bit of lParam separates live pictures from frames. An lParam of 0xFFFFFFFF
            // is negative and keeps the live kind, while 0 or 5 changes it to the frame kind of
            // the same quality.
            if (static_cast<int32_t>(a.lParam) >= 0)
                kind = kind == ePictureKindLive ? ePictureKindFrame : ePictureKindLiveHighQualityFrame;
            addResult(eValuePicture, kind, a.payload, a.length);
        } else {
            // Sent raw, also on a compressed link.
            a.payload = rawAnswerPayload(a.length);
            a.streamMark();
            a.toStream(eValuePicture, ePictureKindStream, a.payload, a.length);
        }
        return true;
    }
    // The flag is 0 for eAckNotTaken at every level, and for eAckStreamRunning at levels 11 to 19
    // only. The same eAckStreamRunning at level 10 or 20 gives 1.
    uint32_t flag =
        (a.ack == eAckNotTaken || (a.ack == eAckStreamRunning && m_protocolLevel >= 11 && m_protocolLevel <= 19)) ? 0
                                                                                                                    : 1;
    if (m_protocolLevel < 20) {
        // Only the low byte of lParam is passed on, so 0x0105 is reported as 5.
        a.refusalRecord(static_cast<int32_t>(a.lParam & 0xFF), flag, eStatusLiveFailed);
        return true;
    }
    bool values = false;
    if (a.ack == eAckOtherValues) {
        // The recorder names the values it could offer instead.
        a.takePayload();
        CParamList list;
        int64_t first = -1, second = -1;
        if (kest::attachList(list, a.payload, a.length))
            kest::walkItems(list, [&](const kest::ListItem& item) {
                uint16_t key = 0;
                uint32_t v = 0;
                if (item.tag == kItemKeyValue && item.keyU32(key, v)) {
                    if (key == 1)
                        first = static_cast<int32_t>(v);
                    else if (key == 2)
                        second = static_cast<int32_t>(v);
                }
                return true;
            });
        // Both values must have arrived. A missing one is still -1, and a received one with its
        // top bit set, such as 0xFFFFFFFF, becomes negative in the cast and counts as missing too.
        // Zero is accepted.
        if (first >= 0 && second >= 0) {
            uint8_t bytes[8];
            ox::ByteWriter out(bytes, sizeof bytes);
            out.u32(static_cast<uint32_t>(first));
            out.u32(static_cast<uint32_t>(second));
            addResult(eValueStatus, eStatusLiveParamsMismatch, bytes, sizeof bytes);
            values = true;
        }
    }
    // The general refusal record stands in when no complete pair was offered, so exactly one of
    // the two records is added. The header goes to the stream list in both cases.
    if (!values)
        a.refusalRecord(static_cast<int32_t>(a.lParam & 0xFF), flag, eStatusLiveFailed);
    a.headerToStream(eComLivePictures);
    return true;
}

// Pictures of a camera's search track (Com 15).
bool CKestCommunicator::resolveSearchTrackPictures(Target2Answer& a)
{
    if (!a.ok) {
        addStatus(eStatusLiveFailed);
        a.headerToStream(eComSearchTrackStream);
        m_com15StopRequested = false;
        return true;
    }
    // The picture is sent raw, also on a compressed link.
    a.payload = rawAnswerPayload(a.length);
    // An accepted answer without a payload adds nothing to the stream list; it only clears the
    // stop request, as a refusal does.
    if (a.payload) {
        a.streamMark();
        a.toStream(eValuePicture, ePictureKindStream, a.payload, a.length);
    } else {
        m_com15StopRequested = false;
    }
    return true;
}

// A camera stream opened (Com 25) or its parameters set (Com 27).
bool CKestCommunicator::resolveCameraStream(Target2Answer& a, uint32_t com)
{
    // For an opened stream the payload length is examined before the acknowledge code: any data go
    // to the parser, and only an empty answer is judged by its acknowledge.
    if (com == eComOpenCameraStream) {
        a.takePayload();
        if (a.length == 0) {
            if (a.ok)
                addResult(eValueSearchResult, eCameraStreamOpened);
            else if (a.ack == eAckStreamRunning)
                addResult(eValueSearchResult, eCameraStreamRunning);
            else
                a.refusalRecord(-1, 1, eStatusLiveFailed);
            return true;
        }
        return parseCameraStreamAnswer();
    }
    if (!a.ok) {
        a.refusalRecord(-1, 1, eStatusLiveFailed);
        m_busy = false;
        return true;
    }
    a.takePayload();
    if (a.length == 0) {
        addResult(eValueSearchResult, eCameraStreamParamsSet);
    } else if (!parseStreamParamsAnswer()) {
        return false;
    }
    m_busy = false;
    return true;
}

// Direct access to the recorder's stream data (Com 21 to 23).
bool CKestCommunicator::resolveDirectAccess(Target2Answer& a, uint32_t com)
{
    // The end of direct access is reported without looking at the acknowledge code.
    if (com == eComDirectEnd) {
        addResult(eValueStreamInfo, eDirectAccessEnded);
        return true;
    }
    if (com == eComDirectRead) {
        if (a.ok) {
            a.takePayload();
            addResult(eValueStreamInfo, eDirectAccessData, a.payload, a.length);
        } else if (a.ack == eAckNoDirectData) {
            addResult(eValueStreamInfo, eDirectAccessNoData);
        } else {
            addStatus(eStatusDirectReadFailed);
        }
        return true;
    }
    if (!a.ok) {
        addStatus(eStatusDirectAccessFailed);
        return true;
    }
    a.takePayload();
    uint32_t first = 0, second = 0;
    // Only a payload of exactly 8 bytes is read. With any other length both words stay 0, and the
    // opening is reported all the same.
    if (a.length == 8) {
        ox::ByteReader reader(a.payload, a.length);
        first = reader.u32();
        second = reader.u32();
    }
    uint8_t bytes[8];
    ox::ByteWriter out(bytes, sizeof bytes);
    out.u32(first);
    out.u32(second);
    addResult(eValueStreamInfo, eDirectAccessOpened, bytes, sizeof bytes);
    // Opening the access for a track selection starts at position 0, which has to be stored before
    // positionAndTime reads it.
    if (a.ident == eRequestSelectTrack) {
        m_currentPosition = 0;
        a.positionAndTime();
        a.currentTrack();
    }
    return true;
}

// Track lists, track selection, deletion and recording.
bool CKestCommunicator::resolveTrackAnswer(Target2Answer& a, uint32_t com)
{
    switch (com) {
    case eComTrackList:
    case eComTrackList2:
        if (!a.ok) {
            addStatusWithHeader(eStatusCommandFailed, a.header);
            return false;
        }
        if (!readTrackList(a.ident))
            addStatusWithHeader(eStatusCommandFailed, a.header);
        return true;
    case eComSelectTrack:
    case eComSwitchLive:
        if (!a.ok)
            addStatus(eStatusTrackNotOpened);
        return true;
    case eComDeleteTrack:
        // The failure status carries 1 when the track is in use and 0 for every other refusal.
        if (a.ok)
            addResultU32(eValueResult, eResultCommandDone, eDoneTrackDeleted);
        else
            addStatusValue(eStatusTrackDeleteFailed, a.ack == eAckTrackInUse ? 1 : 0);
        return true;
    case eComTrackFlag:
        if (a.ok) {
            // The low half of lParam is the track number and the high half the state, which is
            // stored inverted. 0x00000007 sets the flag of track 7 to 1, 0x00010007 sets it to 0.
            if (CTrackEntry* track = m_deviceInfo.FindTrack(static_cast<int32_t>(a.lParam & 0xFFFF)))
                track->SetFlag((a.lParam >> 16) == 0 ? 1 : 0);
        }
        return true;
    default:  // recording off (13) or on (14)
        if (a.ok)
            addResultU32(eValueResult, eResultCommandDone, com == eComRecordOff ? eDoneRecordOff : eDoneRecordOn);
        else
            addStatus(com == eComRecordOff ? eStatusRecordOffFailed : eStatusRecordOnFailed);
        return true;
    }
}

// Stop, search, value and event list answers, and the binary search.
bool CKestCommunicator::resolvePlaybackAnswer(Target2Answer& a, uint32_t com)
{
    const bool ok = a.ok;
    switch (com) {
    // The busy mark is released on refusal too, so a failed stop does not leave the communicator
    // occupied.
    case eComStopLive:
        if (!ok)
            addStatusWithHeader(eStatusCommandFailed, a.header);
        else if (a.ident == eRequestStopLive)
            addStatus(eStatusConnected);
        m_busy = false;
        return true;
    case eComSearchItems:
    case eComSearchItemList:
        // The two search commands differ only in how loudly they fail: eComSearchItemList adds no
        // status, and its refusal even counts as handled.
        if (!ok) {
            if (com != eComSearchItems)
                return true;
            addStatusWithHeader(eStatusCommandFailed, a.header);
            return false;
        }
        if (!readSearchItems()) {
            if (com == eComSearchItems)
                addStatusWithHeader(eStatusCommandFailed, a.header);
            return false;
        }
        return true;
    case eComFastSearchEnd:
        m_busy = false;
        return true;
    case eComPrepareStream:
    case eComCloseCameraStream:
        return true;
    case eComValuePair:
        if (ok) {
            a.streamMark();
            if (!parseValuePair(eComValuePair))
                a.headerToStream(eComValuePair);
        }
        return true;
    case eComPictureByValue:
        // Refusal and an unreadable pair are treated alike here, whereas a refused eComValuePair
        // above leaves nothing in the stream list.
        if (!ok || !parseValuePair(eComPictureByValue))
            a.headerToStream(eComPictureByValue);
        return true;
    case eComStream2004:
        if (!ok)
            a.headerToStream(eComStream2004);
        return true;
    case eComRequest1051: {
        if (!ok) {
            addStatus(eStatusResultListFailed);
            return true;
        }
        // Starts at 0 so that a defined number is reported even if the parse stores none.
        uint32_t value = 0;
        parse1051Answer(value);
        if (m_protocolLevel < 20 || m_liveOption)
            addResultU32(eValueStreamAnswer, eStreamAnswer1051, value);
        a.takePayload();
        addResult(eValueResult, eResult1051, a.payload, a.length);
        return true;
    }
    case eComBinarySearch:
        if (!ok) {
            addStatus(eStatusFilterFailed);
            if (a.ident == eRequestSearchBackward)
                addResult(eValueResult, eResultSearchDone);
            return true;
        }
        // A search made for a track selection continues with playback, and only if the restart
        // succeeded. Below level 20 that is a backward playback request, otherwise a backward
        // stream request that reuses the tag of the answered command.
        if (a.ident == eRequestSelectTrack) {
            if (!restartPlayback(false))
                return false;
            if (m_protocolLevel < 20) {
                CPlaybackRequest request;
                request.kind = kPlaybackBackward;
                return playbackCommand(request);
            }
            return sendStreamRequest(eComStreamBackward, activeSendQueue().lastTag(), eRequestSelectTrack, false,
                                     false, false, 0);
        }
        // The end of a backward search is reported here and in the refusal branch, so the owner
        // learns of it either way.
        if (a.ident == eRequestSearchBackward)
            addResult(eValueResult, eResultSearchDone);
        return true;
    case eComEventList:
        if (!ok || !parseEventList())
            addStatus(eStatusEventListFailed);
        return true;
    default:
        reportUnknownAnswer(true, a.header);
        return true;
    }
}
