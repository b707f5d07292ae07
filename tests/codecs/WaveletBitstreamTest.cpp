// Wavelet picture data to band coefficients: the three codes, the symbol
// meanings with escapes and runs, markers, the header and the error record,
// all on pictures written by the test encoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <random>
#include <set>
#include <thread>

#include "WaveletTestEncoder.h"
#include "codecs/wavelet/WaveletBitReader.h"
#include "codecs/wavelet/WaveletCodeTables.h"
#include "codecs/wavelet/WaveletFieldDecoder.h"
#include "support/TestSupport.h"

namespace wavelet_bitstream_test {

using namespace oxtest;

namespace {

constexpr int kFieldWidth = 96;
constexpr int kFieldHeight = 40;

// Clears the band buffers as the engine clears its planes; counts the bands handed over.
struct ClearingSink final : IWaveletBandSink {
    // Points at the first of kWaveletBands vectors that belong to a Decoded. It must be set before
    // decoding starts, because ClearPlanes indexes it without a check.
    std::vector<int16_t>* bands = nullptr;
    int decoded = 0;
    void ClearPlanes() override
    {
        for (int k = 0; k < kWaveletBands; ++k)
            std::fill(bands[k].begin(), bands[k].end(), int16_t(0));
    }
    void BandDecoded(const WaveletBand&) override { ++decoded; }
};

// Owns the coefficient buffers. The band descriptions in decode() point into them only while that
// call runs, so the result can be returned and kept.
struct Decoded {
    int status = -1;
    WaveletErrorRecord error;
    WaveletPictureHeader header;
    std::vector<int16_t> bands[kWaveletBands];
    int quantiser[kWaveletBands] = {};
    int handed = 0;
};

// Only the band sizes are taken from the field, not its coefficients, so a test can decode data
// into bands of another size. A sizeBytes of size_t(-1) stands for the whole vector; another value
// cuts the data short.
Decoded decode(const std::vector<uint8_t>& data, const WaveletTestField& f, WaveletFieldOptions options = {},
               size_t sizeBytes = size_t(-1))
{
    Decoded d;
    WaveletBand bands[kWaveletBands];
    for (int k = 0; k < kWaveletBands; ++k) {
        // The buffers start with a value that is not zero, so a zero found later proves that the
        // decoder had the planes cleared or wrote it itself.
        d.bands[k].assign(size_t(f.width[k]) * size_t(f.height[k]), int16_t(0x5A5A));
        bands[k].width = uint16_t(f.width[k]);
        bands[k].height = uint16_t(f.height[k]);
        bands[k].component = uint16_t(k % 3);
        bands[k].level = uint16_t(WaveletBandLevel(k / 3));
        bands[k].plane = d.bands[k].data();
        // With the stride equal to the width there are no gaps between rows, so a coefficient's
        // index in the vector is its raster position.
        bands[k].stride = f.width[k];
    }
    ClearingSink sink;
    sink.bands = d.bands;
    WaveletBitReader reader;
    d.status = DecodeWaveletField(reader, data.data(), sizeBytes == size_t(-1) ? data.size() : sizeBytes, bands,
                                  options, sink, d.header, d.error);
    // The quantisers are written into the band descriptions by the decoder, so they have to be
    // copied out before those go out of scope.
    for (int k = 0; k < kWaveletBands; ++k)
        d.quantiser[k] = bands[k].quantiser;
    d.handed = sink.decoded;
    return d;
}

// A picture whose bands are all empty (kind 0x8F) except band `target`,
// whose payload the caller writes.
WaveletCode codeOf(int kind, int band)
{
    // Kinds 0x81 and 0x82 use W1 in every band. For other kinds the component decides: band 39 has
    // 39 % 3 = 0 and takes W2, band 40 has 40 % 3 = 1 and takes W3.
    return kind == 0x81 || kind == 0x82 ? WaveletCode::W1 : band % 3 == 0 ? WaveletCode::W2 : WaveletCode::W3;
}

// Ends a band with one run longer than any band here (a band's data must end
// where the band does).
void endBand(WaveletTestEncoder& e, WaveletCode code)
{
    // These are the longest runs one symbol can give. In W1 the 12-bit run class starts at 277,
    // and 277 + 4095 = 4372; in W2 and W3 the run length is kept modulo 2^16, so it ends at 65535.
    e.ZeroRun(code, code == WaveletCode::W1 ? 4372 : 65535);
}

// Pass endWithRun as false when the payload already fills the target band to its last coefficient.
std::vector<uint8_t> pictureWith(int target, int kind, const std::function<void(WaveletTestEncoder&)>& payload,
                                 bool endWithRun = true, int quantiser = 8)
{
    WaveletTestEncoder e;
    e.Header();
    for (int position = 0; position < kWaveletBands; ++position) {
        // Bands are written in the order of kWaveletBandOrder, not by index. The decoder finds
        // them by their place in the data, so the two orders must agree.
        const int k = kWaveletBandOrder[position];
        if (k == target) {
            e.BeginBand(kind, quantiser);
            payload(e);
            if (endWithRun)
                endBand(e, codeOf(kind, target));
        } else {
            e.BeginBand(kWaveletKindEmpty, 0);
        }
    }
    return e.Finish();
}

// Band 39 (component 0, the lowest band) and band 40 (component 1, its lowest band).
constexpr int kLumaBand = 39;
constexpr int kChromaBand = 40;

WaveletTestField field()
{
    return WaveletTestEmptyField(kFieldWidth, kFieldHeight);
}

// A bit-by-bit decoder of a canonical code: extends the code one bit at a
// time until it equals a code of that length.
int slowDecode(WaveletCode code, uint32_t bits32, int& length)
{
    const WaveletCodeDefinition& definition = WaveletCodeTables::Definition(code);
    // `first` is the smallest code of the current length and `index` the number of symbols with
    // shorter codes. With counts 0, 1, 2 the only 2-bit code is 00, then first becomes (0 + 1) <<
    // 1 = 2, so the 3-bit codes are 010 and 011.
    uint32_t first = 0;
    size_t index = 0;
    for (int len = 1; len <= 16; ++len) {
        // The length runs from 1 to 16, so the shift stays between 31 and 16 and never reaches the
        // undefined 32.
        const uint32_t value = bits32 >> (32 - len);
        const uint32_t count = definition.counts[len - 1];
        // A length without codes has a count of 0, which makes this range empty and moves on to
        // the next length.
        if (value >= first && value < first + count) {
            length = len;
            return definition.symbols[index + (value - first)];
        }
        index += count;
        first = (first + count) << 1;
    }
    // A length of 0 tells the caller that no code matched. The result -1 is not a symbol.
    length = 0;
    return -1;
}

} // namespace

// ---------------------------------------------------------------- the codes

TEST(WaveletCodes, CountsSymbolsAndCompleteness)
{
    struct Case {
        WaveletCode code;
        size_t symbols;
    } cases[] = {{WaveletCode::W1, 256}, {WaveletCode::W2, 138}, {WaveletCode::W3, 138}};
    for (const Case& c : cases) {
        const WaveletCodeDefinition& definition = WaveletCodeTables::Definition(c.code);
        size_t total = 0;
        double kraft = 0;
        for (int len = 1; len <= 16; ++len) {
            total += definition.counts[len - 1];
            // A code of len bits takes 1 / 2^len of all bit patterns. The terms are multiples of
            // 1/65536, so the sum has no rounding error in a double.
            kraft += definition.counts[len - 1] / double(1u << len);
        }
        EXPECT_EQ(total, c.symbols) << int(c.code);
        EXPECT_EQ(definition.symbols.size(), c.symbols) << int(c.code);
        // Complete but for the all-ones 16-bit code, which no code uses.
        EXPECT_DOUBLE_EQ(kraft, 1.0 - 1.0 / 65536) << int(c.code);
        std::set<int> distinct(definition.symbols.begin(), definition.symbols.end());
        // A symbol listed twice would make the set smaller than the table.
        EXPECT_EQ(distinct.size(), c.symbols) << int(c.code);
    }
    // W2 and W3 hold exactly the symbols that have a meaning, and 253.
    std::set<int> meaningful;
    // Symbol 32 is left out because s - 32 would be a coefficient of zero, and zeros are written
    // as runs. The count is 123 here, 12 for the run classes and 3 more, which makes the 138
    // checked above.
    for (int s = 0; s <= 123; ++s)
        if (s != 32)
            meaningful.insert(s);
    for (int s = 239; s <= 250; ++s)
        meaningful.insert(s);
    meaningful.insert({253, 254, 255});
    for (WaveletCode code : {WaveletCode::W2, WaveletCode::W3}) {
        const WaveletCodeDefinition& definition = WaveletCodeTables::Definition(code);
        EXPECT_EQ(std::set<int>(definition.symbols.begin(), definition.symbols.end()), meaningful);
    }
}

TEST(WaveletCodes, LengthsOfChosenSymbols)
{
    struct Case {
        WaveletCode code;
        int symbol, length;
    } cases[] = {
        {WaveletCode::W1, 127, 2},  {WaveletCode::W1, 252, 3},  {WaveletCode::W1, 253, 5},
        {WaveletCode::W1, 3, 8},    {WaveletCode::W1, 152, 10}, {WaveletCode::W1, 164, 13},
        {WaveletCode::W1, 165, 14}, {WaveletCode::W1, 167, 15}, {WaveletCode::W1, 190, 16},
        {WaveletCode::W1, 251, 16}, {WaveletCode::W1, 128, 16}, {WaveletCode::W2, 65, 3},
        {WaveletCode::W2, 241, 14}, {WaveletCode::W2, 253, 16}, {WaveletCode::W2, 255, 16},
        {WaveletCode::W3, 65, 4},   {WaveletCode::W3, 253, 8},  {WaveletCode::W3, 64, 15},
        {WaveletCode::W3, 239, 16},
    };
    // WaveletTestCode returns the code in `first` and its length in `second`.
    for (const Case& c : cases)
        EXPECT_EQ(WaveletTestCode(c.code, c.symbol).second, c.length) << int(c.code) << " " << c.symbol;
    // The last W1 code is 1111111111111110 and belongs to 251; the first W2 code is 00.
    EXPECT_EQ(WaveletTestCode(WaveletCode::W1, 251).first, 0xFFFEu);
    EXPECT_EQ(WaveletTestCode(WaveletCode::W2, 31), std::make_pair(0u, 2));
}

TEST(WaveletCodes, EveryCodeDecodesToItsSymbol)
{
    const WaveletCodeTables& tables = WaveletCodeTables::Get();
    for (WaveletCode code : {WaveletCode::W1, WaveletCode::W2, WaveletCode::W3}) {
        const WaveletCodeTable& table = tables.Table(code);
        const WaveletCodeDefinition& definition = WaveletCodeTables::Definition(code);
        // The sizes are compared first, so a table that lacks an entry cannot pass the loop below
        // unnoticed.
        ASSERT_EQ(table.Codes().size(), definition.symbols.size());
        for (const WaveletCodeEntry& e : table.Codes()) {
            // Every tail after the code decodes the same.
            for (uint32_t tail : {0u, 0xFFFFu, 0x5555u}) {
                // Moves the code to the top of 16 bits and fills the rest from the tail. The 2-bit
                // code 00 with the tail 0xFFFF becomes 0x3FFF, which must still decode with length
                // 2. A 16-bit code has no room for a tail.
                const uint32_t top16 = (uint32_t(e.code) << (16 - e.length)) |
                                       (e.length < 16 ? (tail & ((1u << (16 - e.length)) - 1)) : 0);
                int length = 0, symbol = 0;
                table.Decode(top16, length, symbol);
                EXPECT_EQ(length, e.length) << int(code) << " symbol " << int(e.symbol);
                EXPECT_EQ(symbol, e.symbol) << int(code);
            }
        }
    }
}

TEST(WaveletCodes, LookupAgreesWithBitByBitDecodingOnRandomStreams)
{
    std::mt19937 rng(51);
    const WaveletCodeTables& tables = WaveletCodeTables::Get();
    for (WaveletCode code : {WaveletCode::W1, WaveletCode::W2, WaveletCode::W3}) {
        for (int i = 0; i < 20000; ++i) {
            // Long runs of ones reach the 15- and 16-bit codes.
            uint32_t bits = rng();
            // The top 12 of the 16 bits looked at become ones and the last four stay random, so
            // about one in sixteen of these inputs is all ones and takes the branch below.
            if (i % 3 == 0)
                bits |= 0xFFF00000u;
            int slowLength = 0;
            int slow = slowDecode(code, bits, slowLength);
            if (slowLength == 0) {
                // Sixteen ones match no code; the search over the long codes
                // takes the last one.
                const WaveletCodeDefinition& definition = WaveletCodeTables::Definition(code);
                // The symbols are listed in code order, so the last one owns the highest code. For
                // W1 that is 251 with 0xFFFE, and sixteen ones therefore also read as 251.
                slow = definition.symbols.back();
                slowLength = 16;
            }
            int length = 0, symbol = 0;
            // Decode takes the next 16 bits of the stream in the low half of its argument.
            tables.Table(code).Decode(bits >> 16, length, symbol);
            ASSERT_EQ(length, slowLength) << std::hex << bits;
            ASSERT_EQ(symbol, slow) << std::hex << bits;
        }
    }
}

TEST(WaveletCodes, TablesAreSharedAcrossThreads)
{
    // Each thread writes only its own slot, and the slots are read after the joins, so the array
    // needs no lock.
    const WaveletCodeTables* seen[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &WaveletCodeTables::Get(); });
    for (auto& t : threads)
        t.join();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(seen[i], seen[0]);
}

