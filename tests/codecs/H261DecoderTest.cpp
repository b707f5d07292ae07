// The H.261 packet decoder on crafted payloads: the edge cases of the payload
// header, the layers, the coefficients, motion vectors and picture ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "H261TestStream.h"
#include "codecs/h261/H261Decoder.h"
#include "core/data/CpuFeatures.h"
#include "video/GuardedPlane.h"

namespace h261_decoder_test {

namespace {

using oxtest::BitWriter;

void pictureHeader(BitWriter& w, bool cif)
{
    w.put(1, 16);
    w.put(0, 4);
    w.put(0, 5);
    w.put(cif ? 0x04 : 0x00, 6);
    w.put(0, 1);
}

void gobHeader(BitWriter& w, int gn, int quant)
{
    w.put(1, 16);
    w.put(uint32_t(gn), 4);
    w.put(uint32_t(quant), 5);
    w.put(0, 1);
}

// An intra macroblock whose six blocks hold only a first coefficient.
void intraMb(BitWriter& w, const char* mba, int lumaDc, int chromaDc = 255)
{
    w.put(mba);
    w.put("0001");
    for (int b = 0; b < 6; ++b) {
        w.put(uint32_t(b < 4 ? lumaDc : chromaDc), 8);
        w.put("10");
    }
}

// Header bits 23-15 as given (GOBN and MBAP in either order).
uint32_t rawHeader(int sbit, int ebit, bool intra, uint32_t bits23to15, int quant, int hmvd, int vmvd)
{
    return uint32_t(sbit) << 29 | uint32_t(ebit) << 26 | (intra ? 1u << 25 : 0) | 1u << 24 | bits23to15 << 15 |
           uint32_t(quant) << 10 | uint32_t(hmvd & 31) << 5 | uint32_t(vmvd & 31);
}

struct Fixture {
    CH261PacketDecoder dec;

