// Feeds the timeline chart ranges, zooms and bars as a mirrored item could
// carry them (any start, end and period), renders and hit-tests them. The
// drawing calls are counted; marks are capped per pixel column, so every
// input finishes quickly.
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "core/data/ByteStream.h"
#include "dialogs/backup/TimelineChartLogic.h"

namespace {

// Draws nothing, but gives text a fixed size, six units per byte and ten high, so layout depends
// on the input alone: "abc" measures 18 by 10.
class CountingCanvas : public ox::ITimelineCanvas {
public:
    ox::ChartRect measure(std::string_view text) override
    {
        return ox::ChartRect{0, 0, static_cast<int32_t>(text.size()) * 6, 10};
    }
    void fill(int32_t, int32_t, int32_t, int32_t, uint32_t) override { ++calls; }
    void gradient(const ox::ChartRect&, uint32_t, uint32_t, uint32_t, uint32_t) override { ++calls; }
    void text(int32_t, int32_t, uint32_t, std::string_view, const ox::ChartRect&) override { ++calls; }
    void blend(const ox::ChartRect&, uint32_t, uint32_t) override { ++calls; }
    uint64_t calls = 0;
};

class NullListener : public ox::ITimelineListener {
public:
    void OnCursorTime(int64_t) override {}
    void OnContextClick(int64_t, const std::vector<int>&, const std::vector<int>&, int32_t, int32_t) override {}
    void OnHover(int32_t, int32_t, int64_t, const std::string&) override {}
};

constexpr int kMaxBars = 64;
constexpr int32_t kMaxWidth = 4096;
constexpr int32_t kMaxHeight = 512;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs once per process. A fixed zone makes local times the same on
    // every machine, and this one has summer time, so days of 23 and 25 hours occur.
    static const bool zoneSet = [] {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        return true;
    }();
    (void)zoneSet;

    ox::ByteReader in(data, size);
    ox::CTimelineChartLogic chart;
    NullListener listener;
    chart.SetListener(&listener);
    chart.SetColours({{0x00FF00, 0x008000}, {0xFF0000, 0x800000}});
    chart.SetRange(in.i64(), in.i64());
    // Gives -1 to 4095, and the height -1 to 511, so empty and negative areas are tried too.
    const int32_t width = static_cast<int32_t>(in.u16() % (kMaxWidth + 1)) - 1;
    const int32_t height = static_cast<int32_t>(in.u16() % (kMaxHeight + 1)) - 1;
    const uint8_t zooms = in.u8() % 8;
    for (uint8_t i = 0; i < zooms && in.ok(); ++i)
        chart.Zoom(in.u8() & 1 ? 1.25 : 0.75);
    // The index i doubles as the bar's number, counted across both kinds of bar.
    for (int i = 0; i < kMaxBars && in.ok(); ++i) {
        const uint8_t kind = in.u8();
        const int64_t start = in.i64();
        const int64_t other = in.i64();
        const int32_t lane = in.i8();
        // The reader is checked after the whole record, so a bar cut off by the end of the input
        // is dropped rather than added with partial values.
        if (!in.ok())
            break;
        // Bit 0 picks the kind of bar; the other bits give a result bar a value from -8 to 119, so
        // a kind of 20 gives 10 - 8 = 2.
        if (kind & 1)
            chart.AddJobBar(ox::TimelineJobBar{start, other, lane, i, "j"});
        else
            chart.AddResultBar(ox::TimelineResultBar{start, other, static_cast<int32_t>(kind >> 1) - 8, lane, i, "r"});
    }
    CountingCanvas canvas;
    // The last option comes from the parity of the input size and so uses up no input byte.
    chart.Render(canvas, width, height, (size & 1) != 0);
    // Tries positions left of the chart, at its edges, in the middle and beyond the right edge;
    // with a width of -1 several of them are negative.
    for (int32_t x : {-3, 0, 1, width / 2, width - 1, width + 5}) {
        chart.OnMouseMove(x, height / 3, width);
        chart.OnRButtonUp(x, height / 4, width);
    }
    chart.HasJobIn(chart.start(), chart.start() + chart.span());
    chart.HasResultIn(chart.start(), chart.start() + chart.span());
    // A drag needs the press first; the move then goes far beyond the left edge before the
    // release.
    chart.OnLButtonDown(5);
    chart.OnMouseMove(-1000, 1, width);
    chart.OnLButtonUp();
    return 0;
}
