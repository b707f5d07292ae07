// Fuzzes the text scrambling codec with arbitrary line bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/data/TextCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    // The copy adds the terminator decode relies on; a zero byte within the input ends the line
    // early, hence strlen below.
    std::string text = size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    CTextCodec codec;
    int n = codec.decode(text.c_str());
    // Two characters make one output byte and an odd last one is dropped: "abcde" gives 2.
    if (n != static_cast<int>(std::strlen(text.c_str()) / 2) || codec.text(false)[n] != '\0')
        __builtin_trap();
    return 0;
}
