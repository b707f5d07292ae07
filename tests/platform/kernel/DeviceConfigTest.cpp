// The device file: its line forms, the [Drives] and [SerialPorts] views and
// loading from the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kernel/DeviceConfig.h"
#include "support/TestSupport.h"

namespace device_config_test {

namespace {

using oxp::DeviceConfig;

TEST(DeviceConfig, ReadsSectionsKeysAndValues)
{
    DeviceConfig c;
    // The text starts with a UTF-8 byte order mark and mixes CR LF with bare LF line ends. A
    // parser that kept the mark would not see the ';' as the first character, and one that kept
    // the '\r' would return it at the end of "/dev/sdb".
    c.parse("\xEF\xBB\xBF; devices of this PC\r\n"
            "[Drives]\r\n"
            "0 = /dev/sdb\r\n"
            "  1=\"/srv/images/disk 1.img\"  \r\n"
            "# a comment\n"
            "\n"
            "[serialports]\n"
            "1=/dev/ttyUSB0\n"
            "[ Extra ]\n"
            "Name = \"quoted\" value\n");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(c.problems().empty()) << c.problems().front();
    // ASSERT leaves the test here when the key is missing, before the next line dereferences the
    // pointer.
    ASSERT_NE(c.value("drives", "0"), nullptr);
    EXPECT_EQ(*c.value("drives", "0"), "/dev/sdb");
    EXPECT_EQ(*c.value("DRIVES", "1"), "/srv/images/disk 1.img");
    EXPECT_EQ(*c.value("SerialPorts", "1"), "/dev/ttyUSB0");
    // Only a pair of quotes around the whole value is taken off.
    EXPECT_EQ(*c.value("extra", "name"), "\"quoted\" value");
    EXPECT_EQ(c.value("extra", "missing"), nullptr);
    EXPECT_EQ(c.value("missing", "name"), nullptr);
    EXPECT_TRUE(c.hasSection("EXTRA"));
    const auto drives = c.section("Drives");
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].key, "0");
    // Lines count from 1 and include the comment and the header: comment 1, [Drives] 2, key 0 on
    // 3, key 1 on 4.
    EXPECT_EQ(drives[1].line, 4);
}

TEST(DeviceConfig, SkippedLinesAreListed)
{
    struct Case {
        const char* text;
        const char* problem; // the reason in problems()[0]
    };
    const Case cases[] = {
        {"orphan=1\n", "line 1: key outside a section"},
        {"[Drives]\njust text\n", "line 2: no '=' in the line"},
        {"[Drives]\n=value\n", "line 2: empty key"},
        {"[Drives\n0=/dev/sda\n", "line 1: section name without ']'"},
        {"[ ]\n", "line 1: empty section name"},
        {"[Drives]\n0=/dev/a\n0=/dev/b\n", "line 3: key repeated in its section; the first one counts"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        DeviceConfig c;
        c.parse(k.text);
        ASSERT_FALSE(c.problems().empty());
        EXPECT_EQ(c.problems()[0], k.problem);
    }
    // A broken section header does not let its keys land in the section before.
    DeviceConfig c;
    c.parse("[Drives]\n0=/dev/a\n[SerialPorts\n1=/dev/x\n");
    EXPECT_EQ(c.drives().size(), 1u);
    EXPECT_EQ(c.problems().size(), 2u);
    // First one counts.
    c.parse("[Drives]\n0=/dev/a\n0=/dev/b\n");
    EXPECT_EQ(c.drives().at(0), "/dev/a");
}

TEST(DeviceConfig, DrivesTakeNumericKeysWithAValue)
{
    DeviceConfig c;
    // "abc" is no number, -1 is negative and 4 has no value, so these three are left out; "+5"
    // reads as 5. The second header differs in case and still adds key 7 to the same section.
    c.parse("[Drives]\n0=/dev/sda\n3=/img/three\nabc=/dev/x\n-1=/dev/neg\n4=\n+5=/dev/five\n"
            "[drives]\n7=/dev/seven\n");
    const std::map<int, std::string> expected{{0, "/dev/sda"}, {3, "/img/three"}, {5, "/dev/five"}, {7, "/dev/seven"}};
    EXPECT_EQ(c.drives(), expected);
}

TEST(DeviceConfig, SerialPortPathsDefaultToTtyS)
{
    DeviceConfig c;
    c.parse("[SerialPorts]\n2=/dev/ttyUSB1\n03=/dev/pts/7\n4=\n");
    struct Case {
        int port;
        const char* path;
    };
    // Port n without an entry of its own falls back to /dev/ttyS(n-1), so 17 gives ttyS16. "03"
    // counts as port 3, the empty value of 4 counts as no entry, and ports below 1 have no path.
    const Case cases[] = {
        {-1, ""},          {0, ""},           {1, "/dev/ttyS0"}, {2, "/dev/ttyUSB1"},
        {3, "/dev/pts/7"}, {4, "/dev/ttyS3"}, {17, "/dev/ttyS16"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.serialPortPath(k.port), k.path) << k.port;
    DeviceConfig none;
    EXPECT_EQ(none.serialPortPath(1), "/dev/ttyS0");
}

TEST(DeviceConfig, ParseDecimal)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Blanks may stand around the number but not inside it. 2147483647 is the largest int; one
    // more has to be refused, not wrapped.
    const Case cases[] = {
        {"0", true, 0},           {" 12 ", true, 12},    {"+3", true, 3},      {"-1", true, -1},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"", false, 0}, {"+", false, 0},
        {"+-1", false, 0},        {"1a", false, 0},      {"0x10", false, 0},   {"1 2", false, 0},
    };
    for (const Case& k : cases) {
        int v = 0;
        EXPECT_EQ(oxp::parseDecimal(k.text, v), k.ok) << k.text;
        // After a refusal nothing is expected of v.
        if (k.ok) {
            EXPECT_EQ(v, k.value) << k.text;
        }
    }
}

