/*
 * Finds the first and last usable groups of a stream file by reading one buffer near its start and
 * one at its end, so the middle of a large file stays unread. One walker serves both: it stops at
 * the first hit for the start and keeps overwriting its hit for the end. File time and frame count
 * then come from the difference of the two headers, not from counting.
 */
#include "morvik/port/stream/FileEnds.h"

#include <memory>
#include <new>

#include "morvik/Morvik.h"
#include "morvik/port/stream/StreamFormat.h"

namespace morvik {
namespace {

constexpr uint32_t kMaxScanPayload = 102400;

struct Found {
    bool any = false;
    uint32_t position = 0; // in the buffer
    GroupHeader group;
};

enum class Walk { eDone, eRanPast };

// Walks the buffer; stops at the first usable group when `firstOnly`.
Walk walk(const uint8_t* data, uint32_t length, bool audioOnly, bool firstOnly, Found& found, bool& olderKey)
{
    uint32_t pos = 0;
    // Testing the length first keeps the unsigned subtraction from wrapping on a buffer shorter
    // than a header.
    while (length >= uint32_t(kGroupHeaderBytes) && pos <= length - kGroupHeaderBytes) {
        const uint8_t* p = data + pos;
        if (le32(p) != kGroupMarker) {
            ++pos;
            continue;
        }
        const GroupHeader g = GroupHeader::parse(p);
        // The scan sees the stored fields, biases included.
        const int32_t sub = wrapSub(g.subNumber, kBias);
        if (sub != kSubOrdinary && sub != kSubOlderKey) {
            pos += kGroupHeaderBytes;
            continue;
        }
        if (sub == kSubOlderKey)
            olderKey = true;
        // In 64 bits a stored count below the bias turns negative, and the frame loop then does
        // not run at all.
        const int64_t count = int64_t(uint32_t(g.frameCount)) - kBias;
        uint64_t at = uint64_t(pos) + kGroupHeaderBytes;
        bool usable = audioOnly;
        bool broken = false;
        for (int64_t i = 0; i < count; ++i) {
            // Running past the buffer ends the walk, but a group found earlier stays in `found`.
            if (at + kFrameHeaderBytes > length)
                return Walk::eRanPast;
            const FrameHeader fh = FrameHeader::parse(data + at);
            // A length over the limit discredits the whole group, so the search resumes right
            // behind its header instead of jumping by that length.
            if (fh.payloadLength > kMaxScanPayload) {
                broken = true;
                break;
            }
            at += kFrameHeaderBytes + fh.payloadLength;
            if (at > length)
                return Walk::eRanPast;
            if (isKeyGroup(g.type) && isVideoFrame(fh.type))
                usable = true;
        }
        if (broken) {
            pos += kGroupHeaderBytes;
            continue;
        }
        if (usable) {
            found.any = true;
            found.position = pos;
            found.group = g;
            if (firstOnly)
                return Walk::eDone;
        }
        pos = uint32_t(at > pos + uint64_t(kGroupHeaderBytes) ? at : pos + kGroupHeaderBytes);
    }
    return Walk::eDone;
}

} // namespace

// `out` is reset first and filled as the scan goes, so after an error it may hold the start values
// without the end values.
int32_t scanFileEnds(FileSource& file, uint32_t dataStart, bool audioOnly, FileEnds& out)
{
    out = FileEnds{};
    out.dataStart = dataStart;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFileScanBytes]);
    if (!buffer)
        return MORVIK_ERR_MEMORY;
    const uint32_t fileSize = file.size();
    if (dataStart >= fileSize)
        return MORVIK_ERR_NO_GROUP;

    // The start: the first usable group.
    uint32_t n = file.readAt(dataStart, buffer.get(), kFileScanBytes);
    Found first;
    if (walk(buffer.get(), n, audioOnly, true, first, out.olderKeyKind) == Walk::eRanPast && !first.any)
        return MORVIK_ERR_NO_GROUP;
    if (!first.any)
        return MORVIK_ERR_NO_GROUP;
    out.dataStart = dataStart + first.position;
    out.firstFrameNumber = first.group.frameNumber;
    out.firstStamp = first.group.stamp;
    out.firstSpecial = first.group.special3;

    // The end: the last usable group of the file's last bytes. A group cut
    // off by the file's end (an interrupted capture) ends the walk there.
    const uint32_t tailStart =
        fileSize - out.dataStart > kFileScanBytes ? fileSize - kFileScanBytes : out.dataStart;
    // A file of 5,000,000 bytes is read from 1,928,000. A short file is read from its first usable
    // group, so first and last may be the same group.
    n = file.readAt(tailStart, buffer.get(), kFileScanBytes);
    Found last;
    walk(buffer.get(), n, audioOnly, false, last, out.olderKeyKind);
    if (!last.any)
        return MORVIK_ERR_NO_GROUP;
    const GroupHeader& g = last.group;
    out.lastFrameNumber = g.frameNumber;
    out.lastStamp = g.stamp;
    out.lastSpecial = g.special3;
    out.lastKeyPosition = tailStart + last.position;
    out.fileTime = int32_t(uint32_t(g.stamp) - uint32_t(out.firstStamp));
    const int32_t frames = int32_t(uint32_t(g.frameCount) - kBias);
    const int32_t shift = g.subNumber & 0x1F;
    // For example, a first number of 1000 and a last group numbered 1100 with 8 frames and a shift
    // of 1 give 1100 - 1000 - 1 + 4 = 103.
    out.totalFrames = int32_t(uint32_t(g.frameNumber) - uint32_t(out.firstFrameNumber) - 1u +
                              uint32_t(frames >= 0 ? frames >> shift : 0));
    return 0;
}

} // namespace morvik
