/*
 * Turns an extended GOP frame in memory into a description, a list of frame entries and a view of
 * the payload. buildFrameList drives the work: parse fills the header members, the offsets are
 * checked against the frame length, and only then are the results written. buildFrameBlocks sorts
 * the extra list into per-frame blocks, which the entry loop picks up by frame index. These steps
 * share the object's members, so one object can work on only one frame at a time.
 */
#include "tracks/records/GopIndex.h"

#include <algorithm>

#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "protocol/ParamList.h"

namespace {

constexpr uint16_t kTagFrameItem = 2020;
constexpr uint16_t kTagFrameIndex = 2042;
constexpr uint16_t kTagFrameData = 10020;
constexpr uint16_t kTagDropped = 10000;
constexpr uint16_t kTagBlockData = 2140;
constexpr uint16_t kTagBlockRest = 2130;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;

uint32_t fourCCFor(uint8_t formatCode)
{
    switch (formatCode) {
    case CPictureInfo::kFormatMpeg2: return ox::fourCC("MPG2");
    case CPictureInfo::kFormatMpeg4: return ox::fourCC("MPG4");
    case CPictureInfo::kFormatMjpeg: return ox::fourCC("MJPG");
    // Any format code not listed above is treated as H264, so a new format needs its own case.
    default: return ox::fourCC("H264");
    }
}

} // namespace

// ---- GopFrameEntry ----

uint32_t GopFrameEntry::kindFromCode(uint32_t kindCode)
{
    // Two numberings are accepted for the same kinds: 1 and 1024 are key frames, 2 and 2048
    // predicted ones. Any other code, such as 4, becomes kOther.
    if (kindCode == 1 || kindCode == 1024)
        return kKey;
    if (kindCode == 2 || kindCode == 2048)
        return kPredicted;
    return kOther;
}

// The order and widths here are the stored layout and must match readFrom. The block starts at
// byte 56, after four 32-bit, three 64-bit and four more 32-bit fields.
void GopFrameEntry::writeTo(ox::ByteWriter& w) const
{
    w.u32(kind);
    w.u32(index);
    w.u32(length);
    w.u32(reserved12);
    w.i64(timeMs);
    w.i64(frameNumber);
    w.i64(position);
    w.u32(recordCrc);
    w.u32(dataCrc);
    w.i32(crcMismatch);
    w.u32(reserved52);
    w.bytes(block.data(), block.size());
    w.u64(blockNumber);
    w.u32(blockCrc);
    w.u32(dataType);
    w.u32(sequence);
}

bool GopFrameEntry::readFrom(ox::ByteReader& r)
{
    // Checked up front so that a short input leaves the entry unchanged instead of half filled.
    if (r.remaining() < kSize) {
        r.skip(kSize); // sets the reader's error
        return false;
    }
    kind = r.u32();
    index = r.u32();
    length = r.u32();
    reserved12 = r.u32();
    timeMs = r.i64();
    frameNumber = r.i64();
    position = r.i64();
    recordCrc = r.u32();
    dataCrc = r.u32();
    crcMismatch = r.i32();
    reserved52 = r.u32();
    r.bytes(block.data(), block.size());
    blockNumber = r.u64();
    blockCrc = r.u32();
    dataType = r.u32();
    sequence = r.u32();
    return true;
}

std::array<uint8_t, GopFrameEntry::kSize> GopFrameEntry::toBytes() const
{
    std::array<uint8_t, kSize> out{};
    ox::ByteWriter w(out.data(), out.size());
    writeTo(w);
    return out;
}

// ---- CGopIndex ----

CGopIndex::CGopIndex() = default;

CGopIndex::~CGopIndex() = default;

int32_t CGopIndex::unitLength(const uint8_t* data, int32_t length)
{
    if (!data || length <= 48)
        return -1;
    ox::ByteReader r(data + 28, 4);
    // A stored 5000 gives 904. A value below 4096 wraps and comes out negative, for example 4000
    // gives -96, so callers must expect negative results besides the -1 for short data.
    return static_cast<int32_t>(r.u32() - 4096u);
}

int64_t CGopIndex::frameTimeBaseMs() const
{
    int64_t correctionSeconds = 0;
    if ((version & 0xFF) >= 2) {
        // The recorder's zone offset less this computer's present one.
        CTimeStamp now;
        now.setNow();
        // With a recorder offset of 3600 s and a local offset of 7200 s the correction is -3600 s,
        // and the method returns 11644470000000. The result depends on this computer's zone
        // setting at the time of the call.
        correctionSeconds = int64_t(zoneSeconds) - now.localOffsetMs() / 1000;
    }
    return (correctionSeconds + kUnixEpochSeconds) * 1000;
}