TEST(DeviceConfig, LoadsFromTheDataFolder)
{
    oxtest::ScopedDataHome home;
    // No file: empty, no error.
    DeviceConfig c = DeviceConfig::load();
    EXPECT_TRUE(c.error().empty());
    EXPECT_TRUE(c.drives().empty());

    oxtest::writeFile((home.path() / oxp::kDeviceConfigFile).string(), std::string("[Drives]\n1=/dev/sdc\n"));
    c = DeviceConfig::load();
    EXPECT_TRUE(c.error().empty());
    EXPECT_EQ(c.drives().at(1), "/dev/sdc");
}

TEST(DeviceConfig, RefusesFilesThatAreNoDeviceFile)
{
    oxtest::TempDir dir;
    DeviceConfig c;
    // Gives c an entry that the refused load below has to remove.
    c.parse("[Drives]\n0=/dev/old\n");
    // A folder in place of the file.
    std::filesystem::create_directory(dir.file("folder.ini"));
    EXPECT_FALSE(c.loadFile(dir.file("folder.ini")));
    EXPECT_NE(c.error().find("not a regular file"), std::string::npos);
    EXPECT_TRUE(c.drives().empty()) << "old contents are dropped";

    // Too large.
    const std::string big = dir.file("big.ini");
    oxtest::writeFile(big, std::string(DeviceConfig::kMaxFileBytes + 1, ';'));
    EXPECT_FALSE(c.loadFile(big));
    EXPECT_NE(c.error().find("larger than"), std::string::npos);
    // At the limit it is read.
    oxtest::writeFile(big, "[Drives]\n2=/dev/x\n" + std::string(DeviceConfig::kMaxFileBytes - 18, ';'));
    // The two lines before the semicolons are 9 bytes each, so 18 + (kMaxFileBytes - 18) is
    // exactly the limit.
    EXPECT_TRUE(c.loadFile(big)) << c.error();
    EXPECT_EQ(c.drives().at(2), "/dev/x");

    // Missing file.
    EXPECT_TRUE(c.loadFile(dir.file("missing.ini")));
    // A missing file counts as a successful load of nothing: no error, and entry 2 of the load
    // before is gone.
    EXPECT_TRUE(c.error().empty());
    EXPECT_TRUE(c.drives().empty());
}

} // namespace

}  // namespace device_config_test
