// Arbitrary frames through a split of the split picture set with all its
// codecs: the first byte is the picture mode, the second how far the clock
// moves between three passes, the rest the frame (wavelet and JPEG records,
// "SNAKE" frames, info blocks, error texts and graphics messages).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/files/ResourceTable.h"
#include "render/picture/RenderResources.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"

namespace {

int64_t g_nowMs = 1000000;
int64_t fuzzNow()
{
    return g_nowMs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1 << 17))
        return 0;
    static ox::CSplitPictureSet* set = nullptr;
    if (!set) {
        ox::RegisterRenderResources();
        const auto font = ox::findResource(ox::kResourceTypeBinData, "ARIAL10");
        std::vector<ox::SplitFont> fonts = {{"ARIAL10", font.data(), font.size(), nullptr}};
        set = new ox::CSplitPictureSet;
        set->setClock(&fuzzNow);
        if (!set->init(fonts, nullptr, {}, nullptr) || set->addSplitPicture() != 0)
            __builtin_trap();
        ox::CSplitPicture* p = set->getSplitPicture(0);
        p->setSize(352, 288, 32);
        p->setSourceSize(352, 288, 32);
    }
    ox::CSplitPicture* p = set->getSplitPicture(0);
    set->putFrame(0, data[0] % 12, data + 2, size - 2, 0);
    for (int pass = 0; pass < 3; ++pass) {
        g_nowMs += data[1] * 8;
        set->process();
    }
    // Frames that stay (the snake's) go with the next still frame.
    set->putFrame(0, 2, nullptr, 0, 0);
    set->process();
    if (!p->checkGuards())
        __builtin_trap();
    return 0;
}
