// The GOP decoder and the decoder host: GOPs cut from ffmpeg-made streams and
// fed through a CResultEntry, the display-order map, decoder re-use, the
// classification of stream starts, combined video and audio GOPs, and the
// decoders of the media layer through the maker table (fakes here).
#include <gtest/gtest.h>

#include <deque>

#include <cstring>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/base/AudioDecoderBase.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/DecoderHost.h"
#include "codecs/GopDecoder.h"
#include "codecs/jpeg/JpegDecoder.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "support/TestSupport.h"
#include "tracks/records/ResultEntry.h"

namespace gop_decoder_test {

namespace {

// A GopInput over a CResultEntry, as the stream decoder fills it.
struct Gop {
    CResultEntry entry;
    std::vector<int32_t> kinds;
    GopInput input;

    Gop(const char* fourCC, std::vector<uint8_t> bytes, std::vector<int32_t> pictureKinds)
    {
        entry.data.assign(bytes.data(), bytes.size());
        for (int32_t k : pictureKinds) {
            GopFrameEntry e;
            e.kind = uint32_t(k);
            entry.entries.push_back(e);
        }
        std::memcpy(&entry.description.fourCC, fourCC, 4);
        refresh();
    }
    void refresh()
    {
        kinds.clear();
        for (const GopFrameEntry& e : entry.entries)
            kinds.push_back(int32_t(e.kind));
        input.data = entry.data.size() ? entry.data.data() : nullptr;
        input.length = int32_t(entry.data.size());
        input.kinds = kinds.data();
        input.count = int32_t(kinds.size());
        std::memcpy(input.fourCC, &entry.description.fourCC, 4);
        input.videoLength = entry.videoLength;
        input.singlePicture = entry.singlePicture;
        input.h264Header = entry.setup.data();
        input.h264HeaderLength = entry.setupLength;
    }
};

// Picture kinds of an elementary MPEG video stream in stream order (1 I, 2 P, 4 B).
std::vector<int32_t> pictureKinds(const std::vector<uint8_t>& es)
{
    std::vector<int32_t> kinds;
    for (size_t i = 0; i + 6 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) {
            const int type = (es[i + 5] >> 3) & 7;
            kinds.push_back(type == 3 ? 4 : type);
        }
    return kinds;
}

// Offsets of every sequence header.
std::vector<size_t> sequenceStarts(const std::vector<uint8_t>& es)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3)
            at.push_back(i);
    return at;
}

// Y, U, V of the picture the host's decoder delivered last, display size.
std::vector<uint8_t> lumaOf(CDecoderBase* d, int width, int height)
{
    std::vector<uint8_t> out;
    uint8_t* const* planes = d->GetPlanes();
    const int* pitches = d->GetPlanePitches();
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), planes[0] + y * pitches[0], planes[0] + y * pitches[0] + width);
    return out;
}

// Fakes of the media layer's decoders.
int g_made = 0;
struct FakeVideo : CDecoderBase {
    std::vector<uint8_t> header;
    int count = 0, last = -1;
    CStreamBuffer* buffer = nullptr;
    void SetPictureCount(int c) override { count = c; }
    void SetPosition(int i) override { last = i; }
    bool IsAtLastPicture() override { return last + 1 == count; }
    void SetDeinterlaceMode(int) override {}
    int GetDeinterlaceMode() override { return 0; }
    bool IsReady() override { return true; }
    void GetPictureSize(int* w, int* h) override { *w = *h = 16; }
    int64_t GetFramePeriod() override { return 40000; }
    bool CanHalfSize() override { return false; }
    void SetHalfSizeMode(int) override {}
    int GetHalfSizeMode() override { return 0; }
    void AttachStream(CStreamBuffer* b, bool) override { buffer = b; }
    void SetOutputParams(double, double, double, bool, int, double) override {}
    void ClearPictures() override {}
    void Seek(int64_t, bool) override {}
    int DecodeUpTo(int target, const OutputSurface*, bool, bool, bool, bool) override { return last = target; }
    void RepostPicture(const OutputSurface*) override {}
    bool IsProgressive() override { return true; }
    const int* GetPlanePitches() override { return nullptr; }
    uint8_t* const* GetPlanes() override { return nullptr; }
    CFrameOutput* GetFrameOutput() override { return nullptr; }
    int GetStatistic1() override { return 0; }
    int GetStatistic2() override { return 0; }
    int GetStatistic3() override { return -1; }
};

