// Playback and stream requests of the recorder communicator, the event search
// with a filter, the event list, and the parsers of picture, value and
// event-list answers.
#include <algorithm>
#include <cstring>
#include <vector>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestPairs.h"
#include "lib_communication/recorder/KestListWalk.h"
#include "protocol/ParamList.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SearchFilter.h"
#include "protocol/SplitCommands.h"
#include "tracks/records/PictureInfo.h"

namespace {
using kest::addLongPair;
using kest::addShortPair;
using kest::addTextPair;
using kest::kTagLongPair;
// The 20xx and 21xx tags name items of nested parameter lists. Requests are built with them and
// the answer parsers match on the same values, so changing one affects both directions.
constexpr uint16_t kTagRecord = 2020;
constexpr uint16_t kTagGroup = 2000;
constexpr uint16_t kTagIndex = 2042;
constexpr uint16_t kTagCameraNumber = 2034;
constexpr uint16_t kTagEventQuery = 2140;
constexpr uint16_t kTagEvent = 2150;
constexpr uint16_t kTagCamera = 2011;
constexpr uint16_t kTagEventTime = 2063;
constexpr uint16_t kTagEventText = 2109;
constexpr uint16_t kTagTimePair = 2183;
constexpr uint16_t kTagKeyedBytes = 2153;
// Event kinds 0 to 18 are kept by parseEventList; any other number is stored as 0.
constexpr int32_t kMaxEventKind = 18;

// Result status codes of the playback requests.
constexpr int32_t kStatusNoStepBack = 19;
// Reported when a speed or step request arrives without its confirm flag. The method then returns
// true without starting the search.
constexpr int32_t kStatusSpeedNotConfirmed = 52;
constexpr int32_t kStatusStreamJump = 54;

// The step mode (the LParam of track-stream command 5) and the direction
// of a fast search (command 4).
constexpr uint32_t kStepForward = 0;
constexpr uint32_t kStepBackward = 1;
constexpr uint32_t kStepToLast = 2;
constexpr uint32_t kStepToFirst = 3;

// Flags of the playback command on links and streams.
constexpr uint32_t kFlagLink = 0x20000000;
constexpr uint32_t kFlagLiveTime = 0x40000000;
constexpr uint32_t kFlagLiveJump = 0x80000000;
// Not a bit of its own: it is kFlagLiveTime and kFlagLiveJump set together, so a test for either
// of those bits also matches it.
constexpr uint32_t kFlagRelayed = 0xC0000000;

// The binary search block names at most this many criteria.
constexpr int kMaxBlockCriteria = 4;
// All cameras of a recorder: three bytes of camera bits.
constexpr uint32_t kAllCameras = 0xFFFFFF;
// The fast-search speed the recorder takes at most.
constexpr uint32_t kMaxFastSpeed = 1000;
// Raw block of a filter: regions of four i32, then a trailer {mode, a, b}.
constexpr size_t kRegionBytes = 16;
constexpr size_t kRawTrailerBytes = 12;
// The region list's own index and its keys.
constexpr uint16_t kRegionListIndex = 10020;
constexpr uint16_t kRegionKeyArea = 1;
constexpr uint16_t kRegionKeyRegion = 2;
constexpr uint16_t kRegionKeyMode = 100;

// Command code of a playback kind (the split command it carries out); 0
// when the kind has none.
uint32_t playbackCode(int32_t kind)
{
    using namespace moxial;
    // Several kinds share one code, so the code alone does not tell what was asked for.
    // playbackCommand therefore keeps looking at the kind after this lookup, for instance to tell
    // a change search from a plain step.
    switch (kind) {
    case eCmdTrackBegin: return eComPlayForward;
    case eCmdPictureBack: return eComStepBackward;
    case eCmdPictureForward:
    case eCmdNextChange: return eComStepForward;
    case eCmdPreviousChange: return eComStepBackward;
    case eCmdTrackEnd: return eComPlayBackward;
    case eCmdSetFilterIdentifier:
    case eCmdFilterRecord: return eComBinarySearch;
    case eCmdGoToPosition: return eComGoToPicture;
    case eCmdFilterSearch: return eComPlaybackKind15;
    case eCmdShowPicture:
    case eCmdGoToPosition21:
    case eCmdRepositionTimes: return eComReposition;
    case eCmdPlayStream: return eComFastForward;
    case eCmdPlayStreamBackward: return eComFastBackward;
    case eCmdPictureByValue: return eComPictureByValue;
    }
    // playbackCommand takes 0 as a refusal and returns false before anything is sent.
    return 0;
}

// Codes that carry a mode and a value of their own.
bool simpleCode(uint32_t code)
{
    using namespace moxial;
    // The first test is a range over the enum's numbers: any code placed between eComPlayForward
    // and eComStepBackward counts as simple too.
    return (code >= eComPlayForward && code <= eComStepBackward) || code == eComCameraPictureStep ||
           code == eComPlaybackKind15 || code == eComFastForward || code == eComFastBackward;
}

// Codes that carry the request's value.
bool valueCode(uint32_t code)
{
    return code == moxial::eComReposition || code == moxial::eComGoToPicture;
}

// Levels 12 to 19 stay with playbackCommand even when the stream extension is on. Below 12 and
// from 20 up, the extension hands requests to streamPlaybackCommand.
bool midLevel(int32_t level)
{
    return level >= 12 && level <= 19;
}

// Day, month, year, hour, minute, second, millisecond of the local time.
void writeDateFields(ox::ByteWriter& w, int64_t ms)
{
    SystemTime t;
    CTimeStamp(ms).toLocalSystemTime(t);
    // Seven u16 values make 14 bytes. The buffer in addDateItem and the zero filling in
    // writeSearchBlock count on that size and on this order.
    for (int v : {t.day, t.month, t.year, t.hour, t.minute, t.second, t.milliseconds})
        w.u16(static_cast<uint16_t>(v));
}

// The lowest byte goes first and bits 24 to 31 are not sent: a mask of 0x010203 is written as 03
// 02 01.
void writeCameraMask(ox::ByteWriter& w, uint32_t mask)
{
    w.u8(static_cast<uint8_t>(mask));
    w.u8(static_cast<uint8_t>(mask >> 8));
    w.u8(static_cast<uint8_t>(mask >> 16));
}

// {2153 u16 key, seven date fields}
bool addDateItem(CParamListWriter& list, uint16_t key, int64_t ms)
{
    // Two bytes of key and the 14 bytes of the date fields fill the 16 bytes exactly.
    uint8_t bytes[16];
    ox::ByteWriter w(bytes, sizeof bytes);
    w.u16(key);
    writeDateFields(w, ms);
    return list.add(kTagKeyedBytes, sizeof bytes, bytes);
}

// Carries the communicator's state into the free function writeSearchBlock, which has no access to
// the members. firstPicture is the offset that turns the filter's relative numbers into picture
// numbers.
struct SearchBlockContext {
    bool exactTime;
    int64_t recorderFirstMs;  // 0: unknown
    uint32_t firstPicture;
};

// The search block of code 1106, behind the code already in `w` (a writer
// from the start of the payload): the limit window, the cameras, the two
// numeric options and up to four criteria, whose offsets from the start of
// the payload go into the four slots after the window.
void writeSearchBlock(ox::ByteWriter& w, const CSearchFilter* filter, const SearchBlockContext& context)
{
    w.u16(0);
    w.u32(context.exactTime ? 1 : 0);
    // A lower limit before the recorder's first known time is left out as if it were not set. With
    // recorderFirstMs at 0 there is nothing to compare with, and the limit is kept.
    bool lower = filter && filter->hasLimitFrom() &&
                 !(context.recorderFirstMs != 0 && filter->limitFrom() < context.recorderFirstMs);
    bool upper = filter && filter->hasLimitTo();
    // Each bound takes 16 bytes, a flag and 14 bytes of date or zeros, whether it is enabled or
    // not. This keeps everything behind the window at a fixed place.
    for (int i = 0; i < 2; ++i) {
        bool enabled = i == 0 ? lower : upper;
        w.u16(enabled ? 1 : 0);
        if (enabled)
            writeDateFields(w, i == 0 ? filter->limitFrom() : filter->limitTo());
        else
            w.zeros(7 * 2);
    }
    // The slots are reserved now and patched once the criteria are placed. Behind the 4-byte code,
    // the 6 bytes above and the 32-byte window they start at offset 42; slots left unused stay 0.
    size_t slots = w.position();
    w.zeros(kMaxBlockCriteria * 4);
    w.u16(1);
    writeCameraMask(w, filter ? static_cast<uint32_t>(filter->cameraMask()) : kAllCameras);
    bool optionA = filter && filter->hasOptionA();
    bool optionB = filter && filter->hasOptionB();
    w.u16(optionA ? 1 : 0);
    // The filter counts from the recorder's first picture: with firstPicture 1000, an option of 25
    // is sent as 1025. A switched-off option sends 0 in both fields.
    w.u32(optionA ? filter->GetSeventeenthWord() + context.firstPicture : 0);
    w.u16(optionB ? 1 : 0);
    // There are three cases: an active option sends its shifted number, a filter without the
    // option sends 0, and no filter at all sends 0xFFFFFFFF. The flag before it is 0 in the last
    // two.
    w.u32(optionB ? filter->GetEighteenthWord() + context.firstPicture : filter ? 0 : 0xFFFFFFFFu);
    w.u32(0);
    w.u16(0);
    if (!filter)
        return;
    int placed = 0;
    for (int i = 0; i < filter->criterionCount() && placed < kMaxBlockCriteria; ++i) {
        // Inactive criteria and those without a field use up no slot, so the filled slots stand
        // together at the front. The loop ends once four are placed.
        const CSearchItem* field = filter->criterionField(i);
        if (!filter->isCriterionActive(i) || !field)
            continue;
        std::string_view text = filter->criterionTextCp850(i);
        // The offset must be taken before the criterion's own bytes are written. The first one
        // lands at 81; with a text of 5 bytes it takes 12 bytes, so the second slot gets 93.
        w.patchU32(slots + 4 * static_cast<size_t>(placed++), static_cast<uint32_t>(w.position()));
        w.u8(static_cast<uint8_t>(field->GetIdentifier()));
        w.u16(static_cast<uint16_t>(field->GetOffset()));
        // The length counts the text alone, without the zero byte written behind it.
        w.u16(static_cast<uint16_t>(text.size()));
        w.u8(static_cast<uint8_t>(field->GetKind()));
        w.bytes(text.data(), text.size());
        w.u8(0);
    }
}

// The raw block is whole regions followed by the trailer: its length is
// 16 N + 12 plus at most 3 bytes more.
bool rawBlockIsWhole(const uint8_t* raw, size_t length)
{
    // The remainder test checks for the trailer: 44 bytes are two regions and 12 bytes more, while
    // 48 leave a remainder of 0 and are refused. A length of 12 passes as a trailer with no
    // regions.
    return raw && length >= kRawTrailerBytes && length % kRegionBytes >= kRawTrailerBytes;
}

// {2020 {2042 u16 10020} {2153 1, a, b} {2153 2, region}... {2153 100, mode}}
// from a raw block of whole regions and the trailer; false for any other
// length.
bool addRegionList(CParamListWriter& list, const uint8_t* raw, size_t length)
{
    if (!rawBlockIsWhole(raw, length))
        return false;
    // The division drops the trailer and any spare bytes: 44 and 47 both give 2 regions, and the
    // trailer is read at byte 32.
    size_t regions = length / kRegionBytes;
    ox::ByteReader trailer(raw + regions * kRegionBytes, kRawTrailerBytes);
    int32_t mode = trailer.i32();
    int32_t a = trailer.i32();
    int32_t b = trailer.i32();
    CParamListWriter inner;
    inner.reset();
    uint8_t area[6];
    ox::ByteWriter aw(area, sizeof area);
    aw.u16(kRegionKeyArea);
    // The raw block holds 32-bit numbers but the list takes 16-bit ones, so the low 16 bits of a
    // and b go out. The regions below are narrowed the same way.
    aw.u16(static_cast<uint16_t>(a));
    aw.u16(static_cast<uint16_t>(b));
    bool built = trailer.ok() && inner.addU16(kTagIndex, kRegionListIndex) &&
                 inner.add(kTagKeyedBytes, sizeof area, area);
    ox::ByteReader r(raw, regions * kRegionBytes);
    // Each region becomes an item of its own, a key and four u16, 10 bytes in all. The loop ends
    // at the first failed read or add.
    for (size_t i = 0; built && i < regions; ++i) {
        uint8_t region[10];
        ox::ByteWriter rw(region, sizeof region);
        rw.u16(kRegionKeyRegion);
        for (int k = 0; k < 4; ++k)
            rw.u16(static_cast<uint16_t>(r.i32()));
        built = r.ok() && inner.add(kTagKeyedBytes, sizeof region, region);
    }
    uint8_t modeItem[3];
    ox::ByteWriter mw(modeItem, sizeof modeItem);
    mw.u16(kRegionKeyMode);
    // The mode is reduced to two values: 0 in the raw block is sent as 4, anything else as 0.
    mw.u8(mode == 0 ? 4 : 0);
    // The inner list is put into the caller's list last, so a failure while building it leaves the
    // caller's list as it was.
    return built && inner.add(kTagKeyedBytes, sizeof modeItem, modeItem) && list.addList(kTagRecord, inner);
}

// Writes one bound of the filter window to the trace in readable form; what names the bound, such
// as START or END.
void traceBound(const char* what, int64_t ms)
{
    CTimeStamp t(ms);
    Trace("SendFilterList %s : %s %s \n", what, t.formatDate(0).c_str(), t.formatTime(false).c_str());
}
}  // namespace

