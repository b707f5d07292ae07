/*
 * Pins the rules behind an event log view as plain function calls, with no widgets involved. The
 * first tests cover the icon per kind, row filtering, snapping of the filter period, page planning
 * and the exported record. The period picker rules run as a table instead: a case holds a starting
 * state, one setter call and the expected state, and a single parameterised body applies it. In
 * both styles the current time is passed in as an argument, so the results don't depend on the
 * clock.
 */
#include <gtest/gtest.h>

#include "dialogs/eventlog/ProtocolRules.h"

namespace protocol_rules_test {

using namespace ox;

namespace {

TEST(ProtocolRules, KindIcons)
{
    EXPECT_EQ(KindIcon("INF"), kIconInfo);
    EXPECT_EQ(KindIcon("inf"), kIconInfo);
    EXPECT_EQ(KindIcon("Wrn"), kIconWarning);
    EXPECT_EQ(KindIcon("ERR"), kIconError);
    // Kinds match without regard to case, and an unrecognised or empty kind falls back to the
    // error icon.
    EXPECT_EQ(KindIcon("XYZ"), kIconError);
    EXPECT_EQ(KindIcon(""), kIconError);
}

TEST(ProtocolRules, UnknownKindAndUnreadableTimeMatchNoActiveFilter)
{
    ProtocolFilter f;
    EXPECT_TRUE(RowMatches(f, "inf", "otto", "heute", "jetzt"));
    // The kind alone rejects this row, since its date and time are readable. The row above passes
    // with an unreadable time because no period is active yet.
    EXPECT_FALSE(RowMatches(f, "XYZ", "otto", "01 01 2020", "00:00:00"));
    f.user = "Otto";
    EXPECT_TRUE(RowMatches(f, "ERR", "OTTO", "", ""));
    EXPECT_FALSE(RowMatches(f, "ERR", "Eva", "", ""));
    f.user.clear();
    f.periodActive = true;
    f.periodStart = 0;
    f.periodEnd = INT64_MAX;
    // An active period needs a time it can read: "heute" fails even though the range runs from 0
    // to INT64_MAX.
    EXPECT_FALSE(RowMatches(f, "INF", "otto", "heute", "jetzt"));
    EXPECT_TRUE(RowMatches(f, "INF", "otto", "01 01 2040", "00:00:00"));
    f.info = false;
    EXPECT_FALSE(RowMatches(f, "INF", "otto", "01 01 2040", "00:00:00"));
}

TEST(ProtocolRules, PeriodSnaps)
{
    ProtocolFilter f;
    f.periodStart = f.periodEnd = 1000;
    // The last argument is the lower bound for the start, so 10 is raised to 500.
    SetPeriodStart(f, 10, 500);
    EXPECT_EQ(f.periodStart, 500);
    SetPeriodStart(f, 10, std::nullopt); // no lines: no lower bound
    EXPECT_EQ(f.periodStart, 10);
    SetPeriodStart(f, 2000, 500); // after the end: the end follows
    EXPECT_EQ(f.periodEnd, 2000);
    SetPeriodEnd(f, 9000, 3000); // in the future: now
    EXPECT_EQ(f.periodEnd, 3000);
    // The start is still 2000 from the call above, so an end of 100 is lifted to 2000.
    SetPeriodEnd(f, 100, 3000); // before the start: the start
    EXPECT_EQ(f.periodEnd, 2000);
    // After 2038.
    SetPeriodEnd(f, 4102444800LL, 4102444800LL + 5);
    EXPECT_EQ(f.periodEnd, 4102444800LL);
}

TEST(ProtocolRules, PagesOf161RowsPrintedFrom2To3)
{
    EXPECT_EQ(ProtocolPageCount(0), 0);
    EXPECT_EQ(ProtocolPageCount(80), 1);
    EXPECT_EQ(ProtocolPageCount(81), 2);
    EXPECT_EQ(ProtocolPageCount(161), 3);
    // Pages hold 80 rows, so 161 rows split into 80, 80 and 1. The requested range counts from
    // one, while number counts from zero; count is the number of pages planned, here 2 of 3, and
    // endRow is exclusive.
    const std::vector<ProtocolPage> pages = PlanProtocolPages(161, 2, 3);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].number, 1);
    EXPECT_EQ(pages[0].count, 2);
    EXPECT_EQ(pages[0].firstRow, 80);
    EXPECT_EQ(pages[0].endRow, 160);
    EXPECT_EQ(pages[1].number, 2);
    EXPECT_EQ(pages[1].firstRow, 160);
    EXPECT_EQ(pages[1].endRow, 161);
    // A last page beyond the end is cut back: 1 to 9 gives the 3 existing pages.
    EXPECT_EQ(PlanProtocolPages(161, 1, 9).size(), 3u);
}

