/*
 * Works out the timeline picture and the mouse hits from UTC times in milliseconds since 1601,
 * independent of the window system. The visible range is m_startMs plus m_spanMs; each change to
 * it goes through ClampRange, which also marks the picture dirty. Render draws background, axis
 * and bars through the canvas interface and sets m_barHeight. HitTest repeats the column and lane
 * arithmetic of DrawBars, so it needs a Render first, and layout changes belong in both. The axis
 * counts in local time and the bars in UTC; one offset for the whole range makes them meet on the
 * same columns.
 */
#include "dialogs/backup/TimelineChartLogic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/tree/AutoBackupJob.h"
#include "core/data/TimeStamp.h"

namespace ox {

// Each row is a step in milliseconds and a label kind. Steps must rise, as ChooseScaleRow takes
// the first that fits. Kinds up to 3 are drawn as evenly spaced ticks; 4 and 5 go to DrawCalendar,
// because real months and years differ in length.
const TimelineScale kTimelineScales[kTimelineScaleRows] = {
    {1, 0},          {10, 0},          {50, 0},          {100, 0},           {500, 0},
    {1000, 0},       {5000, 1},        {15000, 1},       {60000, 1},         {300000, 2},
    {900000, 2},     {3600000, 2},     {21600000, 2},    {43200000, 2},      {86400000, 3},
    {2592000000, 4}, {31536000000, 5},
};

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kDisabledAlpha = 100;
constexpr int64_t kDayMs = 86400000;
constexpr int64_t kYearMs = 31536000000LL;
constexpr int32_t kTickLengths[4] = {1, 5, 10, 20};
constexpr int32_t kLabelWidth = 200;
constexpr int32_t kLabelHeight = 50;
// Bar times from a mirrored item are held inside this many milliseconds
// around 1601, far beyond any range the chart shows, so their arithmetic
// cannot overflow.
constexpr int64_t kBarTimeLimitMs = 4000000000000000LL;
constexpr int32_t kMaxLane = 255;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

int64_t ClampBarTime(int64_t t)
{
    return std::clamp(t, -kBarTimeLimitMs, kBarTimeLimitMs);
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // C++ division cuts toward zero, so a negative quotient with a remainder needs one less: -1 ms
    // then falls in day -1 and not in day 0.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int64_t Saturate(__int128 v)
{
    if (v > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int64_t OffsetAt(int64_t utcMs)
{
    return CTimeStamp(ClampBarTime(utcMs)).localOffsetMs();
}

// Local calendar date of a local time (milliseconds since 1601 read as UTC).
std::chrono::year_month_day CivilDate(int64_t localMs)
{
    using namespace std::chrono;
    return year_month_day{sys_days{days{FloorDiv(localMs, kDayMs) - kDays1601To1970}}};
}

int64_t LocalMsOf(std::chrono::year_month_day date)
{
    using namespace std::chrono;
    // Inverse of CivilDate, giving midnight of the date: 1970-01-01 is day 134774 and yields
    // 11644473600000.
    return (static_cast<int64_t>(sys_days{date}.time_since_epoch().count()) + kDays1601To1970) * kDayMs;
}

std::string Format(const char* format, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

CTimelineChartLogic::CTimelineChartLogic() = default;

int CTimelineChartLogic::ChooseScaleRow(int64_t spanMs)
{
    // Integer division lets nearly 16 steps through. One hour makes 60 steps of a minute, too
    // many, but 12 of five minutes, so the five-minute row is taken.
    for (int q = 0; q < kTimelineScaleRows; ++q)
        if (spanMs / kTimelineScales[q].stepMs <= 15)
            return q;
    return kTimelineScaleRows - 1;
}

void CTimelineChartLogic::SetRange(int64_t startMs, int64_t spanMs)
{
    // The span goes in first, since SetStart clamps both values together.
    m_spanMs = spanMs;
    SetStart(startMs);
}

void CTimelineChartLogic::SetStart(int64_t startMs)
{
    m_startMs = startMs;
    ClampRange();
}

void CTimelineChartLogic::ClampRange()
{
    if (m_startMs < 0)
        m_startMs = 0;
    if (m_spanMs < kMinSpanMs)
        m_spanMs = kMinSpanMs;
    if (m_startMs > kMaxStartMs)
        m_startMs = kMaxStartMs;
    if (m_spanMs > kMaxSpanMs) {
        // Half of the excess goes to the start, so the middle of the range stays in place when the
        // span is cut.
        m_startMs += (m_spanMs - kMaxSpanMs) / 2;
        m_spanMs = kMaxSpanMs;
        // A huge span would push the start past the last year the
        // calendar can show.
        if (m_startMs > kMaxStartMs)
            m_startMs = kMaxStartMs;
    }
    m_dirty = true;
}

void CTimelineChartLogic::Zoom(double factor)
{
    double product = static_cast<double>(m_spanMs) * factor;
    // A product that is NaN, infinite or negative becomes 0, which ClampRange then raises to the
    // minimum span. The cap below keeps the cast within int64_t.
    if (!std::isfinite(product) || product < 0)
        product = 0;
    product = std::min(product, 2.0 * static_cast<double>(kMaxSpanMs));
    const int64_t newSpan = static_cast<int64_t>(product);
    // Keeps the middle fixed: start 1000 and span 400 at factor 0.5 become 1100 and 200, with the
    // middle at 1200 both times, unless ClampRange has to step in.
    m_startMs = m_startMs + m_spanMs / 2 - newSpan / 2;
    m_spanMs = newSpan;
    ClampRange();
}

void CTimelineChartLogic::AddJobBar(const TimelineJobBar& bar)
{
    m_jobs.push_back(bar);
    m_dirty = true;
}

void CTimelineChartLogic::AddResultBar(const TimelineResultBar& bar)
{
    m_results.push_back(bar);
    m_dirty = true;
}

void CTimelineChartLogic::ClearBars()
{
    m_jobs.clear();
    m_results.clear();
    m_dirty = true;
}

bool CTimelineChartLogic::HasJobIn(int64_t a, int64_t c) const
{
    for (const TimelineJobBar& j : m_jobs) {
        const int64_t s = j.startMs;
        if (s >= a && s < c)
            return true;
        if (j.periodMs != 0 && s <= a) {
            const __int128 p = j.periodMs;
            // Compares how many periods have passed before each end; a difference means an
            // occurrence from a up to, but not including, c. With start 0 and period 10, the range
            // 15 to 25 gives 1 and 2, a hit, while 11 to 20 gives 1 and 1. The sums use 128 bits
            // because these bar times are not clamped.
            if ((static_cast<__int128>(a) - s - 1) / p != (static_cast<__int128>(c) - s - 1) / p)
                return true;
        }
    }
    return false;
}

bool CTimelineChartLogic::HasResultIn(int64_t a, int64_t c) const
{
    for (const TimelineResultBar& r : m_results) {
        if ((r.startMs >= a && r.startMs < c) || (r.endMs >= a && r.endMs < c) || (r.startMs < a && r.endMs > c))
            return true;
    }
    return false;
}

void CTimelineChartLogic::SetWeekday(int dayOfWeek, const std::string& name, uint32_t colour)
{
    if (dayOfWeek >= 0 && dayOfWeek < 7)
        m_weekdays[dayOfWeek] = {name, colour};
}

void CTimelineChartLogic::SetMonthName(int month, const std::string& name)
{
    if (month >= 1 && month <= 12)
        m_months[month] = name;
}

int32_t CTimelineChartLogic::Column(int64_t t, int64_t origin, int32_t width) const
{
    // Truncates toward zero, so column 0 also takes times just left of the origin. With span 1000
    // and width 200, 250 ms is column 50. The division relies on ClampRange holding the span at
    // kMinSpanMs or more.
    const __int128 x = (static_cast<__int128>(t) - origin) * width / m_spanMs;
    // Far outside the picture either way; kept in range for the canvas.
    return static_cast<int32_t>(std::clamp<__int128>(x, -(1 << 24), 1 << 24));
}

int64_t CTimelineChartLogic::TimeOfColumn(int64_t column, int32_t width) const
{
    // The first time whose column (truncated toward zero) is `column`.
    const __int128 span = m_spanMs;
    __int128 offset = 0;
    if (column > 0) {
        // Rounds up to undo Column's truncation: span 1000 and width 200 give 250 ms for column
        // 50.
        offset = (column * span + width - 1) / width;
    } else {
        // For column 0 in the same range n is -1000 and the offset comes to -4: Column turns -4 ms
        // into 0, while -5 ms is already column -1.
        const __int128 n = (column - 1) * span; // <= -span, floor of n / width:
        offset = -((-n + width - 1) / width) + 1;
    }
    return Saturate(m_startMs + offset);
}

int32_t CTimelineChartLogic::LaneCount() const
{
    int32_t largest = 0;
    for (const TimelineResultBar& r : m_results)
        largest = std::max(largest, std::clamp(r.lane, 0, kMaxLane));
    for (const TimelineJobBar& j : m_jobs)
        largest = std::max(largest, std::clamp(j.lane, 0, kMaxLane));
    // Gives 1 when there are no bars, so LaneRows does not divide by zero.
    return largest + 1;
}

void CTimelineChartLogic::LaneRows(int32_t lane, int32_t& top, int32_t& bottom) const
{
    const int64_t lanes = LaneCount();
    const int64_t l = std::clamp(lane, 0, kMaxLane);
    // Multiplying before dividing leaves no gaps between lanes: 100 rows in 3 lanes become 0 to
    // 32, 33 to 65 and 66 to 99.
    top = static_cast<int32_t>(m_barHeight * l / lanes);
    bottom = static_cast<int32_t>(m_barHeight * (l + 1) / lanes - 1);
}

int64_t CTimelineChartLogic::Advance(int64_t o, int64_t periodMs, int64_t from, bool local) const
{
    if (periodMs <= 0 || o >= from)
        return o;
    // Whole periods up to the first occurrence at or after `from`.
    const __int128 gap = static_cast<__int128>(from) - o;
    // Rounds the gap up to whole periods: from 0 with period 10 towards 25, the step is 30.
    const __int128 amount = (gap + periodMs - 1) / periodMs * periodMs;
    const int64_t step = Saturate(amount);
    if (local)
        return autobackup::AddIntervalLocal(o, step);
    return Saturate(static_cast<__int128>(o) + step);
}

void CTimelineChartLogic::Label(ITimelineCanvas& canvas, int32_t x, int32_t y, const std::string& text)
{
    canvas.text(x, y, kBlack, text, ChartRect{x, y, x + kLabelWidth, y + kLabelHeight});
}

void CTimelineChartLogic::Render(ITimelineCanvas& canvas, int32_t width, int32_t height, bool enabled)
{
    m_dirty = false;
    if (width <= 0 || height <= 0)
        return;
    canvas.fill(0, 0, width - 1, height - 1, kWhite);
    const ChartRect gI = canvas.measure("gI");
    const int32_t th = std::max(0, gI.bottom - gI.top);
    // With height 200 and text height 12, the axis line lies on rows 184 and 185, the date band
    // runs from 186 to 198 below it, tick labels start at 168, and the bars get 165 rows from the
    // top.
    const int32_t a = height - th - 4;
    canvas.fill(0, a, width - 1, a + 1, kBlack);
    DrawAxis(canvas, width, a, th);
    // Too low a window leaves no room for bars.
    m_barHeight = std::max(0, a - th - 7);
    if (m_barHeight > 0)
        DrawBars(canvas, width, m_barHeight);
    // Comes last so that the veil covers axis and bars alike.
    if (!enabled)
        canvas.blend(ChartRect{0, 0, width, height}, kGrey, kDisabledAlpha);
}

void CTimelineChartLogic::DrawAxis(ITimelineCanvas& canvas, int32_t w, int32_t a, int32_t th)
{
    // One offset, taken at the left edge, serves the whole axis; subtracting it again turns an
    // axis time back into UTC for CTimeStamp.
    const int64_t g = OffsetAt(m_startMs);
    const int64_t v = m_startMs + g;
    const int64_t end = v + m_spanMs;
    const int q = ChooseScaleRow(m_spanMs);
    const int kind = kTimelineScales[q].kind;

    if (kind <= 3) {
        for (int level = 0; level < 4; ++level) {
            // The two finer rows get short ticks without labels; the chosen row and the next
            // coarser one get longer ticks that may carry labels. For a range of one hour these
            // are 15 seconds, then 1, 5 and 15 minutes.
            const int row = q - 2 + level;
            if (row < 0 || row >= kTimelineScaleRows)
                continue;
            const int64_t step = kTimelineScales[row].stepMs;
            const int32_t length = kTickLengths[level];
            const bool labelled = row >= q;
            for (int64_t m = FloorDiv(v, step) * step; m < end; m += step) {
                const int32_t x = Column(m, v, w);
                if (x < 0 || x >= w)
                    continue;
                canvas.fill(x, a - length - 1, x, a - 1, kBlack);
                if (!labelled)
                    continue;
                const CTimeStamp at(m - g);
                if (kind <= 1) {
                    Label(canvas, x + 2, a - th - 4, at.formatTime(step < 1000).c_str());
                } else if (kind == 2 && q + 1 < kTimelineScaleRows && kTimelineScales[q + 1].kind < 5) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%02d:%02d", at.hour(), at.minute());
                    Label(canvas, x + 2, a - th - 4, text);
                }
            }
        }
    }

    if (kind < 4) {
        const int64_t s = std::min(kTimelineScales[q].stepMs, kDayMs);
        for (int64_t m = FloorDiv(v, s) * s; m < end; m += s) {
            SystemTime st;
            CTimeStamp(m - g).toLocalSystemTime(st);
            if (st.hour != 0 || st.minute != 0 || st.second != 0)
                continue;
            const int32_t x0 = Column(m, v, w);
            const int32_t x1 = Column(m + kDayMs, v, w);
            canvas.gradient(ChartRect{x0, a + 2, x1 - 1, a + 2 + th}, m_weekdays[st.dayOfWeek % 7].colour, kWhite,
                            kWhite, kWhite);
            const std::string date = CTimeStamp(m - g).formatDate(0).c_str();
            std::string label = m_weekdays[st.dayOfWeek % 7].name + ", " + date;
            // The weekday is dropped when the full text would not fit into the day's width.
            const ChartRect size = canvas.measure(label);
            if (size.right - size.left > x1 - (x0 + 2))
                label = date;
            canvas.text(x0 + 2, a + 3, kBlack, label, ChartRect{x0 + 2, a + 3, x1, a + 3 + th});
        }
    } else {
        DrawCalendar(canvas, w, a, th, v);
    }
}

void CTimelineChartLogic::DrawCalendar(ITimelineCanvas& canvas, int32_t w, int32_t a, int32_t th, int64_t v)
{
    using namespace std::chrono;
    const int64_t end = v + m_spanMs;
    // The pixel widths of a day, 60 days and a year choose the detail. At width 1000, twenty years
    // make 50 per year and show years only; five years make 32 per 60 days and show months; one
    // year makes 2 per day and shows days.
    const int64_t perDay = static_cast<int64_t>(w) * kDayMs / m_spanMs;
    const int64_t per60Days = static_cast<int64_t>(w) * kDayMs * 60 / m_spanMs;
    const int64_t perYear = static_cast<int64_t>(w) * kDayMs * 365 / m_spanMs;
    const year_month_day first = CivilDate(v);
    const ChartRect bandRows{0, a + 2, 0, a + 2 + th};
    auto band = [&](int64_t from, int64_t to, uint32_t colour) {
        canvas.gradient(ChartRect{Column(from, v, w), bandRows.top, Column(to, v, w), bandRows.bottom}, kWhite,
                        kWhite, colour, kWhite);
    };
    auto tick = [&](int64_t t, int32_t length) {
        const int32_t x = Column(t, v, w);
        canvas.fill(x, a - length - 1, x, a - 1, kBlack);
        return x;
    };

    if (perYear <= 99) {
        int64_t n = 1;
        // Widens the year step tenfold until it takes at least 32 pixels or n reaches its limit:
        // 100 years over 1000 pixels give 10 per year, so n becomes 10.
        while (static_cast<__int128>(w) * n * kYearMs / m_spanMs < 32 && n < 1000000)
            n *= 10;
        const int startYear = static_cast<int>(std::max<int64_t>(1700, FloorDiv(int(first.year()), n) * n));
        for (int64_t y = startYear;; y += n) {
            const int64_t from = LocalMsOf(year{static_cast<int>(y)} / January / 1);
            if (from >= end)
                break;
            band(from, LocalMsOf(year{static_cast<int>(y + n)} / January / 1), 0x20A020);
            const int32_t x = tick(from, 5);
            Label(canvas, x, a + 3, Format("%d", static_cast<int>(y)));
        }
    } else if (per60Days <= 99) {
        for (int y = int(first.year());; ++y) {
            const int64_t from = LocalMsOf(year{y} / January / 1);
            if (from >= end)
                break;
            band(from, LocalMsOf(year{y + 1} / January / 1), 0xFFA000);
        }
        // Begins with the month that holds the left edge, so its first tick may lie left of the
        // picture. Adding a month to December carries into the next year.
        for (year_month month = first.year() / first.month();; month += months{1}) {
            const int64_t from = LocalMsOf(month / 1);
            if (from >= end)
                break;
            const bool january = month.month() == January;
            const int32_t x = tick(from, january ? 10 : 5);
            Label(canvas, x + 2, a - th - 4, Format("%d", static_cast<int>(unsigned(month.month()))));
            if (january)
                Label(canvas, x, a + 3, Format("%d", int(month.year())));
        }
    } else if (perDay <= 99) {
        for (year_month month = first.year() / first.month();; month += months{1}) {
            const int64_t from = LocalMsOf(month / 1);
            if (from >= end)
                break;
            band(from, LocalMsOf((month + months{1}) / 1), 0x2020A0);
        }
        // Axis time carries one fixed offset, so a day is exactly kDayMs long here, even across a
        // clock change.
        for (int64_t day = FloorDiv(v, kDayMs) * kDayMs; day < end; day += kDayMs) {
            const year_month_day date = CivilDate(day);
            const unsigned dom = unsigned(date.day());
            const bool marked = dom == 1 || dom == 15;
            const int32_t x = tick(day, marked ? 10 : 5);
            if (perDay > 10 || marked)
                Label(canvas, x + 2, a - th - 4, Format("%d", static_cast<int>(dom)));
            if (dom == 1) {
                char text[64];
                std::snprintf(text, sizeof text, "%s %d", m_months[unsigned(date.month())].c_str(),
                              int(date.year()));
                Label(canvas, x, a + 3, text);
            }
        }
    }
}

void CTimelineChartLogic::DrawBars(ITimelineCanvas& canvas, int32_t w, int32_t barHeight)
{
    (void)barHeight;
    // Longer ranges step by plain milliseconds, shorter ones go through AddIntervalLocal.
    const bool local = m_spanMs <= kLocalStepLimitMs;
    const int64_t end = m_startMs + m_spanMs;
    for (const TimelineResultBar& r : m_results) {
        int32_t top = 0, bottom = 0;
        LaneRows(r.lane, top, bottom);
        const int32_t x1 = Column(ClampBarTime(r.startMs), m_startMs, w);
        const int32_t x2 = Column(ClampBarTime(r.endMs), m_startMs, w);
        // An index outside the colour table must not be used to read it; such a bar is drawn with
        // black instead.
        const bool known = r.colourIndex >= 0 && static_cast<size_t>(r.colourIndex) < m_colours.size();
        const uint32_t ca = known ? m_colours[r.colourIndex].a : kBlack;
        const uint32_t cb = known ? m_colours[r.colourIndex].b : kBlack;
        canvas.gradient(ChartRect{x1, top, x2, bottom}, cb, ca, ca, kWhite);
        if (!r.label.empty())
            Label(canvas, x2 + 2, top, r.label);
    }
    for (const TimelineJobBar& j : m_jobs) {
        int32_t top = 0, bottom = 0;
        LaneRows(j.lane, top, bottom);
        const int64_t own = ClampBarTime(j.startMs);
        int64_t o = own;
        // Jumps to the last occurrence at or before the left edge: from 0 with period 10 and range
        // start 25, the target is 16, which leads to 20.
        if (j.periodMs > 0 && o < m_startMs)
            o = Advance(o, j.periodMs, m_startMs - j.periodMs + 1, local);
        int32_t previous = std::numeric_limits<int32_t>::min();
        while (o < end) {
            const int32_t x = Column(o, m_startMs, w);
            if (x != previous) {
                canvas.fill(x, top, x, bottom, kBlack);
                if (o == own && !j.label.empty())
                    Label(canvas, x + 2, top, j.label);
            }
            previous = x;
            if (j.periodMs <= 0)
                break;
            // On to the first occurrence in the next column.
            // Columns left of the picture are passed over in one jump.
            const int64_t next = std::max(TimeOfColumn(std::max<int64_t>(int64_t(x) + 1, 0), w), o + 1);
            // The target lies beyond the current column and at least one millisecond ahead, so the
            // work depends on the columns and not on the number of occurrences. One day over 1000
            // pixels puts 86.4 seconds into a column, so a job that runs every second advances by
            // about 86 occurrences at a time.
            const int64_t after = Advance(o, j.periodMs, next, local);
            if (after <= o)
                break;
            o = after;
        }
    }
}

CTimelineChartLogic::Hits CTimelineChartLogic::HitTest(int32_t x, int32_t y, int32_t clientWidth) const
{
    Hits hits;
    for (size_t i = 0; i < m_results.size(); ++i) {
        const TimelineResultBar& r = m_results[i];
        int32_t top = 0, bottom = 0;
        LaneRows(r.lane, top, bottom);
        const int32_t x1 = Column(ClampBarTime(r.startMs), m_startMs, clientWidth);
        const int32_t x2 = Column(ClampBarTime(r.endMs), m_startMs, clientWidth);
        // Both edges count as hits. All matching results are listed, but id and label come from
        // the last one, and a job hit further down replaces the label.
        if (x1 <= x && x <= x2 && top <= y && y <= bottom) {
            hits.results.push_back(static_cast<int>(i));
            hits.resultId = r.itemId;
            hits.label = r.label;
        }
    }
    const bool local = m_spanMs <= kLocalStepLimitMs;
    const int64_t end = m_startMs + m_spanMs;
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        const TimelineJobBar& j = m_jobs[i];
        int32_t top = 0, bottom = 0;
        LaneRows(j.lane, top, bottom);
        if (y < top || y > bottom)
            continue;
        const int64_t own = ClampBarTime(j.startMs);
        int64_t o = own;
        if (j.periodMs > 0 && o < m_startMs)
            o = Advance(o, j.periodMs, m_startMs - j.periodMs + 1, true);
        // Straight to the first occurrence near x.
        if (j.periodMs > 0 && Column(o, m_startMs, clientWidth) < x - kHitTolerancePx)
            o = Advance(o, j.periodMs, TimeOfColumn(int64_t(x) - kHitTolerancePx, clientWidth), local);
        // Takes the first occurrence within kHitTolerancePx on either side of x and stops there,
        // so a job is listed once at most.
        while (o < end) {
            const int32_t column = Column(o, m_startMs, clientWidth);
            if (column > x + kHitTolerancePx)
                break;
            if (column >= x - kHitTolerancePx) {
                hits.jobs.push_back(static_cast<int>(i));
                hits.jobId = j.itemId;
                hits.label = j.label;
                // Plain steps drift from the local clock when the offset changes. A job at 12:00
                // with an offset of one hour would read 13:00 once the offset is two hours; taking
                // off the difference gives 12:00 again.
                hits.occurrenceMs = local ? o : o - (OffsetAt(o) - OffsetAt(own));
                break;
            }
            if (j.periodMs <= 0)
                break;
            const int64_t next = std::max(TimeOfColumn(int64_t(column) + 1, clientWidth), o + 1);
            const int64_t after = Advance(o, j.periodMs, next, local);
            if (after <= o)
                break;
            o = after;
        }
    }
    return hits;
}

void CTimelineChartLogic::OnLButtonDown(int32_t x)
{
    m_dragging = true;
    m_dragX = x;
}

void CTimelineChartLogic::OnLButtonUp()
{
    m_dragging = false;
}

void CTimelineChartLogic::OnMouseMove(int32_t x, int32_t y, int32_t clientWidth)
{
    if (clientWidth <= 0)
        return;
    if (m_dragging) {
        // Dragging right shows earlier times: 10 pixels at span 1000 and width 200 take 50 ms off
        // the start. Storing x afterwards makes each move count from the one before.
        m_startMs = Saturate(m_startMs - static_cast<__int128>(x - m_dragX) * m_spanMs / clientWidth);
        m_dragX = x;
        ClampRange();
    }
    if (!m_listener)
        return;
    // Follows the drag step, so the reported time and hits belong to the new range.
    m_listener->OnCursorTime(Saturate(m_startMs + static_cast<__int128>(m_spanMs) * x / clientWidth));
    const Hits hits = HitTest(x, y, clientWidth);
    m_listener->OnHover(hits.resultId, hits.jobId, hits.occurrenceMs, hits.label);
}

void CTimelineChartLogic::OnRButtonUp(int32_t x, int32_t y, int32_t clientWidth)
{
    if (clientWidth <= 0 || !m_listener)
        return;
    const int64_t t = Saturate(m_startMs + static_cast<__int128>(m_spanMs) * x / clientWidth);
    const Hits hits = HitTest(x, y, clientWidth);
    // Sent even when nothing was hit, with both lists empty.
    m_listener->OnContextClick(t, hits.jobs, hits.results, x, y);
}

} // namespace ox