// ---------------------------------------------------------------- the bit reader

TEST(WaveletBitReader, ReadsWordsFromTheTopAndJudgesMarkers)
{
    // Words are stored low byte first, so the first four bytes make 0x12345678. Three words of
    // ones and the word 1 follow, then two bytes that do not fill a word.
    const uint8_t data[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xAA, 0xBB};
    static_assert(sizeof(data) == 22);
    WaveletBitReader r;
    r.Reset(data, sizeof(data));
    EXPECT_EQ(r.WordCount(), 5u); // the two trailing bytes are not a word
    EXPECT_EQ(r.ReadBits(4), 0x1u);
    EXPECT_EQ(r.ReadBits(8), 0x23u);
    // 12 bits of word 0 are used, so this takes its last 20, 0x45678, and the top 4 of word 1.
    EXPECT_EQ(r.ReadBits(24), 0x45678Fu); // crosses into word 1
    // Words 1 and 2 are 0xFFFFFFFF pairs: data; word 3 is followed by 1: a marker.
    EXPECT_FALSE(r.IsMarker(1));
    EXPECT_FALSE(r.IsMarker(2));
    EXPECT_TRUE(r.IsMarker(3));
    EXPECT_FALSE(r.IsMarker(4)); // the last word never is
    EXPECT_EQ(r.ReadBits(32), 0xFFFFFFFFu);
    // The read before took 28 bits of word 1 and 4 of word 2. These 28 bits use up word 2 exactly,
    // so no marker has been touched and the error is still 0.
    EXPECT_EQ(r.ReadBits(28), 0xFFFFFFFu);
    EXPECT_EQ(r.Error(), 0);
    EXPECT_EQ(r.ReadBits(8), 0u); // needs word 3, a marker
    EXPECT_EQ(r.Error(), kWaveletErrorMarkerInData);
    // The failed read did not step over the marker, which is why SyncMarker can find it at once.
    EXPECT_EQ(r.WordIndex(), 3u);
    EXPECT_TRUE(r.SyncMarker());
    // An error stays set until it is cleared, so reading on after the marker needs this call
    // first.
    r.ClearError();
    EXPECT_EQ(r.ReadBits(32), 1u);
    // All five words are used. The read gives 0 and reports the end, and the two trailing bytes
    // are not used as data.
    EXPECT_EQ(r.ReadBits(1), 0u);
    EXPECT_EQ(r.Error(), kWaveletErrorExhausted);
}