TEST(ProtocolRules, ExportRecordKeepsACarriageReturn)
{
    // The message's own carriage return stays, and the record's line end follows it, hence two in
    // a row.
    EXPECT_EQ(ExportRecord("INF", "d", "t", "u", "m\r"), "INF\td\tt\tu\tm\r\r\n");
}

// The second filter dialog's rules, each once.
struct PickerCase {
    const char* name;
    PeriodPickers before;
    int which; // 0 start date, 1 start time, 2 end date, 3 end time
    int64_t value;
    int64_t now;
    PeriodPickers after;
};

class PeriodPickerCases : public ::testing::TestWithParam<PickerCase> {};

TEST_P(PeriodPickerCases, Apply)
{
    const PickerCase& c = GetParam();
    PeriodPickers p = c.before;
    switch (c.which) {
    case 0: p.setStartDate(c.value, c.now); break;
    case 1: p.setStartTime(c.value); break;
    case 2: p.setEndDate(c.value, c.now); break;
    default: p.setEndTime(c.value, c.now); break;
    }
    EXPECT_EQ(p.startDate, c.after.startDate);
    EXPECT_EQ(p.startTime, c.after.startTime);
    EXPECT_EQ(p.endDate, c.after.endDate);
    EXPECT_EQ(p.endTime, c.after.endTime);
}

// States list start date, start time, end date and end time. A start date of 150 past the end of
// 100 becomes the smaller of now and the end: 80 when now is 80, but 100 when now is 120. An end
// time of 400 is cut to now only while the end date is 300 like now; with an end date of 200 it
// stays.
INSTANTIATE_TEST_SUITE_P(
    Rules, PeriodPickerCases,
    ::testing::Values(PickerCase{"StartDateKept", {0, 0, 100, 0}, 0, 50, 200, {50, 0, 100, 0}},
                      PickerCase{"StartDateAfterEndBecomesNow", {0, 0, 100, 0}, 0, 150, 80, {80, 0, 100, 0}},
                      PickerCase{"StartDateAfterEndAndNowBecomesEnd", {0, 0, 100, 0}, 0, 150, 120, {100, 0, 100, 0}},
                      PickerCase{"StartTimeAtEndSameDayBecomesEndTime", {100, 0, 100, 50}, 1, 60, 0, {100, 50, 100, 50}},
                      PickerCase{"StartTimeLaterOnEarlierDayKept", {90, 0, 100, 50}, 1, 60, 0, {90, 60, 100, 50}},
                      PickerCase{"EndDateInFutureBecomesNow", {10, 0, 100, 0}, 2, 500, 300, {10, 0, 300, 0}},
                      PickerCase{"EndDateBeforeStartPullsStartDown", {50, 0, 100, 0}, 2, 40, 300, {40, 0, 40, 0}},
                      PickerCase{"EndTimeInFutureOnTodayBecomesNow", {0, 0, 300, 0}, 3, 400, 300, {0, 0, 300, 300}},
                      PickerCase{"EndTimeInFutureOtherDayKept", {0, 0, 200, 0}, 3, 400, 300, {0, 0, 200, 400}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

}  // namespace protocol_rules_test
