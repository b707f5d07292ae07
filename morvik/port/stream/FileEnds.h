// The file-ends scan of a stream file: finds the first and the last usable
// group (a key group with a video frame, or any group of an audio-only
// stream) in the first and the last 3,072,000 bytes, and from them the
// file's data start, first frame number and stamp, file time and frame count.
#pragma once

#include <cstdint>

namespace morvik {

// Reads a file for the scan: positions and sizes stay 32-bit.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual uint32_t size() = 0;
    // Reads up to `count` bytes at `position`; returns the bytes read.
    virtual uint32_t readAt(uint32_t position, uint8_t* destination, uint32_t count) = 0;
};

struct FileEnds {
    uint32_t dataStart = 0;
    bool olderKeyKind = false; // a group of sub-number kSubOlderKey was met
    int32_t firstFrameNumber = 0;
    int32_t firstStamp = 0;
    int32_t firstSpecial = 0;
    int32_t lastFrameNumber = 0;
    int32_t lastStamp = 0;
    int32_t lastSpecial = 0; // the last usable group's packed time word
    uint32_t lastKeyPosition = 0;
    int32_t fileTime = 0; // 1/64 s
    int32_t totalFrames = 0;
};

inline constexpr uint32_t kFileScanBytes = 3072000;

// Returns 0, or the error code: 6 memory, 20 no usable group.
int32_t scanFileEnds(FileSource& file, uint32_t dataStart, bool audioOnly, FileEnds& out);

} // namespace morvik
