// Writes streams in the Morvik stream format for tests: the 40-byte stream
// header, groups of a 48-byte group header and frames of a 20-byte frame
// header and a payload, garbage and gaps between them, size changes and
// user-data groups. It keeps a record of what it wrote. The format is laid
// out here on its own, not with the library's readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvikstream {

inline constexpr uint32_t kMagicH264 = 0x51564834;  // "4HVQ"
inline constexpr uint32_t kMagicMpeg4 = 0x51564D34; // "4MVQ"
inline constexpr int kHeaderBytes = 40;
inline constexpr int kGroupBytes = 48;
inline constexpr int kFrameBytes = 20;

struct HeaderOptions {
    uint32_t magic = kMagicH264;
    uint32_t version = 0x20040309;
    uint16_t systemFormat = 0x1001; // 0x1001 video, 0x1002 audio, 0x1003 both
    uint16_t videoStandard = 0x1001;
    uint16_t channels = 1;
    uint16_t bitsPerSample = 16;
    uint32_t sampleRate = 8000;
    uint32_t pictureFormat = 0x1001; // versions below 0x20040308
    uint16_t width = 352;            // from 0x20040308 on
    uint16_t height = 288;
    uint32_t audioFormat = 0;
    uint32_t flags = 0;
};

std::vector<uint8_t> makeHeader(const HeaderOptions& headerOpts);

struct FrameSpec {
    uint16_t type = 0x1003;
    uint32_t serial = 0; // frame header word at offset 4 (the stand-in decoder echoes it)
    uint32_t flags = 0;
    std::vector<uint8_t> payload;
};

struct GroupSpec {
    int32_t frameNumber = 0; // unbiased
    int32_t stamp = 0;
    int32_t subNumber = 0;
    int32_t type = 0x1001;
    int32_t frameRate = 25;
    uint32_t sizeWord = 0; // width | height << 16, or the format word; 0: from the header
    int32_t specialMarker = 0;
    int32_t special1 = 0;
    int32_t special2 = 0;
    int32_t special3 = 0;
    int32_t declaredFrames = -1; // frame count written; -1: the frames given
    std::vector<FrameSpec> frames;
};

// What one written group was.
struct WrittenGroup {
    size_t offset = 0;
    int32_t frameNumber = 0;
    int32_t stamp = 0;
    int32_t type = 0;
    std::vector<uint32_t> serials;   // video frames, in order
    std::vector<uint32_t> checksums; // their payloads (FNV-1a)
    int audioFrames = 0;
};

uint32_t fnv1a(const uint8_t* data, size_t length);

class StreamWriter {
public:
    explicit StreamWriter(const HeaderOptions& header, uint32_t seed = 1);

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    const std::vector<WrittenGroup>& groups() const { return m_groups; }
    const HeaderOptions& header() const { return m_header; }

    void group(const GroupSpec& headerOpts);
    // A group of `type` with its pictures (payloads of videoBytes) and
    // audioFrames audio frames of audioBytes; numbers and stamps follow on.
    void simpleGroup(int32_t type, int videoFrames, int videoBytes = 200, int audioFrames = 0, int audioBytes = 160);
    // Random bytes that hold no 32-bit value 1.
    void garbage(size_t count);
    void raw(const std::vector<uint8_t>& bytes);
    // A group of coded frames as a decoder takes them (each a 20-byte header
    // with the payload length at offset 16, and its payload), written as
    // given behind the group header; false when the bytes do not split into
    // whole frames.
    bool codedGroup(GroupSpec headerOpts, const std::vector<uint8_t>& frames);
    // Skips frame numbers (a gap) before the next simple group.
    void skipFrames(int32_t count) { m_nextFrame += count; }
    void setSize(uint16_t width, uint16_t height) { m_sizeWord = uint32_t(width) | uint32_t(height) << 16; }
    void setFormatWord(uint32_t word) { m_sizeWord = word; }
    int32_t nextFrameNumber() const { return m_nextFrame; }
    uint32_t nextSerial() const { return m_serial; }
    std::vector<uint8_t> payload(size_t count);

    bool writeFile(const std::string& path) const;

private:
    HeaderOptions m_header;
    std::vector<uint8_t> m_bytes;
    std::vector<WrittenGroup> m_groups;
    uint32_t m_random;
    int32_t m_nextFrame = 0;
    int32_t m_nextStamp = 0;
    uint32_t m_serial = 1;
    uint32_t m_sizeWord = 0;
};

} // namespace morvikstream
