// The split picture set: start-up with the compiled-in fonts, icons and
// logo, which split a pass decodes, error information and graphics messages
// drawn into splits, and the wavelet board link.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CanvasSupport.h"
#include "MpegVideoTestSupport.h"
#include "StreamFeeder.h"
#include "core/data/ByteStream.h"
#include "core/data/ChunkBlock.h"
#include "core/files/ResourceTable.h"
#include "platform/display/MemoryGraphics.h"
#include "render/codec/CodecWavelet.h"
#include "render/stream/INetLiveSource.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/RenderResources.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"
#include "render/stream/StreamDecoder.h"
#include "render/codec/WaveletBoard.h"
#include "support/TestSupport.h"

namespace split_picture_set_test {

using namespace ox;

namespace {

int64_t g_setNowMs = 2000000;
int64_t setNow()
{
    return g_setNowMs;
}

SplitBitmap resource(const char* type, const char* name)
{
    const auto r = findResource(type, name);
    return {r.data(), r.size()};
}

std::vector<SplitFont> builtInFonts()
{
    RegisterRenderResources();
    std::vector<SplitFont> fonts;
    for (const char* name : {"ARIAL5", "ARIAL8", "ARIAL10", "ARIAL12"}) {
        const auto r = findResource(kResourceTypeBinData, name);
        fonts.push_back({name, r.data(), r.size(), nullptr});
    }
    return fonts;
}

// A graphics message of chunks.
class Message {
public:
    Message() : m_w(m_bytes)
    {
        m_w.bytes("EGFX", 4);
        m_w.u32(0);
    }
    Message& chunk(uint32_t tag, const std::vector<uint8_t>& data = {})
    {
        m_w.u32(tag);
        m_w.u32(static_cast<uint32_t>(data.size()));
        m_w.bytes(data.data(), data.size());
        return *this;
    }
    Message& text(uint32_t tag, const std::string& s, bool nul = true)
    {
        std::vector<uint8_t> d(s.begin(), s.end());
        if (nul)
            d.push_back(0);
        return chunk(tag, d);
    }
    std::vector<uint8_t> bytes()
    {
        std::vector<uint8_t> b = m_bytes;
        const uint32_t n = static_cast<uint32_t>(b.size());
        std::memcpy(&b[4], &n, 4);
        return b;
    }

private:
    std::vector<uint8_t> m_bytes;
    ByteWriter m_w;
};

std::vector<uint8_t> i32s(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    for (int32_t v : values)
        w.u32(static_cast<uint32_t>(v));
    return out;
}

// A position record: from edges or the cursor, fractions or offsets.
std::vector<uint8_t> position(bool xEdge, bool yEdge, bool xFraction, double x, bool yFraction, double y)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(xEdge ? 1 : 0);
    w.u8(yEdge ? 1 : 0);
    w.u16(0);
    auto value = [&](bool fraction, double v) {
        w.u32(fraction ? 1 : 0);
        if (fraction) {
            const float f = static_cast<float>(v);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            w.u32(bits);
        } else {
            w.u32(static_cast<uint32_t>(static_cast<int32_t>(v)));
        }
    };
    value(xFraction, x);
    value(yFraction, y);
    return out;
}

struct SetFixture {
    SetFixture(int splits = 1, int width = 320, int height = 96)
    {
        RegisterRenderResources();
        g_setNowMs = 2000000;
        set.setClock(&setNow);
        const SplitBitmap logo = resource(kResourceTypeBitmap, resourceIdName(kLogoBitmapId).c_str());
        const std::vector<SplitBitmap> icons = {resource(kResourceTypeIconData, "ICONALARM"),
                                                resource(kResourceTypeIconData, "ICONVMS")};
        EXPECT_TRUE(set.init(builtInFonts(), &logo, icons, nullptr));
        for (int i = 0; i < splits; ++i) {
            EXPECT_EQ(set.addSplitPicture(), i);
            CSplitPicture* p = set.getSplitPicture(i);
            p->setSize(width, height, 32);
            p->setSourceSize(width, height, 32);
            p->allocBuffer(4);
        }
    }
    CSplitPicture& split(int i = 0) { return *set.getSplitPicture(i); }
    uint32_t pixel(int x, int y, int i = 0)
    {
        CSplitPicture& p = split(i);
        uint32_t v;
        std::memcpy(&v, p.pixels() + static_cast<size_t>(y) * p.lineLength() + 4 * static_cast<size_t>(x), 4);
        return v & 0xFFFFFF;
    }
    void fill(uint32_t colour, int i = 0)
    {
        CSplitPicture& p = split(i);
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                std::memcpy(p.pixels() + static_cast<size_t>(y) * p.lineLength() + 4 * static_cast<size_t>(x),
                            &colour, 4);
    }
    std::unique_ptr<canvastest::Picture> snapshot(int i = 0)
    {
        CSplitPicture& p = split(i);
        auto pic = std::make_unique<canvastest::Picture>(canvastest::kind32(), p.width(), p.height());
        for (int y = 0; y < p.height(); ++y)
            std::memcpy(pic->memory.data() + static_cast<size_t>(y) * pic->pitch,
                        p.pixels() + static_cast<size_t>(y) * p.lineLength(), static_cast<size_t>(4 * p.width()));
        return pic;
    }
    void draw(const std::vector<uint8_t>& message, bool over, int i = 0)
    {
        set.drawMessage(i, message.data(), message.size(), over);
    }
    CSplitPictureSet set;
};

class FakeBoard : public IWaveletBoard {
public:
    void submitPicture(int, const uint8_t*, size_t) override { ++submitted; }
    void clearPicture() override { ++cleared; }
    bool active() const override { return on; }
    bool on = true;
    int submitted = 0, cleared = 0;
};

} // namespace