// Busy covers two things: bytes still waiting in the active send queue, and m_busy, which the
// playback methods set when they start a fast search or send the value-pair code.
bool CKestCommunicator::isBusy()
{
    return activeSendQueue().buffer().length() > 0 || m_busy;
}

bool CKestCommunicator::switchLiveStream(int ident, int on, int value1, int value2)
{
    bool sent;
    // With the live option, command 19 carries both values in a list and its LParam is 4 for on
    // and 2 for off. Without it the LParam is 1 or 0 and the two values are not sent.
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

void CKestCommunicator::setLinkMode(bool flag)
{
    // Setting the mode it already has sends nothing.
    if (flag == m_linkFlag)
        return;
    // The flag has to be stored before the command goes out, because playbackCommand reads
    // m_linkFlag when it puts the flags together.
    m_linkFlag = flag;
    // Sends the current picture again so that the new mode reaches the recorder at once. The mode
    // argument of 1 matters: playbackCommand adds its flags for a non-zero mode.
    if (m_trackSelected && m_streamExtension && midLevel(m_protocolLevel)) {
        CPlaybackRequest request;
        request.kind = 21;
        request.setValue(static_cast<uint32_t>(m_currentPicture));
        playbackCommand(request, 1, nullptr, 0);
    }
}

void CKestCommunicator::setStreamExtension(bool flag)
{
    // From level 20 on the wish is kept in a field of its own, so it does not change
    // m_streamExtension, by which playbackCommand picks its path.
    if (m_protocolLevel >= 20)
        m_streamExtension20 = flag;
    else
        m_streamExtension = flag;
}

// Fills the caller's cursor and returns its address. For an unknown track the result is null and
// the cursor is left untouched.
CListCursor* CKestCommunicator::getTrackCursor(CListCursor& cursor, int32_t track)
{
    CTrackEntry* entry = m_deviceInfo.FindTrack(track);
    if (!entry)
        return nullptr;
    cursor.SetOwner(entry, m_deviceInfo.GetSearchItemCount() > 0 ? 1 : 0, 1);
    cursor.AttachList(&m_deviceInfo.SearchItems());
    return &cursor;
}

// Picks the first camera, in device-list order, whose bit is set in the filter's mask, and returns
// its picture number. Without a filter or a match, the camera at index 0 is used.
uint32_t CKestCommunicator::stepCameraPicture(const CSearchFilter* filter)
{
    int index = 0;
    if (filter) {
        uint32_t mask = static_cast<uint32_t>(filter->cameraMask());
        int count = m_deviceInfo.GetCameraCount();
        for (int i = 0; i < count; ++i) {
            const CCameraEntry* camera = m_deviceInfo.GetCamera(i);
            int32_t number = camera ? camera->GetNumber() : 0;
            // Camera number n belongs to bit n - 1, so mask 0x4 selects camera number 3. The range
            // check also keeps the shift below 32, beyond which it would be undefined.
            if (number >= 1 && number <= 32 && (mask >> (number - 1)) & 1u) {
                index = i;
                break;
            }
        }
    }
    return cameraPictureNumber(index);
}

bool CKestCommunicator::playbackCommand(const CPlaybackRequest& request)
{
    return playbackCommand(request, 0, nullptr, 0);
}

// Works out a code for the request and sends it in one of three forms: a list with time pairs for
// the two kinds that carry times, a short list at levels 10 to 19, or a binary payload for the
// rest. A return of true can also mean that there was nothing to send.
bool CKestCommunicator::playbackCommand(const CPlaybackRequest& requestIn, int mode, const CSearchFilter* filter,
                                        uint32_t ident)
{
    // On this path the mode argument is not passed on; direction and speed come from the request
    // alone.
    if (m_streamExtension && !midLevel(m_protocolLevel))
        return streamPlaybackCommand(requestIn, filter, ident);
    using namespace moxial;
    CPlaybackRequest request = requestIn;
    // ident may be rewritten below, yet the flags still need to know what the caller passed.
    const uint32_t callerIdent = ident;
    int32_t kind = request.kind;
    uint32_t code = 0;
    // Stopping depends on what runs: a fast search at level 20 or above is ended, and with the
    // live option and a selected track the value-pair code goes out. Otherwise there is nothing to
    // stop and the call succeeds.
    if (kind == eCmdStop) {
        if (m_protocolLevel >= 20 && m_fastSearch)
            code = eComFastSearchEnd;
        else if (m_liveOption && m_trackSelected)
            code = eComValuePair;
        else
            return true;
    } else {
        code = playbackCode(kind);
        if (code == 0)
            return false;
    }
    const bool change = kind == eCmdNextChange || kind == eCmdPreviousChange;
    const bool step = kind == eCmdPictureBack || kind == eCmdPictureForward;
    uint32_t value = change ? 1 : 0;
    // From level 5 a search for a change starts from the camera's own picture number: at 500, next
    // sends 501 and previous 499. The caller's mode moves up one bit and the low bit is set, so 1
    // becomes 3 and 17 becomes 35. Older levels keep the plain step code with value 1.
    if (change && m_protocolLevel >= 5) {
        code = eComCameraPictureStep;
        value = stepCameraPicture(filter);
        value = kind == eCmdNextChange ? value + 1 : value - 1;
        mode = mode * 2 + 1;
    }
    // From level 20 a step with a speed or a count becomes a fast search, with 1000 sent for speed
    // mode and 8000 for a count. Without the confirm flag a status is added and nothing is sent.
    if (step && m_protocolLevel >= 20 && (request.speedMode() || request.stepCount() != 0)) {
        value = request.speedMode() ? 1000 : 8000;
        if (!request.confirm) {
            addStatus(kStatusSpeedNotConfirmed);
            return true;
        }
        code = kind == eCmdPictureForward ? eComFastForward : eComFastBackward;
        m_fastSearch = true;
    }
    // Below level 20 and without the live option, a step over several pictures is worked out here
    // and sent as a jump to the resulting position.
    if (step && m_protocolLevel < 20 && !m_liveOption && !request.speedMode() &&
        request.stepCount() != 0) {
        // An explicit step size wins; otherwise the count plus one is used, so a count of 4 moves
        // by 5 pictures.
        uint32_t n = request.stepSize() ? request.stepSize() : request.stepCount() + 1u;
        code = eComReposition;
        // Positions in a jump count from the recorder's first picture. With current 1200, first
        // 1000 and n = 5, p is 200; forward gives 205 and backward 195.
        uint64_t p = m_currentPicture - m_firstPicture;
        if (kind == eCmdPictureForward) {
            p += n;
            ident = eRequestStepForward;
        } else if (p > n) {
            // The strict comparison keeps the result at 1 or more and the unsigned subtraction
            // from wrapping.
            p -= n;
            ident = eRequestStepBackward;
        } else {
            // A step back that would reach or pass position 0, such as p = 3 with n = 5, is
            // reported as a status and replaced by eComPlayForward.
            addStatus(kStatusNoStepBack);
            code = eComPlayForward;
            ident = eRequestPlain;
            p = 1;
        }
        request.setValue(static_cast<uint32_t>(p));
        Trace("--- fastnext: reposition %lld\n", static_cast<long long>(p));
        value = 1;
    }
    if (code == eComValuePair || code == eComFastForward || code == eComFastBackward)
        m_busy = true;
    // Request 21 goes out as 0 for the simple codes. At levels 10 to 19 the caller's 21 can still
    // show up as kFlagRelayed, which is why callerIdent was saved.
    if (simpleCode(code) && ident == 21)
        ident = 0;

    // Up to level 2 the header carries the same command number, 1, for every code; the receiver
    // finds the real code in the first word of the binary payload.
    uint32_t com = m_protocolLevel <= 2 ? 1 : code;
    // eComPictureByValue has its number in the header, so its payload is nothing but the code
    // word.
    uint32_t lParam = code == eComPictureByValue ? request.value() : 0;
    const bool flagged = m_streamExtension && mode != 0;
    const bool linked = m_linkFlag && m_protocolLevel >= 12;
    // These two kinds jump by time, so they need i64 values and leave here before the other forms.
    // Number 1126 comes with both times, 1128 with the first one alone.
    if (code == eComReposition && (kind == eCmdShowPicture || kind == eCmdRepositionTimes)) {
        CParamListWriter list;
        list.reset();
        uint8_t t1[10], t2[10];
        ox::ByteWriter w1(t1, sizeof t1), w2(t2, sizeof t2);
        w1.u16(1);
        w1.i64(request.firstTime);
        w2.u16(2);
        w2.i64(request.secondTime());
        bool built = addShortPair(list, 1, kind == eCmdShowPicture ? 1126 : 1128) &&
                     addShortPair(list, 2, static_cast<uint16_t>(mode)) && list.add(kTagTimePair, sizeof t1, t1) &&
                     (kind != eCmdShowPicture || list.add(kTagTimePair, sizeof t2, t2));
        if (built && flagged) {
            // The live-time bit is set just for ident 31 with the live option. When flagged, the
            // pair is added even if no bit is set, unlike in the list below.
            uint32_t flags = (linked ? kFlagLink : 0) | (m_liveOption && ident == 31 ? kFlagLiveTime : 0);
            built = addLongPair(list, 2, flags);
        }
        if (!built)
            return errorText();
        return sendList(eTargetStream, com, lParam, ident, list, static_cast<uint32_t>(request.sendTag));
    }
    // Codes outside both groups, such as the binary search, go on to the binary payload at these
    // levels too.
    if (m_protocolLevel >= 10 && m_protocolLevel <= 19 && (simpleCode(code) || valueCode(code))) {
        CParamListWriter list;
        list.reset();
        bool built = addShortPair(list, 1, static_cast<uint16_t>(code)) && addShortPair(list, 2, static_cast<uint16_t>(mode));
        if (valueCode(code))
            built = built && addLongPair(list, 1, request.value());
        uint32_t flags = 0;
        if (flagged) {
            flags = linked ? kFlagLink : 0;
            // The caller's ident is tested here, as ident itself has already been turned from 21
            // into 0 for simple codes.
            if (simpleCode(code) && callerIdent == 21)
                flags |= kFlagRelayed;
            // The level test inside this branch leaves levels 18 and 19 for the live-jump bit.
            if (valueCode(code) && m_liveOption && ident == 30 && m_protocolLevel > 17)
                flags |= kFlagLiveJump;
        }
        if (built && flags != 0)
            built = addLongPair(list, 2, flags);
        if (!built)
            return errorText();
        return sendList(eTargetStream, com, lParam, ident, list, static_cast<uint32_t>(request.sendTag));
    }
    std::vector<uint8_t> payload;
    ox::ByteWriter w(payload);
    // The link bit shares the first word with the code. No level test is needed as there is for
    // linked: with the stream extension on, only levels 12 to 19 get past the top of the method.
    w.u32(code | (m_streamExtension && m_linkFlag && mode != 0 ? kFlagLink : 0));
    if (code == eComFastSearchEnd) {
        w.u16(0);
        w.u32(0);
    } else if (valueCode(code)) {
        w.u16(static_cast<uint16_t>(mode));
        w.u32(request.value());
    } else if (code == eComBinarySearch) {
        writeSearchBlock(w, filter, {m_exactTime, m_recorderFirstMs, static_cast<uint32_t>(m_firstPicture)});
        // The search block has no field for the direction, so a backward search is marked by the
        // ident in the header.
        if (request.searchDirection())
            ident = eRequestSearchBackward;
    } else if (code != eComValuePair && code != eComPictureByValue) {
        w.u16(static_cast<uint16_t>(mode));
        w.u32(value);
    }
    // The header states the payload size, so it is set after the payload is complete.
    CMoxialCommand header;
    header.set(eTargetStream, com, ident, lParam, static_cast<uint32_t>(payload.size()));
    if (!queueHeader(header, static_cast<uint32_t>(request.sendTag), payload.data(), payload.size(), 0, false))
        return errorText();
    return true;
}

// Translates a request into commands of the track stream. A speed or step count goes out first as
// a command of its own, followed by the main command. Kinds without a counterpart here return true
// and send nothing.
bool CKestCommunicator::streamPlaybackCommand(const CPlaybackRequest& request, const CSearchFilter* filter,
                                              uint32_t ident)
{
    using namespace moxial;
    const int32_t kind = request.kind;
    if (ident == eRequestRestart) {
        // A restart: a jump only learns the recorder's whole time range.
        if (kind == eCmdGoToPosition) {
            CTimeStamp start;
            // The real range is not asked for: it is set from 1 January 1976 to now.
            // writeSearchBlock and searchWithFilter later use these members as the recorder's
            // bounds, and the result passes both on as i64.
            start.setDate(1, 1, 1976, 0, 0, 0, 0, false);
            m_recorderFirstMs = start.toMs();
            m_recorderLastMs = NowMs();
            uint8_t range[16];
            ox::ByteWriter w(range, sizeof range);
            w.i64(m_recorderFirstMs);
            w.i64(m_recorderLastMs);
            addResult(2, 2, range, sizeof range);
        }
        return true;
    }
    uint32_t com = 0;
    uint32_t lParam = 0;
    switch (kind) {
    case eCmdStop:
        // A stop that still carries a speed mode sends nothing; any other stop ends the fast
        // search.
        if (request.speedMode() != 0)
            return true;
        com = eComEndFastSearch;
        break;
    case eCmdTrackBegin: com = eComStepMode; lParam = kStepToFirst; break;
    case eCmdPictureBack: com = eComStepMode; lParam = kStepBackward; break;
    case eCmdPictureForward: com = eComStepMode; lParam = kStepForward; break;
    case eCmdTrackEnd: com = eComStepMode; lParam = kStepToLast; break;
    case eCmdSetFilterIdentifier:
    case eCmdFilterRecord: com = eComSearchWindow; break;
    case eCmdGoToPosition:
        // Levels 14 to 19 use the second jump command, levels 8 to 13 and from 20 up the first.
        // Below 8 the jump is skipped and counts as done.
        if (m_protocolLevel >= 14 && m_protocolLevel <= 19)
            com = eComGoToValue24;
        else if (m_protocolLevel >= 8)
            com = eComGoToValue;
        else
            return true;
        break;
    case eCmdGoToPosition21:
        if (m_protocolLevel < 8)
            return true;
        com = eComGoToValue;
        break;
    default:
        return true;
    }
    const uint32_t tag = static_cast<uint32_t>(request.sendTag);
    bool fastSearch = false;
    uint32_t speed = 0;
    const bool step = kind == eCmdPictureBack || kind == eCmdPictureForward;
    if (step && request.speedMode()) {
        // The speed is halved and then capped: 600 gives 300 and 5000 gives 1000.
        speed = std::min<uint32_t>(request.speed() / 2u, kMaxFastSpeed);
        if (!request.confirm) {
            // An unconfirmed request may prepare the speed, but it starts no search. The speed is
            // sent if it differs from that of the last fast search.
            if (speed != m_fastSearchSpeed && !sendCommand(eTargetTrackStream, eComSpeed, speed, 0, nullptr, 0))
                return false;
            addStatus(kStatusSpeedNotConfirmed);
            return true;
        }
        // The speed goes ahead of the search command and a failure here prevents the start, so no
        // search begins at an old speed.
        if (!sendCommand(eTargetTrackStream, eComSpeed, speed, 0, nullptr, 0))
            return false;
        // Replaces the single-step command chosen in the switch above; the step directions serve
        // as the direction of the search.
        com = eComFastSearch;
        lParam = kind == eCmdPictureBack ? kStepBackward : kStepForward;
        fastSearch = true;
    } else if (step && request.stepCount() != 0) {
        // The sign carries the direction: 5 pictures back are sent as -5, which is 0xFFFFFFFB in
        // the unsigned field. The step command chosen above follows with the same ident and tag.
        int32_t steps = request.stepCount();
        if (kind == eCmdPictureBack)
            steps = -steps;
        if (!sendCommand(eTargetTrackStream, eComStepCount, static_cast<uint32_t>(steps), ident, nullptr, 0, tag))
            return false;
    }
    std::vector<uint8_t> payload;
    switch (com) {
    case eComFastSearch:
        m_busy = true;
        break;
    case eComEndFastSearch:
        m_fastSearch = false;
        break;
    case eComSearchWindow: {
        ox::ByteWriter w(payload);
        // The window has no flags for its bounds, so the length tells them apart: no bytes without
        // limits, 14 with a lower limit alone, 28 with an upper one. An upper limit alone gets 1
        // January 1970 in front, which keeps it at byte 14.
        bool lower = filter && filter->hasLimitFrom();
        bool upper = filter && filter->hasLimitTo();
        if (lower) {
            writeDateFields(w, filter->limitFrom());
        } else if (upper) {
            for (int v : {1, 1, 1970, 0, 0, 0, 0})
                w.u16(static_cast<uint16_t>(v));
        }
        if (upper)
            writeDateFields(w, filter->limitTo());
        // The cameras travel in the LParam, not in the window; without a filter all of them are
        // searched.
        lParam = filter ? static_cast<uint32_t>(filter->cameraMask()) : kAllCameras;
        break;
    }
    case eComGoToValue:
    case eComGoToValue24:
        lParam = request.value();
        addStatus(kStatusStreamJump);
        break;
    default:
        break;
    }
    if (!sendCommand(eTargetTrackStream, com, lParam, ident, payload.data(), payload.size(), tag))
        return false;
    // The search counts as running, and its speed as known, once its command was accepted; a
    // failed send leaves both members unchanged.
    if (fastSearch) {
        m_fastSearch = true;
        m_fastSearchSpeed = speed;
    }
    return true;
}

// Narrows the filter to a time window, sends it, starts playback and then sends the filter again
// without the window. The caller's filter object is changed on the way.
bool CKestCommunicator::searchWithFilter(const CPlaybackRequest& request, CSearchFilter& filter, bool step,
                                         bool alternate)
{
    const int32_t direction = request.sendTag;
    const int64_t t = request.secondTime();
    // Direction 8 searches from t to the recorder's last time and 9 from its first time to t. Any
    // other value starts at t with no upper end.
    if (direction == 8) {
        filter.setFrom(true, t);
        filter.setTo(true, m_recorderLastMs);
    } else if (direction == 9) {
        filter.setFrom(true, m_recorderFirstMs);
        filter.setTo(true, t);
    } else {
        filter.setFrom(true, t);
        filter.setTo(false, 0);
    }
    // Levels 10 to 19 take the filter as a parameter list, the others as a record search through
    // playbackCommand. It is a lambda because the filter is sent twice, and each call reads the
    // limits as they are then.
    auto sendFilter = [&] {
        if (m_protocolLevel < 10 || m_protocolLevel > 19) {
            CPlaybackRequest search;
            search.kind = moxial::eCmdFilterRecord;
            return playbackCommand(search, 0, &filter, 0);
        }
        return sendFilterList(filter, 0);
    };
    if (!sendFilter())
        return false;
    // In this case the track stream has received its search window and no play command follows.
    if (m_streamExtension && !midLevel(m_protocolLevel))
        return true;
    CPlaybackRequest play;
    // Direction 9 looks backwards from t, so playback starts at the end of the window; all others
    // start at its beginning.
    play.kind = direction == 9 ? moxial::eCmdTrackEnd : moxial::eCmdTrackBegin;
    play.sendTag = direction;
    // A step search wins over the alternate form: mode 0 for a step, 17 for alternate and 1 for
    // the normal case.
    int mode = step ? 0 : alternate ? 17 : 1;
    if (!playbackCommand(play, mode, &filter, step ? moxial::eRequestStepSearch : moxial::eRequestPlain))
        return false;
    // The limits must stay until the play command is out, since it has to work on the narrowed
    // window. Sending the filter again then takes the window off.
    filter.setFrom(false, 0);
    filter.setTo(false, 0);
    return sendFilter();
}

// Builds nested lists from the inside out: texts and regions go into the criteria list, and that
// goes into the request 1106. A single built flag runs through all steps, so one failed add stops
// the sending at the end.
bool CKestCommunicator::sendFilterList(const CSearchFilter& filter, uint32_t ident)
{
    // A region list cut short would search other regions than asked for.
    if (filter.rawLength() > 0 && !rawBlockIsWhole(filter.rawData(), filter.rawLength())) {
        Trace("SendFilterList : raw block of %u bytes refused\n", filter.rawLength());
        if (m_logger->isErrorEnabled())
            LOG4CXX_ERROR(m_logger, "sendFilterList - raw block of " << filter.rawLength()
                                                                    << " bytes is no whole regions and trailer");
        return false;
    }
    bool lower, upper;
    int64_t from, to;
    // With time enabled, a requested bound wins over the filter's limit, separately for start and
    // end. A requested start can thus be joined with a limit as the end. Without it the requested
    // bounds are ignored.
    if (filter.timeEnable()) {
        lower = filter.hasRequestFrom() || filter.hasLimitFrom();
        from = filter.hasRequestFrom() ? filter.requestFrom() : filter.limitFrom();
        upper = filter.hasRequestTo() || filter.hasLimitTo();
        to = filter.hasRequestTo() ? filter.requestTo() : filter.limitTo();
    } else {
        lower = filter.hasLimitFrom();
        from = filter.limitFrom();
        upper = filter.hasLimitTo();
        to = filter.limitTo();
    }
    uint32_t cameras = static_cast<uint32_t>(filter.cameraMask());
    CParamListWriter criteria;
    criteria.reset();
    bool built = criteria.addU16(kTagIndex, 1);
    if (lower) {
        // Key 1 is the start, key 2 the end and key 3 below the cameras. A bound that is not set
        // has no item at all, whereas the camera item is added in any case.
        traceBound("START", from);
        built = built && addDateItem(criteria, 1, from);
    }
    if (upper) {
        traceBound("END", to);
        built = built && addDateItem(criteria, 2, to);
    }
    Trace("SendFilterList CAMERAS : 0x%x\n", cameras);
    uint8_t mask[5];
    ox::ByteWriter mw(mask, sizeof mask);
    mw.u16(3);
    writeCameraMask(mw, cameras);
    built = built && criteria.add(kTagKeyedBytes, sizeof mask, mask);

    bool anyActive = false;
    for (int i = 0; i < filter.criterionCount(); ++i)
        anyActive = anyActive || (filter.isCriterionActive(i) && filter.criterionField(i));
    // The inner list is added when there is something to put in it, so a filter without active
    // criteria or regions sends no empty list.
    if (anyActive || filter.rawLength() > 0) {
        CParamListWriter texts;
        texts.reset();
        built = built && texts.addU16(kTagIndex, 1);
        // Unlike the binary search block, which stops at four, the list takes each active
        // criterion that has a field.
        for (int i = 0; built && i < filter.criterionCount(); ++i) {
            const CSearchItem* field = filter.criterionField(i);
            if (filter.isCriterionActive(i) && field)
                built = addTextPair(texts, static_cast<uint16_t>(field->GetIdentifier()),
                                    std::string(filter.criterionTextCp850(i)));
        }
        if (filter.rawLength() > 0)
            built = built && addRegionList(texts, filter.rawData(), filter.rawLength());
        built = built && criteria.addList(kTagRecord, texts);
    }
    CParamListWriter list;
    list.reset();
    built = built && addShortPair(list, 1, 1106) && addShortPair(list, 2, filter.timeEnable() ? 1 : 0) &&
            addLongPair(list, 1, 0) && list.addList(kTagRecord, criteria);
    if (!built)
        return errorText();
    return sendList(2, 1106, 0, ident, list);
}

// Sends two requests and, if wanted, the position as a third. The first failure ends the sequence,
// so later steps are not sent after a failed one.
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
    if (!playbackCommand(request, 0, nullptr, 3))
        return false;
    request.kind = 8;
    if (!playbackCommand(request, 0, nullptr, 3))
        return false;
    if (!withPosition)
        return true;
    request.kind = 13;
    // With the live option the saved picture is the target, otherwise the current one.
    // parsePictureAnswer sets both to the same number.
    request.setValue(static_cast<uint32_t>(m_liveOption ? m_savedPicture : m_currentPicture));
    return playbackCommand(request, 0, nullptr, 3);
}