// ---------------------------------------------------------------- coefficients

struct CoefficientCase {
    const char* name;
    int kind, band;
    std::function<void(WaveletTestEncoder&)> write;
    std::vector<int> expected; // raster start of the band
};

TEST(WaveletCoefficients, SymbolMeaningsAndEscapes)
{
    const WaveletCode W1 = WaveletCode::W1, W2 = WaveletCode::W2, W3 = WaveletCode::W3;
    std::vector<CoefficientCase> cases = {
        {"W1 escape 0 bounds", 0x81, kLumaBand,
         [&](WaveletTestEncoder& e) {
             // The escape has 8 extra bits: 128 magnitudes, 124 to 251, in two signs make 256
             // cases. The test takes both ends for each sign.
             for (int v : {124, 251, -124, -251})
                 e.Coefficient(W1, v);
         },
         {124, 251, -124, -251}},
        {"W1 escape 1 bounds", 0x82, kLumaBand,
         [&](WaveletTestEncoder& e) {
             // Here 12 extra bits hold 2048 magnitudes, 252 to 2299, in two signs.
             for (int v : {252, 2299, -252, -2299})
                 e.Coefficient(W1, v);
         },
         {252, 2299, -252, -2299}},
        {"W1 escape 128 bounds and wrap", 0x81, kChromaBand,
         [&](WaveletTestEncoder& e) {
             e.Coefficient(W1, 2300);
             e.Coefficient(W1, -2300);
             // The escape is spelled out as symbol and raw bits to reach values beyond 16 bits. A
             // raw value below 32768 is added to 2300, so 30467 gives 32767.
             e.Symbol(W1, 128);
             e.Bits(32767 - 2300, 16); // the largest value that fits
             e.Symbol(W1, 128);
             e.Bits(32768 - 2300, 16); // 32768 wraps to -32768
             e.Symbol(W1, 128);
             e.Bits(32767, 16); // 35067 wraps
             // The raw value 32768 lies in the negative half and stands for -35067, which is
             // stored as -35067 + 65536 = 30469.
             e.Symbol(W1, 128);
             e.Bits(32768, 16); // -35067 wraps
         },
         {2300, -2300, 32767, -32768, 35067 - 65536, -35067 + 65536}},
        {"W1 short runs", 0x81, kLumaBand,
         [&](WaveletTestEncoder& e) {
             e.Coefficient(W1, 5);
             // The symbols 252 to 255 are runs of 1, 2, 3 and 4 zeros. Together they skip 10
             // places after the 5, so the -7 lands at index 11.
             for (int s : {252, 253, 254, 255})
                 e.Symbol(W1, s);
             e.Coefficient(W1, -7);
         },
         {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -7}},
        {"W2 escapes 255 and 254", 0x83, kLumaBand,
         [&](WaveletTestEncoder& e) {
             // Values up to 32 in size have symbols of their own. Escape 255 covers 33 to 544,
             // which is 512 magnitudes and a sign in 10 bits; escape 254 covers 545 to 8736, which
             // is 8192 magnitudes and a sign in 14 bits.
             for (int v : {33, -33, 544, -544, 545, -545, 8736, -8736, 32, -32, 1, -1})
                 e.Coefficient(W2, v);
         },
         {33, -33, 544, -544, 545, -545, 8736, -8736, 32, -32, 1, -1}},
        {"W3 escapes 255 and 254", 0x84, kChromaBand,
         [&](WaveletTestEncoder& e) {
             for (int v : {33, -33, 544, -544, 545, -545, 8736, -8736, 32, -32})
                 e.Coefficient(W3, v);
         },
         {33, -33, 544, -544, 545, -545, 8736, -8736, 32, -32}},
        {"W2 runs 1 and 59", 0x83, kLumaBand,
         [&](WaveletTestEncoder& e) {
             // A run symbol from 65 to 123 skips s - 64 places. Symbol 65 skips one, the 3 lands
             // at index 1, symbol 123 skips 59 more and the 4 lands at index 61.
             e.Symbol(W2, 65);
             e.Coefficient(W2, 3);
             e.Symbol(W2, 123);
             e.Coefficient(W2, 4);
         },
         [] {
             std::vector<int> v(62, 0);
             v[1] = 3;
             v[61] = 4;
             return v;
         }()},
    };
    for (const CoefficientCase& c : cases) {
        WaveletTestField f = field();
        // 64 x 8 gives 512 places, enough for the longest expected list, while the closing run of
        // 4372 or 65535 still reaches the end of the band.
        f.width[c.band] = 64;
        f.height[c.band] = 8;
        const Decoded d = decode(pictureWith(c.band, c.kind, c.write), f);
        ASSERT_EQ(d.status, kWaveletOk) << c.name;
        ASSERT_GE(d.bands[c.band].size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(d.bands[c.band][i], c.expected[i]) << c.name << " at " << i;
        // Past the listed values the band must hold zeros, so neither the fill value of decode()
        // nor a stray coefficient may be left.
        for (size_t i = c.expected.size(); i < d.bands[c.band].size(); ++i)
            ASSERT_EQ(d.bands[c.band][i], 0) << c.name << " at " << i;
    }
}

TEST(WaveletCoefficients, EverySymbolOfEachCode)
{
    // Each symbol once, followed by the smallest coefficient so the effect of
    // a run shows as its length; decoded with a bit-by-bit model of the meanings.
    struct Case {
        WaveletCode code;
        int kind, band;
    } cases[] = {{WaveletCode::W1, 0x81, kLumaBand}, {WaveletCode::W2, 0x83, kLumaBand},
                 {WaveletCode::W3, 0x83, kChromaBand}};
    for (const Case& c : cases) {
        for (int symbol : WaveletCodeTables::Definition(c.code).symbols) {
            // Symbol 253 has a code in W2 and W3 but no meaning there. In W1 it is an ordinary run
            // of 2.
            const bool bad = c.code != WaveletCode::W1 && symbol == 253;
            int extraBits = 0;
            if (c.code == WaveletCode::W1) {
                extraBits = symbol == 2 ? 4 : symbol == 3 || symbol == 0 ? 8 : symbol == 4 || symbol == 1 ? 12
                                                                        : symbol == 128                  ? 16
                                                                                                         : 0;
            } else if (symbol >= 239 && symbol <= 250) {
                // Indexed by 250 - symbol: symbol 250 is the shortest class with 1 extra bit,
                // symbol 239 the longest with 16.
                static const int bits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 16};
                extraBits = bits[250 - symbol];
            } else if (symbol == 255 || symbol == 254) {
                extraBits = symbol == 255 ? 10 : 14;
            }
            // With the extra bits at 1, each expected result is the base of its class plus one,
            // which shows that the extra bits were added and not just skipped.
            const uint32_t extra = extraBits ? 1u : 0u; // v = 1
            // Expected: value at the first position and how far it moved.
            int value = 0, advance = 1;
            if (c.code == WaveletCode::W1) {
                // W1 runs join without gaps: 1 to 4 from symbols 252 to 255, then 5 to 20 with 4
                // extra bits, 21 to 276 with 8 and 277 to 4372 with 12. With v = 1 the last three
                // give 6, 22 and 278. Symbol 128 must be kept out of the s - 128 rule, because it
                // is an escape.
                if (symbol >= 252)
                    advance = symbol - 251;
                else if (symbol >= 5 && symbol != 128)
                    value = symbol - 128;
                else if (symbol == 2)
                    advance = 6;
                else if (symbol == 3)
                    advance = 22;
                else if (symbol == 4)
                    advance = 278;
                else
                    value = symbol == 0 ? 125 : symbol == 1 ? 253 : 2301;
            } else if (symbol <= 64) {
                value = symbol - 32;
            } else if (symbol <= 123) {
                advance = symbol - 64;
            } else if (symbol >= 239 && symbol <= 250) {
                // The same class order as the table of bit counts above. Symbol 239 with v = 1
                // skips 18490 + 1 = 18491 places.
                static const int base[12] = {60, 62, 66, 74, 90, 122, 186, 314, 570, 1082, 2106, 18490};
                advance = base[250 - symbol] + 1;
            } else if (symbol == 255) {
                value = 34;
            } else if (symbol == 254) {
                // The escape starts at 545, and v = 1 adds one.
                value = 546;
            }
            const std::vector<uint8_t> data = pictureWith(c.band, c.kind, [&](WaveletTestEncoder& e) {
                e.Symbol(c.code, symbol);
                if (extraBits)
                    e.Bits(extra, extraBits);
                e.Coefficient(c.code, 1);
            });
            WaveletTestField f = field();
            // A band big enough for the longest run tried, within one final run.
            f.width[c.band] = c.code == WaveletCode::W1 ? 64 : 200;
            // For W1, 64 x 64 = 4096 places hold the longest run of 278 and stay below the closing
            // run of 4372. For the others, 200 x 100 = 20000 places hold 18491 and stay below
            // 65535.
            f.height[c.band] = c.code == WaveletCode::W1 ? 64 : 100;
            const Decoded d = decode(data, f);
            if (bad) {
                EXPECT_EQ(d.status, kWaveletBandFailed);
                EXPECT_EQ(d.error.kind, kWaveletErrorBadSymbol);
                continue;
            }
            ASSERT_EQ(d.status, kWaveletOk) << int(c.code) << " symbol " << symbol << " error " << d.error.kind << " band " << d.error.band;
            const std::vector<int16_t>& b = d.bands[c.band];
            // No symbol decodes to a coefficient of zero, so a value of 0 here always means a run,
            // which is judged by where the marking 1 lands.
            if (value != 0) {
                EXPECT_EQ(b[0], value) << int(c.code) << " symbol " << symbol;
                EXPECT_EQ(b[1], 1) << int(c.code) << " symbol " << symbol;
            } else {
                for (int i = 0; i < advance; ++i)
                    ASSERT_EQ(b[size_t(i)], 0) << int(c.code) << " symbol " << symbol;
                EXPECT_EQ(b[size_t(advance)], 1) << int(c.code) << " symbol " << symbol;
            }
        }
    }
}

