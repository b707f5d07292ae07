// The stream receive path of the recorder handler: GOP answers from the
// communicator's stream list go into the stream channel's slots, and the
// decoder is told what to show according to the stream state.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "protocol/RecorderCodes.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "tracks/records/GopIndex.h"
#include "tracks/records/GopMessage.h"

namespace {

constexpr int32_t kStatusInvalidPictureData = 18;
constexpr int32_t kRawRequestFlag = 300971;
constexpr int32_t kLiveAnswerId = 9;
constexpr int32_t kAnswerKindResync = 24;
constexpr int32_t kAnswerKindPosition = 6;
constexpr int32_t kAnswerKindTimeRange = 3;
constexpr int32_t kAnswerKindTrackOpen = 5;
constexpr uint32_t kKindOther = GopFrameEntry::kOther;
// Picture times beyond this (about year 30000) are not converted.
constexpr int64_t kLatestTimeMs = 900'000'000'000'000;
// Picture numbers are counted on (GOP ranges, positions); beyond this they
// are corrupt.
constexpr int64_t kLargestPictureNumber = int64_t{1} << 48;

bool isBackupFlag(int32_t requestFlag)
{
    return requestFlag == kRawRequestFlag;
}

bool pictureNumberInRange(int64_t n)
{
    return n >= -kLargestPictureNumber && n <= kLargestPictureNumber;
}

bool pictureNumbersInRange(const GopDescription& d, const std::vector<GopFrameEntry>& pictures)
{
    if (!pictureNumberInRange(d.firstFrame) || !pictureNumberInRange(d.lastFrame))
        return false;
    return std::all_of(pictures.begin(), pictures.end(),
                       [](const GopFrameEntry& e) { return pictureNumberInRange(e.frameNumber); });
}

// Rewrites every 8-byte "TIME" of the message's pictures from local time to
// UTC in place. Chunks whose length does not fit are left alone.
void timesToUtc(uint8_t* message, int32_t length)
{
    auto walk = [](uint8_t* data, size_t n, auto&& onChunk) {
        size_t at = 0;
        while (n - at >= 8) {
            uint32_t tag = 0;
            int32_t size = 0;
            std::memcpy(&tag, data + at, 4);
            std::memcpy(&size, data + at + 4, 4);
            if (size < 0 || static_cast<size_t>(size) > n - at - 8)
                return;
            onChunk(tag, data + at + 8, static_cast<size_t>(size));
            at += 8 + static_cast<size_t>(size);
        }
    };
    if (!message || length <= 0)
        return;
    walk(message, static_cast<size_t>(length), [&](uint32_t tag, uint8_t* info, size_t infoLength) {
        if (tag != ox::fourCC("INFO"))
            return;
        walk(info, infoLength, [&](uint32_t pictureTag, uint8_t* pdat, size_t pdatLength) {
            if (pictureTag != ox::fourCC("PDAT"))
                return;
            walk(pdat, pdatLength, [](uint32_t fieldTag, uint8_t* field, size_t fieldLength) {
                if (fieldTag != ox::fourCC("TIME") || fieldLength != 8)
                    return;
                int64_t ms = 0;
                std::memcpy(&ms, field, 8);
                if (ms < 0 || ms > kLatestTimeMs)
                    return;  // no time a clock gives: left as it came
                CTimeStamp stamp(ms);
                stamp.toUtc();
                ms = stamp.toMs();
                std::memcpy(field, &ms, 8);
            });
        });
    });
}

int lowestBit(uint32_t mask)
{
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i))
            return i;
    return -1;
}

// Highest set bit below `count`; 0 when none is set.
int highestBitBelow(uint32_t mask, int count)
{
    for (int i = std::min(count, 32) - 1; i >= 0; --i)
        if (mask & (1u << i))
            return i;
    return 0;
}

int32_t readI32(const uint8_t* data, size_t at)
{
    int32_t v = 0;
    std::memcpy(&v, data + at, 4);
    return v;
}

