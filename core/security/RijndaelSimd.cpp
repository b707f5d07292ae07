#include "core/security/RijndaelBlocks.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/data/CpuFeatures.h"

#if OX_SIMD_X86
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace rijndael {

#if OX_SIMD_X86

namespace {

#define OX_AES __attribute__((target("aes,sse2")))
#define OX_VAES __attribute__((target("vaes,avx2,aes")))

constexpr uint32_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// The S-box on each byte of a word (the instruction's word 0 from word 1).
OX_AES inline uint32_t subWord(uint32_t w)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, int(w), 0), 0)));
}

OX_AES inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OX_AES inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

} // namespace

bool HaveAesInstructions()
{
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    }();
    return have;
}

bool HaveWideAesInstructions()
{
    static const bool have = [] {
        __builtin_cpu_init();
        // Leaf 7's ECX bit 9 (older compilers know no "vaes" feature name).
        unsigned a = 0, b = 0, c = 0, d = 0;
        const bool vaes = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
        return HaveAesInstructions() && vaes && __builtin_cpu_supports("avx2");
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

namespace {

// `Ways` blocks side by side through every round, so that the instructions
// of one round overlap instead of each waiting for the one before.
template <int Rounds, bool Encrypt, int Ways>
OX_AES inline void roundsSideBySide(const __m128i* k, __m128i* x)
{
#pragma GCC unroll 8
    for (int i = 0; i < Ways; ++i)
        x[i] = _mm_xor_si128(x[i], _mm_load_si128(k));
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) {
        const __m128i key = _mm_load_si128(k + r);
#pragma GCC unroll 8
        for (int i = 0; i < Ways; ++i)
            x[i] = Encrypt ? _mm_aesenc_si128(x[i], key) : _mm_aesdec_si128(x[i], key);
    }
    const __m128i last = _mm_load_si128(k + Rounds);
#pragma GCC unroll 8
    for (int i = 0; i < Ways; ++i)
        x[i] = Encrypt ? _mm_aesenclast_si128(x[i], last) : _mm_aesdeclast_si128(x[i], last);
}

template <int Rounds, bool Encrypt>
OX_AES void ecbRounds(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(Encrypt ? keys.encrypt : keys.decrypt);
    int b = 0;
    for (; b + 8 <= blocks; b += 8) {
        __m128i x[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = load(input + 16 * (b + i));
        roundsSideBySide<Rounds, Encrypt, 8>(k, x);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            store(output + 16 * (b + i), x[i]);
    }
    for (; b < blocks; ++b) {
        __m128i x = load(input + 16 * b);
        roundsSideBySide<Rounds, Encrypt, 1>(k, &x);
        store(output + 16 * b, x);
    }
}

// CBC decryption: each plain block is its decrypted block XOR the cipher
// block before it, so the blocks are independent. The cipher blocks are read
// again for the XOR, from the last of a group down, each before the group's
// output may overwrite it.
template <int Rounds>
OX_AES void cbcDecryptRounds(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks,
                             uint8_t* output)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(keys.decrypt);
    __m128i chain = load(iv);
    int b = 0;
    for (; b + 8 <= blocks; b += 8) {
        __m128i x[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = load(input + 16 * (b + i));
        const __m128i next = x[7];
        roundsSideBySide<Rounds, false, 8>(k, x);
#pragma GCC unroll 8
        for (int i = 7; i > 0; --i)
            store(output + 16 * (b + i), _mm_xor_si128(x[i], load(input + 16 * (b + i - 1))));
        store(output + 16 * b, _mm_xor_si128(x[0], chain));
        chain = next;
    }
    for (; b < blocks; ++b) {
        const __m128i cipher = load(input + 16 * b);
        __m128i x = cipher;
        roundsSideBySide<Rounds, false, 1>(k, &x);
        store(output + 16 * b, _mm_xor_si128(x, chain));
        chain = cipher;
    }
}

template <bool Encrypt>
OX_AES void ecbForm(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    switch (keys.rounds) {
    case 10: ecbRounds<10, Encrypt>(keys, input, blocks, output); break;
    case 12: ecbRounds<12, Encrypt>(keys, input, blocks, output); break;
    default: ecbRounds<14, Encrypt>(keys, input, blocks, output); break;
    }
}

// The same on 256-bit registers, two blocks in each: sixteen blocks a step,
// the rest by the forms above.
template <int Rounds, bool Encrypt>
OX_VAES inline void wideRounds(const __m128i* k, __m256i* x)
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        x[i] = _mm256_xor_si256(x[i], _mm256_broadcastsi128_si256(_mm_load_si128(k)));
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) {
        const __m256i key = _mm256_broadcastsi128_si256(_mm_load_si128(k + r));
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = Encrypt ? _mm256_aesenc_epi128(x[i], key) : _mm256_aesdec_epi128(x[i], key);
    }
    const __m256i last = _mm256_broadcastsi128_si256(_mm_load_si128(k + Rounds));
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        x[i] = Encrypt ? _mm256_aesenclast_epi128(x[i], last) : _mm256_aesdeclast_epi128(x[i], last);
}

OX_VAES inline __m256i load2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
OX_VAES inline void store2(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

template <int Rounds, bool Encrypt>
OX_VAES void ecbWideRounds(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(Encrypt ? keys.encrypt : keys.decrypt);
    int b = 0;
    for (; b + 16 <= blocks; b += 16) {
        __m256i x[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = load2(input + 16 * (b + 2 * i));
        wideRounds<Rounds, Encrypt>(k, x);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            store2(output + 16 * (b + 2 * i), x[i]);
    }
    if (b < blocks)
        ecbRounds<Rounds, Encrypt>(keys, input + 16 * b, blocks - b, output + 16 * b);
}

template <int Rounds>
OX_VAES void cbcDecryptWideRounds(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks,
                                  uint8_t* output)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(keys.decrypt);
    __m128i chain = load(iv);
    int b = 0;
    for (; b + 16 <= blocks; b += 16) {
        __m256i x[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = load2(input + 16 * (b + 2 * i));
        // The chain block and the group's first cipher block, before any
        // output is written.
        const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(chain), load(input + 16 * b), 1);
        const __m128i next = load(input + 16 * (b + 15));
        wideRounds<Rounds, false>(k, x);
#pragma GCC unroll 8
        for (int i = 7; i > 0; --i)
            store2(output + 16 * (b + 2 * i), _mm256_xor_si256(x[i], load2(input + 16 * (b + 2 * i - 1))));
        store2(output + 16 * b, _mm256_xor_si256(x[0], first));
        chain = next;
    }
    if (b < blocks) {
        alignas(16) uint8_t vector[16];
        store(vector, chain);
        cbcDecryptRounds<Rounds>(keys, vector, input + 16 * b, blocks - b, output + 16 * b);
    }
}

template <bool Encrypt>
OX_VAES void ecbWideForm(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    switch (keys.rounds) {
    case 10: ecbWideRounds<10, Encrypt>(keys, input, blocks, output); break;
    case 12: ecbWideRounds<12, Encrypt>(keys, input, blocks, output); break;
    default: ecbWideRounds<14, Encrypt>(keys, input, blocks, output); break;
    }
}

} // namespace

void EcbEncryptAesni(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    ecbForm<true>(keys, input, blocks, output);
}

void EcbDecryptAesni(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    ecbForm<false>(keys, input, blocks, output);
}

void EcbEncryptVaes(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    ecbWideForm<true>(keys, input, blocks, output);
}

void EcbDecryptVaes(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output)
{
    ecbWideForm<false>(keys, input, blocks, output);
}

namespace {

// CBC encryption with nothing but the rounds on the chain from one block to
// the next: the last round's key carries the next plain block and the first
// round key, so the last round yields the next block's first state; the
// cipher block is that state with both taken out again, off the chain.
template <int Rounds>
OX_AES inline void cbcEncryptRounds(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks,
                                    uint8_t* output)
{
    const __m128i first = load(keys.encrypt[0]), last = load(keys.encrypt[Rounds]);
    // The first block: one XOR on its way into the rounds, the vector and the
    // first round key joined before it comes (a caller chaining its calls
    // waits for that block). The empty asm keeps the compiler from turning
    // the two XORs around, which would put both between the block and the
    // rounds.
    __m128i start = _mm_xor_si128(first, load(iv));
    __asm__("" : "+x"(start));
    __m128i state = _mm_xor_si128(load(input), start);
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

} // namespace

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

void CbcDecryptAesni(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks, uint8_t* output)
{
    switch (keys.rounds) {
    case 10: cbcDecryptRounds<10>(keys, iv, input, blocks, output); break;
    case 12: cbcDecryptRounds<12>(keys, iv, input, blocks, output); break;
    default: cbcDecryptRounds<14>(keys, iv, input, blocks, output); break;
    }
}

void CbcDecryptVaes(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks, uint8_t* output)
{
    switch (keys.rounds) {
    case 10: cbcDecryptWideRounds<10>(keys, iv, input, blocks, output); break;
    case 12: cbcDecryptWideRounds<12>(keys, iv, input, blocks, output); break;
    default: cbcDecryptWideRounds<14>(keys, iv, input, blocks, output); break;
    }
}

#else

bool HaveAesInstructions() { return false; }
void ExpandKeyAesni(const uint8_t*, int, RoundKeys*) {}
void EcbEncryptAesni(const RoundKeys&, const uint8_t*, int, uint8_t*) {}
void EcbDecryptAesni(const RoundKeys&, const uint8_t*, int, uint8_t*) {}
void CbcEncryptAesni(const RoundKeys&, const uint8_t*, const uint8_t*, int, uint8_t*) {}
void CbcDecryptAesni(const RoundKeys&, const uint8_t*, const uint8_t*, int, uint8_t*) {}
bool HaveWideAesInstructions() { return false; }
void EcbEncryptVaes(const RoundKeys&, const uint8_t*, int, uint8_t*) {}
void EcbDecryptVaes(const RoundKeys&, const uint8_t*, int, uint8_t*) {}
void CbcDecryptVaes(const RoundKeys&, const uint8_t*, const uint8_t*, int, uint8_t*) {}

#endif

namespace {

constexpr BlockForms kAesniForms{&EcbEncryptAesni, &EcbDecryptAesni, &CbcEncryptAesni, &CbcDecryptAesni};
// CBC encryption has one block in flight whatever the register width.
constexpr BlockForms kVaesForms{&EcbEncryptVaes, &EcbDecryptVaes, &CbcEncryptAesni, &CbcDecryptVaes};

std::atomic<int> g_limit{int(AesLevel::Vaes)};

} // namespace

AesLevel AesLevelFor(bool aes, bool wideAes)
{
    if (!aes)
        return AesLevel::Plain;
    return wideAes ? AesLevel::Vaes : AesLevel::Aesni;
}

const BlockForms* BlockFormsFor(AesLevel level)
{
    switch (level) {
    case AesLevel::Vaes: return &kVaesForms;
    case AesLevel::Aesni: return &kAesniForms;
    default: return nullptr;
    }
}

AesLevel ActiveAesLevel()
{
    const int best = int(AesLevelFor(HaveAesInstructions(), HaveWideAesInstructions()));
    return AesLevel(std::min(best, g_limit.load(std::memory_order_relaxed)));
}

void LimitAesLevel(AesLevel limit)
{
    g_limit.store(int(limit), std::memory_order_relaxed);
}

} // namespace rijndael
