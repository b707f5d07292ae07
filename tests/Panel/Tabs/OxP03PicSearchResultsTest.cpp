// The picture search's result parts, built with the protocol's list writer:
// results with and without their values, the status reports, items too
// short to read, growth by 100 and the row chosen for a reference time.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Panel/Tabs/OxP03PicSearchResults.h"
#include "PicSearchParts.h"
#include "core/data/TimeStamp.h"
#include "protocol/ParamList.h"
#include "support/TestSupport.h"

namespace ox_p03_pic_search_results_test {

using ox::CPicSearchResults;
using namespace picsearchtest;

namespace {

// Gives a time on 5 March 2024 in the scale the list works with, which is toMs() less
// kEpochOffsetMs. A failed setDate is reported but does not stop the calling test.
int64_t ms1970(int hour, int minute, int second)
{
    CTimeStamp t;
    EXPECT_TRUE(t.setDate(5, 3, 2024, hour, minute, second, 0, false));
    return t.toMs() - CPicSearchResults::kEpochOffsetMs;
}

TEST(PicSearchResults, ATimeOnlyResultKeepsThePositionWithOffsetZero)
{
    CPicSearchResults list;
    list.Start();
    CParamListWriter middle;
    status(middle, 4, 3);
    result(middle, {true, true, true, 900, 1000, 7});
    // This result brings a time but neither position nor offset. The list repeats the position 900
    // of the result before it, while the offset becomes 0 and does not repeat the 7.
    result(middle, {false, true, false, 0, 2000, 0});
    const auto bytes = part(middle);
    const ox::PicSearchPartFacts facts = list.ProcessResultPart(bytes.data(), bytes.size());
    EXPECT_TRUE(facts.readable);
    EXPECT_FALSE(facts.ended);
    EXPECT_EQ(facts.added, 2u);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.At(1).physical, 900);
    EXPECT_EQ(list.At(1).timeMs, 2000);
    EXPECT_EQ(list.At(1).frameOffset, 0);
    // The total comes from the status report, not from the results: 3 to come at first and 3 still
    // to come give progress 0, though two results were added.
    EXPECT_EQ(list.Total(), 3);
    EXPECT_EQ(list.Progress(), 0);
}

TEST(PicSearchResults, StatusReportsGiveProgressAndTheEnd)
{
    CPicSearchResults list;
    list.Start();
    // The first count after Start() becomes the total, and later ones only lower what is left: 10
    // - 4 = 6.
    for (int32_t toCome : {10, 4}) {
        CParamListWriter middle;
        status(middle, 4, toCome);
        const auto bytes = part(middle);
        list.ProcessResultPart(bytes.data(), bytes.size());
    }
    EXPECT_EQ(list.Total(), 10);
    EXPECT_EQ(list.Progress(), 6);
    CParamListWriter middle;
    // Kind 3 reports the end with its value, kind 4 the number still to come. Both stand in one
    // part, and neither may hide the other in the facts.
    status(middle, 3, 1);
    status(middle, 4, 2);
    const auto bytes = part(middle);
    const ox::PicSearchPartFacts facts = list.ProcessResultPart(bytes.data(), bytes.size());
    EXPECT_TRUE(facts.ended);
    EXPECT_EQ(facts.endValue, 1);
    EXPECT_TRUE(facts.toComeKnown);
    EXPECT_EQ(facts.toCome, 2);
    // Counts that do not fit leave the progress at the nearer end.
    CParamListWriter odd;
    // The total is still 10 here, so more to come than at first makes the progress negative. 10 -
    // INT32_MAX just fits into 32 bits.
    status(odd, 4, INT32_MAX);
    const auto oddBytes = part(odd);
    list.ProcessResultPart(oddBytes.data(), oddBytes.size());
    EXPECT_EQ(list.Progress(), 10 - INT32_MAX);
    list.Start();
    // INT32_MIN - 1 does not fit into 32 bits, and signed overflow is undefined in C++, so the
    // difference must be limited before it is stored.
    for (int32_t toCome : {INT32_MIN, 1}) {
        CParamListWriter w;
        status(w, 4, toCome);
        const auto b = part(w);
        list.ProcessResultPart(b.data(), b.size());
    }
    EXPECT_EQ(list.Progress(), INT32_MIN);
    // A new search starts its progress at 0 again.
    list.Start();
    // A total of -1 means that no count has been read since Start(), which keeps it apart from a
    // real total of 0.
    EXPECT_EQ(list.Total(), -1);
    EXPECT_EQ(list.Progress(), 0);
    EXPECT_EQ(list.Count(), 0u);
}

TEST(PicSearchResults, ItemsTooShortForKindAndValueAreSkipped)
{
    CPicSearchResults list;
    list.Start();
    CParamListWriter middle;
    // It begins like a report of kind 4, but five bytes are too few for kind and count, so the 9s
    // must not be taken as a number.
    const uint8_t shortStatus[5] = {4, 0, 9, 9, 9};
    ASSERT_TRUE(middle.add(2143, sizeof shortStatus, shortStatus));
    CParamListWriter inner;
    const uint8_t shortTime[9] = {2, 0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(inner.add(2183, sizeof shortTime, shortTime));
    ASSERT_TRUE(middle.addList(2020, inner));
    const auto bytes = part(middle);
    const ox::PicSearchPartFacts facts = list.ProcessResultPart(bytes.data(), bytes.size());
    EXPECT_FALSE(facts.toComeKnown);
    EXPECT_EQ(list.Total(), -1);
    // A result whose only item is too short still counts as a result, with its time left at 0.
    // Only the item is skipped, not the row.
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.At(0).timeMs, 0);
    // A part without a readable item says so.
    CParamListWriter nothing;
    // Passes just the first three bytes of shortStatus, so the part is well formed but holds
    // nothing to read.
    ASSERT_TRUE(nothing.add(2143, 3, shortStatus));
    const auto empty = part(nothing);
    EXPECT_FALSE(list.ProcessResultPart(empty.data(), empty.size()).readable);
    // A null pointer with size 0 is accepted input and is reported as unreadable.
    EXPECT_FALSE(list.ProcessResultPart(nullptr, 0).readable);
}

TEST(PicSearchResults, ArraysGrowByAHundred)
{
    CPicSearchResults list;
    list.Start();
    EXPECT_EQ(list.Capacity(), 100u);
    // Each part fills one block of 100 exactly. The capacity ends at 500 for 500 results, so a
    // full block does not grow until another result needs room.
    for (int p = 0; p < 5; ++p) {
        CParamListWriter middle;
        for (int i = 0; i < 100; ++i)
            result(middle, {true, true, true, p * 100 + i, p * 100 + i, 0});
        const auto bytes = part(middle);
        list.ProcessResultPart(bytes.data(), bytes.size());
    }
    EXPECT_EQ(list.Count(), 500u);
    EXPECT_EQ(list.Capacity(), 500u);
    EXPECT_EQ(list.At(499).physical, 499);
}

TEST(PicSearchResults, ReferenceTimeChoosesTheLastResultNotLater)
{
    // Has to come before the times are built and stay until RowText has run, so that both use the
    // same zone whatever the machine is set to.
    oxtest::ScopedTimeZone zone("Europe/Berlin");
    CPicSearchResults list;
    list.Start();
    CParamListWriter middle;
    for (int s : {0, 4, 9})
        result(middle, {true, true, true, s, ms1970(10, 0, s), 0});
    const auto bytes = part(middle);
    list.ProcessResultPart(bytes.data(), bytes.size());
    // The rows lie at 10:00:00, 10:00:04 and 10:00:09, so 10:00:05 picks row 1. A reference before
    // all of them falls back to row 0, and one after them gives the last row.
    EXPECT_EQ(list.SelectForReference(ms1970(10, 0, 5)), 1);
    EXPECT_EQ(list.SelectForReference(ms1970(9, 0, 0)), 0);
    EXPECT_EQ(list.SelectForReference(ms1970(11, 0, 0)), 2);
    EXPECT_EQ(CPicSearchResults::RowText(list.At(1)), "10:00:04.000 05.03.2024");
    // Times far outside the calendar are shown at its ends.
    EXPECT_EQ(CPicSearchResults::RowText({INT64_MIN, 0, 0}), CPicSearchResults::RowText({-CPicSearchResults::kEpochOffsetMs, 0, 0}));
    // 253402300799999 is the last millisecond of the year 9999 in UTC, counted from 1970.
    EXPECT_EQ(CPicSearchResults::RowText({INT64_MAX, 0, 0}), CPicSearchResults::RowText({253402300799999LL, 0, 0}));
    CPicSearchResults empty;
    empty.Start();
    // With no rows there is nothing to fall back to, so the answer is -1 and callers must check
    // for it before using it as an index.
    EXPECT_EQ(empty.SelectForReference(0), -1);
}

} // namespace

}  // namespace ox_p03_pic_search_results_test