// The picture numbers [low, high) of an open MPEG-2 GOP's leading B
// pictures: shown before its first key picture, they refer to the last
// anchor of the GOP before it. Empty for a closed GOP (the GOP header before
// its first picture says so) and for other formats.
std::pair<int64_t, int64_t> leadingPictures(const CResultEntry& gop)
{
    if (gop.description.fourCC != ox::fourCC("MPG2") || gop.entries.empty())
        return {0, 0};
    const uint8_t* data = gop.data.data();
    const size_t length = static_cast<size_t>(std::max(gop.data.length(), 0));
    for (size_t i = 0; i + 8 <= length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (data[i + 3] == 0x00)
            break;
        if (data[i + 3] == 0xB8) {
            if (data[i + 7] & 0x40)
                return {0, 0};
            break;
        }
    }
    const auto key = std::find_if(gop.entries.begin(), gop.entries.end(),
                                  [](const GopFrameEntry& e) { return e.kind == GopFrameEntry::kKey; });
    if (key == gop.entries.end())
        return {0, 0};
    int64_t low = key->frameNumber;
    for (const GopFrameEntry& e : gop.entries)
        if (e.kind == kKindOther && e.frameNumber < key->frameNumber)
            low = std::min(low, e.frameNumber);
    return {low, key->frameNumber};
}

// The lowest picture number of a GOP and one past its highest.
std::pair<int64_t, int64_t> pictureSpan(const CResultEntry& gop)
{
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (const GopFrameEntry& e : gop.entries) {
        low = std::min(low, e.frameNumber);
        high = std::max(high, e.frameNumber + 1);
    }
    return {low, high};
}

// `first` and `second`, one after the other, as one GOP: the second's
// leading B pictures decode from the first's last anchor.
void joinGops(const CResultEntry& first, const CResultEntry& second, CResultEntry& out)
{
    CResultEntry joined;
    joined.description = second.description;
    if (joined.data.append(first.data.data(), first.data.length(), second.data.data(), second.data.length()) < 0)
        return;
    joined.entries = first.entries;
    for (GopFrameEntry e : second.entries) {
        e.position += first.data.length();
        joined.entries.push_back(e);
    }
    CGopMessage::SetDisplayOrder(joined.entries);
    joined.loaded = 1;
    out = std::move(joined);
}

}  // namespace

const GopFrameEntry& CComCommandProcessor::entryAtDisplay(const std::vector<GopFrameEntry>& entries, int64_t index)
{
    for (const GopFrameEntry& e : entries)
        if (static_cast<int64_t>(e.index) == index)
            return e;
    return entries[static_cast<size_t>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(entries.size()) - 1))];
}

CDecoderCommand CComCommandProcessor::seekMessage(int64_t offset, bool skippable) const
{
    CDecoderCommand seek;
    seek.code = skippable ? CDecoderCommand::kPositionSkippable : CDecoderCommand::kPosition;
    seek.index = offset;
    return seek;
}

void CComCommandProcessor::dropGop()
{
    m_stream.dropped = true;
    m_stream.requestPending = false;
    m_stream.backupPending = false;
}

bool CComCommandProcessor::receiveStep()
{
    if (!m_communicator)
        return true;
    if (m_sTrackMode && !channel().report().enabled)
        return true;
    applyPendingFilter();
    CValueList& list = m_communicator->streamList();
    const int count = list.count();
    CValueItem* item = list.first();
    // Each answer is read in its item's own bytes (a GOP's times are
    // rewritten there as it is stored); the items are dropped at the end.
    for (int i = 0; i < count && item; ++i, item = item->next()) {
        const CValue& value = item->value();
        uint8_t* data = item->data();
        const int32_t length = data ? value.length : 0;
        switch (value.type) {
        case moxial::eValueStatus:
            // A refused range request ends nothing that plays.
            if (isRangeAnswer(value.id))
                Trace("Unit %d: no track range from request %d.\n", m_unit, value.id);
            else
                evaluateStreamAnswer(value.id, data, static_cast<size_t>(length));
            break;
        case moxial::eValuePicture:
        case moxial::eValuePair:
            m_answerItem = item;
            gopPath(value.type, value.id, data, length);
            m_answerItem = nullptr;
            break;
        case moxial::eValueStreamMark:
            if (value.id == 0 && length >= 8) {
                m_stream.answerKind = readI32(data, 0);
                m_stream.requestFlag = readI32(data, 4);
            }
            break;
        case moxial::eValueFastStream:
        case moxial::eValueFastStreamData:
            // A recorder that never releases must not grow the list without end.
            while (m_pending.count() >= kMaxHeldBackGops) {
                m_pending.removeFirst();
                Trace("Unit %d: held-back GOPs full, dropping the oldest.\n", m_unit);
            }
            m_pending.add(moxial::eValuePicture, value.id, length, data);
            if (value.type == moxial::eValueFastStream && m_running && m_stream.forward)
                m_stream.requestPending = false;
            if (value.type == moxial::eValueFastStreamData)
                executeRecord(moxial::eCmdPictureByValue, m_stream.gopOffset, 0, nullptr, 0);
            break;
        default:
            break;
        }
    }
    list.removeAll();
    return true;
}

