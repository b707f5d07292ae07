// The timeline chart's rules, checked as the drawing calls they make, in the
// Berlin time zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "core/data/TimeStamp.h"
#include "dialogs/backup/TimelineChartLogic.h"
#include "tests/support/TestSupport.h"

namespace timeline_chart_logic_test {

using ox::ChartRect;
using ox::CTimelineChartLogic;
using ox::TimelineJobBar;
using ox::TimelineResultBar;

namespace {

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;
// A plain 365 days without leap days: two of them from 2024-01-01 end at 2025-12-31 00:00, because
// 2024 has 366 days.
constexpr int64_t kYearMs = 365 * kDayMs;
constexpr int32_t kTextHeight = 10; // of the recording font
constexpr int32_t kCharWidth = 6;

// One drawing call in a form that can be compared. The fields depend on op: a text stores its
// point as both corners, a gradient keeps only its top-left colour, and a blend puts its alpha
// into text as decimal digits.
struct Call {
    std::string op; // fill, gradient, text, blend
    ChartRect rect;
    uint32_t colour = 0;
    std::string text;
    bool operator==(const Call&) const = default;
};

// Lets the test framework print a readable call when a comparison fails. It must stay in the
// namespace of Call to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    return os << c.op << " (" << c.rect.left << "," << c.rect.top << ")-(" << c.rect.right << "," << c.rect.bottom
              << ") " << std::hex << c.colour << std::dec << " '" << c.text << "'";
}

// Records every drawing call; a fixed-pitch font 6 x 10 pixels.
class RecordingCanvas : public ox::ITimelineCanvas {
public:
    ChartRect measure(std::string_view text) override
    {
        // Width is 6 per byte: "05.06.2024" measures 60 pixels and "Mittwoch, 05.06.2024" 120,
        // which decides the text of narrow bands.
        return ChartRect{0, 0, static_cast<int32_t>(text.size()) * kCharWidth, kTextHeight};
    }
    void fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) override
    {
        calls.push_back({"fill", {x1, y1, x2, y2}, colour, {}});
    }
    void gradient(const ChartRect& r, uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) override
    {
        // Stored twice: here with all four corner colours, and in calls to keep its place in the
        // drawing order.
        gradients.push_back({r, tl, tr, bl, br});
        calls.push_back({"gradient", r, tl, {}});
    }
    void text(int32_t x, int32_t y, uint32_t colour, std::string_view text, const ChartRect& clip) override
    {
        (void)clip;
        calls.push_back({"text", {x, y, x, y}, colour, std::string(text)});
    }
    void blend(const ChartRect& r, uint32_t colour, uint32_t alpha) override
    {
        calls.push_back({"blend", r, colour, std::to_string(alpha)});
    }

    // Axis ticks (one-pixel fills ending on the row above the axis) by length.
    int ticks(int32_t axisRow, int32_t length) const
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
            // Matches one exact length, so longer ticks at the same column are not counted. With
            // the axis at row 86, a tick of length 5 covers rows 80 to 85.
            return c.op == "fill" && c.rect.left == c.rect.right && c.rect.bottom == axisRow - 1 &&
                   c.rect.top == axisRow - length - 1;
        }));
    }
    // Texts in drawing order, which the tests rely on when they compare whole lists or prefixes.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Call& c : calls)
            if (c.op == "text")
                out.push_back(c.text);
        return out;
    }
    // One-pixel vertical fills in the bar area (rows above bottomRow).
    std::vector<int32_t> marks(int32_t bottomRow) const
    {
        std::vector<int32_t> out;
        // Starting at row 0 tells a job mark from an axis tick, which begins further down. Columns
        // are returned as drawn, including negative ones left of the picture and any repeats.
        for (const Call& c : calls)
            if (c.op == "fill" && c.rect.left == c.rect.right && c.rect.top == 0 && c.rect.bottom <= bottomRow)
                out.push_back(c.rect.left);
        return out;
    }

    struct Gradient {
        ChartRect rect;
        uint32_t tl, tr, bl, br;
    };
    std::vector<Call> calls;
    std::vector<Gradient> gradients;
};

