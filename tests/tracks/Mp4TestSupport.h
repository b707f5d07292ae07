// Helpers of the MP4 tests: atoms found in a file's bytes, and samples fed to
// the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/Buffer.h"

namespace mp4test {

struct AtomSpan {
    size_t header = 0;  // offset of the atom's size field; npos when not found
    size_t payload = 0;
    size_t end = 0;
    bool found() const { return header != std::string::npos; }
};

// Finds the atom at a path of types below [begin, end) of the bytes; each
// path element may carry "#n" for the n-th atom of that type (0-based).
AtomSpan findAtom(const std::vector<uint8_t>& bytes, const std::string& path);
// Top-level atom types in file order.
std::vector<std::string> topLevelTypes(const std::vector<uint8_t>& bytes);

uint32_t be32(const std::vector<uint8_t>& bytes, size_t at);
uint64_t be64(const std::vector<uint8_t>& bytes, size_t at);
uint16_t be16(const std::vector<uint8_t>& bytes, size_t at);

// A buffer over a copy of the bytes.
struct Sample {
    std::vector<uint8_t> bytes;
    CBuffer buffer;
    Sample(std::vector<uint8_t> b, int64_t timeMs, uint32_t flags) : bytes(std::move(b))
    {
        buffer.data = bytes.data();
        buffer.length = static_cast<int32_t>(bytes.size());
        buffer.capacity = buffer.length;
        buffer.timeMs = timeMs;
        buffer.flags = flags;
    }
};

} // namespace mp4test