std::unique_ptr<CDecoderBase> makeFakeVideo(int, int, const uint8_t* header, int length)
{
    ++g_made;
    auto d = std::make_unique<FakeVideo>();
    d->header.assign(header, header + length);
    return d;
}

// Reads every byte the buffer makes readable.
struct FakeAudio : CAudioDecoderBase {
    CStreamBuffer* buffer;
    explicit FakeAudio(CStreamBuffer* b) : buffer(b) {}
    void Attach(CStreamBuffer*, int32_t, bool) override {}
    void Seek(int64_t position, int32_t) override { buffer->Seek(position); }
    bool DecodeFrame(uint8_t* pcm, int32_t* bytes) override
    {
        const uint8_t* p = nullptr;
        int32_t n = 0;
        buffer->GetRemaining(&p, &n);
        n = std::min(n, *bytes);
        std::memcpy(pcm, p, size_t(n));
        buffer->Skip(n);
        *bytes = n;
        return true;
    }
    int64_t GetPosition() override { return 0; }
    int64_t GetTime() override { return 0; }
    int32_t GetSampleRate() override { return 8000; }
    bool IsStereo() override { return false; }
    int32_t GetSamples() override { return 0; }
    int32_t ReadRawFrame(uint8_t*, int32_t) override { return 0; }
};

std::unique_ptr<CAudioDecoderBase> makeFakeAudio(int, CStreamBuffer* buffer)
{
    return std::make_unique<FakeAudio>(buffer);
}

} // namespace

// GOPs of an ffmpeg stream (closed GOPs with B-pictures), each fed on its
// own: picture n in display order equals ffmpeg's (same inverse DCT).
TEST(GopDecoder, ElementaryGopsMatchFfmpeg)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = dir.file("gops.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 18, "-c:v mpeg2video -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000", "mpeg2video"));
    const auto es = oxtest::readFile(file);
    const auto reference = oxtest::ffmpegDecode(file, 176, 144, 1, "xvid");
    auto starts = sequenceStarts(es);
    ASSERT_GE(starts.size(), 3u);
    starts.push_back(es.size());
    CGopDecoder gops;
    CDecoderBase* first = nullptr;
    int shown = 0;
    for (size_t g = 0; g + 1 < starts.size(); ++g) {
        Gop gop("MPG2", {es.begin() + long(starts[g]), es.begin() + long(starts[g + 1])}, {});
        gop.entry.entries.clear();
        for (int32_t k : pictureKinds({es.begin() + long(starts[g]), es.begin() + long(starts[g + 1])})) {
            GopFrameEntry e;
            e.kind = uint32_t(k);
            gop.entry.entries.push_back(e);
        }
        gop.refresh();
        ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
        EXPECT_FALSE(gops.noReorder());
        if (!first)
            first = gops.host().video();
        EXPECT_EQ(gops.host().video(), first); // the same kind keeps its decoder
        for (int n = 0; n < gop.input.count; ++n) {
            ASSERT_EQ(gops.DecodeTo(n, false, false), n);
            EXPECT_EQ(lumaOf(gops.host().video(), 176, 144), reference[size_t(shown)].planes[0]) << shown;
            const int entry = gops.FindPictureEntry();
            ASSERT_GE(entry, 0);
            EXPECT_EQ(gop.kinds[size_t(entry)] == 1, n == 0) << n; // the intra picture is shown first
            ++shown;
        }
    }
    EXPECT_EQ(shown, 18);
    EXPECT_NE(dynamic_cast<CMpegVideoDecoder*>(first), nullptr);
}

