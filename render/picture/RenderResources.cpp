/*
 * Hands the compiled-in fonts, icons and logo to the resource table, so that they can be looked up
 * there by type and name. The registrations all happen in one guarded block, which later calls
 * skip.
 */
#include "render/picture/RenderResources.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/files/ResourceTable.h"

namespace ox::resources {
// The arrays are declared without a bound, so sizeof cannot be used on them here; each length
// comes from its own constant.
extern const uint8_t kFontArial5[], kFontArial6[], kFontArial8[], kFontArial10[], kFontArial12[];
extern const size_t kFontArial5Size, kFontArial6Size, kFontArial8Size, kFontArial10Size, kFontArial12Size;
extern const uint8_t kIconAlarm[], kIconVms[], kLogoBitmap[];
extern const size_t kIconAlarmSize, kIconVmsSize, kLogoBitmapSize;
} // namespace ox::resources

namespace ox {

namespace {

// A BMP file's first 14 bytes are its file header; a bitmap resource starts
// after them.
constexpr size_t kBmpFileHeaderBytes = 14;

} // namespace

void RegisterRenderResources()
{
    static std::once_flag once;
    // A caller arriving during the first run waits until it ends, so on return the table entries
    // have been made.
    std::call_once(once, [] {
        using namespace resources;
        registerResource(kResourceTypeBinData, "ARIAL5", kFontArial5, kFontArial5Size);
        registerResource(kResourceTypeBinData, "ARIAL6", kFontArial6, kFontArial6Size);
        registerResource(kResourceTypeBinData, "ARIAL8", kFontArial8, kFontArial8Size);
        registerResource(kResourceTypeBinData, "ARIAL10", kFontArial10, kFontArial10Size);
        registerResource(kResourceTypeBinData, "ARIAL12", kFontArial12, kFontArial12Size);
        registerResource(kResourceTypeIconData, "ICONALARM", kIconAlarm, kIconAlarmSize);
        registerResource(kResourceTypeIconData, "ICONVMS", kIconVms, kIconVmsSize);
        // Pointer and length move by the same 14 bytes, so the entry still ends at the array's
        // last byte.
        registerResource(kResourceTypeBitmap, resourceIdName(kLogoBitmapId), kLogoBitmap + kBmpFileHeaderBytes,
                         kLogoBitmapSize - kBmpFileHeaderBytes);
    });
}

} // namespace ox