void CGopIndex::makeFrameBlock(const uint8_t* data, size_t length)
{
    // Cleared for each item so that one without a readable index cannot take over the previous
    // frame's number; such an item is dropped below.
    blockIndex = -1;
    CParamListWriter first, rest;
    first.reset();
    rest.reset();
    CParamList item;
    if (item.attach(data, length)) {
        do {
            uint16_t tag = item.getTag();
            if (tag == CParamList::kEndTag)
                break;
            const uint8_t* itemData = item.getItemData();
            uint16_t itemLength = item.getItemLength();
            if (tag == kTagFrameIndex) {
                ox::ByteReader r(itemData, itemLength);
                uint16_t value = r.u16();
                if (r.ok())
                    blockIndex = value;
            } else if (tag == kTagFrameData) {
                // Frame data goes straight into the first list under a new tag, while the
                // remaining items are collected and then nested behind it as a single item.
                first.add(kTagBlockData, itemLength, itemData);
            } else if (tag != kTagDropped) {
                rest.add(tag, itemLength, itemData);
            }
        } while (item.next());
    }
    // A failure is only traced; the block is still stored from what the first list holds.
    if (!first.addList(kTagBlockRest, rest))
        Trace("GOP index: rest of frame block %d (%zu bytes) does not fit one item\n", blockIndex, rest.getLength());
    if (blockIndex < 0)
        return;
    // Padded with zeros to at least kBlockSize, because buildFrameList copies exactly that many
    // bytes. A longer list is kept whole here but cut by that copy. If two items name the same
    // index, the later one wins.
    std::vector<uint8_t> block(std::max(first.getLength(), GopFrameEntry::kBlockSize), 0);
    std::copy(first.getData(), first.getData() + first.getLength(), block.begin());
    frameBlocks[blockIndex] = std::move(block);
}

void CGopIndex::buildFrameBlocks()
{
    frameBlocks.clear();
    CParamList list;
    if (!extraList.data() || !list.attach(extraList.data(), static_cast<size_t>(extraList.length())))
        return;
    do {
        uint16_t tag = list.getTag();
        if (tag == CParamList::kEndTag)
            break;
        if (tag == kTagFrameItem) {
            makeFrameBlock(list.getItemData(), list.getItemLength());
        } else if (tag == kTagFrameIndex) {
            ox::ByteReader r(list.getItemData(), list.getItemLength());
            uint16_t value = r.u16();
            if (r.ok())
                blockIndex = value;
        }
    } while (list.next());
}