// A program stream fed as one GOP: the host reads it through the demultiplexer.
TEST(GopDecoder, ProgramStreamGopMatchesFfmpeg)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = dir.file("gop.vob");
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 12, "-c:v mpeg2video -g 12 -bf 2", "vob"));
    const std::string es = dir.file("gop.m2v");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -i '" + file + "' -c copy -f mpeg2video -y '" + es + "'"), 0);
    const auto reference = oxtest::ffmpegDecode(file, 176, 144, 1, "xvid");
    Gop gop("MPG2", oxtest::readFile(file), pictureKinds(oxtest::readFile(es)));
    ASSERT_EQ(gop.input.count, 12);
    CGopDecoder gops;
    ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
    for (int n = 0; n < 12; ++n) {
        ASSERT_EQ(gops.DecodeTo(n, false, false), n);
        EXPECT_EQ(lumaOf(gops.host().video(), 176, 144), reference[size_t(n)].planes[0]) << n;
    }
}

// Motion-JPEG GOPs of one picture each; another kind replaces the decoder.
TEST(GopDecoder, MotionJpegGops)
{
    if (!oxtest::haveProgram("ffmpeg") || !oxtest::haveProgram("djpeg"))
        OXTEST_MISSING() << "ffmpeg or djpeg is not available";
    oxtest::TempDir dir;
    CGopDecoder gops;
    Gop mpeg("MPG2", {}, {1});
    const std::string m2v = dir.file("one.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(m2v, 64, 48, 1, "-c:v mpeg2video", "mpeg2video"));
    mpeg.entry.data.assign(oxtest::readFile(m2v).data(), oxtest::readFile(m2v).size());
    mpeg.refresh();
    ASSERT_EQ(gops.selectDecoder(&mpeg.input, true), kHostOk);
    ASSERT_NE(dynamic_cast<CMpegVideoDecoder*>(gops.host().video()), nullptr);
    // A single-picture GOP counts one picture whatever its list holds.
    mpeg.entry.entries.resize(3);
    mpeg.entry.entries[1].kind = 2;
    mpeg.entry.entries[2].kind = 4;
    mpeg.entry.singlePicture = 1;
    mpeg.refresh();
    ASSERT_EQ(gops.selectDecoder(&mpeg.input, true), kHostOk);
    EXPECT_EQ(gops.host().pictureCount(), 1);
    EXPECT_TRUE(gops.noReorder());
    ASSERT_EQ(gops.DecodeTo(0, false, false), 0);
    EXPECT_EQ(gops.FindPictureEntry(), 0);
    for (int t = 0; t < 3; ++t) {
        const std::string jpg = dir.file("p" + std::to_string(t) + ".jpg");
        ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25 -vf 'select=eq(n\\," +
                                     std::to_string(t * 7) + ")' -frames:v 1 -c:v mjpeg -y '" + jpg + "'"),
                  0);
        const std::string pgm = dir.file("p.pgm");
        ASSERT_EQ(oxtest::runCommand("djpeg -grayscale -pnm -outfile '" + pgm + "' '" + jpg + "'"), 0);
        const auto grey = oxtest::readFile(pgm);
        Gop gop("MJPG", oxtest::readFile(jpg), {1});
        ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
        ASSERT_NE(dynamic_cast<CJpegDecoder*>(gops.host().video()), nullptr);
        ASSERT_EQ(gops.DecodeTo(0, false, false), 0);
        const auto y = lumaOf(gops.host().video(), 64, 48);
        EXPECT_EQ(std::vector<uint8_t>(grey.end() - 64 * 48, grey.end()), y) << t;
        EXPECT_EQ(gops.FindPictureEntry(), 0);
    }
}