namespace {

// A 256 x 300 luminance band holding one W2 run symbol with v, then the
// coefficient 9, then zeros to its end; where the 9 landed, or -1.
long runEnd(int symbol, uint32_t v, int bits, int run)
{
    WaveletTestField f = field();
    f.width[kLumaBand] = 256;
    // 256 x 300 = 76800 places leave room for the 9 even after the longest run, 65535.
    f.height[kLumaBand] = 300;
    const std::vector<uint8_t> data = pictureWith(
        kLumaBand, 0x83,
        [&](WaveletTestEncoder& e) {
            e.Symbol(WaveletCode::W2, symbol);
            e.Bits(v, bits);
            e.Coefficient(WaveletCode::W2, 9);
            // Fills the band exactly: the run, the 9 and these zeros add up to 256 * 300. For this
            // reason pictureWith is told not to add its own closing run.
            e.ZeroRun(WaveletCode::W2, 256 * 300 - run - 1);
        },
        false);
    const Decoded d = decode(data, f);
    // A failed decode gives -2, so it can be told apart from a band that does not hold exactly one
    // 9.
    if (d.status != kWaveletOk)
        return -2;
    const std::vector<int16_t>& b = d.bands[kLumaBand];
    if (std::count(b.begin(), b.end(), int16_t(9)) != 1)
        return -1;
    return std::find(b.begin(), b.end(), int16_t(9)) - b.begin();
}

} // namespace