TEST(SplitPictureSet, InitTakesTheFontsIconsAndLogo)
{
    SetFixture f;
    EXPECT_NE(f.set.defaultFont(), nullptr);
    EXPECT_NE(f.set.logo(), nullptr);
    EXPECT_NE(f.set.wavelet(), nullptr);
    EXPECT_EQ(f.set.colours()[0], 0x101040u);
    EXPECT_EQ(f.split().codec(kFrameWavelet), reinterpret_cast<CCodec*>(f.set.wavelet()));
    EXPECT_EQ(f.set.wavelet()->filterCount(), 1u);

    // A font block that is refused fails the start but keeps the rest.
    CSplitPictureSet bad;
    const uint8_t junk[8] = {};
    std::vector<SplitFont> fonts = builtInFonts();
    fonts.push_back({"BROKEN", junk, sizeof junk, nullptr});
    const uint32_t colours[4] = {1, 2, 3, 4};
    EXPECT_FALSE(bad.init(fonts, nullptr, {}, colours));
    EXPECT_NE(bad.defaultFont(), nullptr);
    EXPECT_EQ(bad.colours()[3], 4u);
    EXPECT_EQ(bad.getSplitPicture(0), nullptr);
    EXPECT_TRUE(bad.putFrame(5, 2, "x", 1, 0)); // no such split
}

TEST(SplitPictureSet, PlainErrorTextOnTheGradient)
{
    SetFixture f;
    const std::string text = "Keine Verbindung zum Rekorder";
    f.set.putFrame(0, 5, text.c_str(), text.size() + 1, 0);
    EXPECT_EQ(f.set.process(), 0u);
    EXPECT_FALSE(f.split().head().valid());
    EXPECT_FALSE(f.split().picturePresent);
    // The 10-pixel margin holds no text.
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 10; ++y)
            ASSERT_NE(f.pixel(x, y), 0xFFFFFFu) << x << "," << y;
    EXPECT_TRUE(canvastest::matchesGolden(*f.snapshot(), "splitset_errortext"));

    // Without a NUL the text ends with the frame.
    SetFixture g;
    g.set.putFrame(0, 5, text.c_str(), text.size(), 0);
    g.set.process();
    const auto a = f.snapshot()->rgbAll(), b = g.snapshot()->rgbAll();
    EXPECT_EQ(a, b);
}

TEST(SplitPictureSet, ErrorInformationMaskAndAnnounce)
{
    SetFixture f(34, 64, 48);
    const std::string text = "x";
    for (int i : {1, 5, 33})
        f.set.putFrame(i, 6, text.c_str(), text.size(), 0);
    f.set.putFrame(7, 5, text.c_str(), text.size(), 0);
    EXPECT_EQ(f.set.process(), (1ull << 1) | (1ull << 5));
    // A frame of mode 7 decoded in the pass: its split + 1 in the high word.
    const std::string junk(40, 'j');
    f.set.putFrame(9, 7, junk.data(), junk.size(), 0);
    EXPECT_EQ(f.set.process(), 10ull << 32);
    EXPECT_FALSE(f.split(9).head().valid());
}

TEST(SplitPictureSet, LongestWaitingSplitIsDecodedFirst)
{
    SetFixture f(3, 64, 48);
    const std::string junk(40, 'j'); // a frame of no kind: consumed
    f.set.putFrame(0, 2, junk.data(), junk.size(), 0);
    f.set.putFrame(1, 2, junk.data(), junk.size(), 0);
    f.split(0).head().arrivalMs = 1000;
    f.split(1).head().arrivalMs = 900;
    f.set.process();
    EXPECT_TRUE(f.split(0).head().valid());
    EXPECT_FALSE(f.split(1).head().valid());
    f.set.process();
    EXPECT_FALSE(f.split(0).head().valid());
    // Streamed frames wait for their due time.
    f.set.putFrame(2, moxial::ePictureModeStream, junk.data(), junk.size(), 0);
    f.set.process();
    g_setNowMs += 40;
    f.set.putFrame(2, moxial::ePictureModeStream, junk.data(), junk.size(), 0);
    const int64_t due = f.split(2).dueMs();
    EXPECT_EQ(due, g_setNowMs - 40 + 66); // 40 ms apart, one queued
    f.set.process();
    EXPECT_EQ(f.split(2).validSlots(), 1);
    g_setNowMs = due;
    f.set.process();
    EXPECT_EQ(f.split(2).validSlots(), 0);
}

