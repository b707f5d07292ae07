/*
 * Copies time, numbers and names of a GOP entry into a picture information record, checks the
 * entry's data against its CRC, and walks the entry's tagged list for station texts and regions.
 * The station number lives with the caller between calls, because texts read at one picture stay
 * in the record for its near neighbours. CStreamPictureInfo keeps that number as a member and
 * passes it to the shared function. A failed CRC is written back into the GOP, so later calls for
 * its other entries see it too.
 */
#include "render/stream/StreamPictureInfo.h"

#include <algorithm>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/Crc.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "protocol/ParamList.h"
#include "tracks/records/ResultEntry.h"

namespace {

constexpr uint16_t kTagStationTexts = 2130;
constexpr uint16_t kTagRegionList = 2140;
constexpr uint16_t kTagRegionEntry = 2153;
constexpr uint8_t kRegionKindRange = 1;
constexpr uint8_t kRegionKindRect = 2;
constexpr uint8_t kInfoFlags = 4;
constexpr int64_t kLastCalendarMs = 265046774399999; // 9999-12-31 23:59:59.999 after 1601

std::string cutName(const std::string& utf8)
{
    // The cut is made in CP850, where a character is one byte, so a limit in bytes cannot split a
    // character as it could in UTF-8.
    return ox::cp850ToUtf8(ox::utf8ToCp850Cut(utf8, CPictureInfo::kNameBytes));
}

} // namespace