void CComCommandProcessor::gopPath(int32_t type, int32_t id, uint8_t* data, int32_t length)
{
    if (type == 1 && isRangeAnswer(id)) {
        takeTrackRange(id, data, length);
        return;
    }
    resetNavigation();
    if (type == 20 && m_pending.count() == 0)
        return;
    if (type == 20 && length < 8)
        return;  // a release too short to name its GOP
    const int slot = channel().freeSlot();
    if (slot < 0) {
        Trace("*** GOP Buffer overflow! Dropping.\n");
        dropGop();
        return;
    }
    const bool live = m_streamState == kStreamLiveStart || m_streamState == kStreamLiveRunning;
    if ((type == 1 && length == 0) || (m_streamState == kStreamLiveStart && id != kLiveAnswerId) ||
        (!live && id == kLiveAnswerId)) {
        Trace("Unit %d: NULL-Picture or ignoring!!\n", m_unit);
        dropGop();
        return;
    }
    m_stream.discarded = false;
    // A backup's GOP (a raw request) is copied, never shown: the GOP and the
    // picture the split shows stay the ones its steps start from.
    const bool copy = m_stream.requestFlag == kRawRequestFlag && m_stream.gopHigh > m_stream.gopLow;
    const int64_t shownLow = m_stream.gopLow, shownHigh = m_stream.gopHigh, shownPosition = m_requestedPosition;
    const uint64_t shownCurrent = m_communicator->currentPicture();
    int useSlot = slot;
    // The bytes reported with the GOP: a GOP answer's own (stored in place),
    // else the release's or the held GOP's that it releases.
    std::vector<uint8_t> message;
    const uint8_t* reported = data;
    int32_t reportedLength = length;
    if (type == 1) {
        if (!storeGop(slot, length, data, id)) {
            Trace("*** Error: Dropping.\n");
            dropGop();
            return;
        }
    } else {
        const int32_t released = readI32(data, 0);
        const int32_t offset = readI32(data, 4);
        message.assign(data, data + length);
        bool shown = false;
        if (m_stream.answerKind == kAnswerKindResync) {
            const int current = channel().report().currentGop;  // read under the channel's mutex
            if (current >= 0 && static_cast<int32_t>(channel().slot(current).entry.description.sourceValue) == released) {
                useSlot = current;
                shown = true;
            }
        }
        if (!shown) {
            bool stored = false;
            while (m_pending.count() > 0) {
                const CValue& held = m_pending.first()->value();
                const uint8_t* heldData = m_pending.first()->data();
                message.assign(heldData, heldData ? heldData + held.length : heldData);
                const int32_t heldId = held.id;
                m_pending.removeFirst();
                stored = storeGop(slot, static_cast<int32_t>(message.size()), message.data(), heldId);
                if (stored &&
                    static_cast<int32_t>(channel().slot(slot).entry.description.sourceValue) == released)
                    break;
            }
            if (!stored) {
                dropGop();
                return;
            }
        }
        reported = message.data();
        reportedLength = static_cast<int32_t>(message.size());
        // The release names the start picture; kept inside the GOP.
        const int64_t pictures = static_cast<int64_t>(channel().slot(useSlot).entry.entries.size());
        m_stream.gopOffset = -std::clamp<int64_t>(offset, 0, std::max<int64_t>(pictures - 1, 0));
        if (m_stream.answerKind == kAnswerKindResync) {
            m_pending.removeAll();
            m_stream.requestPending = false;
        }
    }
    if (m_stream.discarded)
        return;

    CResultEntry& entry = channel().slot(useSlot).entry;
    const int count = static_cast<int>(entry.entries.size());
    // A search answer names its picture by its place in stream order, where
    // a B picture follows the picture shown after it: turn the place into
    // the display index the decoder seeks to.
    if ((m_streamState == kStreamSearch || m_stream.answerKind == kAnswerKindResync) && count > 0) {
        int64_t s = std::clamp<int64_t>(-m_stream.gopOffset, 0, count - 1);
        if (entry.entries[static_cast<size_t>(s)].kind == kKindOther) {
            s = std::max<int64_t>(s - 1, 0);
        } else {
            while (s + 1 < count && entry.entries[static_cast<size_t>(s + 1)].kind == kKindOther)
                ++s;
        }
        s = std::min<int64_t>(s, count - 1);
        m_stream.gopOffset = -s;
        if (m_streamState == kStreamSearch)
            m_streamState = kStreamStep;
    }
    if (type == 1 && !copy && !isBackupFlag(m_stream.requestFlag) && !joinForLeadingPictures(useSlot))
        return;
    reportGop(id, useSlot, reported, reportedLength);
    if (copy) {
        m_stream.gopLow = shownLow;
        m_stream.gopHigh = shownHigh;
        m_requestedPosition = shownPosition;
        m_communicator->setStreamPictures(m_communicator->firstPicture(), m_communicator->lastPicture(), shownCurrent);
    }
    // A backup's GOP is not shown and leaves the stream state alone: a
    // step's request outstanding behind it is shown when its GOP comes.
    const bool backupGop = isBackupFlag(m_stream.requestFlag);
    if (m_stream.answerKind == kAnswerKindPosition)
        m_streamState = kStreamIdle;
    const bool handed = !backupGop && sendStateMessages(useSlot);
    // A copied GOP leaves the shown one as it was; any other is the stored
    // GOP, which a step inside it only seeks in when the decoder has it.
    if (!copy)
        m_stream.gopWithDecoder = handed;
}

