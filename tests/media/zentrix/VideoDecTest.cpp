// VideoDec over the Zentrix stream decoder: pictures equal ffmpeg's decode of
// the same streams, header parsing, reopening and the wrapper's edge cases.
#include <gtest/gtest.h>

#include <cstring>

#include "ZentrixTestMedia.h"
#include "media/zentrix/VideoDec.h"
#include "platform/outside/zentrixdec/ZentrixDec.h"
#include "support/TestSupport.h"

namespace video_dec_test {

using namespace ox;
using zxtest::Frame;

namespace {

// MSB-first bit writer for crafted headers.
class Bits {
public:
    // Writes the low n bits of value, highest first. m_bit is the next free position in the last
    // byte, counted from its top bit, so put(0x120, 32) on an empty writer gives the bytes 00 00
    // 01 20.
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            // A byte is added only when the last one is full or none exists yet, so back() is
            // valid below. It starts as 0, which is why 0 bits need no write.
            if (m_bit == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1u)
                m_bytes.back() |= static_cast<uint8_t>(0x80u >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    // next_start_code stuffing: a 0 bit, then 1 bits to the byte boundary.
    void stuff()
    {
        // The 0 bit is written even at a byte boundary, so stuffing adds one to eight bits; an
        // aligned writer gets a whole 0x7F byte.
        put(0, 1);
        while (m_bit != 0)
            put(1, 1);
    }
    std::vector<uint8_t> bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    int m_bit = 0;
};

// The defaults describe a header parseHeader() accepts: rectangular, 25 ticks a second, 352x288. A
// test then alters just the fields it is about.
struct VolFields {
    uint32_t shape = 0;
    uint32_t resolution = 25;
    bool fixed = false;
    uint32_t increment = 1;
    uint32_t width = 352, height = 288;
    bool vbv = false;
    bool interlaced = false;
};

// Builds a video object layer header field by field. The order and widths of the puts are the
// bitstream syntax, so moving or resizing one shifts every field after it.
std::vector<uint8_t> MakeVol(const VolFields& f)
{
    Bits b;
    b.put(0x120, 32);
    b.put(0, 1);  // random access
    b.put(1, 8);  // object type
    b.put(0, 1);  // identifier
    b.put(1, 4);  // aspect ratio
    b.put(f.vbv ? 1 : 0, 1); // control parameters
    if (f.vbv) {
        b.put(1, 2); // chroma format
        b.put(1, 1); // low delay
        b.put(1, 1); // VBV parameters
        // Each value is sent as a high part, a marker bit and a low part. The parts all differ, so
        // a parser that swaps or drops one gives a wrong total.
        b.put(1, 15), b.put(1, 1), b.put(2, 15), b.put(1, 1); // bit rate: (1 << 15 | 2) * 400
        b.put(3, 15), b.put(1, 1), b.put(4, 3);               // VBV size: (3 << 3 | 4) * 16384
        b.put(5, 11), b.put(1, 1), b.put(6, 15), b.put(1, 1); // occupancy: (5 << 15 | 6) * 64
    }
    b.put(f.shape, 2);
    // The unlabelled single 1 bits from here on are MPEG-4 marker bits, which keep zero bits of
    // neighbouring fields from running together into a false start code.
    b.put(1, 1);
    b.put(f.resolution, 16);
    b.put(1, 1);
    b.put(f.fixed ? 1 : 0, 1);
    if (f.fixed) {
        // The increment field is as wide as resolution - 1 needs, at least one bit: 25 gives 5
        // bits, 30000 gives 15. For resolution 0 the loop must not run, since 0 - 1 wraps to all
        // ones and the shift would reach the width of the type.
        int n = 1;
        while (f.resolution > 0 && ((f.resolution - 1) >> n) != 0)
            ++n;
        b.put(f.increment, n);
    }
    b.put(1, 1);
    b.put(f.width, 13);
    b.put(1, 1);
    b.put(f.height, 13);
    b.put(1, 1);
    b.put(f.interlaced ? 1 : 0, 1);
    b.put(1, 1); // OBMC disable
    b.stuff();
    return b.bytes();
}

// Each test gets its own created decoder. GoogleTest calls TearDown after a skip in SetUp too, so
// destroy() also has to cope with a wrapper on which create() was never called.
class VideoDecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            GTEST_SKIP();
        ASSERT_EQ(dec.create(), 0);
    }
    void TearDown() override { dec.destroy(); }