// Keeps the last hover and context report, all cursor times, and counters that show whether a
// report came at all.
class Listener : public ox::ITimelineListener {
public:
    void OnCursorTime(int64_t t) override { cursor.push_back(t); }
    void OnContextClick(int64_t t, const std::vector<int>& jobs, const std::vector<int>& results, int32_t,
                        int32_t) override
    {
        contextTime = t;
        contextJobs = jobs;
        contextResults = results;
        ++contexts;
    }
    void OnHover(int32_t resultId, int32_t jobId, int64_t occurrence, const std::string& label) override
    {
        hoverResult = resultId;
        hoverJob = jobId;
        hoverTime = occurrence;
        hoverLabel = label;
        ++hovers;
    }
    std::vector<int64_t> cursor;
    int64_t contextTime = 0;
    std::vector<int> contextJobs, contextResults;
    int contexts = 0;
    // Starts at -2 because the chart reports -1 for "nothing hit"; the two cases stay
    // distinguishable.
    int32_t hoverResult = -2, hoverJob = -2;
    int64_t hoverTime = 0;
    std::string hoverLabel;
    int hovers = 0;
};

// A day across 960 columns makes 90 s, or 90000 ms, per column and 40 columns per hour; the
// expected positions below follow from this.
constexpr int32_t kWidth = 960;
constexpr int32_t kHeight = 100;
constexpr int32_t kAxisRow = kHeight - kTextHeight - 4;      // 86
constexpr int32_t kBarHeight = kAxisRow - kTextHeight - 7;   // 69