bool CComCommandProcessor::joinForLeadingPictures(int slot)
{
    CResultEntry& entry = channel().slot(slot).entry;
    const bool step = m_streamState == kStreamStep || m_streamState == kStreamSearch;
    if (entry.entries.empty() || !step || m_running || m_sTrackMode) {
        m_leadTarget = -1;
        m_stream.leadLow = m_stream.leadHigh = 0;
        return true;
    }
    const int64_t target =
        m_leadTarget >= 0 ? m_leadTarget : entryAtDisplay(entry.entries, -m_stream.gopOffset).frameNumber;
    const CResultEntry single = entry;
    const auto [low, high] = pictureSpan(single);
    const auto lead = leadingPictures(single);
    const bool leading = target >= lead.first && target < lead.second;
    const auto [lastLow, lastHigh] = pictureSpan(m_lastGop);
    const auto lastLead = leadingPictures(m_lastGop);
    bool joined = false;
    if (!m_lastGop.entries.empty() && lastHigh == low && leading) {
        joinGops(m_lastGop, single, entry);
        joined = true;
    } else if (!m_lastGop.entries.empty() && high == lastLow && target >= lastLead.first && target < lastLead.second) {
        joinGops(single, m_lastGop, entry);
        joined = true;
    } else if (leading && low > static_cast<int64_t>(m_communicator->firstPicture()) && m_leadTarget < 0) {
        // The GOP before it comes first; this one waits beside it.
        Trace("Unit %d: picture %lld refers to the GOP before its own: asking for it\n", m_unit,
              static_cast<long long>(target));
        m_lastGop = single;
        m_leadTarget = target;
        m_stream.gopWithDecoder = false;
        m_stream.requestPending = true;
        m_communicator->sendStreamRequest(moxial::eComStreamGop, static_cast<uint32_t>(m_stream.requestFlag), 0, true,
                                          false, false, low - 1);
        return false;
    }
    m_leadTarget = -1;
    // What the slot cannot show alone: the leading B pictures of its first GOP.
    const std::pair<int64_t, int64_t> firstLead = joined && lastHigh == low ? lastLead : lead;
    m_stream.leadLow = firstLead.first;
    m_stream.leadHigh = firstLead.second;
    m_lastGop = single;
    const CResultEntry& shown = entry;
    if (joined) {
        // The joined GOP's place of the target, and its span.
        const auto [joinedLow, joinedHigh] = pictureSpan(shown);
        for (const GopFrameEntry& e : shown.entries)
            if (e.frameNumber == target)
                m_stream.gopOffset = -static_cast<int64_t>(e.index);
        m_stream.gopLow = joinedLow;
        m_stream.gopHigh = joinedHigh;
        for (const GopFrameEntry& e : shown.entries) {
            if (e.frameNumber == joinedLow)
                m_stream.firstTime = e.timeMs;
            if (e.frameNumber == joinedHigh - 1)
                m_stream.lastTime = e.timeMs;
        }
    }
    return true;
}