    // Decodes every frame; the MD5 of each picture, in order.
    std::vector<std::string> decodeAll(const std::vector<Frame>& frames, int* reopens = nullptr)
    {
        std::vector<std::string> md5;
        // A last width of 0 means no stream has been opened yet, so the first size a decoder takes
        // is not counted as a reopen.
        int lastWidth = dec.decoder ? dec.decoder->width : 0;
        for (const Frame& f : frames) {
            int32_t offset = 0;
            // One call may take less than the whole frame, so the rest is offered again from the
            // new offset. The break on 0 or less keeps a call that takes nothing from looping
            // forever.
            while (offset < static_cast<int32_t>(f.size())) {
                const int32_t c = dec.decode(f.data() + offset, static_cast<int32_t>(f.size()) - offset);
                EXPECT_GE(c, 0);
                if (c <= 0)
                    break;
                offset += c;
                takeInto(md5);
            }
            // Only widths are compared, once per frame, so a test that counts reopens needs
            // streams of different widths.
            if (reopens && dec.decoder->width != lastWidth && lastWidth != 0)
                ++*reopens;
            lastWidth = dec.decoder->width;
        }
        // A picture that comes out only at the end of the stream is collected here; without the
        // flush the list could be one short of ffmpeg's.
        dec.flush();
        takeInto(md5);
        return md5;
    }
    // Appends the hash of a waiting picture, or nothing when takePicture() leaves the pointer
    // null. The parameters handed out with a picture must be this very wrapper.
    void takeInto(std::vector<std::string>& md5)
    {
        ZxPicture* picture = nullptr;
        const VideoDec* params = nullptr;
        dec.takePicture(&picture, &params);
        if (picture) {
            EXPECT_EQ(params, &dec);
            md5.push_back(zxtest::PictureMd5(*picture));
        }
    }