// The display-order map and the picture-list entry of each displayed picture.
TEST(GopDecoder, DisplayOrderMap)
{
    struct Case {
        std::vector<int32_t> kinds;
        bool single;
        std::vector<int32_t> map;    // display position -> stream-order entry
        int firstEntry;              // FindPictureEntry at index 0
        std::vector<int64_t> anchors; // NextAnchor after -1, 0, 1, ...
    };
    const std::vector<Case> cases = {
        {{1, 2, 4, 4}, false, {0, 2, 3, 1}, 0, {0, 3, 3, 3, -1}},
        {{1, 2, 2, 2}, false, {0, 1, 2, 3}, 0, {0, 1, 2, 3, -1}},
        {{4, 1, 4}, false, {0, 2, 1}, 0, {2, 2, 2, -1}}, // a leading bidirectional picture stays in place
        {{1, 4, 4, 2, 4, 4}, false, {1, 2, 0, 4, 5, 3}, 1, {2, 2, 2, 5, 5, 5, -1}},
        {{2, 1, 4}, true, {0, 2, 1}, 1, {-1, -1, -1, -1}}, // single picture: the first intra entry
        {{2, 2}, true, {0, 1}, 0, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        Gop gop("MPG2", {}, c.kinds);
        gop.entry.singlePicture = c.single;
        gop.refresh();
        CGopDecoder gops;
        EXPECT_EQ(gops.FindPictureEntry(), -1);
        ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
        EXPECT_EQ(gops.displayOrder(), c.map);
        for (size_t i = 0; i < c.anchors.size(); ++i)
            EXPECT_EQ(gops.NextAnchor(int64_t(i) - 1), c.anchors[i]) << "after " << int64_t(i) - 1;
        EXPECT_EQ(gops.DecodeTo(0, false, false), -1); // no data, no decoder
        EXPECT_EQ(gops.FindPictureEntry(), c.firstEntry);
        if (!c.single) {
            for (int i = 0; i < int(c.kinds.size()); ++i) {
                gops.DecodeTo(i, false, false);
                EXPECT_EQ(gops.FindPictureEntry(), c.map[size_t(i)]);
            }
            gops.DecodeTo(int64_t(c.kinds.size()), false, false);
            EXPECT_EQ(gops.FindPictureEntry(), -1);
        }
        const bool ordered = c.map == std::vector<int32_t>{0, 1, 2, 3};
        EXPECT_EQ(gops.noReorder(), c.single || ordered);
    }
    // Motion JPEG pictures decode on their own: none is an anchor.
    Gop jpeg("MJPG", {}, {1, 1, 1});
    jpeg.refresh();
    CGopDecoder gops;
    EXPECT_EQ(gops.NextAnchor(-1), -1);
    ASSERT_EQ(gops.selectDecoder(&jpeg.input, true), kHostOk);
    EXPECT_EQ(gops.NextAnchor(-1), -1);
}

// Stream starts: elementary, program stream, and the refused ones.
TEST(GopDecoder, ClassifyStarts)
{
    struct Case {
        uint32_t word;
        int error, inputClass;
    };
    const Case cases[] = {
        {0x000001B3, kHostOk, kInputElementary}, {0x000001B8, kHostOk, kInputProgramStream},
        {0x000001BA, kHostOk, kInputProgramStream}, {0x000001B9, kHostEndCode, -1},
        {0x000001BB, kHostSystemStartCode, -1},  {0x000001FF, kHostSystemStartCode, -1},
        {0x47001000, kHostTransportStream, -1},  {0x000001B7, kHostUnknownStream, -1},
        {0x00000100, kHostUnknownStream, -1},
    };
    for (const Case& c : cases) {
        int inputClass = -1;
        EXPECT_EQ(ClassifyStart(c.word, &inputClass), c.error) << std::hex << c.word;
        EXPECT_EQ(inputClass, c.inputClass) << std::hex << c.word;
    }
    // A transport stream is refused and leaves no decoder.
    CGopDecoder gops;
    Gop ts("MPG2", {0x47, 0x40, 0x00, 0x10, 0, 0, 0, 0}, {1});
    EXPECT_EQ(gops.selectDecoder(&ts.input, true), kHostTransportStream);
    EXPECT_EQ(gops.host().video(), nullptr);
    EXPECT_EQ(gops.DecodeTo(0, false, false), -1);
    // A kind without a registered maker has no decoder.
    Gop mpeg4("MPG4", {0, 0, 1, 0xB0}, {1});
    EXPECT_EQ(gops.selectDecoder(&mpeg4.input, true), kHostUnknownStream);
    EXPECT_EQ(gops.host().video(), nullptr);
}

// "MP2V": the video part goes to the MPEG video decoder, the rest to an MPEG
// audio decoder whose reads are whole frames; a video length outside the data
// is refused with nothing fed.
TEST(GopDecoder, CombinedVideoAndAudio)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string m2v = dir.file("v.m2v"), mp2 = dir.file("a.mp2");
    ASSERT_TRUE(oxtest::makeMpegStream(m2v, 64, 48, 3, "-c:v mpeg2video", "mpeg2video"));
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.2 "
                                 "-c:a mp2 -b:a 128k -f mp2 -y '" + mp2 + "'"),
              0);
    auto video = oxtest::readFile(m2v);
    ASSERT_GT(video.size(), 1000u);
    video.resize(1000);
    const auto audio = oxtest::readFile(mp2);
    std::vector<uint8_t> data = video;
    data.insert(data.end(), audio.begin(), audio.end());
    Gop gop("MP2V", data, {1, 2, 2});
    gop.entry.videoLength = 1000;
    gop.refresh();
    CGopDecoder gops;
    ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
    ASSERT_NE(gops.host().video(), nullptr);
    EXPECT_EQ(gops.host().videoKind(), 0);
    EXPECT_EQ(gops.host().videoBuffer().end(), 1000);
    ASSERT_EQ(gops.selectDecoder(&gop.input, false), kHostOk);
    EXPECT_EQ(gops.host().audioKind(), 4);
    EXPECT_EQ(gops.host().audioOutput(), CDecoderHost::kAudioMpeg);
    // 128 kbit/s at 48 kHz: frames of 384 bytes.
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* frame = nullptr;
        int32_t length = 0;
        ASSERT_TRUE(gops.ReadAudio(&frame, &length));
        ASSERT_EQ(length, 384);
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + length),
                  std::vector<uint8_t>(audio.begin() + long(at), audio.begin() + long(at + 384)));
        at += 384;
    }
    const uint8_t* none = nullptr;
    int32_t length = -1;
    EXPECT_FALSE(gops.ReadSecondAudio(&none, &length));
    EXPECT_EQ(length, 0);

    struct Bad {
        int32_t videoLength;
    };
    for (Bad b : {Bad{-1}, Bad{int32_t(data.size()) + 1}}) {
        CGopDecoder fresh;
        gop.entry.videoLength = b.videoLength;
        gop.refresh();
        EXPECT_EQ(fresh.selectDecoder(&gop.input, true), kHostUnknownStream) << b.videoLength;
        EXPECT_EQ(fresh.selectDecoder(&gop.input, false), kHostUnknownStream) << b.videoLength;
        EXPECT_EQ(fresh.host().video(), nullptr);
        EXPECT_EQ(fresh.host().audio1(), nullptr);
    }
}