bool CComCommandProcessor::sendStateMessages(int slot)
{
    if (channel().slot(slot).entry.entries.empty())
        return false;  // an ignored GOP: nothing to show
    const int64_t start = -m_stream.gopOffset;
    CDecoderCommand ready;
    ready.code = CDecoderCommand::kGopReady;
    ready.slot = slot;
    std::vector<CDecoderCommand> messages;
    switch (m_streamState) {
    case kStreamStep:
    case kStreamPlayRequested:
    case kStreamSearch: {
        messages.push_back(ready);
        messages.push_back(seekMessage(std::max<int64_t>(start + m_stream.seekExtra, 0), m_stream.requestFlag == 6));
        m_stream.seekExtra = 0;
        if (m_streamState == kStreamPlayRequested) {
            CDecoderCommand play;
            play.code = CDecoderCommand::kPlay;
            play.forward = m_stream.forward ? 1 : 0;
            messages.push_back(play);
            m_streamState = kStreamPlaying;
        }
        break;
    }
    case kStreamPlaying:
        ready.append = m_communicator && m_communicator->getStreamExtension() ? 0 : 1;
        messages.push_back(ready);
        if (m_communicator && m_communicator->getStreamExtension())
            messages.push_back(seekMessage(start, false));
        break;
    case kStreamLiveStart: {
        messages.push_back(ready);
        messages.push_back(seekMessage(0, false));
        CDecoderCommand play;
        play.code = CDecoderCommand::kPlay;
        play.forward = 1;
        messages.push_back(play);
        m_streamState = kStreamLiveRunning;
        m_running = true;
        break;
    }
    case kStreamLiveRunning:
        ready.append = 1;
        ready.flush = 1;
        messages.push_back(ready);
        break;
    default:
        return false;  // idle: the GOP waits in its free slot
    }
    channel().setInUse(slot, true);
    postToChannel(messages);
    return true;
}

