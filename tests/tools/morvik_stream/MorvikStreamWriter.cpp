/*
 * Builds a whole stream in one growing byte vector and keeps a record for each group, so a test
 * can compare what a reader finds with what was put in. The constructor writes the stream header,
 * and both simpleGroup and codedGroup go through group(), which appends to the bytes and to the
 * record. Payloads and garbage draw from one generator state, so the same seed gives the same
 * bytes only when the calls come in the same order.
 */
#include "morvik_stream/MorvikStreamWriter.h"

#include <cstdio>

namespace morvikstream {
namespace {

// Added to frame number, sub-number, frame count and frame rate, but not to stamp or type: a count
// of 2 is stored as 0x1002.
constexpr int32_t kBias = 0x1000;

// Low byte first; the vector must already reach past at + 1, since indexing does not grow it.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

bool isVideo(uint16_t type)
{
    return type >= 0x1003 && type <= 0x1005;
}

} // namespace

uint32_t fnv1a(const uint8_t* data, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h ^= data[i];
        h *= 16777619u;
    }
    return h;
}

std::vector<uint8_t> makeHeader(const HeaderOptions& headerOpts)
{
    // Bytes 4-7 and 12-15 are never set below and stay zero.
    std::vector<uint8_t> h(kHeaderBytes, 0);
    put32(h, 0, headerOpts.magic);
    put32(h, 8, headerOpts.version);
    put16(h, 16, headerOpts.systemFormat);
    put16(h, 18, headerOpts.videoStandard);
    put16(h, 20, uint16_t(0x1000 + headerOpts.channels));
    put16(h, 22, headerOpts.bitsPerSample);
    put32(h, 24, headerOpts.sampleRate);
    // The same four bytes hold either two 16-bit sizes or one format word; the constructor splits
    // on the same version, so both must change together.
    if (headerOpts.version >= 0x20040308) {
        put16(h, 28, headerOpts.width);
        put16(h, 30, headerOpts.height);
    } else {
        put32(h, 28, headerOpts.pictureFormat);
    }
    put32(h, 32, headerOpts.audioFormat);
    put32(h, 36, headerOpts.flags);
    return h;
}

StreamWriter::StreamWriter(const HeaderOptions& header, uint32_t seed) : m_header(header), m_random(seed ? seed : 1)
{
    m_bytes = makeHeader(header);
    // Default size word for groups: 352 x 288 gives 0x01200160.
    m_sizeWord = header.version >= 0x20040308 ? uint32_t(header.width) | uint32_t(header.height) << 16
                                              : header.pictureFormat;
}

std::vector<uint8_t> StreamWriter::payload(size_t count)
{
    std::vector<uint8_t> p(count);
    for (auto& b : p) {
        m_random = m_random * 1103515245u + 12345u;
        b = uint8_t(m_random >> 16);
    }
    return p;
}

void StreamWriter::group(const GroupSpec& headerOpts)
{
    WrittenGroup w;
    // Taken before anything is appended, so it points at the group header's first byte.
    w.offset = m_bytes.size();
    w.frameNumber = headerOpts.frameNumber;
    w.stamp = headerOpts.stamp;
    w.type = headerOpts.type;
    std::vector<uint8_t> g(kGroupBytes, 0);
    put32(g, 0, 1);
    put32(g, 4, uint32_t(headerOpts.frameNumber) + uint32_t(kBias)); // stored words wrap
    put32(g, 8, uint32_t(headerOpts.stamp));
    put32(g, 12, uint32_t(headerOpts.subNumber) + uint32_t(kBias));
    // Only a negative value means "count the frames"; 0 is written as a count of zero, and the
    // given frames still follow.
    const int32_t count = headerOpts.declaredFrames >= 0 ? headerOpts.declaredFrames : int32_t(headerOpts.frames.size());
    put32(g, 16, uint32_t(count) + uint32_t(kBias));
    put32(g, 20, headerOpts.sizeWord ? headerOpts.sizeWord : m_sizeWord);
    put32(g, 24, uint32_t(headerOpts.type));
    put32(g, 28, uint32_t(headerOpts.frameRate) + uint32_t(kBias));
    put32(g, 32, uint32_t(headerOpts.specialMarker));
    put32(g, 36, uint32_t(headerOpts.special1));
    put32(g, 40, uint32_t(headerOpts.special2));
    put32(g, 44, uint32_t(headerOpts.special3));
    m_bytes.insert(m_bytes.end(), g.begin(), g.end());
    for (const FrameSpec& f : headerOpts.frames) {
        std::vector<uint8_t> fh(kFrameBytes, 0);
        put16(fh, 0, f.type);
        put32(fh, 4, f.serial);
        put32(fh, 8, f.flags);
        put32(fh, 16, uint32_t(f.payload.size()));
        m_bytes.insert(m_bytes.end(), fh.begin(), fh.end());
        m_bytes.insert(m_bytes.end(), f.payload.begin(), f.payload.end());
        // Frames of other types are written but leave no trace in the record.
        if (isVideo(f.type)) {
            w.serials.push_back(f.serial);
            w.checksums.push_back(fnv1a(f.payload.data(), f.payload.size()));
        } else if (f.type == 0x1001 || f.type == 0x1002) {
            ++w.audioFrames;
        }
    }
    m_groups.push_back(std::move(w));
}