TEST(SplitPictureSet, GraphicsMessages)
{
    constexpr uint32_t kGrey = 0x808080;
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        bool over;
        int textX, textY; // a white pixel of the text near here, or -1
        bool backgroundKept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"lone tag 7 over the picture", Message().text(7, "WWWW").bytes(), true, 0, 0, true},
        {"lone tag 7, not over", Message().text(7, "WWWW").bytes(), false, 0, 0, true},
        {"tag 5 of 16 bytes is skipped", Message().chunk(5, i32s({1, 1, 1, 1})).text(7, "WWWW").bytes(), true, 0, 0,
         true},
        {"tag 5 to the middle", Message().chunk(5, position(true, true, true, 0.5, true, 0.5)).text(7, "WWWW").bytes(),
         true, 160, 48, true},
        {"tag 5 by pixel offsets", Message().chunk(5, position(true, true, false, 100, false, 30)).text(7, "WWWW").bytes(),
         true, 100, 30, true},
        {"not finite fraction ignored", Message().chunk(5, position(true, true, true, nan, true, 0.5)).text(7, "WWWW").bytes(),
         true, 0, 48, true},
        {"offsets beyond the picture clamp", Message().chunk(5, position(true, true, false, 1e9, false, -1e9)).text(7, "WWWW").bytes(),
         true, 319, 0, true},
        {"inside-out margins clamp", Message().chunk(1, i32s({500, 10, 500, 10})).text(7, "WWWW").bytes(), true, 319,
         10, true},
        {"tag 1 short of 16 bytes ignored", Message().chunk(1, i32s({50, 50, 50})).text(7, "WWWW").bytes(), true, 0, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFixture f;
        // A first message binds the canvas to this picture; then a picture.
        f.draw(Message().bytes(), true);
        f.fill(kGrey);
        f.draw(c.message, c.over);
        EXPECT_EQ(f.pixel(200, 70) == kGrey, c.backgroundKept);
        EXPECT_EQ(f.split().picturePresent != 0, c.over);
        bool white = false;
        for (int y = std::max(0, c.textY - 8); y <= std::min(95, c.textY + 8); ++y)
            for (int x = std::max(0, c.textX - 8); x <= std::min(319, c.textX + 8); ++x)
                white = white || f.pixel(x, y) == 0xFFFFFFu;
        EXPECT_TRUE(white);
    }
    // After a message that was not over the picture, the next one draws the
    // background first.
    SetFixture f;
    f.draw(Message().bytes(), false);
    f.fill(kGrey);
    f.draw(Message().text(7, "WWWW").bytes(), true);
    EXPECT_NE(f.pixel(200, 70), kGrey);
}

// A status page as the split status observer builds it: the chunk writer
// states the length of the chunks after the head, and the last chunk (the
// text) is drawn; bytes past the stated length are not.
TEST(SplitPictureSet, AStatusPageOfTheChunkWriterDrawsItsLastChunk)
{
    auto page = [](const std::string& text, size_t trailing) {
        CChunkWriter w;
        w.Begin(0x58464745); // "EGFX"
        const std::vector<uint8_t> tens = i32s({10, 10, 10, 10});
        w.AddChunk(0, static_cast<uint32_t>(tens.size()), tens.data());
        w.AddChunk(1, static_cast<uint32_t>(tens.size()), tens.data());
        w.AddChunk(2, static_cast<uint32_t>(text.size() + 1), text.c_str());
        const CByteBuffer& b = w.GetBuffer();
        std::vector<uint8_t> bytes(b.data(), b.data() + b.length());
        // A chunk that the head does not count.
        const std::vector<uint8_t> more = Message().text(2, "XXXXXXXX").bytes();
        bytes.insert(bytes.end(), more.begin() + 8, more.begin() + 8 + static_cast<long>(trailing));
        return bytes;
    };
    auto whitePixels = [](SetFixture& f) {
        int n = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 320; ++x)
                n += f.pixel(x, y) == 0xFFFFFFu;
        return n;
    };
    SetFixture empty, shown, trailing;
    empty.draw(page("", 0), false);
    shown.draw(page("Connection was closed.", 0), false);
    trailing.draw(page("Connection was closed.", Message().text(2, "XXXXXXXX").bytes().size() - 8), false);
    EXPECT_GT(whitePixels(shown), whitePixels(empty) + 20) << "the text is not drawn";
    EXPECT_EQ(trailing.snapshot()->rgbAll(), shown.snapshot()->rgbAll());
}

TEST(SplitPictureSet, ShadowedCentredTextAndGradientChunk)
{
    SetFixture f;
    f.draw(Message().bytes(), true);
    f.fill(0x808080);
    f.draw(Message()
               .chunk(5, position(true, true, false, 100, false, 40))
               .chunk(6, [] {
                   auto d = position(true, true, false, 140, false, 60);
                   const auto c = i32s({0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF});
                   d.insert(d.end(), c.begin(), c.end());
                   return d;
               }())
               .bytes(),
           true);
    EXPECT_EQ(f.pixel(120, 50), 0x0000FFu);
    EXPECT_EQ(f.pixel(90, 50), 0x808080u);
    EXPECT_EQ(f.pixel(150, 50), 0x808080u);
}

