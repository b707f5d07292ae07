/*
 * Checks how a DriveTable turns ini text into numbered drive paths and decides whether a given
 * path is among them. Text goes in through parse() or from a file through load(); path() then
 * looks up a number, and contains() compares files rather than spellings.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/outside/diskaccess/DriveTable.h"
#include "support/TestSupport.h"

namespace drive_table_test {

namespace {

TEST(DriveTable, ReadsTheDrivesSectionOfTheDeviceFile)
{
    oxdisk::DriveTable t;
    t.parse("; comment\n"
            "[SerialPorts]\n1=/dev/ttyUSB0\n"
            "[drives]\r\n"
            " 0 = /dev/sdb \r\n"
            "# another comment\n"
            "2=\"/home/me/disk image.img\"\n"
            "x=/dev/sdc\n"
            "-1=/dev/sdd\n"
            "3=\n"
            "0=/dev/repeated\n"
            "noequals\n"
            "12345678901=/dev/sde\n"
            "[Other]\n4=/dev/sdf\n");
    // Only 0 and 2 remain. The section name matches in any case, and blanks, quotes and the
    // carriage return are stripped. A key that is no number, negative or too large, an empty path
    // and other sections are dropped, and the first entry for 0 wins.
    ASSERT_EQ(t.drives().size(), 2u);
    EXPECT_EQ(t.path(0).value_or(""), "/dev/sdb");
    EXPECT_EQ(t.path(2).value_or(""), "/home/me/disk image.img");
    EXPECT_FALSE(t.path(1).has_value());
    EXPECT_FALSE(t.path(4).has_value());
}

TEST(DriveTable, ContainsComparesResolvedPaths)
{
    oxtest::TempDir dir;
    const std::string image = dir.file("a.img");
    oxtest::writeFile(image, std::vector<uint8_t>(512, 1));
    oxtest::writeFile(dir.file("b.img"), std::vector<uint8_t>(512, 2));
    const std::string ini = dir.file("OxlenDevices.ini");
    oxtest::writeFile(ini, "[Drives]\n0=" + image + "\n");
    oxdisk::DriveTable t;
    ASSERT_TRUE(t.load(ini));
    EXPECT_TRUE(t.contains(image));
    EXPECT_TRUE(t.contains(dir.path().string() + "/./a.img"));
    std::filesystem::create_symlink(image, dir.file("link.img"));
    // The link has another name but resolves to the listed image.
    EXPECT_TRUE(t.contains(dir.file("link.img")));
    EXPECT_FALSE(t.contains(dir.file("b.img")));
    EXPECT_FALSE(t.contains(dir.file("missing.img")));
    // A missing file lists no drives.
    EXPECT_TRUE(t.load(dir.file("none.ini")));
    // Drive 0 from the first load is gone too: loading replaces the table instead of adding to it.
    EXPECT_TRUE(t.drives().empty());
}

} // namespace

}  // namespace drive_table_test
