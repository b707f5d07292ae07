/*
 * Checks what CTrackAccess does by itself: clamping positions, counting pictures, choosing read
 * sizes, closing, and answering for operations a format does not offer. RangeTrack is a minimal
 * subclass whose range is set directly and whose reads only note the requested size, so no file is
 * needed. Open takes the source, AllocateBuffer sets the capacity that reads pass on, and Close
 * gives both up again. Further tests cover the empty state of GopSummary and the copying and
 * clearing of CResultEntry.
 */
#include <gtest/gtest.h>

#include "DataSourceMemory.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/formats/TrackAccess.h"
#include "support/TestSupport.h"

namespace track_access_test {

namespace {

// The smallest format: a range set by the test, nothing stored.
class RangeTrack : public CTrackAccess {
public:
    // Close runs here even after an explicit Close, so it must cope with a closed track. A source
    // still attached is closed as well and must outlive the track.
    ~RangeTrack() override { Close(); }
    bool Open(CDataSource* source, int32_t) override
    {
        // Close has to come before the assignment: it closes the attached source and clears the
        // pointer, so afterwards it would hit the new one.
        Close();
        m_source = source;
        return source != nullptr;
    }
    bool ReadPictureSized(int32_t bytes) override
    {
        lastSize = bytes;
        return true;
    }
    bool ReadHeaderSized(int32_t bytes) override
    {
        lastSize = bytes;
        return true;
    }
    void DescribeTo(CListCursor&) override {}
    // Stores the numbers without any check, so a test can set states SetPosition would not
    // produce, such as a current picture before the first.
    void setRange(int32_t first, int32_t last, int32_t current)
    {
        m_first = first;
        m_last = last;
        m_current = current;
    }
    bool allocate(int32_t capacity) { return AllocateBuffer(capacity); }
    int32_t lastSize = 0;
};

// n counts from first, while current is the absolute picture number expected afterwards.
struct PositionCase {
    int32_t first, last, n;
    bool result;
    int32_t current;
};

void PrintTo(const PositionCase& c, std::ostream* os)
{
    *os << "first " << c.first << " last " << c.last << " n " << c.n;
}

class TrackAccessPosition : public ::testing::TestWithParam<PositionCase> {};

// In the range 20 to 29, n = 3 gives 23 and true; n = 10 would be 30, so the position stops at 29
// and the answer is false. A false result therefore still moves the position, to the nearer end.
TEST_P(TrackAccessPosition, SetPositionClampsToTheRange)
{
    const PositionCase& c = GetParam();
    RangeTrack t;
    t.setRange(c.first, c.last, c.first);
    EXPECT_EQ(t.SetPosition(c.n), c.result);
    EXPECT_EQ(t.GetCurrent(), c.current);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackAccessPosition,
                         ::testing::Values(PositionCase{0, 9, -5, false, 0}, PositionCase{0, 9, -1, false, 0},
                                           PositionCase{0, 9, 0, true, 0}, PositionCase{0, 9, 3, true, 3},
                                           PositionCase{0, 9, 9, true, 9}, PositionCase{0, 9, 10, false, 9},
                                           PositionCase{20, 29, 3, true, 23}, PositionCase{20, 29, 10, false, 29},
                                           // empty: current = first - 1
                                           PositionCase{5, 4, 0, false, 4}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(c.first, "to", c.last, "n", c.n); });

TEST(TrackAccess, CountsAndPositions)
{
    RangeTrack t;
    t.setRange(10, 19, 10);
    EXPECT_EQ(t.GetPictureCount(), 10);
    t.setRange(10, 19, 7);
    // The position is current - first and is not clamped: 7 - 10 = -3.
    EXPECT_EQ(t.GetPosition(), -3);
    t.setRange(10, 9, 10);
    EXPECT_EQ(t.GetPictureCount(), 0);
    // Extreme numbers do not overflow.
    t.setRange(INT32_MIN, INT32_MAX, 0);
    // The full range holds 2^32 pictures, more than the 32-bit count can express, so the count
    // stops at INT32_MAX.
    EXPECT_EQ(t.GetPictureCount(), INT32_MAX);
    t.setRange(INT32_MIN, 0, INT32_MAX);
    // The distance is 4294967295 and needs 64 bits; the cast keeps the expected value itself from
    // overflowing.
    EXPECT_EQ(t.GetPosition(), int64_t(INT32_MAX) - INT32_MIN);
}

TEST(TrackAccess, BaseAnswersNotSupported)
{
    RangeTrack t;
    CResultEntry gop;
    EXPECT_TRUE(t.ReadGop(3, gop, true).IsEmpty());
    EXPECT_FALSE(t.Create(nullptr, TrackCreateParams{}));
    // WritePicture reports success by default, unlike the calls around it, so its result does not
    // tell whether a format can write; CanAppend does.
    EXPECT_EQ(t.WritePicture(nullptr, 0, false, nullptr, nullptr), eTrackWriteOk);
    EXPECT_FALSE(t.WriteSlot(0));
    EXPECT_FALSE(t.Preallocate());
    EXPECT_FALSE(t.Restart());
    EXPECT_FALSE(t.SaveState());
    EXPECT_FALSE(t.BeginFinish());
    EXPECT_FALSE(t.FinishStep());
    EXPECT_FALSE(t.IsFinished());
    EXPECT_FALSE(t.CanAppend());
    EXPECT_TRUE(t.IsTimeOrdered());
    EXPECT_FALSE(t.IsDirty());
    EXPECT_EQ(t.FindKeyPicture(5, true), 0);
    EXPECT_EQ(t.GetMeanPictureSize(), 0);
}

TEST(TrackAccess, ReadsUseTheCapacityAsSlotSize)
{
    RangeTrack t;
    ASSERT_TRUE(t.allocate(4096));
    EXPECT_TRUE(t.ReadPicture());
    EXPECT_EQ(t.lastSize, 4096);
    // Reset so that the next check cannot pass on the value left by ReadPicture.
    t.lastSize = 0;
    EXPECT_TRUE(t.ReadHeader());
    EXPECT_EQ(t.lastSize, 4096);
}

TEST(TrackAccess, CloseClosesTheSourceAndClearsEverything)
{
    // Declared before the track so that it is destroyed after it.
    MemoryDataSource source;
    ASSERT_TRUE(source.Open("mem", CDataSource::eModeRead));
    RangeTrack t;
    ASSERT_TRUE(t.Open(&source, 0));
    ASSERT_TRUE(t.allocate(100));
    // The range, buffer and user data are set after Open, because Open begins with Close and would
    // clear them.
    t.setRange(1, 5, 2);
    t.SetUserData(7);
    t.Close();
    EXPECT_FALSE(source.isOpen());
    EXPECT_EQ(source.GetName(), nullptr);
    EXPECT_EQ(t.GetBuffer(), nullptr);
    EXPECT_EQ(t.GetCapacity(), 0);
    EXPECT_EQ(t.GetFirst(), 0);
    EXPECT_EQ(t.GetLast(), 0);
    EXPECT_EQ(t.GetUserData(), 0);
    EXPECT_EQ(t.GetSource(), nullptr);
}

TEST(TrackAccess, GopSummaryEmptyOnlyWhenAllZero)
{
    GopSummary s;
    EXPECT_TRUE(s.IsEmpty());
    // One nonzero field is enough to make the summary count as filled.
    s.keyOnly = 1;
    EXPECT_FALSE(s.IsEmpty());
}

TEST(ResultEntry, ClearAndSetupCopy)
{
    CResultEntry gop;
    std::vector<uint8_t> setup(300, 0xAB);
    // Setup data that is too long is cut to the maximum rather than refused; the return value is
    // the number of bytes kept, and a null pointer keeps none.
    EXPECT_EQ(gop.SetSetup(setup.data(), 300), CResultEntry::kSetupMaxBytes);
    EXPECT_EQ(gop.SetSetup(setup.data(), 10), 10);
    EXPECT_EQ(gop.SetSetup(nullptr, 10), 0);
    gop.data.assign("abc", 3);
    gop.entries.resize(2);
    gop.description.cameraNumber = 4;
    gop.loaded = 1;
    gop.Clear();
    EXPECT_EQ(gop.data.length(), 0);
    EXPECT_TRUE(gop.entries.empty());
    EXPECT_EQ(gop.description.cameraNumber, 0);
    EXPECT_EQ(gop.loaded, 0);
    EXPECT_EQ(gop.setupLength, 0);
}

} // namespace

}  // namespace track_access_test
