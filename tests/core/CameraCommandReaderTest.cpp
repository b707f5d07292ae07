// Reading camera command files: hex text, sections, prefix and command sets.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/CameraCommandReader.h"
#include "tests/support/TestSupport.h"

using ox::CCameraCommandReader;

namespace {

TEST(CameraCommandReader, HexTextAndSections)
{
    // The separators decide what survives: only text behind the last ':' or '=' and before ';',
    // '/' or '\' is kept, so "12/34" gives 12.
    struct Clean {
        const char* in;
        const char* out;
    } cleans[] = {
        {"a1 b2", "A1B2"}, {"x:12=34", "34"}, {"0603 ; comment", "0603"}, {"Pan: 81 01 06 01", "81010601"},
        {"12/34", "12"},   {"\t0 1\\2", "01"}, {"", ""},
    };
    for (const Clean& c : cleans) {
        std::string text = c.in;
        EXPECT_EQ(CCameraCommandReader::CleanHexText(text), static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
    // Two digits make one byte, so an odd count such as the three in A1B yields no bytes at all,
    // not a partial result.
    EXPECT_TRUE(CCameraCommandReader::HexBytes("A1B").empty());
    EXPECT_EQ(CCameraCommandReader::HexBytes("A1B2"), (std::vector<uint8_t>{0xA1, 0xB2}));

    oxtest::TempDir dir;
    {
        std::ofstream ini(dir.file("cam.ini"));
        ini << "[CommandInfo]\nCommandInit=8101\nHome=0102\nOdd=123\n"
               "[StaticCommandSet]\nUp=0603\nEmpty=\nBad=A1B\n"
               "[CommandInfo2]\nCommandInit=FF\n[StaticCommandSet2]\nUp=01\n";
    }
    // One reader serves all cases, so each SetFile has to take full effect: after the switch from
    // set 0 to set 2, "Up" must change from 81 01 06 03 to FF 01.
    CCameraCommandReader reader;
    // An empty list is the expected answer for a missing name, an empty value and an odd digit
    // count alike; callers cannot tell these apart.
    struct Case {
        int set;
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, "Up", {0x81, 0x01, 0x06, 0x03}},
        {0, "Home", {0x01, 0x02}}, // the info section's commands go without the prefix
        {0, "Bad", {}},
        {0, "Odd", {}},
        {0, "Empty", {}},
        {0, "Missing", {}},
        {2, "Up", {0xFF, 0x01}},
        {2, "Home", {}},
    };
    for (const Case& c : cases) {
        reader.SetFile(dir.file("cam.ini"), c.set);
        EXPECT_EQ(reader.GetCommand(c.name), c.bytes) << c.set << " " << c.name;
    }
    // The same reader has already returned "Up" from cam.ini, so this also shows that nothing from
    // the earlier file lingers.
    reader.SetFile(dir.file("none.ini"), 0);
    EXPECT_TRUE(reader.GetCommand("Up").empty());
}

} // namespace