// Decoders of the media layer: H.264 re-made only when the parameter sets
// change; the GSM pair reads every byte of its audio.
TEST(GopDecoder, MediaLayerDecoders)
{
    RegisterVideoDecoderMaker(9, &makeFakeVideo);
    RegisterVideoDecoderMaker(5, &makeFakeVideo);
    RegisterAudioDecoderMaker(&makeFakeAudio);
    g_made = 0;
    CGopDecoder gops;
    const uint8_t headerA[] = {0, 0, 0, 1, 0x67, 1, 2, 3};
    const uint8_t headerB[] = {0, 0, 0, 1, 0x67, 1, 2, 4};
    struct Step {
        const uint8_t* header;
        int made;
    };
    const Step steps[] = {{headerA, 1}, {headerA, 1}, {headerB, 2}, {headerB, 2}, {headerA, 3}};
    for (const Step& s : steps) {
        Gop gop("H264", {0, 0, 0, 1, 0x65, 0x88}, {1, 2});
        gop.entry.SetSetup(s.header, 8);
        gop.refresh();
        ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
        EXPECT_EQ(g_made, s.made);
        auto* fake = dynamic_cast<FakeVideo*>(gops.host().video());
        ASSERT_NE(fake, nullptr);
        EXPECT_EQ(fake->header, std::vector<uint8_t>(s.header, s.header + 8));
        EXPECT_EQ(gops.DecodeTo(1, false, false), 1);
    }

    // The audio pair of "MPP4" sees the whole audio block, last byte too.
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Gop gop("MPP4", bytes, {1});
    ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
    ASSERT_EQ(gops.selectDecoder(&gop.input, false), kHostOk);
    EXPECT_EQ(gops.host().audioOutput(), CDecoderHost::kAudioPair);
    const uint8_t* out = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(gops.ReadAudio(&out, &length));
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), bytes);
    EXPECT_FALSE(gops.ReadSecondAudio(&out, &length)); // the first read took all of it

    // Reset drops both sides.
    gops.Reset();
    EXPECT_EQ(gops.host().video(), nullptr);
    EXPECT_EQ(gops.host().audio1(), nullptr);
    RegisterVideoDecoderMaker(9, nullptr);
    RegisterVideoDecoderMaker(5, nullptr);
    RegisterAudioDecoderMaker(nullptr);
}

