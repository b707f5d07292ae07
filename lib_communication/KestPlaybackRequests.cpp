// Playback and stream requests of the recorder communicator, the event list,
// and the parsers of picture, value and event-list answers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ByteStream.h"
#include "core/Cp850.h"
#include "core/TimeStamp.h"
#include "core/Trace.h"
#include "lib_communication/KestCommunicator.h"
#include "lib_communication/KestPairs.h"
#include "lib_communication/KestListWalk.h"
#include "lib_communication/protocol/ParamList.h"
#include "tracks/PictureInfo.h"

namespace {
using kest::addLongPair;
using kest::addShortPair;
using kest::addTextPair;
using kest::kTagLongPair;
using kest::kTagShortPair;
using kest::kTagTextPair;
// Tags nest: a 2020 record carries the key/value pairs of command 1051, and a 2000 group carries
// the event exchange, with 2140 as the query sent and 2150 as an event received.
constexpr uint16_t kTagRecord = 2020;
constexpr uint16_t kTagGroup = 2000;
constexpr uint16_t kTagIndex = 2042;
constexpr uint16_t kTagCameraNumber = 2034;
constexpr uint16_t kTagEventQuery = 2140;
constexpr uint16_t kTagEvent = 2150;
constexpr uint16_t kTagCamera = 2011;
constexpr uint16_t kTagEventTime = 2063;
constexpr uint16_t kTagEventText = 2109;
constexpr int32_t kMaxEventKind = 18;



// Command code of a playback kind; 0 when the kind has none.
uint32_t playbackCode(int32_t kind)
{
    // playbackCommand() takes this code as a starting point that the protocol level and step
    // fields can replace. Kinds 4 and 18 share 1103, and 5 and 17 share 1102, so the kind is still
    // needed beside the code.
    switch (kind) {
    case 1: return 1100;
    case 4: return 1103;
    case 5:
    case 17: return 1102;
    case 18: return 1103;
    case 8: return 1101;
    case 9:
    case 10: return 1106;
    case 13: return 1108;
    case 15: return 1114;
    case 20:
    case 21:
    case 82: return 1104;
    case 24: return 1120;
    case 25: return 1121;
    case 85: return 32;
    default: return 0;
    }
}

// Codes for which playbackCommand() replaces ident 21 by 0; 18, 24, 32, 1104, 1106 and 1108 pass
// that step with their ident unchanged.
bool simpleCode(uint32_t code)
{
    return (code >= 1100 && code <= 1103) || code == 1013 || code == 1114 || code == 1120 || code == 1121;
}
}  // namespace

// A unit stays queued until it is finished, so a command in flight counts as busy too. m_busy
// covers codes 24, 1120 and 1121, for which playbackCommand() sets it whatever the queue holds.
bool CKestCommunicator::isBusy()
{
    return activeSendQueue().buffer().length() > 0 || m_busy;
}

// With the live option the two values go out as 16-bit pairs and on/off is coded 4/2; without it
// there is no payload, both values are ignored and the coding is 1/0.
bool CKestCommunicator::switchLiveStream(int ident, int on, int value1, int value2)
{
    bool sent;
    if (m_liveOption) {
        CParamListWriter list;
        list.reset();
        if (!addShortPair(list, 1, static_cast<uint16_t>(value1)) || !addShortPair(list, 2, static_cast<uint16_t>(value2)))
            return errorText();
        sent = sendList(2, 19, on ? 4 : 2, static_cast<uint32_t>(ident), list);
    } else {
        sent = sendCommand(2, 19, on ? 1 : 0, static_cast<uint32_t>(ident), nullptr, 0);
    }
    return sent;
}

bool CKestCommunicator::playbackCommand(const CPlaybackRequest& request)
{
    return playbackCommand(request, 0, 0);
}

