// Settings-file keys: one seed gives one key, and two keys differ exactly by
// the generator bytes of their seeds (the constant table cancels out).
#include <cstring>
#include <gtest/gtest.h>

#include "core/text/OptionParser.h"
#include "core/tree/SettingsFileKey.h"

namespace settings_file_key_test {

namespace {

using Key = uint8_t[ox::kSettingsFileKeyBytes];

// The generator's bytes for a seed, written out independently.
void generatorBytes(uint32_t seed, Key& out)
{
    // The state stays below 2^32 after each step, so its product with 214013 fits 64 bits and the
    // reduction is exact. Seed 0 gives state 2531011 and first byte 38; seed 1 gives 2745024 and
    // 41.
    uint64_t s = seed;
    for (int i = 0; i < ox::kSettingsFileKeyBytes; ++i) {
        s = (s * 214013 + 2531011) % (1ull << 32);
        out[i] = static_cast<uint8_t>(s >> 16);
    }
}

// Restores an empty option store.
struct Options {
    // The store is one instance for the whole process, so options left by earlier code must go
    // before the text is parsed.
    explicit Options(const char* text)
    {
        COptionParser::instance().clear();
        COptionParser::instance().parse(text);
    }
    ~Options() { COptionParser::instance().clear(); }
};

} // namespace

TEST(SettingsFileKey, KeysDifferOnlyThroughTheirSeeds)
{
    const uint32_t seeds[] = {0, 1, 7, 0x7FFFFFFF, 0xFFFFFFFF};
    for (uint32_t a : seeds) {
        Key first, again;
        ox::BuildSettingsFileKeyFromSeed(first, a);
        ox::BuildSettingsFileKeyFromSeed(again, a);
        EXPECT_EQ(std::memcmp(first, again, sizeof first), 0) << a;
        for (uint32_t b : seeds) {
            Key other, ga, gb;
            ox::BuildSettingsFileKeyFromSeed(other, b);
            generatorBytes(a, ga);
            generatorBytes(b, gb);
            // Comparing XORs means the test needs no copy of the table. For seeds 0 and 1, byte 0
            // must differ by 38 ^ 41 = 15. The pairs with a equal to b expect zero on both sides.
            for (int i = 0; i < ox::kSettingsFileKeyBytes; ++i)
                ASSERT_EQ(first[i] ^ other[i], ga[i] ^ gb[i]) << a << " " << b << " byte " << i;
        }
    }
}

TEST(SettingsFileKey, SeedsComeFromTheOptions)
{
    // Load takes its seed from decrypt and Save from encrypt. Values wrap to 32 bits: -1 becomes
    // 0xFFFFFFFF and 4294967297, which is 2^32 + 1, becomes 1. An option without a value counts as
    // absent. Where a default flag is set, the seed beside it is not compared.
    const struct {
        const char* options;
        uint32_t load;
        uint32_t save;
        bool defaultLoad, defaultSave;
    } cases[] = {
        {"", 0, 0, true, true},
        {"/encrypt:5 /decrypt:7", 7, 5, false, false},
        {"/ENCRYPT:12", 0, 12, true, false},
        {"/decrypt", 0, 0, false, true},
        {"/decrypt:-1", 0xFFFFFFFFu, 0, false, true},
        {"/decrypt:4294967297", 1, 0, false, true},
    };
    // The key for an empty store is the reference for both modes. The inner scope ends before the
    // loop so that its cleanup cannot wipe the options of a case.
    Key builtIn;
    {
        Options none("");
        BuildSettingsFileKey(builtIn, ox::SettingsKeyMode::Load);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Options options(c.options);
        Key load, save, expected;
        BuildSettingsFileKey(load, ox::SettingsKeyMode::Load);
        BuildSettingsFileKey(save, ox::SettingsKeyMode::Save);
        if (c.defaultLoad) {
            EXPECT_EQ(std::memcmp(load, builtIn, sizeof load), 0);
        } else {
            EXPECT_EQ(ox::SettingsFileKeySeed(ox::SettingsKeyMode::Load), c.load);
            ox::BuildSettingsFileKeyFromSeed(expected, c.load);
            EXPECT_EQ(std::memcmp(load, expected, sizeof load), 0);
        }
        if (c.defaultSave) {
            EXPECT_EQ(std::memcmp(save, builtIn, sizeof save), 0);
        } else {
            EXPECT_EQ(ox::SettingsFileKeySeed(ox::SettingsKeyMode::Save), c.save);
            ox::BuildSettingsFileKeyFromSeed(expected, c.save);
            EXPECT_EQ(std::memcmp(save, expected, sizeof save), 0);
        }
    }
}

}  // namespace settings_file_key_test