TEST(SplitPictureSet, WaveletBoardLink)
{
    struct Case {
        int split;
        bool active;
        int wantSplit;
        int cleared;
    };
    const Case cases[] = {{-1, true, -1, 1}, {-1, false, -1, 0}, {2, true, -1, 0}, {1, true, 1, 0}, {0, false, 0, 0}};
    for (const Case& c : cases) {
        SetFixture f(2, 64, 48);
        FakeBoard board;
        board.on = c.active;
        f.set.setThread(&board);
        f.set.setWaveletBoardSplit(c.split, 3);
        EXPECT_EQ(f.set.boardSplit(), c.wantSplit) << c.split;
        EXPECT_EQ(board.cleared, c.cleared) << c.split;
    }
    // Error information of the linked split clears the board picture.
    SetFixture f(2, 64, 48);
    FakeBoard board;
    f.set.setThread(&board);
    f.set.setWaveletBoardSplit(1, 0);
    f.set.putFrame(1, 5, "x", 1, 0);
    f.set.process();
    EXPECT_EQ(board.cleared, 1);
}

TEST(SplitPictureSet, DisplayFlagReachesEveryone)
{
    SetFixture f(2, 64, 48);
    f.set.setDisplayFlag(true);
    EXPECT_TRUE(f.split(1).bottomUp);
    EXPECT_TRUE(f.set.wavelet()->bottomUp);
    EXPECT_EQ(f.set.addSplitPicture(), 2);
    EXPECT_TRUE(f.split(2).bottomUp);
}

namespace {

class FakeSession : public INetLiveSession {
public:
    bool active() const override { return on; }
    bool copyPicture(CSplitPicture& target, bool flag) override
    {
        lastTarget = target.split();
        lastFlag = flag;
        return succeeds;
    }
    bool on = true, succeeds = true, lastFlag = false;
    int lastTarget = -1;
};

class FakeLiveSource : public INetLiveSource {
public:
    bool start(const std::vector<SplitFont>&, const std::vector<SplitBitmap>&) override { return true; }
    void openSession(CSplitPicture& p) override { opened.push_back(p.split()); }
    INetLiveSession* sessionAt(int split) override { return split == 0 ? &session : nullptr; }
    void applyDisplaySettings(int, int, int, int, uint32_t, double) override {}
    CCodec* codecPart() override { return nullptr; }
    void release() override {}
    FakeSession session;
    std::vector<int> opened;
};

} // namespace

TEST(SplitPictureSet, CopyCommandsAskTheLiveSessionFirst)
{
    struct Case {
        int command;
        bool active, succeeds;
        bool failedFlag;
    };
    const Case cases[] = {{4, true, true, false}, {5, true, false, true}, {4, false, false, false}};
    for (const Case& c : cases) {
        FakeLiveSource live;
        live.session.on = c.active;
        live.session.succeeds = c.succeeds;
        CSplitPictureSet set;
        set.setLiveSource(&live);
        ASSERT_TRUE(set.init(builtInFonts(), nullptr, {}, nullptr));
        ASSERT_EQ(set.addSplitPicture(), 0);
        ASSERT_EQ(set.addSplitPicture(), 1);
        EXPECT_EQ(live.opened, (std::vector<int>{0, 1}));
        set.getSplitPicture(0)->applyDecoderCommand(c.command, 1, &set);
        EXPECT_EQ(set.getSplitPicture(1)->copyFailed != 0, c.failedFlag) << c.command;
        EXPECT_EQ(live.session.lastTarget, c.active ? 1 : -1);
        if (c.active) {
            EXPECT_EQ(live.session.lastFlag, c.command == 4);
        }
    }
}

TEST(SplitPictureSet, LineFontsByNameIgnoringCase)
{
    SetFixture f(1, 64, 48);
    COsdFont* arial10 = f.set.defaultFont();
    f.set.setLineFont(0, "NOSUCHFONT");
    EXPECT_EQ(f.set.defaultFont(), arial10);
    f.set.setLineFont(1, "arial8");
    EXPECT_NE(f.set.defaultFont(), arial10);
    COsdFont* arial8 = f.set.defaultFont();
    f.set.setLineFont(2, "ARIAL10");
    EXPECT_EQ(f.set.defaultFont(), arial10);
    f.set.setLineFont(3, "Arial8");
    EXPECT_EQ(f.set.defaultFont(), arial8);
}

// Print and export wait for the counter of the split's output.
TEST(SplitPictureSet, EachGraphicsMessageCountsAsAPicture)
{
    SetFixture f;
    const int32_t before = f.split().pictureCount;
    f.draw(Message().text(7, "WWWW").bytes(), true);
    f.draw(Message().bytes(), false);
    EXPECT_EQ(f.split().pictureCount, before + 2);
}

