// Graphics messages and error texts drawn into a split: the first byte
// chooses the over-picture flag and the split's size, the rest is the
// message. Run through the split picture set as error information.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/ResourceTable.h"
#include "render/picture/RenderResources.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16))
        return 0;
    static ox::CSplitPictureSet* set = nullptr;
    if (!set) {
        ox::RegisterRenderResources();
        std::vector<ox::SplitFont> fonts;
        for (const char* name : {"ARIAL8", "ARIAL10"}) {
            const auto r = ox::findResource(ox::kResourceTypeBinData, name);
            fonts.push_back({name, r.data(), r.size(), nullptr});
        }
        const auto logo = ox::findResource(ox::kResourceTypeBitmap, ox::resourceIdName(ox::kLogoBitmapId));
        const ox::SplitBitmap logoBitmap{logo.data(), logo.size()};
        set = new ox::CSplitPictureSet;
        if (!set->init(fonts, &logoBitmap, {}, nullptr) || set->addSplitPicture() != 0)
            __builtin_trap();
    }
    ox::CSplitPicture* p = set->getSplitPicture(0);
    const uint8_t o = data[0];
    const int width = 16 + (o >> 2) * 8;
    const int height = 8 + (o >> 4) * 12;
    p->setSize(width, height, 32);
    p->setSourceSize(width, height, 32);
    // Modes 5 and 6: error information, a message or a plain text.
    set->putFrame(0, (o & 1) ? 6 : 5, data + 1, size - 1, 0);
    set->process();
    if (!p->checkGuards())
        __builtin_trap();
    return 0;
}