TEST(GopDecoder, ValueHolder)
{
    CValueHolder holder;
    EXPECT_EQ(holder.get(), 0);
    holder.set(-7);
    EXPECT_EQ(holder.get(), -7);
}

// "DCFM": the splitter gathers a motion-JPEG video stream and an MPEG audio
// stream; each side goes to its decoder.
TEST(GopDecoder, DcfmGop)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string jpg = dir.file("d.jpg"), mp2 = dir.file("d.mp2");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=48x32:rate=25 -frames:v 1 "
                                 "-c:v mjpeg -y '" + jpg + "'"),
              0);
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=48000 -t 0.05 -c:a mp2 "
                                 "-b:a 128k -f mp2 -y '" + mp2 + "'"),
              0);
    const auto picture = oxtest::readFile(jpg), sound = oxtest::readFile(mp2);
    // Packets: codec, stream, extra header length, four bytes, payload length (big-endian).
    auto packet = [](std::vector<uint8_t>& out, uint8_t codec, uint8_t stream, const std::vector<uint8_t>& body) {
        const uint32_t n = uint32_t(body.size());
        const uint8_t head[12] = {codec, stream, 0, 0, 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16),
                                  uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), head, head + 12);
        out.insert(out.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> data;
    packet(data, 4, 0, picture);
    packet(data, 5, 1, sound);
    Gop gop("DCFM", data, {1});
    CGopDecoder gops;
    ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
    ASSERT_NE(dynamic_cast<CJpegDecoder*>(gops.host().video()), nullptr);
    ASSERT_EQ(gops.DecodeTo(0, false, false), 0);
    int w = 0, h = 0;
    gops.host().video()->GetPictureSize(&w, &h);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 32);
    ASSERT_EQ(gops.selectDecoder(&gop.input, false), kHostOk);
    EXPECT_EQ(gops.host().audioKind(), 4);
    const uint8_t* frame = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(gops.ReadAudio(&frame, &length));
    ASSERT_EQ(length, 384);
    EXPECT_EQ(std::memcmp(frame, sound.data(), 384), 0);
}

