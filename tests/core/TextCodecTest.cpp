#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/data/TextCodec.h"
#include "core/TextScrambler.h"

namespace text_codec_test {

namespace {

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
        std::string text = oxtest::scramble(plain);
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
    std::string text = oxtest::scramble(bytesOf("ok"));
    CTextCodec codec;
    ASSERT_EQ(codec.decode((text + "p").c_str()), 2);
    EXPECT_STREQ(codec.text(false), "ok");
    ASSERT_EQ(codec.decode(oxtest::scramble(bytesOf("another line")).c_str()), 12);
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

}  // namespace text_codec_test
