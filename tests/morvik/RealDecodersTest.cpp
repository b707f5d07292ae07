// Morvik with its real decoders, through the exports of the loaded library:
// streams of coded pictures and audio frames play with a decode callback, and
// every picture and PCM block equals what the decoders give when called
// directly on the same frames.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "G7221Frames.h"
#include "G729Frames.h"
#include "SignatureSupport.h"
#include "morvik/Morvik.h"
#include "morvik/decoders/DecoderEntries.h"
#include "morvik/decoders/audio/AudioDecoders.h"
#include "morvik_stream/MorvikStreamWriter.h"
#include "support/TestSupport.h"
#include "tools/h264kind/H264KindEncoder.h"
#include "tools/mpeg4kind/Mpeg4KindEncoder.h"

namespace real_decoders_test {

using morvikstream::GroupSpec;
using morvikstream::HeaderOptions;
using morvikstream::StreamWriter;

namespace {

// The library's exports, looked up in the loaded libMorvik.so (its own engine
// with the real decoders, apart from the test's static copy).
struct Library {
// Declares a member with the type the header gives the export and loads the symbol of the same
// name, so a changed signature in the header carries over to the pointer.
#define MORVIK_EXPORT(name) decltype(&Vubo_Strova_##name) name = load<decltype(&Vubo_Strova_##name)>("Vubo_Strova_" #name)
    // Must stay the first member: members are initialised in the order they are declared, and each
    // load below reads handle. RTLD_NOW makes an unresolved function fail here and not in the
    // middle of a test; RTLD_LOCAL keeps the library's symbols out of the lookups of others.
    void* handle = dlopen(MORVIK_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F load(const char* name)
    {
        // Gives null both when the library did not load and when it lacks the symbol; ok() tells
        // the fixture about either.
        return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    }
    MORVIK_EXPORT(OpenStream);
    MORVIK_EXPORT(CloseStream);
    MORVIK_EXPORT(Play);
    MORVIK_EXPORT(Stop);
    MORVIK_EXPORT(InputData);
    MORVIK_EXPORT(SetDecCallBackMend);
    MORVIK_EXPORT(SetDecCBStream);
    MORVIK_EXPORT(SetDecodeFrameType);
    MORVIK_EXPORT(ThrowBFrameNum);
    MORVIK_EXPORT(GetThrowBFrameCallBack);
    MORVIK_EXPORT(GetLastError);
    MORVIK_EXPORT(SetCheckWatermarkCallBack);
#undef MORVIK_EXPORT
    // Every pointer loaded above has to be listed here, as the tests call them without a check of
    // their own.
    bool ok() const
    {
        return handle && OpenStream && CloseStream && Play && Stop && InputData && SetDecCallBackMend &&
               SetDecCBStream && SetDecodeFrameType && ThrowBFrameNum && GetThrowBFrameCallBack && GetLastError &&
               SetCheckWatermarkCallBack;
    }
};

Library& lib()
{
    static Library* l = new Library; // stays loaded: ports may still be winding down at exit
    return *l;
}

// What the decode and throw callbacks received.
class Received {
public:
    // Type 3 is a picture and any other type is filed as audio. The bytes are copied under the
    // lock, so the comparison does not depend on how long the buffer lives.
    static void onDecode(int32_t, const uint8_t* buffer, int32_t size, const MorvikFrameInfo* info, uintptr_t user,
                         int32_t)
    {
        auto* self = reinterpret_cast<Received*>(user);
        std::lock_guard lock(self->m_lock);
        (info->type == 3 ? self->m_pictures : self->m_audio).emplace_back(buffer, buffer + size);
        self->m_cond.notify_all();
    }
    // Counts are kept in order of arrival, which lets a test compare them with the groups of its
    // stream one by one.
    static void onThrow(int32_t, int32_t count, uintptr_t user)
    {
        auto* self = reinterpret_cast<Received*>(user);
        std::lock_guard lock(self->m_lock);
        self->m_throws.push_back(count);
        self->m_cond.notify_all();
    }
    uintptr_t user() { return reinterpret_cast<uintptr_t>(this); }
    // Holds once both lists have at least the wanted lengths; 0 leaves a kind out of the wait.
    // More may have arrived by then, so callers compare the exact sizes afterwards. False means
    // the time ran out.
    bool wait(size_t pictures, size_t audio, int timeoutMs = 10000)
    {
        std::unique_lock lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_pictures.size() >= pictures && m_audio.size() >= audio; });
    }
    // Returns a copy, as the callback may still append while the test looks at the pictures.
    std::vector<std::vector<uint8_t>> pictures()
    {
        std::lock_guard lock(m_lock);
        return m_pictures;
    }
    std::vector<std::vector<uint8_t>> audio()
    {
        std::lock_guard lock(m_lock);
        return m_audio;
    }
    std::vector<int32_t> throws()
    {
        std::lock_guard lock(m_lock);
        return m_throws;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<std::vector<uint8_t>> m_pictures;
    std::vector<std::vector<uint8_t>> m_audio;
    std::vector<int32_t> m_throws;
};

// One group of coded frames (headers and payloads back to back).
struct CodedGroup {
    // 0x1001 is a key picture alone, 0x1003 a P alone, 0x1004 a P with one B and 0x1005 a P with
    // two B.
    int32_t type = 0x1001;
    std::vector<uint8_t> frames;
    int32_t width = 0;
    int32_t height = 0;
    // The P or key picture plus its B pictures; writeGroups moves the frame number on by this
    // much.
    int32_t pictures = 1;
};

// n pictures of an ffmpeg test source, yuv420p; empty without ffmpeg.
std::vector<uint8_t> sourcePictures(int w, int h, int n, const char* source = "testsrc2")
{
    if (!oxtest::haveProgram("ffmpeg"))
        return {};
    oxtest::TempDir dir;
    const std::string file = dir.file("src.yuv");
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + std::string(source) + "=size=" + std::to_string(w) +
                            "x" + std::to_string(h) + ":rate=25 -frames:v " + std::to_string(n) +
                            " -pix_fmt yuv420p -f rawvideo " + file;
    if (oxtest::runCommand(cmd) != 0)
        return {};
    auto bytes = oxtest::readFile(file);
    // A file of the wrong length counts as no source at all, so the encoders never read past its
    // end. Seven pictures of 352x288 must give 7 * 152064 = 1064448 bytes.
    return bytes.size() == size_t(w) * size_t(h) * 3 / 2 * size_t(n) ? bytes : std::vector<uint8_t>{};
}

// H.264-kind groups: a key group, a P group, P with one B and P with two B.
std::vector<CodedGroup> h264Groups(int w, int h, int qp, int repeats = 1, const std::vector<uint8_t>& userData = {})
{
    // Places are display positions in the source. The anchor is the key or P picture, and its B
    // pictures are shown before it although they are coded after it.
    struct Planned {
        int32_t type;
        int anchor;
        std::vector<int> bFrames;
    };
    std::vector<Planned> plan;
    int base = 0;
    // One round uses 1 + 1 + 2 + 3 = 7 source pictures. After the loop base is the total, 14 for
    // two rounds, and serves as the number of pictures to make.
    for (int r = 0; r < repeats; ++r, base += 7) {
        plan.push_back({0x1001, base, {}});
        plan.push_back({0x1003, base + 1, {}});
        plan.push_back({0x1004, base + 3, {base + 2}});
        plan.push_back({0x1005, base + 6, {base + 4, base + 5}});
    }
    const std::vector<uint8_t> src = sourcePictures(w, h, base);
    if (src.empty())
        return {};
    h264kind::H264KindEncoder enc(w, h, qp, uint32_t(qp * 7 + w),
                                  (oxtest::sourceDir() / ".." / "shared" / "standards" / "h264.txt").string());
    // An encoder that is not ready gives an empty list, the same answer as a missing ffmpeg; the
    // tests report both as missing.
    if (!enc.ok())
        return {};
    // Has to come before the first encode, as the key picture that carries the data is the first
    // one coded.
    if (!userData.empty())
        enc.embedUserData(userData);
    const size_t pictureBytes = size_t(w) * size_t(h) * 3 / 2;
    std::vector<CodedGroup> out;
    for (const Planned& p : plan) {
        CodedGroup g{p.type, {}, w, h, int32_t(p.bFrames.size()) + 1};
        const int groupSize = int(p.bFrames.size()) + 1;
        auto add = [&](int type, int display, int bNumber) {
            // The display position both picks the source picture and goes to the encoder, so it
            // can place a picture that is coded out of display order.
            const auto e = enc.encode(type, src.data() + size_t(display) * pictureBytes, display, groupSize, bNumber);
            g.frames.insert(g.frames.end(), e.frame.begin(), e.frame.end());
        };
        // The anchor is coded first because the B pictures need it. In the first round's 0x1005
        // group, picture 6 is coded as P, then pictures 4 and 5 as B with the numbers 1 and 2.
        add(p.type == 0x1001 ? h264kind::kI : h264kind::kP, p.anchor, 0);
        for (size_t i = 0; i < p.bFrames.size(); ++i)
            add(h264kind::kB, p.bFrames[i], int(i) + 1);
        out.push_back(std::move(g));
    }
    return out;
}

// The same three values go to the encoder, into the group headers and to the direct decoder.
// Changing them in one place only would make the port and the reference work from different
// numbers.
constexpr int32_t kMpeg4QpI = 15, kMpeg4QpP = 15, kMpeg4QpB = 20;

// MPEG-4-kind groups: an intra group, a P group and P with two B.
std::vector<CodedGroup> mpeg4Groups(int w, int h, int repeats = 1)
{
    // A round shows five pictures: the intra picture 0, the P picture 1, the B pictures 2 and 3,
    // and the P picture 4.
    const int n = 5 * repeats;
    const std::vector<uint8_t> src = sourcePictures(w, h, n);
    if (src.empty())
        return {};
    const size_t luma = size_t(w) * size_t(h);
    auto picture = [&](int i) {
        mpeg4kind::ModelPicture p(w, h);
        // A yuv420p picture is the luma plane followed by two chroma planes of a quarter of its
        // size. For 176x144 that is 25344 + 6336 + 6336 = 38016 bytes, so picture 2 starts at byte
        // 76032.
        const uint8_t* f = src.data() + luma * 3 / 2 * size_t(i);
        p.y.assign(f, f + luma);
        p.cb.assign(f + luma, f + luma + luma / 4);
        p.cr.assign(f + luma + luma / 4, f + luma * 3 / 2);
        return p;
    };
    mpeg4kind::EncoderSettings s;
    s.width = w;
    s.height = h;
    s.qpI = kMpeg4QpI;
    s.qpP = kMpeg4QpP;
    s.qpB = kMpeg4QpB;
    s.quarterSample = false; // the port's record: no quarter samples, B pictures deblocked
    s.deblockB = true;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    // The port hands frames of the kinds key, P and B; the decoder reads the lengths.
    auto typed = [](std::vector<uint8_t> frames, std::initializer_list<uint16_t> types) {
        // Walks the frames of a group and writes a new type into each header. A header is 20 bytes
        // with the payload length in its last four, low byte first, so after a payload of 300
        // bytes the next header is at 320. The list must name exactly as many types as there are
        // frames: a longer one would run past the end.
        size_t at = 0;
        for (uint16_t t : types) {
            // The type is stored low byte first: 0x1004 becomes the bytes 04 10.
            frames[at] = uint8_t(t);
            frames[at + 1] = uint8_t(t >> 8);
            const size_t length = size_t(frames[at + 16]) | size_t(frames[at + 17]) << 8 |
                                  size_t(frames[at + 18]) << 16 | size_t(frames[at + 19]) << 24;
            at += 20 + length;
        }
        return frames;
    };
    std::vector<CodedGroup> out;
    for (int r = 0; r < repeats; ++r) {
        const int b = 5 * r;
        out.push_back({0x1001, typed(mpeg4kind::MakeGroup({enc.intra(picture(b))}), {0x1003}), w, h, 1});
        out.push_back({0x1003, typed(mpeg4kind::MakeGroup({enc.p(picture(b + 1))}), {0x1004}), w, h, 1});
        // The encoder is called in coding order. The P picture at display position b + 4 comes
        // first, then the B pictures at b + 2 and b + 3, which lie between it and the P picture
        // before.
        std::vector<std::vector<uint8_t>> pb{enc.p(picture(b + 4))};
        pb.push_back(enc.b(picture(b + 2), 1));
        pb.push_back(enc.b(picture(b + 3), 2));
        out.push_back({0x1005, typed(mpeg4kind::MakeGroup(pb), {0x1004, 0x1005, 0x1005}), w, h, 3});
    }
    return out;
}

// A video decoder created and called as a port does, for the reference.
class DirectVideo {
public:
    // Both sides are rounded up to whole macroblocks of 16: 352 stays as it is, 100 would become
    // 112. throwLevel is how many B pictures a group may keep, so 2 leaves none out and 0 keeps
    // just the anchor.
    DirectVideo(bool h264, int w, int h, int32_t throwLevel = 2) : m_h264(h264), m_w((w + 15) & ~15), m_h((h + 15) & ~15)
    {
        DecoderCreateParams params;
        params.words[DecoderCreateParams::kParamA] = 15;
        params.words[DecoderCreateParams::kParamB] = 15;
        params.words[DecoderCreateParams::kParamC] = 20;
        params.words[DecoderCreateParams::kFramesPerSecond] = 25;
        params.words[DecoderCreateParams::kOption1] = 1;
        params.words[DecoderCreateParams::kPaddedWidth] = m_w;
        params.words[DecoderCreateParams::kPaddedHeight] = m_h;
        // The selector follows the SSE2 flag of the CPU the test runs on.
        params.words[DecoderCreateParams::kKernelSelector] = (GetCpuFeatures(nullptr) & kCpuSse2) ? 0x10002 : 0x10001;
        if (m_h264) {
            // The H.264 decoder works in memory the caller provides, so the order is fixed: ask
            // for the size, allocate, put the pointer into the same params, then create. The
            // MPEG-4 decoder is created without such a block and m_memory stays null.
            H264Dec_GetMemSize(&params);
            const size_t bytes = size_t(params.words[DecoderCreateParams::kMemorySize]);
            // aligned_alloc wants a size that is a multiple of the alignment, so the size is
            // rounded up: 1000 bytes become 1024.
            m_memory = std::aligned_alloc(64, (bytes + 63) & ~size_t(63));
            params.memory = m_memory;
            m_decoder = H264Dec_Create(&params);
            H264Dec_SetThrowLevel(m_decoder, throwLevel);
            H264Dec_SetOption2(m_decoder, 0);
        } else {
            m_decoder = Mpeg4Dec_Create(&params);
            Mpeg4Dec_SetMode(m_decoder, throwLevel);
        }
        // Room for four pictures, one more than decode reads back.
        m_output.resize(pictureBytes() * 4);
    }
    ~DirectVideo()
    {
        if (m_h264)
            H264Dec_Destroy(m_decoder);
        else
            Mpeg4Dec_Free(m_decoder);
        // Freed after the decoder is destroyed, since the H.264 decoder lives in this block. For
        // MPEG-4 the pointer is null and free does nothing.
        std::free(m_memory);
    }
    // A copy would destroy the decoder and free its memory a second time.
    DirectVideo(const DirectVideo&) = delete;
    DirectVideo& operator=(const DirectVideo&) = delete;