class TimelineTest : public ::testing::Test {
protected:
    TimelineTest()
    {
        const char* names[7] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
        // Weekdays count from 0 for Sunday, months below from 1. The colour encodes the day:
        // Wednesday is 3 and gets 0x400000.
        for (int d = 0; d < 7; ++d)
            chart.SetWeekday(d, names[d], 0x100000u * (d + 1));
        const char* months[12] = {"Januar", "Februar", "Maerz",     "April",   "Mai",      "Juni",
                                  "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
        for (int m = 1; m <= 12; ++m)
            chart.SetMonthName(m, months[m - 1]);
        // Two colour pairs, selected by the third field of a result bar; an index past the table
        // draws black.
        chart.SetColours({{0x00FF00, 0x008000}, {0xFF0000, 0x800000}});
        chart.SetListener(&listener);
    }
    // Forgets the previous picture first, so the recorded calls belong to this render alone. The
    // listener is not reset.
    void render(int32_t width = kWidth, int32_t height = kHeight, bool enabled = true)
    {
        canvas.calls.clear();
        canvas.gradients.clear();
        chart.Render(canvas, width, height, enabled);
    }

    // Declared first so that the zone is in force before the chart is built and outlasts the
    // members after it.
    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    CTimelineChartLogic chart;
    RecordingCanvas canvas;
    Listener listener;
    // Tuesday 2024-06-04 12:00 CEST.
    const int64_t noon = oxtest::UtcMs1601(2024, 6, 4, 10);
};

TEST(TimelineScale, RowChoice)
{
    struct Case {
        int64_t spanMs;
        int row;
    };
    // Limits are inclusive: a span of 15 still uses row 0 and 16 moves to row 1. Two years and the
    // longest span share row 16.
    const Case cases[] = {
        {10, 0},          {15, 0},           {16, 1},           {1000, 3},
        {24 * kHourMs, 12}, {6 * kHourMs, 11}, {15 * kDayMs, 14}, {2 * kYearMs, 16},
        {CTimelineChartLogic::kMaxSpanMs, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTimelineChartLogic::ChooseScaleRow(c.spanMs), c.row) << c.spanMs;
}

TEST_F(TimelineTest, DayScaleAsDrawn)
{
    chart.SetRange(noon, kDayMs);
    render();
    ASSERT_GE(canvas.calls.size(), 2u);
    // The white background must come first, since it covers the whole picture. Fill corners are
    // inclusive, hence width - 1 and height - 1.
    EXPECT_EQ(canvas.calls[0], (Call{"fill", {0, 0, kWidth - 1, kHeight - 1}, 0xFFFFFF, {}}));
    EXPECT_EQ(canvas.calls[1], (Call{"fill", {0, kAxisRow, kWidth - 1, kAxisRow + 1}, 0, {}}));
    // 900 s, 3600 s, 21600 s and 43200 s levels.
    EXPECT_EQ(canvas.ticks(kAxisRow, 1), 96);
    // Each level draws its full set, also where a longer tick stands: 86400 s divided by 900,
    // 3600, 21600 and 43200 gives 96, 24, 4 and 2.
    EXPECT_EQ(canvas.ticks(kAxisRow, 5), 24);
    EXPECT_EQ(canvas.ticks(kAxisRow, 10), 4);
    EXPECT_EQ(canvas.ticks(kAxisRow, 20), 2);
    // Labels come level by level: four for 6 hours, two for 12 hours, then the band text. The noon
    // that ends the range is excluded and gets no second label.
    const std::vector<std::string> expectedTexts = {"12:00",  "18:00", "00:00", "06:00", "12:00",
                                                    "00:00", "Mittwoch, 05.06.2024"};
    EXPECT_EQ(canvas.texts(), expectedTexts);
    // The 6-hour labels sit right of their ticks, above the axis.
    const auto label = std::find_if(canvas.calls.begin(), canvas.calls.end(),
                                    [](const Call& c) { return c.op == "text" && c.text == "18:00"; });
    ASSERT_NE(label, canvas.calls.end());
    // 18:00 is six hours after the start, so column 240, with the text 2 pixels to its right.
    EXPECT_EQ(label->rect.left, 240 + 2);
    EXPECT_EQ(label->rect.top, kAxisRow - kTextHeight - 4);
    // One band from the local midnight, Wednesday's colour fading to white.
    ASSERT_EQ(canvas.gradients.size(), 1u);
    const auto& band = canvas.gradients[0];
    // Midnight is 12 hours in, at column 480. The band keeps its full day of 960 columns and so
    // ends at 1439, past the picture's edge. Tuesday's part to the left gets no band.
    EXPECT_EQ(band.rect, (ChartRect{480, kAxisRow + 2, 1439, kAxisRow + 2 + kTextHeight}));
    EXPECT_EQ(band.tl, 0x400000u);
    EXPECT_EQ(band.tr, 0xFFFFFFu);
    EXPECT_EQ(band.bl, 0xFFFFFFu);
    EXPECT_EQ(band.br, 0xFFFFFFu);
    // Rendering clears the flag that a changed range sets.
    EXPECT_FALSE(chart.dirty());
}

TEST_F(TimelineTest, NarrowBandShowsTheDateAlone)
{
    chart.SetRange(noon, 4 * kDayMs); // 86400 s row: one band per day
    // 240 pixels for four days leave 60 per band: exactly enough for the date, too few for the 120
    // pixels with the weekday.
    render(240);
    std::vector<std::string> texts = canvas.texts();
    // Only dates contain a dot, so this drops the axis labels.
    std::erase_if(texts, [](const std::string& t) { return t.find('.') == std::string::npos; });
    EXPECT_EQ(texts, (std::vector<std::string>{"05.06.2024", "06.06.2024", "07.06.2024", "08.06.2024"}));
}

TEST_F(TimelineTest, ShortestSpanLabelsMilliseconds)
{
    chart.SetRange(noon + 250, 10); // raised to the shortest span, 1 s
    EXPECT_EQ(chart.span(), CTimelineChartLogic::kMinSpanMs);
    render(1000);
    const std::vector<std::string> texts = canvas.texts();
    // The range runs from 12:00:00.250 to 12:00:01.250. It holds ten multiples of 100 ms, .300 to
    // 1.200, followed by two of 500 ms, .500 and 1.000.
    ASSERT_EQ(texts.size(), 12u); // 100 ms and 500 ms labels
    EXPECT_EQ(texts[0], "12:00:00.300");
    EXPECT_EQ(texts[9], "12:00:01.200");
    EXPECT_EQ(texts[10], "12:00:00.500");
    EXPECT_EQ(canvas.ticks(kAxisRow, 1), 100); // 10 ms
}

TEST_F(TimelineTest, TwoYearsUseTheCalendar)
{
    // The span is the same in all cases; the width alone sets the pixels per day and so the
    // calendar unit. firstTexts is only the beginning of the expected labels.
    struct Case {
        const char* name;
        int32_t width;
        uint32_t bandColour;
        size_t bands;
        int ticks5;
        int ticks10;
        std::vector<std::string> firstTexts;
    };
    // Tick counts follow the calendar. For months, 24 split into 22 short ticks and 2 long ones
    // for January. For days, 730 split into 682 short ones and 48 long ones, the 1st and 15th of
    // 24 months.
    const Case cases[] = {
        // 50 pixels per year: years, bands of one year from 2024.
        {"years", 100, 0x20A020, 2, 2, 0, {"2024", "2025"}},
        // 200 per year: months, January marked with the year.
        {"months", 400, 0xFFA000, 2, 22, 2, {"1", "2024", "2", "3"}},
        // 2.7 per day: days, a band per month.
        {"days", 2000, 0x2020A0, 24, 682, 48, {"1", "Januar 2024", "15"}},
    };
    for (const Case& c : cases) {
        chart.SetRange(oxtest::UtcMs1601(2023, 12, 31, 23), 2 * kYearMs); // local 2024-01-01 00:00
        render(c.width);
        ASSERT_FALSE(canvas.gradients.empty()) << c.name;
        EXPECT_EQ(canvas.gradients.size(), c.bands) << c.name;
        for (const auto& g : canvas.gradients)
            EXPECT_EQ(g.bl, c.bandColour) << c.name;
        EXPECT_EQ(canvas.ticks(kAxisRow, 5), c.ticks5) << c.name;
        EXPECT_EQ(canvas.ticks(kAxisRow, 10), c.ticks10) << c.name;
        // The one-pixel ticks belong to the fixed steps of shorter spans; the calendar scale has
        // none.
        EXPECT_EQ(canvas.ticks(kAxisRow, 1), 0) << c.name;
        const std::vector<std::string> texts = canvas.texts();
        ASSERT_GE(texts.size(), c.firstTexts.size()) << c.name;
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + c.firstTexts.size()), c.firstTexts)
            << c.name;
    }
}

