// The JPEG encoder's block forms: each SIMD form by name against the plain
// one, their selection, and whole encodes against hashes recorded with the
// plain encoder (the output is exact to the byte).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "morvik/decoders/cpu/CpuProbe.h"
#include "morvik/output/JpegEncoder.h"

namespace jpeg_encoder_forms_test {

using namespace morvik;

namespace {

// Pins the JPEG encoder down to the byte. Generated pictures are encoded whole and their length
// and hash compared with a recorded table, while the SIMD transform and quantiser are run on the
// same blocks as the plain ones. Both parts rest on reproducible input: the pictures come from a
// seeded generator, and the hash folds in one byte at a time, so a change to the picture formulas,
// the seeds or the hash constants makes the recorded table useless. The SIMD comparisons build
// only where SSE2 is available, and the AVX2 transform runs only if the processor has it.
uint64_t Fnv(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Planes of a picture: smooth ramps, noise, hard edges or extremes, by kind.
std::vector<uint8_t> Picture(int w, int h, int kind, uint32_t seed)
{
    // The C++ standard fixes the sequence of mt19937 for a given seed, and the raw output is used
    // without a library distribution, whose results may differ between implementations.
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(size_t(w * h * 3 / 2));
    for (size_t i = 0; i < p.size(); ++i) {
        // The counting goes on through the chroma planes in rows of luma width: in a 48 by 32
        // picture, byte 1536, the first chroma byte, has x = 0 and y = 32.
        const int x = int(i % size_t(w)), y = int(i / size_t(w));
        // Kind 2 uses cells 5 wide and 3 high, which do not line up with the 8 by 8 blocks, so
        // edges fall inside them. The default kind stays between 88 and 168. Only kinds 0 and 1
        // draw random numbers.
        switch (kind) {
        case 0: p[i] = uint8_t((x * 3 + y * 5 + int(rng() % 9)) & 255); break;
        case 1: p[i] = uint8_t(rng()); break;
        case 2: p[i] = ((x / 5 + y / 3) & 1) ? 255 : 0; break;
        default: p[i] = uint8_t(128 + int(40 * ((x * 7 + y * 13) % 11 - 5) / 5)); break;
        }
    }
    return p;
}

} // namespace

TEST(JpegEncoder, EncodesGiveTheRecordedBytes)
{
    struct Case {
        int w, h, kind, quality;
        int capacity; // 0: room enough
        // 0 means the encoder gave up for lack of room.
        int32_t length;
        uint64_t hash;
    };
    // The 33300 and 33240 rows bracket the spare room the encoder wants: the output is 32749
    // bytes, so 551 bytes to spare are enough and 491 are not, although the finished file would
    // have fitted.
    const Case cases[] = {
        {48, 32, 0, 80, 0, 1166, 0x9998a7c49fcbec21ull},
        {48, 32, 1, 80, 0, 1958, 0xd19c12c6aab673c7ull},
        {48, 32, 2, 80, 0, 2049, 0x3b3b2ea136f53e5cull},
        {48, 32, 3, 80, 0, 1379, 0x6357e55e53bd72a9ull},
        {176, 144, 0, 1, 0, 1530, 0xf5641314cacaea1bull},
        {176, 144, 1, 50, 0, 15755, 0x022a142163042540ull},
        {176, 144, 2, 100, 0, 59047, 0x6e6ccf533f792398ull},
        {176, 144, 1, 100, 0, 59713, 0x12b50f644b20fd19ull},
        {176, 144, 3, 25, 0, 4215, 0x3b91d49ca3ab0bf2ull},
        {352, 288, 0, 80, 0, 32749, 0x0eb9119b461c033eull},
        // Capacities around where the encoder gives up.
        {352, 288, 0, 80, 33300, 32749, 0x0eb9119b461c033eull},
        {352, 288, 0, 80, 33240, 0, 0x0000000000000000ull},
        {352, 288, 1, 95, 30000, 0, 0x0000000000000000ull},
    };
    for (const Case& c : cases) {
        const auto pic = Picture(c.w, c.h, c.kind, uint32_t(c.w + c.kind));
        // The roomy default is 10240 bytes for 48 by 32, far above the recorded lengths.
        std::vector<uint8_t> out(size_t(c.capacity ? c.capacity : c.w * c.h * 4 + 4096));
        const uint8_t* y = pic.data();
        const int32_t n = JpegEnc_Encode(y, y + c.w * c.h, y + c.w * c.h * 5 / 4, c.w, c.h, c.quality, out.data(),
                                         int32_t(out.size()));
        // A failed encode is given hash 0 to match its table row, so the content of the buffer is
        // not looked at.
        const uint64_t hash = n > 0 ? Fnv(out.data(), size_t(n)) : 0;
        EXPECT_EQ(n, c.length) << c.w << "x" << c.h << " kind " << c.kind << " quality " << c.quality;
        EXPECT_EQ(hash, c.hash) << c.w << "x" << c.h << " kind " << c.kind << " quality " << c.quality;
    }
}

#if defined(__SSE2__)

TEST(JpegEncoder, SelectionGivesTheSimdFormsOfTheProcessor)
{
    // The first argument stands for SSE2 and the second for AVX2.
    const JpegBlockForms sse2 = JpegBlockFormsFor(true, false), plain = JpegBlockFormsFor(false, false);
    EXPECT_EQ(sse2.dct, &JpegForwardDctSse2);
    EXPECT_EQ(sse2.quantise, &JpegQuantiseSse2);
    EXPECT_EQ(plain.dct, &JpegForwardDct);
    EXPECT_EQ(plain.quantise, &JpegQuantise);
    // AVX2 without SSE2 falls back to the plain transform.
    EXPECT_EQ(JpegBlockFormsFor(false, true).dct, &JpegForwardDct);
#if defined(__x86_64__)
    const JpegBlockForms avx2 = JpegBlockFormsFor(true, true);
    EXPECT_EQ(avx2.dct, &JpegForwardDctAvx2);
    // Only the transform has an AVX2 form here; the quantiser stays with SSE2.
    EXPECT_EQ(avx2.quantise, &JpegQuantiseSse2);
#endif
}

TEST(JpegEncoder, SimdFormsEqualThePlainForms)
{
    std::mt19937 rng(41);
    // The AVX2 form is called by name, past the selection, so the test itself must ask the
    // processor first or it could stop on an illegal instruction.
    const bool avx2 = ProbeCpu().avx2;
    if (!avx2)
        std::printf("avx2 transform: the processor lacks it\n");
    // Level-shifted samples: random, the two extremes, and flat blocks.
    for (int c = 0; c < 40000; ++c) {
        alignas(16) int16_t in[64], a[64], b[64];
        const int kind = c % 4;
        // Drawn for every case, used or not. Kind 2 repeats it over the block; kind 3 varies it by
        // up to 10 either way and clamps to the sample range of -128 to 127.
        const int16_t flat = int16_t(int(rng() % 256) - 128);
        for (auto& v : in)
            v = kind == 0   ? int16_t(int(rng() % 256) - 128)
                : kind == 1 ? int16_t((rng() & 1) ? 127 : -128)
                : kind == 2 ? flat
                            : int16_t(std::clamp(flat + int(rng() % 21) - 10, -128, 127));
        JpegForwardDct(in, a);
        JpegForwardDctSse2(in, b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "sse2 transform case " << c;
#if defined(__x86_64__)
        if (avx2) {
            // b still holds the matching SSE2 result, so it is overwritten first; otherwise an
            // AVX2 form that wrote nothing would pass.
            std::memset(b, 0x55, sizeof b);
            JpegForwardDctAvx2(in, b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "avx2 transform case " << c;
        }
#endif
    }
    // Quantisers of every quality, on coefficients over the whole 16-bit range
    // and on coefficients the transform gives.
    for (int quality = 0; quality <= 101; ++quality) {
        // The qualities run one step past 1 to 100 at both ends, and each gives two tables.
        uint8_t tables[2][64];
        JpegScaledTables(quality, tables[0], tables[1]);
        for (const auto& table : tables) {
            alignas(16) uint16_t reciprocal[64], round[64];
            // The quantisers multiply by reciprocals with a rounding term instead of dividing, so
            // both forms must get the same pair of arrays.
            JpegReciprocals(table, reciprocal, round);
            for (int c = 0; c < 200; ++c) {
                alignas(16) int16_t f[64], a[64], b[64];
                for (auto& v : f)
                    v = c % 2 ? int16_t(rng()) : int16_t(int(rng() % 2401) - 1200);
                // -32768 has no positive counterpart in 16 bits, which makes it the hardest input
                // for a form that works on absolute values.
                if (c == 0)
                    f[0] = f[1] = -32768;
                // Bit k of the mask is set exactly when output k is not zero; the loop below
                // checks this for the plain form, and equality carries it over to the SSE2 form.
                const uint64_t maskA = JpegQuantise(f, reciprocal, round, a);
                const uint64_t maskB = JpegQuantiseSse2(f, reciprocal, round, b);
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "quantiser case " << c << " quality " << quality;
                ASSERT_EQ(maskA, maskB) << "quantiser case " << c << " quality " << quality;
                for (int k = 0; k < 64; ++k)
                    ASSERT_EQ((maskA >> k) & 1, a[k] != 0 ? 1u : 0u) << "mask bit " << k;
            }
        }
    }
}

#endif

}  // namespace jpeg_encoder_forms_test