// A page of its own (the split's status, an error text) is drawn at the size
// the window shows the split, whatever size the last picture gave the output:
// a 720x576 picture shown in a 335x250 split would shrink the page's letters
// to about 5 pixels. A message over the picture keeps the picture's size.
TEST(SplitPictureSet, APageIsDrawnAtTheSizeItIsShownAt)
{
    const struct {
        const char* what;
        int shownWidth, shownHeight; // 0: no window told its size
        bool over;
        int width, height;           // the output's size afterwards
    } cases[] = {
        {"page in a small split", 335, 250, false, 335, 250},
        {"page in a large split", 1280, 960, false, 1280, 960},
        {"message over the picture", 335, 250, true, 720, 576},
        {"no window yet", 0, 0, false, 720, 576},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFixture f(1, 720, 576); // as a stream's picture sizes it
        CSplitPicture& split = f.split();
        split.setShownSize(c.shownWidth, c.shownHeight);
        f.draw(Message().text(7, "System: Lager").bytes(), c.over);
        EXPECT_EQ(split.width(), c.width);
        EXPECT_EQ(split.height(), c.height);
        EXPECT_EQ(split.sourceWidth(), c.width);
        EXPECT_EQ(split.sourceHeight(), c.height);
    }
}

// A page of its own left in the output while a stream decoder showed its
// pictures is drawn again once the window shows the split at another size
// (the layout changed meanwhile), and only then: not when the page fits the
// split, nor when a message over a picture came after it, nor before any page.
TEST(SplitPictureSet, APageOfBeforeIsDrawnAgainForTheSplitsPresentSize)
{
    const struct {
        const char* what;
        bool page, overAfter;
        int shownWidth, shownHeight;  // the window's size at the redraw
        bool redrawn;
        int width, height;  // the page's size afterwards
    } cases[] = {
        {"layout changed since the page", true, false, 335, 250, true, 335, 250},
        {"the page fits the split", true, false, 674, 505, false, 674, 505},
        {"a message over the picture since", true, true, 335, 250, false, 674, 505},
        {"no page yet", false, false, 335, 250, false, 674, 505},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFixture f(1, 674, 505);
        CSplitPicture& split = f.split();
        split.setShownSize(674, 505);
        if (c.page)
            f.draw(Message().text(7, "System: Lager").bytes(), false);
        if (c.overAfter)
            f.draw(Message().text(7, "Mitte").bytes(), true);
        split.setShownSize(c.shownWidth, c.shownHeight);
        EXPECT_EQ(f.set.redrawOwnPage(0), c.redrawn);
        EXPECT_EQ(split.sourceWidth(), c.width);
        EXPECT_EQ(split.sourceHeight(), c.height);
    }
}

// One GOP of six 176x144 MPEG-2 pictures made by ffmpeg.
void smallStreamGop(std::vector<streamfeed::Gop>& gops)
{
    oxtest::TempDir dir;
    const std::string file = dir.file("small.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 6, "-c:v mpeg2video -g 6 -bf 0", "mpeg2video"));
    gops = streamfeed::cutVideoGops(oxtest::readFile(file));
    ASSERT_EQ(gops.size(), 1u);
}

// A paused stream split that is asked to repaint (by its window, by new
// display settings) shows its picture again on its graphics output; a
// status page drawn over the picture since stays, until the next picture
// replaces it. The picture is one of an ffmpeg stream; the page comes the
// way the split's status does, as error information.
TEST(SplitPictureSet, AStatusPageStaysOverAPausedStreamAskedToRepaint)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    std::vector<streamfeed::Gop> gops;
    smallStreamGop(gops);
    ASSERT_FALSE(HasFatalFailure());

    // The program's way to the screen: a graphics output of the split's window.
    SetUseDirectDraw(true);
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 1, false));
    SetFixture f(1, 176, 144);
    CSplitPicture& split = f.split();
    split.setWindow(0x51);
    streamfeed::FakeMpegClock clock;
    StreamDecoder decoder(&clock);
    ASSERT_TRUE(decoder.init(0, &split));
    streamfeed::Feeder feeder(0);
    const auto attach = feeder.attachFrame(StreamDecoder::kAttach);
    decoder.attachStream(attach.data(), attach.size());
    feeder.fill(0, gops[0], "MPG2", 1'000'000);
    feeder.open(0);
    auto turns = [&](int n) {
        for (int i = 0; i < n; ++i) {
            if (decoder.dueMs() > clock.nowMs())
                clock.set(decoder.dueMs());
            decoder.tick();
        }
    };
    auto presents = [&] {
        uint64_t n = 0;
        if (auto* output = dynamic_cast<CMemoryGraphicOutput*>(split.graphicOutput()))
            output->readFront([&](const GraphicFrontImage& front) { n = front.presents; });
        return n;
    };
    turns(1);
    ASSERT_TRUE(split.usesDirectDraw());
    split.graphicOutput()->setWindowSize(176, 144);
    feeder.add(0, false);
    const std::string wait = "Please wait ...";
    // Each case starts from the next picture shown, which also takes the
    // split back from the page of the case before.
    const struct {
        const char* what;
        bool page;
        bool askedBeforeThePage;
    } cases[] = {
        {"the picture alone", false, false},
        {"a page over the picture", true, false},
        {"a page drawn while a repaint is pending", true, true},
    };
    int64_t position = 1;
    for (const auto& c : cases) {
        const uint64_t shownBefore = presents();
        feeder.position(position++);
        turns(3);
        ASSERT_GT(presents(), shownBefore) << c.what << ": the picture is not shown";
        ASSERT_FALSE(split.backgroundValid()) << c.what;
        if (c.askedBeforeThePage)
            split.repaintRequested = 1;
        if (c.page) {
            f.set.putFrame(0, 5, wait.c_str(), wait.size() + 1, 0);
            f.set.process();
            ASSERT_TRUE(split.backgroundValid()) << c.what;
        }
        const auto drawn = f.snapshot()->rgbAll();
        const uint64_t before = presents();
        split.repaintRequested = 1;
        turns(1);
        EXPECT_EQ(split.repaintRequested, 0) << c.what;
        EXPECT_EQ(presents(), before + (c.page ? 0 : 1)) << c.what;
        EXPECT_EQ(split.backgroundValid(), c.page) << c.what;
        EXPECT_EQ(f.snapshot()->rgbAll(), drawn) << c.what << ": the split's picture changed";
    }
}