bool CComCommandProcessor::storeGop(int slot, int32_t length, uint8_t* data, int32_t requestCode)
{
    CDecoderCommandQueue& ch = channel();
    const bool attached = ch.report().enabled != 0;
    if (m_stream.started && !attached) {
        ch.releaseUnheld();
        CCommandSnapshot stop;
        queueCommand(stop);
        m_running = false;
        m_stream.discarded = true;
        Trace("Unit %d: MPEG Com not active!\n", m_unit);
        return true;
    }
    if (attached && !m_stream.started) {
        Trace("Unit %d: MPEG Com has started now.\n", m_unit);
        m_stream.started = true;
    }
    m_stream.requestPending = false;
    m_stream.backupPending = false;
    m_stream.searchCopy = m_stream.search;
    CResultEntry& entry = ch.slot(slot).entry;
    entry.Clear();
    GopDescription description;

    if (!m_sTrackMode && !(m_communicator && m_communicator->directStream())) {
        timesToUtc(data, length);
        const int result = CGopMessage::Parse(data, length, description, entry.data, entry.entries);
        switch (result) {
        case eGopMessageOk:
            break;
        case eGopMessageBadChunks:
            Trace("Unit %d: MPEG Dec1 resolve error!\n", m_unit);
            entry.Clear();
            return false;
        case eGopMessageNoInfo:
            Trace("Unit %d: MPEG no info!\n", m_unit);
            entry.Clear();
            return false;
        case eGopMessageOffsetPastData:
        case eGopMessageOffsetBack:
            // Offsets that do not give real picture spans.
            postStatus(kStatusInvalidPictureData);
            entry.Clear();
            return false;
        default:
            Trace("Unit %d: MPEG Dec2 failed!\n", m_unit);
            entry.Clear();
            return false;
        }
        m_stream.gopOffset = static_cast<int32_t>(description.gopOffset);
    } else {
        CGopIndex index;
        GopPayload payload;
        payload.entries = &entry.entries;
        if (index.buildFrameList(description, payload, data, static_cast<size_t>(std::max(length, 0))) != kGopBuilt) {
            postStatus(kStatusInvalidPictureData);
            entry.Clear();
            return false;
        }
        if (payload.dataLength > 0 && entry.data.append(payload.data, payload.dataLength) < 0) {
            entry.Clear();
            return false;
        }
        CGopMessage::SetDisplayOrder(entry.entries);
        entry.SetSetup(payload.setupData, payload.setupLength);
        m_stream.gopNumber = static_cast<int64_t>(description.gopPosition);
        const int count = static_cast<int>(entry.entries.size());
        const uint32_t mask = description.frameMask;
        if (requestCode == 2000 || requestCode == 3102) {
            m_stream.gopOffset = mask != 0 && !m_stream.search ? -std::max(lowestBit(mask), 0) : 0;
        } else if (requestCode == 2001 || requestCode == 3103) {
            if (m_stream.search)
                m_stream.gopOffset = 0;
            else if (mask == 0)
                m_stream.gopOffset = -(count - 1);
            else
                m_stream.gopOffset = -highestBitBelow(mask, count);
        }
    }
    if (!pictureNumbersInRange(description, entry.entries)) {
        Trace("Unit %d: MPEG picture numbers out of range!\n", m_unit);
        postStatus(kStatusInvalidPictureData);
        entry.Clear();
        return false;
    }
    const uint32_t fourCC = description.fourCC;
    const char* name = reinterpret_cast<const char*>(&fourCC);
    if (m_lastDataType != std::string(name, 4)) {
        int32_t format = 0;
        if (fourCC == ox::fourCC("MPG2"))
            format = 1;
        else if (fourCC == ox::fourCC("MPG4"))
            format = 2;
        else if (fourCC == ox::fourCC("MJPG"))
            format = 3;
        post(22, format);
        m_lastDataType.assign(name, 4);
    }

    const int count = static_cast<int>(entry.entries.size());
    if (count > 0)
        m_gopLength = count;  // an empty GOP keeps the last length
    if (entry.data.length() > 0) {
        if (m_stream.ignoreGop) {
            Trace("Unit %d: ignoring GOP.\n", m_unit);
            entry.data.clear();
            entry.entries.clear();
            m_stream.discarded = true;
            // This GOP answered the superseded request: the next one is shown.
            m_stream.ignoreGop = false;
            return true;
        }
        if (fourCC == ox::fourCC("MPG4")) {
            const uint8_t zeros[4] = {0, 0, 0, 0};
            entry.data.append(zeros, 4);
        }
        m_byteSum += entry.data.length();
        m_pictureSum += count;
        if (m_pictureSum > 1000000) {
            m_byteSum /= 2;
            m_pictureSum /= 2;
        }
    }
    if (m_stream.gopOffset > 0)
        m_stream.gopOffset = 0;
    else if (count > 0 && m_stream.gopOffset < 1 - count)
        m_stream.gopOffset = 1 - count;
    entry.description = description;
    if (count == 0) {
        Trace("Unit %d: MPEG no body data!\n", m_unit);
        return false;
    }
    const auto& pictures = entry.entries;
    // The GOP holds the pictures from its lowest number on: in an open GOP
    // the key picture that comes first is shown after the pictures before it.
    m_stream.gopLow = pictures.front().frameNumber;
    for (const GopFrameEntry& e : pictures)
        m_stream.gopLow = std::min(m_stream.gopLow, e.frameNumber);
    m_stream.gopHigh = m_stream.gopLow + count;
    m_stream.firstTime = pictures.front().timeMs;
    m_stream.lastTime = pictures.back().timeMs;
    for (const GopFrameEntry& e : pictures)
        if (e.frameNumber == m_stream.gopHigh - 1)
            m_stream.lastTime = e.timeMs;
    m_stream.averageInterval = GopMeanInterval(m_stream.firstTime, m_stream.lastTime, count);
    m_stream.lastGopTime = now();
    const size_t start = static_cast<size_t>(-m_stream.gopOffset);
    m_communicator->setCurrentPictureTime(m_sTrackMode ? pictures[start].timeMs : pictures.back().timeMs);
    return true;
}

