// The compiled-in SKINS pictures: one blob of PNG files with an index by id.
// The source behind it is made at build time by Panel/Skin/art.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ox::skins {

struct SkinEntry {
    int id;
    uint32_t offset;
    uint32_t sizeBytes;
};

extern const uint32_t kSkinBlobHash;
extern const SkinEntry kSkinEntries[];
extern const size_t kSkinEntryCount;
const uint8_t* skinBlob();

} // namespace ox::skins