    VideoDec dec;
};

// what becomes part of the test name, so it may hold only letters, digits and underscores. kind
// picks both the encoder in MakeStream() and the function that cuts the stream.
struct StreamCase {
    std::string what;
    std::string kind;
    int width, height;
};

class VideoDecStreamTest : public VideoDecTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(VideoDecStreamTest, DecodesEveryFrameLikeFfmpeg)
{
    const StreamCase& c = GetParam();
    const std::string path = zxtest::MakeStream(c.kind, c.width, c.height, 30);
    ASSERT_FALSE(path.empty());
    const auto data = zxtest::ReadAll(path);
    const auto frames = c.kind == "m4v" ? zxtest::CutMpeg4(data) : zxtest::CutH263(data);
    const auto expected = zxtest::FfmpegFrameMd5(path);
    // An ffmpeg run that failed would give an empty list, and an empty list would equal a decoder
    // that produced nothing. The count rules that out.
    ASSERT_EQ(expected.size(), 30u);
    EXPECT_EQ(decodeAll(frames), expected);
}

// The whole stream in one buffer, as is and with bytes before every frame
// but the first (a run of zeros before a start code; a zero and another byte,
// in MPEG-4 as user data): each call takes one picture, up to the next one,
// and every picture is ffmpeg's.
TEST_P(VideoDecStreamTest, OneBufferIsTakenPictureByPicture)
{
    const StreamCase& c = GetParam();
    const std::string path = zxtest::MakeStream(c.kind, c.width, c.height, 30);
    ASSERT_FALSE(path.empty());
    const auto data = zxtest::ReadAll(path);
    // The joined cut keeps the MPEG-4 headers with the picture after them, so each element holds
    // one picture and ends gets one entry per picture.
    const auto frames = c.kind == "m4v" ? zxtest::CutMpeg4Joined(data) : zxtest::CutH263(data);
    const auto expected = zxtest::FfmpegFrameMd5(path);
    ASSERT_EQ(expected.size(), 30u);
    // In MPEG-4 the zero and the 0x7F travel inside a user data unit, with its own start code; in
    // H.263 they stand bare between two pictures.
    const Frame zeroAndByte = c.kind == "m4v" ? Frame{0, 0, 1, 0xB2, 0, 0x7F} : Frame{0, 0x7F};
    const std::vector<Frame> pads = {{}, {0}, {0, 0}, {0, 0, 0, 0, 0}, zeroAndByte};
    for (const Frame& pad : pads) {
        SCOPED_TRACE(pad.size());
        Frame all;
        std::vector<int32_t> ends;
        for (const Frame& f : frames) {
            // Padding goes between frames only, and the end is noted after the frame's own bytes,
            // so the padding that follows is not in ends[i].
            if (!all.empty())
                all.insert(all.end(), pad.begin(), pad.end());
            all.insert(all.end(), f.begin(), f.end());
            ends.push_back(static_cast<int32_t>(all.size()));
        }
        std::vector<std::string> md5;
        int32_t offset = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            // For example, with a first frame of 1000 bytes and a pad of five zeros, the first
            // call must return 1005. The last frame has no pad after it, so its call stops exactly
            // at the end of the buffer.
            const int32_t c = dec.decode(all.data() + offset, static_cast<int32_t>(all.size()) - offset);
            ASSERT_GT(c, 0);
            offset += c;
            // The bytes before a start code end the picture before it.
            ASSERT_EQ(offset, ends[i] + (i + 1 < ends.size() ? static_cast<int32_t>(pad.size()) : 0)) << i;
            takeInto(md5);
        }
        dec.flush();
        takeInto(md5);
        EXPECT_EQ(md5, expected);
        // Each kind of padding starts with a fresh decoder, so no reference picture or stream
        // parameter carries over from the round before.
        dec.destroy();
        ASSERT_EQ(dec.create(), 0);
    }
}

TEST_P(VideoDecStreamTest, HeaderGivesFfprobesSizeAndRate)
{
    const StreamCase& c = GetParam();
    const std::string path = zxtest::MakeStream(c.kind, c.width, c.height, 30);
    ASSERT_FALSE(path.empty());
    const auto data = zxtest::ReadAll(path);
    ASSERT_EQ(dec.parseHeader(data.data(), static_cast<int32_t>(data.size())), 0);
    EXPECT_EQ(std::to_string(dec.width), zxtest::Probe(path, "width"));
    EXPECT_EQ(std::to_string(dec.height), zxtest::Probe(path, "height"));
    // ffprobe gives the rate as a reduced fraction.
    const std::string rate = zxtest::Probe(path, "r_frame_rate");
    const size_t slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos);
    // The rates are compared by cross-multiplying, as the header's pair need not be reduced: 60
    // ticks with an increment of 2 equals 30/1 because 60 * 1 == 2 * 30. 64-bit products leave
    // room for large resolutions.
    const int64_t num = std::stoll(rate.substr(0, slash)), den = std::stoll(rate.substr(slash + 1));
    EXPECT_EQ(int64_t(dec.timeResolution) * den, int64_t(dec.timeIncrement) * num) << rate;
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoDecStreamTest,
                         ::testing::Values(StreamCase{"mpeg4_cif", "m4v", 352, 288},
                                           StreamCase{"mpeg4_4cif", "m4v", 704, 576},
                                           StreamCase{"h263_qcif", "h263", 176, 144},
                                           StreamCase{"h263_cif", "h263", 352, 288}),
                         [](const auto& info) { return info.param.what; });

