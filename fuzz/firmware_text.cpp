// Parses arbitrary firmware texts: sections keep their word widths and limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "boards/DspBoard.h"

// Parses the input as one text and traps on a section that is too long, out of order or holds too
// wide a word.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const auto sections =
        ox::boards::parseFirmwareText(std::string_view(reinterpret_cast<const char*>(data), size));
    bool dataSeen = false;
    for (const auto& section : sections) {
        if (section.words.size() > 0x4000)
            __builtin_trap();
        // Program sections come first.
        if (section.program && dataSeen)
            __builtin_trap();
        dataSeen = dataSeen || !section.program;
        // Program words may fill 24 bits, others 16: 0x12345 passes only in a program section.
        for (uint32_t word : section.words)
            if (word > (section.program ? 0xFFFFFFu : 0xFFFFu))
                __builtin_trap();
    }
    return 0;
}