bool CComCommandProcessor::isRangeAnswer(int32_t id) const
{
    return m_stream.answerKind == kAnswerKindTimeRange && (id == 2000 || id == 2001);
}

bool CComCommandProcessor::requestTrackRange()
{
    m_stream.rangeSeen = 0;
    // The last GOP first: the recorder's current GOP stays the first one,
    // where the track has just opened.
    return m_communicator->sendStreamRequest(2001, 0, kAnswerKindTimeRange, false, false, false, 0) &&
           m_communicator->sendStreamRequest(2000, 0, kAnswerKindTimeRange, false, false, false, 0);
}

void CComCommandProcessor::takeTrackRange(int32_t id, const uint8_t* data, int32_t length)
{
    std::vector<uint8_t> message(data, data + std::max(length, 0));
    GopDescription description;
    CByteBuffer pictureData;
    std::vector<GopFrameEntry> pictures;
    if (!m_communicator->directStream()) {
        timesToUtc(message.data(), length);
        if (CGopMessage::Parse(message.data(), length, description, pictureData, pictures) != eGopMessageOk)
            pictures.clear();
    } else {
        CGopIndex index;
        GopPayload payload;
        payload.entries = &pictures;
        if (index.buildFrameList(description, payload, message.data(), message.size()) != kGopBuilt)
            pictures.clear();
    }
    if (pictures.empty()) {
        Trace("Unit %d: no track range in GOP %d.\n", m_unit, id);
        return;
    }
    // The whole track: from the first GOP's earliest picture to the last
    // GOP's latest one.
    const auto [early, late] = std::minmax_element(
        pictures.begin(), pictures.end(), [](const GopFrameEntry& a, const GopFrameEntry& b) { return a.timeMs < b.timeMs; });
    if (id == 2000) {
        m_stream.rangeFirstTime = early->timeMs;
        m_stream.rangeSeen |= 1;
    } else {
        m_stream.rangeLastTime = late->timeMs;
        m_stream.rangeSeen |= 2;
    }
    if (m_stream.rangeSeen != 3)
        return;
    int64_t range[2] = {m_stream.rangeFirstTime, m_stream.rangeLastTime};
    post(2, 2, range, sizeof range);
    Trace("Unit %d: track range %lld to %lld.\n", m_unit, static_cast<long long>(range[0]),
          static_cast<long long>(range[1]));
}

void CComCommandProcessor::postPosition(int64_t number, int64_t time)
{
    // {i32 position, i32 length, i32 request flag, (pad), i64 time, i32 flags, (pad)}
    uint8_t record[32] = {};
    const int64_t first = static_cast<int64_t>(m_communicator->firstPicture());
    const int32_t position = static_cast<int32_t>(number - first);
    const int32_t length = static_cast<int32_t>(static_cast<int64_t>(m_communicator->lastPicture()) - first);
    std::memcpy(record, &position, 4);
    std::memcpy(record + 4, &length, 4);
    std::memcpy(record + 8, &m_stream.requestFlag, 4);
    std::memcpy(record + 16, &time, 8);
    post(5, 0, record, sizeof record);
}