TEST_F(VideoDecTest, SizeChangeReopensOnceAndStaysExact)
{
    const std::string a = zxtest::MakeStream("m4v", 352, 288, 30);
    const std::string b = zxtest::MakeStream("m4v", 704, 576, 30);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    auto frames = zxtest::CutMpeg4(zxtest::ReadAll(a));
    const auto second = zxtest::CutMpeg4(zxtest::ReadAll(b));
    // The second stream follows directly, without a flush. The expected list is a plain joining of
    // both, so the last 352x288 picture must still come out when the decoder changes size.
    frames.insert(frames.end(), second.begin(), second.end());
    auto expected = zxtest::FfmpegFrameMd5(a);
    const auto expectedB = zxtest::FfmpegFrameMd5(b);
    expected.insert(expected.end(), expectedB.begin(), expectedB.end());
    int reopens = 0;
    EXPECT_EQ(decodeAll(frames, &reopens), expected);
    EXPECT_EQ(reopens, 1);
}

TEST_F(VideoDecTest, SameSizeHeaderMidStreamKeepsTheDecoder)
{
    // A reopen would lose the reference picture of the P pictures that follow.
    const std::string a = zxtest::MakeStream("m4v", 352, 288, 30);
    ASSERT_FALSE(a.empty());
    auto frames = zxtest::CutMpeg4(zxtest::ReadAll(a));
    ASSERT_GT(frames.size(), 6u);
    ASSERT_EQ(frames[0][3], 0xB0);
    // CutMpeg4() puts the headers in a unit of their own, so frames[0] carries no picture and the
    // expected list stays the same. Index 5 lies within the first key frame interval of 25, so P
    // pictures follow it.
    frames.insert(frames.begin() + 5, frames[0]);
    EXPECT_EQ(decodeAll(frames), zxtest::FfmpegFrameMd5(a));
}

TEST_F(VideoDecTest, H263CifTiming)
{
    const std::string path = zxtest::MakeStream("h263", 352, 288, 30);
    ASSERT_FALSE(path.empty());
    const auto data = zxtest::ReadAll(path);
    ASSERT_EQ(dec.parseHeader(data.data(), static_cast<int32_t>(data.size())), 0);
    EXPECT_EQ(dec.width, 352);
    EXPECT_EQ(dec.height, 288);
    EXPECT_EQ(dec.timeResolution, 30000);
    EXPECT_EQ(dec.timeIncrement, 1001);
    EXPECT_NEAR(dec.pictureRate(), 29.97, 0.001);
    // 1001 ticks at 30000 a second last 33366.67 microseconds; the fraction is cut off, not
    // rounded.
    EXPECT_EQ(dec.pictureIntervalUs(), 33366);
}

