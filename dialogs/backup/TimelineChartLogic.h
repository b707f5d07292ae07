// The rules of the timeline chart: range clamping and zoom, the adaptive time
// scale, day bands and calendar scales, job marks and result bars, and the
// hit tests of the mouse. Toolkit-free: it draws through ITimelineCanvas,
// which the window binds to its drawing canvas and tests record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

struct ChartRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const ChartRect&) const = default;
};

// The drawing operations the chart uses; colours are 0xRRGGBB.
class ITimelineCanvas {
public:
    virtual ~ITimelineCanvas() = default;
    // Width and height of the text in the chart font.
    virtual ChartRect measure(std::string_view text) = 0;
    // The rectangle from (x1, y1) to (x2, y2).
    virtual void fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) = 0;
    virtual void gradient(const ChartRect& rect, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                          uint32_t bottomRight) = 0;
    virtual void text(int32_t x, int32_t y, uint32_t colour, std::string_view text, const ChartRect& clip) = 0;
    // Blends the rectangle with colour at strength alpha (0..255).
    virtual void blend(const ChartRect& rect, uint32_t colour, uint32_t alpha) = 0;
};

// What the chart reports; called on the main thread.
class ITimelineListener {
public:
    virtual ~ITimelineListener() = default;
    virtual void OnCursorTime(int64_t timeMs) = 0;
    virtual void OnContextClick(int64_t timeMs, const std::vector<int>& jobHits, const std::vector<int>& resultHits,
                                int32_t x, int32_t y) = 0;
    virtual void OnHover(int32_t resultItemId, int32_t jobItemId, int64_t occurrenceMs, const std::string& label) = 0;
};

struct TimelineResultBar {
    int64_t startMs = 0;
    int64_t endMs = 0;
    int32_t colourIndex = 0;
    int32_t lane = 0;
    int32_t itemId = -1;
    std::string label;
};

struct TimelineJobBar {
    int64_t startMs = 0;
    int64_t periodMs = 0; // 0 or less: a single mark
    int32_t lane = 0;
    int32_t itemId = -1;
    std::string label;
};

struct TimelineColours {
    uint32_t a = 0;
    uint32_t b = 0;
};

struct TimelineWeekday {
    std::string name;
    uint32_t colour = 0;
};

// One row of the scale table.
struct TimelineScale {
    int64_t stepMs;
    int32_t kind; // 0, 1: h:m:s labels; 2: h:m labels; 3: days; 4, 5: calendar
};
inline constexpr int kTimelineScaleRows = 17;
extern const TimelineScale kTimelineScales[kTimelineScaleRows];

class CTimelineChartLogic {
public:
    static constexpr int64_t kMinSpanMs = 1000;
    static constexpr int64_t kMaxStartMs = 315360000000000LL; // 10000 years of 365 days
    static constexpr int64_t kMaxSpanMs = 31536000000000LL;   // 1000 years of 365 days
    static constexpr int64_t kLocalStepLimitMs = 17280000000LL; // 200 days
    static constexpr int32_t kHitTolerancePx = 2;

    CTimelineChartLogic();

    // The first scale row that divides the span into at most 15 steps; the
    // last row when none does.
    static int ChooseScaleRow(int64_t spanMs);

    void SetListener(ITimelineListener* listener) { m_listener = listener; }
    void SetRange(int64_t startMs, int64_t spanMs);
    void SetStart(int64_t startMs);
    void ClampRange();
    void Zoom(double factor);
    int64_t start() const { return m_startMs; }
    int64_t span() const { return m_spanMs; }

    void AddJobBar(const TimelineJobBar& bar);
    void AddResultBar(const TimelineResultBar& bar);
    void ClearBars();
    const std::vector<TimelineJobBar>& jobBars() const { return m_jobs; }
    const std::vector<TimelineResultBar>& resultBars() const { return m_results; }
    bool HasJobIn(int64_t a, int64_t c) const;
    bool HasResultIn(int64_t a, int64_t c) const;

    void SetWeekday(int dayOfWeek, const std::string& name, uint32_t colour);
    void SetMonthName(int month, const std::string& name);
    void SetColours(std::vector<TimelineColours> colours) { m_colours = std::move(colours); }

    bool dirty() const { return m_dirty; }
    // Draws the whole picture of a width x height client area.
    void Render(ITimelineCanvas& canvas, int32_t width, int32_t height, bool enabled);

    // Mouse, in client coordinates of a client area clientWidth wide.
    void OnLButtonDown(int32_t x);
    void OnLButtonUp();
    void OnMouseMove(int32_t x, int32_t y, int32_t clientWidth);
    void OnRButtonUp(int32_t x, int32_t y, int32_t clientWidth);
    bool dragging() const { return m_dragging; }

private:
    struct Hits {
        std::vector<int> jobs;
        std::vector<int> results;
        int32_t resultId = -1;
        int32_t jobId = -1;
        int64_t occurrenceMs = 0;
        std::string label;
    };
    int32_t Column(int64_t t, int64_t origin, int32_t width) const;
    int64_t TimeOfColumn(int64_t column, int32_t width) const;
    int32_t LaneCount() const;
    void LaneRows(int32_t lane, int32_t& top, int32_t& bottom) const;
    // The next occurrence of a job at or after `from`, stepping whole periods.
    int64_t Advance(int64_t o, int64_t periodMs, int64_t from, bool local) const;
    void DrawAxis(ITimelineCanvas& canvas, int32_t w, int32_t a, int32_t th);
    void DrawCalendar(ITimelineCanvas& canvas, int32_t w, int32_t a, int32_t th, int64_t v);
    void DrawBars(ITimelineCanvas& canvas, int32_t w, int32_t barHeight);
    Hits HitTest(int32_t x, int32_t y, int32_t clientWidth) const;
    void Label(ITimelineCanvas& canvas, int32_t x, int32_t y, const std::string& text);

    ITimelineListener* m_listener = nullptr;
    int64_t m_startMs = 0;
    int64_t m_spanMs = 86400000;
    bool m_dirty = true;
    TimelineWeekday m_weekdays[7];
    std::string m_months[13];
    std::vector<TimelineColours> m_colours;
    std::vector<TimelineResultBar> m_results;
    std::vector<TimelineJobBar> m_jobs;
    int32_t m_dragX = 0;
    bool m_dragging = false;
    int32_t m_barHeight = 0;
};

} // namespace ox