    bool ok() const { return m_decoder != nullptr; }
    size_t pictureBytes() const { return size_t(m_w) * size_t(m_h) * 3 / 2; }
    // Decodes one group and returns its pictures, or an empty list when the decoder refuses the
    // group. Groups must be passed in stream order, because P and B pictures build on what the
    // same decoder gave before.
    std::vector<std::vector<uint8_t>> decode(const CodedGroup& g)
    {
        if (!m_h264)
            Mpeg4Dec_SetOutput(m_decoder, kMpeg4QpI, kMpeg4QpP, kMpeg4QpB);
        // The result is the number of pictures written. With 0 or a negative value the loop below
        // does not run, which is how a refused group ends up as an empty list.
        const int32_t n = (m_h264 ? H264Dec_Decode : Mpeg4Dec_Decode)(m_decoder, g.frames.data(),
                                                                       int32_t(g.frames.size()), g.type, m_output.data());
        std::vector<std::vector<uint8_t>> out;
        // Pictures lie back to back in the output, so picture 2 of a 176x144 group starts at 2 *
        // 38016 = 76032.
        for (int32_t i = 0; i < std::min(n, 3); ++i)
            out.emplace_back(m_output.begin() + long(pictureBytes() * size_t(i)),
                             m_output.begin() + long(pictureBytes() * size_t(i + 1)));
        return out;
    }

private:
    bool m_h264;
    int32_t m_w, m_h;
    void* m_memory = nullptr;
    void* m_decoder = nullptr;
    std::vector<uint8_t> m_output;
};

// The default version keeps the size of the stream header; the size change test passes 0x20040309
// instead.
HeaderOptions videoHeader(bool h264, int w, int h, uint32_t version = 0x20040308)
{
    HeaderOptions o;
    o.magic = h264 ? morvikstream::kMagicH264 : morvikstream::kMagicMpeg4;
    o.version = version;
    o.width = uint16_t(w);
    o.height = uint16_t(h);
    return o;
}

// Writes the coded groups as a stream: frame numbers, stamps and size words follow on.
void writeGroups(StreamWriter& w, const std::vector<CodedGroup>& groups, int32_t& frameNumber)
{
    for (const CodedGroup& c : groups) {
        GroupSpec g;
        g.type = c.type;
        g.frameNumber = frameNumber;
        // Integer division cuts the fraction off: frame 1 gets the stamp 2, frame 3 gets 7 and
        // frame 25 gets 64.
        g.stamp = frameNumber * 64 / 25;
        // Width in the low half and height in the high half: 352x288 gives 0x01200160.
        g.sizeWord = uint32_t(c.width) | uint32_t(c.height) << 16;
        g.specialMarker = kMpeg4QpI;
        g.special1 = kMpeg4QpP;
        g.special2 = kMpeg4QpB;
        // Counts pictures and not groups: the H.264 groups of 1, 1, 2 and 3 pictures get the
        // numbers 0, 1, 2 and 4, and 7 is left for what follows. The caller's variable is changed,
        // so several calls can continue one stream.
        frameNumber += c.pictures;
        // A fatal assertion only compiles in a function returning void, and it leaves this
        // function but not the calling test.
        ASSERT_TRUE(w.codedGroup(g, c.frames));
    }
}

// Writes the first group, a key group of one picture, once more. The decode
// thread takes groups in order, so when its picture has arrived every group
// before it has given all it gives.
void writeLastMarker(StreamWriter& w, const std::vector<CodedGroup>& groups, int32_t& frameNumber)
{
    // The tests wait for exactly one picture more than they expect, so the marker must give one,
    // and a key picture decodes to the same bytes whatever came before it.
    ASSERT_TRUE(groups.front().type == 0x1001 && groups.front().pictures == 1);
    writeGroups(w, {groups.front()}, frameNumber);
}

// A port of the loaded library, closed at the end of the scope.
class LibPort {
public:
    // The port holds the address of r until it is closed, so r must be declared before the
    // LibPort: locals are destroyed in reverse order, and the port then closes while r still
    // exists.
    LibPort(int32_t port, const std::vector<uint8_t>& stream, Received& r, int32_t streams = 3) : m_port(port)
    {
        Library& l = lib();
        // Only the header is handed over here; push sends the rest. The chain stops at the first
        // call that fails, so the error read below belongs to that call.
        m_ok = l.OpenStream(port, stream.data(), morvikstream::kHeaderBytes, 4 << 20) == 1 &&
               l.SetDecCallBackMend(port, Received::onDecode, r.user()) == 1 &&
               l.SetDecCBStream(port, streams) == 1 && l.GetThrowBFrameCallBack(port, Received::onThrow, r.user()) == 1;
        if (!m_ok)
            m_error = l.GetLastError(port);
    }
    bool play() { return lib().Play(m_port, 0) == 1; }
    bool push(const std::vector<uint8_t>& stream)
    {
        // Skips the header, which the port already got when it was opened.
        return lib().InputData(m_port, stream.data() + morvikstream::kHeaderBytes,
                               int32_t(stream.size() - morvikstream::kHeaderBytes)) == 1;
    }
    ~LibPort()
    {
        // Runs however the test ends, also after a failed assertion, so the next test or loop pass
        // can open the same port number again.
        lib().Stop(m_port);
        lib().CloseStream(m_port);
    }
    bool ok() const { return m_ok; }
    int32_t error() const { return m_error; }
    int32_t port() const { return m_port; }

private:
    int32_t m_port;
    bool m_ok = false;
    int32_t m_error = 0;
};

class MorvikRealDecoders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can call the
        // loaded pointers directly.
        if (!lib().ok())
            GTEST_FAIL() << "libMorvik.so: " << dlerror();
    }
};