TEST_F(TimelineTest, ClampAndZoom)
{
    struct Case {
        const char* name;
        int64_t start, span;
        double zoom;
        int64_t expectStart, expectSpan;
    };
    const int64_t maxSpan = CTimelineChartLogic::kMaxSpanMs;
    const int64_t bigStart = 1000 * kYearMs;
    // Zooming keeps the middle of the range. For "zoom in" the middle is 1000000 + 200000 =
    // 1200000; the new span of 300000 puts the start 150000 before it, at 1050000.
    const Case cases[] = {
        {"negative start", -5, 5000, 1.0, 0, 5000},
        {"short span", 100, 10, 1.0, 100, 1000},
        {"start too late", CTimelineChartLogic::kMaxStartMs + 1, 5000, 1.0, CTimelineChartLogic::kMaxStartMs, 5000},
        {"zoom in", 1000000, 400000, 0.75, 1050000, 300000},
        {"zoom out", 1000000, 400000, 1.25, 950000, 500000},
        // 900 -> 1125 years is cut at 1000 years around the same middle.
        // A span no range can have leaves the start at its latest.
        {"span of the whole scale", 0, INT64_MAX, 1.0, CTimelineChartLogic::kMaxStartMs, maxSpan},
        {"beyond 1000 years", bigStart, 900 * kYearMs, 1.25, bigStart + 450 * kYearMs - maxSpan / 2, maxSpan},
    };
    for (const Case& c : cases) {
        chart.SetRange(c.start, c.span);
        // Cases with factor 1.0 skip the zoom, so they test the limits of SetRange alone.
        if (c.zoom != 1.0)
            chart.Zoom(c.zoom);
        EXPECT_EQ(chart.start(), c.expectStart) << c.name;
        EXPECT_EQ(chart.span(), c.expectSpan) << c.name;
        EXPECT_TRUE(chart.dirty()) << c.name;
    }
}