// A message over the picture of a split whose graphics output presented it
// has that picture under it (scaled to the split, rows turned for a
// bottom-up buffer); a message not over the picture, or a split whose
// output presented nothing, has the background.
TEST(SplitPictureSet, AMessageOverAPresentedPictureKeepsThatPicture)
{
    SetUseDirectDraw(true);
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 1, false));
    constexpr uint32_t kTop = 0x123456, kBottom = 0x654321;
    const struct {
        const char* what;
        bool presented;
        bool over;
        bool bottomUp;
        bool picture; // the presented picture shows in the split's buffer
    } cases[] = {
        {"over the presented picture", true, true, false, true},
        {"over it, bottom-up buffer", true, true, true, true},
        {"not over the picture", true, false, false, false},
        {"nothing presented", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFixture f(1, 160, 96);
        CSplitPicture& split = f.split();
        split.bottomUp = c.bottomUp ? 1 : 0;
        split.setWindow(0x52);
        IGraphicOutput* g = split.attachOutput();
        ASSERT_NE(g, nullptr);
        g->setWindowSize(80, 48);
        if (c.presented) {
            // Top half one colour, bottom half another, at the window's size.
            const OutputSurfaceDesc d = split.beginFrame(false, nullptr, false);
            ASSERT_NE(d.buffer, nullptr);
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x) {
                    const uint32_t v = y < d.height / 2 ? kTop : kBottom;
                    std::memcpy(d.buffer + static_cast<size_t>(y) * d.pitch + 4 * static_cast<size_t>(x), &v, 4);
                }
            split.present(false);
        }
        ASSERT_TRUE(split.usesDirectDraw());
        split.setBackgroundValid(false);
        f.draw(Message().chunk(1, i32s({10, 10, 10, 10})).text(7, "W").bytes(), c.over);
        EXPECT_TRUE(split.backgroundValid());
        const uint32_t top = c.bottomUp ? kBottom : kTop, bottom = c.bottomUp ? kTop : kBottom;
        EXPECT_EQ(f.pixel(2, 2) == top && f.pixel(157, 93) == bottom, c.picture)
            << std::hex << f.pixel(2, 2) << " " << f.pixel(157, 93);
    }
    manager.reset();
}

// A stream decoder on `split` (split 0, window 0x53) with the built-in
// fonts, attached to its stream, on a clock of its own; a turn lets it do
// what is due.
struct DecoderOnSplit {
    streamfeed::FakeMpegClock clock;
    StreamDecoder decoder{&clock};
    streamfeed::Feeder feeder{0};
    explicit DecoderOnSplit(CSplitPicture& split)
    {
        split.setWindow(0x53);
        EXPECT_TRUE(decoder.init(0, &split));
        EXPECT_TRUE(decoder.loadResources(builtInFonts(), nullptr, {}));
        decoder.selectFont("ARIAL10");
        const auto attach = feeder.attachFrame(StreamDecoder::kAttach);
        decoder.attachStream(attach.data(), attach.size());
    }
    void turn()
    {
        if (decoder.dueMs() > clock.nowMs())
            clock.set(decoder.dueMs());
        decoder.tick();
    }
};