// Sends one of the stream requests 2000 to 2006; other types are refused. Each payload starts with
// the type and a flag word, and what follows depends on the type.
bool CKestCommunicator::sendStreamRequest(uint32_t type, uint32_t tag, uint32_t ident, bool flag1, bool flag2,
                                          bool flag4, int64_t value)
{
    if (type < 2000 || type > 2006)
        return false;
    // 18 bytes fit the longest forms, 2002 and 2005: type 4, flags 2, a word of 4 and an i64 of 8.
    // The other types fill 10.
    uint8_t payload[18];
    ox::ByteWriter w(payload, sizeof payload);
    w.u32(type);
    // Three flags share one word as bits 1, 2 and 4, so flag1 together with flag4 gives 5.
    w.u16(static_cast<uint16_t>((flag1 ? 1 : 0) | (flag2 ? 2 : 0) | (flag4 ? 4 : 0)));
    uint32_t lParam = 0;
    if (type == 2002) {
        // The picture number is sent twice, first cut to 32 bits and then in full.
        w.u32(static_cast<uint32_t>(value));
        w.i64(value);
        lParam = 1;
        Trace("GOP Request: %lld\n", static_cast<long long>(value));
    } else if (type == 2005) {
        CTimeStamp local(value);
        // The time is converted to local time first, so the number sent is not the value passed in
        // unless the two agree.
        local.toLocal();
        w.u32(m_exactTime ? 1 : 0);
        w.i64(local.toMs());
    } else if (type == 2006) {
        w.u32(static_cast<uint32_t>(value));
    } else {
        w.u32(0);
    }
    CMoxialCommand header;
    // The written length is used instead of the buffer size, because the shorter forms leave 8
    // bytes unused.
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
    // The value sits under key 1 of the inner list; parse1051Answer looks for the returned one
    // under key 2.
    bool built = addShortPair(list, 1, 1051) && inner.addU16(kTagIndex, 1) && addLongPair(inner, 1, value) &&
                 list.addList(kTagRecord, inner);
    if (!built)
        return errorText();
    return sendList(2, 1051, 0, 0, list);
}