TEST_F(TimelineTest, JobMarks)
{
    struct Case {
        const char* name;
        int64_t startOffset; // from the range start
        int64_t period;
        std::vector<int32_t> columns;
    };
    // Six hours are 240 columns. The range end is exclusive: a mark exactly one day in is not
    // drawn, and the six-hour series stops at 720. The job begun 30 days earlier falls at 1, 7, 13
    // and 19 hours, columns 40 to 760, with its previous mark at -5 hours, column -200.
    const Case cases[] = {
        {"single mark", 6 * kHourMs, 0, {240}},
        {"after the range", kDayMs, 0, {}},
        {"every six hours", 0, 6 * kHourMs, {0, 240, 480, 720}},
        // The first mark lies at or before the range start, left of the picture.
        {"started before the range", -30 * kDayMs + kHourMs, 6 * kHourMs, {-200, 40, 280, 520, 760}},
        {"negative period is one mark", 3 * kHourMs, -kHourMs, {120}},
    };
    chart.SetRange(noon, kDayMs);
    for (const Case& c : cases) {
        // Bars accumulate, so the previous case's job has to go first.
        chart.ClearBars();
        chart.AddJobBar(TimelineJobBar{noon + c.startOffset, c.period, 0, 7, ""});
        render();
        EXPECT_EQ(canvas.marks(kBarHeight - 1), c.columns) << c.name;
    }
}

TEST_F(TimelineTest, MarksCloserThanAPixelDrawOnce)
{
    struct Case {
        const char* name;
        int64_t span;
        int64_t period;
    };
    // A column of a one-day range holds 90 occurrences at one second and 90000 at one millisecond.
    // Over 1000 years, visiting each occurrence would take far too long, so the chart must advance
    // by columns.
    const Case cases[] = {
        {"one second over a day", kDayMs, 1000},
        {"one millisecond over a day", kDayMs, 1},
        {"one minute over 1000 years", CTimelineChartLogic::kMaxSpanMs, 60000},
        {"one millisecond over 1000 years", CTimelineChartLogic::kMaxSpanMs, 1},
    };
    for (const Case& c : cases) {
        chart.ClearBars();
        chart.SetRange(noon, c.span);
        // The 17 ms keep the occurrences off the column boundaries, and the five years force a
        // jump to the range start.
        chart.AddJobBar(TimelineJobBar{noon - 5 * kYearMs - 17, c.period, 0, 7, ""});
        render();
        const std::vector<int32_t> columns = canvas.marks(kBarHeight - 1);
        // Exactly one mark per column, in ascending order, without gaps or repeats.
        ASSERT_EQ(columns.size(), static_cast<size_t>(kWidth)) << c.name;
        for (int32_t x = 0; x < kWidth; ++x)
            ASSERT_EQ(columns[x], x) << c.name;
    }
}

TEST_F(TimelineTest, JobLabelOnItsOwnStartAndResultBars)
{
    chart.SetRange(noon, kDayMs);
    chart.AddJobBar(TimelineJobBar{noon + 6 * kHourMs, 6 * kHourMs, 0, 3, "Lager:Tor"});
    chart.AddResultBar(TimelineResultBar{noon + kHourMs, noon + 2 * kHourMs, 1, 1, 9, "ok"});
    chart.AddResultBar(TimelineResultBar{noon + 3 * kHourMs, noon + 4 * kHourMs, 12, 1, 10, ""});
    render();
    // The result bars sit on lane 1, so the 69 rows split into two lanes of 34: marks use rows 0
    // to 33, results 34 to 68.
    const int32_t laneHeight = kBarHeight / 2;
    std::vector<Call> bars;
    // Keeps only calls inside the bar area; the background, ticks, axis and bands all reach below
    // it.
    for (const Call& c : canvas.calls)
        if (c.rect.top >= 0 && c.rect.bottom < kBarHeight)
            bars.push_back(c);
    // Results are drawn before jobs. Colour index 12 lies outside the two pairs and gives black,
    // and an empty label draws no text. The job repeats at 240, 480 and 720 but is labelled only
    // at 240, its own start.
    const std::vector<Call> expected = {
        {"gradient", {40, laneHeight, 80, kBarHeight - 1}, 0x800000, {}},
        {"text", {82, laneHeight, 82, laneHeight}, 0, "ok"},
        {"gradient", {120, laneHeight, 160, kBarHeight - 1}, 0x000000, {}},
        {"fill", {240, 0, 240, laneHeight - 1}, 0, {}},
        {"text", {242, 0, 242, 0}, 0, "Lager:Tor"},
        {"fill", {480, 0, 480, laneHeight - 1}, 0, {}},
        {"fill", {720, 0, 720, laneHeight - 1}, 0, {}},
    };
    EXPECT_EQ(bars, expected);
}