// A message over the split's picture and the open of the split's stream
// decoder come from two threads, in any order, the decoder's first picture
// too. Every way the split ends with the decoder's open page under the
// message in its buffer, which the window paints, once the decoder closes
// (as on LIVE): a close after the open page leaves that buffer as it was; a
// message that came over the stream's picture (an ffmpeg stream's) had that
// picture under it, which the close covers with the open page. The
// decompression thread draws the message again when the decoder asks for the
// split's picture mode again, as it does here while that mode is still the
// message's. Once the stream's pictures have taken the mode, nothing is drawn
// again: a message that came before the open, over the page before it, then
// leaves the open page alone, never that older page; a page of the split's
// own from before the open (its status page) stays as it was.
TEST(SplitPictureSet, AMessageOverThePictureStaysOverTheDecodersOpenPage)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    std::vector<streamfeed::Gop> gops;
    smallStreamGop(gops);
    ASSERT_FALSE(HasFatalFailure());

    SetUseDirectDraw(true);
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    constexpr int kWidth = 160, kHeight = 96;
    // The message's text in the lower half, clear of the open page's text.
    const std::vector<uint8_t> message = Message().chunk(1, i32s({10, 60, 10, 4})).text(7, "WWWW").bytes();
    enum class Order { kMessageFirst, kOpenFirst, kPictureFirst, kMessageFirstNotAgain, kOwnPageFirstNotAgain };
    const struct {
        const char* what;
        Order order;
    } cases[] = {
        {"the message before the open", Order::kMessageFirst},
        {"the open before the message", Order::kOpenFirst},
        {"the open and a picture before the message", Order::kPictureFirst},
        {"the message before the open, the pictures' mode before its drawing again", Order::kMessageFirstNotAgain},
        {"the split's own page before the open, the pictures' mode before its drawing again",
         Order::kOwnPageFirstNotAgain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager.reset();
        ASSERT_TRUE(manager.init(nullptr, 1, false));
        SetFixture f(1, kWidth, kHeight);
        CSplitPicture& split = f.split();
        DecoderOnSplit on(split);
        ASSERT_FALSE(HasFatalFailure());
        StreamDecoder& decoder = on.decoder;
        streamfeed::Feeder& feeder = on.feeder;
        auto turn = [&on] { on.turn(); };
        const bool drawnAgain = c.order != Order::kMessageFirstNotAgain && c.order != Order::kOwnPageFirstNotAgain;
        auto open = [&] {
            feeder.open(0);
            turn();
            ASSERT_TRUE(split.usesDirectDraw());
            ASSERT_EQ(decoder.lastStatusText(), "Geoeffnet / Initialisiert");
            if (decoder.takeReannounce() && drawnAgain)
                f.draw(message, true);
        };
        const bool messageFirst = c.order == Order::kMessageFirst || c.order == Order::kMessageFirstNotAgain;
        if (messageFirst)
            f.draw(message, true);
        std::vector<uint32_t> ownPage;
        if (c.order == Order::kOwnPageFirstNotAgain) {
            f.draw(message, false);
            ownPage = f.snapshot()->rgbAll();
            // The decompression thread hands the stream's attach frame over
            // as one of its frames: the split counts a picture as present.
            split.picturePresent = 1;
        }
        open();
        ASSERT_FALSE(HasFatalFailure());
        if (c.order != Order::kMessageFirst && c.order != Order::kOpenFirst) {
            split.graphicOutput()->setWindowSize(kWidth, kHeight);
            feeder.fill(0, gops[0], "MPG2", 1'000'000);
            feeder.add(0, false);
            feeder.position(1);
            for (int i = 0; i < 3; ++i)
                turn();
            ASSERT_FALSE(split.backgroundValid()) << "the picture is not shown";
        }
        if (!messageFirst && drawnAgain)
            f.draw(message, true);
        auto whiteIn = [&](int top, int bottom) {
            int n = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < kWidth; ++x)
                    n += f.pixel(x, y) == 0xFFFFFF ? 1 : 0;
            return n;
        };
        if (drawnAgain) {
            EXPECT_TRUE(split.backgroundValid()) << "the window shows the split's output without the message";
            if (c.order == Order::kPictureFirst) {
                EXPECT_NE(f.pixel(kWidth - 3, 3), 0u) << "no picture under the message";
            } else {
                EXPECT_EQ(f.pixel(kWidth - 3, 3), 0u) << "no open page under the message";
                EXPECT_GT(whiteIn(0, 40), 0) << "no open text";
            }
            EXPECT_GT(whiteIn(60, kHeight), 0) << "no message";
        }

        const auto shown = f.snapshot()->rgbAll();
        feeder.close();
        turn();
        EXPECT_FALSE(decoder.attached());
        EXPECT_TRUE(split.backgroundValid());
        if (c.order == Order::kMessageFirst || c.order == Order::kOpenFirst) {
            EXPECT_EQ(f.snapshot()->rgbAll(), shown) << "the close changed the split's buffer";
        }
        if (c.order == Order::kOwnPageFirstNotAgain) {
            EXPECT_EQ(f.snapshot()->rgbAll(), ownPage) << "the close changed the split's own page";
            continue;
        }
        if (decoder.takeReannounce() && drawnAgain)
            f.draw(message, true);
        EXPECT_EQ(f.pixel(kWidth - 3, 3), 0u) << "no open page after the close";
        EXPECT_GT(whiteIn(0, 40), 0) << "no open text after the close";
        if (drawnAgain) {
            EXPECT_GT(whiteIn(60, kHeight), 0) << "no message after the close";
        }
    }
    manager.reset();
}

