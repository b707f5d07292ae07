/*
 * Builds synthetic recorded frames, has CInfoTextImage turn them into 720 by 641 BMP or JPEG
 * files, and compares the result with references made another way. Frames come from record() with
 * header bytes patched by writeHeader; a Job then passes them through setPicture and renderToFile
 * into its own temporary directory. The top 576 rows are checked against a direct CWaveletEngine
 * decode, the 65 panel rows below against text drawn straight onto a COsdCanvas. Further tests
 * cover damaged or short frames, paths that cannot be opened and the same export run as a job on a
 * CCommandQueue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "WaveletRecords.h"
#include "codecs/jpeg/JpegFile.h"
#include "codecs/wavelet/WaveletEngine.h"
#include "core/services/ApplicationServices.h"
#include "core/services/CommandQueue.h"
#include "core/data/Crc.h"
#include "core/files/ResourceTable.h"
#include "render/codec/InfoTextImage.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/RenderResources.h"
#include "support/TestSupport.h"
#include "tracks/records/PictureInfo.h"

namespace info_text_image_test {

using namespace ox;
using wavelettest::encodeField;
using wavelettest::record;

namespace {

// Bytes in one output row: 720 pixels of 3 bytes are 2160. That is a multiple of 4, so the BMP
// rows need no padding and file rows and memory rows have the same stride.
constexpr size_t kRow = CInfoTextImage::kRowBytes;

// Header fields of a fixed version-0 picture record.
struct Header {
    // Stored counting from zero: the 2 here appears on the panel as "03".
    uint8_t camera = 2;
    std::string cameraName = "Hall";
    std::string infoLine = "Door open";
    uint16_t pictureType = 0;
    // Zero is not computed from the data. A test that looks at the marker line has to set this
    // from dataCrc() first.
    uint32_t dataCrc = 0;
};

// Patches a frame in place, so the frame must already hold the full record header; the last byte
// written is 507. Numbers of several bytes go in low byte first.
void writeHeader(std::vector<uint8_t>& frame, const Header& h)
{
    frame[1] = 10; // hour
    frame[2] = 20; // minute
    frame[3] = 12; // day
    frame[4] = 3;  // month
    frame[5] = 124; // 2024
    frame[6] = 30; // second
    frame[7] = 0xC8; // 456 ms
    frame[8] = 0x01;
    frame[14] = uint8_t(h.pictureType);
    frame[15] = uint8_t(h.pictureType >> 8);
    frame[48] = h.camera;
    // The name field starts at 50 and the info line at 129, so a name longer than 79 bytes would
    // run into the info line. Only the characters are copied, no terminator.
    std::memcpy(&frame[50], h.cameraName.data(), h.cameraName.size());
    std::memcpy(&frame[129], h.infoLine.data(), h.infoLine.size());
    for (int i = 0; i < 4; ++i)
        frame[504 + size_t(i)] = uint8_t(h.dataCrc >> (8 * i));
}

const std::vector<uint8_t>& fieldData()
{
    // Encoded once and shared, so the frame, its checksum and the reference decode all work from
    // identical bytes. 288 lines are one of the two fields of a 576-row picture.
    static const std::vector<uint8_t> data = encodeField(288, 3, '@');
    return data;
}

std::vector<uint8_t> frameWith(const Header& h)
{
    // The record is built first because writeHeader overwrites bytes inside it. The length that
    // record() stored stays as it is.
    std::vector<uint8_t> frame = record(fieldData());
    writeHeader(frame, h);
    return frame;
}

uint32_t dataCrc()
{
    // Covers the field data alone, not the header, so changing header bytes afterwards leaves this
    // value valid.
    return CCrc32().compute(fieldData().data(), fieldData().size());
}

// The picture rows as the engine decodes the first field alone: 3 bytes per
// pixel, top row first.
std::vector<uint8_t> directPicture(const std::vector<uint8_t>& data, const std::vector<uint8_t>* second = nullptr,
                                   int rows = 576)
{
    // The buffer always has the full picture size and starts at zero. With rows at 486 the engine
    // fills only the upper part and the remaining rows stay black, which is what the 525-line test
    // compares with.
    std::vector<uint8_t> out(CInfoTextImage::kPictureBytes, 0);
    CWaveletEngine engine(720, rows);
    engine.output = out.data();
    engine.outputSize = out.size();
    engine.fourBytesPerPixel = false;
    engine.bottomUp = false;
    engine.firstField = data.data();
    engine.firstFieldSize = data.size();
    // Without a second field the engine gets only the first one, which is the reference for frames
    // whose second record is absent or left out.
    if (second) {
        engine.secondField = second->data();
        engine.secondFieldSize = second->size();
    }
    // A non-fatal check, since gtest's ASSERT macros can only be used in functions returning void.
    EXPECT_EQ(engine.Decode(), 1);
    engine.ReleaseImplementation();
    return out;
}

// The panel drawn with the canvas from the texts a reader expects.
std::vector<uint8_t> referencePanel(const std::vector<std::pair<std::pair<int, int>, std::string>>& texts)
{
    // Done on each call, before findResource looks up the font, so that the helper does not depend
    // on which test ran earlier.
    RegisterRenderResources();
    std::vector<uint8_t> panel(kRow * 65, 0);
    COsdCanvas canvas;
    EXPECT_TRUE(canvas.create(720, 65, 720, panel.data(), 1, 0xFF0000, 0xFF00, 0xFF, 0, 0));
    const auto block = findResource("BINDATA", "ARIAL12");
    COsdFont* font = canvas.addFont(block.data(), block.size(), false);
    EXPECT_NE(font, nullptr);
    // The corners are inclusive: 719 and 64 cover the whole 720 by 65 panel. The buffer starts at
    // zero, so without this fill the background would be black.
    canvas.fillRect(0, 0, 719, 64, 0xFFFFFF);
    for (const auto& [at, text] : texts) {
        // Each text gets 200 columns, ends included: one at x 400 may reach 599. Text lines are 15
        // rows apart, so a 19-row clip extends 4 rows into the next line; the last one, at 45,
        // ends on row 63, still inside the panel.
        const OsdRect clip{at.first, at.second, at.first + 199, at.second + 18}; // ARIAL12: 19 rows
        canvas.drawText(font, at.first, at.second, 0, 0, text, &clip);
    }
    return panel;
}

// Takes the time text from CPictureInfo itself. The panel test therefore checks that this text is
// drawn in its place, not how the time is formatted.
std::string timeTextOf(const std::vector<uint8_t>& frame)
{
    CPictureInfo info;
    EXPECT_EQ(info.parse(frame.data(), frame.size()), kPictureParsed);
    return info.getTimeText();
}

// The BMP's pixel rows turned top row first.
std::vector<uint8_t> bmpRowsTopDown(const std::vector<uint8_t>& file)
{
    // A BMP with positive height stores its bottom row first. Output row 0 is thus read from file
    // row 640, just past the 54 header bytes plus 640 rows, and output row 640 from offset 54. The
    // file must have its full size.
    std::vector<uint8_t> rows(CInfoTextImage::kImageBytes);
    for (size_t r = 0; r < 641; ++r)
        std::memcpy(&rows[r * kRow], &file[54 + (640 - r) * kRow], kRow);
    return rows;
}

// One export from frame to file. The directory belongs to the Job, so the output has to be read
// while the Job is alive.
struct Job {
    oxtest::TempDir dir;
    CInfoTextImage image;
    std::string path;

    bool run(const std::vector<uint8_t>& frame, bool jpeg, const std::string& system = "Lager 1",
             const std::string& track = "Spur 4")
    {
        // Set before the frame is checked, so that a test can look for the file even when run
        // returns false early.
        path = dir.file(jpeg ? "out.jpg" : "out.bmp");
        // False can mean that the frame was refused here or that rendering failed below. Tests
        // that need to tell the two apart call setPicture themselves.
        if (!image.setPicture(frame.data(), frame.size()))
            return false;
        image.fileName = path;
        image.systemName = system;
        image.trackName = track;
        image.jpeg = jpeg ? 1 : 0;
        return image.renderToFile();
    }
};

} // namespace

TEST(InfoTextImage, BmpHeaderIsTheTabledLayout)
{
    // clang-format off
    static const uint8_t kExpected[] = {
        'B', 'M', 0xA6, 0x20, 0x15, 0x00, 0, 0, 0, 0, 54, 0, 0, 0,
        40, 0, 0, 0, 0xD0, 0x02, 0, 0, 0x81, 0x02, 0, 0, 1, 0, 24, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x0B, 0, 0, 0x12, 0x0B, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
    };
    // clang-format on
    static_assert(sizeof(kExpected) == 54);
    Job job;
    ASSERT_TRUE(job.run(frameWith({}), false));
    const std::vector<uint8_t> file = oxtest::readFile(job.path);
    ASSERT_EQ(file.size(), 54u + 641u * 2160u); // 0x1520A6
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 54),
              std::vector<uint8_t>(kExpected, kExpected + sizeof(kExpected)));
    // The header function alone must give the same 54 bytes for this file size, so the header in
    // the file and the one built separately cannot drift apart.
    EXPECT_EQ(InfoTextImageBmpHeader(uint32_t(file.size())), std::vector<uint8_t>(kExpected, kExpected + 54));
}

TEST(InfoTextImage, BmpHoldsThePictureAboveThePanel)
{
    Job job;
    ASSERT_TRUE(job.run(frameWith({}), false));
    const std::vector<uint8_t> rows = bmpRowsTopDown(oxtest::readFile(job.path));
    const std::vector<uint8_t> picture = directPicture(fieldData());
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), rows.begin()));
    // Ties the file to memory: image() holds the rows top first in the same byte order, which lets
    // later tests inspect it without reading the file.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), job.image.image()));
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    {
        // ffmpeg reads the same pixels from the file.
        std::string raw;
        // bgr24 is the byte order of the image rows and rawvideo adds no header, so the output can
        // be compared byte for byte. The size check that follows keeps memcmp within both buffers.
        ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -i '" + job.path + "' -f rawvideo -pix_fmt bgr24 -", &raw), 0);
        ASSERT_EQ(raw.size(), rows.size());
        EXPECT_EQ(std::memcmp(raw.data(), rows.data(), rows.size()), 0);
    }
}

TEST(InfoTextImage, PanelRowsEqualACanvasDrawnReference)
{
    struct Case {
        const char* name;
        uint16_t pictureType;
        bool crcMatches;
        std::string markers;
    };
    // The type is a set of bits: 5 is 1 + 4 and gives [A][E], 7 adds the 2 and with it [P]. The
    // last case keeps type 7 but has a wrong checksum, and then the warning replaces the markers.
    const Case cases[] = {
        {"no markers", 0, true, ""},
        {"A and E", 5, true, "[A][E]"},
        {"A, P and E", 7, true, "[A][P][E]"},
        {"checksum mismatch", 7, false, "Bild veraendert"},
    };
    for (const Case& c : cases) {
        Header h;
        h.pictureType = c.pictureType;
        // Flipping a single bit is certain to give a value different from the true checksum.
        h.dataCrc = c.crcMatches ? dataCrc() : dataCrc() ^ 0x100;
        const std::vector<uint8_t> frame = frameWith(h);
        Job job;
        ASSERT_TRUE(job.run(frame, false)) << c.name;
        const std::vector<uint8_t> rows = bmpRowsTopDown(oxtest::readFile(job.path));
        const std::vector<uint8_t> expected = referencePanel({
            {{0, 0}, "Kamera :"},
            {{100, 0}, "03: Hall"},
            {{300, 0}, "System :"},
            {{400, 0}, "Lager 1"},
            {{0, 15}, "Zeit :"},
            {{100, 15}, timeTextOf(frame)},
            {{300, 15}, "Spur :"},
            {{400, 15}, "Spur 4"},
            {{0, 30}, "Info :"},
            {{100, 30}, "Door open"},
            {{100, 45}, c.markers},
        });
        // The panel begins right after the 576 picture rows and runs to the end of the image, 576
        // + 65 = 641.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rows.begin() + 576 * kRow)) << c.name;
        EXPECT_EQ(job.image.info().isModified(0), !c.crcMatches) << c.name;
    }
}

TEST(InfoTextImage, LongTextsAreCutAtTheirRectangle)
{
    // 80 wide letters need far more than the 200 columns available, so the text is sure to reach
    // its right edge.
    Job job;
    const std::string longName(80, 'W');
    ASSERT_TRUE(job.run(frameWith({}), false, longName, longName));
    const uint8_t* panel = job.image.image() + 576 * kRow;
    int inside = 0;
    // Rows 0 to 29 take in the system name at 0 and the track name at 15. Both begin at column
    // 400, so from column 600 on only white may appear.
    for (int y = 0; y < 30; ++y)
        for (int x = 400; x < 720; ++x) {
            const uint8_t* p = panel + size_t(y) * kRow + size_t(x) * 3;
            const bool ink = p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF;
            if (x >= 600) {
                EXPECT_FALSE(ink) << x << "," << y;
            }
            inside += ink ? 1 : 0;
        }
    // Guards against passing on an empty panel, where no pixel would lie outside the rectangle
    // either.
    EXPECT_GT(inside, 1000);
}

TEST(InfoTextImage, JpegDecodesTo720By641WithItsColours)
{
    Job job;
    ASSERT_TRUE(job.run(frameWith({}), true));
    const std::vector<uint8_t> file = oxtest::readFile(job.path);
    ASSERT_GT(file.size(), 2u);
    // FF D8 is the marker that starts every JPEG stream.
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    if (!oxtest::haveProgram("ffprobe"))
        OXTEST_MISSING() << "ffprobe missing";
    std::string size;
    ASSERT_EQ(oxtest::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                                     job.path + "'",
                                 &size),
              0);
    EXPECT_EQ(size, "720,641\n");
    // Red stays red: ffmpeg's decode is close to the image in blue, green,
    // red order.
    std::string raw;
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -i '" + job.path + "' -f rawvideo -pix_fmt bgr24 -", &raw), 0);
    // Must be fatal, because the loop below indexes the image with the decoded size.
    ASSERT_EQ(raw.size(), CInfoTextImage::kImageBytes);
    double sum = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const double d = double(uint8_t(raw[i])) - double(job.image.image()[i]);
        sum += d * d;
    }
    // Signal-to-noise ratio in decibels from the mean squared error. The limit of 25 corresponds
    // to a mean squared error of about 206, or roughly 14 levels per byte.
    const double psnr = 10.0 * std::log10(255.0 * 255.0 / (sum / double(raw.size())));
    EXPECT_GE(psnr, 25.0); // quality 50; swapped colours give far less
}

TEST(InfoTextImage, PictureOf525LinesLeavesTheRowsBelowBlack)
{
    // An old-style header (no format word) of version 256: the 486-line layout.
    const std::vector<uint8_t> field = encodeField(243, 5, '@');
    std::vector<uint8_t> frame = record(field);
    frame[5] = 124;
    frame[3] = 1;
    frame[4] = 1;
    frame[38] = 0;
    // The version is stored low byte first at 500 and 501, so a 1 in the high byte makes it at
    // least 256.
    frame[501] = 1;
    Job job;
    ASSERT_TRUE(job.run(frame, false));
    EXPECT_GE(job.image.info().version, 256);
    const std::vector<uint8_t> picture = directPicture(field, nullptr, 486);
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), job.image.image()));
    // The layout has 486 rows, two fields of 243. The 90 rows from there down to the panel at row
    // 576 must still be zero.
    const uint8_t* below = job.image.image() + 486 * kRow;
    EXPECT_TRUE(std::all_of(below, below + 90 * kRow, [](uint8_t v) { return v == 0; }));
}

TEST(InfoTextImage, LengthFieldPastTheFrameDecodesWhatIsThere)
{
    std::vector<uint8_t> frame = frameWith({});
    // The header claims 100000 bytes more than the frame holds. Decoding has to stop at the end of
    // the frame and still give the same picture.
    const uint32_t claimed = uint32_t(fieldData().size()) + 100000;
    for (int i = 0; i < 4; ++i)
        frame[512 + size_t(i)] = uint8_t(claimed >> (8 * i));
    Job job;
    ASSERT_TRUE(job.run(frame, false));
    const std::vector<uint8_t> picture = directPicture(fieldData());
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), job.image.image()));
}

TEST(InfoTextImage, SecondRecordIsTakenOnlyWithinTheFrame)
{
    const std::vector<uint8_t> secondData = encodeField(288, 11, 'A', 'A');
    std::vector<uint8_t> second = record(secondData);
    std::vector<uint8_t> frame = frameWith({});
    // The second record, with its own header, directly follows the first one's data.
    frame.insert(frame.end(), second.begin(), second.end());
    {
        Job job;
        ASSERT_TRUE(job.run(frame, false));
        const std::vector<uint8_t> both = directPicture(fieldData(), &secondData);
        EXPECT_TRUE(std::equal(both.begin(), both.end(), job.image.image()));
    }
    // The second record's length reaches past the frame: its field is left out.
    const size_t at = frameWith({}).size() + 512;
    // One byte too many is the tightest case: the record ends exactly at the end of the frame, so
    // this length reaches past it by one.
    const uint32_t claimed = uint32_t(secondData.size()) + 1;
    for (int i = 0; i < 4; ++i)
        frame[at + size_t(i)] = uint8_t(claimed >> (8 * i));
    Job job;
    ASSERT_TRUE(job.run(frame, false));
    const std::vector<uint8_t> first = directPicture(fieldData());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), job.image.image()));
}

// A picture-mode recording's frame: the header and a JPEG picture, red on its
// left half and blue on its right.
std::vector<uint8_t> jpegFrame(oxtest::TempDir& dir, int32_t width, int32_t height)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3, 0);
    // The source is in red, green, blue order: offset 0 is red for the left half and 2 is blue for
    // the right. The exported image has the opposite order, so a missed swap would show up as
    // exchanged halves.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + (x < width / 2 ? 0 : 2)] = 255;
    const int32_t size[2] = {width, height};
    const std::string file = dir.file("camera.jpg");
    EXPECT_TRUE(CompressJpegToFile(file.c_str(), 90, rgb.data(), size));
    std::vector<uint8_t> frame = record(oxtest::readFile(file));
    writeHeader(frame, {});
    return frame;
}

TEST(InfoTextImage, JpegPicturesAreWrittenScaledToThePicture)
{
    // Covers the exact picture size, a smaller and a larger source, and both output formats.
    const struct {
        int32_t width, height;
        bool jpeg;
    } cases[] = {{720, 576, false}, {720, 576, true}, {352, 288, false}, {1280, 720, true}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + (c.jpeg ? " jpg" : " bmp");
        oxtest::TempDir dir;
        Job job;
        ASSERT_TRUE(job.run(jpegFrame(dir, c.width, c.height), c.jpeg)) << name;
        ASSERT_TRUE(std::filesystem::exists(job.path)) << name;
        // Blue, green, red: red on the left, blue on the right, in every row.
        for (const size_t y : {size_t(10), size_t(300), size_t(570)})
            for (const auto& [x, blue, red] : {std::tuple{size_t(100), 0, 255}, std::tuple{size_t(620), 255, 0}}) {
                // Columns 100 and 620 lie far from the colour border, which scaling puts at 360
                // whatever the source width. Blurring there cannot affect them; the tolerance of
                // 12 allows for JPEG loss.
                const uint8_t* p = job.image.image() + y * kRow + x * 3;
                EXPECT_NEAR(p[0], blue, 12) << name << " " << x << "," << y;
                EXPECT_LE(p[1], 12) << name << " " << x << "," << y;
                EXPECT_NEAR(p[2], red, 12) << name << " " << x << "," << y;
            }
        EXPECT_EQ(job.image.info().cameraName, "Hall") << name;
    }
}

TEST(InfoTextImage, FramesThatDoNotParseMakeNoFile)
{
    std::vector<uint8_t> badVersion = frameWith({});
    // Sets the low version byte, so the header reads as version 7 and is refused.
    badVersion[500] = 7;
    // The record header is sound and only the payload is nonsense, so the frame is accepted at
    // first and fails when it is decoded.
    std::vector<uint8_t> badData = record(std::vector<uint8_t>(3000, 0x5A));
    const std::vector<uint8_t> good = frameWith({});
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        // What setPicture alone should return. The header takes 516 bytes: one byte less is
        // refused, while a bare header is kept and fails only on rendering.
        bool kept;
    } cases[] = {
        {"empty", {}, false},
        {"515 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 515), false},
        {"516 bytes, no data", std::vector<uint8_t>(good.begin(), good.begin() + 516), true},
        {"bad header version", badVersion, false},
        {"data that does not decode", badData, true},
    };
    for (const auto& c : cases) {
        Job job;
        EXPECT_FALSE(job.run(c.frame, false)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(job.path)) << c.name;
        // A fresh image shows the result of setPicture by itself, which run() merges with that of
        // rendering.
        CInfoTextImage image;
        EXPECT_EQ(image.setPicture(c.frame.data(), c.frame.size()), c.kept) << c.name;
    }
    // Nothing kept: render makes nothing.
    CInfoTextImage empty;
    oxtest::TempDir dir;
    empty.fileName = dir.file("none.bmp");
    EXPECT_FALSE(empty.renderToFile());
    EXPECT_FALSE(std::filesystem::exists(empty.fileName));
}

TEST(InfoTextImage, FileThatCannotBeOpenedIsNoFile)
{
    Job job;
    const std::vector<uint8_t> frame = frameWith({});
    ASSERT_TRUE(job.image.setPicture(frame.data(), frame.size()));
    // The subdirectory is never created, so opening the file fails although the picture itself is
    // good. Both formats are tried because each has to report the failure.
    job.image.fileName = job.dir.file("missing/out.bmp");
    job.image.jpeg = 0;
    EXPECT_FALSE(job.image.renderToFile());
    job.image.jpeg = 1;
    EXPECT_FALSE(job.image.renderToFile());
}

TEST(InfoTextImage, ExportJobRunsOnTheCommandQueue)
{
    oxtest::TempDir dir;
    CCommandQueue queue;
    ASSERT_TRUE(queue.StartQueue());
    // Shared by the requests and this test, so the counts can still be read after the jobs are
    // gone.
    const auto tally = std::make_shared<PictureExportTally>();
    PictureExportRequest bmp{dir.file("a.bmp"), frameWith({}), "Lager", "Spur", false, tally};
    PictureExportRequest jpeg{dir.file("b.jpg"), frameWith({}), "Lager", "Spur", true, tally};
    PictureExportRequest broken{dir.file("c.bmp"), std::vector<uint8_t>(100, 1), "Lager", "Spur", false, tally};
    PictureExportRequest unwritable{dir.file("none/d.bmp"), frameWith({}), "Lager", "Spur", false, tally};
    EXPECT_TRUE(queue.post(MakeInfoTextImageJob(bmp)));
    EXPECT_TRUE(queue.post(MakeInfoTextImageJob(jpeg)));
    EXPECT_TRUE(queue.post(MakeInfoTextImageJob(broken)));
    EXPECT_TRUE(queue.post(MakeInfoTextImageJob(unwritable)));
    // The counts are read only after the queue has stopped; by then all four posted jobs must have
    // ended, two written and two failed.
    ASSERT_TRUE(queue.StopQueue());
    // Each job tells how it ended; one that never runs failed.
    EXPECT_EQ(tally->written.load(), 2);
    EXPECT_EQ(tally->failed.load(), 2);
    // The job is dropped without being posted. Destroying it must count as a failure, raising the
    // total from 2 to 3, and must leave the a.bmp written earlier intact, as the size check below
    // confirms.
    MakeInfoTextImageJob(bmp);
    EXPECT_EQ(tally->failed.load(), 3);
    EXPECT_EQ(std::filesystem::file_size(dir.file("a.bmp")), 54u + 641u * 2160u);
    const std::vector<uint8_t> j = oxtest::readFile(dir.file("b.jpg"));
    ASSERT_GT(j.size(), 2u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.bmp")));
}

}  // namespace info_text_image_test