TEST(WaveletCoefficients, RunClassesFromTheirBases)
{
    // Every run class at its base and at its top.
    const int bases[] = {60, 62, 66, 74, 90, 122, 186, 314, 570, 1082, 2106, 18490};
    // Each base is the one before it plus 2 to the power of that one's bits, as in 60 + 2 = 62 and
    // 2106 + 16384 = 18490. The classes therefore meet without gap or overlap.
    const int bits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 16};
    for (int cls = 0; cls < 12; ++cls) {
        for (uint32_t v : {0u, (1u << bits[cls]) - 1u}) {
            // Run lengths are kept modulo 2^16. Only the top of the last class wraps: 18490 +
            // 65535 = 84025 becomes 18489.
            const int run = int(uint16_t(uint32_t(bases[cls]) + v));
            EXPECT_EQ(runEnd(250 - cls, v, bits[cls], run), run) << "class " << cls << " v " << v;
        }
    }
    // 18490 + 65535 taken modulo 2^16 is 18489; 18490 + 47046 is 0 (no advance).
    for (const auto& [v, at] : {std::pair<uint32_t, int>{65535, 18489}, {47046, 0}, {47045, 65535}})
        EXPECT_EQ(runEnd(239, v, 16, at), at) << v;
}

TEST(WaveletCoefficients, RunsAcrossRowEndsAndPastTheBand)
{
    WaveletTestField f = field();
    const int w = f.width[kLumaBand], h = f.height[kLumaBand];
    // The check below reads index w, the first place of row 1, which exists only when the band has
    // a second row.
    ASSERT_GE(h, 2);
    // Coefficient, a run to the end of row 0, then a coefficient at column 0 of row 1.
    const Decoded rowEnd = decode(pictureWith(kLumaBand, 0x83,
                                              [&](WaveletTestEncoder& e) {
                                                  e.Coefficient(WaveletCode::W2, 2);
                                                  // The coefficient sits in column 0, so w - 1 zeros
                                                  // fill the row exactly. The run ends on the row
                                                  // border and the next symbol has to start the new
                                                  // row.
                                                  e.ZeroRun(WaveletCode::W2, w - 1);
                                                  e.Coefficient(WaveletCode::W2, 3);
                                              }),
                                  f);
    ASSERT_EQ(rowEnd.status, kWaveletOk);
    EXPECT_EQ(rowEnd.bands[kLumaBand][0], 2);
    EXPECT_EQ(rowEnd.bands[kLumaBand][size_t(w)], 3);
    // A run far past the last row ends the band; the next band still decodes.
    WaveletTestEncoder e;
    e.Header();
    for (int position = 0; position < kWaveletBands; ++position) {
        const int k = kWaveletBandOrder[position];
        e.BeginBand(0x81, 8);
        // Every band carries its own number plus one, so a band decoded into the wrong buffer
        // would show.
        e.Coefficient(WaveletCode::W1, k + 1);
        endBand(e, WaveletCode::W1); // far past the band
    }
    const Decoded past = decode(e.Finish(), f);
    ASSERT_EQ(past.status, kWaveletOk);
    for (int k = 0; k < kWaveletBands; ++k)
        EXPECT_EQ(past.bands[k][0], k + 1) << k;
}