// The kind gives a code, then level and step fields may change code, value and ident, and finally
// one of three encodings is chosen: a list with times, a list with code and mode, or a binary
// payload. True does not prove that something was queued: kind 0 with nothing to continue and an
// unconfirmed fast search return it as well.
bool CKestCommunicator::playbackCommand(const CPlaybackRequest& requestIn, int mode, uint32_t ident)
{
    // Copied because the step branch below writes the computed position into the request.
    CPlaybackRequest request = requestIn;
    int32_t kind = request.kind;
    uint32_t code = 0;
    if (kind == 0) {
        if (m_protocolLevel >= 20 && m_fastSearch)
            code = 18;
        else if (m_liveOption && m_trackSelected)
            code = 24;
        else
            return true;
    } else {
        code = playbackCode(kind);
        if (code == 0)
            return false;
    }
    uint32_t value = (kind == 17 || kind == 18) ? 1 : 0;
    // From level 5 on, kinds 17 and 18 send an absolute value next to the first stream value of
    // the last picture. With a stream value of 7, kind 17 sends 8 and kind 18 sends 6; mode 0
    // becomes 1 and mode 1 becomes 3.
    if ((kind == 17 || kind == 18) && m_protocolLevel >= 5) {
        code = 1013;
        int32_t v = static_cast<int32_t>(m_cameraStreamValues[0]);
        value = static_cast<uint32_t>(kind == 17 ? v + 1 : v - 1);
        mode = mode * 2 + 1;
    }
    // From level 20 on, a fast or stepped move becomes a search. Without confirm the call ends in
    // status 52 and nothing is sent; with it m_fastSearch is set, which makes later kind 0
    // requests send code 18.
    if ((kind == 4 || kind == 5) && m_protocolLevel >= 20 && (request.speedMode() || request.stepCount() != 0)) {
        value = request.speedMode() ? 1000 : 8000;
        if (!request.confirm) {
            addStatus(52);
            return true;
        }
        code = kind == 5 ? 1120 : 1121;
        m_fastSearch = true;
    }
    if ((kind == 4 || kind == 5) && m_protocolLevel < 20 && !m_liveOption && !request.speedMode() &&
        request.stepCount() != 0) {
        // Below level 20 a step becomes a jump to a position counted from m_firstPicture. A step
        // size wins over the step count, which is one less than the distance: count 9 without a
        // size gives n = 10, so from picture 500 with first picture 100, p is 400 and moves to 410
        // (kind 5) or 390 (kind 4).
        uint32_t n = request.stepSize() ? request.stepSize() : request.stepCount() + 1u;
        code = 1104;
        uint64_t p = m_currentPicture - m_firstPicture;
        if (kind == 5) {
            p += n;
            ident = 10;
        } else if (p > n) {
            // The strict comparison keeps the target at 1 or above and the unsigned subtraction
            // from wrapping; p = 10 with n = 10 already takes the other branch, status 19 and code
            // 1100.
            p -= n;
            ident = 11;
        } else {
            addStatus(19);
            code = 1100;
            ident = 0;
            p = 1;
        }
        // Overwrites bytes 0 to 3 of the value area, where speed mode and speed lie, so those must
        // be read before this point.
        request.setValue(static_cast<uint32_t>(p));
        Trace("--- fastnext: reposition %lld\n", static_cast<long long>(p));
        value = 1;
    }
    if (code == 24 || code == 1120 || code == 1121)
        m_busy = true;
    if (simpleCode(code) && ident == 21)
        ident = 0;

    // Up to level 2 the header carries command 1 whatever the code is, and the binary payload
    // names the code in its first 32-bit word; codes 24 and 32 have no payload.
    uint32_t com = m_protocolLevel <= 2 ? 1 : code;
    uint32_t lParam = code == 32 ? request.value() : 0;
    // These two kinds address times instead of a position. A time entry is 10 bytes, a 16-bit
    // index and 64-bit milliseconds: kind 20 sends two of them under 1126, kind 82 just the first
    // under 1128. Kind 21 shares code 1104 but sends request.value() further down.
    if (code == 1104 && (kind == 20 || kind == 82)) {
        CParamListWriter list;
        list.reset();
        uint8_t t1[10], t2[10];
        ox::ByteWriter w1(t1, sizeof t1), w2(t2, sizeof t2);
        w1.u16(1);
        w1.i64(request.firstTime);
        w2.u16(2);
        w2.i64(request.secondTime());
        bool built = addShortPair(list, 1, kind == 20 ? 1126 : 1128) && addShortPair(list, 2, static_cast<uint16_t>(mode)) &&
                     list.add(2183, sizeof t1, t1) && (kind != 20 || list.add(2183, sizeof t2, t2));
        if (!built)
            return errorText();
        return sendList(2, com, lParam, ident, list, static_cast<uint32_t>(request.sendTag));
    }
    // Levels 10 to 19 take a parameter list. The exempt codes either have no payload (24, 32) or a
    // binary layout of their own (18, 1106). The 32-bit value is added for 1104 and 1108; other
    // codes go out with code and mode alone.
    if (m_protocolLevel >= 10 && m_protocolLevel <= 19 && code != 18 && code != 24 && code != 32 && code != 1106) {
        CParamListWriter list;
        list.reset();
        bool built = addShortPair(list, 1, static_cast<uint16_t>(code)) && addShortPair(list, 2, static_cast<uint16_t>(mode));
        if (code == 1104 || code == 1108)
            built = built && addLongPair(list, 1, request.value());
        if (!built)
            return errorText();
        return sendList(2, com, lParam, ident, list, static_cast<uint32_t>(request.sendTag));
    }
    std::vector<uint8_t> payload;
    uint8_t buffer[16];
    ox::ByteWriter w(buffer, sizeof buffer);
    // Code 32 has its value in lParam and 24 needs none, so both leave the payload empty. Code
    // 1106 writes 4 bytes here, the remaining codes 10: code, 16-bit word, 32-bit value.
    if (code != 24 && code != 32) {
        w.u32(code);
        if (code == 18) {
            w.u16(0);
            w.u32(0);
        } else if (code == 1104 || code == 1108) {
            w.u16(static_cast<uint16_t>(mode));
            w.u32(request.value());
        } else if (code != 1106) {
            w.u16(static_cast<uint16_t>(mode));
            w.u32(value);
        }
    }
    payload.assign(buffer, buffer + w.position());
    if (code == 1106) {
        // The search block without a filter: no limits, all cameras.
        std::vector<uint8_t> block(2 + 4 + 2 * 16 + 16 + 2 + 3 + 6 + 6 + 6, 0);
        // The writes must add up to the size of the block: 2 + 4, two groups of 16, 16, 2 + 3 and
        // three times 6 make 77 bytes, so the payload with its code is 81 bytes long.
        ox::ByteWriter b(block.data(), block.size());
        b.u16(0);
        b.u32(0);
        for (int i = 0; i < 2; ++i) {
            b.u16(0);
            for (int k = 0; k < 7; ++k)
                b.u16(0);
        }
        for (int i = 0; i < 4; ++i)
            b.u32(0);
        b.u16(1);
        b.u8(0xFF);
        b.u8(0xFF);
        b.u8(0xFF);
        b.u16(0);
        b.u32(0);
        b.u16(0);
        b.u32(0xFFFFFFFFu);
        b.u32(0);
        b.u16(0);
        payload.insert(payload.end(), block.begin(), block.begin() + static_cast<long>(b.position()));
        if (request.searchDirection())
            ident = 17;
    }
    CMoxialCommand header;
    header.set(2, com, ident, lParam, static_cast<uint32_t>(payload.size()));
    if (!queueHeader(header, static_cast<uint32_t>(request.sendTag), payload.empty() ? nullptr : payload.data(),
                     payload.size(), 0, false))
        return errorText();
    return true;
}

