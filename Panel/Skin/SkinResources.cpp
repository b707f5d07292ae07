/*
 * Walks the picture index and registers each entry as a pointer into the blob plus its size; the
 * once_flag makes every call after the first do nothing.
 */
#include "Panel/Skin/SkinResources.h"

#include <mutex>

#include "Panel/Skin/PNGImage.h"
#include "Panel/Skin/SkinData.h"
#include "core/files/ResourceTable.h"

namespace ox {

void RegisterSkinResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < skins::kSkinEntryCount; ++i) {
            const skins::SkinEntry& e = skins::kSkinEntries[i];
            registerResource(kSkinResourceType, resourceIdName(e.id), skins::skinBlob() + e.offset, e.sizeBytes);
        }
    });
}

} // namespace ox
