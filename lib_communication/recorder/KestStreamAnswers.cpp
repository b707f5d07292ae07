// Answers of Target 2: track lists, live pictures, track and stream data,
// camera streams and search items. Stream data goes to the communicator's
// stream list, everything else to the owner's result list.
#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestListWalk.h"
#include "lib_communication/protocol/ParamList.h"

namespace {
constexpr uint16_t kAckOk = 1;
// Stream data below this size may carry a value pair instead of pictures.
constexpr size_t kValuePairLimit = 8182;

bool isStreamDataCom(uint32_t com)
{
    return (com >= 2000 && com <= 2003) || com == 2005 || com == 2006 || com == 3102 || com == 3103;
}

bool isStreamAnswerCom(uint32_t com)
{
    return com == 1013 || (com >= 1100 && com <= 1104) || com == 1108 || com == 1114 || com == 1120;
}

// The request types whose answers carry no picture stream mark.
bool isValueRequest(uint32_t ident)
{
    return ident == 18 || ident == 19 || ident == 20 || ident == 25 || ident == 26;
}
}  // namespace

bool CKestCommunicator::resolveTarget2(const CMoxialCommand& header)
{
    const uint16_t ack = header.getAck();
    const bool ok = ack == kAckOk;
    const uint32_t ident = header.getIdent();
    const uint32_t lParam = header.getLParam();
    // Com 1 answers a command whose request type travelled in its first word.
    uint32_t com = header.getCom() == 1 ? activeSendQueue().lastFirstWord() : header.getCom();

    size_t length = 0;
    const uint8_t* payload = nullptr;
    auto takePayload = [&] { payload = answerPayload(length); };

    auto toStream = [&](int32_t type, int32_t id, const void* data = nullptr, size_t n = 0) {
        m_streamList.add(type, id, data ? static_cast<int32_t>(n) : 0, data);
    };
    auto headerToStream = [&](int32_t id) {
        uint8_t bytes[CMoxialCommand::kHeaderSize];
        header.writeHeader(bytes, false);
        toStream(0, id, bytes, sizeof bytes);
    };
    // Request type and tag of the answered command, ahead of its stream data.
    auto streamMark = [&] {
        uint8_t bytes[8];
        ox::ByteWriter out(bytes, sizeof bytes);
        out.u32(ident);
        out.u32(activeSendQueue().lastTag());
        toStream(12, 0, bytes, sizeof bytes);
    };
    auto positionAndTime = [&] {
        uint8_t bytes[16];
        ox::ByteWriter out(bytes, sizeof bytes);
        out.i64(m_currentPosition);
        out.i64(m_lastStreamTimeMs);
        addResult(2, 2, bytes, sizeof bytes);
    };
    auto currentTrack = [&] {
        if (m_currentTrack < 0)
            return;
        if (CTrackEntry* track = m_deviceInfo.FindTrack(m_currentTrack))
            addResult(3, track->GetNumber());
    };
    auto refusalRecord = [&](int32_t first, uint32_t flag, int32_t id) {
        uint8_t bytes[12];
        ox::ByteWriter out(bytes, sizeof bytes);
        out.i32(first);
        out.u32(flag);
        out.u32(ack);
        addResult(0, id, bytes, sizeof bytes);
    };
    // Resumes the stream of a step request the recorder refused.
    auto repeatStep = [&]() {
        CPlaybackRequest request;
        request.kind = ident == 10 ? 5 : 4;
        return playbackCommand(request);
    };

    auto streamData = [&](uint32_t dataCom) -> bool {
        const int32_t reason = static_cast<int32_t>(lParam);
        if (m_liveOption && !ok && (ident == 10 || ident == 11) &&
            (reason == 2004 || reason == 2006 || reason == -8) && !(ack == 1025 && m_trackSelected))
            return repeatStep();
        takePayload();
        if (!isValueRequest(ident))
            streamMark();
        const int32_t id = static_cast<int32_t>(dataCom);
        if (!m_liveOption) {
            if (ok)
                toStream(1, id, payload, length);
            else
                headerToStream(id);
            return true;
        }
        if (ok) {
            parsePictureAnswer(payload, length);
            if (ident == 18 || ident == 25)
                addResult(14, 52, payload, length);
            else if (ident == 19 || ident == 26)
                addResult(14, 0, payload, length);
            else if (ident == 20)
                addResult(15, 0, payload, length);
            else if (ident == 31)
                toStream(21, id, payload, length);
            else if (m_trackSelected && length < kValuePairLimit) {
                if (!parseValuePair(dataCom))
                    headerToStream(id);
            } else {
                toStream(1, id, payload, length);
            }
            return true;
        }
        if (ack == 1025 && m_trackSelected) {
            toStream(19, id, payload, length);
            return true;
        }
        const uint32_t low = lParam & 0xFFFF;
        if (low == 2102)
            addResult(14, 21);
        else if ((low == 2014 || low == 2006) && (ident == 18 || ident == 19 || ident == 25 || ident == 26))
            addResult(14, 21);
        else if ((low == 2014 || low == 2006) && ident == 20)
            addResult(15, 0);
        else
            headerToStream(id);
        return true;
    };

    auto streamAnswer = [&](uint32_t answerCom) -> bool {
        takePayload();
        if (!ok) {
            Trace("failed command: %d Ack: %d LParam: %d\n", static_cast<int>(answerCom), static_cast<int>(ack),
                  static_cast<int>(lParam));
            if (ident == 3) {
                addStatus(28);
                if (answerCom == 1100)
                    m_currentPosition = 0;
                else if (answerCom == 1101)
                    m_lastStreamTimeMs = NowMs();
                if (answerCom == 1100 || answerCom == 1101)
                    positionAndTime();
                return true;
            }
            if (ident == 5)
                currentTrack();
            if (ack == 2) {
                switch (static_cast<int32_t>(lParam)) {
                case 2000: addStatus(27); break;
                case 2001: addStatus(31); break;
                case 2004:
                    if (ident == 7)
                        break;  // the recorder has nothing to step to
                    if (ident == 10 || ident == 11)
                        return repeatStep();
                    addStatus(21);
                    break;
                case 2005: addStatus(32); break;
                case 2006:
                case 2104: addStatus(23); break;
                case 2012:
                    if (answerCom == 1103 || ident == 11)
                        addResult(1, 4);
                    addStatus(19);
                    break;
                case 2013:
                    if (answerCom == 1102 || ident == 10)
                        addResult(1, 3);
                    addStatus(20);
                    break;
                case 2100:
                case 2101:
                case 2103:
                case 2105:
                case 2107: addStatusValue(69, lParam); break;
                case 2102: addResult(14, 21); break;
                case 2108:
                case 2109: addStatusValue(70, lParam); break;
                case -3: addStatus(81); break;
                default: addStatus(22); break;
                }
            } else if (ack == 18 && answerCom == 1114) {
                addResult(1, 0);
            } else if (ack == 9) {
                addStatus(74);
            } else {
                addStatus(22);
            }
            return true;
        }

        if (ident == 20) {
            addResult(15, 0, payload, length);
            return true;
        }
        if (ident == 19 || ident == 26) {
            addResult(14, 0, payload, length);
            return true;
        }
        if (ident == 18 || ident == 25) {
            addResult(14, 52, payload, length);
            return true;
        }
        const uint32_t type = ident == 7 ? 0 : ident;
        if (type == 0 || type == 10 || type == 11) {
            int32_t kind = (answerCom == 1102 || type == 10) ? 3 : (answerCom == 1103 || type == 11) ? 4 : 1;
            addResult(1, kind, payload, length);
        }
        if (type == 0 || type == 5 || type == 10 || type == 11) {
            parsePictureAnswer(payload, length);
            if ((type == 10 || type == 11) && m_currentPicture >= m_lastPicture)
                addStatus(20);
        } else if (type == 6) {
            addResult(1, 0, payload, length);
            parsePictureAnswer(payload, length);
        } else if (type == 3 && !payload) {
            addStatus(28);
        } else {
            if (!parsePictureAnswer(payload, length))
                return false;
            if (answerCom == 1100)
                m_currentPosition = m_lastPictureTimeMs;
            else if (answerCom == 1101)
                m_lastStreamTimeMs = m_lastPictureTimeMs;
            if (answerCom == 1100 || answerCom == 1101)
                positionAndTime();
        }
        if (type == 5)
            currentTrack();
        return true;
    };

    if (m_liveOption) {
        uint32_t mapped = 0;
        switch (com) {
        case 1100: mapped = 2000; break;
        case 1101: mapped = 2001; break;
        case 1102: mapped = 3102; break;
        case 1103: mapped = 3103; break;
        case 1104:
        case 1108: mapped = 2002; break;
        default: break;
        }
        if (mapped)
            return streamData(mapped);
    }
    if (isStreamDataCom(com))
        return streamData(com);
    if (isStreamAnswerCom(com))
        return streamAnswer(com);

    switch (com) {
    case 2:
    case 6:
        if (!ok) {
            addStatusWithHeader(13, header);
            return false;
        }
        if (!readTrackList(ident))
            addStatusWithHeader(13, header);
        return true;
    case 3:
        if (!ok)
            addStatusWithHeader(13, header);
        else if (ident == 24)
            addStatus(37);
        m_busy = false;
        return true;
    case 5:
    case 19:
        if (!ok)
            addStatus(4);
        return true;
    case 7:
        if (ok)
            addResultU32(8, 3, 0);
        else
            addStatusValue(42, ack == 24 ? 1 : 0);
        return true;
    case 8:
    case 2020:
        if (!ok) {
            if (com != 8)
                return true;
            addStatusWithHeader(13, header);
            return false;
        }
        if (!readSearchItems()) {
            if (com == 8)
                addStatusWithHeader(13, header);
            return false;
        }
        return true;
    case 9: {  // live pictures
        if (ok) {
            if (m_protocolLevel < 20) {
                takePayload();
                int32_t kind = ident == 13 ? 6 : 7;
                if (static_cast<int32_t>(lParam) >= 0)
                    kind = kind == 7 ? 1 : 8;
                addResult(1, kind, payload, length);
            } else {
                // Sent raw, also on a compressed link.
                payload = rawAnswerPayload(length);
                streamMark();
                toStream(1, 9, payload, length);
            }
            return true;
        }
        uint32_t flag = (ack == 5 || (ack == 33 && m_protocolLevel >= 11 && m_protocolLevel <= 19)) ? 0 : 1;
        if (m_protocolLevel < 20) {
            refusalRecord(static_cast<int32_t>(lParam & 0xFF), flag, 26);
            return true;
        }
        bool values = false;
        if (ack == 15) {
            // The recorder names the values it could offer instead.
            takePayload();
            CParamList list;
            int64_t a = -1, b = -1;
            if (kest::attachList(list, payload, length))
                kest::walkItems(list, [&](const kest::ListItem& item) {
                    uint16_t key = 0;
                    uint32_t v = 0;
                    if (item.tag == 2143 && item.keyU32(key, v)) {
                        if (key == 1)
                            a = static_cast<int32_t>(v);
                        else if (key == 2)
                            b = static_cast<int32_t>(v);
                    }
                    return true;
                });
            if (a >= 0 && b >= 0) {
                uint8_t bytes[8];
                ox::ByteWriter out(bytes, sizeof bytes);
                out.u32(static_cast<uint32_t>(a));
                out.u32(static_cast<uint32_t>(b));
                addResult(0, 66, bytes, sizeof bytes);
                values = true;
            }
        }
        if (!values)
            refusalRecord(static_cast<int32_t>(lParam & 0xFF), flag, 26);
        headerToStream(9);
        return true;
    }
    case 11:
        if (ok) {
            if (CTrackEntry* track = m_deviceInfo.FindTrack(static_cast<int32_t>(lParam & 0xFFFF)))
                track->SetFlag((lParam >> 16) == 0 ? 1 : 0);
        }
        return true;
    case 13:
    case 14:
        if (ok)
            addResultU32(8, 3, com == 13 ? 4 : 3);
        else
            addStatus(com == 13 ? 45 : 44);
        return true;
    case 15:
        if (!ok) {
            addStatus(26);
            headerToStream(15);
            m_com15StopRequested = false;
            return true;
        }
        // The picture is sent raw, also on a compressed link.
        payload = rawAnswerPayload(length);
        if (payload) {
            streamMark();
            toStream(1, 9, payload, length);
        } else {
            m_com15StopRequested = false;
        }
        return true;
    case 18:
        m_busy = false;
        return true;
    case 20:
    case 26:
        return true;
    case 21: {
        if (!ok) {
            addStatus(64);
            return true;
        }
        takePayload();
        uint32_t first = 0, second = 0;
        if (length == 8) {
            ox::ByteReader reader(payload, length);
            first = reader.u32();
            second = reader.u32();
        }
        uint8_t bytes[8];
        ox::ByteWriter out(bytes, sizeof bytes);
        out.u32(first);
        out.u32(second);
        addResult(11, 0, bytes, sizeof bytes);
        if (ident == 5) {
            m_currentPosition = 0;
            positionAndTime();
            currentTrack();
        }
        return true;
    }
    case 22:
        if (ok) {
            takePayload();
            addResult(11, 1, payload, length);
        } else if (ack == 11) {
            addResult(11, 3);
        } else {
            addStatus(65);
        }
        return true;
    case 23:
        addResult(11, 2);
        return true;
    case 24:
        if (ok) {
            streamMark();
            if (!parseValuePair(24))
                headerToStream(24);
        }
        return true;
    case 25:  // a camera stream opened
        takePayload();
        if (length == 0) {
            if (ok)
                addResult(18, 83);
            else if (ack == 33)
                addResult(18, 84);
            else
                refusalRecord(-1, 1, 26);
            return true;
        }
        return parseCameraStreamAnswer();
    case 27:  // camera stream parameters
        if (!ok) {
            refusalRecord(-1, 1, 26);
            m_busy = false;
            return true;
        }
        takePayload();
        if (length == 0) {
            addResult(18, 85);
        } else if (!parseStreamParamsAnswer()) {
            return false;
        }
        m_busy = false;
        return true;
    case 32:
        if (!ok || !parseValuePair(32))
            headerToStream(32);
        return true;
    case 2004:
        if (!ok)
            headerToStream(2004);
        return true;
    case 1051: {
        if (!ok) {
            addStatus(60);
            return true;
        }
        uint32_t value = 0;
        parse1051Answer(value);
        if (m_protocolLevel < 20 || m_liveOption)
            addResultU32(14, 71, value);
        takePayload();
        addResult(8, 12, payload, length);
        return true;
    }
    case 1106:
        if (!ok) {
            addStatus(25);
            if (ident == 17)
                addResult(8, 13);
            return true;
        }
        if (ident == 5) {
            if (!restartPlayback(false))
                return false;
            if (m_protocolLevel < 20) {
                CPlaybackRequest request;
                request.kind = 8;
                return playbackCommand(request);
            }
            return sendStreamRequest(2001, activeSendQueue().lastTag(), 5, false, false, false, 0);
        }
        if (ident == 17)
            addResult(8, 13);
        return true;
    case 1119:
        if (!ok || !parseEventList())
            addStatus(59);
        return true;
    default:
        reportUnknownAnswer(true, header);
        return true;
    }
}
