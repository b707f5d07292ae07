// The texts of a split's picture (the camera line and the date and time,
// each with its shadow) written with the program's 10-point font into a
// 240 x 192 picture of 32-bit pixels, as the overlay does for every picture
// of a small split: soft-edged lines without a clip, next to the same texts
// drawn glyph by glyph (through a clip that cuts nothing).
#include <benchmark/benchmark.h>

#include "InterleavedMain.h"

#include <cstdint>
#include <vector>

#include "core/files/ResourceTable.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/RenderResources.h"

namespace {

struct Scene {
    std::vector<uint8_t> pixels;
    ox::COsdCanvas canvas;
    ox::COsdFont* font = nullptr;
    std::vector<uint8_t> block;
    Scene() : pixels(240 * 192 * 4)
    {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 37 + 11);
        ox::RegisterRenderResources();
        const auto resource = ox::findResource(ox::kResourceTypeBinData, "ARIAL10");
        block.assign(resource.begin(), resource.end());
        canvas.create(240, 192, 240, pixels.data(), ox::kOsdFormat32, 0xFF0000, 0x00FF00, 0x0000FF, 0, 4);
        font = canvas.addFont(block.data(), block.size(), false);
    }
    void draw(const ox::OsdRect* clip)
    {
        const struct {
            int32_t x, y;
            const char* text;
        } lines[] = {{4, 4, "01: Eingang Halle 3"}, {4, 170, "16.12.2026  08:35:12"}};
        for (const auto& l : lines) {
            canvas.drawText(font, l.x + 2, l.y + 2, 0, 0x000000, l.text, clip);
            canvas.drawText(font, l.x, l.y, 0, 0xFFFFFF, l.text, clip);
        }
    }
};

void BM_OsdTextLines(benchmark::State& state)
{
    Scene scene;
    if (!scene.font) {
        state.SkipWithError("no font");
        return;
    }
    for (auto _ : state) {
        scene.draw(nullptr);
        benchmark::DoNotOptimize(scene.pixels.data());
    }
}
BENCHMARK(BM_OsdTextLines);

void BM_OsdTextGlyphs(benchmark::State& state)
{
    Scene scene;
    if (!scene.font) {
        state.SkipWithError("no font");
        return;
    }
    const ox::OsdRect everything{-1000, -1000, 1000, 1000};
    for (auto _ : state) {
        scene.draw(&everything);
        benchmark::DoNotOptimize(scene.pixels.data());
    }
}
BENCHMARK(BM_OsdTextGlyphs);

} // namespace

OXLEN_BENCH_MAIN({"BM_OsdTextLines", "BM_OsdTextGlyphs"})