// Queues two commands and, if asked, a third that goes to the remembered picture, stopping at the
// first one refused. From level 20 on these are stream requests 2000, 2001 and 2002; below it
// kinds 1, 8 and 13, which become codes 1100, 1101 and 1108.
bool CKestCommunicator::restartPlayback(bool withPosition)
{
    if (m_protocolLevel >= 20) {
        if (!sendStreamRequest(2000, 0, 3, false, false, false, 0) ||
            !sendStreamRequest(2001, 0, 3, false, false, false, 0))
            return false;
        return !withPosition ||
               sendStreamRequest(2002, 0, 3, false, false, false, static_cast<int64_t>(m_currentPicture));
    }
    CPlaybackRequest request;
    request.kind = 1;
    if (!playbackCommand(request, 0, 3))
        return false;
    request.kind = 8;
    if (!playbackCommand(request, 0, 3))
        return false;
    if (!withPosition)
        return true;
    request.kind = 13;
    request.setValue(static_cast<uint32_t>(m_liveOption ? m_savedPicture : m_currentPicture));
    return playbackCommand(request, 0, 3);
}

// Types outside 2000 to 2006 are refused before anything is queued. The payload is type, 16-bit
// flags and a 32-bit field, 10 bytes, and types 2002 and 2005 add a 64-bit field to make 18. The
// flags are bits: flag1 and flag4 together give 5.
bool CKestCommunicator::sendStreamRequest(uint32_t type, uint32_t tag, uint32_t ident, bool flag1, bool flag2,
                                          bool flag4, int64_t value)
{
    if (type < 2000 || type > 2006)
        return false;
    uint8_t payload[18];
    ox::ByteWriter w(payload, sizeof payload);
    w.u32(type);
    w.u16(static_cast<uint16_t>((flag1 ? 1 : 0) | (flag2 ? 2 : 0) | (flag4 ? 4 : 0)));
    uint32_t lParam = 0;
    if (type == 2002) {
        // The picture number goes out twice, cut to 32 bits and then in full; the 64-bit copy is
        // the one to rely on for large numbers.
        w.u32(static_cast<uint32_t>(value));
        w.i64(value);
        lParam = 1;
        Trace("GOP Request: %lld\n", static_cast<long long>(value));
    } else if (type == 2005) {
        // For this type the value is a time, converted to local time before it is sent.
        CTimeStamp local(value);
        local.toLocal();
        w.u32(0);
        w.i64(local.toMs());
    } else if (type == 2006) {
        w.u32(static_cast<uint32_t>(value));
    } else {
        w.u32(0);
    }
    CMoxialCommand header;
    header.set(2, type, ident, lParam, static_cast<uint32_t>(w.position()));
    if (!queueHeader(header, tag, payload, w.position(), 0, false))
        return errorText();
    return true;
}

