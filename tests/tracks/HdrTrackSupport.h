// Test helpers for the header-and-data and MPEG tracks: a file whose writes
// can be made to fail, GOP records with an 8192-byte header, and ffmpeg
// elementary streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GopIndexStreams.h"
#include "tracks/drives/WinFile.h"

namespace hdrtest {

// A file whose writes fail once `writesLeft` reaches 0 (-1: never).
class FailingFile : public CWinFile {
public:
    int64_t writesLeft = -1;
    int failures = 0;
    bool Write(const void* buffer, size_t count) override
    {
        if (writesLeft == 0) {
            ++failures;
            return false;
        }
        if (writesLeft > 0)
            --writesLeft;
        return CWinFile::Write(buffer, count);
    }
};

// One frame of a GOP record: its bytes and frame kind code.
struct RecordFrame {
    std::vector<uint8_t> bytes;
    uint16_t kindCode = 1;
};

struct RecordOptions {
    uint32_t gopNumber = 0;
    uint32_t firstSequence = 0;
    uint64_t startTimeMs1970 = 1700000000000ull;
    uint32_t frameMs = 40;
    uint8_t formatCode = 'h';
    uint8_t recordSize = 36;
    uint8_t camera = 4;
    bool withBlocks = true;
};

// A GOP record: the 8192-byte header (extended picture header, frame table
// at 512, tagged list with one block per frame, zeros) and the payload (the
// frames back to back). Frame i's time is start + (firstSequence + i) x frameMs.
std::vector<uint8_t> buildRecord(const std::vector<uint8_t>& setup, const std::vector<RecordFrame>& frames,
                                 const RecordOptions& options);
std::vector<uint8_t> buildRecord(const gopstream::Gop& gop, const RecordOptions& options);
// Frames of the given sizes filled with a pattern of the seed; the first is a key frame.
std::vector<RecordFrame> patternFrames(const std::vector<size_t>& sizes, uint8_t seed);

// Makes an elementary stream with ffmpeg (testsrc, 25 pictures a second);
// false with ffmpeg's output in `log`.
bool makeStream(const std::string& file, const std::string& size, int frames, const std::string& encoder,
                const std::string& format, std::string& log);
// Decodes a stream with ffmpeg; the number of pictures decoded, -1 on an
// error (ffmpeg's messages in `log`).
int decodedPictures(const std::string& file, const std::string& format, std::string& log);
// Size and CRC of each picture ffmpeg decodes from the file, from its
// framecrc lines; the other lines (errors) go to `errors`.
std::vector<std::string> pictureCrcs(const std::string& file, const std::string& format, std::string& errors);

} // namespace hdrtest
