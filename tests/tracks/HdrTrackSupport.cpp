/*
 * Builds GOP records in memory and runs ffmpeg to make and decode elementary streams for the track
 * tests. buildRecord turns the frames into a tagged list, a frame table and a payload, then joins
 * them behind an extended header in the order that the offsets stored in that header promise. Its
 * overload for a Gop converts the frames and hands them on, while patternFrames supplies frames
 * that need no encoder. On the ffmpeg side, decodedPictures counts what pictureCrcs returns, and
 * gives that count only when no error text was collected.
 */
#include "HdrTrackSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "support/TestSupport.h"

namespace hdrtest {

namespace {
constexpr size_t kHeaderBytes = 8192;
constexpr uint16_t kTableOffset = 512;
} // namespace

std::vector<uint8_t> buildRecord(const std::vector<uint8_t>& setup, const std::vector<RecordFrame>& frames,
                                 const RecordOptions& o)
{
    recwrite::ListWriter list;
    if (o.withBlocks) {
        for (uint32_t i = 0; i < frames.size(); ++i) {
            recwrite::ListWriter item;
            item.addU16(2042, static_cast<uint16_t>(i));
            item.addText(10020, gopstream::blockText(o.gopNumber, i));
            list.addList(2020, item);
        }
    }
    const std::vector<uint8_t> listBytes = list.bytes();

    std::vector<uint8_t> table;
    std::vector<uint8_t> payload;
    ox::ByteWriter t(table);
    for (uint32_t i = 0; i < frames.size(); ++i) {
        // Taken before this frame's bytes are appended, so it is the frame's offset within the
        // payload: frames of 60 and 40 bytes get 0 and 60.
        t.u32(static_cast<uint32_t>(payload.size()));
        t.u32(o.firstSequence + i);
        t.u32(static_cast<uint32_t>(frames[i].bytes.size()));
        t.u64(o.startTimeMs1970 + uint64_t(o.firstSequence + i) * o.frameMs);
        t.zeros(12);
        t.u16(frames[i].kindCode);
        // The fields above fill 34 bytes, so the default record size of 36 adds two zeros.
        t.zeros(o.recordSize > 34 ? o.recordSize - 34u : 0u);
        payload.insert(payload.end(), frames[i].bytes.begin(), frames[i].bytes.end());
    }

    recwrite::ExtHeader h;
    h.version = 1;
    h.formatCode = o.formatCode;
    h.dataOffset = kHeaderBytes;
    h.tableOffset = kTableOffset;
    h.listOffset = static_cast<uint16_t>(kTableOffset + table.size());
    h.listLength = static_cast<uint16_t>(listBytes.size());
    h.timeMs1970 = o.startTimeMs1970 + uint64_t(o.firstSequence) * o.frameMs;
    h.camera = o.camera;
    h.frameCount = static_cast<uint32_t>(frames.size());
    h.pictureNumber = o.gopNumber;
    h.gopPosition = o.gopNumber;
    h.dataLength = static_cast<uint32_t>(payload.size());
    h.setup = setup;
    h.recordSize = o.recordSize;
    // One bit per frame from the lowest up, so 3 frames give 7. Shifting a 32-bit value by 32 is
    // undefined, hence the separate case for 32 frames or more.
    h.frameMask = frames.size() >= 32 ? 0xFFFFFFFFu : ((1u << frames.size()) - 1);

    std::vector<uint8_t> record = recwrite::writeExtHeader(h);
    // The order must match the offsets set above: the table directly behind the 512 header bytes,
    // the list directly behind the table.
    record.insert(record.end(), table.begin(), table.end());
    record.insert(record.end(), listBytes.begin(), listBytes.end());
    // Pads up to the payload, but would also cut: table and list together must fit in 8192 - 512 =
    // 7680 bytes.
    record.resize(kHeaderBytes, 0);
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

std::vector<uint8_t> buildRecord(const gopstream::Gop& gop, const RecordOptions& options)
{
    std::vector<RecordFrame> frames;
    for (const gopstream::Frame& f : gop.frames)
        frames.push_back({f.bytes, f.kindCode});
    return buildRecord(gop.setup, frames, options);
}

std::vector<RecordFrame> patternFrames(const std::vector<size_t>& sizes, uint8_t seed)
{
    std::vector<RecordFrame> frames;
    for (size_t i = 0; i < sizes.size(); ++i) {
        RecordFrame f;
        f.kindCode = i == 0 ? 1 : 2;
        // The bytes wrap at 256. With seed 1, frame 0 starts at 1 and frame 1 at 8, so mixed-up
        // frames show in a comparison.
        for (size_t j = 0; j < sizes[i]; ++j)
            f.bytes.push_back(static_cast<uint8_t>(seed + 7 * i + j));
        frames.push_back(f);
    }
    return frames;
}

bool makeStream(const std::string& file, const std::string& size, int frames, const std::string& encoder,
                const std::string& format, std::string& log)
{
    return oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
                                  std::to_string(frames) + " -pix_fmt yuv420p " + encoder + " -f " + format + " '" +
                                  file + "' 2>&1",
                              &log) == 0;
}

std::vector<std::string> pictureCrcs(const std::string& file, const std::string& format, std::string& errors)
{
    // The error lines go to a file of their own: mixed into the output
    // they could split a picture's line.
    std::string out;
    const std::string errorFile = file + ".errors";
    const int rc = oxtest::runCommand("ffmpeg -v error -f " + format + " -i '" + file + "' -f framecrc - 2>'" +
                                          errorFile + "'",
                                      &out);
    errors.clear();
    {
        std::ifstream in(errorFile);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                errors += line + "\n";
    }
    std::remove(errorFile.c_str());
    std::vector<std::string> pictures;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("0,", 0) == 0 && line.find("0x") != std::string::npos) {
            // Size and CRC: the fields after stream, dts, pts and duration.
            size_t at = 0;
            // Each pass moves to the next comma, and the fourth one ends the duration field. What
            // follows is the size and the CRC, which do not depend on the timestamps.
            for (int field = 0; field < 4 && at != std::string::npos; ++field)
                at = line.find(',', at + 1);
            pictures.push_back(at != std::string::npos ? line.substr(at + 1) : line);
        } else {
            errors += line + "\n";
        }
    }
    if (rc != 0)
        errors += "ffmpeg ended with " + std::to_string(rc) + "\n";
    return pictures;
}

int decodedPictures(const std::string& file, const std::string& format, std::string& log)
{
    const std::vector<std::string> pictures = pictureCrcs(file, format, log);
    // Any message makes the result -1, even when pictures were decoded; a non-zero exit code
    // counts too, because pictureCrcs adds a line for it.
    return log.empty() ? static_cast<int>(pictures.size()) : -1;
}

} // namespace hdrtest