bool CKestCommunicator::sendRequest1051(uint32_t value)
{
    CParamListWriter inner, list;
    inner.reset();
    list.reset();
    bool built = addShortPair(list, 1, 1051) && inner.addU16(kTagIndex, 1) && addLongPair(inner, 1, value) &&
                 list.addList(kTagRecord, inner);
    if (!built)
        return errorText();
    return sendList(2, 1051, 0, 0, list);
}

// Takes the long pair with key 2 from the 2020 records; sendRequest1051() sent its own value under
// key 1. If several match, the last one wins, and without a match value keeps what the caller put
// there although the result is true.
bool CKestCommunicator::parse1051Answer(uint32_t& value)
{
    size_t length = 0;
    const uint8_t* data = answerPayload(length);
    CParamList list;
    if (!kest::attachList(list, data, length))
        return false;
    bool ok = true;
    kest::walkItems(list, [&](const kest::ListItem& item) {
        if (item.tag != kTagRecord)
            return true;
        CParamList group;
        if (!kest::attachList(group, item.data, item.length)) {
            ok = false;
            return false;
        }
        kest::walkItems(group, [&](const kest::ListItem& inner) {
            uint16_t key;
            uint32_t v;
            if (inner.tag == kTagLongPair && inner.keyU32(key, v) && key == 2)
                value = v;
            return true;
        });
        return true;
    });
    return ok;
}