// The window shows the split at half its size (a new layout) while a stream
// decoder holds its output; then the stream closes. The buffer the window
// paints from then on holds the open page at the size the window shows, its
// text at the font's height: with the message over the picture before the
// open (the close covers the picture with the open page), and without any
// message (the buffer kept the size of before).
TEST(SplitPictureSet, TheCloseLeavesThePageAtTheSizeTheWindowShows)
{
    SetUseDirectDraw(true);
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    constexpr int kWidth = 320, kHeight = 192, kNewWidth = 160, kNewHeight = 96;
    const std::vector<uint8_t> message = Message().chunk(1, i32s({10, 60, 10, 4})).text(7, "WWWW").bytes();
    for (const bool over : {true, false}) {
        SCOPED_TRACE(over ? "message over the picture" : "no message");
        manager.reset();
        ASSERT_TRUE(manager.init(nullptr, 1, false));
        SetFixture f(1, kWidth, kHeight);
        CSplitPicture& split = f.split();
        split.setShownSize(kWidth, kHeight);
        DecoderOnSplit on(split);
        ASSERT_FALSE(HasFatalFailure());
        StreamDecoder& decoder = on.decoder;
        streamfeed::Feeder& feeder = on.feeder;
        auto turn = [&on] { on.turn(); };
        if (over)
            f.draw(message, true);
        feeder.open(0);
        turn();
        ASSERT_TRUE(split.usesDirectDraw());
        // The new layout, as the split's window tells it.
        split.lock(true);
        split.setSize(kNewWidth, kNewHeight, 32);
        split.setShownSize(kNewWidth, kNewHeight);
        split.graphicOutput()->setWindowSize(kNewWidth, kNewHeight);
        split.unlock(true);
        feeder.close();
        turn();
        EXPECT_FALSE(decoder.attached());
        EXPECT_TRUE(split.backgroundValid());
        EXPECT_EQ(split.sourceWidth(), kNewWidth) << "the window shows the buffer scaled";
        EXPECT_EQ(split.sourceHeight(), kNewHeight) << "the window shows the buffer scaled";
        // The open text's rows: the first line of white in the top rows.
        int first = -1, last = -1;
        for (int y = 0; y < std::min(40, split.sourceHeight()); ++y)
            for (int x = 0; x < std::min(kNewWidth, split.sourceWidth()); ++x)
                if (f.pixel(x, y) == 0xFFFFFF) {
                    first = first < 0 ? y : first;
                    last = y;
                }
        EXPECT_GE(first, 0) << "no open text";
        EXPECT_GE(last - first + 1, 7) << "the open text is drawn scaled down";
    }
    manager.reset();
}

// A single picture (a JPEG picture behind an old picture header, as picture
// recorders send them live) counts as shown once decoded, as a stream
// decoder's picture does: the split's window tells from the count that its
// recorder still sends pictures.
// A JPEG picture of the given size behind an old picture header, made by ffmpeg.
std::vector<uint8_t> SinglePictureFrame(int width, int height)
{
    oxtest::TempDir dir;
    const std::string file = dir.file("bars.jpg");
    EXPECT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i smptebars=size=" + std::to_string(width) + "x" +
                                 std::to_string(height) + " -frames:v 1 '" + file + "'"),
              0);
    const std::vector<uint8_t> jpeg = oxtest::readFile(file);
    std::vector<uint8_t> frame(512, 0);
    frame[3] = 1;   // 1 January
    frame[4] = 1;
    frame[5] = 100; // 2000
    ByteWriter w(frame);
    w.u32(static_cast<uint32_t>(jpeg.size()));
    w.bytes(jpeg.data(), jpeg.size());
    return frame;
}

TEST(SplitPictureSet, EachDecodedSinglePictureCountsAsShown)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::vector<uint8_t> frame = SinglePictureFrame(176, 144);
    ASSERT_FALSE(frame.empty());
    SetFixture f(1, 176, 144);
    CSplitPicture& split = f.split();
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(f.set.putFrame(0, moxial::ePictureModeFrame, frame.data(), frame.size(), 0));
        f.set.process();
        EXPECT_EQ(split.pictureCount, n) << "picture " << n;
    }
    // The picture is the JPEG's: grey in the first bar's top left.
    EXPECT_NEAR(static_cast<int>(f.pixel(8, 8) & 0xFF), 0xC0, 16) << std::hex << f.pixel(8, 8);
}

// A single picture fills its split: the output takes the picture's size (the
// window scales it), whatever size the output had, so a small picture is not
// left in the corner of a larger output.
TEST(SplitPictureSet, ASinglePictureGivesTheOutputItsSize)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::vector<uint8_t> frame = SinglePictureFrame(352, 288);
    ASSERT_FALSE(frame.empty());
    const struct {
        int width, height;
    } outputs[] = {{768, 576}, {176, 144}, {352, 288}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(std::to_string(o.width) + "x" + std::to_string(o.height));
        SetFixture f(1, o.width, o.height);
        CSplitPicture& split = f.split();
        ASSERT_TRUE(f.set.putFrame(0, moxial::ePictureModeFrame, frame.data(), frame.size(), 0));
        f.set.process();
        ASSERT_EQ(split.pictureCount, 1);
        EXPECT_EQ(split.width(), 352);
        EXPECT_EQ(split.height(), 288);
        EXPECT_EQ(split.sourceWidth(), 352);
        EXPECT_EQ(split.sourceHeight(), 288);
        // The bars reach the right and bottom edges: the last bar of the
        // top row is blue, the bottom right corner is not background.
        EXPECT_GT(static_cast<int>(f.pixel(340, 20) & 0xFF), 0x80) << std::hex << f.pixel(340, 20);
        EXPECT_LT(static_cast<int>((f.pixel(340, 20) >> 16) & 0xFF), 0x40) << std::hex << f.pixel(340, 20);
    }
}

}  // namespace split_picture_set_test