TEST(WaveletCoefficients, FullFieldRoundTripWithQuantisersAndHeader)
{
    std::mt19937 rng(7);
    WaveletTestField f = field();
    f.parityByte = 'A';
    f.referenceByte = '@';
    for (int k = 0; k < kWaveletBands; ++k) {
        f.kind[k] = 0x81 + int(rng() % 4);
        // The range goes beyond 16 bits on purpose, since only the low 16 bits are expected back:
        // -35000 returns as -35000 + 65536 = 30536.
        f.quantiser[k] = int(rng() % 70000) - 35000 + (k == 5 ? 0 : 0);
        std::geometric_distribution<int> magnitude(0.2);
        for (int16_t& c : f.coefficients[k]) {
            // About a third of the places get a value, mostly small. One in fifty of these is
            // drawn from 1 to 8700, which stays under 8736, the largest size that W2 and W3 can
            // write.
            if (rng() % 3 == 0) {
                int v = magnitude(rng) + 1;
                if (rng() % 50 == 0)
                    v = int(rng() % 8700) + 1;
                c = int16_t(rng() % 2 ? v : -v);
            }
        }
    }
    f.kind[7] = kWaveletKindEmpty; // carries nothing: stays zero
    // Starts as true, so the check after the call passes only if the encoder has really set it to
    // false.
    bool accidental = true;
    const std::vector<uint8_t> data = EncodeWaveletTestField(f, &accidental);
    ASSERT_FALSE(accidental);
    const Decoded d = decode(data, f);
    ASSERT_EQ(d.status, kWaveletOk);
    EXPECT_EQ(d.header.parity, 1);
    EXPECT_EQ(d.header.referenceParity, 0);
    EXPECT_EQ(d.header.extension[0], 'h');
    // The empty band is not handed to the sink, which leaves one call fewer than there are bands.
    EXPECT_EQ(d.handed, kWaveletBands - 1);
    for (int k = 0; k < kWaveletBands; ++k) {
        EXPECT_EQ(d.quantiser[k], int(int16_t(uint16_t(f.quantiser[k])))) << k;
        // Band 7 still has random coefficients in the field, but its kind keeps them out of the
        // data. It is therefore compared with zero and not with the field.
        if (k == 7) {
            EXPECT_TRUE(std::all_of(d.bands[k].begin(), d.bands[k].end(), [](int16_t v) { return v == 0; }));
            continue;
        }
        EXPECT_EQ(d.bands[k], f.coefficients[k]) << "band " << k;
    }
}

TEST(WaveletCoefficients, BandsSkippedForTheScaleShiftAndLuminanceOnly)
{
    WaveletTestField f = field();
    for (int k = 0; k < kWaveletBands; ++k) {
        f.kind[k] = 0x81;
        // One coefficient that names its band is enough to tell a kept band from a skipped one.
        f.coefficients[k][0] = int16_t(k + 1);
    }
    const std::vector<uint8_t> data = EncodeWaveletTestField(f);
    struct Case {
        int shift;
        bool lumaOnly;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {0, true}, {6, false}};
    for (const Case& c : cases) {
        const Decoded d = decode(data, f, {c.shift, c.lumaOnly, false});
        ASSERT_EQ(d.status, kWaveletOk);
        for (int k = 0; k < kWaveletBands; ++k) {
            // A band is kept when its level is at least the shift and, for luminance only, when it
            // belongs to component 0.
            const bool kept = WaveletBandLevel(k / 3) >= c.shift && !(c.lumaOnly && k % 3 != 0);
            // A skipped band must read 0 and not the fill value, so the planes have to be cleared
            // for bands that are not decoded too.
            EXPECT_EQ(d.bands[k][0], kept ? k + 1 : 0) << "band " << k << " shift " << c.shift;
        }
    }
}

TEST(WaveletCoefficients, HeaderParities)
{
    struct Case {
        // The reference byte is not limited to '@' and 'A'. In the last two rows 'x', 0x78, counts
        // as 1 although its lowest bit is clear, and 0 counts as 0.
        uint8_t parity, reference;
        int wantParity, wantReference;
    } cases[] = {{'@', '@', 0, 0}, {'@', 'A', 0, 1}, {'A', '@', 1, 0}, {'A', 'A', 1, 1}, {'A', 'x', 1, 1},
                 {'@', 0, 0, 0}};
    for (const Case& c : cases) {
        WaveletTestField f = field();
        f.parityByte = c.parity;
        f.referenceByte = c.reference;
        const Decoded d = decode(EncodeWaveletTestField(f), f);
        ASSERT_EQ(d.status, kWaveletOk);
        EXPECT_EQ(d.header.parity, c.wantParity);
        EXPECT_EQ(d.header.referenceParity, c.wantReference);
    }
}

// ---------------------------------------------------------------- errors