// A 176 x 144 MPEG-2 elementary stream made by ffmpeg, its decode by
// ffmpeg, and its GOPs cut at the sequence headers.
struct MadeStream {
    std::vector<uint8_t> es;
    std::vector<oxtest::YuvPicture> reference;
    std::vector<std::vector<uint8_t>> gops;
};

bool makeStream(const std::string& gopOptions, int pictures, MadeStream& out)
{
    oxtest::TempDir dir;
    const std::string file = dir.file("gops.m2v");
    if (!oxtest::makeMpegStream(file, 176, 144, pictures,
                                "-c:v mpeg2video -sc_threshold 1000000000 " + gopOptions, "mpeg2video"))
        return false;
    out.es = oxtest::readFile(file);
    out.reference = oxtest::ffmpegDecode(file, 176, 144, 1, "xvid");
    auto starts = sequenceStarts(out.es);
    starts.push_back(out.es.size());
    for (size_t g = 0; g + 1 < starts.size(); ++g)
        out.gops.emplace_back(out.es.begin() + long(starts[g]), out.es.begin() + long(starts[g + 1]));
    return out.reference.size() == size_t(pictures);
}

// Playing forward across GOPs (continuous): every picture in display order
// is ffmpeg's, the leading bidirectional pictures of an open GOP with the
// reference of the GOP before, and each GOP's last picture without the next
// GOP's data. A first continuous call starts afresh.
struct ContinuousCase {
    const char* name;
    const char* options;
};

class GopDecoderContinuous : public ::testing::TestWithParam<ContinuousCase> {};

TEST_P(GopDecoderContinuous, PicturesMatchFfmpegAcrossGops)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    constexpr int kPictures = 20;
    MadeStream m;
    ASSERT_TRUE(makeStream(GetParam().options, kPictures, m));
    ASSERT_GE(m.gops.size(), 2u);
    CGopDecoder gops;
    int shown = 0;
    for (const std::vector<uint8_t>& bytes : m.gops) {
        Gop gop("MPG2", bytes, pictureKinds(bytes));
        ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
        for (int n = 0; n < gop.input.count; ++n, ++shown) {
            ASSERT_EQ(gops.DecodeTo(n, true, false), n) << "picture " << shown;
            EXPECT_EQ(lumaOf(gops.host().video(), 176, 144), m.reference[size_t(shown)].planes[0])
                << "picture " << shown;
        }
    }
    EXPECT_EQ(shown, kPictures);
}

const ContinuousCase kContinuousCases[] = {
    {"OpenGops", "-g 6 -bf 2"},
    {"ClosedGops", "-g 6 -bf 2 -flags +cgop"},
    {"OpenGopsOneBidirectional", "-g 5 -bf 1"},
};

