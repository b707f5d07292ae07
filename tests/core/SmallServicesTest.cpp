/*
 * Compares small services with known results: checksums, command-line options, version texts, enum
 * names, byte reading and writing, and CP850 conversion. Several tests walk a local table of cases
 * and stream the input into the failure message, so a failing row can be found. The tests use
 * their own objects and can run in a different order. Where objects share static data, as with the
 * checksum tables and the enum name map, a test checks that the sharing does no damage.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/text/FileVersion.h"
#include "core/text/OptionParser.h"
#include "core/text/Cp850.h"

namespace small_services_test {

TEST(Crc, CheckValues)
{
    const char* digits = "123456789";
    EXPECT_EQ(CCrc32().compute(digits, 9), 0xFC891918u);
    // With no input the start value meets the final XOR unchanged: 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
    EXPECT_EQ(CCrc32().compute(digits, 0), 0x00000000u);
    EXPECT_EQ(CCrc16().compute(digits, 9), 0xFEE8);
    EXPECT_EQ(CCrc16().compute(digits, 0), 0x0000);
    EXPECT_EQ(CCrc8().compute(digits, 9), 0x06);
    const uint8_t one[] = {0x01};
    const uint8_t oneZero[] = {0x01, 0x00};
    EXPECT_EQ(CCrc8().compute(one, 1), 0x85);
    // A trailing zero byte must still change the sum, here from 0x85 to 0x12.
    EXPECT_EQ(CCrc8().compute(oneZero, 2), 0x12);
}

// The default polynomial's eight-bytes-a-step walk against the bit-by-bit
// definition: every length up to three steps and a long buffer, from every
// start within a step, with the default and other start values.
TEST(Crc, Crc32EqualsTheBitwiseDefinition)
{
    // Returns the register before the final XOR, so the comparisons below complement it. Bits
    // enter from the top, without reflection.
    const auto bitwise = [](uint32_t r, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            r ^= uint32_t(p[i]) << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        }
        return r;
    };
    std::vector<uint8_t> data(70000);
    uint32_t x = 1;
    for (auto& b : data) {
        // A fixed start value gives the same data on each run. The byte comes from bits 16 to 23
        // because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    for (uint32_t init : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        const CCrc32 crc(CCrc32::kPoly, init, 0xFFFFFFFFu);
        for (size_t start = 0; start < 8; ++start) {
            for (size_t n = 0; n <= 24; ++n)
                ASSERT_EQ(crc.compute(data.data() + start, n), ~bitwise(init, data.data() + start, n))
                    << "init " << init << " start " << start << " length " << n;
            // The length shrinks with the start so that the read ends exactly at the buffer's end.
            // Start 7 leaves 69993 bytes, which is 8749 steps of eight and one byte over.
            const size_t n = data.size() - start;
            ASSERT_EQ(crc.compute(data.data() + start, n), ~bitwise(init, data.data() + start, n)) << start;
        }
    }
}

TEST(Crc, OtherPolynomialsAfterTheDefault)
{
    // The default tables exist first; another polynomial must not use them.
    const char* digits = "123456789";
    const uint8_t one[] = {0x01};
    ASSERT_EQ(CCrc32().compute(digits, 9), 0xFC891918u);
    ASSERT_EQ(CCrc16().compute(digits, 9), 0xFEE8);
    ASSERT_EQ(CCrc8().compute(one, 1), 0x85);
    EXPECT_EQ(CCrc32(0x814141ABu, 0, 0).compute(digits, 9), 0x3010BF7Fu); // CRC-32/AIXM
    // Only the final XOR differs from the default, so the result is the complement of 0xFC891918.
    EXPECT_EQ(CCrc32(0x04C11DB7u, 0xFFFFFFFFu, 0).compute(digits, 9), 0x0376E6E7u); // CRC-32/MPEG-2
    EXPECT_EQ(CCrc16(0x1021, 0, 0).compute(digits, 9), 0x31C3); // CRC-16/XMODEM
    EXPECT_EQ(CCrc8(0x07).compute(one, 1), 0x07);
    // The default must also survive the other polynomials, whose tables must not overwrite its
    // own.
    EXPECT_EQ(CCrc32().compute(digits, 9), 0xFC891918u);
}

TEST(OptionParser, ParsesAsTabled)
{
    struct Case {
        const char* line;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {"/trace:c:\\log\\t.txt /wndtrace", {{"trace", "c:\\log\\t.txt"}, {"wndtrace", ""}}},
        {"/title:\"two words\"", {{"title", "two words"}}},
        {"", {{"", ""}}},
        {"junk /a:1", {{"a", "1"}}},
        {"/a/b", {{"a/b", ""}}},
        {"/k:1 /k:2", {{"k", "1"}, {"k", "2"}}},
        {"/url:http://x/y", {{"url", "http://x/y"}}},
    };
    for (const auto& c : cases) {
        COptionParser p;
        p.parse(c.line);
        // Must stop the test on a mismatch, because the loop below indexes the parser by the
        // expected count.
        ASSERT_EQ(p.count(), c.pairs.size()) << c.line;
        for (size_t i = 0; i < c.pairs.size(); ++i)
            EXPECT_EQ(p.option(i), c.pairs[i]) << c.line;
    }
}

TEST(OptionParser, LookupIgnoresCaseAndTakesTheFirst)
{
    COptionParser p;
    p.parse("/trace:x /k:1 /k:2");
    EXPECT_TRUE(p.hasOption("TRACE"));
    EXPECT_STREQ(p.value("k").c_str(), "1");
    EXPECT_STREQ(p.value("missing").c_str(), "");
    COptionParser empty;
    empty.parse("");
    EXPECT_STREQ(empty.value("trace").c_str(), "");
}

TEST(OptionParser, ShellArgumentsAreRequoted)
{
    // The shell has already removed the quotes around "two words". joinArguments has to put them
    // back, or the parser could not tell the space from a separator.
    const char* argv[] = {"OxlenME", "/title:two words", "/trace:/tmp/t.txt", "/wndtrace"};
    std::string line = COptionParser::joinArguments(4, argv);
    COptionParser p;
    p.parse(line.c_str());
    EXPECT_STREQ(p.value("title").c_str(), "two words");
    EXPECT_STREQ(p.value("trace").c_str(), "/tmp/t.txt");
    EXPECT_TRUE(p.hasOption("wndtrace"));
}

TEST(FileVersion, NumericForms)
{
    // The first part goes into the lowest byte: 4, 2, 17, 3 becomes 0x03110204. The number is
    // first * 10000 + second * 100 + third, without the fourth: 40217. A second part above 99
    // counts as 99 there, so 1.250.3 gives 10000 + 9900 + 3 = 19903, while its byte form keeps 250
    // as 0xFA.
    struct Case {
        const char* text;
        int32_t bytes;
        int32_t number;
    } cases[] = {
        {"4, 2, 17, 3", 0x03110204, 40217},
        {"1.250.3", 0x0003FA01, 19903},
        {"", 0, 0},
        {"7", 7, 70000},
    };
    for (auto c : cases) {
        EXPECT_EQ(CFileVersion::versionBytes(c.text), c.bytes) << c.text;
        EXPECT_EQ(CFileVersion::versionNumber(c.text), c.number) << c.text;
    }
}

TEST(FileVersion, ProgramVersionIsCompiledIn)
{
    CFileVersion v;
    ASSERT_NE(v.productVersion(), nullptr);
    EXPECT_EQ(v.productVersionBytes(), CFileVersion::versionBytes(OxlenVersionText()));
    CFileVersion other;
    EXPECT_FALSE(other.load("/bin/sh"));
    EXPECT_EQ(other.string("ProductVersion"), nullptr);
}

namespace {
// A minimal name map for the test. The map and the once flag are static, so all objects of the
// class share one table, and fills counts how often it was built.
class ColourNames : public CEnumNameMap {
public:
    ColourNames() : CEnumNameMap(s_map, s_once) {}
    static int fills;

protected:
    void fill() override
    {
        ++fills;
        add(1, "red");
        add(2, "green");
    }

private:
    static Map s_map;
    static std::once_flag s_once;
};
CEnumNameMap::Map ColourNames::s_map;
std::once_flag ColourNames::s_once;
int ColourNames::fills = 0;
}

TEST(EnumNameMap, NamesAndUnknown)
{
    ColourNames a, b;
    EXPECT_STREQ(a.name(2).c_str(), "green");
    EXPECT_STREQ(b.name(1).c_str(), "red");
    EXPECT_STREQ(a.name(9).c_str(), "UNKNOWN ENUM");
    // Two objects and three lookups, one of them for an unknown value, must have filled the shared
    // table once.
    EXPECT_EQ(ColourNames::fills, 1);
}

TEST(ByteStream, ReaderIsStickyAndZeroes)
{
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    ox::ByteReader r(data, sizeof data);
    EXPECT_EQ(r.u32(), 0x04030201u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u16(), 0u);  // only one byte left
    EXPECT_TRUE(r.failed());
    // Byte 0x05 was never handed out, so this zero comes from the failed state and not from the
    // data.
    EXPECT_EQ(r.u8(), 0u);  // sticky
    ox::ByteReader be(data, sizeof data);
    EXPECT_EQ(be.u32BE(), 0x01020304u);
    EXPECT_FALSE(be.seek(6));
}

TEST(ByteStream, FixedWriterOverflowIsSticky)
{
    uint8_t out[6] = {};
    ox::ByteWriter w(out, sizeof out);
    w.u32(0xAABBCCDD);
    w.u32(1);  // does not fit
    EXPECT_TRUE(w.overflowed());
    // Two bytes are still free, so this one would fit; it is refused because the earlier overflow
    // sticks. out[4] staying 0 also shows that the failed u32 wrote no part of itself.
    w.u8(9);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(w.position(), 4u);
    // A writer on a vector appends, and its patch offsets count from where it started, so 0xEE is
    // out of its reach.
    std::vector<uint8_t> v = {0xEE};
    ox::ByteWriter vw(v);
    vw.u16BE(0x0102);
    vw.patchU32(0, 0);  // only 2 bytes written by this writer
    EXPECT_TRUE(vw.overflowed());
    EXPECT_EQ(v, (std::vector<uint8_t>{0xEE, 0x01, 0x02}));
}


TEST(Cp850, RoundTripsAndReplacesUnknown)
{
    struct Case {
        // Literals are split before a letter such as "e", which a hex escape would otherwise
        // swallow as another digit.
        const char* utf8;
        const char* cp850;
    } cases[] = {
        {"Stra\xC3\x9F" "e", "Stra\xE1" "e"},          // ß
        {"\xC3\x84\xC3\x96\xC3\x9C", "\x8E\x99\x9A"},   // ÄÖÜ
        {"\xE2\x82\xAC", "?"},                          // € is not in CP850
        {"plain", "plain"},
    };
    for (auto c : cases) {
        EXPECT_EQ(ox::utf8ToCp850(c.utf8), c.cp850) << c.utf8;
        // A replaced character cannot be recovered, so the way back is checked only for the other
        // rows.
        if (std::string(c.cp850) != "?") {
            EXPECT_EQ(ox::cp850ToUtf8(c.cp850), c.utf8);
        }
    }
    EXPECT_EQ(ox::utf8ToCp850("\xC3"), "?");  // cut-off sequence
    EXPECT_EQ(ox::cp850Length("\xC3\xA4" "b"), 2u);
    // The limit counts CP850 bytes, not UTF-8 bytes: two of the three umlauts remain, taken from
    // four input bytes.
    EXPECT_EQ(ox::utf8ToCp850Cut("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\x84\x94");
    for (int b = 0; b < 256; ++b) {
        // Built with a length, so that byte 0 also gives a string of one character.
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(ox::utf8ToCp850(ox::cp850ToUtf8(one)), one) << b;
    }
}

}  // namespace small_services_test