TEST(WaveletErrors, Table)
{
    const WaveletTestField f = field();
    // Takes a place in the data and looks up the band there before it chooses the code. The rule
    // holds for kinds 0x83 and 0x84, the only ones used with it here.
    auto codeFor = [](int position) {
        return kWaveletBandOrder[position] % 3 == 0 ? WaveletCode::W2 : WaveletCode::W3;
    };
    // Band order positions: 0 -> band 6, 1 -> band 9, 2 -> band 20, 41 -> band 3.
    auto picture = [&](const std::function<void(WaveletTestEncoder&, int position)>& band) {
        WaveletTestEncoder e;
        e.Header();
        for (int position = 0; position < kWaveletBands; ++position)
            band(e, position);
        return e.Finish();
    };
    // Writes position + 1 as the first coefficient. The check after a failure relies on this to
    // see that the earlier bands survived.
    auto plain = [&](WaveletTestEncoder& e, int position) {
        e.BeginBand(0x83, 8);
        e.Coefficient(codeFor(position), position + 1);
        endBand(e, codeFor(position));
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        // Kept apart from the vector so that a case can pass fewer bytes than it holds, as "empty"
        // does with 0.
        size_t size;
        WaveletFieldOptions options;
        int status, kind, band;
        int64_t offset; // -1: not checked
    };
    std::vector<uint8_t> good = picture(plain);
    // A single marker word inside band 20's data (position 2).
    std::vector<uint8_t> markerInData = picture([&](WaveletTestEncoder& e, int position) {
        e.BeginBand(0x83, 8);
        e.Coefficient(codeFor(position), position + 1);
        if (position == 2) {
            // A word of ones followed by a different word is a marker, even in the middle of a
            // band.
            e.RawWord(0xFFFFFFFFu);
            e.RawWord(0x12345678u);
        }
        endBand(e, codeFor(position));
    });
    std::vector<uint8_t> noMarker = picture([&](WaveletTestEncoder& e, int position) {
        // The third argument leaves out the marker of the band at position 5 while the rest of
        // that band is written as usual.
        e.BeginBand(0x83, 8, position != 5);
        e.Coefficient(codeFor(position), position + 1);
        endBand(e, codeFor(position));
    });
    std::vector<uint8_t> bad253 = picture([&](WaveletTestEncoder& e, int position) {
        e.BeginBand(0x83, 8);
        // The bad symbol comes first in the band, before its coefficient, and position 1 is a
        // component 0 band, so this one is read with W2.
        if (position == 1)
            e.Symbol(codeFor(position), 253);
        e.Coefficient(codeFor(position), position + 1);
        endBand(e, codeFor(position));
    });
    std::vector<uint8_t> bad253w3 = picture([&](WaveletTestEncoder& e, int position) {
        e.BeginBand(0x84, 8);
        // Position 2 is band 20, and 20 % 3 = 2 selects W3. The bands of this picture carry no
        // coefficients, only their closing runs.
        if (position == 2)
            e.Symbol(WaveletCode::W3, 253);
        endBand(e, codeFor(position));
    });
    std::vector<uint8_t> kind90 = picture([&](WaveletTestEncoder& e, int position) {
        e.BeginBand(position == 4 ? 0x90 : 0x83, 8);
        endBand(e, codeFor(position));
    });
    // The last band cut: data ends inside band 3's symbols.
    std::vector<uint8_t> truncated = picture([&](WaveletTestEncoder& e, int position) {
        e.BeginBand(0x83, 8);
        e.Coefficient(codeFor(position), position + 1);
        // Without the closing run band 3 has one coefficient and then no more data. As it is the
        // last band, the option to tolerate this may apply.
        if (position != 41)
            endBand(e, codeFor(position));
    });
    // Data ends inside band 14's symbols (position 10).
    std::vector<uint8_t> cutEarly = picture([&](WaveletTestEncoder& e, int position) {
        // Nothing is written after position 10, so the data runs out in a band that is not the
        // last. Tolerance must not hide that.
        if (position > 10)
            return;
        e.BeginBand(0x83, 8);
        e.Coefficient(codeFor(position), position + 1);
        if (position != 10)
            endBand(e, codeFor(position));
    });
    // Data ends before band 3 starts.
    std::vector<uint8_t> missingLast = picture([&](WaveletTestEncoder& e, int position) {
        if (position == 41)
            return;
        plain(e, position);
    });
    // The marker takes bytes 0 to 3 and the first header word bytes 4 to 7 with its top byte last.
    // Header byte 0 is therefore at offset 7 and header byte 1 at offset 6.
    std::vector<uint8_t> byte1 = good;
    byte1[6] = 1; // words are little-endian: header byte 1 is the word's third byte
    std::vector<uint8_t> byte0 = good;
    byte0[4 + 3] = 'B'; // the first header word holds bytes 0..3 from the top
    std::vector<uint8_t> noHeaderMarker(good.begin() + 4, good.end());
    // Twelve bytes keep the marker and only two words after it.
    std::vector<uint8_t> cutHeader(good.begin(), good.begin() + 12);

    // The third option, true in the tolerated rows, accepts data that ends in the last band. An
    // offset of -2 selects the check of the stray marker below.
    std::vector<Case> cases = {
        {"good", good, good.size(), {}, kWaveletOk, 0, 0, -1},
        {"marker in band data", markerInData, markerInData.size(), {}, kWaveletBandFailed, 2, 20, -2},
        {"no marker before a band", noMarker, noMarker.size(), {}, kWaveletBandFailed, 3, kWaveletBandOrder[5], -1},
        {"253 in W2", bad253, bad253.size(), {}, kWaveletBandFailed, 5, 9, -1},
        {"253 in W3", bad253w3, bad253w3.size(), {}, kWaveletBandFailed, 5, 20, -1},
        {"kind 0x90", kind90, kind90.size(), {}, kWaveletBandFailed, 6, kWaveletBandOrder[4], -1},
        {"exhausted in the last band", truncated, truncated.size(), {}, kWaveletBandFailed, 4, 3,
         int64_t(truncated.size())},
        {"exhausted, tolerated", truncated, truncated.size(), {0, false, true}, kWaveletOk, 0, 0, -1},
        {"last band missing", missingLast, missingLast.size(), {}, kWaveletBandFailed, 4, 3, -1},
        {"last band missing, tolerated", missingLast, missingLast.size(), {0, false, true}, kWaveletOk, 0, 0, -1},
        {"exhausted earlier, not tolerated", cutEarly, cutEarly.size(), {0, false, true}, kWaveletBandFailed, 4, 14,
         int64_t(cutEarly.size())},
        {"header byte 1", byte1, byte1.size(), {}, kWaveletBadData, 7, 0, 0},
        {"header byte 0", byte0, byte0.size(), {}, kWaveletBadData, 7, 0, 0},
        {"no header marker", noHeaderMarker, noHeaderMarker.size(), {}, kWaveletBadData, 7, 0, 0},
        {"data ends in the header", cutHeader, cutHeader.size(), {}, kWaveletBadData, 7, 0, 0},
        {"empty", good, 0, {}, kWaveletBadData, 4, 0, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.data, f, c.options, c.size);
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(d.error.kind, c.kind) << c.name;
        if (c.band >= 0) {
            EXPECT_EQ(d.error.band, c.band) << c.name;
        }
        if (c.offset >= 0) {
            EXPECT_EQ(d.error.byteOffset, uint32_t(c.offset)) << c.name;
        }
        if (c.offset == -2) {
            // The offset names the stray marker word itself.
            ASSERT_LT(d.error.byteOffset + 4, c.data.size());
            EXPECT_EQ(c.data[d.error.byteOffset], 0xFF) << c.name;
            // The word after the marker is 0x12345678, stored low byte first, so its first byte is
            // 0x78.
            EXPECT_EQ(c.data[d.error.byteOffset + 4], 0x78) << c.name;
        }
        if (d.status == kWaveletBandFailed) {
            // Bands before the failing one keep their coefficients, later ones stay zero.
            bool before = true;
            // Earlier and later mean places in the data, so the walk follows kWaveletBandOrder.
            // The failing band itself is skipped, as its content is not laid down here.
            for (int position = 0; position < kWaveletBands; ++position) {
                const int k = kWaveletBandOrder[position];
                if (k == d.error.band) {
                    before = false;
                    continue;
                }
                // The bands of these two pictures hold only zeros, so there is no position + 1 to
                // find.
                if (before && c.data != kind90 && c.data != bad253w3) {
                    EXPECT_EQ(d.bands[k][0], position + 1) << c.name << " band " << k;
                }
                if (!before) {
                    EXPECT_EQ(d.bands[k][0], 0) << c.name << " band " << k;
                }
            }
        }
    }
}

