/*
 * Builds a settings key in two separate steps, picking a seed and expanding it, so a key can also
 * be made for a given seed without asking the options. The same seed gives the same key in both
 * modes.
 */
#include "core/tree/SettingsFileKey.h"

#include <cstdlib>

#include "core/text/OptionParser.h"
#include "core/data/TextCodec.h"

namespace {

// Used when no option names a seed.
constexpr uint32_t kDefaultSeed = 0x2E5A91C7u;

// Mixed into every key byte.
constexpr uint8_t kKeyTable[ox::kSettingsFileKeyBytes] = {
    0x5B, 0xE2, 0x17, 0x9C, 0x40, 0xD8, 0x73, 0x0F, 0xA6, 0x31, 0xCB, 0x64, 0x8E, 0x1D, 0xF5, 0x29,
    0xB0, 0x47, 0x6A, 0xD3, 0x05, 0x9F, 0x38, 0xE1, 0x7C, 0x12, 0xAD, 0x56, 0xC4, 0x8B, 0x23, 0xFA,
};

} // namespace

namespace ox {

uint32_t SettingsFileKeySeed(SettingsKeyMode mode)
{
    const char* option = mode == SettingsKeyMode::Save ? "encrypt" : "decrypt";
    const COptionParser& options = COptionParser::instance();
    if (!options.hasOption(option))
        return kDefaultSeed;
    const CRefString value = options.value(option);
    // Read as 64 bits and cut to 32, so 4294967297 gives 1 and -1 gives 0xFFFFFFFF.
    return static_cast<uint32_t>(std::strtoll(value.c_str(), nullptr, 10));
}

void BuildSettingsFileKeyFromSeed(uint8_t (&key)[kSettingsFileKeyBytes], uint32_t seed)
{
    // The state runs on from byte to byte, so the bytes must be made in index order.
    int32_t state = static_cast<int32_t>(seed);
    for (int i = 0; i < kSettingsFileKeyBytes; ++i)
        key[i] = static_cast<uint8_t>(CTextCodec::nextRandom(state) & 0xFF) ^ kKeyTable[i];
}

} // namespace ox

void BuildSettingsFileKey(uint8_t (&key)[ox::kSettingsFileKeyBytes], ox::SettingsKeyMode mode)
{
    ox::BuildSettingsFileKeyFromSeed(key, ox::SettingsFileKeySeed(mode));
}
