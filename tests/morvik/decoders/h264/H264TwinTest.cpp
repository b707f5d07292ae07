// Bit-exact check against ffmpeg: pictures made by ffmpeg are encoded twice,
// in the H.264-kind syntax and as a standard H.264 stream of the same
// decisions; our decode must equal ffmpeg's decode of the twin, byte for byte.
// Both decodes must also be close to the source pictures, in every plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "morvik/decoders/h264/DecoderFixture.h"
#include "morvik/decoders/h264/H264Kernels.h"
#include "support/TestSupport.h"
#include "tools/h264kind/H264KindEncoder.h"

namespace h264_twin_test {

namespace {

// Pictures rendered by ffmpeg's lavfi sources are encoded along a fixed plan, then decoded both by
// our decoder and by ffmpeg. EncodePlan walks the plan in coding order, fills our groups and the
// twin stream from the same encoder calls, and has ffmpeg turn the twin into raw pictures in
// display order. H264Twin demands identical samples under two kernel selections, while
// H264KindColour measures both decodes against the source with Psnr. Raw pictures pass through
// files in a temporary directory; ReadAll gives an empty vector for a file that cannot be opened,
// so the size assertions catch a missing output.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The pictures handed to the decoder in one call: an anchor and the B pictures shown before it, so
// the anchor has the highest display index of its group.
struct PlannedGroup {
    int groupType;
    int anchor;               // display index of the anchor
    std::vector<int> bFrames; // display indexes of the B pictures
};

// Every display index from 0 to 12 must appear exactly once, or a picture would have no type and
// no place in the comparison. The coding order that results is 0, 1, 3, 2, 6, 4, 5, 9, 7, 8, 10,
// 12, 11. The second key group tests a key picture in the middle of a stream.
const std::vector<PlannedGroup> kPlan = {
    {h264kind::kGroupKey, 0, {}},           {h264kind::kGroupAnchor, 1, {}},
    {h264kind::kGroupOneB, 3, {2}},         {h264kind::kGroupTwoB, 6, {4, 5}},
    {h264kind::kGroupTwoB, 9, {7, 8}},      {h264kind::kGroupKey, 10, {}},
    {h264kind::kGroupOneB, 12, {11}},
};
// Must match the number of pictures in kPlan, since it sets how many source frames are rendered
// and how many decoded ones are expected.
constexpr int kPictures = 13;

// The planned pictures of `pictures` encoded: our groups, the pictures' types
// by display index, and ffmpeg's decode of the twin (yuv420p, display order).
struct PlannedStream {
    // Each entry pairs the group type with the joined frames of that group, because the decoder
    // takes both in one call.
    std::vector<std::pair<int, std::vector<uint8_t>>> groups;
    std::vector<int> types;
    std::vector<uint8_t> reference;
};

PlannedStream EncodePlan(h264kind::H264KindEncoder& encoder, const std::vector<uint8_t>& pictures, size_t pictureBytes,
                         const oxtest::TempDir& dir)
{
    PlannedStream out;
    out.types.resize(kPictures);
    // The stream headers come first so that ffmpeg can interpret the pictures appended after them.
    std::vector<uint8_t> twin = encoder.twinHeaders();
    for (const PlannedGroup& g : kPlan) {
        // The anchor counts too, so a group with B pictures 4 and 5 has size 3.
        const int groupSize = int(g.bFrames.size()) + 1;
        std::vector<uint8_t> group;
        // Appends one picture to both streams, so the order of calls is the coding order of both.
        // The display index picks the source picture and the slot in types; it does not decide the
        // position in the streams.
        auto add = [&](int type, int display, int bNumber) {
            out.types[size_t(display)] = type;
            const auto e =
                encoder.encode(type, pictures.data() + size_t(display) * pictureBytes, display, groupSize, bNumber);
            group.insert(group.end(), e.frame.begin(), e.frame.end());
            twin.insert(twin.end(), e.twin.begin(), e.twin.end());
        };
        add(g.groupType == h264kind::kGroupKey ? h264kind::kI : h264kind::kP, g.anchor, 0);
        for (size_t i = 0; i < g.bFrames.size(); ++i)
            add(h264kind::kB, g.bFrames[i], int(i) + 1);
        out.groups.emplace_back(g.groupType, group);
    }
    const std::string twinPath = dir.file("twin.h264"), decoded = dir.file("ffmpeg.yuv");
    {
        // The inner scope closes the file and flushes it before ffmpeg opens it.
        std::ofstream file(twinPath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(twin.data()), std::streamsize(twin.size()));
    }
    // Passthrough keeps ffmpeg from duplicating or dropping frames to even out timing, which would
    // shift every later picture. If the command fails, reference stays empty and the caller's size
    // assertion stops the test.
    if (oxtest::runCommand("ffmpeg -v error -y -threads 1 -f h264 -i " + twinPath +
                           " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + decoded) == 0)
        out.reference = ReadAll(decoded);
    return out;
}

// One size, quantiser and lavfi source name; the test appends the size and rate to the name
// itself.
struct TwinCase {
    int width, height, qp;
    const char* source;
};

class H264Twin : public ::testing::TestWithParam<TwinCase> {};

} // namespace

TEST_P(H264Twin, EveryPictureEqualsTheStandardDecodeOfTheTwin)
{
    const TwinCase c = GetParam();
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not installed";
    oxtest::TempDir dir;
    const std::string source = dir.file("source.yuv");
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i " + std::string(c.source) + "=size=" + size +
                                 ":rate=25 -frames:v " + std::to_string(kPictures) +
                                 " -f rawvideo -pix_fmt yuv420p " + source),
              0);
    const std::vector<uint8_t> pictures = ReadAll(source);
    // A yuv420p picture is a full luma plane and two quarter-size chroma planes: 352x288 gives
    // 101376 + 2 * 25344 = 152064 bytes.
    const size_t pictureBytes = size_t(c.width) * size_t(c.height) * 3 / 2;
    ASSERT_EQ(pictures.size(), pictureBytes * kPictures);