TEST(WaveletErrors, AllOnesWordBeforeAMarkerIsData)
{
    // Band 39 of six coefficients: four -1 ("00" each) fill its first word,
    // then a word of 32 ones is two 16-bit codes (123 each); the next band's
    // marker follows it, so the pair reads as data then marker.
    WaveletTestField f = field();
    f.width[kLumaBand] = 6;
    f.height[kLumaBand] = 1;
    const std::vector<uint8_t> data = pictureWith(
        kLumaBand, 0x81,
        [](WaveletTestEncoder& e) {
            // Symbol 127 is 127 - 128 = -1. Sixteen ones decode as the last W1 symbol, 251, and
            // 251 - 128 = 123, which gives the last two values expected below.
            for (int i = 0; i < 4; ++i)
                e.Symbol(WaveletCode::W1, 127);
            e.RawWord(0xFFFFFFFFu);
        },
        false);
    const Decoded d = decode(data, f);
    ASSERT_EQ(d.status, kWaveletOk);
    EXPECT_EQ(d.bands[kLumaBand], (std::vector<int16_t>{-1, -1, -1, -1, 123, 123}));
    // A lone all-ones word inside the data is a marker there: error 2.
    f.width[kLumaBand] = 8;
    // The same bytes are now read into a band of eight. After six coefficients the decoder needs
    // another word, and the next one is the marker of the band that follows.
    const Decoded lone = decode(data, f);
    EXPECT_EQ(lone.status, kWaveletBandFailed);
    EXPECT_EQ(lone.error.kind, kWaveletErrorMarkerInData);
    EXPECT_EQ(lone.error.band, kLumaBand);
}

TEST(WaveletErrors, TrailingBytesAreNeverRead)
{
    WaveletTestField f = field();
    // Band 3 is the last one in the data, so damage at the end of the data shows in its
    // coefficients first.
    f.coefficients[3][0] = 17;
    std::vector<uint8_t> data = EncodeWaveletTestField(f);
    const Decoded reference = decode(data, f);
    ASSERT_EQ(reference.status, kWaveletOk);
    // One to three bytes never make a whole word, so they must change nothing.
    for (size_t extra = 1; extra <= 3; ++extra) {
        // The trailing bytes live in memory the decoder must not touch: a
        // vector sized exactly, so ASan sees any read past the last word.
        std::vector<uint8_t> longer = data;
        for (size_t i = 0; i < extra; ++i)
            longer.push_back(0xFF);
        std::vector<uint8_t> exact(longer);
        exact.shrink_to_fit();
        const Decoded d = decode(exact, f);
        EXPECT_EQ(d.status, kWaveletOk) << extra;
        EXPECT_EQ(d.bands[3], reference.bands[3]) << extra;
        // Cutting the last word instead loses band 3's data.
        const Decoded cut = decode(data, f, {}, data.size() - 4 + extra);
        // The size passed is data.size() - 4 + extra, so the last word keeps only 1 to 3 of its
        // bytes. A partial word does not count, and the data is too short for band 3.
        EXPECT_EQ(cut.status, kWaveletBandFailed) << extra;
        EXPECT_EQ(cut.error.kind, kWaveletErrorExhausted) << extra;
    }
}

// Writes the seed corpus of the band decoder's fuzz target (run by hand with
// --gtest_also_run_disabled_tests).
TEST(WaveletCorpus, DISABLED_WriteBandSeeds)
{
    const std::string source = oxtest::sourceDir().string();
    std::mt19937 rng(5);
    for (int seed = 0; seed < 6; ++seed) {
        WaveletTestField f = WaveletTestEmptyField(seed < 3 ? 64 : 90, seed < 3 ? 36 : 18);
        for (int k = 0; k < kWaveletBands; ++k) {
            // The last seed is a picture in which every band is empty.
            f.kind[k] = seed == 5 ? kWaveletKindEmpty : 0x81 + int(rng() % 4);
            for (int16_t& c : f.coefficients[k])
                if (rng() % 4 == 0)
                    c = int16_t(int(rng() % 61) - 30);
        }
        // The file starts with one byte, 0 to 15 in steps of 3, then a width and a height byte for
        // each band, then the picture data. A reader of the seeds has to take them apart in this
        // order.
        std::vector<uint8_t> file = {uint8_t(seed * 3)};
        for (int k = 0; k < kWaveletBands; ++k) {
            // Each size is stored in a single byte, so the fields must stay small enough that no
            // band side exceeds 255.
            file.push_back(uint8_t(f.width[k]));
            file.push_back(uint8_t(f.height[k]));
        }
        const std::vector<uint8_t> data = EncodeWaveletTestField(f);
        file.insert(file.end(), data.begin(), data.end());
        const std::string path = std::string(source) + "/fuzz/corpus/wavelet_bands/seed" + std::to_string(seed);
        // fopen does not create directories, so the corpus directory must exist or the assertion
        // below stops the test.
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
}

// Skip takes bits already buffered inline: it must leave the reader where
// ReadBits of the same count leaves it, across word ends, at 32 bits, into a
// marker and past the end (after which both keep the first error).
TEST(WaveletBitReaderSkip, LeavesTheReaderWhereReadBitsDoes)
{
    std::mt19937 rng(3);
    for (int run = 0; run < 200; ++run) {
        // 2 to 13 whole words and up to 3 trailing bytes, which belong to no word.
        std::vector<uint8_t> data(4 * (2 + rng() % 12) + rng() % 4);
        for (auto& b : data)
            b = uint8_t(rng());
        if (run % 3 == 0 && data.size() >= 12) {
            // A marker in the middle: 0xFFFFFFFF followed by another word.
            const size_t at = 4 * (1 + rng() % (data.size() / 4 - 2));
            std::fill(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + 4), uint8_t(0xFF));
            // Clears a byte of the next word so that it cannot be all ones as well, which would
            // turn the marker into data.
            data[at + 4] = 0;
        }
        WaveletBitReader skipping, reading;
        skipping.Reset(data.data(), data.size());
        reading.Reset(data.data(), data.size());
        for (int step = 0; step < 40; ++step) {
            // Every seventh step takes a full 32 bits, the others 1 to 20. Forty steps add up to
            // about 528 bits on average, more than the 416 bits of the longest buffer, so runs
            // commonly go past the end.
            const int count = step % 7 == 6 ? 32 : 1 + int(rng() % 20);
            skipping.Skip(count);
            reading.ReadBits(count);
            ASSERT_EQ(skipping.Error(), reading.Error()) << "run " << run << " step " << step;
            ASSERT_EQ(skipping.WordIndex(), reading.WordIndex()) << "run " << run << " step " << step;
            // Comparing the bits that come next also finds a difference inside a word, which the
            // word index alone would not show.
            ASSERT_EQ(skipping.Peek32(), reading.Peek32()) << "run " << run << " step " << step;
        }
    }
}

}  // namespace wavelet_bitstream_test