// Plays `stream` on `port` and checks the pictures against `expected`.
void playAndCompare(int32_t port, const std::vector<uint8_t>& stream,
                    const std::vector<std::vector<uint8_t>>& expected, const std::string& what)
{
    // Declared before the port so that it outlives it.
    Received r;
    LibPort p(port, stream, r);
    ASSERT_TRUE(p.ok()) << what << ": error " << p.error();
    ASSERT_TRUE(p.play()) << what;
    ASSERT_TRUE(p.push(stream)) << what;
    ASSERT_TRUE(r.wait(expected.size(), 0)) << what << ": " << r.pictures().size() << " of " << expected.size();
    const auto got = r.pictures();
    // The wait is also satisfied by too many pictures, so the count is checked again before the
    // loop indexes expected.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == expected[i]) << what << ": picture " << i << " (" << got[i].size() << " bytes, "
                                           << expected[i].size() << " expected)";
}

struct VideoCase {
    bool h264;
    int width, height;
};

} // namespace

// Inherits the library check in SetUp and adds the parameter, so the cases also stop early when
// the library did not load.
class MorvikRealDecodersVideo : public MorvikRealDecoders, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(MorvikRealDecodersVideo, PicturesEqualTheDirectDecode)
{
    const VideoCase c = GetParam();
    const auto groups = c.h264 ? h264Groups(c.width, c.height, 26) : mpeg4Groups(c.width, c.height);
    if (groups.empty())
        OXTEST_MISSING() << "ffmpeg or the standard tables are missing";
    // The reference is decoded from the very groups that go into the stream, by a decoder of its
    // own, so encoder loss does not matter: both sides start from the same coded bytes.
    DirectVideo direct(c.h264, c.width, c.height);
    ASSERT_TRUE(direct.ok());
    std::vector<std::vector<uint8_t>> expected;
    for (const CodedGroup& g : groups)
        for (auto& pic : direct.decode(g))
            expected.push_back(std::move(pic));
    size_t pictures = 0;
    for (const CodedGroup& g : groups)
        pictures += size_t(g.pictures);
    // Guards the reference itself: H.264 must give 1 + 1 + 2 + 3 = 7 pictures and MPEG-4 1 + 1 + 3
    // = 5. Without this, a reference that decoded nothing would match a port that did the same.
    ASSERT_EQ(expected.size(), pictures);
    StreamWriter w(videoHeader(c.h264, c.width, c.height));
    int32_t frameNumber = 0;
    writeGroups(w, groups, frameNumber);
    playAndCompare(60, w.bytes(), expected, c.h264 ? "H.264" : "MPEG-4");
}