    h264kind::H264KindEncoder encoder(c.width, c.height, c.qp, uint32_t(c.qp * 7 + c.width),
                                      (oxtest::sourceDir() / ".." / "shared" / "standards" / "h264.txt").string());
    if (!encoder.ok())
        OXTEST_MISSING() << "standard tables not found beside the source tree";
    const PlannedStream stream = EncodePlan(encoder, pictures, pictureBytes, dir);
    const std::vector<uint8_t>& reference = stream.reference;
    ASSERT_EQ(reference.size(), pictureBytes * kPictures);

    // With the processor's kernels and with the flag word forced to 0 (the plain forms).
    for (const uint32_t flags : {morvik::h264::H264GetCpuFlags(), 0u}) {
        SCOPED_TRACE(::testing::Message() << "kernel flags " << flags);
        // The choice is made outside the decoder box, so it has to come before the box is created
        // and used.
        morvik::h264::H264SelectKernels(flags);
        // A new box for each pass keeps pictures decoded with the previous kernels from serving as
        // references in this one.
        h264test::DecoderBox box(c.width, c.height);
        ASSERT_NE(box.handle, nullptr);
        // Runs on across groups and restarts for each kernel pass. Slots are matched to it in
        // rising order, so a group must deliver its pictures in display order: for the group
        // anchored at 3, slot 0 is picture 2 and slot 1 is picture 3.
        int display = 0;
        for (const auto& [type, group] : stream.groups) {
            const int n = box.decode(group, type);
            ASSERT_GT(n, 0) << "group at display " << display;
            for (int s = 0; s < n; ++s, ++display) {
                const uint8_t* ours = box.luma(s);
                const uint8_t* ref = reference.data() + size_t(display) * pictureBytes;
                const size_t lumaBytes = size_t(c.width) * size_t(c.height);
                // Our slots are Y, V, U; the reference is Y, U, V.
                size_t firstDiff = SIZE_MAX;
                // The samples are compared as one packed run, which requires rows exactly c.width
                // bytes apart. SIZE_MAX means that no difference was found.
                for (size_t i = 0; i < lumaBytes && firstDiff == SIZE_MAX; ++i)
                    if (ours[i] != ref[i])
                        firstDiff = i;
                // The offset is turned back into a position: 1000 at width 352 is x 296, y 2. A
                // luma mismatch ends the test here, since pictures predicted from this one would
                // mostly repeat the same error.
                ASSERT_EQ(firstDiff, SIZE_MAX) << "luma of picture " << display << " differs at x " << firstDiff % size_t(c.width)
                                               << " y " << firstDiff / size_t(c.width);
                // In the reference, Cb starts right after luma and Cr a quarter of the luma size
                // later, at 101376 and 126720 for 352x288.
                EXPECT_EQ(0, std::memcmp(box.cb(s), ref + lumaBytes, lumaBytes / 4)) << "Cb of picture " << display;
                EXPECT_EQ(0, std::memcmp(box.cr(s), ref + lumaBytes * 5 / 4, lumaBytes / 4)) << "Cr of picture " << display;
            }
        }
        // Catches groups that decoded without error but returned too few pictures.
        EXPECT_EQ(display, kPictures);
    }
    // The last pass leaves the plain forms selected, so the processor's kernels are put back for
    // tests that run later in the same process.
    morvik::h264::H264SelectKernels(morvik::h264::H264GetCpuFlags());
}

INSTANTIATE_TEST_SUITE_P(Streams, H264Twin,
                         ::testing::Values(TwinCase{352, 288, 10, "testsrc2"}, TwinCase{352, 288, 26, "mandelbrot"},
                                           TwinCase{352, 288, 40, "testsrc2"}, TwinCase{704, 576, 10, "mandelbrot"},
                                           TwinCase{704, 576, 26, "testsrc2"}, TwinCase{704, 576, 40, "mandelbrot"}),
                         [](const auto& info) {
                             // Names must be unique within the suite. The source is not part of
                             // the name, so two cases with equal size and quantiser would clash.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_qp" +
                                    std::to_string(info.param.qp);
                         });

namespace {

// Peak signal-to-noise ratio in dB over n samples; if every sample is off by 1, the result is
// about 48.1.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Identical planes would divide by zero, so they get a fixed 99. That still ranks above a near
    // miss: one luma sample off by 1 in a 352x288 picture gives about 98.2.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

struct ColourCase {
    const char* name;
    const char* source; // ffmpeg's picture source
    int qp;
    double lumaFloor, chromaFloor; // PSNR in dB that every picture reaches
};

class H264KindColour : public ::testing::TestWithParam<ColourCase> {};

} // namespace

// Coloured pictures come back close to the source in every plane, both from
// our decode of the H.264-kind frames and from ffmpeg's decode of the twin.
TEST_P(H264KindColour, BothDecodesAreCloseToTheSourceInEveryPlane)
{
    const ColourCase c = GetParam();
    constexpr int kW = 352, kH = 288;
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not installed";
    oxtest::TempDir dir;
    const std::string source = dir.file("source.yuv");
    // The source is quoted because a filter graph may hold parentheses, commas and asterisks that
    // the shell would otherwise interpret.
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i \"" + std::string(c.source) + "\" -frames:v " +
                                 std::to_string(kPictures) + " -f rawvideo -pix_fmt yuv420p " + source),
              0);
    const std::vector<uint8_t> pictures = ReadAll(source);
    const size_t lumaBytes = size_t(kW) * kH, pictureBytes = lumaBytes * 3 / 2;
    ASSERT_EQ(pictures.size(), pictureBytes * kPictures);

    h264kind::H264KindEncoder encoder(kW, kH, c.qp, 11,
                                      (oxtest::sourceDir() / ".." / "shared" / "standards" / "h264.txt").string());
    if (!encoder.ok())
        OXTEST_MISSING() << "standard tables not found beside the source tree";
    const PlannedStream stream = EncodePlan(encoder, pictures, pictureBytes, dir);
    const std::vector<uint8_t>& reference = stream.reference;
    ASSERT_EQ(reference.size(), pictureBytes * kPictures);

    h264test::DecoderBox box(kW, kH);
    ASSERT_NE(box.handle, nullptr);
    int display = 0;
    for (const auto& [type, group] : stream.groups) {
        const int n = box.decode(group, type);
        ASSERT_GT(n, 0) << "group at display " << display;
        for (int s = 0; s < n; ++s, ++display) {
            const uint8_t* src = pictures.data() + size_t(display) * pictureBytes;
            const uint8_t* ref = reference.data() + size_t(display) * pictureBytes;
            // Our slots are Y, V, U; the source and ffmpeg's output are Y, U, V.
            const struct {
                const char* name;
                const uint8_t* ours;
                const uint8_t* theirs;
                const uint8_t* source;
                size_t bytes;
            } planes[] = {
                {"Y", box.luma(s), ref, src, lumaBytes},
                {"U", box.cb(s), ref + lumaBytes, src + lumaBytes, lumaBytes / 4},
                {"V", box.cr(s), ref + lumaBytes * 5 / 4, src + lumaBytes * 5 / 4, lumaBytes / 4},
            };
            // Both decodes are held to the source separately. If both fall below the floor,
            // suspect what they share, the encoding; if only ours does, suspect our decoder.
            for (const auto& p : planes) {
                // types is indexed by display number, which matches this loop even though the
                // pictures were coded in another order.
                const int type = stream.types[size_t(display)];
                const char* kind = type == h264kind::kI ? "I" : type == h264kind::kP ? "P" : "B";
                // U and V share one floor, and the picture type plays no part: I, P and B pictures
                // must all reach it.
                const double floor = p.name[0] == 'Y' ? c.lumaFloor : c.chromaFloor;
                EXPECT_GE(Psnr(p.ours, p.source, p.bytes), floor)
                    << p.name << " of " << kind << " picture " << display << " (ours)";
                EXPECT_GE(Psnr(p.theirs, p.source, p.bytes), floor)
                    << p.name << " of " << kind << " picture " << display << " (ffmpeg)";
            }
        }
    }
    EXPECT_EQ(display, kPictures);
}