// Needs both long pairs, keys 1 and 2, in any order; other items are skipped. They are delivered
// as one 8-byte result, key 1 first, so the reader depends on that order.
bool CKestCommunicator::parseValuePair(uint32_t id)
{
    size_t length = 0;
    const uint8_t* data = answerPayload(length);
    CParamList list;
    if (!kest::attachList(list, data, length))
        return false;
    bool have1 = false, have2 = false;
    uint32_t v1 = 0, v2 = 0;
    kest::walkItems(list, [&](const kest::ListItem& item) {
        uint16_t key;
        uint32_t v;
        if (item.tag == kTagLongPair && item.keyU32(key, v)) {
            if (key == 1) {
                v1 = v;
                have1 = true;
            } else if (key == 2) {
                v2 = v;
                have2 = true;
            }
        }
        return true;
    });
    if (!have1 || !have2)
        return false;
    uint8_t bytes[8];
    ox::ByteWriter w(bytes, sizeof bytes);
    w.u32(v1);
    w.u32(v2);
    addResult(20, static_cast<int32_t>(id), bytes, sizeof bytes);
    return true;
}

bool CKestCommunicator::sendT2Com22(uint64_t value64, uint32_t value32)
{
    uint8_t bytes[8];
    ox::ByteWriter w(bytes, sizeof bytes);
    w.u64(value64);
    CParamListWriter list;
    list.reset();
    if (!list.add(2045, sizeof bytes, bytes) || !list.addU32(2074, value32))
        return errorText();
    return sendList(2, 22, 0, 0, list);
}

// Empties the old list before asking, since parseEventList() appends. The query names a single
// camera, and m_liveCameraNumber goes along so that the answer can be matched to it.
bool CKestCommunicator::requestEventList(uint32_t cameraMask)
{
    m_eventList.clear();
    uint8_t lowest = 0;
    // Finds the lowest set bit: mask 0x0C gives camera 2. Bit 31 is not looked at, and a mask of 0
    // gives camera 0, the same as mask 1.
    for (uint8_t bit = 0; bit <= 30; ++bit)
        if (cameraMask & (1u << bit)) {
            lowest = bit;
            break;
        }
    CParamListWriter query, group, list;
    query.reset();
    group.reset();
    list.reset();
    bool built = query.addU8(kTagCamera, lowest) && addShortPair(query, 1, 10) && addShortPair(query, 2, 10) &&
                 group.addU32(kTagCameraNumber, m_liveCameraNumber) && group.addList(kTagEventQuery, query) &&
                 list.addList(kTagGroup, group);
    if (!built)
        return errorText();
    return sendList(2, 1119, 0, 0, list);
}

