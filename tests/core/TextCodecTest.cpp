#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/TextCodec.h"

namespace {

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

std::string scramble(const std::vector<uint8_t>& plain)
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

std::vector<uint8_t> bytesOf(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> decoded(const CTextCodec& codec, int n)
{
    const auto* p = reinterpret_cast<const uint8_t*>(codec.text(false));
    return std::vector<uint8_t>(p, p + n);
}

} // namespace

TEST(TextCodec, GeneratorIsTheCommonRuntimeRandom)
{
    // The first values of that generator after seeding it with 1.
    int32_t state = 1;
    for (int expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464})
        EXPECT_EQ(CTextCodec::nextRandom(state), expected);
}

TEST(TextCodec, DecodesWhatTheScramblerMade)
{
    std::vector<uint8_t> allBytes(256);
    std::iota(allBytes.begin(), allBytes.end(), 0);
    // Long enough that the length times a generator value exceeds 32 bits.
    std::vector<uint8_t> longText(70001);
    for (size_t i = 0; i < longText.size(); ++i)
        longText[i] = static_cast<uint8_t>('A' + i % 26);
    const std::vector<uint8_t> cases[] = {
        {},
        bytesOf("x"),
        bytesOf("Hello"),
        bytesOf("12.03.2024 08.15.00 Benutzer admin angemeldet; Recorder 3 verbunden"),
        allBytes,
        longText,
    };
    CTextCodec codec;
    for (const auto& plain : cases) {
        std::string text = scramble(plain);
        ASSERT_EQ(text.size(), 2 * plain.size());
        ASSERT_EQ(text.find_first_not_of("abcdefghijklmnop"), std::string::npos);
        int n = codec.decode(text.c_str());
        ASSERT_EQ(n, static_cast<int>(plain.size()));
        EXPECT_EQ(decoded(codec, n), plain) << "length " << plain.size();
        EXPECT_EQ(codec.text(false)[n], '\0');
    }
}

TEST(TextCodec, LengthsAndRepeats)
{
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"", 0},
        {nullptr, 0},
        {"a", 0},
        {"abcde", 2}, // the fifth letter is ignored
        {"abcdef", 3},
    };
    for (const auto& c : cases) {
        CTextCodec codec;
        EXPECT_EQ(codec.decode(c.text), c.result) << (c.text ? c.text : "null");
        EXPECT_EQ(std::strlen(codec.text(true)), 0u);
    }

    // A fifth letter changes nothing; each decode starts from the seed.
    std::string text = scramble(bytesOf("ok"));
    CTextCodec codec;
    ASSERT_EQ(codec.decode((text + "p").c_str()), 2);
    EXPECT_STREQ(codec.text(false), "ok");
    ASSERT_EQ(codec.decode(scramble(bytesOf("another line")).c_str()), 12);
    ASSERT_EQ(codec.decode(text.c_str()), 2);
    EXPECT_STREQ(codec.text(false), "ok");

    EXPECT_TRUE(codec.clear());
    EXPECT_STREQ(codec.text(false), "");
    EXPECT_EQ(codec.decode(""), 0);
    EXPECT_STREQ(codec.text(false), "");
}

TEST(TextCodec, LettersOutsideTheAlphabetStillGiveBytes)
{
    // Upper-case letters or digits are not made by the scrambler; they decode
    // to some bytes without harm.
    CTextCodec codec;
    EXPECT_EQ(codec.decode("ZZ09\xff\x80"), 3);
}
