// A full repaint of 60 blended controls of the main panel (24 camera buttons,
// 23 function buttons, 5 split buttons, 8 sub-panel buttons), each through
// its back buffer: DrawBlended with our truncating blend, next to the same
// composition with Qt's SourceOver (premultiplied pictures): the back buffer
// copied and the picture blended over it by a QPainter opened once per
// control before the timing, so the reference row times the blend alone.
#include <benchmark/benchmark.h>

#include "InterleavedMain.h"

#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

#include "Panel/Skin/PNGImage.h"

namespace {

std::vector<int> controlIds()
{
    std::vector<int> ids(24, 664); // camera buttons
    for (int id : {713, 802, 733, 729, 655, 659, 684, 793, 692, 753, 721, 789, 725, 696, 688, 797, 765, 717, 757,
                   745, 652, 670, 700})
        ids.push_back(id);
    for (int id : {769, 773, 777, 781, 785})
        ids.push_back(id);
    for (int id : {843, 847, 827, 859, 814, 839, 851, 855})
        ids.push_back(id);
    return ids;
}

struct Panel {
    std::vector<std::unique_ptr<ox::BackBufferedPNGImage>> controls;
    std::vector<QImage> canvases;
    QImage face;
    Panel()
    {
        face = QImage(1000, 145, QImage::Format_RGB32);
        face.fill(qRgb(225, 225, 235));
        int x = 0;
        for (int id : controlIds()) {
            auto set = std::make_unique<ox::BackBufferedPNGImage>();
            if (!set->LoadResources({id}, false))
                continue;
            set->SetBackdrop(&face, x % 900, 20);
            x += 15;
            canvases.emplace_back(set->GetSize(), QImage::Format_RGB32);
            controls.push_back(std::move(set));
        }
    }
};

void BM_SkinDrawBlended60(benchmark::State& state)
{
    Panel panel;
    if (panel.controls.size() != 60) {
        state.SkipWithError("skin pictures missing");
        return;
    }
    for (auto _ : state) {
        for (size_t i = 0; i < panel.controls.size(); ++i)
            panel.controls[i]->DrawBlended(0, panel.canvases[i], 0, 0);
        benchmark::DoNotOptimize(panel.canvases.back().constBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 60);
}
BENCHMARK(BM_SkinDrawBlended60);

void BM_QtSourceOver60(benchmark::State& state)
{
    Panel panel;
    if (panel.controls.size() != 60) {
        state.SkipWithError("skin pictures missing");
        return;
    }
    // The same back buffers and pictures, drawn by QPainter.
    std::vector<QImage> backBuffers, pictures;
    for (size_t i = 0; i < panel.controls.size(); ++i) {
        panel.controls[i]->DrawBlended(0, panel.canvases[i], 0, 0);
        backBuffers.push_back(panel.face.copy(QRect(QPoint(int(i * 15) % 900, 20), panel.canvases[i].size())));
        pictures.push_back(panel.controls[i]->GetBitmap(0)->convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    std::vector<std::unique_ptr<QPainter>> painters;
    for (QImage& canvas : panel.canvases)
        painters.push_back(std::make_unique<QPainter>(&canvas));
    for (auto _ : state) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            QPainter& p = *painters[i];
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, backBuffers[i]);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawImage(0, 0, pictures[i]);
        }
        benchmark::DoNotOptimize(panel.canvases.back().constBits());
    }
    painters.clear();
    state.SetItemsProcessed(int64_t(state.iterations()) * 60);
}
BENCHMARK(BM_QtSourceOver60);

} // namespace

OXLEN_BENCH_MAIN({"BM_SkinDrawBlended60", "BM_QtSourceOver60"})
