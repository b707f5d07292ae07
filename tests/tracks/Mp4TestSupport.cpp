/*
 * Reads big-endian numbers from a byte vector and walks MP4 atoms, so that tests can look into a
 * written file directly. findAtom splits a path such as "moov/trak#1/mdia" at its slashes and lets
 * findIn search for each element inside the span of the one before. A number that runs past the
 * end reads as 0, and an atom size that does not fit ends the walk.
 */
#include "Mp4TestSupport.h"

namespace mp4test {

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    if (at + 4 > b.size()) return 0;
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

uint16_t be16(const std::vector<uint8_t>& b, size_t at)
{
    if (at + 2 > b.size()) return 0;
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

uint64_t be64(const std::vector<uint8_t>& b, size_t at)
{
    return (uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

namespace {

// Payload offset of container atoms that hold fields before their children.
size_t childStart(const std::string& type)
{
    // Version, flags and entry count take 8 bytes; a video sample entry has 78 bytes of fields and
    // an audio one 28.
    if (type == "stsd") return 8;
    if (type == "dref") return 8;
    if (type == "avc1" || type == "mp4v" || type == "s263" || type == "mpeg" || type == "mjpa") return 78;
    if (type == "mp4a" || type == "mpga") return 28;
    return 0;
}

AtomSpan findIn(const std::vector<uint8_t>& b, size_t begin, size_t end, const std::string& type, int nth)
{
    size_t at = begin;
    while (at + 8 <= end) {
        uint64_t size = be32(b, at);
        size_t header = 8;
        if (size == 1) {
            size = be64(b, at + 8);
            header = 16;
        }
        if (size == 0) size = end - at;
        // Without this a size below the header length could keep the walk from advancing.
        if (size < header || size > end - at) break;
        std::string t(reinterpret_cast<const char*>(&b[at + 4]), 4);
        // nth counts down only on a matching type, so "trak#1" passes over one trak.
        if (t == type && nth-- == 0) return {at, at + header, at + static_cast<size_t>(size)};
        at += static_cast<size_t>(size);
    }
    return {std::string::npos, 0, 0};
}

} // namespace

AtomSpan findAtom(const std::vector<uint8_t>& bytes, const std::string& path)
{
    size_t begin = 0, end = bytes.size();
    AtomSpan span{std::string::npos, 0, 0};
    std::string prevType;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(pos, slash - pos);
        int nth = 0;
        size_t hash = part.find('#');
        if (hash != std::string::npos) {
            nth = std::stoi(part.substr(hash + 1));
            part = part.substr(0, hash);
        }
        // The span's payload still includes the parent's own fields; they are skipped only when
        // descending.
        span = findIn(bytes, begin + (prevType.empty() ? 0 : childStart(prevType)), end, part, nth);
        if (!span.found()) return span;
        begin = span.payload;
        end = span.end;
        prevType = part;
        pos = slash + 1;
    }
    return span;
}

std::vector<std::string> topLevelTypes(const std::vector<uint8_t>& b)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 8 <= b.size()) {
        uint64_t size = be32(b, at);
        if (size == 1) size = be64(b, at + 8);
        // Listed before the size check, so a cut-off last atom still appears.
        out.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
        if (size < 8 || size > b.size() - at) break;
        at += static_cast<size_t>(size);
    }
    return out;
}

} // namespace mp4test