TEST_F(VideoDecTest, VolFieldsAndRefusals)
{
    struct Case {
        const char* what;
        VolFields vol;
        int32_t result;
        int32_t increment;
    };
    VolFields nonRect;
    nonRect.shape = 1;
    VolFields zeroIncrement;
    // An increment of 0 would give pictures no duration, so the parser is expected to put 1 in its
    // place and still accept the header.
    zeroIncrement.fixed = true;
    zeroIncrement.increment = 0;
    VolFields fixed;
    fixed.resolution = 30000;
    fixed.fixed = true;
    fixed.increment = 1001;
    VolFields zeroResolution;
    zeroResolution.resolution = 0;
    zeroResolution.fixed = true;
    auto sized = [](uint32_t w, uint32_t h) {
        VolFields f;
        f.width = w;
        f.height = h;
        return f;
    };
    // Both size limits are tried at the limit and one above it, and 8191 is the most a 13-bit
    // field can hold. A refused header must still leave the increment at 1.
    const Case cases[] = {
        {"non-rectangular", nonRect, 1, 1},
        {"fixed increment 0 counts as 1", zeroIncrement, 0, 1},
        {"fixed increment", fixed, 0, 1001},
        {"time resolution 0", zeroResolution, 1, 1},
        {"1920x1088 is the largest", sized(1920, 1088), 0, 1},
        {"width 1921 refused", sized(1921, 288), 1, 1},
        {"height 1089 refused", sized(352, 1089), 1, 1},
        {"8191x8191 refused", sized(8191, 8191), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoDec d;
        // create() is not called here: parsing a header has to work on the wrapper's fields alone.
        d.resetStream();
        const auto vol = MakeVol(c.vol);
        EXPECT_EQ(d.parseHeader(vol.data(), static_cast<int32_t>(vol.size())), c.result);
        EXPECT_EQ(d.timeIncrement, c.increment);
        // A refusal must not leave half a header behind: although 1921 was read from the bits, the
        // width stays 0 and no change is reported.
        if (c.result != 0) {
            EXPECT_EQ(d.width, 0);
            EXPECT_EQ(d.changed, 0);
        }
    }
    VolFields vbv;
    vbv.vbv = true;
    vbv.interlaced = true;
    VideoDec d;
    const auto vol = MakeVol(vbv);
    ASSERT_EQ(d.parseHeader(vol.data(), static_cast<int32_t>(vol.size())), 0);
    // In numbers: 32770 * 400 = 13108000 for the bit rate, 28 * 16384 = 458752 for the buffer size
    // and 163846 * 64 = 10486144 for the occupancy.
    EXPECT_EQ(d.bitRate, ((1 << 15) | 2) * 400);
    EXPECT_EQ(d.vbvBufferSize, ((3 << 3) | 4) * 16384);
    EXPECT_EQ(d.vbvOccupancy, ((5 << 15) | 6) * 64);
    EXPECT_EQ(d.interlaced, 1);
}

TEST_F(VideoDecTest, EveryPictureHasTheSizeOfTheHeadersTakenAndAtMost1920x1088)
{
    // A server's stream, alone or after a 352x288 one; its headers come first
    // in their frame or behind user data, where only the decoder reads them.
    struct Case {
        const char* what;
        const char* kind;
        int width, height;
        bool afterFirst;
        bool behindUserData;
        bool shown; // the stream's pictures appear once its headers are taken
    };
    const Case cases[] = {
        {"MPEG-4 2048x1152 after 352x288", "m4v", 2048, 1152, true, false, false},
        {"MPEG-4 2048x1152 behind user data", "m4v", 2048, 1152, true, true, false},
        {"MPEG-4 176x144 behind user data", "m4v", 176, 144, true, true, true},
        {"MPEG-4 704x576 after 352x288", "m4v", 704, 576, true, false, true},
        {"MPEG-4 2048x1152 alone", "m4v", 2048, 1152, false, false, false},
        {"H.263 16CIF 1408x1152 alone", "h263", 1408, 1152, false, false, false},
        {"H.263 4CIF 704x576 alone", "h263", 704, 576, false, false, true},
    };
    const std::string first = zxtest::MakeStream("m4v", 352, 288, 30);
    ASSERT_FALSE(first.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string second = zxtest::MakeStream(c.kind, c.width, c.height, 30);
        ASSERT_FALSE(second.empty());
        std::vector<Frame> frames;
        if (c.afterFirst)
            frames = zxtest::CutMpeg4(zxtest::ReadAll(first));
        const auto more = std::string(c.kind) == "h263" ? zxtest::CutH263(zxtest::ReadAll(second))
                                                        : zxtest::CutMpeg4(zxtest::ReadAll(second));
        // Units from this index on belong to the second stream, which is how its pictures are told
        // from those of the first.
        const size_t firstCount = frames.size();
        for (size_t i = 0; i < more.size(); ++i) {
            Frame f = more[i];
            // Only the first unit is changed. With six bytes of user data in front, the first
            // start code in the unit is no longer that of the headers.
            if (c.behindUserData && i == 0)
                f.insert(f.begin(), {0, 0, 1, 0xB2, 'z', 'x'});
            frames.push_back(f);
        }
        VideoDec d;
        ASSERT_EQ(d.create(), 0);
        int secondPictures = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            int32_t offset = 0;
            while (offset < static_cast<int32_t>(f.size())) {
                const int32_t n = d.decode(f.data() + offset, static_cast<int32_t>(f.size()) - offset);
                // A call that takes nothing just ends this frame and is no failure here, as some
                // cases expect the stream to give no pictures. The count after the loops decides.
                if (n <= 0)
                    break;
                offset += n;
                ZxPicture* picture = nullptr;
                const VideoDec* params = nullptr;
                d.takePicture(&picture, &params);
                if (!picture)
                    continue;
                // The wrapper's parameters and the picture must agree at the moment of the
                // handover, also right around the change of stream.
                ASSERT_EQ(picture->width, params->width) << "frame " << i;
                ASSERT_EQ(picture->height, params->height) << "frame " << i;
                ASSERT_LE(picture->width, kVideoDecMaxWidth);
                ASSERT_LE(picture->height, kVideoDecMaxHeight);
                // The width is checked as well as the index, because a 352x288 picture may still
                // appear while units of the second stream are being fed.
                secondPictures += i >= firstCount && picture->width == c.width ? 1 : 0;
            }
        }
        EXPECT_EQ(secondPictures > 0, c.shown) << secondPictures;
        d.destroy();
    }
}

