/*
 * Checks that a drive backed by an image file can be read at byte and sector granularity. The
 * fixture generates the image, adds it to the folder as drive 3 and keeps the same bytes in memory
 * as the expected result. Each test opens its own CPhysicalDrive, moves the position or names a
 * sector, and compares what it reads with those bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DeviceFileDrives.h"
#include "tracks/drives/PhysicalDrive.h"
#include "support/TestSupport.h"

namespace physical_drive_test {

namespace {

class PhysicalDriveTest : public ::testing::Test {
protected:
    drivetest::DriveFolder folder;
    // 100 sectors and a tail that is not a whole sector.
    std::vector<uint8_t> image = drivetest::imageBytes(100 * 512 + 77, 9);
    // Must stay below folder and image: members are initialized in declaration order, and this
    // initializer uses both.
    std::string imagePath = folder.addDrive(3, image);
};

TEST_F(PhysicalDriveTest, ImageFileHas512ByteSectors)
{
    CPhysicalDrive d;
    ASSERT_TRUE(d.open(3));
    EXPECT_FALSE(CDeviceFile::isServiceOn());
    EXPECT_TRUE(d.isOpen());
    EXPECT_EQ(d.getDriveNumber(), 3);
    EXPECT_EQ(d.getSectorSize(), 512);
    EXPECT_EQ(d.getSectorCount(), 100);
    EXPECT_EQ(d.getSize(), 100 * 512);
    d.close();
    EXPECT_FALSE(d.isOpen());
    EXPECT_EQ(d.getSize(), 0);
    EXPECT_EQ(d.getDriveNumber(), 0);
}

TEST_F(PhysicalDriveTest, UnlistedOrMissingDrivesDoNotOpen)
{
    CPhysicalDrive d;
    EXPECT_FALSE(d.open(4));
    EXPECT_FALSE(d.isOpen());
    // Drive 5 is added and its image then deleted, so it differs from drive 4, which was never
    // added.
    folder.addDrive(5, {});
    std::remove(folder.file("drive5.img").c_str());
    EXPECT_FALSE(d.open(5));
    uint8_t b;
    EXPECT_FALSE(d.read(&b, 1));
}

struct RangeCase {
    int64_t position;
    int64_t count;
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.count << " bytes at " << c.position;
}

class PhysicalDriveRanges : public PhysicalDriveTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(PhysicalDriveRanges, AnyByteRangeReads)
{
    const RangeCase& c = GetParam();
    CPhysicalDrive d;
    ASSERT_TRUE(d.open(3));
    // The extra byte past the requested count keeps 0xCD unless the read writes too far.
    std::vector<uint8_t> got(static_cast<size_t>(c.count) + 1, 0xCD);
    ASSERT_TRUE(d.setPosition(c.position, CPhysicalDrive::eFromStart));
    ASSERT_TRUE(d.read(got.data(), c.count));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.count, image.begin() + c.position));
    EXPECT_EQ(got.back(), 0xCD);
    EXPECT_EQ(d.getPosition(), c.position + c.count);
}

// The ranges include one crossing a sector boundary (511, 2), long unaligned ones, the whole
// drive, its last byte, and an empty read in mid-sector.
INSTANTIATE_TEST_SUITE_P(Cases, PhysicalDriveRanges,
                         ::testing::Values(RangeCase{0, 1}, RangeCase{0, 512}, RangeCase{511, 2}, RangeCase{510, 10},
                                           RangeCase{1000, 32 * 512}, RangeCase{1, 33 * 512},
                                           RangeCase{0, 100 * 512}, RangeCase{100 * 512 - 1, 1},
                                           RangeCase{77 * 512 + 300, 0}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("at", c.position, "count", c.count); });

TEST_F(PhysicalDriveTest, PositionsAndLimits)
{
    CPhysicalDrive d;
    ASSERT_TRUE(d.open(3));
    uint8_t b[4];
    EXPECT_TRUE(d.setPosition(100, CPhysicalDrive::eFromStart));
    EXPECT_TRUE(d.setPosition(-40, CPhysicalDrive::eFromCurrent));
    EXPECT_EQ(d.getPosition(), 60);
    EXPECT_TRUE(d.setPosition(-4, CPhysicalDrive::eFromEnd));
    EXPECT_EQ(d.getPosition(), 100 * 512 - 4);
    ASSERT_TRUE(d.read(b, 4));
    // The position is 51200, the end, after the read above. If the refused call moved it to 0, the
    // next read would succeed.
    EXPECT_FALSE(d.setPosition(0, 3));
    // The partial sector after the last whole one is not part of the drive.
    EXPECT_FALSE(d.read(b, 1));
    // Positions outside the drive are accepted; it is the read that fails there.
    EXPECT_TRUE(d.setPosition(-1, CPhysicalDrive::eFromStart));
    EXPECT_FALSE(d.read(b, 1));
    EXPECT_TRUE(d.setPosition(INT64_MAX, CPhysicalDrive::eFromStart));
    // The sum exceeds int64_t, so it must not end up at a readable position.
    EXPECT_TRUE(d.setPosition(INT64_MAX, CPhysicalDrive::eFromCurrent));
    EXPECT_FALSE(d.read(b, 1));
    EXPECT_FALSE(d.read(b, -1));
    EXPECT_TRUE(d.read(b, 0));
    std::vector<uint8_t> sectors(2 * 512);
    ASSERT_TRUE(d.readSectors(98, sectors.data(), 2));
    EXPECT_TRUE(std::equal(sectors.begin(), sectors.end(), image.begin() + 98 * 512));
    // Sector 99 is the last one, so a two-sector read would need sector 100.
    EXPECT_FALSE(d.readSectors(99, sectors.data(), 2));
    EXPECT_FALSE(d.readSectors(-1, sectors.data(), 1));
}

} // namespace

}  // namespace physical_drive_test
