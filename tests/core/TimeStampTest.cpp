/*
 * Checks time stamps that count from 1 January 1601: conversion between UTC and local time,
 * calendar fields, texts, C time and the clock functions. Tests that depend on a time zone set it
 * first through ScopedTz, and the BerlinTime tests run once for each spelling of the zone.
 * Expected instants are written out in microseconds, so the code under test does not supply its
 * own answers. The date style, the timer period and the option parser are shared by the whole
 * process, so the tests using them set them first.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/time.h>

#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"

namespace time_stamp_test {

namespace {

using ScopedTz = oxtest::ScopedTimeZone;

constexpr int64_t kHourMs = 3600000;

// Europe/Berlin from the zone database, and the same rules as a POSIX rule
// string (which needs no zone files).
const char* const kBerlinZones[] = {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"};

// The parameter is the time zone text. The zone is set in SetUp and held by the fixture while the
// test body runs.
class BerlinTime : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // Without the zone file the C library would quietly fall back to UTC, and the tests would
        // fail for a reason outside the code. Skipping here also keeps the test body from running.
        if (std::string(GetParam()) == "Europe/Berlin" && !std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
            GTEST_SKIP() << "no zone database";
        m_tz = std::make_unique<ScopedTz>(GetParam());
    }
    std::unique_ptr<ScopedTz> m_tz;
};

// UTC instants around the 2024 changes (31 March and 27 October, both at
// 01:00 UTC) and the local wall time they show.
TEST_P(BerlinTime, UtcToLocalAcrossBothChanges)
{
    // Times are microseconds since 1601. Taking 11644473600 seconds from the first row's
    // 13356318600 leaves the Unix time 1711845000, which is 00:30 UTC on 31 March 2024.
    struct Case {
        int64_t utcUs;
        int day, month, hour, minute, second;
        int64_t offsetMs;
    } cases[] = {
        {13356318600000000, 31, 3, 1, 30, 0, kHourMs},     // 00:30 UTC, winter time
        {13356320399000000, 31, 3, 1, 59, 59, kHourMs},    // last second before the spring change
        {13356320400000000, 31, 3, 3, 0, 0, 2 * kHourMs},  // 02:00 local never shows
        {13374462600000000, 27, 10, 2, 30, 0, 2 * kHourMs}, // first 02:30, summer time
        {13374464399000000, 27, 10, 2, 59, 59, 2 * kHourMs},
        {13374464400000000, 27, 10, 2, 0, 0, kHourMs},     // the hour repeats
        {13374466200000000, 27, 10, 2, 30, 0, kHourMs},    // second 02:30, winter time
    };
    for (const auto& c : cases) {
        const CTimeStamp t = CTimeStamp::fromUs(c.utcUs);
        SystemTime st;
        t.toLocalSystemTime(st);
        EXPECT_EQ(st.year, 2024) << c.utcUs;
        EXPECT_EQ(st.month, c.month) << c.utcUs;
        EXPECT_EQ(st.day, c.day) << c.utcUs;
        EXPECT_EQ(st.hour, c.hour) << c.utcUs;
        EXPECT_EQ(st.minute, c.minute) << c.utcUs;
        EXPECT_EQ(st.second, c.second) << c.utcUs;
        EXPECT_EQ(st.dayOfWeek, 0) << c.utcUs; // both changes fall on a Sunday
        EXPECT_EQ(t.localOffsetMs(), c.offsetMs) << c.utcUs;

        // toLocal moves the stored value itself by the offset. Both 02:30 instants of 27 October
        // end up at 13374469800000000, one after adding two hours and the other after adding one,
        // so the local value alone cannot tell them apart.
        CTimeStamp local = t;
        local.toLocal();
        EXPECT_EQ(local.toUs(), c.utcUs + c.offsetMs * 1000);
    }
}

// Local wall times turned into UTC. The zone's offset at the present moment
// decides where the skipped spring hour and the doubled autumn hour land, so
// each case states the result for "now in winter time" and "now in summer time".
struct LocalCase {
    int day, month, hour, minute;
    int64_t utcIfNowWinter;
    int64_t utcIfNowSummer;
};
// The expected values fit a conversion in two steps: take off the present offset, then use the
// zone's offset at that instant. For 02:30 on 31 March with one hour, the first step gives 01:30
// UTC, already summer time, so two hours come off: 00:30 UTC. With two hours it gives 00:30 UTC,
// still winter time, so one hour comes off: 01:30 UTC. Outside the skipped and the doubled hour
// both columns agree.
const LocalCase kLocalCases[] = {
    {15, 1, 12, 0, 13349790000000000, 13349790000000000},   // 11:00 UTC
    {15, 7, 12, 0, 13365511200000000, 13365511200000000},   // 10:00 UTC
    {31, 3, 1, 30, 13356318600000000, 13356318600000000},   // 00:30 UTC
    {31, 3, 2, 30, 13356318600000000, 13356322200000000},   // missing hour: 00:30 or 01:30 UTC
    {31, 3, 3, 30, 13356322200000000, 13356322200000000},   // 01:30 UTC
    {27, 10, 1, 30, 13374459000000000, 13374459000000000},  // 26 Oct 23:30 UTC
    {27, 10, 2, 30, 13374466200000000, 13374462600000000},  // doubled hour: second or first 02:30
    {27, 10, 3, 30, 13374469800000000, 13374469800000000},  // 02:30 UTC
};

TEST_P(BerlinTime, LocalToUtcWithEitherPresentOffset)
{
    for (const auto& c : kLocalCases) {
        CTimeStamp fields;
        // The final true stores the fields as they stand, without a zone shift, so toUs() is the
        // wall time as a plain number.
        ASSERT_TRUE(fields.setDate(c.day, c.month, 2024, c.hour, c.minute, 0, 0, true));
        // The present offset is passed in, so both seasons can be tested on whatever day the test
        // runs.
        EXPECT_EQ(LocalToUtcUs(fields.toUs(), kHourMs), c.utcIfNowWinter) << c.day << "." << c.month << " " << c.hour;
        EXPECT_EQ(LocalToUtcUs(fields.toUs(), 2 * kHourMs), c.utcIfNowSummer) << c.day << "." << c.month << " " << c.hour;
    }
}

TEST_P(BerlinTime, SetDateAndToUtcFollowTheSeasonOfNow)
{
    CTimeStamp now;
    now.setNow();
    // setDate and toUtc take the present offset from the clock, so the column to compare with
    // depends on the date of the run.
    const bool summerNow = now.localOffsetMs() == 2 * kHourMs;
    for (const auto& c : kLocalCases) {
        const int64_t expected = summerNow ? c.utcIfNowSummer : c.utcIfNowWinter;
        CTimeStamp t;
        ASSERT_TRUE(t.setDate(c.day, c.month, 2024, c.hour, c.minute, 0, 0, false));
        EXPECT_EQ(t.toUs(), expected);

        // Storing the wall time first and converting it afterwards must reach the same instant as
        // setDate with local fields.
        CTimeStamp u;
        u.setDate(c.day, c.month, 2024, c.hour, c.minute, 0, 0, true);
        u.toUtc();
        EXPECT_EQ(u.toUs(), expected);
    }
}

TEST_P(BerlinTime, CTimeRoundTrip)
{
    CTimeStamp t;
    ASSERT_TRUE(t.setDate(15, 7, 2024, 12, 0, 0, 600, false));
    EXPECT_EQ(t.toCTime(), std::time_t(1721037601)); // 10:00:01 UTC: rounded up
    CTimeStamp back;
    // The C time holds whole seconds, so the 600 ms are gone and the rounded second comes back.
    // The hour reads 12 because the field accessors give local time.
    back.setFromCTime(1721037601);
    EXPECT_EQ(back.toUs(), 13365511201000000);
    EXPECT_EQ(back.hour(), 12);
    EXPECT_EQ(back.second(), 1);
}

// A stamp at the start of the time scale (a start time read from a settings
// file can be one) has the zone's earliest offset: Berlin's local mean time
// of 0:53:28, as in 1601.
TEST(TimeStamp, TheOffsetAtTheScalesStartIsTheEarliestOne)
{
    // Only the zone database knows the local mean time; the rule string does not hold it, so this
    // test is not run for both zones.
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
        GTEST_SKIP() << "no zone database";
    ScopedTz tz("Europe/Berlin");
    constexpr int64_t kLocalMeanTimeMs = (53 * 60 + 28) * 1000;
    EXPECT_EQ(CTimeStamp(0).localOffsetMs(), kLocalMeanTimeMs);
    // The most negative millisecond count whose microseconds still fit in 64 bits. This and the
    // next check make sure the look-up neither overflows nor leaves the earliest offset.
    EXPECT_EQ(CTimeStamp(-(INT64_MAX / 1000)).localOffsetMs(), kLocalMeanTimeMs);
    EXPECT_EQ(CTimeStamp::fromUs(INT64_MIN).localOffsetMs(), kLocalMeanTimeMs);
}

INSTANTIATE_TEST_SUITE_P(Zones, BerlinTime, ::testing::ValuesIn(kBerlinZones),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may not contain the slashes and commas of the zone
                             // texts, so the index picks a name. It relies on the order of
                             // kBerlinZones.
                             return std::string(info.index == 0 ? "ZoneDatabase" : "RuleString");
                         });

TEST(TimeStamp, CalendarFieldsInUtc)
{
    // With UTC as the local zone the accessors show the fields without a shift.
    ScopedTz tz("UTC");
    struct Case {
        int64_t us;
        // Weekdays count from Sunday as 0, so Monday, 1 January 1601, is 1. The row at -1000 lies
        // one millisecond before the start and must round down to 23:59:59.999 of the day before,
        // not towards zero.
        int year, month, day, hour, minute, second, ms, dayOfWeek;
    } cases[] = {
        {0, 1601, 1, 1, 0, 0, 0, 0, 1},
        {-1000, 1600, 12, 31, 23, 59, 59, 999, 0},
        {11644473600000000, 1970, 1, 1, 0, 0, 0, 0, 4},
        {13356318600123000, 2024, 3, 31, 0, 30, 0, 123, 0},
        {13353638400000000, 2024, 2, 29, 0, 0, 0, 0, 4},
        {13441381507042000, 2026, 12, 10, 13, 5, 7, 42, 4},
    };
    for (const auto& c : cases) {
        const CTimeStamp t = CTimeStamp::fromUs(c.us);
        EXPECT_EQ(t.year(), c.year) << c.us;
        EXPECT_EQ(t.month(), c.month) << c.us;
        EXPECT_EQ(t.day(), c.day) << c.us;
        EXPECT_EQ(t.hour(), c.hour) << c.us;
        EXPECT_EQ(t.minute(), c.minute) << c.us;
        EXPECT_EQ(t.second(), c.second) << c.us;
        EXPECT_EQ(t.millisecond(), c.ms) << c.us;
        EXPECT_EQ(t.dayOfWeek(), c.dayOfWeek) << c.us;
        // setDate takes no year before 1601, so the row in 1600 is checked in one direction only.
        if (c.year >= 1601) {
            CTimeStamp back;
            ASSERT_TRUE(back.setDate(c.day, c.month, c.year, c.hour, c.minute, c.second, c.ms, true));
            EXPECT_EQ(back.toUs(), c.us);
        }
    }
}

TEST(TimeStamp, SetDateRejectsFieldsOutOfRange)
{
    // Pairs of rows sit on both sides of a limit: years run from 1601 to 30827, and 29 February
    // exists in 2000 but not in 1900, which divides by 100 but not by 400.
    struct Case {
        int day, month, year, hour, minute, second, ms;
        bool valid;
    } cases[] = {
        {1, 1, 1601, 0, 0, 0, 0, true},    {1, 1, 1600, 0, 0, 0, 0, false},
        {31, 12, 30827, 23, 59, 59, 999, true}, {1, 1, 30828, 0, 0, 0, 0, false},
        {29, 2, 2024, 0, 0, 0, 0, true},   {30, 2, 2024, 0, 0, 0, 0, false},
        {28, 2, 2023, 0, 0, 0, 0, true},   {29, 2, 2023, 0, 0, 0, 0, false},
        {29, 2, 2000, 0, 0, 0, 0, true},   {29, 2, 1900, 0, 0, 0, 0, false},
        {0, 1, 2024, 0, 0, 0, 0, false},   {1, 0, 2024, 0, 0, 0, 0, false},
        {1, 13, 2024, 0, 0, 0, 0, false},  {1, 1, 2024, 24, 0, 0, 0, false},
        {1, 1, 2024, 0, 60, 0, 0, false},  {1, 1, 2024, 0, 0, 60, 0, false},
        {1, 1, 2024, 0, 0, 0, 1000, false}, {1, 1, 2024, -1, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        // Starts at a recognisable value, so that a rejected date can be seen to leave the stamp
        // unchanged.
        CTimeStamp t(7);
        EXPECT_EQ(t.setDate(c.day, c.month, c.year, c.hour, c.minute, c.second, c.ms, true), c.valid)
            << c.day << "." << c.month << "." << c.year;
        if (!c.valid) {
            EXPECT_EQ(t.toMs(), 7);
        }
    }
}

TEST(TimeStamp, Formats)
{
    ScopedTz tz("UTC");
    CTimeStamp t;
    // Day and month differ and are both below 13, so a swapped order would show in the texts. The
    // single digits show the padding.
    ASSERT_TRUE(t.setDate(5, 3, 2024, 14, 7, 9, 42, true));
    EXPECT_STREQ(t.formatFileName(), "2024_03_05_14_07_09_042");
    EXPECT_STREQ(t.formatTime(true), "14:07:09.042");
    EXPECT_STREQ(t.formatTime(false), "14:07:09");
    EXPECT_STREQ(t.formatDate(2), "03/05/2024");
    EXPECT_STREQ(t.formatDate(0), "03/05/2024"); // keeps the last style
    // The style is kept for the class, not for one stamp. Styles 1 and 2 replace it, while 0
    // formats with the last one.
    EXPECT_EQ(CTimeStamp::dateStyle(), 2);
    EXPECT_STREQ(t.formatDate(1), "05.03.2024");
    EXPECT_STREQ(t.formatDate(0), "05.03.2024");
    EXPECT_STREQ(t.formatDate(7), "05.03.2024");
}

TEST(TimeStamp, CTimeRoundsToTheNearestSecond)
{
    ScopedTz tz("UTC");
    // Half a second rounds up: 499 ms stays at 1704110400 and 500 ms gives 1704110401.
    struct Case {
        int ms;
        std::time_t expected;
    } cases[] = {{0, 1704110400}, {499, 1704110400}, {500, 1704110401}, {600, 1704110401}};
    for (const auto& c : cases) {
        CTimeStamp t;
        ASSERT_TRUE(t.setDate(1, 1, 2024, 12, 0, 0, c.ms, true));
        EXPECT_EQ(t.toCTime(), c.expected) << c.ms;
    }
}

TEST(TimeStamp, UnixEpochAndTimeOfDay)
{
    CTimeStamp epoch;
    ASSERT_TRUE(epoch.setDate(1, 1, 1970, 0, 0, 0, 0, true));
    EXPECT_EQ(epoch.toUs(), 11644473600000000);

    // The two readings of NowMs bracket the call, so the result can be checked without knowing the
    // time. They count from 1601 and the timeval from 1970, hence the subtraction of kUnixEpochMs.
    const int64_t before = NowMs();
    timeval tv{};
    EXPECT_EQ(GetTimeOfDay(&tv, nullptr), 0);
    const int64_t after = NowMs();
    const int64_t ms = int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    EXPECT_GE(ms, before - CTimeStamp::kUnixEpochMs);
    EXPECT_LE(ms, after - CTimeStamp::kUnixEpochMs);
    EXPECT_EQ(tv.tv_usec % 1000, 0);
    int zone = 0;
    // A zone argument is refused with -1, but a null time without a zone still succeeds.
    EXPECT_EQ(GetTimeOfDay(&tv, &zone), -1);
    EXPECT_EQ(GetTimeOfDay(nullptr, nullptr), 0);
}

TEST(TimeStamp, ClockGivesWholeMillisecondsAndMoves)
{
    CTimeStamp first;
    const int64_t a = GetPreciseTime(&first);
    EXPECT_EQ(a, first.toUs());
    EXPECT_EQ(a % 1000, 0);
    int64_t b = a;
    // Waits for the clock to reach its next millisecond. The bound turns a clock that stands still
    // into a failed check instead of an endless loop.
    for (int i = 0; i < 1000000 && b == a; ++i)
        b = GetPreciseTime();
    EXPECT_GT(b, a);
    EXPECT_EQ(b % 1000, 0);
    EXPECT_EQ(first.toMs(), a / 1000);

    CTimeStamp past(NowMs() - 250);
    EXPECT_GE(past.elapsedMs(false), 250);
    // With true the call returns the elapsed time and then restarts the stamp from now, which is
    // why the same question gives less than 250 on the next line. The order of these three checks
    // matters.
    EXPECT_GE(past.elapsedMs(true), 250);
    EXPECT_LT(past.elapsedMs(false), 250);
    EXPECT_LT(CTimeStamp(1), CTimeStamp(2));
    EXPECT_LE(CTimeStamp(2), CTimeStamp(2));
    EXPECT_GT(CTimeStamp(-1), CTimeStamp(-2));
    // The difference of two stamps is in microseconds although they are built from milliseconds:
    // (3 - 1) * 1000 = 2000.
    EXPECT_EQ(CTimeStamp(3) - CTimeStamp(1), 2000);
}

TEST(TimeStamp, TimerPeriodIsRemembered)
{
    // Clears a period left by earlier code in the same process, so that the checks start from 0.
    EndTimerPeriod();
    BeginTimerPeriod(0);
    EXPECT_EQ(TimerPeriodMs(), 0u);
    BeginTimerPeriod(5);
    EXPECT_EQ(TimerPeriodMs(), 5u);
    EndTimerPeriod();
    EXPECT_EQ(TimerPeriodMs(), 0u);

    struct Case {
        const char* line;
        // The period is 5 when the option is missing, has no value or has one that is not a
        // number. The option's name is matched without regard to case.
        unsigned expected;
    } cases[] = {{"", 5}, {"/TimePeriod:1", 1}, {"/timeperiod:10", 10}, {"/TimePeriod:x", 5}, {"/TimePeriod", 5}};
    COptionParser& options = COptionParser::instance();
    for (const auto& c : cases) {
        // The parser is the one shared instance, so each case first drops the options of the one
        // before.
        options.clear();
        options.parse(c.line);
        EXPECT_EQ(StartupTimerPeriodMs(), c.expected) << c.line;
    }
    // Leaves the shared parser empty for the tests that follow.
    options.clear();
}

} // namespace

}  // namespace time_stamp_test