TEST_F(VideoDecTest, ChangedFlagOnlyForNewValues)
{
    const auto vol = MakeVol({});
    ASSERT_EQ(dec.parseHeader(vol.data(), static_cast<int32_t>(vol.size())), 0);
    EXPECT_EQ(dec.changed, 1);
    // The reader of the flag clears it, and parseHeader() sets it again only when a value differs.
    // The same header parsed twice therefore leaves it at 0.
    dec.changed = 0;
    ASSERT_EQ(dec.parseHeader(vol.data(), static_cast<int32_t>(vol.size())), 0);
    EXPECT_EQ(dec.changed, 0);
    VolFields wide;
    wide.width = 704;
    const auto other = MakeVol(wide);
    ASSERT_EQ(dec.parseHeader(other.data(), static_cast<int32_t>(other.size())), 0);
    EXPECT_EQ(dec.changed, 1);
    EXPECT_EQ(dec.width, 704);
}

TEST_F(VideoDecTest, DataThatIsNotDecoded)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int32_t consumed;
    };
    // The expected number is what decode() reports as taken. Short input and the codes 0x130 and
    // 0x131 give 0, while data that needs an open decoder is passed over whole, so a caller can
    // move on to the next buffer.
    const Case cases[] = {
        {"three bytes", {0, 0, 1}, 0},
        {"visual object sequence end code 0x130", {0, 0, 1, 0x30, 1, 2, 3, 4}, 0},
        {"0x131", {0, 0, 1, 0x31, 1, 2, 3, 4}, 0},
        {"VOP to a closed wrapper", {0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40}, 8},
        {"user data to a closed wrapper", {0, 0, 1, 0xB2, 'a', 'b'}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dec.decode(c.data.data(), static_cast<int32_t>(c.data.size())), c.consumed);
        // All cases share one wrapper, so each must leave it closed for the next to mean anything.
        EXPECT_EQ(dec.open, 0);
        EXPECT_EQ(dec.pictureReady, 0);
    }
    EXPECT_EQ(dec.decode(nullptr, 0), 0);
}

