/*
 * Decides which event log rows are shown, splits the shown rows into printed pages and keeps a
 * chosen period in order. RowMatches is the test for one row, and FilterRows runs it over the file
 * and returns row numbers. Page planning counts in shown rows, not in rows of the file. The period
 * setters correct one value at a time, so setting both ends gives a result that can depend on the
 * order.
 */
#include "dialogs/eventlog/ProtocolRules.h"

#include <strings.h>

#include <algorithm>

#include "core/eventlog/ProtocolFile.h"

namespace ox {

namespace {

bool sameNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

ProtocolIcon KindIcon(const std::string& kind)
{
    if (sameNoCase(kind, "INF"))
        return kIconInfo;
    if (sameNoCase(kind, "WRN"))
        return kIconWarning;
    return kIconError;
}

bool RowMatches(const ProtocolFilter& filter, const std::string& kind, const std::string& user,
                const std::string& date, const std::string& time)
{
    // A kind other than ERR, INF or WRN meets none of the three flags, so its row stays hidden
    // even with all flags on.
    const bool kindWanted = (filter.error && sameNoCase(kind, "ERR")) || (filter.info && sameNoCase(kind, "INF"))
                            || (filter.warning && sameNoCase(kind, "WRN"));
    if (!kindWanted)
        return false;
    if (!filter.user.empty() && !sameNoCase(user, filter.user.c_str()))
        return false;
    if (!filter.periodActive)
        return true;
    // Date and time are parsed last, so rows refused by kind or user, and filters without a
    // period, skip that work.
    const std::optional<int64_t> when = LogLineTime(date, time);
    return when && *when >= filter.periodStart && *when <= filter.periodEnd;
}

std::vector<int32_t> FilterRows(CProtocolFile& file, const ProtocolFilter& filter)
{
    std::vector<int32_t> rows;
    // readLine must come first in the condition: the field getters after it refer to the line just
    // read. A line that cannot be read is skipped.
    for (int32_t r = 0; r < file.lineCount(); ++r)
        if (file.readLine(r) && RowMatches(filter, file.level(), file.user(), file.date(), file.time()))
            rows.push_back(r);
    return rows;
}

// With oldest 100 and end 150, a value of 50 becomes 100 and leaves the end alone, while 200 moves
// the end to 200.
void SetPeriodStart(ProtocolFilter& filter, int64_t value, std::optional<int64_t> oldest)
{
    filter.periodStart = oldest && value < *oldest ? *oldest : value;
    if (filter.periodEnd < filter.periodStart)
        filter.periodEnd = filter.periodStart;
}

void SetPeriodEnd(ProtocolFilter& filter, int64_t value, int64_t now)
{
    filter.periodEnd = std::min(value, now);
    if (filter.periodEnd < filter.periodStart)
        filter.periodEnd = filter.periodStart;
}

int ProtocolPageCount(int32_t shownRows)
{
    // Rounds up: 80 rows give one page, 81 give two.
    return shownRows <= 0 ? 0 : static_cast<int>((shownRows + kRowsPerPage - 1) / kRowsPerPage);
}

// 200 rows make 3 pages; asking for 2 to 9 gives pages 1 and 2 of 2, with rows 80 to 159 and 160
// to 199. No rows, or a first page past the last, gives an empty plan.
std::vector<ProtocolPage> PlanProtocolPages(int32_t shownRows, int first, int last)
{
    std::vector<ProtocolPage> pages;
    const int total = ProtocolPageCount(shownRows);
    first = std::max(first, 1);
    last = std::min(last, total);
    for (int p = first; p <= last; ++p) {
        ProtocolPage page;
        page.number = p - first + 1;
        page.count = last - first + 1;
        page.firstRow = kRowsPerPage * (p - 1);
        page.endRow = std::min(shownRows, page.firstRow + kRowsPerPage);
        pages.push_back(page);
    }
    return pages;
}

std::string ExportRecord(const std::string& kind, const std::string& date, const std::string& time,
                         const std::string& user, const std::string& message)
{
    return kind + '\t' + date + '\t' + time + '\t' + user + '\t' + message + "\r\n";
}

// A start after the end falls back to now, and to the end if now is later still: with end 100 and
// now 150, a value of 120 becomes 100.
void PeriodPickers::setStartDate(int64_t value, int64_t now)
{
    startDate = value;
    if (startDate > endDate) {
        startDate = now;
        if (startDate > endDate)
            startDate = endDate;
    }
}

void PeriodPickers::setStartTime(int64_t value)
{
    startTime = value;
    // On an earlier start date a start time later than the end time is valid, so the time is held
    // back only once the dates meet.
    if (startTime >= endTime && startDate >= endDate)
        startTime = endTime;
}

void PeriodPickers::setEndDate(int64_t value, int64_t now)
{
    endDate = std::min(value, now);
    // Here the start gives way to the end, whereas setStartDate leaves the end as it is.
    if (startDate > endDate)
        startDate = endDate;
}

void PeriodPickers::setEndTime(int64_t value, int64_t now)
{
    endTime = value;
    if (endTime > now && endDate == now)
        endTime = now;
}

} // namespace ox