INSTANTIATE_TEST_SUITE_P(Streams, MorvikRealDecodersVideo,
                         ::testing::Values(VideoCase{true, 352, 288}, VideoCase{true, 176, 144},
                                           VideoCase{true, 704, 576}, VideoCase{false, 352, 288},
                                           VideoCase{false, 176, 144}, VideoCase{false, 704, 576}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // H264 without the dot, as in H264_352x288.
                             return std::string(info.param.h264 ? "H264_" : "Mpeg4_") +
                                    std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

namespace {

// Waits until the port's last error is `error`.
bool waitForError(int32_t port, int32_t error, int timeoutMs = 5000)
{
    // The decoding happens after InputData has returned, so the error is polled every 2 ms. It is
    // looked at before the clock, so an error that is already set returns at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (lib().GetLastError(port) != error) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::vector<uint8_t>> directPictures(bool h264, int w, int h, const std::vector<CodedGroup>& groups,
                                                 int32_t throwLevel = 2)
{
    // A new decoder for each call, so the result owes nothing to groups decoded earlier. The list
    // is empty if the decoder could not be created.
    DirectVideo direct(h264, w, h, throwLevel);
    std::vector<std::vector<uint8_t>> out;
    if (!direct.ok())
        return out;
    for (const CodedGroup& g : groups)
        for (auto& pic : direct.decode(g))
            out.push_back(std::move(pic));
    return out;
}

} // namespace

// Version 0x20040309 takes the size of each key group: the decoders are made
// again for the new size, and the pictures equal a new decoder's.
TEST_F(MorvikRealDecoders, SizeChangesMakeTheDecoderAgain)
{
    for (const bool h264 : {true, false}) {
        const auto cif = h264 ? h264Groups(352, 288, 26) : mpeg4Groups(352, 288);
        const auto qcif = h264 ? h264Groups(176, 144, 30) : mpeg4Groups(176, 144);
        if (cif.empty() || qcif.empty())
            OXTEST_MISSING() << "ffmpeg or the standard tables are missing";
        // The expected list joins three separate decodes, each with a new decoder: 21 pictures for
        // H.264 and 15 for MPEG-4. The lengths differ too, 152064 bytes for 352x288 and 38016 for
        // 176x144.
        std::vector<std::vector<uint8_t>> expected = directPictures(h264, 352, 288, cif);
        for (auto& pic : directPictures(h264, 176, 144, qcif))
            expected.push_back(std::move(pic));
        // Going back to the first size checks that the decoder is made again for a size it has had
        // before.
        for (auto& pic : directPictures(h264, 352, 288, cif))
            expected.push_back(std::move(pic));
        StreamWriter w(videoHeader(h264, 352, 288, 0x20040309));
        int32_t frameNumber = 0;
        // One frame number runs through all three parts, and each part begins with a key group,
        // the only kind that brings a new size.
        writeGroups(w, cif, frameNumber);
        writeGroups(w, qcif, frameNumber);
        writeGroups(w, cif, frameNumber);
        playAndCompare(61, w.bytes(), expected, h264 ? "H.264" : "MPEG-4");
    }
}

// ThrowBFrameNum leaves B pictures out: the throw callback gets the count of
// each group's pictures left out, and the pictures kept equal the decoder's
// at that throw level.
TEST_F(MorvikRealDecoders, ThrownBFramesReachTheCallback)
{
    for (const bool h264 : {true, false}) {
        const auto groups = h264 ? h264Groups(352, 288, 26) : mpeg4Groups(352, 288);
        if (groups.empty())
            OXTEST_MISSING() << "ffmpeg or the standard tables are missing";
        for (const int32_t count : {2, 1, 0}) {
            const std::string what = std::string(h264 ? "H.264" : "MPEG-4") + " count " + std::to_string(count);
            // The port is told how many B pictures to drop and the decoder how many to keep, hence
            // 2 - count.
            const auto expected = directPictures(h264, 352, 288, groups, 2 - count);
            std::vector<int32_t> throws;
            for (const CodedGroup& g : groups) {
                // The anchor is kept at any level. With count 1, the H.264 groups of 1, 1, 2 and 3
                // pictures keep 1, 1, 2 and 2, so the callback gets a single 1; with count 2 they
                // keep one each and it gets 1 and then 2.
                const int32_t kept = 1 + std::min(2 - count, g.pictures - 1);
                // A group that loses nothing brings no callback, so no 0 is expected for it.
                if (kept < g.pictures)
                    throws.push_back(g.pictures - kept);
            }
            StreamWriter w(videoHeader(h264, 352, 288));
            int32_t frameNumber = 0;
            writeGroups(w, groups, frameNumber);
            // Pictures thrown from the last real group give no picture to wait for. Once the
            // marker's picture is there, the throw counts of the groups before it are complete.
            writeLastMarker(w, groups, frameNumber);
            Received r;
            LibPort p(62, w.bytes(), r);
            ASSERT_TRUE(p.ok()) << what;
            // Set between opening and playing, so the level holds from the first group on.
            ASSERT_EQ(lib().ThrowBFrameNum(62, count), 1) << what;
            ASSERT_TRUE(p.play()) << what;
            ASSERT_TRUE(p.push(w.bytes())) << what;
            ASSERT_TRUE(r.wait(expected.size() + 1, 0)) << what;
            EXPECT_EQ(r.throws(), throws) << what;
            auto got = r.pictures();
            ASSERT_EQ(got.size(), expected.size() + 1) << what;
            // The marker repeats the first group, so its picture equals the first one expected; it
            // is then removed and the rest compared by index.
            EXPECT_TRUE(got.back() == expected.front()) << what << ": the last group's picture";
            got.pop_back();
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_TRUE(got[i] == expected[i]) << what << ": picture " << i;
        }
    }
}

// Decode frame type 1 decodes key groups only.
TEST_F(MorvikRealDecoders, KeyGroupsOnly)
{
    for (const bool h264 : {true, false}) {
        const auto groups = h264 ? h264Groups(176, 144, 26, 2) : mpeg4Groups(176, 144, 2);
        if (groups.empty())
            OXTEST_MISSING() << "ffmpeg or the standard tables are missing";
        std::vector<CodedGroup> keys;
        // Two rounds give two key groups among eight for H.264 and among six for MPEG-4. The
        // reference decodes these alone.
        for (const CodedGroup& g : groups)
            if (g.type == 0x1001)
                keys.push_back(g);
        ASSERT_EQ(keys.size(), 2u);
        const auto expected = directPictures(h264, 176, 144, keys);
        StreamWriter w(videoHeader(h264, 176, 144));
        int32_t frameNumber = 0;
        writeGroups(w, groups, frameNumber);
        writeLastMarker(w, groups, frameNumber);
        Received r;
        LibPort p(63, w.bytes(), r);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(lib().SetDecodeFrameType(63, 1), 1);
        ASSERT_TRUE(p.play());
        ASSERT_TRUE(p.push(w.bytes()));
        // Two key groups and the marker make three pictures. A P or B picture decoded by mistake
        // would arrive before the marker's and upset the count below.
        ASSERT_TRUE(r.wait(expected.size() + 1, 0));
        auto got = r.pictures();
        ASSERT_EQ(got.size(), expected.size() + 1);
        EXPECT_TRUE(got.back() == expected.front()) << (h264 ? "H.264" : "MPEG-4") << ": the last group's picture";
        got.pop_back();
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == expected[i]) << (h264 ? "H.264" : "MPEG-4") << ": picture " << i;
    }
}

// A group the decoder cannot decode sets error 4; the next key group plays.
TEST_F(MorvikRealDecoders, UndecodableGroupGivesError4)
{
    for (const bool h264 : {true, false}) {
        const auto groups = h264 ? h264Groups(176, 144, 26) : mpeg4Groups(176, 144);
        if (groups.empty())
            OXTEST_MISSING() << "ffmpeg or the standard tables are missing";
        // H.264: the key frame claims a first field longer than its payload;
        // MPEG-4: a group of one P and one B, a kind the decoder has not.
        CodedGroup broken = groups[h264 ? 0 : 1];
        if (h264) {
            // The four bytes make the length 0x7F7F7F7F, about two thousand million, far beyond
            // any payload here.
            broken.frames[4] = broken.frames[5] = broken.frames[6] = broken.frames[7] = 0x7F;
        } else {
            broken.type = 0x1004;
            broken.pictures = 2;
            broken.frames.insert(broken.frames.end(), broken.frames.begin(), broken.frames.end());
        }
        {
            // Makes sure the group really is one the decoder refuses; otherwise the wait for the
            // error would blame the port. The decoder is used for this alone, so the reference
            // below starts fresh.
            DirectVideo direct(h264, 176, 144);
            ASSERT_TRUE(direct.decode(broken).empty()) << h264 << ": the decoder takes the broken group";
        }
        const auto expected = directPictures(h264, 176, 144, {groups[0]});
        StreamWriter w(videoHeader(h264, 176, 144));
        int32_t frameNumber = 0;
        writeGroups(w, {broken, groups[0]}, frameNumber);
        Received r;
        LibPort p(64, w.bytes(), r);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.play());
        ASSERT_TRUE(p.push(w.bytes()));
        // Not fatal, so the picture of the good group is still compared when the error does not
        // show.
        EXPECT_TRUE(waitForError(64, MORVIK_ERR_VIDEO_DECODE)) << lib().GetLastError(64);
        // The broken group gives no picture, so the first to arrive belongs to the key group after
        // it.
        ASSERT_TRUE(r.wait(1, 0));
        EXPECT_TRUE(r.pictures()[0] == expected[0]);
    }
}

