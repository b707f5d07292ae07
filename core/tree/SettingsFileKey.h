// The 32-byte keys of the settings file, built at run time from a seed so
// the key is never stored whole. The load key takes its seed from the option
// "decrypt", the save key from "encrypt"; without the option both use the
// same built-in seed.
#pragma once

#include <cstdint>

namespace ox {

inline constexpr int kSettingsFileKeyBytes = 32;

enum class SettingsKeyMode { Load, Save };

// The seed of a mode: the option's value as a decimal number (an option
// without a number reads as 0; the value wraps to 32 bits), else the
// built-in seed.
uint32_t SettingsFileKeySeed(SettingsKeyMode mode);

// The key for one seed: 32 steps of seed = seed * 214013 + 2531011, each
// giving bits 16..23 as a byte, combined with the program's constant table.
void BuildSettingsFileKeyFromSeed(uint8_t (&key)[kSettingsFileKeyBytes], uint32_t seed);

} // namespace ox

// The key of a mode, seeded from the command-line options.
void BuildSettingsFileKey(uint8_t (&key)[ox::kSettingsFileKeyBytes], ox::SettingsKeyMode mode);
