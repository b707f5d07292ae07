/*
 * Estimates the space a backup needs and cuts an MPEG-1/2 GOP in two at a part boundary. A message
 * is parsed into a description, the picture data and one entry per stored picture; sizing needs
 * the data length and entry count, while cutting copies byte ranges of the data and builds two new
 * messages from them. Both halves keep the original description, and the second has its GOP header
 * and temporal references rewritten to fit the pictures left in it.
 */
#include "lib_communication/split/stream/BackupParts.h"

#include <algorithm>

#include "core/data/ByteBuffer.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/GopMessage.h"

namespace ox {

namespace {

// Picture kinds of a GOP message ("FRTP").
constexpr uint32_t kKindKey = 1, kKindKeyAlt = 16, kKindB = 4;

struct ParsedGop {
    GopDescription description;
    CByteBuffer data;
    std::vector<GopFrameEntry> entries;

    bool parse(const std::vector<uint8_t>& message)
    {
        // The size test keeps the cast to int32_t from overflowing. A message without entries
        // counts as a failed parse, so callers can read entries[0] without a check of their own.
        return message.size() <= INT32_MAX &&
               CGopMessage::Parse(message.data(), static_cast<int32_t>(message.size()), description, data, entries) ==
                   eGopMessageOk &&
               !entries.empty();
    }
};

GopMessagePicture pictureOf(const GopFrameEntry& e, uint32_t offset)
{
    GopMessagePicture p;
    p.timeMs = e.timeMs;
    p.number = e.frameNumber;
    p.offset = offset;
    p.kind = e.kind;
    p.dataType = e.dataType;
    if (!(e.block[0] == 0xFF && e.block[1] == 0xFF))
        p.extension.emplace(e.block.begin(), e.block.end());
    return p;
}

bool startCodeAt(const std::vector<uint8_t>& b, size_t i, uint8_t code)
{
    return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code;
}

} // namespace

int64_t BackupSpaceNeeded(int64_t first, int64_t last, int32_t pictureKb, int64_t partSize, bool gops)
{
    const int64_t records = CMpegTrackAccess::RecordSizeOf(CMpegTrackAccess::kCreatedVersion) +
                            CMpegTrackAccess::kExtensionRecordBytes;
    const int64_t perPicture = (std::max<int64_t>(pictureKb, 0) + 1) * 1024 + 2 * records;
    const int64_t perPart = CMpegTrackAccess::kIndexDataStart + kTrackPartOverheadBytes;
    // Pictures 10 to 19 give 10 in either order; for GOP tracks 2 * 50 more are added, which makes
    // 110.
    const int64_t pictures = (last > first ? last - first : first - last) + 1 + (gops ? 2 * kLongestGopPictures : 0);
    int64_t bytes = pictures * perPicture + perPart;
    // The quotient counts the full parts; each adds its own fixed bytes and one repeated picture.
    // A partSize of 0 has to skip this, as it would divide by zero.
    if (partSize > 0)
        bytes += bytes / partSize * (perPart + perPicture);
    return bytes;
}

int64_t GopBytesInTrack(const std::vector<uint8_t>& message)
{
    ParsedGop gop;
    if (!gop.parse(message))
        return static_cast<int64_t>(message.size());
    const int64_t records = CMpegTrackAccess::RecordSizeOf(CMpegTrackAccess::kCreatedVersion) +
                            CMpegTrackAccess::kExtensionRecordBytes;
    return gop.data.length() + records * static_cast<int64_t>(gop.entries.size());
}

bool CutOpenGop(const std::vector<uint8_t>& message, std::vector<uint8_t>& lead, std::vector<uint8_t>& rest)
{
    lead.clear();
    rest.clear();
    ParsedGop gop;
    if (!gop.parse(message))
        return false;
    const std::vector<GopFrameEntry>& e = gop.entries;
    if (e[0].kind != kKindKey && e[0].kind != kKindKeyAlt)
        return false;
    // The leading B pictures follow the key picture in the stream.
    size_t end = 1;
    while (end < e.size() && e[end].kind == kKindB)
        ++end;
    const size_t dropped = end - 1;
    if (dropped == 0)
        return false;
    const std::vector<uint8_t> data(gop.data.data(), gop.data.data() + gop.data.length());
    const auto offsetOf = [&](size_t i) {
        return i < e.size() ? static_cast<size_t>(e[i].position) : data.size();
    };
    // The GOP header before the key picture: open and not marked broken.
    size_t flags = 0;
    // A GOP header is four start code bytes and then a 25-bit time code, so closed_gop is bit 0x40
    // and broken_link bit 0x20 of byte 7. The search ends at the second picture's offset, and i +
    // 8 <= size makes sure that byte exists.
    for (size_t i = 0; i < offsetOf(1) && flags == 0; ++i)
        if (startCodeAt(data, i, 0xB8) && i + 8 <= data.size())
            flags = i + 7;
    if (flags == 0 || (data[flags] & 0x60) != 0)
        return false;

    std::vector<GopMessagePicture> leadPictures;
    for (size_t i = 0; i < end; ++i)
        leadPictures.push_back(pictureOf(e[i], static_cast<uint32_t>(offsetOf(i))));
    lead = CGopMessage::Build(gop.description, leadPictures, data.data(), offsetOf(end));

    // The rest: the key picture, then the pictures after the leading ones.
    const size_t keyEnd = offsetOf(1), cut = offsetOf(end) - keyEnd;
    std::vector<uint8_t> restData(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keyEnd));
    restData.insert(restData.end(), data.begin() + static_cast<std::ptrdiff_t>(offsetOf(end)), data.end());
    restData[flags] |= 0x40;  // closed_gop: no picture refers to the GOP before
    std::vector<GopMessagePicture> restPictures{pictureOf(e[0], static_cast<uint32_t>(offsetOf(0)))};
    // Later pictures move down by the bytes cut out: with the key picture ending at 5000 and the B
    // pictures at 9000, cut is 4000 and the picture at 9000 lands at 5000.
    for (size_t i = end; i < e.size(); ++i)
        restPictures.push_back(pictureOf(e[i], static_cast<uint32_t>(offsetOf(i) - cut)));
    // Each picture's temporal reference (10 bits after its start code)
    // counts without the dropped pictures.
    for (size_t k = 0; k < restPictures.size(); ++k) {
        const size_t from = restPictures[k].offset;
        const size_t to = k + 1 < restPictures.size() ? restPictures[k + 1].offset : restData.size();
        for (size_t i = from; i + 5 < to; ++i) {
            if (!startCodeAt(restData, i, 0x00))
                continue;
            const uint32_t reference = (uint32_t(restData[i + 4]) << 2) | (restData[i + 5] >> 6);
            // With two pictures dropped, reference 5 (bytes 0x01, 0x40) becomes 3 (0x00, 0xC0).
            // The mask keeps the result in 10 bits. The low six bits of the second byte belong to
            // other fields and are kept.
            const uint32_t lowered = (reference - static_cast<uint32_t>(dropped)) & 0x3FF;
            restData[i + 4] = static_cast<uint8_t>(lowered >> 2);
            restData[i + 5] = static_cast<uint8_t>((restData[i + 5] & 0x3F) | ((lowered & 3) << 6));
            break;
        }
    }
    rest = CGopMessage::Build(gop.description, restPictures, restData.data(), restData.size());
    return true;
}

} // namespace ox