    // Sends the writer's bits after a header built by `header(ebit)`.
    void sendRaw(const BitWriter& w, const std::function<uint32_t(int)>& header, bool marker)
    {
        int ebit = 0;
        std::vector<uint8_t> data = w.bytes(&ebit);
        std::vector<uint8_t> p(4);
        const uint32_t h = header(ebit);
        for (int k = 0; k < 4; ++k)
            p[size_t(k)] = uint8_t(h >> (24 - 8 * k));
        p.insert(p.end(), data.begin(), data.end());
        p.insert(p.end(), 8, 0);
        CRtpHeader rtp;
        rtp.marker = marker;
        dec.Receive(p.data(), int(data.size()), rtp);
    }
    void send(const BitWriter& w, bool marker = true, int gobn = 0, int mbap = 0, int quant = 0, int hmvd = 0,
              int vmvd = 0, bool intra = false)
    {
        sendRaw(
            w, [&](int ebit) { return oxtest::rfc2032Header(0, ebit, intra, gobn, mbap, quant, hmvd, vmvd); },
            marker);
    }
    CH261PictureDecoder& bits() { return *dec.Bitstream(); }
    int lumaAt(const uint8_t* frame, int x, int y) { return frame[y * bits().Width() + x]; }
};

// An intra macroblock at MBA 1 of GOB 1, then one predicted with vector
// (-16, 0) from the macroblock to its left.
BitWriter intraThenLeftPrediction()
{
    BitWriter w;
    pictureHeader(w, true);
    gobHeader(w, 1, 8);
    intraMb(w, "1", 100);
    w.put("1");           // MBA increment 1
    w.put("000000001");   // MC without coefficients
    w.put("00000011001"); // -16
    w.put("1");           // 0
    return w;
}

TEST(H261Decoder, IntraVariantPredictsFromThePictureBeingDecoded)
{
    struct Case {
        bool intraBit;
        int expected; // luma of the predicted macroblock
    };
    for (const Case c : {Case{true, 100}, Case{false, 128}}) {
        SCOPED_TRACE(c.intraBit);
        Fixture f;
        f.send(intraThenLeftPrediction(), true, 0, 0, 0, 0, 0, c.intraBit);
        EXPECT_EQ(dynamic_cast<CH261IntraDecoder*>(f.dec.Bitstream()) != nullptr, c.intraBit);
        EXPECT_EQ(f.lumaAt(f.bits().Reference(), 16, 0), c.expected);
        EXPECT_EQ(f.lumaAt(f.bits().Reference(), 0, 0), 100);
        EXPECT_EQ(f.bits().Diagnostics(), 0) << f.bits().LastDiagnostic();
        // The choice stands: a later packet without the I bit changes nothing.
        f.send(intraThenLeftPrediction(), true, 0, 0, 0, 0, 0, !c.intraBit);
        EXPECT_EQ(dynamic_cast<CH261IntraDecoder*>(f.dec.Bitstream()) != nullptr, c.intraBit);
    }
}

TEST(H261Decoder, PayloadHeaderFieldOrder)
{
    Fixture f;
    // The standard order reads GOBN 14; the swapped order GOBN 5 and MBAP 28.
    BitWriter w;
    intraMb(w, "1", 60);
    f.sendRaw(w, [](int ebit) { return rawHeader(0, ebit, false, 0b111000101, 8, 0, 0); }, false);
    EXPECT_TRUE(f.dec.FieldOrderSwapped());
    EXPECT_EQ(f.bits().MacroblockState(4, 29), 2); // GOB index 4, MBA index 28 + 1
    EXPECT_EQ(f.lumaAt(f.bits().Current(), 112, 128), 60);
    EXPECT_EQ(f.dec.StatisticByName("H261-Bad-Header"), 0);
    // Both orders above 12: dropped and counted, no picture end.
    const uint8_t counter = f.dec.PictureCounter();
    f.sendRaw(w, [](int ebit) { return rawHeader(0, ebit, false, 0b110101101, 8, 0, 0); }, true);
    EXPECT_EQ(f.dec.StatisticByName("H261-Bad-Header"), 1);
    EXPECT_EQ(f.dec.PictureCounter(), counter);
    // The failed attempt toggled the order back; the next packet that needs the
    // swapped order switches again: GOBN 2, MBAP 28.
    EXPECT_FALSE(f.dec.FieldOrderSwapped());
    BitWriter w2;
    intraMb(w2, "1", 70);
    f.sendRaw(w2, [](int ebit) { return rawHeader(0, ebit, false, 0b111000010, 8, 0, 0); }, false);
    EXPECT_TRUE(f.dec.FieldOrderSwapped());
    EXPECT_EQ(f.bits().MacroblockState(1, 29), 2);
    EXPECT_EQ(f.lumaAt(f.bits().Current(), 288, 32), 70);
}

TEST(H261Decoder, MacroblockAddressPredictor)
{
    Fixture f;
    BitWriter w;
    intraMb(w, "011", 90); // increment 2
    f.send(w, false, 1, 10, 8);
    EXPECT_EQ(f.bits().MacroblockState(0, 12), 2);
    EXPECT_EQ(f.lumaAt(f.bits().Current(), 16, 16), 90);
    // Its four marks carry the picture counter.
    EXPECT_EQ(f.dec.Marks()[2 * 44 + 2], f.dec.PictureCounter());
    EXPECT_EQ(f.dec.Marks()[3 * 44 + 3], f.dec.PictureCounter());
}

TEST(H261Decoder, FirstCoefficients)
{
    struct Case {
        const char* name;
        const char* blockBits; // the coded luma block of an inter macroblock (CBP 32)
        int expected;          // its pixels over the grey prediction, quantiser 8
    };
    const Case cases[] = {
        {"11 gives -1", "11" "10", 128 + ((-23 + 4) >> 3)},
        {"10 gives +1", "10" "10", 128 + ((23 + 4) >> 3)},
        {"0 leaves position 0 to the codes", "01000" "10", 128 + 5}, // level 2 -> 39 -> 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        BitWriter w;
        w.put("1");    // MBA 1
        w.put("1");    // inter
        w.put("1010"); // CBP 32
        w.put(c.blockBits);
        f.send(w, false, 1, 0, 8);
        // MBAP 0 and increment 1: MBA index 1.
        EXPECT_EQ(f.lumaAt(f.bits().Current(), 16, 0), c.expected);
        EXPECT_EQ(f.lumaAt(f.bits().Current(), 23, 7), c.expected);
        EXPECT_EQ(f.lumaAt(f.bits().Current(), 24, 0), 128);
        EXPECT_EQ(f.bits().Diagnostics(), 0) << f.bits().LastDiagnostic();
    }
    // An intra first coefficient of 255 stands for 1024: a flat 128 block.
    Fixture f;
    BitWriter a, b;
    intraMb(a, "1", 40);
    f.send(a, true, 1, 0, 8);
    EXPECT_EQ(f.lumaAt(f.bits().Reference(), 16, 0), 40);
    intraMb(b, "1", 255);
    f.send(b, true, 1, 0, 8);
    EXPECT_EQ(f.lumaAt(f.bits().Reference(), 16, 0), 128);
    EXPECT_EQ(f.lumaAt(f.bits().Reference(), 31, 15), 128);
}

TEST(H261Decoder, RunPastTheBlockEnd)
{
    Fixture f;
    BitWriter w;
    w.put("1");
    w.put("0001");
    for (int b = 0; b < 5; ++b) {
        w.put(100, 8);
        w.put("10");
    }
    w.put(100, 8);
    w.put("000001"); // escape
    w.put(63, 6);
    w.put(5, 8);
    f.send(w, false, 1, 0, 8);
    EXPECT_EQ(f.bits().LastDiagnostic(), "bad run length 64 (r 63, v 5)");
    EXPECT_EQ(f.bits().SyntaxErrors(), 0);
    EXPECT_EQ(f.bits().MacroblockState(0, 1), 2);
}

TEST(H261Decoder, QcifGobNumbers)
{
    struct Case {
        int gn, row; // row -1: refused
    };
    for (const Case c : {Case{1, 0}, Case{3, 1}, Case{5, 2}, Case{2, 0}, Case{6, 2}, Case{7, -1}}) {
        SCOPED_TRACE(c.gn);
        Fixture f;
        BitWriter w;
        pictureHeader(w, false);
        gobHeader(w, c.gn, 8);
        intraMb(w, "1", 77);
        f.send(w, false);
        EXPECT_EQ(f.bits().Width(), 176);
        if (c.row < 0) {
            EXPECT_EQ(f.bits().LastDiagnostic(), "gob number too big (3>3)");
            EXPECT_EQ(f.bits().SyntaxErrors(), 1);
            continue;
        }
        EXPECT_EQ(f.bits().MacroblockState(c.row, 0), 2);
        EXPECT_EQ(f.lumaAt(f.bits().Current(), 0, 48 * c.row), 77);
        EXPECT_EQ(f.bits().Diagnostics(), 0) << f.bits().LastDiagnostic();
    }
    // A QCIF packet whose GOBN addresses a row beyond the three is dropped.
    Fixture f;
    BitWriter w;
    pictureHeader(w, false);
    f.send(w, true);
    BitWriter m;
    intraMb(m, "1", 77);
    f.send(m, false, 7, 0, 8);
    EXPECT_EQ(f.dec.StatisticByName("H261-Bad-Header"), 1);
}

TEST(H261Decoder, MotionVectorPrediction)
{
    Fixture f;
    BitWriter w;
    w.put("1");
    w.put("000000001");
    w.put("00000011010"); // 15
    w.put("1");
    w.put("1");
    w.put("000000001");
    w.put("00010"); // +3 -> 18 -> -14
    w.put("011");   // -1
    f.send(w, false, 1, 0, 8);
    EXPECT_EQ(f.bits().VectorH(), -14);
    EXPECT_EQ(f.bits().VectorV(), -1);
    // From the payload header: predictor (15, 0) for a packet starting mid-GOB
    // after a macroblock with a vector.
    BitWriter m;
    m.put("1");
    m.put("000000001");
    m.put("00010");
    m.put("1");
    f.send(m, false, 1, 4, 8, 15, 0);
    EXPECT_EQ(f.bits().VectorH(), -14);
    EXPECT_EQ(f.bits().VectorV(), 0);
    // No prediction across the start of a macroblock row (MBA index 11).
    BitWriter r;
    r.put("1");
    r.put("000000001");
    r.put("00010");
    r.put("1");
    f.send(r, false, 1, 10, 8, 15, 0);
    EXPECT_EQ(f.bits().VectorH(), 3);
}

TEST(H261Decoder, PictureEnds)
{
    // A packet ending in a picture header, the first GOB in the next one.
    Fixture f;
    BitWriter head;
    pictureHeader(head, true);
    f.send(head, false);
    EXPECT_EQ(f.bits().Diagnostics(), 0) << f.bits().LastDiagnostic();
    BitWriter gob;
    gobHeader(gob, 1, 8);
    intraMb(gob, "1", 100);
    f.send(gob, true);
    EXPECT_EQ(f.bits().Diagnostics(), 0) << f.bits().LastDiagnostic();
    EXPECT_EQ(f.lumaAt(f.bits().Reference(), 0, 0), 100);
    // Skipped in the next picture: copied from the previous one at its end.
    BitWriter next;
    pictureHeader(next, true);
    gobHeader(next, 1, 8);
    intraMb(next, "011", 50); // MBA index 1
    f.send(next, true);
    EXPECT_EQ(f.lumaAt(f.bits().Reference(), 16, 0), 50);
    EXPECT_EQ(f.lumaAt(f.bits().Reference(), 0, 0), 100);
    f.send(next, true);
    EXPECT_EQ(f.lumaAt(f.bits().Reference(), 0, 0), 100);
    EXPECT_EQ(f.bits().MacroblockState(0, 0), 1);

    // CIF to QCIF: one change, 396 marks, a grey picture.
    BitWriter q;
    pictureHeader(q, false);
    f.send(q, true);
    EXPECT_EQ(f.dec.StatisticByName("H261-Fmt-change"), 1);
    EXPECT_EQ(f.dec.Marks().size(), 396u);
    EXPECT_EQ(f.dec.Width(), 176);
    for (int i = 0; i < 176 * 144 * 3 / 2; i += 97)
        ASSERT_EQ(f.bits().Reference()[i], 128);
    EXPECT_EQ(f.dec.QualityText(), "[q=8]");
}

TEST(H261Decoder, BadStartCodeAfterPictureHeader)
{
    Fixture f;
    BitWriter w;
    pictureHeader(w, true);
    w.put(0x0003, 16);
    w.put(0, 8);
    f.send(w, false);
    EXPECT_EQ(f.bits().LastDiagnostic(), "bad start code 0003");
    EXPECT_EQ(f.dec.StatisticsText(), "H261-Bad-PSC 1 H261-Bad-GOB 0 H261-Bad-Syntax 1 H261-Bad-fmt 0 "
                                      "H261-Fmt-change 0 H261-Bad-Header 0");
}

} // namespace

namespace {

// The chroma vector is half the luma vector, rounded toward zero: -3 gives -1.
TEST(H261Decoder, ChromaVectorRoundsTowardZero)
{
    Fixture f;
    BitWriter first;
    pictureHeader(first, true);
    gobHeader(first, 1, 8);
    intraMb(first, "011", 100, 200); // MBA index 1; Cb and Cr 200 at chroma columns 8-15
    f.send(first, true);
    BitWriter second;
    pictureHeader(second, true);
    gobHeader(second, 1, 8);
    second.put("011");
    second.put("000000001"); // MC without coefficients
    second.put("00011");     // -3
    second.put("1");         // 0
    f.send(second, true);
    EXPECT_EQ(f.bits().VectorH(), -3);
    const uint8_t* cb = f.bits().Reference() + 352 * 288;
    EXPECT_EQ(cb[8], 128); // from chroma column 7
    EXPECT_EQ(cb[9], 200);
    const uint8_t* y = f.bits().Reference();
    EXPECT_EQ(y[16 + 2], 128); // luma from column 15
    EXPECT_EQ(y[16 + 3], 100);
    EXPECT_EQ(f.bits().Diagnostics(), 0) << f.bits().LastDiagnostic();
}

} // namespace

// Each form of the transform against the 64-bit form: real-sized blocks run
// in 32 bits, hostile ones leave that path before the first or the second pass.
TEST(H261Transform, EachFormEqualsTheWideForm)
{
    struct Form {
        const char* name;
        h261::InverseDctFn fn;
    };
    std::vector<Form> forms = {{"plain", &h261::InverseDct}};
#if OX_SIMD_X86
    forms.push_back({"sse2", &h261::InverseDctSse2});
    if (SimdLevelFor(QueryCpuFeatures()) == SimdLevel::Avx2)
        forms.push_back({"avx2", &h261::InverseDctAvx2});
    else
        std::printf("avx2 form: the processor lacks it\n");
#endif
    struct Case {
        const char* name;
        int maxLevel; // coefficients drawn from -maxLevel..maxLevel
        int density;     // one in `density` positions present
        uint64_t region; // positions that may be present
    };
    constexpr uint64_t kAll = ~uint64_t(0), kFirstColumn = 0xFF, kFirstRow = 0x0101010101010101ull;
    const Case cases[] = {
        {"small levels", 300, 4, kAll},
        {"sparse", 2000, 16, kAll},
        {"largest dequantised", 7905, 2, kAll},
        {"int16 range", 32767, 1, kAll},
        // Scaled coefficients on both sides of the 32-bit form's bound.
        {"around the bound", 700, 1, kAll},
        {"around the bound, few", 700, 6, kAll},
        // Within the 32-bit bound in the first pass, past it in the second.
        {"one large column", 4000, 1, kFirstColumn},
        // One pass only.
        {"first column", 7905, 2, kFirstColumn},
        {"first row", 7905, 2, kFirstRow},
        {"first coefficient", 32767, 1, 1},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::mt19937 rng(261);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::uniform_int_distribution<int> level(-c.maxLevel, c.maxLevel), pick(0, c.density - 1),
                pixel(0, 255);
            for (int n = 0; n < 4000; ++n) {
                int16_t block[64];
                // Entries outside the mask hold garbage, as in the decoder.
                for (int16_t& b : block)
                    b = int16_t(level(rng));
                uint64_t mask = 0;
                for (int i = 0; i < 64; ++i)
                    if ((c.region >> i & 1) && pick(rng) == 0)
                        mask |= uint64_t(1) << i;
                uint8_t prediction[64];
                for (uint8_t& p : prediction)
                    p = uint8_t(pixel(rng));
                const uint8_t* pred = (n & 1) ? prediction : nullptr;
                uint8_t got[10 * 8], want[10 * 8];
                std::memset(got, 7, sizeof got);
                std::memset(want, 7, sizeof want);
                form.fn(block, mask, got, 10, pred);
                h261::InverseDctWide(block, mask, want, 10, pred);
                ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "block " << n;
            }
        }
    }
}