INSTANTIATE_TEST_SUITE_P(Forms, GopDecoderContinuous, ::testing::ValuesIn(kContinuousCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program-stream GOP delivers its pictures only with a presentation time:
// the intra picture that starts decoding needs a stamp, and the pictures
// after it take the running time. Without any stamp nothing is delivered.
TEST(GopDecoder, ProgramStreamGopNeedsAStampToStart)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    constexpr int kPictures = 8;
    MadeStream m;
    ASSERT_TRUE(makeStream("-g 8 -bf 2 -flags +cgop", kPictures, m));
    const std::vector<uint8_t>& es = m.es;
    const auto& reference = m.reference;
    struct Case {
        const char* name;
        bool stampFirst;
        int delivered; // DecodeTo's result for every picture, -1 for none
    };
    const Case cases[] = {{"first packet stamped", true, 0}, {"no stamp", false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> chunks;
        std::vector<int64_t> pts;
        for (size_t at = 0; at < es.size(); at += 500) {
            chunks.emplace_back(es.begin() + long(at), es.begin() + long(std::min(es.size(), at + 500)));
            pts.push_back(at == 0 && c.stampFirst ? 90000 : -1);
        }
        Gop gop("MPG2", oxtest::programStream(chunks, pts), pictureKinds(es));
        CGopDecoder gops;
        ASSERT_EQ(gops.selectDecoder(&gop.input, true), kHostOk);
        for (int n = 0; n < kPictures; ++n) {
            const int got = gops.DecodeTo(n, false, false);
            if (c.delivered < 0) {
                EXPECT_EQ(got, -1) << n;
                continue;
            }
            ASSERT_EQ(got, n);
            EXPECT_EQ(lumaOf(gops.host().video(), 176, 144), reference[size_t(n)].planes[0]) << n;
        }
    }
}

// A GOP left before its last picture, played on into the next open GOP:
// once a picture after the anchor before its final reference was delivered
// (or that anchor itself), the final reference was decoded on the way, and
// the next GOP's leading bidirectional pictures are shown from it; left
// before that, the next GOP starts afresh at its intra picture and shows no
// picture of the GOP before. In display order the GOPs of "-g 6 -bf 2" are
// I0 B1 B2 P3, then B4 B5 I6 B7 B8 P9, then B10 B11 I12 ...
struct LeftEarlyCase {
    const char* name;
    size_t left;    // the GOP left early (the ones before it are played whole)
    int lastShown;  // its last picture shown
    int nextShown;  // the picture the next GOP shows first
};

class GopDecoderLeftEarly : public ::testing::TestWithParam<LeftEarlyCase> {};

TEST_P(GopDecoderLeftEarly, NextOpenGopShowsWhatTheReferenceAllows)
{
    const LeftEarlyCase& c = GetParam();
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    MadeStream m;
    ASSERT_TRUE(makeStream("-g 6 -bf 2", 18, m));
    ASSERT_GE(m.gops.size(), c.left + 2);
    std::deque<Gop> gops; // each GOP's input points into it: never moved
    size_t base = 0;
    for (size_t g = 0; g <= c.left + 1; ++g) {
        gops.emplace_back("MPG2", m.gops[g], pictureKinds(m.gops[g]));
        if (g <= c.left)
            base += gops.back().kinds.size();
    }
    ASSERT_EQ(gops.back().kinds.size() > 2 ? gops.back().kinds[1] : 0, 4) << "the next GOP is open";
    CGopDecoder decoder;
    for (size_t g = 0; g < c.left; ++g) {
        ASSERT_EQ(decoder.selectDecoder(&gops[g].input, true), kHostOk);
        for (int n = 0; n < static_cast<int>(gops[g].kinds.size()); ++n)
            ASSERT_EQ(decoder.DecodeTo(n, true, false), n);
    }
    ASSERT_EQ(decoder.selectDecoder(&gops[c.left].input, true), kHostOk);
    for (int n = 0; n <= c.lastShown; ++n)
        ASSERT_EQ(decoder.DecodeTo(n, true, false), n);
    ASSERT_EQ(decoder.selectDecoder(&gops.back().input, true), kHostOk);
    ASSERT_EQ(decoder.DecodeTo(0, true, false), c.nextShown);
    EXPECT_EQ(lumaOf(decoder.host().video(), 176, 144), m.reference[base + static_cast<size_t>(c.nextShown)].planes[0]);
}

const LeftEarlyCase kLeftEarlyCases[] = {
    {"AfterTheLastBPictureBeforeTheFinalReference", 0, 2, 0},
    {"AtTheAnchorBeforeTheFinalReference", 1, 2, 0},
    {"BeforeTheAnchorBeforeTheFinalReference", 1, 1, 2},
    {"AtTheFirstPicture", 1, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, GopDecoderLeftEarly, ::testing::ValuesIn(kLeftEarlyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace gop_decoder_test