namespace {

enum class AudioKind { Adpcm, G729, G7221 };

struct AudioCase {
    const char* name;
    AudioKind kind;
    uint32_t audioFormat;
    uint32_t sampleRate;
    // It is 0 for the other kinds, and directPcm then passes a rate of its own.
    int32_t bitRate; // G.722.1 only
};

// `count` valid payloads of one audio frame each.
std::vector<std::vector<uint8_t>> audioPayloads(const AudioCase& c, int count, std::mt19937& rng)
{
    std::vector<std::vector<uint8_t>> out;
    // Static, so the tables are read once for all cases. They matter to G.722.1 alone, which is
    // why ok() is asked only in that branch.
    static const g7221test::FrameWriter g7221((oxtest::sourceDir() / "../shared/standards/g7221.txt").string());
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> p;
        switch (c.kind) {
        case AudioKind::Adpcm:
            for (int k = 0; k < 160; ++k)
                p.push_back(uint8_t(rng()));
            break;
        case AudioKind::G729:
            // Four coded frames go into each payload, so the decoder has to step through several
            // in one call.
            for (int f = 0; f < 4; ++f) {
                const auto bytes = g729test::toStream(g729test::randomFrame(rng));
                p.insert(p.end(), bytes.begin(), bytes.end());
            }
            break;
        case AudioKind::G7221:
            if (!g7221.ok())
                return {};
            for (int f = 0; f < 2; ++f) {
                // A G.722.1 frame lasts 20 ms, so there are 50 a second: 16000 bits a second give
                // 320 bits a frame, 24000 give 480 and 32000 give 640. Two frames make a payload,
                // 80 bytes at the lowest rate.
                const auto frame = g7221.randomFrame(rng, c.bitRate / 50);
                p.insert(p.end(), frame.bytes.begin(), frame.bytes.end());
            }
            break;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// The audio decoder called directly, as the port does, on the same frames.
std::vector<std::vector<uint8_t>> directPcm(const AudioCase& c, const std::vector<std::vector<uint8_t>>& payloads,
                                            const std::vector<uint16_t>& types)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<int16_t> pcm(2048);
    // All three decoders are created and freed whatever the kind, and the switch uses one of them.
    // It is the same one for all payloads, because each frame continues from the state the one
    // before left.
    AdpcmState* adpcm = AdpcmDec_Create();
    G729Decoder* g729 = G729Dec_Create();
    G7221Decoder* g7221 = G7221Dec_Create(c.kind == AudioKind::G7221 ? c.bitRate : 16000);
    for (size_t i = 0; i < payloads.size(); ++i) {
        const auto& p = payloads[i];
        // Stays 0 for a refused frame, which then adds an empty block. That keeps block i in step
        // with payload i, and the bad frame test relies on it.
        uint32_t samples = 0;
        switch (c.kind) {
        case AudioKind::Adpcm:
            if (AdpcmDec_Decode(adpcm, p.data(), uint32_t(p.size()), types[i], pcm.data()) == 1)
                samples = kAdpcmOutputSamples;
            break;
        case AudioKind::G729:
            // The call may have written to samples before failing, so the count is set back to 0.
            if (G729Dec_Decode(g729, p.data(), uint32_t(p.size()), pcm.data(), &samples) != 1)
                samples = 0;
            break;
        case AudioKind::G7221:
            if (G7221Dec_Decode(g7221, p.data(), uint32_t(p.size()), pcm.data()) == 1)
                samples = kG7221OutputSamples;
            break;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        // Two bytes a sample, in the machine's own byte order, as the callback's bytes are
        // compared unconverted.
        out.emplace_back(bytes, bytes + samples * 2);
    }
    AdpcmDec_Free(adpcm);
    G729Dec_Destroy(g729);
    G7221Dec_Free(g7221);
    return out;
}

HeaderOptions audioHeader(const AudioCase& c)
{
    HeaderOptions o;
    o.systemFormat = 0x1002;
    o.audioFormat = c.audioFormat;
    o.sampleRate = c.sampleRate;
    return o;
}

// Audio groups of one frame each; frame types alternate so that ADPCM
// restarts its predictor on some frames and continues on others.
std::vector<uint16_t> writeAudio(StreamWriter& w, const std::vector<std::vector<uint8_t>>& payloads)
{
    std::vector<uint16_t> types;
    for (size_t i = 0; i < payloads.size(); ++i) {
        GroupSpec g;
        g.type = 0x1003;
        g.frameNumber = int32_t(i);
        g.stamp = int32_t(i) * 64 / 25;
        g.sizeWord = 352 | 288u << 16;
        // Of 12 payloads, numbers 0, 3, 6 and 9 get 0x1001 and the others 0x1002. The types are
        // returned because the ADPCM reference has to be given the same ones.
        const uint16_t type = i % 3 == 0 ? 0x1001 : 0x1002;
        g.frames.push_back({type, 0, 0, payloads[i]});
        types.push_back(type);
        w.group(g);
    }
    return types;
}

// The bad frame test picks entries 0, 2 and 3 by index, one of each kind, so new cases belong at
// the end. The second entry expects a format number the port does not know to be played as ADPCM.
const AudioCase kAudioCases[] = {
    {"adpcm", AudioKind::Adpcm, 0, 8000, 0},
    {"adpcm_unknown_format", AudioKind::Adpcm, 0x1234, 8000, 0},
    {"g729", AudioKind::G729, 0x1002, 8000, 0},
    {"g7221_16k", AudioKind::G7221, 0x1011, 16000, 16000},
    {"g7221_24k", AudioKind::G7221, 0x1012, 16000, 24000},
    {"g7221_32k", AudioKind::G7221, 0x1013, 16000, 32000},
};

} // namespace

// Every PCM block of the decode callback equals the direct decode.
TEST_F(MorvikRealDecoders, AudioBlocksEqualTheDirectDecode)
{
    for (const AudioCase& c : kAudioCases) {
        // A fixed seed gives each case the same payloads on every run, so a failure can be
        // repeated.
        std::mt19937 rng(7);
        const auto payloads = audioPayloads(c, 12, rng);
        if (payloads.empty())
            OXTEST_MISSING() << "the standard tables are missing";
        StreamWriter w(audioHeader(c));
        const auto types = writeAudio(w, payloads);
        const auto expected = directPcm(c, payloads, types);
        Received r;
        LibPort p(65, w.bytes(), r);
        ASSERT_TRUE(p.ok()) << c.name << ": error " << p.error();
        ASSERT_TRUE(p.play()) << c.name;
        ASSERT_TRUE(p.push(w.bytes())) << c.name;
        ASSERT_TRUE(r.wait(0, expected.size())) << c.name << ": " << r.audio().size() << " blocks";
        const auto got = r.audio();
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            // Two empty blocks would compare equal, so the reference must have decoded something.
            EXPECT_FALSE(expected[i].empty()) << c.name;
            EXPECT_TRUE(got[i] == expected[i]) << c.name << ": block " << i << " of " << got[i].size() << " bytes";
        }
    }
}

// A frame the audio decoder refuses sets error 5; the frames after it play.
TEST_F(MorvikRealDecoders, BadAudioFrameGivesError5)
{
    for (const AudioCase& c : {kAudioCases[0], kAudioCases[2], kAudioCases[3]}) {
        std::mt19937 rng(9);
        auto payloads = audioPayloads(c, 3, rng);
        if (payloads.empty())
            OXTEST_MISSING() << "the standard tables are missing";
        ASSERT_FALSE(payloads[1].empty()) << c.name;
        // The middle of three frames is cut, an ADPCM payload from 160 to 159 bytes, so there is a
        // good frame on either side.
        payloads[1].pop_back(); // one byte short
        StreamWriter w(audioHeader(c));
        const auto types = writeAudio(w, payloads);
        const auto expected = directPcm(c, payloads, types);
        // The reference has to refuse the frame as well, or the test would expect an error for a
        // frame that can be played.
        ASSERT_TRUE(expected[1].empty()) << c.name << ": the decoder takes the short frame";
        Received r;
        LibPort p(66, w.bytes(), r);
        ASSERT_TRUE(p.ok()) << c.name;
        ASSERT_TRUE(p.play()) << c.name;
        ASSERT_TRUE(p.push(w.bytes())) << c.name;
        EXPECT_TRUE(waitForError(66, MORVIK_ERR_AUDIO_DECODE)) << c.name;
        // The refused frame brings no block, so two arrive for three frames.
        ASSERT_TRUE(r.wait(0, 2)) << c.name;
        const auto got = r.audio();
        ASSERT_EQ(got.size(), 2u) << c.name;
        EXPECT_TRUE(got[0] == expected[0]) << c.name;
        // The second block received is payload 2. The reference met the same short frame, so both
        // decoders carry the same history into it.
        EXPECT_TRUE(got[1] == expected[2]) << c.name;
    }
}

// Sixteen ports play at once, H.264 and MPEG-4 by turns, each opened, played
// and closed again and again; every picture equals the direct decode. Runs
// for OXLEN_MORVIK_SOAK_SECONDS (default 1 s; 30 s for the sanitiser runs).
TEST_F(MorvikRealDecoders, SixteenPortsPlayAtOnce)
{
    const char* env = std::getenv("OXLEN_MORVIK_SOAK_SECONDS");
    // Text that is no number reads as 0 and is raised to 1, so the test runs for at least a
    // second.
    const int seconds = env ? std::max(1, std::atoi(env)) : 1;
    struct Kind {
        std::vector<uint8_t> stream;
        std::vector<std::vector<uint8_t>> expected;
    };
    Kind kinds[2];
    // Streams and references are made before the threads start and only read afterwards, so the
    // threads share them without a lock.
    for (int k = 0; k < 2; ++k) {
        const bool h264 = k == 0;
        const auto groups = h264 ? h264Groups(176, 144, 28) : mpeg4Groups(176, 144);
        if (groups.empty())
            OXTEST_MISSING() << "ffmpeg or the standard tables are missing";
        kinds[k].expected = directPictures(h264, 176, 144, groups);
        StreamWriter w(videoHeader(h264, 176, 144));
        int32_t frameNumber = 0;
        writeGroups(w, groups, frameNumber);
        kinds[k].stream = w.bytes();
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<int> failures{0};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < 16; ++i) {
        // i is captured by value, since the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the join below.
        threads.emplace_back([&, i] {
            const Kind& kind = kinds[i % 2];
            // Each thread has a port of its own, 70 to 85, apart from the 60s of the other tests;
            // even ones play H.264 and odd ones MPEG-4.
            const int32_t port = 70 + i;
            // The time is checked between rounds only, so a round that has begun is played to its
            // end.
            while (std::chrono::steady_clock::now() < end) {
                Received r;
                LibPort p(port, kind.stream, r);
                // Waits up to 20 s, twice the default, as sixteen ports share the machine.
                // Failures are counted here and checked on the main thread after the join.
                if (!p.ok() || !p.play() || !p.push(kind.stream) || !r.wait(kind.expected.size(), 0, 20000) ||
                    r.pictures() != kind.expected) {
                    ++failures;
                    return;
                }
                ++rounds;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Sixteen rounds are one per port on average, so a run in which hardly anything played does
    // not pass.
    EXPECT_GE(rounds.load(), 16);
}

namespace {

struct Watermarks {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<int32_t> verified;
    // Copies the block and its verdict under the lock, as the test reads them on its own thread;
    // entry i of both lists belongs to the same callback.
    static void onWatermark(int32_t, const MorvikWatermark* record, uintptr_t user)
    {
        auto* self = reinterpret_cast<Watermarks*>(user);
        std::lock_guard g(self->lock);
        self->blocks.emplace_back(record->data, record->data + record->length);
        self->verified.push_back(record->verified);
    }
};

} // namespace

// A watermark block hidden in the key picture by the test encoder and signed
// with the library's built-in key arrives verified; one signed with another
// key arrives with verified 0.
TEST_F(MorvikRealDecoders, SignedWatermarkOfTheKeyPicture)
{
    if (!oxtest::haveProgram("openssl"))
        OXTEST_MISSING() << "openssl is not installed";
    oxtest::TempDir dir;
    const std::string otherKey = dir.file("other.pem");
    // A 512-bit RSA key gives signatures of 64 bytes, the length the block layout below is built
    // on.
    ASSERT_EQ(oxtest::runCommand("openssl genrsa -out " + otherKey + " 512 2>/dev/null"), 0);
    std::vector<uint8_t> data(64);
    // Values wrap at 256: the first bytes are 11, 48 and 85, and byte 7 is 270 - 256 = 14.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 37 + 11);
    const auto info = morviktest::digestInfo(morvik::kDigestMd5, data);
    struct Case {
        const char* name;
        std::string key;
        int32_t verified;
    };
    for (const Case& c : {Case{"built-in key", morviktest::keyPath(), 1}, Case{"another key", otherKey, 0}}) {
        const auto signature = morviktest::sign(dir, info, c.key);
        ASSERT_EQ(signature.size(), 64u) << c.name;
        // After the four letters come two bytes that read, low byte first, as 128: the 64 data
        // bytes plus the 64 of the signature.
        std::vector<uint8_t> hidden = {'V', 'W', 'M', 'I', 128, 0};
        hidden.insert(hidden.end(), data.begin(), data.end());
        hidden.insert(hidden.end(), signature.begin(), signature.end());
        // 6 + 64 + 64 is 134, and two zero bytes fill it up to 136, which is 34 times four.
        hidden.resize(136, 0); // whole macroblocks of four bytes
        const auto groups = h264Groups(176, 144, 26, 1, hidden);
        if (groups.empty())
            OXTEST_MISSING() << "ffmpeg or the standard tables are missing";
        HeaderOptions header = videoHeader(true, 176, 144);
        header.flags = 0xC; // signed user-data blocks
        StreamWriter w(header);
        int32_t frameNumber = 0;
        writeGroups(w, groups, frameNumber);
        Watermarks marks;
        // Set before the port is opened, so the block of the very first picture is not missed.
        // marks is declared ahead of the port and so is still there while the port closes.
        ASSERT_EQ(lib().SetCheckWatermarkCallBack(67, Watermarks::onWatermark, reinterpret_cast<uintptr_t>(&marks)), 1);
        Received r;
        LibPort p(67, w.bytes(), r);
        ASSERT_TRUE(p.ok()) << c.name;
        ASSERT_TRUE(p.play()) << c.name;
        ASSERT_TRUE(p.push(w.bytes())) << c.name;
        // writeGroups has left frameNumber at 7, the number of pictures in the stream.
        ASSERT_TRUE(r.wait(size_t(frameNumber), 0)) << c.name;
        // Declared after the port, so the lock is released before the port is closed.
        std::lock_guard g(marks.lock);
        // The stream has one key picture and so carries one block.
        ASSERT_EQ(marks.blocks.size(), 1u) << c.name;
        EXPECT_EQ(marks.blocks[0], data) << c.name;
        // A wrong signature changes only this value: the block still arrives, with the same data.
        EXPECT_EQ(marks.verified[0], c.verified) << c.name;
    }
}

}  // namespace real_decoders_test