int CGopIndex::buildFrameList(GopDescription& d, GopPayload& payload, const void* framePtr, size_t length)
{
    pictureCursor = 0;
    int r = parse(framePtr, length);
    // Results other than kPictureParsed go back to the caller unchanged; the header members are
    // used only after this point.
    if (r != kPictureParsed)
        return r;
    if (!isExtended)
        return kPictureNoFrame;
    const uint8_t* frame = static_cast<const uint8_t*>(framePtr);

    // Everything the header points at must lie inside the frame.
    ox::ByteReader header(frame, length);
    header.seek(370);
    const size_t recordSize = header.u8();
    // The minimum guarantees that the fixed fields read below fit in one record, and it keeps a
    // size of 0 from reaching the division that follows.
    if (frameCount > 0 && recordSize < kTableRecordMin) {
        Trace("GOP index: frame-table record of %zu bytes is smaller than %zu\n", recordSize, kTableRecordMin);
        return kGopRecordSizeTooSmall;
    }
    // Dividing the space left avoids a product that could overflow. In a 1000-byte frame with the
    // table at 400 and 60-byte records, 10 records fit and 11 are refused.
    if (frameCount > 0 && (tableOffset > length || frameCount > (length - tableOffset) / recordSize)) {
        Trace("GOP index: frame table at %u with %u records of %zu bytes runs past the %zu-byte frame\n", tableOffset,
              frameCount, recordSize, length);
        return kGopTablePastFrame;
    }
    // An offset equal to the length is allowed and gives an empty payload. Past this check the
    // subtraction below cannot wrap.
    if (dataOffset > length) {
        Trace("GOP index: data offset %u lies past the %zu-byte frame\n", dataOffset, length);
        return kGopDataPastFrame;
    }
    const size_t payloadLength = length - dataOffset;
    // The payload length is handed on as an int32, so anything larger must be refused before the
    // cast.
    if (payloadLength > INT32_MAX) {
        Trace("GOP index: payload of %zu bytes is too large\n", payloadLength);
        return kGopFramePastPayload;
    }
    // Without a data base the frames' data offsets count from the payload.
    if (dataBase == 0) {
        for (uint32_t i = 0; i < frameCount; ++i) {
            ox::ByteReader rec(frame + tableOffset + size_t(i) * recordSize, kTableRecordMin);
            uint32_t offset = rec.u32();
            rec.u32();
            uint32_t frameLength = rec.u32();
            // Testing the offset first keeps the subtraction from wrapping. In a 1000-byte
            // payload, 100 bytes at 900 pass and 101 bytes fail.
            if (offset > payloadLength || frameLength > payloadLength - offset) {
                Trace("GOP index: frame %u (%u bytes at %u) lies outside the %zu-byte payload\n", i, frameLength,
                      offset, payloadLength);
                return kGopFramePastPayload;
            }
        }
    }

    // All refusals lie above this line, so a failed call leaves the description and the payload as
    // the caller passed them.
    d.cameraNumber = static_cast<int8_t>(cameraNumber);
    d.cameraName = cameraName;
    d.deviceName = deviceName;
    d.pictureType = static_cast<int16_t>(pictureType);
    d.isVariant0 = isVariant0 ? 1 : 0;
    // Wrapping 64-bit arithmetic: absurd header values cannot overflow.
    const uint64_t count = frameCount;
    // The range assumes that each GOP has as many frames as this one. With numbers 10 to 15,
    // picture number 12, GOP position 100 and 25 frames, it runs from 98 * 25 = 2450 to 103 * 25 +
    // 24 = 2599; this GOP's own frames are 2500 to 2524. With no frames it is 0 to -1.
    const uint64_t firstSteps = static_cast<uint64_t>(int64_t(firstNumber) - int64_t(pictureNumber)) + gopPosition;
    const uint64_t lastSteps = static_cast<uint64_t>(int64_t(lastNumber) - int64_t(pictureNumber)) + gopPosition;
    d.firstFrame = static_cast<int64_t>(firstSteps * count);
    d.lastFrame = static_cast<int64_t>(lastSteps * count + count - 1);
    d.fourCC = fourCCFor(formatCode);
    d.gopOffset = 0;
    d.gopPosition = gopPosition;
    d.sourceValue = sourceValue;
    d.firstNumber = firstNumber;
    header.seek(366);
    d.frameMask = header.u32();
    d.spare3 = 0;

    const int64_t timeBaseMs = frameTimeBaseMs();
    infoTexts.clear();
    buildFrameBlocks();

    uint32_t minSeq = 0, maxSeq = 0;
    for (uint32_t i = 0; i < frameCount; ++i) {
        // Records are recordSize apart but only their first kTableRecordMin bytes are read, so
        // longer records are accepted and their extra bytes ignored.
        ox::ByteReader rec(frame + tableOffset + size_t(i) * recordSize, kTableRecordMin);
        const uint32_t offset = rec.u32();
        const uint32_t sequence = rec.u32();
        const uint32_t frameLength = rec.u32();
        const uint64_t time1970 = rec.u64();
        rec.skip(12);
        const uint16_t kindCode = rec.u16();

        GopFrameEntry e;
        e.kind = GopFrameEntry::kindFromCode(kindCode);
        e.index = i;
        e.length = frameLength;
        // Moves the table's milliseconds since 1970 to a count from 1601, including the zone
        // correction.
        e.timeMs = static_cast<int64_t>(time1970 + static_cast<uint64_t>(timeBaseMs));
        e.frameNumber = static_cast<int64_t>(gopPosition * count + i);
        e.position = static_cast<int64_t>(offset + dataBase);
        e.sequence = sequence;
        // A block is erased once used, so after the loop frameBlocks holds only those whose index
        // has no table record.
        if (auto it = frameBlocks.find(static_cast<int>(i)); it != frameBlocks.end()) {
            std::copy(it->second.begin(), it->second.begin() + GopFrameEntry::kBlockSize, e.block.begin());
            frameBlocks.erase(it);
        }
        // The list is optional, and entries are appended to whatever it already holds, so a caller
        // reusing one must clear it first.
        if (payload.entries)
            payload.entries->push_back(e);
        // The first frame sets both bounds; starting from 0 would leave the minimum stuck at 0.
        if (i == 0) {
            minSeq = maxSeq = sequence;
        } else {
            minSeq = std::min(minSeq, sequence);
            maxSeq = std::max(maxSeq, sequence);
        }
    }
    d.minSequence = minSeq;
    d.maxSequence = maxSeq;
    // Compares the span of the sequence numbers with the frame count, whatever their order: 7, 8,
    // 9 span 2 and match three frames, while 7, 8, 10 span 3 and do not.
    d.isComplete = frameCount > 0 && maxSeq - minSeq == frameCount - 1;

    // Points into the caller's frame without copying, so that buffer must outlive the use of the
    // payload.
    payload.data = frame + dataOffset;
    payload.dataLength = static_cast<int32_t>(payloadLength);
    payload.setupData = setupData;
    payload.setupLength = setupLength;
    d.unitLength = unitLength(payload.data, payload.dataLength);

    dumpPayload(payload);
    return kGopBuilt;
}
