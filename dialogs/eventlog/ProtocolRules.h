// The rules of the event log viewer, free of the toolkit: kind icons and
// filters, the period's snapping, the printed pages and the export records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ox {

class CProtocolFile;

enum ProtocolIcon { kIconInfo = 0, kIconWarning = 1, kIconError = 2 };

// The icon of a kind, compared ignoring case; an unknown kind is an error.
ProtocolIcon KindIcon(const std::string& kind);

struct ProtocolFilter {
    bool error = true;
    bool info = true;
    bool warning = true;
    std::string user; // empty: every user; else compared ignoring case
    bool periodActive = false;
    int64_t periodStart = 0; // seconds since 1970, both ends included
    int64_t periodEnd = 0;
};

// Whether the row of these fields is shown. A row whose time does not read
// is left out of an active period.
bool RowMatches(const ProtocolFilter& filter, const std::string& kind, const std::string& user,
                const std::string& date, const std::string& time);

// The rows of the snapshot that match, newest first.
std::vector<int32_t> FilterRows(CProtocolFile& file, const ProtocolFilter& filter);

// A new period start: not before the oldest line (when there is one), not
// after the end; the end moves up to it when it is earlier.
void SetPeriodStart(ProtocolFilter& filter, int64_t value, std::optional<int64_t> oldest);
// A new period end: not after now; not before the start.
void SetPeriodEnd(ProtocolFilter& filter, int64_t value, int64_t now);

constexpr int32_t kRowsPerPage = 80;

struct ProtocolPage {
    int number = 0;        // counted from 1 over the printed pages
    int count = 0;         // printed pages
    int32_t firstRow = 0;  // shown rows firstRow .. endRow - 1
    int32_t endRow = 0;
};

// Pages for n shown rows.
int ProtocolPageCount(int32_t shownRows);
// The pages first .. last (1-based, as chosen in the print dialog).
std::vector<ProtocolPage> PlanProtocolPages(int32_t shownRows, int first, int last);

// One exported record: kind, TAB, date, TAB, time, TAB, user, TAB, message,
// CR LF.
std::string ExportRecord(const std::string& kind, const std::string& date, const std::string& time,
                         const std::string& user, const std::string& message);

// The period of the second filter dialog: start date, start time, end date
// and end time as four separate values (seconds since 1970).
struct PeriodPickers {
    int64_t startDate = 0;
    int64_t startTime = 0;
    int64_t endDate = 0;
    int64_t endTime = 0;
    void setStartDate(int64_t value, int64_t now);
    void setStartTime(int64_t value);
    void setEndDate(int64_t value, int64_t now);
    void setEndTime(int64_t value, int64_t now);
};

} // namespace ox