// Descends three levels: groups, events, fields. A group or event whose list cannot be attached is
// skipped, but a camera number other than the one requested fails the whole answer and no result
// is added.
bool CKestCommunicator::parseEventList()
{
    size_t length = 0;
    const uint8_t* data = answerPayload(length);
    CParamList list;
    if (!kest::attachList(list, data, length))
        return false;
    bool ok = true;
    kest::walkItems(list, [&](const kest::ListItem& item) {
        if (item.tag != kTagGroup)
            return true;
        CParamList group;
        if (!kest::attachList(group, item.data, item.length))
            return true;
        kest::walkItems(group, [&](const kest::ListItem& entry) {
            if (entry.tag == kTagCameraNumber) {
                uint32_t number = 0;
                if (!entry.u32(number) || number != m_liveCameraNumber) {
                    ok = false;
                    return false;
                }
                return true;
            }
            if (entry.tag != kTagEvent)
                return true;
            CParamList fields;
            if (!kest::attachList(fields, entry.data, entry.length))
                return true;
            CEventRecord record;
            bool haveTime = false;
            kest::walkItems(fields, [&](const kest::ListItem& f) {
                uint16_t key;
                uint32_t v;
                if (f.tag == kTagCamera) {
                    uint8_t camera;
                    if (f.u8(camera))
                        record.camera = camera;
                } else if (f.tag == kTagEventTime) {
                    // The order of these declarations is the byte order on the wire. The year
                    // counts from 1900, so a byte of 124 means 2024. A time that is cut short or
                    // rejected by setDate() leaves haveTime false, and the event is dropped below.
                    ox::ByteReader r = f.reader();
                    int hour = r.u8(), minute = r.u8(), day = r.u8(), month = r.u8();
                    int year = r.u8() + 1900, second = r.u8(), ms = r.u16();
                    CTimeStamp t;
                    if (r.ok() && t.setDate(day, month, year, hour, minute, second, ms, false)) {
                        record.timeMs = t.toMs();
                        haveTime = true;
                    }
                } else if (f.tag == kTagEventText) {
                    record.text = ox::cp850ToUtf8(f.text());
                } else if (f.tag == kTagLongPair && f.keyU32(key, v)) {
                    // Key 1 is an absolute picture number, made relative to m_firstPicture. The
                    // subtraction is unsigned 32-bit and then read as signed, so an event before
                    // the first picture turns negative: 990 with first picture 1000 gives -10.
                    if (key == 1)
                        record.position = static_cast<int32_t>(v - static_cast<uint32_t>(m_firstPicture));
                    else if (key == 2)
                        record.value = v;
                    else if (key == 3)
                        record.kind = static_cast<int32_t>(v);
                }
                return true;
            });
            // An unknown kind does not cost the event; it is stored as kind 0.
            if (record.kind < 0 || record.kind > kMaxEventKind)
                record.kind = 0;
            // Camera, time and a non-zero value are required; an event lacking one of them is left
            // out without failing the answer.
            if (record.camera >= 0 && haveTime && record.value != 0)
                m_eventList.push_back(std::move(record));
            return true;
        });
        return ok;
    });
    if (!ok)
        return false;
    // Added for an empty list too, so the owner learns that the request was answered.
    addResult(8, 11);
    return true;
}

// Updates the picture numbers that the step, restart and event code work from. Missing or
// unparsable data returns true and leaves the state as it was.
bool CKestCommunicator::parsePictureAnswer(const uint8_t* data, size_t length)
{
    CPictureInfo info;
    if (!data || info.parse(data, length) != kPictureParsed)
        return true;
    m_currentPicture = info.pictureNumber;
    m_savedPicture = info.pictureNumber;
    m_firstPicture = info.firstNumber;
    m_lastPicture = info.lastNumber;
    if (!m_liveOption) {
        uint8_t record[32];
        ox::ByteWriter w(record, sizeof record);
        // The seven fields must fill the 32-byte record exactly: four of 4 bytes, one of 8, two of
        // 4. Positions are relative to the first picture: current 1500, first 1000 and last 3000
        // give 500 and 2000.
        w.u32(static_cast<uint32_t>(m_currentPicture - m_firstPicture));
        w.u32(m_lastPicture - static_cast<uint32_t>(m_firstPicture));
        w.u32(activeSendQueue().lastFirstWord());
        w.u32(0);
        w.i64(info.timeMs);
        w.u32(0);
        w.u32(0);
        if (!m_resultList)
            return false;
        addResult(5, 0, record, sizeof record);
    }
    // The picture may carry more values than there are cameras: the rest is dropped.
    int count = std::clamp(info.valueCount, 0, static_cast<int>(std::size(m_cameraStreamValues)));
    // Cleared first so that cameras this picture has no value for do not keep one from an earlier
    // picture.
    std::fill(std::begin(m_cameraStreamValues), std::end(m_cameraStreamValues), 0u);
    std::copy_n(info.values.begin(), count, std::begin(m_cameraStreamValues));
    m_lastPictureTimeMs = info.timeMs;
    m_pictureFlags = info.flags;
    return true;
}