TEST_F(VideoDecTest, StartCodeKinds)
{
    struct Case {
        std::vector<uint8_t> data;
        int32_t kind;
    };
    // The kinds cover ranges for objects (00 to 1F) and layers (20 to 2F), tried at both ends.
    // User data has no kind of its own: the scan goes on past it, finding the VOP behind it or
    // nothing.
    const Case cases[] = {
        {{0, 0, 1, 0xB6}, kStartVop},
        {{9, 9, 0, 0, 1, 0xB3, 0}, kStartGroupOfVops},
        {{0, 0, 1, 0xB0}, kStartSequence},
        {{0, 0, 1, 0xB1}, kStartSequenceEnd},
        {{0, 0, 1, 0xB5}, kStartVisualObject},
        {{0, 0, 1, 0x00}, kStartVideoObject},
        {{0, 0, 1, 0x1F}, kStartVideoObject},
        {{0, 0, 1, 0x20}, kStartVideoObjectLayer},
        {{0, 0, 1, 0x2F}, kStartVideoObjectLayer},
        {{0, 0, 1, 0xB2, 0, 0}, kStartNone},
        {{0, 0, 1, 0xB2, 0, 0, 1, 0xB6}, kStartVop},
        {{0, 0, 1}, kStartNone},
        {{}, kStartNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindStartCodeKind(c.data.data(), static_cast<int32_t>(c.data.size())), c.kind);
    // A null pointer must give no kind even when the length claims four bytes.
    EXPECT_EQ(FindStartCodeKind(nullptr, 4), kStartNone);
}

TEST_F(VideoDecTest, SkipFlagDecodesWithoutOutput)
{
    const std::string path = zxtest::MakeStream("m4v", 352, 288, 30);
    ASSERT_FALSE(path.empty());
    // With the joined cut, frames[0] holds headers and first picture, so a single call both opens
    // the decoder and makes a picture ready.
    const auto frames = zxtest::CutMpeg4Joined(zxtest::ReadAll(path));
    ASSERT_GT(dec.decode(frames[0].data(), static_cast<int32_t>(frames[0].size())), 0);
    EXPECT_EQ(dec.pictureReady, 1);
    EXPECT_TRUE(dec.canContinue());
    dec.setSkip(true);
    // The skipped frame is still consumed, but no picture is offered. wasSkipped() is how a caller
    // tells this from a frame that gave nothing, and switching skip off clears it.
    ASSERT_GT(dec.decode(frames[1].data(), static_cast<int32_t>(frames[1].size())), 0);
    EXPECT_EQ(dec.pictureReady, 0);
    EXPECT_TRUE(dec.wasSkipped());
    dec.setSkip(false);
    EXPECT_FALSE(dec.wasSkipped());
}

TEST_F(VideoDecTest, TwoPicturesInOneCallAreTakenOneAtATime)
{
    const std::string path = zxtest::MakeStream("m4v", 352, 288, 30);
    ASSERT_FALSE(path.empty());
    const auto frames = zxtest::CutMpeg4Joined(zxtest::ReadAll(path));
    Frame both = frames[0];
    both.insert(both.end(), frames[1].begin(), frames[1].end());
    // The call stops at the second picture's start and returns the first frame's size, so the
    // caller has to call again with the remaining bytes or lose that picture.
    EXPECT_EQ(dec.decode(both.data(), static_cast<int32_t>(both.size())), static_cast<int32_t>(frames[0].size()));
    EXPECT_EQ(dec.pictureReady, 1);
}

TEST_F(VideoDecTest, CloseClearsFlushKeepsParameters)
{
    const std::string path = zxtest::MakeStream("m4v", 352, 288, 30);
    ASSERT_FALSE(path.empty());
    const auto frames = zxtest::CutMpeg4Joined(zxtest::ReadAll(path));
    ASSERT_GT(dec.decode(frames[0].data(), static_cast<int32_t>(frames[0].size())), 0);
    ASSERT_EQ(dec.open, 1);
    // flush() closes the decoder but keeps the stream's parameters, and the next header opens it
    // again. close() also puts the parameters back to their start values, width 0 and increment 1.
    dec.flush();
    EXPECT_EQ(dec.open, 0);
    EXPECT_EQ(dec.width, 352);
    EXPECT_EQ(dec.openOnHeader(frames[0].data(), static_cast<int32_t>(frames[0].size())), 1);
    dec.close();
    EXPECT_EQ(dec.open, 0);
    EXPECT_EQ(dec.width, 0);
    EXPECT_EQ(dec.timeIncrement, 1);
}

TEST_F(VideoDecTest, AudioAccelSwitchIsCleared)
{
    // The order matters: the flag is read only after it has been cleared. The CPU flags depend on
    // the machine, so that call is made without checking its result.
    EXPECT_EQ(ClearAudioAccelFlag(), 0);
    EXPECT_FALSE(AudioAccelEnabled());
    (void)ZentrixDecCpuFlags();
}

} // namespace

}  // namespace video_dec_test
