/*
 * Exercises the picture output from its pixel buffer to the files and the window it feeds. The
 * buffer tests check row sizes, guard words and borders byte by byte; the file tests save a known
 * picture, then read it back raw or through the external ffmpeg and djpeg commands and compare
 * pixels. The window tests attach an output of the in-memory graphics manager, draw a frame and
 * compare what is shown with a reference worked out here. The manager, the border colour, the
 * DirectDraw switch and the window poster are shared by the whole process, so tests that change
 * them set their own start state, and several put values back at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <poll.h>
#include <fcntl.h>

#include "core/services/WindowPoster.h"
#include "platform/display/MemoryGraphics.h"
#include "render/picture/PictureOutput.h"
#include "render/picture/SurfaceCopy.h"
#include "support/TestSupport.h"

namespace picture_output_test {

using namespace ox;

namespace {

// Returns what the command writes to standard output. The exit status is dropped and a failed
// popen gives an empty string, so callers must check the length of the result before they index
// it; a missing tool shows up there as a size mismatch.
std::string runCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        // Appends by count and not as a C string, because the callers read raw pixels in which
        // zero bytes are ordinary data.
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Reads a little-endian 32-bit value. The caller must make sure that four bytes exist from the
// given offset on; the tests assert the file size first.
uint32_t u32(const std::string& s, size_t at)
{
    // Each byte goes through uint8_t, since a signed char of 0x80 or more would otherwise extend
    // its sign over the higher bytes. The top byte is widened to uint32_t before its shift, as a
    // shift by 24 in int could reach the sign bit. The bytes 72 00 00 00 give 114.
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16
           | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// A picture output with a 32-bit picture of a known pattern.
void fillPattern(CPictureOutput& out, int w, int h)
{
    // The sizes come before allocBuffer, which takes the row length and the buffer length from
    // them.
    out.setSize(w, h, 32);
    out.setSourceSize(w, h, 32);
    ASSERT_TRUE(out.allocBuffer(4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = out.pixels() + y * out.lineLength() + x * 4;
            // The three channels follow different formulas, so swapped channels, rows or columns
            // show up in a comparison. Pixel (2, 1) gets blue 81, green 53 and red 185. Values
            // over 255 wrap: in an 8x6 picture the blue of (7, 5) is 285, stored as 29.
            p[0] = static_cast<uint8_t>(x * 40 + y);      // blue
            p[1] = static_cast<uint8_t>(y * 50 + 3);      // green
            p[2] = static_cast<uint8_t>(200 - x * 7 - y); // red
        }
}

// Stands in for the real window poster and keeps the posts in the order they come, so a test can
// check both that a message was sent and that none was.
class RecordingPoster : public IWindowPoster {
public:
    struct Post {
        WindowHandle window;
        uint32_t message;
    };
    std::vector<Post> posts;
    void post(WindowHandle window, uint32_t message, uint64_t, int64_t) override { posts.push_back({window, message}); }
};

} // namespace

TEST(PictureOutput, BufferSizesAndGuards)
{
    // A row is width times bytes per pixel, rounded up to the alignment. Three 24-bit pixels take
    // 9 bytes, padded to 12, and five rows make 60; five such pixels take 15, padded to 16, or
    // stay at 15 with alignment 0. A width of zero is no failure: allocBuffer returns true and the
    // buffer pointer stays null.
    struct Case {
        int w, h, bpp, alignment;
        int line, length;
    } cases[] = {
        {3, 5, 24, 4, 12, 60},
        {3, 5, 32, 4, 12, 60},
        {5, 2, 24, 4, 16, 32},
        {5, 2, 24, 0, 15, 30},
        {768, 576, 32, 4, 3072, 1769472},
        {0, 5, 32, 4, 0, 0},
    };
    for (const Case& c : cases) {
        CPictureOutput out;
        out.setSize(c.w, c.h, c.bpp);
        ASSERT_TRUE(out.allocBuffer(c.alignment));
        EXPECT_EQ(out.lineLength(), c.line) << c.w << "x" << c.h << "@" << c.bpp;
        EXPECT_EQ(out.bufferLength(), c.length);
        EXPECT_EQ(out.pixels() != nullptr, c.length > 0);
        // The pointer is compared across a second allocBuffer with the same size, so code that
        // holds pixels() is not left with a stale pointer by a repeated call.
        uint8_t* before = out.pixels();
        ASSERT_TRUE(out.allocBuffer(c.alignment));
        EXPECT_EQ(out.pixels(), before) << "the same size keeps the buffer";
    }
    CPictureOutput out;
    out.setSize(3, 5, 24);
    out.allocBuffer(4);
    uint8_t* p = out.pixels();
    uint32_t guard;
    // The guard word lies directly before the first pixel. It is copied out with memcpy, which
    // needs no alignment and breaks no aliasing rule.
    std::memcpy(&guard, p - 4, 4);
    EXPECT_EQ(guard, kPictureGuard);
    // Overwrite the word after the last pixel: the next checked lock logs once and repairs it.
    p[60] = 0;
    // The picture is 60 bytes long, so p[60] was the first byte of the trailing guard; one changed
    // byte is enough to count as a fault.
    out.lock(true);
    out.unlock(true);
    EXPECT_EQ(out.guardFaults(), 1);
    std::memcpy(&guard, p + 60, 4);
    EXPECT_EQ(guard, kPictureGuard);
    // A second checked round leaves the count at 1, which shows that the guard was repaired and
    // the same damage is not counted again.
    out.lock(true);
    out.unlock(true);
    EXPECT_EQ(out.guardFaults(), 1);
    out.lock(false); // unchecked locks look at nothing
    // Damages the leading guard this time. The unchecked pair leaves both the damage and the count
    // alone, so the fault is still there for the reallocation below to find.
    p[-1] = 0;
    out.unlock(false);
    EXPECT_EQ(out.guardFaults(), 1);
    // Five 24-bit pixels by five rows need 80 bytes instead of 60, so allocBuffer has to replace
    // the buffer and cannot keep it as it does for an equal size.
    out.setSize(5, 5, 24);
    out.allocBuffer(4); // the old buffer's guard is checked before it goes
    EXPECT_EQ(out.guardFaults(), 2);
}

TEST(PictureOutput, BordersOfEveryRgbFormat)
{
    // The border colour is written as 0xRRGGBB and holds for the whole process, so the test sets
    // it itself before it relies on red.
    SetBorderColour(0xFF0000);
    struct Case {
        int32_t format;
        int bytes;
        // The channel masks of the surface, followed by the expected colours in that surface's own
        // pixel format. When synchronised, the left colour is blue; otherwise both sides have the
        // border colour.
        uint32_t r, g, b;
        bool synchronised;
        uint32_t right, left;
    } cases[] = {
        {kGraphicRgb32, 4, 0xFF0000, 0xFF00, 0xFF, true, 0xFF0000, 0x0000FF},
        {kGraphicRgb32, 4, 0xFF0000, 0xFF00, 0xFF, false, 0xFF0000, 0xFF0000},
        {kGraphicRgb24, 3, 0xFF0000, 0xFF00, 0xFF, true, 0xFF0000, 0x0000FF},
        // Through the masks: red is 0xF800 on 5:6:5 and 0x7C00 on 5:5:5.
        {kGraphicRgb16, 2, 0xF800, 0x07E0, 0x001F, true, 0xF800, 0x001F},
        {kGraphicRgb16, 2, 0x7C00, 0x03E0, 0x001F, false, 0x7C00, 0x7C00},
        {kGraphicRgb16Blue, 2, 0x001F, 0x07E0, 0xF800, true, 0x001F, 0xF800},
    };
    for (const Case& c : cases) {
        const int w = 5, h = 4;
        // Filled with 0x11, a value that none of the expected border colours has in its low byte,
        // so an inner pixel that was painted over is noticed.
        std::vector<uint8_t> mem(static_cast<size_t>(w * h * c.bytes), 0x11);
        OutputSurfaceDesc d;
        d.buffer = mem.data();
        d.width = w;
        d.height = h;
        d.pitch = w * c.bytes;
        d.format = c.format;
        d.redMask = c.r;
        d.greenMask = c.g;
        d.blueMask = c.b;
        CPictureOutput out;
        out.synchronised = c.synchronised ? 1 : 0;
        out.drawBorder(d);
        // Reads one pixel of two, three or four bytes into the low end of a zeroed word, so a
        // single comparison serves every format. This counts on a little-endian machine.
        auto at = [&](int x, int y) {
            uint32_t v = 0;
            std::memcpy(&v, &mem[static_cast<size_t>(y * d.pitch + x * c.bytes)], static_cast<size_t>(c.bytes));
            return v;
        };
        const char* name = c.format == kGraphicRgb32 ? "32" : c.format == kGraphicRgb24 ? "24" : "16";
        EXPECT_EQ(at(2, 0), c.right) << name << " top";
        EXPECT_EQ(at(4, 2), c.right) << name << " right";
        EXPECT_EQ(at(2, 3), c.left) << name << " bottom";
        EXPECT_EQ(at(0, 2), c.left) << name << " left";
        EXPECT_EQ(at(0, 3), c.left) << name << " bottom-left corner";
        EXPECT_EQ(at(2, 2) & 0xFF, 0x11u) << name << " inside untouched";
        // The corners belong to two edges, so their colour depends on the drawing order. For 32
        // bits the top and bottom rows win; for the other formats the first pixel of a row is left
        // and the last is right, even in the top and bottom rows.
        if (c.format == kGraphicRgb32) {
            EXPECT_EQ(at(0, 0), c.right) << "the top corners are right";
            EXPECT_EQ(at(4, 3), c.left) << "the bottom corners are left";
        } else {
            EXPECT_EQ(at(0, 0), c.left) << name << " first pixels are left";
            EXPECT_EQ(at(4, 3), c.right) << name << " last pixels are right";
        }
    }
    // YUV layers get none.
    std::vector<uint8_t> yuv(20, 0x11);
    OutputSurfaceDesc d;
    d.buffer = yuv.data();
    d.width = 5;
    d.height = 4;
    d.pitch = 5;
    d.format = kGraphicYv12;
    CPictureOutput out;
    out.drawBorder(d);
    EXPECT_EQ(yuv, std::vector<uint8_t>(20, 0x11));
}

TEST(PictureOutput, StartPictureFollowsTheFormula)
{
    CPictureOutput out;
    out.setSize(4, 6, 32);
    out.setSourceSize(4, 6, 32);
    ASSERT_TRUE(out.paintStartPicture());
    // Each row blends two colours by its index with integer division. Red goes 60 in row 0, (3 *
    // 60 + 3 * 20) / 6 = 40 in row 3 and 160 / 6 = 26 in row 5. The last row does not reach the
    // end colour, because i stops one short of the height.
    for (int i = 0; i < 6; ++i) {
        const uint8_t* p = out.pixels() + i * out.lineLength() + 3 * 4;
        EXPECT_EQ(p[2], ((6 - i) * 60 + i * 20) / 6) << i;
        EXPECT_EQ(p[1], ((6 - i) * 40 + i * 16) / 6) << i;
        EXPECT_EQ(p[0], ((6 - i) * 128 + i * 48) / 6) << i;
    }
}

TEST(PictureOutput, BitmapFiles)
{
    oxtest::TempDir dir;
    CPictureOutput none;
    none.setSourceSize(0, 0, 32);
    EXPECT_FALSE(none.saveBitmap(dir.file("none.bmp"), 4)) << "no picture, no file";
    EXPECT_FALSE(std::ifstream(dir.file("none.bmp")).good());

    // Runs once for each row order of the buffer. The decoded file must show the same picture top
    // first in both cases.
    for (bool bottomUp : {false, true}) {
        CPictureOutput out;
        fillPattern(out, 3, 5);
        out.bottomUp = bottomUp ? 1 : 0;
        const std::string path = dir.file(bottomUp ? "up.bmp" : "down.bmp");
        ASSERT_TRUE(out.saveBitmap(path, 4));
        const std::string file = oxtest::readFileString(path);
        // Although the buffer holds 32 bits per pixel, the file has 24: three pixels make 9 bytes,
        // padded to 12, so five rows and the 54 header bytes give 114. The checks below read the
        // file size at offset 2, the start of the pixels at 10 and the bits per pixel at 28.
        ASSERT_EQ(file.size(), 54u + 5 * 12) << "rows of 9 bytes of pixels and 3 of padding";
        EXPECT_EQ(u32(file, 2), file.size());
        EXPECT_EQ(u32(file, 10), 54u);
        EXPECT_EQ(static_cast<uint8_t>(file[28]), 24);
        // ffmpeg decodes the file to the picture's pixels, top row first.
        const std::string raw = runCommand("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -");
        ASSERT_EQ(raw.size(), 3u * 5 * 3);
        for (int y = 0; y < 5; ++y) {
            // With bottomUp set the buffer keeps the lowest row first, so picture row 0 is
            // compared with buffer row 4 and row 4 with buffer row 0.
            const int stored = bottomUp ? 4 - y : y;
            for (int x = 0; x < 3; ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(static_cast<uint8_t>(raw[static_cast<size_t>((y * 3 + x) * 3 + k)]),
                              out.pixels()[stored * out.lineLength() + x * 4 + k])
                        << x << "," << y;
        }
    }
    EXPECT_FALSE(CPictureOutput().saveBitmap(dir.file("nobuffer.bmp"), 4));
}

TEST(PictureOutput, JpegOfTheStartPicture)
{
    oxtest::TempDir dir;
    CPictureOutput out;
    out.setSize(320, 240, 32);
    out.setSourceSize(320, 240, 32);
    ASSERT_TRUE(out.paintStartPicture());
    const std::string path = dir.file("start.jpg");
    // JPEG loses detail even at quality 100, so the decoded pixels are judged by their mean error
    // below and not for equality.
    ASSERT_TRUE(out.saveJpeg(path, 100, 4));
    const std::string ppm = runCommand("djpeg -pnm '" + path + "'");
    const std::string header = "P6\n320 240\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    ASSERT_EQ(ppm.size(), header.size() + 320 * 240 * 3);
    double sse = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            for (int k = 0; k < 3; ++k) {
                // The decoded PPM stores red, green, blue and the buffer blue, green, red, hence 2
                // - k: for k = 0 the red byte at offset 2 is taken.
                const int original = out.pixels()[y * out.lineLength() + x * 4 + (2 - k)];
                const int decoded = static_cast<uint8_t>(ppm[header.size() + static_cast<size_t>((y * 320 + x) * 3 + k)]);
                sse += (original - decoded) * (original - decoded);
            }
    const double mse = sse / (320.0 * 240 * 3);
    // Equal pictures would divide by zero, so they count as 99 dB. The limit of 40 dB allows a
    // mean squared error of about 6.5, as 65025 / 6.5 is roughly 10000.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 40.0);
    EXPECT_FALSE(CPictureOutput().saveJpeg(dir.file("none.jpg"), 90, 4));
    EXPECT_FALSE(out.saveJpeg(dir.path().string() + "/missing/x.jpg", 90, 4));
}

// A source area the buffer cannot hold is refused before a byte is read.
struct SourceAreaCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold no spaces
    // or punctuation.
    const char* name;
    int32_t sourceWidth, sourceHeight;
    bool saved;
};

class PictureOutputSourceArea : public ::testing::TestWithParam<SourceAreaCase> {};

TEST_P(PictureOutputSourceArea, SavesOnlyWhatTheBufferHolds)
{
    const SourceAreaCase& c = GetParam();
    oxtest::TempDir dir;
    CPictureOutput out;
    fillPattern(out, 8, 6);
    // Changes only the source area after the 8x6 buffer was made, which is how the two come to
    // disagree. Both savers must then compare the area with the buffer; one extra row or column is
    // enough for a refusal, and no file may appear.
    out.setSourceSize(c.sourceWidth, c.sourceHeight, 32);
    const std::string bmp = dir.file("area.bmp");
    const std::string jpg = dir.file("area.jpg");
    EXPECT_EQ(out.saveBitmap(bmp, 4), c.saved);
    EXPECT_EQ(out.saveJpeg(jpg, 90, 4), c.saved);
    EXPECT_EQ(std::ifstream(bmp).good(), c.saved);
    EXPECT_EQ(std::ifstream(jpg).good(), c.saved);
}

const SourceAreaCase kSourceAreaCases[] = {
    {"TheWholeBuffer", 8, 6, true},
    {"OneRowLess", 8, 5, true},
    {"OneRowMore", 8, 7, false},
    {"OnePixelWider", 9, 6, false},
    {"FarBeyond", 4000, 3000, false},
};
INSTANTIATE_TEST_SUITE_P(Areas, PictureOutputSourceArea, ::testing::ValuesIn(kSourceAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureOutput, CifFile)
{
    oxtest::TempDir dir;
    CPictureOutput out;
    EXPECT_FALSE(out.saveBitmapCif(dir.file("empty.bmp"))) << "no CIF picture";
    out.allocRgbBuffer(176, 144);
    EXPECT_FALSE(out.saveBitmapCif(dir.file("small.bmp"))) << "a QCIF buffer is not written as CIF";
    out.allocRgbBuffer(352, 288);
    out.allocRgbBuffer(10, 10);
    // The request for 10x10 leaves the 352x288 buffer in place, so a smaller picture in between
    // does not cost the room for a full one.
    ASSERT_EQ(out.rgbBufferPixels(), 352u * 288) << "the buffer never shrinks";
    uint8_t* cif = out.getRgbBuffer();
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 352; ++x) {
            uint8_t* p = cif + (y * 352 + x) * 4;
            // Blue carries the column and green the row, each modulo 256, so a single byte of the
            // file tells which row it came from. Row 287 has green 31.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
        }
    const std::string path = dir.file("cif.bmp");
    ASSERT_TRUE(out.saveBitmapCif(path));
    const std::string file = oxtest::readFileString(path);
    ASSERT_EQ(file.size(), 54u + 352 * 288 * 4);
    EXPECT_EQ(u32(file, 2), file.size());
    EXPECT_EQ(u32(file, 18), 352u);
    EXPECT_EQ(u32(file, 22), 288u);
    EXPECT_EQ(static_cast<uint8_t>(file[28]), 32);
    // The last CIF row is written first.
    EXPECT_EQ(static_cast<uint8_t>(file[54 + 1]), static_cast<uint8_t>(287));
    // The last row of the file starts 287 rows of 1408 bytes after the header and must be picture
    // row 0, whose green is 0.
    EXPECT_EQ(static_cast<uint8_t>(file[54 + 352 * 4 * 287 + 1]), 0);
    EXPECT_FALSE(out.saveBitmapCif(dir.path().string() + "/missing/cif.bmp"));
}

// Pictures saved onto a disk that fills up (a file-size limit below the
// picture's size): the save fails, no file stays under the chosen name or a
// temporary one, and a file there before keeps its content. Saved whole, the
// file is the user's alone, like the program's tracks.
struct FullDiskCase {
    const char* name;
    const char* file;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing. It lets one test body drive all three savers.
    bool (*save)(CPictureOutput& out, const std::string& path);
};

const FullDiskCase kFullDiskCases[] = {
    {"Bitmap", "p.bmp", [](CPictureOutput& out, const std::string& path) { return out.saveBitmap(path, 4); }},
    {"Jpeg", "p.jpg", [](CPictureOutput& out, const std::string& path) { return out.saveJpeg(path, 100, 4); }},
    {"Cif", "cif.bmp", [](CPictureOutput& out, const std::string& path) { return out.saveBitmapCif(path); }},
};

class PictureOutputFullDisk : public ::testing::TestWithParam<FullDiskCase> {
protected:
    // A 320x240 start picture with a CIF buffer of varied bytes.
    static void prepare(CPictureOutput& out)
    {
        out.setSize(320, 240, 32);
        out.setSourceSize(320, 240, 32);
        ASSERT_TRUE(out.paintStartPicture());
        out.allocRgbBuffer(352, 288);
        for (size_t i = 0; i < 352u * 288 * 4; ++i)
            out.getRgbBuffer()[i] = static_cast<uint8_t>(i * 7 / 5);
    }
};

TEST_P(PictureOutputFullDisk, LeavesNoCutFile)
{
    const FullDiskCase& c = GetParam();
    oxtest::TempDir dir;
    CPictureOutput out;
    ASSERT_NO_FATAL_FAILURE(prepare(out));
    const std::string path = dir.file(c.file);
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "new file");
        // The path is cleared at the start of each round, so the new-file round really starts
        // without a file and the other one with known content.
        std::filesystem::remove(path);
        if (earlier)
            oxtest::writeFile(path, std::string("earlier"));
        // The limit of 4096 bytes lies far below what is saved: the 320x240 bitmap alone needs 54
        // + 960 * 240 = 230454 bytes. The callback turns the result into an int, so 0 means that
        // the save reported its failure.
        EXPECT_EQ(oxtest::runWithFileSizeLimit(4096, [&] { return c.save(out, path) ? 1 : 0; }), 0);
        EXPECT_EQ(std::filesystem::exists(path), earlier);
        if (earlier) {
            EXPECT_EQ(oxtest::readFileString(path), "earlier");
        }
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
    ASSERT_TRUE(c.save(out, path));
    // Confirms that the whole file is larger than the limit; otherwise the failures above would
    // not have come from running out of room.
    EXPECT_GT(std::filesystem::file_size(path), 4096u);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureOutputFullDisk, ::testing::ValuesIn(kFullDiskCases),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

// A picture saved onto a FIFO (or a device such as /dev/null) goes into it:
// no file is renamed over it, so it stays what it was. (A bitmap, whose
// header is written last, cannot be saved into a pipe whole.)
TEST_P(PictureOutputFullDisk, OntoAFifoWritesIntoItAndKeepsIt)
{
    const FullDiskCase& c = GetParam();
    oxtest::TempDir dir;
    CPictureOutput out;
    ASSERT_NO_FATAL_FAILURE(prepare(out));
    const std::string path = dir.file(c.file);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Held open for reading, so that the save's open does not wait; drained
    // until the save has returned and nothing more comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Tells the reader that no more writing follows. An empty pipe alone is no end, since the save
    // may not have opened it yet or may be between two writes.
    std::atomic<bool> saved{false};
    size_t read = 0;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            // Waits at most 50 ms, so the loop comes back to look at the flag even when no byte
            // arrives.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 50);
            // With O_NONBLOCK an empty pipe gives -1 while a writer has it open and 0 when none
            // has. Neither ends the loop before the save has returned.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                read += static_cast<size_t>(n);
            else if (saved)
                break;
        }
    });
    // The result is not checked, because it differs by kind: a bitmap cannot succeed here.
    c.save(out, path);
    saved = true;
    // The byte count is a plain variable, so it is read only after the join; the descriptor too
    // stays open until the reader has finished with it.
    reader.join();
    ::close(fd);
    // More bytes than a bitmap header has, so picture data must have gone into the pipe.
    EXPECT_GT(read, 54u);
    EXPECT_TRUE(std::filesystem::is_fifo(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(PictureOutput, WorkerFrameReachesTheWindow)
{
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    std::atomic<int> hooks{0};
    // The hook holds references to locals of this test and lives in the shared manager, so it has
    // to be removed before the test ends.
    manager.setPresentHook([&](GraphicWindow w) {
        EXPECT_EQ(w, 77u);
        ++hooks;
    });
    SetUseDirectDraw(true);
    SetBorderColour(0x00FF00);
    {
        CPictureOutput out;
        out.setWindow(77);
        out.border = 1;
        out.synchronised = 1;
        IGraphicOutput* g = out.attachOutput();
        ASSERT_NE(g, nullptr);
        EXPECT_TRUE(out.usesDirectDraw());
        EXPECT_TRUE(out.canStretch());
        EXPECT_FALSE(out.hasOverlay());
        g->setWindowSize(63, 41);
        GraphicRect client;
        EXPECT_EQ(out.getClientRect(client), 1);
        EXPECT_EQ(client, (GraphicRect{0, 0, 63, 41}));
        std::vector<uint32_t> src(32 * 24);
        // The largest value, 767 * 7919 = 6073873, fits in 24 bits, so all pixels differ and a
        // wrong row or column in the scaling cannot pass unnoticed.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint32_t>(i * 7919) & 0xFFFFFF;
        // The frame calls run on another thread than the one that attached the output. The order
        // matters: beginFrame gives the surface, the picture is copied in, the OSD layer follows
        // and present shows the result. A failed assertion only leaves the lambda, so nothing is
        // presented and the hook count below fails too.
        std::thread worker([&] {
            const GraphicRect picture{0, 0, 32, 24};
            OutputSurfaceDesc d = out.beginFrame(false, &picture, false);
            ASSERT_NE(d.buffer, nullptr);
            const OutputSurface s = ToOutputSurface(d);
            EXPECT_EQ(s.memory, d.buffer);
            EXPECT_EQ(s.lumaRows, 24);
            // Rows are copied one by one because the surface's pitch may exceed the 128 bytes of
            // 32 pixels.
            for (int y = 0; y < 24; ++y)
                std::memcpy(s.memory + y * s.pitch, &src[static_cast<size_t>(y * 32)], 128);
            OutputSurfaceDesc osd = out.beginOsdLayer(false);
            ASSERT_NE(osd.buffer, nullptr);
            out.present(false);
        });
        worker.join();
        EXPECT_EQ(hooks.load(), 1);
        EXPECT_EQ(out.currentSurface().buffer, nullptr);
        // Reference: nearest scale, then the border (top and right green,
        // bottom and left blue when synchronised).
        std::vector<uint32_t> expect(63 * 41);
        // Integer division picks the source pixel: column 62 takes 62 * 32 / 63 = 31 and row 40
        // takes 40 * 24 / 41 = 23, so the far edges use the last source pixels without running
        // past them.
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 63; ++x)
                expect[static_cast<size_t>(y * 63 + x)] = src[static_cast<size_t>((y * 24 / 41) * 32 + x * 32 / 63)];
        for (int y = 0; y < 41; ++y) {
            expect[static_cast<size_t>(y * 63)] = 0x0000FF;
            expect[static_cast<size_t>(y * 63 + 62)] = 0x00FF00;
        }
        // The rows are painted after the columns, so they decide the corners: both top corners are
        // green and both bottom ones blue, as on any 32-bit surface here.
        for (int x = 0; x < 63; ++x) {
            expect[static_cast<size_t>(x)] = 0x00FF00;
            expect[static_cast<size_t>(40 * 63 + x)] = 0x0000FF;
        }
        std::vector<uint32_t> shown;
        static_cast<CMemoryGraphicOutput*>(g)->readFront([&](const GraphicFrontImage& f) {
            // Copies the pixels while the callback runs and takes width * height of them in one
            // run, so it relies on rows without padding.
            shown.assign(reinterpret_cast<const uint32_t*>(f.pixels),
                         reinterpret_cast<const uint32_t*>(f.pixels) + f.width * f.height);
        });
        EXPECT_EQ(shown, expect);
        // The copy back keeps every field.
        OutputSurfaceDesc d;
        d.buffer = reinterpret_cast<uint8_t*>(src.data());
        d.flag = 1;
        d.width = 3;
        d.height = 4;
        d.pitch = 12;
        d.lockedHeight = 5;
        d.format = 6;
        d.isOverlay = 1;
        d.hasKey = 1;
        d.keyColour = 0x080808;
        d.redMask = 1;
        d.greenMask = 2;
        d.blueMask = 4;
        const OutputSurfaceDesc back = ToSurfaceDesc(ToOutputSurface(d));
        EXPECT_EQ(std::memcmp(&back.buffer, &d.buffer, sizeof(void*)), 0);
        EXPECT_EQ(back.flag, 1);
        EXPECT_EQ(back.lockedHeight, 5);
        EXPECT_EQ(back.format, 6);
        EXPECT_EQ(back.keyColour, 0x080808u);
        EXPECT_EQ(back.blueMask, 4u);
    }
    manager.setPresentHook(nullptr);
    manager.reset();
    SetBorderColour(0xFF0000);
}

// An output made after its window told its size (a decoder attaching it
// later) takes the picture's size, so its first frame has a surface; a size
// the window told stays.
TEST(PictureOutput, OutputAttachedLateTakesThePictureSize)
{
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    SetUseDirectDraw(true);
    {
        CPictureOutput out;
        out.setWindow(78);
        out.lock(true);
        out.setSize(335, 250, 32);
        out.unlock(true);
        IGraphicOutput* g = out.attachOutput();
        ASSERT_NE(g, nullptr);
        GraphicRect client;
        g->getClientRect(client);
        EXPECT_EQ(client, (GraphicRect{0, 0, 335, 250}));
        // Without a picture rectangle the surface takes the size of the output, here the 335
        // pixels of the picture's width.
        const OutputSurfaceDesc d = out.beginFrame(false, nullptr, false);
        EXPECT_NE(d.buffer, nullptr);
        EXPECT_EQ(d.width, 335);
        out.present(false);
        g->setWindowSize(120, 90);
        // The second attach must not apply the picture's size again, or it would undo the 120x90
        // that the window has told since.
        out.attachOutput();
        g->getClientRect(client);
        EXPECT_EQ(client, (GraphicRect{0, 0, 120, 90}));
    }
    manager.reset();
}

TEST(PictureOutput, PaintPathAsksTheWindowToPaint)
{
    RecordingPoster poster;
    setWindowPoster(&poster);
    CPictureOutput out;
    out.paintGdi();
    EXPECT_TRUE(poster.posts.empty()) << "no window, nothing to paint";
    out.setWindow(12);
    out.repaintRequested = 1;
    out.paintGdi();
    // Taken out before the assertion below can leave the test, since the poster is a local and the
    // registered pointer would outlive it.
    setWindowPoster(nullptr);
    ASSERT_EQ(poster.posts.size(), 1u);
    EXPECT_EQ(poster.posts[0].window, 12u);
    EXPECT_EQ(poster.posts[0].message, kMsgPaintPicture);
    EXPECT_EQ(out.repaintRequested, 0);
    // Without the switch no output is made and the frame calls do nothing.
    SetUseDirectDraw(false);
    EXPECT_EQ(out.attachOutput(), nullptr);
    EXPECT_FALSE(out.usesDirectDraw());
    EXPECT_EQ(out.beginFrame(false, nullptr, false).buffer, nullptr);
    out.present(false);
    GraphicRect r;
    EXPECT_EQ(out.getClientRect(r), 0);
    // The switch holds for the whole process, so it is turned on again for whatever runs later.
    SetUseDirectDraw(true);
}

TEST(PictureOutput, SinksAndTitle)
{
    // Counts its destructions through a pointer, so the test can follow who deletes which sink and
    // when.
    struct Sink : IPictureSink {
        int* deleted;
        explicit Sink(int* d) : deleted(d) {}
        ~Sink() override { ++*deleted; }
        void newPicture() override {}
    };
    int deleted = 0;
    {
        CPictureOutput out;
        out.setEventSink(new Sink(&deleted), true);
        out.setEventSink(new Sink(&deleted), true);
        EXPECT_EQ(deleted, 1) << "an owned sink goes with the next";
        Sink notOwned(&deleted);
        out.setEventSink(&notOwned, false);
        EXPECT_EQ(deleted, 2);
        // notOwned is declared after the output and so dies first; it is detached here so that the
        // output does not keep a pointer to it.
        out.setEventSink(nullptr, false);
        out.setRepaintSink(new Sink(&deleted));
        out.SetSplitTitle(true, CRefString("Eingang"));
        EXPECT_EQ(out.titleSet, 1);
        EXPECT_EQ(out.titleChanged, 1);
        EXPECT_STREQ(out.titleText.c_str(), "Eingang");
        const auto info = out.getBitmapInfo();
        // The 40 bytes match the standard bitmap info header, with the bits per pixel at offset
        // 14. They are 32 even though no size was set.
        EXPECT_EQ(info.size(), 40u);
        EXPECT_EQ(info[14], 32);
    }
    // The two owned event sinks make 2, notOwned going out of scope makes 3, and the output
    // deleting its repaint sink makes 4.
    EXPECT_EQ(deleted, 4) << "the repaint sink is always owned";
}

}  // namespace picture_output_test
