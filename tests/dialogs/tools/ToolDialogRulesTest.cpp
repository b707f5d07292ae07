// The rules of the tool dialogs as tables: time-code typing and stepping,
// track ranges, synchronisation offsets and quick search steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/tools/ToolDialogRules.h"

namespace tool_dialog_rules_test {

namespace {

using ox::CTimeCodeText;

// A key: 'L' left, 'R' right, 'U' up, 'D' down, a digit, or 'F' + field
// number to select a field.
std::string run(const std::string& keys, int32_t startMs = 0)
{
    // The start value is set before the first key, and the text is returned as it stands, blanks
    // included. 'F' consumes the character after it, so "F161" selects field 1 and then types 6
    // and 1. A character that is no known letter is taken as a digit.
    CTimeCodeText t;
    t.setValueMs(startMs);
    for (size_t i = 0; i < keys.size(); ++i) {
        const char k = keys[i];
        if (k == 'L')
            t.previousField();
        else if (k == 'R')
            t.nextField();
        else if (k == 'U')
            t.stepUp();
        else if (k == 'D')
            t.stepDown();
        else if (k == 'F')
            t.selectField(keys[++i] - '0');
        else
            t.enterDigit(k - '0');
    }
    return t.text();
}

// One row of typing: the keys in the notation of run, the value to start from and the full text
// expected afterwards.
struct KeyCase {
    const char* keys;
    int32_t startMs;
    const char* text;
};

// A second digit is kept if the field stays within its limit: 2 then 3 gives 23, but 2 then 5
// would give 25, so the field starts again with a blank and 5. Stepping wraps inside the field and
// carries nothing over: 99 hundredths plus one gives 00 and the seconds stay as they are.
const KeyCase kKeys[] = {
    {"19", 0, "19:00:00:00"},
    {"25", 0, " 5:00:00:00"},
    {"23", 0, "23:00:00:00"},
    {"24", 0, " 4:00:00:00"},
    {"195", 0, " 5:00:00:00"}, // a third digit starts the field again
    {"F161", 0, "00: 1:00:00"},
    {"F159", 0, "00:59:00:00"},
    {"F260", 0, "00:00: 0:00"},
    {"F399", 0, "00:00:00:99"},
    {"F37", 0, "00:00:00: 7"},
    {"U", 23 * 3600000, "00:00:00:00"},
    {"D", 0, "23:00:00:00"},
    {"F1D", 0, "00:59:00:00"},
    {"F2D", 0, "00:00:59:00"},
    {"F3U", 990, "00:00:00:00"},
    {"F3D", 0, "00:00:00:99"},
    {"F1U", 59 * 60000, "00:00:00:00"},
    {"7R", 0, "07:00:00:00"}, // leaving a field fills its blank
    {"2U", 0, "03:00:00:00"}, // a blank counts as nothing
};

TEST(TimeCodeText, KeysGiveTheTableText)
{
    for (const KeyCase& c : kKeys)
        EXPECT_EQ(run(c.keys, c.startMs), c.text) << c.keys;
}

TEST(TimeCodeText, FieldsWrapLeftAndRight)
{
    CTimeCodeText t;
    t.previousField();
    // There are four fields, 0 to 3, and going left from the first lands on the last.
    EXPECT_EQ(t.currentField(), 3);
    t.nextField();
    EXPECT_EQ(t.currentField(), 0);
    for (int i = 0; i < 3; ++i)
        t.nextField();
    EXPECT_EQ(t.currentField(), 3);
}

TEST(TimeCodeText, ValueOfBlanksAndFields)
{
    CTimeCodeText t;
    t.enterDigit(2);
    t.enterDigit(5);
    // The typed 2 and 5 leave a blank and 5, which counts as 5 hours. Asking for the value also
    // fills the blank, so the text checked next reads 05; the order of these two checks matters.
    EXPECT_EQ(t.valueMs(), 5 * 3600000);
    EXPECT_EQ(t.text(), "05:00:00:00");
    ASSERT_TRUE(t.setFields4(1, 2, 3, 45));
    // 1 h, 2 min and 3 s make 3723000 ms, and 45 hundredths add 450.
    EXPECT_EQ(t.valueMs(), 3723450);
}

// A value in milliseconds and the text it must be split into.
struct SplitCase {
    int32_t ms;
    const char* text;
};

TEST(TimeCodeText, SetValueSplitsAndWrapsAtTheHourLimit)
{
    // Milliseconds below a hundredth are cut off, not rounded: 5 gives 00 and 1239 gives 1 s and
    // 23 hundredths. Hours wrap at 24, so 25 h and 61 s become 01:01:01, and 230 ms add the 23.
    const SplitCase cases[] = {
        {5, "00:00:00:00"},
        {86400000, "00:00:00:00"},
        {86399990, "23:59:59:99"},
        {(25 * 3600 + 61) * 1000 + 230, "01:01:01:23"},
        {1239, "00:00:01:23"},
    };
    for (const SplitCase& c : cases) {
        CTimeCodeText t;
        EXPECT_TRUE(t.setValueMs(c.ms)) << c.ms;
        EXPECT_EQ(t.text(), c.text) << c.ms;
    }
}

TEST(TimeCodeText, FieldsOutsideTheirLimitsAreRefused)
{
    const int32_t cases[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 100}, {-1, 0, 0, 0}};
    for (const auto& c : cases) {
        CTimeCodeText t;
        // A known value is set first so that a refusal can be seen to change no field, not even
        // those whose new numbers were valid.
        ASSERT_TRUE(t.setFields4(1, 2, 3, 4));
        EXPECT_FALSE(t.setFields4(c[0], c[1], c[2], c[3]));
        EXPECT_EQ(t.text(), "01:02:03:04");
    }
    CTimeCodeText t;
    EXPECT_TRUE(t.setFields4(23, 59, 59, 99));
}

TEST(TimeCodeText, ClickPositionsSelectFields)
{
    // The text has 11 characters, and position 11 is the caret behind the last one. A colon
    // belongs to the field on its left: position 2 is field 0 and position 5 is field 1.
    const int fields[] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    for (int pos = 0; pos < 12; ++pos)
        EXPECT_EQ(CTimeCodeText::fieldAt(pos), fields[pos]) << pos;
}

TEST(TrackRange, BoundsAreInsideAndBeyondSnap)
{
    using ox::TrackRangeCheck;
    // Both ends belong to the track; one millisecond beyond either is outside.
    EXPECT_EQ(ox::CheckTrackRange(1000, 1000, 5000), TrackRangeCheck::kInside);
    EXPECT_EQ(ox::CheckTrackRange(5000, 1000, 5000), TrackRangeCheck::kInside);
    EXPECT_EQ(ox::CheckTrackRange(999, 1000, 5000), TrackRangeCheck::kBeforeStart);
    EXPECT_EQ(ox::CheckTrackRange(5001, 1000, 5000), TrackRangeCheck::kAfterEnd);
    EXPECT_EQ(ox::ClampPictureNumber(0, 1, 50), 1);
    EXPECT_EQ(ox::ClampPictureNumber(51, 1, 50), 50);
    EXPECT_EQ(ox::ClampPictureNumber(7, 1, 50), 7);
}

// One synchronised group, its lists running in parallel: entry i of each describes split
// synced[i].
struct OffsetCase {
    const char* name;
    std::vector<int> synced;          // split indices with a DecomSyncID
    std::vector<int32_t> delays;      // their stored delays
    std::vector<int32_t> offsets;     // offsets after opening
    std::vector<int32_t> written;     // delays written back unchanged
};

// Stored delays count from the reference, offsets from the synced split before. Delays of 0, 2000
// and 5000 thus give offsets of 0, 2000 and 3000. A delay below its predecessor's gives offset 0,
// so 4000 and 1000 come back as 4000 and 4000. The reference's own delay counts as 0, which is why
// 700 and 1500 give an offset of 1500, not 800.
const OffsetCase kOffsets[] = {
    {"three", {0, 1, 2}, {0, 2000, 5000}, {0, 2000, 3000}, {0, 2000, 5000}},
    {"smaller later", {1, 3, 4}, {0, 4000, 1000}, {0, 4000, 0}, {0, 4000, 4000}},
    {"reference delay dropped", {2, 5}, {700, 1500}, {0, 1500}, {0, 1500}},
};

TEST(SyncOffsets, DelaysBecomeOffsetsAndBack)
{
    for (const OffsetCase& c : kOffsets) {
        std::array<int32_t, ox::kSyncSplitCount> ids{};
        std::array<int32_t, ox::kSyncSplitCount> delays{};
        for (size_t i = 0; i < c.synced.size(); ++i) {
            // An ID other than 0 marks a split as synced; the rest keep 0 from the initialiser.
            ids[static_cast<size_t>(c.synced[i])] = 5;
            delays[static_cast<size_t>(c.synced[i])] = c.delays[i];
        }
        const ox::SyncOffsets offsets = ox::OffsetsFromDelays(ids, delays);
        // The first synced split is the reference, whatever its index.
        EXPECT_EQ(offsets.reference, c.synced.front()) << c.name;
        const auto written = ox::DelaysFromOffsets(offsets);
        for (size_t i = 0; i < c.synced.size(); ++i) {
            EXPECT_EQ(offsets.offsetMs[static_cast<size_t>(c.synced[i])], c.offsets[i]) << c.name << " " << i;
            EXPECT_EQ(written[static_cast<size_t>(c.synced[i])], c.written[i]) << c.name << " " << i;
        }
    }
}

TEST(SyncOffsets, ApplyToAllAndReset)
{
    std::array<int32_t, ox::kSyncSplitCount> ids{};
    std::array<int32_t, ox::kSyncSplitCount> delays{};
    for (int i : {0, 1, 2, 3})
        ids[static_cast<size_t>(i)] = 1;
    ox::SyncOffsets offsets = ox::OffsetsFromDelays(ids, delays);
    ox::ApplyOffsetToAll(offsets, 1000);
    const auto written = ox::DelaysFromOffsets(offsets);
    // Offsets add up along the group: 1000 for each split after the reference gives 1000, 2000 and
    // 3000. Split 4 has no ID and keeps 0.
    EXPECT_EQ((std::vector<int32_t>(written.begin(), written.begin() + 5)),
              (std::vector<int32_t>{0, 1000, 2000, 3000, 0}));
    ox::ResetOffsets(offsets);
    EXPECT_EQ(ox::DelaysFromOffsets(offsets)[3], 0);
}

TEST(QuickSearch, ShiftPerUnitStepAndDirection)
{
    using ox::QuickSearchUnit;
    // The direction has the opposite sign to the shift: -1 moves forward in time and 1 moves back.
    // A direction of 2 counts as two steps, so one second becomes -2.
    EXPECT_EQ(ox::QuickSearchShiftSeconds(QuickSearchUnit::kDay, 30, -1), 30 * 86400);
    EXPECT_EQ(ox::QuickSearchShiftSeconds(QuickSearchUnit::kHour, 5, 1), -5 * 3600);
    EXPECT_EQ(ox::QuickSearchShiftSeconds(QuickSearchUnit::kMinute, 10, -1), 600);
    EXPECT_EQ(ox::QuickSearchShiftSeconds(QuickSearchUnit::kSecond, 1, 2), -2);
}

} // namespace

}  // namespace tool_dialog_rules_test