void FillStreamPictureInfo(CPictureInfo& info, int64_t& stationNumber, CResultEntry& gop, size_t entryIndex,
                           const std::vector<std::string>* cameraNames)
{
    // An index past the end leaves the record and the station number as they were.
    if (entryIndex >= gop.entries.size())
        return;
    const GopFrameEntry& e = gop.entries[entryIndex];
    const GopDescription& d = gop.description;

    // The calendar covers 1601 to 9999; a time outside shows its nearest end.
    SystemTime local;
    // Only the calendar fields use the clamped time; info.timeMs below keeps the entry's own
    // value.
    CTimeStamp(std::clamp<int64_t>(e.timeMs, 0, kLastCalendarMs)).toLocalSystemTime(local);
    info.day = static_cast<uint8_t>(local.day);
    info.month = static_cast<uint8_t>(local.month);
    info.year = static_cast<uint16_t>(local.year);
    info.hour = static_cast<uint8_t>(local.hour);
    info.minute = static_cast<uint8_t>(local.minute);
    info.second = static_cast<uint8_t>(local.second);
    info.millisecond = static_cast<uint16_t>(local.milliseconds);
    info.timeMs = e.timeMs;
    info.timeText.clear();
    info.version = kStreamInfoVersion;
    info.pictureType = static_cast<uint16_t>(d.pictureType);
    // The mark is the low byte of crcMismatch alone; the higher bits are ignored here and
    // preserved when the mark is set below.
    info.modified = (e.crcMismatch & 0xFF) != 0;
    info.flags = kInfoFlags;

    // A stored CRC of 0 or a GOP without data skips the check, and the picture keeps the mark it
    // already had.
    if (e.dataCrc != 0 && gop.data.length() > 0) {
        const uint64_t size = static_cast<uint64_t>(gop.data.length());
        const uint64_t offset = static_cast<uint64_t>(e.position);
        // The order of the tests matters: a negative position would turn into a huge offset, and
        // size - offset would wrap if offset were larger than size. With 1000 bytes, offset 900
        // and length 200, 200 > 100 puts the entry outside.
        if (e.position < 0 || offset > size || e.length > size - offset) {
            Trace("Stream picture %lld: data at %lld+%u lies outside the GOP's %llu bytes\n",
                  static_cast<long long>(e.frameNumber), static_cast<long long>(e.position), e.length,
                  static_cast<unsigned long long>(size));
            info.modified = true;
        } else if (CCrc32().compute(gop.data.data() + offset, e.length) != e.dataCrc) {
            info.modified = true;
            // The loop also reaches the current entry, and changes the low byte only: 0x1200
            // becomes 0x1201.
            for (GopFrameEntry& other : gop.entries)
                other.crcMismatch = (other.crcMismatch & ~0xFF) | 1;
        }
    }

    info.pictureNumber = static_cast<uint32_t>(e.frameNumber);
    info.cameraNumber = static_cast<uint8_t>(d.cameraNumber);
    info.firstNumber = static_cast<uint32_t>(d.firstFrame);
    info.lastNumber = static_cast<uint32_t>(d.lastFrame);
    info.width = 720;
    info.height = 576;
    info.valueCount = 0;
    info.frameCount = 0;
    info.dataLength = 0;

    if (cameraNames) {
        // With a list given, an index outside it yields "noname"; the GOP's own camera name is
        // used only when there is no list.
        const int32_t camera = static_cast<int32_t>(e.reserved52);
        info.cameraName = (camera >= 0 && static_cast<size_t>(camera) < cameraNames->size())
                         ? cutName((*cameraNames)[static_cast<size_t>(camera)])
                         : std::string("noname");
    } else {
        info.cameraName = cutName(d.cameraName.str());
    }
    info.deviceName = cutName(d.deviceName.str());

    // Texts read at picture 100 stay for pictures 80 to 120 and are dropped at 79 or 121. The
    // subtraction is done in signed 64 bits so that going backwards gives a negative distance.
    const int64_t distance = static_cast<int64_t>(info.pictureNumber) - stationNumber;
    if (distance > CStreamPictureInfo::kStationKeepPictures || distance < -CStreamPictureInfo::kStationKeepPictures) {
        info.infoTexts.clear();
        info.infoLine.clear();
    }
    info.regionRects.clear();

    CParamList list;
    if (!list.attach(e.block.data(), CStreamPictureInfo::kEntryListBytes))
        return;
    // In a do-while loop, continue jumps to the condition, so a skipped item still advances
    // through next().
    do {
        const uint16_t tag = list.getTag();
        if (tag == CParamList::kEndTag)
            break;
        const uint8_t* data = list.getItemData();
        const size_t length = list.getItemLength();
        if (!data)
            continue;
        if (tag == kTagStationTexts) {
            info.parseInfoTags(data, length);
            stationNumber = info.pictureNumber;
            // The station texts end the walk, so a region list is read only if it comes before
            // them.
            break;
        }
        if (tag != kTagRegionList)
            continue;
        CParamList regions;
        if (!regions.attach(data, length))
            continue;
        do {
            if (regions.getTag() == CParamList::kEndTag)
                break;
            const uint8_t* r = regions.getItemData();
            const size_t n = regions.getItemLength();
            if (regions.getTag() != kTagRegionEntry || !r || n < 1)
                continue;
            // The first byte is the kind and 16-bit numbers follow, hence the least lengths: 1 + 2
            // * 2 = 5 for a range, 1 + 4 * 2 = 9 for a rectangle.
            ox::ByteReader reader(r + 1, n - 1);
            if (r[0] == kRegionKindRange && n >= 5) {
                info.regionWidth = reader.u16();
                info.regionHeight = reader.u16();
            } else if (r[0] == kRegionKindRect && n >= 9) {
                std::array<int32_t, 4> rect{};
                for (int32_t& v : rect)
                    v = reader.u16();
                info.regionRects.push_back(rect);
            }
        } while (regions.next());
    } while (list.next());
}

void CStreamPictureInfo::fromGopEntry(CResultEntry& gop, size_t entryIndex, const std::vector<std::string>* cameraNames)
{
    FillStreamPictureInfo(*this, stationNumber, gop, entryIndex, cameraNames);
}

bool StreamPictureInfoDiffers(const CPictureInfo& info, const CPictureInfo* other)
{
    if (!other)
        return false;
    // Time, picture number and regions are left out, so pictures that differ only in those count
    // as equal.
    return info.cameraNumber != other->cameraNumber || info.cameraName != other->cameraName ||
           info.infoLine != other->infoLine || info.flags != other->flags || info.modified != other->modified;
}

bool CStreamPictureInfo::differsFrom(const CStreamPictureInfo* other) const
{
    return StreamPictureInfoDiffers(*this, other);
}