// Reads the value under key 2 from the record groups of the answer. If there is none the call
// still returns true and leaves value as it was, so the caller should set it beforehand. With
// several, the last one stays.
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

bool CKestCommunicator::parseValuePair(uint32_t id)
{
    size_t length = 0;
    const uint8_t* data = answerPayload(length);
    CParamList list;
    if (!kest::attachList(list, data, length))
        return false;
    // Separate flags are needed because 0 is a valid value; the two pairs may come in either
    // order.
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
    // Both values are packed into 8 bytes, key 1 first, whatever their order in the answer.
    ox::ByteWriter w(bytes, sizeof bytes);
    w.u32(v1);
    w.u32(v2);
    // A release of a held-back GOP: the receive path reads it from the stream list.
    m_streamList.add(20, static_cast<int32_t>(id), sizeof bytes, bytes);
    return true;
}

// The 64-bit value goes through a byte writer and is added as raw bytes under tag 2045; the 32-bit
// one follows under 2074.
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

bool CKestCommunicator::requestEventList(uint32_t cameraMask)
{
    // Cleared when the request is made, because parseEventList appends to the list.
    m_eventList.clear();
    uint8_t lowest = 0;
    // The query names a single camera, so the lowest set bit is taken: mask 0x6 gives 1. An empty
    // mask gives 0.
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

// Walks groups, events and fields, three lists deep. Groups or events that cannot be opened are
// skipped, but a camera number other than the live one rejects the answer.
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
                    ox::ByteReader r = f.reader();
                    // The fields must be read in exactly this order, which is that of the bytes in
                    // the item. The year counts from 1900, so 126 means 2026.
                    int hour = r.u8(), minute = r.u8(), day = r.u8(), month = r.u8();
                    int year = r.u8() + 1900, second = r.u8(), ms = r.u16();
                    CTimeStamp t;
                    // A time item that is too short or holds an impossible date leaves haveTime
                    // false, and the event is dropped below.
                    if (r.ok() && t.setDate(day, month, year, hour, minute, second, ms, false)) {
                        record.timeMs = t.toMs();
                        haveTime = true;
                    }
                } else if (f.tag == kTagEventText) {
                    record.text = ox::cp850ToUtf8(f.text());
                } else if (f.tag == kTagLongPair && f.keyU32(key, v)) {
                    // Positions are stored relative to the first picture: 1250 with a first
                    // picture of 1000 gives 250. The unsigned subtraction and the cast make a
                    // number before the first one negative.
                    if (key == 1)
                        record.position = static_cast<int32_t>(v - static_cast<uint32_t>(m_firstPicture));
                    else if (key == 2)
                        record.value = v;
                    else if (key == 3)
                        record.kind = static_cast<int32_t>(v);
                }
                return true;
            });
            if (record.kind < 0 || record.kind > kMaxEventKind)
                record.kind = 0;
            // An event is kept if it has a camera, a valid time and a non-zero value; others are
            // left out without failing the answer.
            if (record.camera >= 0 && haveTime && record.value != 0)
                m_eventList.push_back(std::move(record));
            return true;
        });
        return ok;
    });
    if (!ok)
        return false;
    // The result carries no data and is added for an empty list as well; the events themselves
    // stay in m_eventList.
    addResult(moxial::eValueResult, moxial::eResultEventList);
    return true;
}

