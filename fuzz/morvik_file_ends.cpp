// Fuzzes the file-ends scan with arbitrary files held in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "morvik/port/stream/FileEnds.h"

namespace {

// Serves the fuzz input as a file and runs scanFileEnds over it twice, with audioOnly off and then
// on. When the scan returns 0, both positions it reports are checked against the real input size,
// and a bad one traps.
class MemoryFile : public morvik::FileSource {
public:
    MemoryFile(const uint8_t* data, size_t size) : m_data(data), m_size(uint32_t(size)) {}
    uint32_t size() override { return m_size; }
    uint32_t readAt(uint32_t position, uint8_t* destination, uint32_t count) override
    {
        // Has to come before the subtraction, which would wrap to a huge count for a position past
        // the end.
        if (position >= m_size)
            return 0;
        const uint32_t n = std::min(count, m_size - position);
        std::memcpy(destination, m_data + position, n);
        return n;
    }

private:
    const uint8_t* m_data;
    uint32_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    MemoryFile file(data, size);
    for (bool audioOnly : {false, true}) {
        morvik::FileEnds ends;
        if (morvik::scanFileEnds(file, 40, audioOnly, ends) == 0) {
            // Both positions need 48 bytes after them: with 100 bytes of input, 52 is the last one
            // accepted.
            if (ends.dataStart < 40 || ends.dataStart + 48 > size || ends.lastKeyPosition + 48 > size)
                __builtin_trap();
        }
    }
    return 0;
}