// The walk checks all frames before anything is written, so a false return leaves the stream
// unchanged. Empty input is accepted as a group of zero frames. The record gets no serials,
// checksums or audio count, because group() sees an empty frame list.
bool StreamWriter::codedGroup(GroupSpec headerOpts, const std::vector<uint8_t>& frames)
{
    int32_t count = 0;
    size_t at = 0;
    while (at < frames.size()) {
        if (frames.size() - at < size_t(kFrameBytes))
            return false;
        const uint8_t* h = frames.data() + at;
        const size_t length = size_t(h[16]) | size_t(h[17]) << 8 | size_t(h[18]) << 16 | size_t(h[19]) << 24;
        // Compares with what remains instead of adding to the length, so a huge length cannot wrap
        // round.
        if (length > frames.size() - at - size_t(kFrameBytes))
            return false;
        at += size_t(kFrameBytes) + length;
        ++count;
    }
    headerOpts.frames.clear();
    headerOpts.declaredFrames = count;
    group(headerOpts);
    raw(frames);
    return true;
}

void StreamWriter::simpleGroup(int32_t type, int videoFrames, int videoBytes, int audioFrames, int audioBytes)
{
    GroupSpec headerOpts;
    headerOpts.frameNumber = m_nextFrame;
    headerOpts.stamp = m_nextStamp;
    headerOpts.type = type;
    for (int i = 0; i < audioFrames; ++i)
        headerOpts.frames.push_back({0x1001, 0, 0, payload(size_t(audioBytes))});
    for (int i = 0; i < videoFrames; ++i) {
        // Three pictures in a 0x1001 group become 0x1003, 0x1004, 0x1005; in a group of type
        // 0x1003 the first is 0x1004 instead.
        const uint16_t ftype = (type == 0x1001 || type == 0x1002) && i == 0 ? 0x1003 : (i == 2 ? 0x1005 : 0x1004);
        headerOpts.frames.push_back({ftype, m_serial++, 0, payload(size_t(videoBytes))});
    }
    group(headerOpts);
    // A group without pictures still advances number and stamp as if it had one.
    const int pictures = videoFrames > 0 ? videoFrames : 1;
    m_nextFrame += pictures;
    // Integer division drops the fraction for each group: 1 picture adds 2, 3 add 7, 25 add 64.
    m_nextStamp += 64 * pictures / 25;
}

void StreamWriter::garbage(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        m_random = m_random * 1103515245u + 12345u;
        uint8_t b = uint8_t(m_random >> 16);
        if (b == 1)
            b = 0xA5; // a byte of value 1 could start a group marker
        m_bytes.push_back(b);
    }
}

void StreamWriter::raw(const std::vector<uint8_t>& bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

bool StreamWriter::writeFile(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(m_bytes.data(), 1, m_bytes.size(), f) == m_bytes.size();
    // fclose stands first so that the file is closed even after a short write; it can also report
    // errors from flushing buffered data.
    return std::fclose(f) == 0 && ok;
}

} // namespace morvikstream