// Takes the picture numbers, time and camera values from a picture answer. The members set here
// are what later steps and jumps in playbackCommand start from.
bool CKestCommunicator::parsePictureAnswer(const uint8_t* data, size_t length)
{
    CPictureInfo info;
    // Data that is absent or does not parse is passed over: the call returns true and the members
    // keep their values.
    if (!data || info.parse(data, length) != kPictureParsed)
        return true;
    m_currentPicture = info.pictureNumber;
    m_savedPicture = info.pictureNumber;
    m_firstPicture = info.firstNumber;
    m_lastPicture = info.lastNumber;
    if (!m_liveOption) {
        // Four words, an i64 and two more words fill the 32 bytes. Current and last picture are
        // given relative to the first: 1200 and 1500 with first 1000 become 200 and 500.
        uint8_t record[32];
        ox::ByteWriter w(record, sizeof record);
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
    // All values are cleared first, so cameras for which this picture brings no value read 0 and
    // not that of an earlier picture.
    std::fill(std::begin(m_cameraStreamValues), std::end(m_cameraStreamValues), 0u);
    std::copy_n(info.values.begin(), count, std::begin(m_cameraStreamValues));
    m_lastPictureTimeMs = info.timeMs;
    m_pictureFlags = info.flags;
    return true;
}