void CComCommandProcessor::reportGop(int32_t id, int slot, const uint8_t* data, int32_t length)
{
    CResultEntry& entry = channel().slot(slot).entry;
    auto& pictures = entry.entries;
    const GopDescription& d = entry.description;
    const int count = static_cast<int>(pictures.size());
    auto takeNumbers = [&](const GopFrameEntry& start) {
        m_communicator->setStreamPictures(static_cast<uint64_t>(d.firstFrame), static_cast<uint32_t>(d.lastFrame),
                                          static_cast<uint64_t>(start.frameNumber));
        m_communicator->setFirstGopNumber(static_cast<int32_t>(d.firstNumber));
    };
    if (m_stream.answerKind == kAnswerKindPosition) {
        if (count == 0)
            return;
        if (m_stream.searchCopy && m_stream.gopOffset == 0) {
            // Skip the pictures that show before the first key picture.
            for (int k = 0; k < count; ++k) {
                if (pictures[static_cast<size_t>(k)].kind != GopFrameEntry::kKey)
                    continue;
                int n = 0;
                for (int j = k + 1; j < count && pictures[static_cast<size_t>(j)].kind == kKindOther &&
                                    pictures[static_cast<size_t>(j)].timeMs < pictures[static_cast<size_t>(k)].timeMs;
                     ++j)
                    ++n;
                m_stream.gopOffset = -std::min(n, count - 1);
                break;
            }
        }
        const GopFrameEntry& start = entryAtDisplay(pictures, -m_stream.gopOffset);
        takeNumbers(start);
        if (entry.data.length() == 0)
            postPosition(start.frameNumber, start.timeMs);
        postGop(0, data, length);
        return;
    }
    if (count == 0) {
        Trace("Unit %d: NO GOP DATA IN VECTOR!\n", m_unit);
        return;
    }
    // The start offset is the display index the decoder is told to show.
    const GopFrameEntry& start = entryAtDisplay(pictures, -m_stream.gopOffset);
    if (!m_stream.ignoreGop) {
        m_requestedPosition = start.frameNumber;
        m_stream.positioned = true;
        m_stream.stepFrom = -1;
        takeNumbers(start);
        if (entry.data.length() == 0)
            postPosition(start.frameNumber, start.timeMs);
    }
    if (m_stream.answerKind == kAnswerKindTrackOpen) {
        m_trackOpen = true;
        m_filter.reset();
        m_filter.setIdentifier(id);
        bindCriteria(m_filter);
        const int32_t track = m_communicator->currentTrack();
        if (track >= 0 && m_communicator->stateRecord()->FindTrack(track))
            post(3, m_communicator->stateRecord()->FindTrack(track)->GetNumber());
        if (entry.data.length() > 0)
            m_streamState = kStreamStep;
        Trace("Unit %d: Track open(3).\n", m_unit);
    }
    m_stream.ignoreGop = false;
    postGop(1, data, length);
}

void CComCommandProcessor::postGop(int32_t id, const uint8_t* data, int32_t length)
{
    // The answer's own bytes are not read after it is posted: they move.
    const bool own = m_answerItem && answers() && data && length > 0 && m_answerItem->data() == data &&
                     m_answerItem->value().length == length;
    if (own ? !answers()->addTaking(1, id, *m_answerItem) : !post(1, id, data, static_cast<size_t>(length)))
        return;
    // Requests go out one at a time and are answered in order; a GOP's mark
    // carries the flag of the request sent last, which for the answer to a
    // request is that request's own. A backup tells by it the GOPs the split
    // asked for before the backup's first one (CommandFlag 300971). A search
    // track's records and releases carry no flag of their own: not marked.
    if (!m_sTrackMode)
        answers()->last()->setRequestFlag(m_stream.requestFlag);
}
