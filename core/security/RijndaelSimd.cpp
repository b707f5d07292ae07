#include "core/security/RijndaelBlocks.h"

#include <cstring>

#include "core/data/CpuFeatures.h"

#if OX_SIMD_X86
#include <immintrin.h>
#endif

namespace rijndael {

#if OX_SIMD_X86

namespace {

#define OX_AES __attribute__((target("aes,sse2")))

constexpr uint32_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// The S-box on each byte of a word (the instruction's word 0 from word 1).
OX_AES inline uint32_t subWord(uint32_t w)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, int(w), 0), 0)));
}

OX_AES inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OX_AES inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

OX_AES inline __m128i encryptBlock(const RoundKeys& k, __m128i x)
{
    x = _mm_xor_si128(x, load(k.encrypt[0]));
    for (int r = 1; r < k.rounds; ++r)
        x = _mm_aesenc_si128(x, load(k.encrypt[r]));
    return _mm_aesenclast_si128(x, load(k.encrypt[k.rounds]));
}

OX_AES inline __m128i decryptBlock(const RoundKeys& k, __m128i x)
{
    x = _mm_xor_si128(x, load(k.decrypt[0]));
    for (int r = 1; r < k.rounds; ++r)
        x = _mm_aesdec_si128(x, load(k.decrypt[r]));
    return _mm_aesdeclast_si128(x, load(k.decrypt[k.rounds]));
}

} // namespace

bool HaveAesInstructions()
{
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    }();
    return have;
}

// The key schedule word by word, words as little-endian loads of the key.
OX_AES void ExpandKeyAesni(const uint8_t* key, int keyBytes, RoundKeys* keys)
{
    const int nk = keyBytes / 4;
    const int rounds = nk + 6;
    uint32_t w[60];
    std::memcpy(w, key, size_t(keyBytes));
    for (int i = nk; i < 4 * (rounds + 1); ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            const uint32_t s = subWord(t);
            t = ((s >> 8) | (s << 24)) ^ kRoundConstants[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            t = subWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    keys->rounds = rounds;
    std::memcpy(keys->encrypt, w, size_t(16) * size_t(rounds + 1));
    store(keys->decrypt[0], load(keys->encrypt[rounds]));
    for (int r = 1; r < rounds; ++r)
        store(keys->decrypt[r], _mm_aesimc_si128(load(keys->encrypt[rounds - r])));
    store(keys->decrypt[rounds], load(keys->encrypt[0]));
    __builtin_memset(w, 0, sizeof w);
    __asm__ volatile("" : : "r"(w) : "memory");
}

OX_AES void EcbEncryptAesni(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    for (int b = 0; b < blocks; ++b)
        store(output + 16 * b, encryptBlock(keys, load(input + 16 * b)));
}

OX_AES void EcbDecryptAesni(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    for (int b = 0; b < blocks; ++b)
        store(output + 16 * b, decryptBlock(keys, load(input + 16 * b)));
}

// CBC encryption with nothing but the rounds on the chain from one block to
// the next: the last round's key carries the next plain block and the first
// round key, so the last round yields the next block's first state; the
// cipher block is that state with both taken out again, off the chain.
template <int Rounds>
OX_AES inline void cbcEncryptRounds(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks,
                                    uint8_t* output)
{
    const __m128i first = load(keys.encrypt[0]), last = load(keys.encrypt[Rounds]);
    __m128i state = _mm_xor_si128(_mm_xor_si128(load(input), first), load(iv));
    for (int b = 0;; ++b) {
#pragma GCC unroll 16
        for (int r = 1; r < Rounds; ++r)
            state = _mm_aesenc_si128(state, _mm_load_si128(reinterpret_cast<const __m128i*>(keys.encrypt[r])));
        if (b + 1 == blocks) {
            store(output + 16 * b, _mm_aesenclast_si128(state, last));
            return;
        }
        const __m128i next = _mm_xor_si128(load(input + 16 * (b + 1)), first); // plain block ^ first round key
        state = _mm_aesenclast_si128(state, _mm_xor_si128(last, next));
        store(output + 16 * b, _mm_xor_si128(state, next));
    }
}

OX_AES void CbcEncryptAesni(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks,
                            uint8_t* output)
{
    if (blocks <= 0)
        return;
    switch (keys.rounds) {
    case 10: cbcEncryptRounds<10>(keys, iv, input, blocks, output); break;
    case 12: cbcEncryptRounds<12>(keys, iv, input, blocks, output); break;
    default: cbcEncryptRounds<14>(keys, iv, input, blocks, output); break;
    }
}

OX_AES void CbcDecryptAesni(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks,
                            uint8_t* output)
{
    __m128i chain = load(iv);
    for (int b = 0; b < blocks; ++b) {
        const __m128i cipher = load(input + 16 * b); // read before output may overwrite it
        store(output + 16 * b, _mm_xor_si128(decryptBlock(keys, cipher), chain));
        chain = cipher;
    }
}

#else

bool HaveAesInstructions() { return false; }
void ExpandKeyAesni(const uint8_t*, int, RoundKeys*) {}
void EcbEncryptAesni(const RoundKeys&, const uint8_t*, int, uint8_t*) {}
void EcbDecryptAesni(const RoundKeys&, const uint8_t*, int, uint8_t*) {}
void CbcEncryptAesni(const RoundKeys&, const uint8_t*, const uint8_t*, int, uint8_t*) {}
void CbcDecryptAesni(const RoundKeys&, const uint8_t*, const uint8_t*, int, uint8_t*) {}

#endif

} // namespace rijndael