// The sine terms of the moving case keep luma within 88 to 168 and chroma within 68 to 188, so the
// source itself is never clipped.
INSTANTIATE_TEST_SUITE_P(Pictures, H264KindColour,
                         ::testing::Values(ColourCase{"testsrc2", "testsrc2=size=352x288:rate=25", 26, 23.0, 22.0},
                                           ColourCase{"bars", "smptebars=size=352x288:rate=25", 26, 26.0, 34.0},
                                           ColourCase{"testsrc2", "testsrc2=size=352x288:rate=25", 36, 21.0, 19.0},
                                           // Smooth colours moving one luma sample per picture (half a chroma sample).
                                           ColourCase{"moving",
                                                      "nullsrc=size=352x288:rate=25,format=yuv420p,"
                                                      "geq=lum=128+40*sin((X+N)/11):cb=128+60*sin((X+N/2)/5):"
                                                      "cr=128+60*cos((Y+X+N/2)/6)",
                                                      26, 23.0, 27.5}),
                         [](const auto& info) {
                             // The short name is used because gtest does not accept the
                             // punctuation of a filter graph in test names; the quantiser tells
                             // the two testsrc2 cases apart.
                             return std::string(info.param.name) + "_qp" + std::to_string(info.param.qp);
                         });

}  // namespace h264_twin_test