TEST_F(TimelineTest, HoverAndContextHits)
{
    chart.SetRange(noon, kDayMs);
    chart.AddJobBar(TimelineJobBar{noon + 100 * 90000, 0, 0, 3, "Job"});
    chart.AddResultBar(TimelineResultBar{noon + kHourMs, noon + 2 * kHourMs, 0, 1, 9, "Ergebnis"});
    render();
    struct Case {
        int32_t x, y;
        int32_t job, result;
        std::string label;
    };
    const int32_t lane1 = kBarHeight / 2 + 1;
    // The job's mark is in column 100 of the upper lane and is hit up to 2 columns away: 98 and
    // 102 hit, 97 and 103 miss. The result bar covers columns 40 to 80 of the lower lane.
    const Case cases[] = {
        {100, 5, 3, -1, "Job"},   {102, 5, 3, -1, "Job"}, {98, 5, 3, -1, "Job"},
        {103, 5, -1, -1, ""},     {97, 5, -1, -1, ""},    {100, lane1, -1, -1, ""},
        {60, lane1, -1, 9, "Ergebnis"},
    };
    for (const Case& c : cases) {
        chart.OnMouseMove(c.x, c.y, kWidth);
        EXPECT_EQ(listener.hoverJob, c.job) << c.x << "," << c.y;
        EXPECT_EQ(listener.hoverResult, c.result) << c.x << "," << c.y;
        EXPECT_EQ(listener.hoverLabel, c.label) << c.x << "," << c.y;
        // The cursor time is reported even when nothing is hit.
        EXPECT_EQ(listener.cursor.back(), noon + int64_t(c.x) * 90000);
        if (c.job >= 0) {
            // A hit reports the time of the mark itself, not the time under the mouse.
            EXPECT_EQ(listener.hoverTime, noon + 100 * 90000);
        }
    }
    chart.OnRButtonUp(101, 5, kWidth);
    EXPECT_EQ(listener.contexts, 1);
    // The context click passes positions in the list of bars, here 0, whereas hovering reports the
    // job's id, 3.
    EXPECT_EQ(listener.contextJobs, std::vector<int>{0});
    EXPECT_TRUE(listener.contextResults.empty());
}

TEST_F(TimelineTest, DragMovesTheRange)
{
    chart.SetRange(noon, kDayMs);
    chart.OnLButtonDown(100);
    chart.OnMouseMove(150, 5, kWidth);
    // The picture follows the mouse: 50 columns to the right move the start back by 50 * 90 s = 75
    // minutes.
    EXPECT_EQ(chart.start(), noon - 50 * 90000);
    chart.OnLButtonUp();
    chart.OnMouseMove(300, 5, kWidth);
    // With the button released, moving no longer shifts the range.
    EXPECT_EQ(chart.start(), noon - 50 * 90000);
}

