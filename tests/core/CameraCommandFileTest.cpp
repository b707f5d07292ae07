// Camera command files: hex text, sections, the prefix, command sets, the
// cache and where the file is found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files/CameraCommandFile.h"
#include "tests/support/TestSupport.h"

namespace camera_command_file_test {

using ox::CCameraCommandFile;

namespace {

// Turns the pointer and count into a vector that stays valid after the file object is asked again
// or destroyed. A count of 0 returns before the pointer is used, so missing and unusable commands
// both compare equal to an empty list.
std::vector<uint8_t> command(CCameraCommandFile& file, const std::string& name)
{
    const uint8_t* data = nullptr;
    const int n = file.GetCommand(name, data);
    if (n == 0)
        return {};
    return std::vector<uint8_t>(data, data + n);
}

// Writes a fresh cam.ini into a temporary folder before each test. Sections without a number
// belong to set 0; those ending in 2 or 3 belong to the set of that number. The stream is local to
// SetUp, so the file is flushed and closed before a test body reads it.
class CameraCommandFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream ini(dir.file("cam.ini"));
        ini << "[CommandInfo]\nCommandInit=8101\nHome=0102\nOdd=123\nx=x:12=34\n"
               "[StaticCommandSet]\nUp=0603 ; up\nEmpty=\nBad=A1B\nLower=a1 b2\n"
               "Long=" << std::string(600, '1') << "\n"
               "[CommandInfo2]\nCommandInit=FF\n[StaticCommandSet2]\nUp=01\n"
               "[CommandInfo3]\nCommandInit=123\n[StaticCommandSet3]\nUp=02\n";
    }
    oxtest::TempDir dir;
};

TEST_F(CameraCommandFile, HexText)
{
    // Blanks and letters that are not hex are dropped, digits become upper case, and ';', '/' or
    // '\' ends the text. Everything up to the last ':' or '=' goes as well: "x:12=34" keeps only
    // 34, and in "Pan: 81" the 'a' would otherwise pass as a hex digit.
    const struct {
        const char* in;
        const char* out;
    } cleans[] = {
        {"a1 b2", "A1B2"}, {"x:12=34", "34"}, {"0603 ; comment", "0603"}, {"Pan: 81 01 06 01", "81010601"},
        {"12/34", "12"},   {"\t0 1\\2", "01"}, {"", ""},                   {"zz9g", "9"},
    };
    for (const auto& c : cleans) {
        std::string text = c.in;
        // The text is changed in place and the return value is its new length.
        EXPECT_EQ(CCameraCommandFile::CleanHexText(text), static_cast<int>(std::string(c.out).size())) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
    EXPECT_EQ(CCameraCommandFile::HexPairToByte('a', '1'), 0xA1);
    EXPECT_EQ(CCameraCommandFile::HexPairToByte('F', 'f'), 0xFF);
    EXPECT_EQ(CCameraCommandFile::HexPairToByte('0', '9'), 0x09);
}

TEST_F(CameraCommandFile, CommandsBySectionAndSet)
{
    // The static section is searched first and its bytes follow the CommandInit prefix: 8101 and
    // 0603 give 81 01 06 03 for "Up". Only a name without a usable entry there, such as "Home",
    // may come from the info section. An empty expected list means that GetCommand returned 0.
    const struct {
        int set;
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, "Up", {0x81, 0x01, 0x06, 0x03}},
        {0, "Home", {0x01, 0x02}}, // the info section's commands go without the prefix
        {0, "Lower", {0x81, 0x01, 0xA1, 0xB2}},
        {0, "x", {0x34}},
        {0, "Bad", {}},   // unusable in the static set: the info section is not asked
        {0, "Odd", {}},
        {0, "Empty", {}}, // empty in the static set and missing in the info section
        {0, "Missing", {}},
        {2, "Up", {0xFF, 0x01}},
        {2, "Home", {}}, // set 2 never reads the plain sections
        {3, "Up", {0x02}}, // an odd prefix is dropped
    };
    for (const auto& c : cases) {
        // A new object for each case keeps a cached command from answering in place of the file.
        CCameraCommandFile file;
        file.SetFile(dir.file("cam.ini"), c.set);
        EXPECT_EQ(command(file, c.name), c.bytes) << c.set << " " << c.name;
    }
    // 600 digits cut at 511: an odd count, unusable.
    CCameraCommandFile file;
    file.SetFile(dir.file("cam.ini"), 0);
    EXPECT_TRUE(command(file, "Long").empty());
    // An empty path and a file that does not exist must both give 0 and leave the caller's pointer
    // as it was.
    for (const char* path : {"", "none.ini"}) {
        CCameraCommandFile none;
        none.SetFile(*path ? dir.file(path) : std::string(), 0);
        // The address of the path text serves as a marker: it is not null, so overwriting the
        // pointer with null would also be noticed.
        const uint8_t* untouched = reinterpret_cast<const uint8_t*>(path);
        const uint8_t* data = untouched;
        EXPECT_EQ(none.GetCommand("Up", data), 0) << path;
        EXPECT_EQ(data, untouched);
    }
}

