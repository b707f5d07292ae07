// CTextCodec: turns a scrambled text of the letters "a".."p" back into its
// plain bytes. Each plain byte is two letters (low nibble first, "a" = 0),
// the byte order is shuffled and every byte XOR-ed with a value of a fixed
// pseudo-random sequence; the codec hides texts from casual reading and has
// no key beyond its seed. One object belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "core/data/ByteBuffer.h"

class CTextCodec {
public:
    // Seed of the generator; scrambled texts are made with the same value.
    static constexpr int32_t kSeed = 0x4F584C4E;

    CTextCodec();
    ~CTextCodec() = default;

    // Decodes a NUL-terminated scrambled text (null counts as empty) of L
    // letters into L / 2 bytes (a last odd letter is ignored); returns that
    // count, or -1 when a buffer cannot be had.
    int decode(const char* text);
    // The decoded text (NUL-terminated; it may hold further NULs), or with
    // encoded = true the encoded buffer. Valid until the codec is used again.
    const char* text(bool encoded) const;
    // Empties the buffers; their storage stays.
    bool clear();

    // The generator of the common C run-time random function: returns a
    // value in 0..32767 and advances the state.
    static int nextRandom(int32_t& state);

private:
    int32_t m_state = kSeed;
    CByteBuffer m_permutation;
    CByteBuffer m_inverse;
    CByteBuffer m_decoded;
    CByteBuffer m_encoded;
};