// A block whose coefficients lie in its first column or its first row takes
// one pass; any other block is left to the full transform, its output untouched.
TEST(H261Transform, SparseBlocksEqualTheWideForm)
{
    constexpr uint64_t kColumn = 0xFF, kRow = 0x0101010101010101ull;
    struct Case {
        const char* name;
        uint64_t region; // the mask is drawn from these positions
        int maxLevel;
    };
    const Case cases[] = {
        {"first coefficient", 0x1, 32768},
        {"first column", kColumn, 400},
        {"first column, int16 range", kColumn, 32768},
        {"first row", kRow, 400},
        {"first row, int16 range", kRow, 32768},
        {"first column and row", kColumn | kRow, 400},
        {"top left 2 x 2", 0x0303, 400},
        {"anywhere", ~uint64_t(0), 400},
    };
    struct Form {
        const char* name;
        bool (*fn)(const int16_t*, uint64_t, uint8_t*, int, const uint8_t*);
    };
    std::vector<Form> forms = {{"plain", &h261::InverseDctSparse}};
#if OX_SIMD_X86
    forms.push_back({"sse2", &h261::InverseDctSparseSse2});
#endif
    for (const Form& form : forms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << form.name << ", " << c.name);
            std::mt19937 rng(2610);
            std::uniform_int_distribution<int> level(-c.maxLevel, c.maxLevel - 1), pixel(0, 255), coin(0, 1);
            int taken = 0;
            for (int n = 0; n < 3000; ++n) {
                int16_t block[64];
                for (int16_t& b : block)
                    b = int16_t(level(rng));
                uint64_t mask = 0;
                for (int i = 0; i < 64; ++i)
                    if ((c.region >> i & 1) && coin(rng))
                        mask |= uint64_t(1) << i;
                uint8_t prediction[64];
                for (uint8_t& p : prediction)
                    p = uint8_t(pixel(rng));
                const uint8_t* pred = (n & 1) ? prediction : nullptr;
                uint8_t got[10 * 8], want[10 * 8];
                std::memset(got, 7, sizeof got);
                std::memset(want, 7, sizeof want);
                const bool fits = (mask & ~kColumn) == 0 || (mask & ~kRow) == 0;
                ASSERT_EQ(form.fn(block, mask, got, 10, pred), fits) << "block " << n;
                if (fits) {
                    h261::InverseDctWide(block, mask, want, 10, pred);
                    ++taken;
                }
                ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "block " << n;
            }
            if (c.region == kColumn || c.region == kRow) {
                EXPECT_EQ(taken, 3000);
            }
        }
    }
}

TEST(H261Transform, DispatchPicksEachForm)
{
    EXPECT_EQ(h261::SelectInverseDct(FeaturesForLevel(SimdLevel::Plain)), &h261::InverseDct);
#if OX_SIMD_X86
    EXPECT_EQ(h261::SelectInverseDct(FeaturesForLevel(SimdLevel::Sse2)), &h261::InverseDctSse2);
    EXPECT_EQ(h261::SelectInverseDct(FeaturesForLevel(SimdLevel::Avx2)), &h261::InverseDctAvx2);
#endif
}

}  // namespace h261_decoder_test
