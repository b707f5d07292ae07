/*
 * Checks that CDriveVolume presents byte ranges lying on several drives, with a header in front,
 * as one continuous space. The fixture puts three drive images in a folder and keeps their bytes,
 * so that build can lay extents over them and expected can join the same ranges by hand for
 * comparison. The order of calls matters: allocate, setExtent, finish, then reopen before a read.
 * The remaining tests deal with seek limits and with extents that are refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DeviceFileDrives.h"
#include "tracks/drives/DriveVolume.h"
#include "support/TestSupport.h"

namespace drive_volume_test {

namespace {

class DriveVolumeTest : public ::testing::Test {
protected:
    drivetest::DriveFolder folder;
    std::vector<std::vector<uint8_t>> drives;
    std::vector<uint8_t> header = drivetest::imageBytes(100, 77);

    void SetUp() override
    {
        for (int n = 0; n < 3; ++n) {
            drives.push_back(drivetest::imageBytes(16 * 512, static_cast<uint32_t>(n + 1)));
            folder.addDrive(n, drives.back());
        }
    }
    // The extent space: drive 0 bytes 0..999, drive 1 bytes 512..3511,
    // drive 2 bytes 1024..3023, given out of order.
    bool build(CDriveVolume& v, int32_t orderOfThird = 3)
    {
        // Slot 2 holds the range that starts at 0, so finish has to reorder the slots. Sorted by
        // start (0, 1000, 4000) the order numbers run 1, 2, orderOfThird.
        return v.allocate(3) && v.setExtent(0, 1, 512, 1000, 3000, 2) && v.setExtent(1, 2, 1024, 4000, 2000, orderOfThird) &&
               v.setExtent(2, 0, 0, 0, 1000, 1) && v.finish();
    }
    std::vector<uint8_t> expected()
    {
        std::vector<uint8_t> all(header);
        all.insert(all.end(), drives[0].begin(), drives[0].begin() + 1000);
        all.insert(all.end(), drives[1].begin() + 512, drives[1].begin() + 3512);
        all.insert(all.end(), drives[2].begin() + 1024, drives[2].begin() + 3024);
        return all;
    }
};

TEST_F(DriveVolumeTest, ExtentsAreSortedAndReadAsOneSpace)
{
    CDriveVolume v;
    ASSERT_TRUE(build(v));
    EXPECT_FALSE(v.allOpen());
    // After finish a slot number follows the position in the space: drive 0 was set in slot 2 and
    // is now slot 0.
    EXPECT_EQ(v.getDriveNumber(0), 0);
    EXPECT_EQ(v.getDriveNumber(1), 1);
    EXPECT_EQ(v.getDriveNumber(2), 2);
    EXPECT_EQ(v.getDriveNumber(3), -1);
    EXPECT_EQ(v.getDriveNumber(-1), -1);
    v.setHeader(header.data(), 100);
    EXPECT_EQ(v.getHeaderLength(), 100);
    // 100 header bytes plus extents of 1000, 3000 and 2000 bytes.
    EXPECT_EQ(v.getSize(), 6100);
    ASSERT_TRUE(v.reopen());
    EXPECT_TRUE(v.allOpen());
    auto all = expected();
    std::vector<uint8_t> got(all.size());
    ASSERT_TRUE(v.read(got.data(), static_cast<int64_t>(got.size())));
    EXPECT_EQ(got, all);
    EXPECT_FALSE(v.read(got.data(), 1));
}

TEST_F(DriveVolumeTest, ReadAcrossAnExtentBoundary)
{
    CDriveVolume v;
    ASSERT_TRUE(build(v));
    v.setHeader(header.data(), 100);
    ASSERT_TRUE(v.reopen());
    auto all = expected();
    // Positions include the header, so 90 spans header and drive 0, 1090 spans drives 0 and 1
    // (extent bytes 990 to 1009), and 4090 spans drives 1 and 2.
    for (int64_t at : {int64_t(90), int64_t(1090), int64_t(4090)}) {
        std::vector<uint8_t> got(20);
        ASSERT_TRUE(v.seek(at, 0));
        ASSERT_TRUE(v.read(got.data(), 20)) << at;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + at)) << at;
    }
}

struct SeekCase {
    int64_t from;   // position before
    int64_t offset;
    int origin;
    bool ok;
    int64_t position; // after
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << "from " << c.from << " by " << c.offset << " origin " << c.origin;
}

class DriveVolumeSeek : public DriveVolumeTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(DriveVolumeSeek, WholeSizeIsReachable)
{
    const SeekCase& c = GetParam();
    CDriveVolume v;
    ASSERT_TRUE(build(v));
    v.setHeader(header.data(), 100);
    // No reopen comes first: seeking works while the drives are still closed.
    ASSERT_TRUE(v.seek(c.from, 0));
    EXPECT_EQ(v.seek(c.offset, c.origin), c.ok);
    EXPECT_EQ(v.getPosition(), c.position);
}

// With 6100 bytes the last position is 6099; the end itself is refused, and a refused seek leaves
// the position alone. 10 + INT64_MAX would overflow and has to fail too.
INSTANTIATE_TEST_SUITE_P(Cases, DriveVolumeSeek,
                         ::testing::Values(SeekCase{0, 6099, 0, true, 6099}, SeekCase{0, 6100, 0, false, 0},
                                           SeekCase{0, -1, 0, false, 0}, SeekCase{10, 6000, 1, true, 6010},
                                           SeekCase{10, 6090, 1, false, 10}, SeekCase{10, -1, 2, true, 6099},
                                           SeekCase{10, 0, 2, false, 10}, SeekCase{10, 0, 3, false, 10},
                                           SeekCase{10, INT64_MAX, 1, false, 10}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("from", c.from, "offset", c.offset, "origin", c.origin); });

TEST_F(DriveVolumeTest, LastBytesBehindTheHeaderRead)
{
    CDriveVolume v;
    ASSERT_TRUE(build(v));
    v.setHeader(header.data(), 100);
    ASSERT_TRUE(v.reopen());
    std::vector<uint8_t> got(100);
    // Position 6000 is extent byte 5900, which lies on drive 2 at 1024 + 1900 = 2924.
    ASSERT_TRUE(v.seek(-100, 2));
    ASSERT_TRUE(v.read(got.data(), 100));
    auto all = expected();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.end() - 100));
}

TEST_F(DriveVolumeTest, DecreasingOrderNumbersFailFinish)
{
    CDriveVolume v;
    // The sorted order numbers become 1, 2, 1, and the step down is what finish refuses.
    EXPECT_FALSE(build(v, 1));
}

TEST_F(DriveVolumeTest, ExtentRules)
{
    CDriveVolume v;
    ASSERT_TRUE(v.allocate(2));
    EXPECT_TRUE(v.setExtent(5, 0, 0, 0, 10, 1)); // outside: ignored
    EXPECT_FALSE(v.finish());                     // not every extent is open
    EXPECT_FALSE(v.setExtent(0, 9, 0, 0, 10, 1)); // no such drive
    EXPECT_FALSE(v.setExtent(0, 0, -1, 0, 10, 1));
    // Start plus length 10 would overflow 64 bits.
    EXPECT_FALSE(v.setExtent(0, 0, INT64_MAX, 0, 10, 1));
    ASSERT_TRUE(v.setExtent(0, 0, 0, 0, 10, 1));
    EXPECT_FALSE(v.setExtent(0, 1, 0, 0, 10, 1)); // already open
    EXPECT_FALSE(v.allOpen());
    // Equal order numbers are accepted; they just may not fall.
    ASSERT_TRUE(v.setExtent(1, 1, 0, 10, 10, 1));
    EXPECT_TRUE(v.allOpen());
    ASSERT_TRUE(v.finish());
    // finish closed the drives: reads fail until reopen.
    uint8_t b[4];
    EXPECT_FALSE(v.read(b, 4));
    ASSERT_TRUE(v.reopen());
    EXPECT_TRUE(v.read(b, 4));
    EXPECT_TRUE(v.read(b, 0));
    v.free();
    EXPECT_EQ(v.getSize(), 0);
    EXPECT_EQ(v.getExtentCount(), 0);
    EXPECT_FALSE(v.allocate(-1));
}

} // namespace

}  // namespace drive_volume_test
