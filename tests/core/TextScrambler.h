// A scrambler for texts that CTextCodec decodes, for tests.
#pragma once

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "core/data/TextCodec.h"

namespace oxtest {

// The scrambler side, written independently of the codec: the same
// generator, drawn n times for the shuffle and then n times for the XOR
// values.
struct Generator {
    uint32_t state;
    int next()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

inline std::string scramble(const std::vector<uint8_t>& plain)
{
    const size_t n = plain.size();
    Generator g{static_cast<uint32_t>(CTextCodec::kSeed)};
    std::vector<size_t> position(n);
    std::iota(position.begin(), position.end(), size_t{0});
    for (size_t i = 0; i < n; ++i) {
        size_t j = static_cast<size_t>(static_cast<uint64_t>(n) * static_cast<uint64_t>(g.next()) / 32768u);
        std::swap(position[i], position[j]);
    }
    // Slot position[k] carries plain byte k.
    std::vector<size_t> source(n);
    for (size_t k = 0; k < n; ++k)
        source[position[k]] = k;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        int v = (plain[source[i]] ^ g.next()) & 0xFF;
        out += static_cast<char>('a' + (v & 15));
        out += static_cast<char>('a' + (v >> 4));
    }
    return out;
}

} // namespace oxtest
