/*
 * Checks CWinFile on real files in a temporary folder: its read, create and read-write modes,
 * exact reads, seeking, failed opens and reopening. Most tests prepare a file with known bytes,
 * work on it through CWinFile and compare either the bytes read or the file left on disk. The last
 * test covers CMp4Writer too and looks at the permission bits both classes give to new files.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tracks/drives/WinFile.h"
#include <sys/stat.h>
#include "tracks/formats/Mp4Writer.h"

namespace win_file_test {

namespace {

// Neighbouring bytes differ by 13, so a read that is off by a few bytes does not match. The
// sequence repeats after 256 bytes, and a shift by exactly that much would go unseen.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

class WinFileTest : public ::testing::Test {
protected:
    oxtest::TempDir dir;
    std::string path = dir.file("data.bin");
};

TEST_F(WinFileTest, ReadModeReadsExactCountsOnly)
{
    oxtest::writeFile(path, pattern(1000, 1));
    CWinFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CDataSource::eModeRead));
    EXPECT_EQ(f.GetSize(), 1000);
    EXPECT_STREQ(f.GetName(), path.c_str());
    EXPECT_EQ(f.GetMode(), CDataSource::eModeRead);
    std::vector<uint8_t> got(100);
    ASSERT_TRUE(f.SeekTo(900));
    ASSERT_TRUE(f.Read(got.data(), 100));
    const auto all = pattern(1000, 1);
    EXPECT_EQ(got, std::vector<uint8_t>(all.begin() + 900, all.end()));
    // The position moves on by the bytes read: 900 + 100.
    EXPECT_EQ(f.Tell(), 1000);
    // A read running past the end fails.
    ASSERT_TRUE(f.Seek(-50, CDataSource::SeekFrom::eCurrent));
    EXPECT_EQ(f.Tell(), 950);
    // Only 50 bytes remain after 950. The read fails as a whole instead of reporting a short
    // count.
    EXPECT_FALSE(f.Read(got.data(), 100));
    // Writing a read-only file fails.
    ASSERT_TRUE(f.SeekTo(0));
    // The position is back at 0, so the failure comes from the mode and not from the place in the
    // file.
    EXPECT_FALSE(f.Write(got.data(), 10));
    EXPECT_FALSE(f.Seek(-1, CDataSource::SeekFrom::eStart));
}

TEST_F(WinFileTest, CreateModeReplacesAnExistingFile)
{
    oxtest::writeFile(path, pattern(5000, 2));
    CWinFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CDataSource::eModeCreate));
    EXPECT_EQ(f.GetSize(), 0);
    // Nothing to read in the new file.
    uint8_t b[4];
    EXPECT_FALSE(f.Read(b, sizeof b));
    const auto data = pattern(300, 3);
    ASSERT_TRUE(f.Write(data.data(), data.size()));
    // Extend reports the 7 it was asked for, yet the file must still hold exactly the 300 written
    // bytes at the end.
    EXPECT_EQ(f.Extend(7, 1024), 7);
    ASSERT_TRUE(f.Flush());
    f.Close();
    EXPECT_EQ(f.GetName(), nullptr);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(oxtest::readFile(path), data);
}

TEST_F(WinFileTest, ReadWriteModeChangesInPlace)
{
    oxtest::writeFile(path, pattern(100, 4));
    {
        // The inner block ends the life of f, so the file is closed before it is read back.
        CWinFile f;
        ASSERT_TRUE(f.Open(path.c_str(), CDataSource::eModeReadWrite));
        ASSERT_TRUE(f.SeekTo(10));
        const uint8_t x[3] = {0xAA, 0xBB, 0xCC};
        ASSERT_TRUE(f.Write(x, 3));
        // A write past the end grows the file, leaving a hole of zeros.
        ASSERT_TRUE(f.SeekTo(200));
        ASSERT_TRUE(f.Write(x, 1));
        ASSERT_TRUE(f.Flush());
        EXPECT_EQ(f.GetHeaderOffset(), 0);
        EXPECT_EQ(f.GetDataOffset(), 0);
        EXPECT_FALSE(f.NeedsStateRecovery());
    }
    auto bytes = oxtest::readFile(path);
    // The single byte at offset 200 makes the size 201, and the bytes from 100 to 199 read as
    // zeros.
    ASSERT_EQ(bytes.size(), 201u);
    EXPECT_EQ(bytes[10], 0xAA);
    EXPECT_EQ(bytes[12], 0xCC);
    EXPECT_EQ(bytes[150], 0);
    EXPECT_EQ(bytes[200], 0xAA);
}

TEST_F(WinFileTest, OpenFailures)
{
    CWinFile f;
    EXPECT_FALSE(f.Open(path.c_str(), CDataSource::eModeRead));
    EXPECT_EQ(f.GetLastError(), ENOENT);
    // Read-write mode does not create a missing file either; that is left to create mode.
    EXPECT_FALSE(f.Open(path.c_str(), CDataSource::eModeReadWrite));
    EXPECT_FALSE(f.Open("", CDataSource::eModeRead));
    EXPECT_FALSE(f.Open(nullptr, CDataSource::eModeRead));
    // A directory is refused as well, although POSIX open() itself accepts one for reading.
    EXPECT_FALSE(f.Open(dir.path().c_str(), CDataSource::eModeRead));
    EXPECT_EQ(f.GetName(), nullptr);
    EXPECT_EQ(f.Tell(), 0);
    uint8_t b = 0;
    // With no file open, reads and writes fail and the position is 0.
    EXPECT_FALSE(f.Read(&b, 1));
    EXPECT_FALSE(f.Write(&b, 1));
}

TEST_F(WinFileTest, OpenClosesThePreviousFile)
{
    oxtest::writeFile(path, pattern(10, 5));
    const std::string other = dir.file("other.bin");
    oxtest::writeFile(other, pattern(20, 6));
    CWinFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CDataSource::eModeRead));
    // Opened again without Close in between; size and name must both belong to the second file.
    ASSERT_TRUE(f.Open(other.c_str(), CDataSource::eModeRead));
    EXPECT_EQ(f.GetSize(), 20);
    EXPECT_STREQ(f.GetName(), other.c_str());
}

} // namespace



namespace {

// Recorded pictures are the user's only: the track writers make their files
// 0600 also under the usual umask 022.
TEST(TrackFileModes, NewTrackFilesAreReadableByTheUserOnly)
{
    // The mask belongs to the whole process; umask returns the old one, which is kept for the call
    // after the loop. With 022 a file created with the common mode 0666 would end up as 0644, so
    // 0600 has to come from the classes themselves.
    const mode_t previous = ::umask(022);
    oxtest::TempDir dir;
    // Lambdas without captures convert to plain function pointers. Each one has to leave its file
    // on disk, because the mode is read after it returns.
    const struct {
        const char* name;
        std::string path;
        bool (*make)(const std::string&);
    } cases[] = {
        {"track file", dir.file("Mirror.trk"),
         [](const std::string& p) {
             CWinFile f;
             return f.Open(p.c_str(), CDataSource::eModeCreate);
         }},
        {"MP4 file", dir.file("export.mp4"),
         [](const std::string& p) {
             CMp4Writer writer;
             // Open answers 0 on success, and Close must succeed even though no picture was
             // written.
             return writer.Open(p.c_str()) == 0 && writer.Close() == CMp4Writer::kOk;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(c.path));
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        // st_mode also carries the file type, so only the permission bits are compared.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ::umask(previous);
}

} // namespace

}  // namespace win_file_test