TEST_F(TimelineTest, DegenerateWindows)
{
    chart.SetRange(noon, kDayMs);
    // A single mark in column 4, where no axis tick falls.
    chart.AddJobBar(TimelineJobBar{noon + 7 * 60000, 0, 0, 3, "Job"});
    // A window without width reports nothing and divides by nothing.
    chart.OnMouseMove(10, 5, 0);
    // Column to time divides by the width, so a width of 0 must return before that and before any
    // report.
    chart.OnRButtonUp(10, 5, 0);
    EXPECT_EQ(listener.hovers, 0);
    EXPECT_EQ(listener.contexts, 0);
    // Too low for bars: no marks, no negative rows, no hits.
    for (int32_t height : {2 * kTextHeight + 11, kTextHeight + 6, 3, 0}) {
        // The bar area is the height less 31 rows, so these heights leave 0, -15, -28 and -31
        // rows.
        render(kWidth, height);
        for (const Call& c : canvas.calls)
            EXPECT_NE(c.rect.left, 4) << height << ": " << c;
        chart.OnMouseMove(4, 0, kWidth);
        EXPECT_EQ(listener.hoverJob, -1) << height;
    }
    render(kWidth, kHeight, false);
    // The grey veil must be the last call to dim everything beneath it. Unlike a fill, its
    // rectangle takes the full width and height.
    EXPECT_EQ(canvas.calls.back(), (Call{"blend", {0, 0, kWidth, kHeight}, 0x808080, "100"}));
}

TEST_F(TimelineTest, JobAndResultIntervals)
{
    chart.AddJobBar(TimelineJobBar{1000, 0, 0, 1, ""});
    chart.AddJobBar(TimelineJobBar{5000, 300, 0, 2, ""});
    chart.AddResultBar(TimelineResultBar{20000, 30000, 0, 1, 1, ""});
    struct Case {
        int64_t a, c;
        bool job, result;
    };
    // Intervals include their start and exclude their end. The second job occurs at 5000, 5300,
    // 5600 and so on: 5301 to 5600 misses it, while 19000 to 20000 contains 19100. The result bar
    // counts when it overlaps: an interval ending at 20000 misses it, one ending at 20001 does
    // not.
    const Case cases[] = {
        {0, 1000, false, false},      {1000, 1001, true, false},   {1001, 5000, false, false},
        {5000, 5001, true, false},    {5301, 5600, false, false},  {5300, 5301, true, false},
        {5299, 5300, false, false},   {19000, 20000, true, false}, {19000, 20001, true, true},
        {25000, 26000, true, true},   {29999, 31000, true, true},  {30001, 30100, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chart.HasJobIn(c.a, c.c), c.job) << c.a << ".." << c.c;
        EXPECT_EQ(chart.HasResultIn(c.a, c.c), c.result) << c.a << ".." << c.c;
    }
}

} // namespace

namespace {

// Columns truncate toward zero, so column 0 reaches one column's time to
// either side of the start; occurrences found by whole-column jumps must
// agree with the column formula on both sides.
TEST_F(TimelineTest, HoverLeftOfTheStartAndFarBeforeIt)
{
    chart.SetRange(noon, kDayMs); // 90 s per column
    render();
    struct Case {
        const char* name;
        int64_t start, period;
        int32_t x;
        int32_t job;
    };
    // At 90000 ms per column, -89999 truncates to column 0 and -90000 gives column -1. With a
    // reach of 2 columns, x = 1 still hits column -1 and x = 2 does not.
    const Case cases[] = {
        {"mark in column 0 before the start", noon - 89999, 0, 1, 3},
        {"mark in column -1", noon - 90000, 0, 1, 3},
        {"mark in column -1 out of reach of 2", noon - 90000, 0, 2, -1},
        // A job from the far past: its jump lands before the range by the
        // zone's old mean-time offset, and columns are jumped, not stepped.
        {"far past, 4 ms period", -4000000000000000LL, 4, 3, 3},
    };
    for (const Case& c : cases) {
        chart.ClearBars();
        chart.AddJobBar(TimelineJobBar{c.start, c.period, 0, 3, "Job"});
        render();
        chart.OnMouseMove(c.x, 5, kWidth);
        EXPECT_EQ(listener.hoverJob, c.job) << c.name;
    }
}

} // namespace

}  // namespace timeline_chart_logic_test
