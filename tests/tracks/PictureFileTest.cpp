// Single picture files: data, then the picture's header, handed out as a
// picture record.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "support/TestSupport.h"
#include "tracks/formats/PictureFileTrackAccess.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/drives/WinFile.h"

namespace picture_file_test {

namespace {

// The mark goes into the last four bytes after the header is built. That leaves the header's CRC
// valid, because it covers only bytes 0 to 501.
std::vector<uint8_t> header()
{
    recwrite::FixedHeader h;
    h.pictureNumber = 4711;
    std::vector<uint8_t> b = recwrite::writeFixedHeader(h);
    ox::ByteWriter(b.data() + 508, 4).u32(0xBBBBBBBBu);
    return b;
}

// A picture file of `size` bytes: marked data, then the header.
std::vector<uint8_t> pictureFile(size_t size)
{
    std::vector<uint8_t> f;
    // Below 512 bytes there is no data part, and d stays 0 instead of wrapping around.
    const size_t d = size >= 512 ? size - 512 : 0;
    for (size_t i = 0; i < d; ++i)
        f.push_back(static_cast<uint8_t>(i * 13 + 1));
    // With fewer than four data bytes the start mark does not fit and is left out, as for size
    // 515, which has three.
    if (d >= 4)
        ox::ByteWriter(f.data(), 4).u32(0xFFFFFFFFu);
    const std::vector<uint8_t> h = header();
    // Takes the last size - d bytes of the header: all 512 for normal sizes, but only the tail for
    // shorter files. Size 100 gives the last 100 bytes, end mark included, and size 0 adds
    // nothing.
    f.insert(f.end(), h.end() - static_cast<long>(size - d), h.end());
    return f;
}

class PictureFile : public ::testing::Test {
protected:
    oxtest::TempDir dir;
    std::string path = dir.file("picture.jpg");
    CWinFile source;

    // Writes the bytes to path and opens them through source. As a fixture member, source outlives
    // the reader, which is a local of the test body.
    bool open(CPictureFileTrackAccess& t, const std::vector<uint8_t>& bytes)
    {
        oxtest::writeFile(path, bytes);
        EXPECT_TRUE(source.Open(path.c_str(), CDataSource::eModeRead));
        return t.Open(&source, 0);
    }
};

TEST_F(PictureFile, ReadsAsAPictureRecord)
{
    const std::vector<uint8_t> file = pictureFile(1000);
    CPictureFileTrackAccess t;
    ASSERT_TRUE(open(t, file));
    EXPECT_EQ(t.GetDataLength(), 488);
    // 512 header bytes, a 4-byte length and 488 data bytes.
    EXPECT_EQ(t.GetCapacity(), 1004);
    EXPECT_EQ(t.GetPictureCount(), 1);
    EXPECT_EQ(t.GetSlotCount(), 1);
    EXPECT_EQ(t.GetUserData(), -1);
    EXPECT_EQ(t.GetEntry().GetName(), path);
    EXPECT_EQ(t.GetEntry().GetNumber(), 0);

    ASSERT_TRUE(t.ReadPicture());
    ASSERT_EQ(t.GetLength(), 1004);
    const uint8_t* b = t.GetBuffer();
    // The record reverses the file's order: the header comes first, then the data length at 512,
    // then the data from 516.
    EXPECT_TRUE(std::equal(file.begin() + 488, file.end(), b));
    EXPECT_EQ(ox::ByteReader(b + 512, 4).u32(), 488u);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 488, b + 516));
    CPictureInfo info;
    ASSERT_EQ(info.parse(b, 1004), kPictureParsed);
    EXPECT_EQ(info.pictureNumber, 4711u);

    // Reading only the header shrinks the reported length from 1004 to 512.
    ASSERT_TRUE(t.ReadHeader());
    EXPECT_EQ(t.GetLength(), 512);
    EXPECT_TRUE(std::equal(file.begin() + 488, file.end(), t.GetBuffer()));

    EXPECT_FALSE(t.ReadPictureSized(1003)); // smaller than the record
    CListCursor cursor;
    t.DescribeTo(cursor);
    EXPECT_EQ(cursor.GetOwner(), &t.GetEntry());
    EXPECT_EQ(cursor.GetOption1(), 0);
    EXPECT_EQ(cursor.GetOption2(), 0);
}

struct SizeCase {
    const char* name;
    size_t size;
    bool opens;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PictureFileSize : public PictureFile, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureFileSize, DecidesWhetherItOpens)
{
    CPictureFileTrackAccess t;
    EXPECT_EQ(open(t, pictureFile(GetParam().size)), GetParam().opens);
    if (GetParam().opens) {
        ASSERT_TRUE(t.ReadPicture());
        // The record is four bytes longer than the file because of the inserted data length: 65535
        // becomes 65539.
        EXPECT_EQ(t.GetLength(), static_cast<int32_t>(GetParam().size) + 4);
    } else {
        EXPECT_EQ(t.GetDataLength(), 0);
        // A refused open leaves the caller's source open.
        EXPECT_TRUE(source.IsOpen());
    }
}

// The sizes sit on both sides of each limit: 65535 opens and 65536 does not; 516 leaves exactly
// the four mark bytes as data, while 515 leaves three.
const SizeCase kSizes[] = {
    {"Largest", 65535, true},
    {"SixtyFourKb", 65536, false},
    {"DataOnlyItsMark", 516, true},
    {"DataShorterThanItsMark", 515, false},
    {"OnlyAHeader", 512, false},
    {"ShorterThanAHeader", 100, false},
    {"Empty", 0, false},
};
INSTANTIATE_TEST_SUITE_P(Sizes, PictureFileSize, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST_F(PictureFile, MarksAreChecked)
{
    std::vector<uint8_t> f = pictureFile(1000);
    // Damages only the last byte of the end mark; the start mark is still intact.
    f.back() = 0xBA;
    CPictureFileTrackAccess t;
    EXPECT_FALSE(open(t, f));

    f = pictureFile(1000);
    f[0] = 0xFE;
    // The second attempt has its own file object and reader, so nothing carries over from the
    // refused one. This time only the start mark is damaged.
    CWinFile second;
    oxtest::writeFile(path, f);
    ASSERT_TRUE(second.Open(path.c_str(), CDataSource::eModeRead));
    CPictureFileTrackAccess t2;
    EXPECT_FALSE(t2.Open(&second, 0));
    EXPECT_FALSE(t2.Open(nullptr, 0));
}

} // namespace

}  // namespace picture_file_test