TEST_F(CameraCommandFile, CacheReadsOncePerNameAndSet)
{
    CCameraCommandFile file;
    EXPECT_EQ(file.CacheCapacity(), 10);
    file.SetFile(dir.file("cam.ini"), 0);
    command(file, "Up");
    // The second request is answered from the cache, which is why the read count stays at 1.
    command(file, "Up");
    EXPECT_EQ(file.FileReads(), 1);
    EXPECT_EQ(file.FindCommand("Up"), 0);
    EXPECT_EQ(file.FindCommand("up"), -1);
    // Keys in the file compare without case, cached names exactly.
    EXPECT_EQ(command(file, "up"), (std::vector<uint8_t>{0x81, 0x01, 0x06, 0x03}));
    EXPECT_EQ(file.FileReads(), 2);
    // An unusable command is not cached: asked again, read again.
    command(file, "Bad");
    // Two requests for "Bad" add two reads to the two already made for "Up" and "up".
    command(file, "Bad");
    EXPECT_EQ(file.FileReads(), 4);

    // Setting the same path and set again keeps the cache, which holds "Up" and "up" as separate
    // entries.
    file.SetFile(dir.file("cam.ini"), 0);
    EXPECT_EQ(file.CachedCount(), 2);
    // Changing only the set must empty the cache, or "Up" would still return 81 01 06 03 from set
    // 0 in place of FF 01. A changed path empties it too, as checked below.
    file.SetFile(dir.file("cam.ini"), 2);
    EXPECT_EQ(file.CachedCount(), 0);
    EXPECT_EQ(command(file, "Up"), (std::vector<uint8_t>{0xFF, 0x01}));
    file.SetFile(dir.file("other.ini"), 2);
    EXPECT_EQ(file.CachedCount(), 0);

    // The cache grows by ten.
    {
        std::ofstream ini(dir.file("many.ini"));
        ini << "[StaticCommandSet]\n";
        // Eleven names are one more than the initial capacity of 10. The last line is C10=00, a
        // valid command whose single byte is zero. This file has no CommandInit, so no prefix is
        // expected.
        for (int i = 0; i < 11; ++i)
            ini << "C" << i << "=0" << i % 10 << "\n";
    }
    file.SetFile(dir.file("many.ini"), 0);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(command(file, "C" + std::to_string(i)), (std::vector<uint8_t>{static_cast<uint8_t>(i % 10)}));
    EXPECT_EQ(file.CachedCount(), 11);
    EXPECT_EQ(file.CacheCapacity(), 20);
}

// The data folder wins over the program folder, and file names are matched without case. The order
// of steps matters: the program folder's file is looked up before the data folder gets its own.
TEST_F(CameraCommandFile, PathInTheDataFolderThenBelowTheProgramPath)
{
    oxtest::ScopedDataHome data;
    const std::filesystem::path program = dir.path() / "prog";
    std::filesystem::create_directories(program / "Cameras");
    std::filesystem::create_directories(data.path() / "Cameras");
    std::ofstream(program / "Cameras" / "Dome.INI") << "[StaticCommandSet]\nUp=01\n";
    EXPECT_EQ(ox::CameraCommandFilePath("", "Dome"), "");
    // Asking for "dome" returns the name as it is spelled on disk, Dome.INI.
    EXPECT_EQ(ox::CameraCommandFilePath(program.string(), "dome"), (program / "Cameras" / "Dome.INI").string());
    std::ofstream(data.path() / "Cameras" / "dome.ini") << "[StaticCommandSet]\nUp=02\n";
    EXPECT_EQ(ox::CameraCommandFilePath(program.string(), "Dome"), (data.path() / "Cameras" / "dome.ini").string());
    // When neither folder has the file, the result is still a path: below the program path, with
    // the name as given and ".ini" added. A returned path is therefore no proof that the file
    // exists.
    EXPECT_EQ(ox::CameraCommandFilePath(program.string(), "Nix"), program.string() + "/Cameras/Nix.ini");
}

} // namespace

}  // namespace camera_command_file_test
