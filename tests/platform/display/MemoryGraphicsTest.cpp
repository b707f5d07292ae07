/*
 * Checks the in-memory graphics device by comparing what a window would read from it with pictures
 * computed here. The fixture resets the shared manager around each test and records its log lines
 * and presents. Most frames follow one order: beginFrame, fill the buffer, optionally
 * beginOsdLayer for the texts, endFrame, then present, after which readFront gives the result. The
 * last part runs scripted sequences of such steps against a model of the window layer kept in the
 * test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/display/MemoryGraphics.h"

namespace memory_graphics_test {

namespace {

// Plain nearest scaling, written apart from the production loop.
std::vector<uint32_t> referenceScale(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh)
{
    // Integer division rounds the source position down: from 7x3 to 2x9, target pixel (1, 8) reads
    // source column 1 * 7 / 2 = 3 and row 8 * 3 / 9 = 2. The tests need exactly this rounding,
    // since they compare pixel for pixel.
    std::vector<uint32_t> out(static_cast<size_t>(dw * dh));
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            out[static_cast<size_t>(y * dw + x)] = src[static_cast<size_t>((y * sh / dh) * sw + x * sw / dw)];
    return out;
}

// The manager at a chosen level with a hook that counts presents.
class Graphics : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager outlives the single test, so level, outputs and hooks of an earlier test
        // must be gone before this one sets its own.
        manager().reset();
        manager().setLogObserver([this](const std::string& text) {
            std::lock_guard lock(m_mutex);
            logs.push_back(text);
        });
        manager().setPresentHook([this](GraphicWindow window) {
            ++presents;
            lastWindow = window;
        });
    }
    void TearDown() override
    {
        // Outputs go first, while the manager is still set up. Both callbacks capture this
        // fixture, so they have to be removed before it is destroyed.
        for (IGraphicOutput* o : m_outputs)
            manager().releaseOutput(o);
        manager().setPresentHook(nullptr);
        manager().setLogObserver(nullptr);
        manager().reset();
    }
    static CMemoryGraphicManager& manager() { return MemoryGraphicManager(); }
    CMemoryGraphicOutput* newOutput(GraphicWindow window, int w, int h)
    {
        // Gives null at level 0, where the manager creates no outputs. Outputs made here are
        // released in TearDown; a test that calls createOutput itself releases its own.
        IGraphicOutput* o = manager().createOutput();
        if (!o)
            return nullptr;
        m_outputs.push_back(o);
        o->attach(&window);
        o->setWindowSize(w, h);
        return static_cast<CMemoryGraphicOutput*>(o);
    }
    std::vector<uint32_t> front(CMemoryGraphicOutput* o)
    {
        // Copies the image inside the callback, so the comparison needs no access to the output's
        // buffer afterwards. The copy takes the rows as packed, width * 4 bytes each. Without
        // pixels the result has the image's size and is all zero.
        std::vector<uint32_t> out;
        o->readFront([&](const GraphicFrontImage& f) {
            out.resize(static_cast<size_t>(f.width * f.height));
            if (f.pixels)
                std::memcpy(out.data(), f.pixels, out.size() * 4);
        });
        return out;
    }

    std::mutex m_mutex;
    std::vector<std::string> logs;
    // Atomic because the hook counts on whichever thread presents, while the test reads the value
    // from its own.
    std::atomic<int> presents{0};
    std::atomic<GraphicWindow> lastWindow{0};
    std::vector<IGraphicOutput*> m_outputs;
};

} // namespace

TEST(ScaleNearest, MatchesThePlainLoop)
{
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Source width and height, then target width and height: a single pixel enlarged, one axis
    // shrunk while the other grows, a plain reduction, an uneven enlargement and an unchanged
    // size.
    const int sizes[][4] = {{1, 1, 5, 3}, {7, 3, 2, 9}, {768, 576, 400, 300}, {33, 17, 64, 35}, {64, 48, 64, 48}};
    for (const auto& s : sizes) {
        std::vector<uint32_t> src(static_cast<size_t>(s[0] * s[1]));
        for (auto& p : src)
            p = rng();
        std::vector<uint32_t> dst(static_cast<size_t>(s[2] * s[3]));
        // The strides are in bytes, 4 for each pixel, while the sizes are in pixels.
        ScaleNearestRgb32(reinterpret_cast<const uint8_t*>(src.data()), s[0], s[1], s[0] * 4,
                          reinterpret_cast<uint8_t*>(dst.data()), s[2], s[3], s[2] * 4);
        EXPECT_EQ(dst, referenceScale(src, s[0], s[1], s[2], s[3])) << s[0] << "x" << s[1] << "->" << s[2] << "x" << s[3];
    }
}

TEST_F(Graphics, LevelZeroOpensNothing)
{
    const GraphicWindow window = 3;
    // Level 0 is a valid choice and not an error: init succeeds and the device is listed, yet both
    // ways to create an output give null.
    EXPECT_TRUE(manager().init(&window, 0, true));
    EXPECT_EQ(manager().deviceCount(), 1);
    EXPECT_STREQ(manager().deviceName(0), "Memory");
    EXPECT_EQ(manager().createOutput(), nullptr);
    EXPECT_EQ(manager().createFullScreenOutput(0, 640, 480, 32), nullptr);
}

TEST_F(Graphics, RepeatedInitListsTheDeviceOnce)
{
    // Covers a change of level, the same level twice and a step down; an init that appended to the
    // device list would report 2 on the second pass.
    for (int32_t level : {0, 3, 3, 1}) {
        ASSERT_TRUE(manager().init(nullptr, level, false));
        EXPECT_EQ(manager().deviceCount(), 1) << "after init at level " << level;
    }
    // With one device, index 1 is the first past the end and must give an empty name, not a null
    // pointer.
    EXPECT_STREQ(manager().deviceName(1), "");
}

TEST_F(Graphics, OutputsAreLoggedAndUnknownReleasesIgnored)
{
    ASSERT_TRUE(manager().init(nullptr, 3, false));
    IGraphicOutput* o = manager().createOutput();
    ASSERT_NE(o, nullptr);
    char expect[64];
    // The expected text is built with the same %p conversion, since the form of a printed pointer
    // differs between C libraries.
    std::snprintf(expect, sizeof(expect), "Create new interface: %p", static_cast<void*>(o));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], expect);
    // Built directly and not through createOutput, so the manager has no record of it even though
    // it was given that manager.
    CMemoryGraphicOutput stranger(&manager());
    manager().releaseOutput(&stranger);
    manager().releaseOutput(nullptr);
    EXPECT_EQ(logs.size(), 1u) << "releasing an unknown output does nothing";
    std::snprintf(expect, sizeof(expect), "Release interface: %p", static_cast<void*>(o));
    manager().releaseOutput(o);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1], expect);
    // Capabilities of the memory device.
    CMemoryGraphicOutput* out = newOutput(9, 10, 10);
    EXPECT_TRUE(out->canStretch());
    EXPECT_FALSE(out->hasOverlay());
    EXPECT_FALSE(out->hasBltQueue());
    EXPECT_FALSE(out->canConvertColour());
    EXPECT_FALSE(out->isOverlayActive());
    EXPECT_EQ(out->colourKey(), 0);
    GraphicRect r;
    out->getClientRect(r);
    EXPECT_EQ(r, (GraphicRect{0, 0, 10, 10}));
}

TEST_F(Graphics, StretchFrameScalesThePictureIntoTheWindow)
{
    ASSERT_TRUE(manager().init(nullptr, 3, false));
    CMemoryGraphicOutput* o = newOutput(42, 97, 61);
    const GraphicRect picture{0, 0, 40, 30};
    OutputSurfaceDesc d = o->beginFrame(false, false, false, &picture);
    ASSERT_NE(d.buffer, nullptr);
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 30);
    // 40 pixels of 4 bytes. The surface has the picture's size, not the window's, because the
    // device stretches it later.
    EXPECT_EQ(d.pitch, 160);
    EXPECT_EQ(d.format, kGraphicRgb32);
    EXPECT_EQ(d.redMask, 0xFF0000u);
    std::vector<uint32_t> src(40 * 30);
    // The multiplier spreads the values so that neighbouring pixels differ and a wrong row or
    // column shows up; the mask keeps the 24 colour bits.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    // Copied row by row at the surface's pitch, which is the distance in bytes between the starts
    // of two rows.
    for (int y = 0; y < 30; ++y)
        std::memcpy(d.buffer + y * d.pitch, &src[static_cast<size_t>(y * 40)], 160);
    OutputSurfaceDesc osd = o->beginOsdLayer(false);
    ASSERT_NE(osd.buffer, nullptr);
    EXPECT_EQ(osd.width, 97);
    EXPECT_EQ(osd.height, 61);
    // A pixel of text at column 7 of row 5. It is written after the picture and must survive the
    // scaling, so it replaces entry 5 * 97 + 7 = 492 of the expected image.
    auto* text = reinterpret_cast<uint32_t*>(osd.buffer + 5 * osd.pitch);
    text[7] = 0xABCDEF;
    o->endFrame();
    // endFrame only completes the drawing; the hook must not run until present.
    EXPECT_EQ(presents.load(), 0);
    EXPECT_TRUE(o->present());
    EXPECT_EQ(presents.load(), 1);
    EXPECT_EQ(lastWindow.load(), 42u);
    auto expect = referenceScale(src, 40, 30, 97, 61);
    expect[5 * 97 + 7] = 0xABCDEF;
    EXPECT_EQ(front(o), expect);
}

// The stretch frame names its window layer; a picture drawn straight into it
// (the flag set) stays as drawn, else the picture layer is scaled over it.
TEST_F(Graphics, PictureDrawnStraightIntoTheWindowIsNotScaledOver)
{
    ASSERT_TRUE(manager().init(nullptr, 3, false));
    CMemoryGraphicOutput* o = newOutput(42, 97, 61);
    const GraphicRect picture{0, 0, 40, 30};
    // The drawn pass comes first so that the second one also shows that beginFrame cleared the
    // flag the first one had set.
    for (const bool drawn : {true, false}) {
        OutputSurfaceDesc d = o->beginFrame(false, false, false, &picture);
        ASSERT_NE(d.buffer, nullptr);
        ASSERT_NE(d.shownBuffer, nullptr);
        EXPECT_EQ(d.shownWidth, 97);
        EXPECT_EQ(d.shownHeight, 61);
        EXPECT_EQ(d.shownPitch, 97 * 4);
        ASSERT_NE(d.shownDrawn, nullptr);
        EXPECT_EQ(*d.shownDrawn, 0) << "every frame starts undrawn";
        // One flat colour for the picture layer and a varied pattern for the window layer, so the
        // front tells which of the two was shown.
        std::vector<uint32_t> src(40 * 30, 0x123456);
        for (int y = 0; y < 30; ++y)
            std::memcpy(d.buffer + y * d.pitch, &src[static_cast<size_t>(y * 40)], 160);
        std::vector<uint32_t> window(97 * 61);
        for (size_t i = 0; i < window.size(); ++i)
            window[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
        for (int y = 0; y < 61; ++y)
            std::memcpy(d.shownBuffer + y * d.shownPitch, &window[static_cast<size_t>(y * 97)], 97 * 4);
        *d.shownDrawn = drawn ? 1 : 0;
        OutputSurfaceDesc osd = o->beginOsdLayer(false);
        // The texts go into the very layer the picture was drawn into, so no copy lies between
        // them.
        ASSERT_EQ(osd.buffer, d.shownBuffer);
        o->endFrame();
        EXPECT_TRUE(o->present());
        EXPECT_EQ(front(o), drawn ? window : referenceScale(src, 40, 30, 97, 61)) << drawn;
    }
    // Without a picture rectangle the frame names no window layer.
    OutputSurfaceDesc plain = o->beginFrame(false, false, false, nullptr);
    EXPECT_EQ(plain.shownBuffer, nullptr);
    EXPECT_EQ(plain.shownDrawn, nullptr);
    o->endFrame();
}

TEST_F(Graphics, WithoutStretchThePictureGoesIntoTheWindowSize)
{
    // Level 1 gives an output that cannot stretch. The caller then gets a surface of 50x20 even
    // though it named a 40x30 picture, and has to fit the picture itself.
    ASSERT_TRUE(manager().init(nullptr, 1, false));
    CMemoryGraphicOutput* o = newOutput(1, 50, 20);
    EXPECT_FALSE(o->canStretch());
    const GraphicRect picture{0, 0, 40, 30};
    OutputSurfaceDesc d = o->beginFrame(false, false, false, &picture);
    ASSERT_NE(d.buffer, nullptr);
    EXPECT_EQ(d.width, 50);
    EXPECT_EQ(d.height, 20);
    OutputSurfaceDesc osd = o->beginOsdLayer(false);
    EXPECT_EQ(osd.buffer, d.buffer) << "the same layer takes the texts";
    o->endFrame();
    EXPECT_TRUE(o->present());
}

TEST_F(Graphics, ResizeRecreatesAndEmptyWindowsGiveNoSurface)
{
    ASSERT_TRUE(manager().init(nullptr, 3, false));
    CMemoryGraphicOutput* o = newOutput(1, 0, 0);
    OutputSurfaceDesc d = o->beginFrame(false, false, false, nullptr);
    // A frame that gave no buffer is not followed by endFrame.
    EXPECT_EQ(d.buffer, nullptr) << "no window size yet";
    // The failed frame released the mutex: another thread can begin one.
    o->setWindowSize(30, 20);
    // A second thread is needed: if the failed frame still held the lock, this thread might enter
    // again unnoticed, but the other would block and join would hang.
    std::thread other([o] {
        OutputSurfaceDesc e = o->beginFrame(false, false, false, nullptr);
        EXPECT_NE(e.buffer, nullptr);
        o->endFrame();
    });
    other.join();
    o->setWindowSize(60, 10);
    // The new size takes effect at the next beginFrame, and after present the front has it too.
    d = o->beginFrame(false, false, false, nullptr);
    EXPECT_EQ(d.width, 60);
    EXPECT_EQ(d.height, 10);
    o->endFrame();
    o->present();
    o->readFront([](const GraphicFrontImage& f) {
        EXPECT_EQ(f.width, 60);
        EXPECT_EQ(f.height, 10);
    });
    // An output without a window presents nothing.
    CMemoryGraphicOutput* blind = newOutput(0, 10, 10);
    EXPECT_EQ(blind->beginFrame(false, false, false, nullptr).buffer, nullptr);
}

// Runs a window thread that reads and resizes against a thread that draws and presents, to catch
// deadlocks and reads of buffers that a resize replaced.
TEST_F(Graphics, PresentsWhileTheWindowReadsAndResizes)
{
    ASSERT_TRUE(manager().init(nullptr, 3, false));
    CMemoryGraphicOutput* o = newOutput(5, 320, 240);
    std::atomic<bool> stop{false};
    std::thread window([&] {
        int n = 0;
        while (!stop) {
            uint64_t sum = 0;
            o->readFront([&](const GraphicFrontImage& f) {
                // Reads one pixel in 97 across the whole image, enough to touch its full extent
                // without slowing the loop.
                for (int i = 0; f.pixels && i < f.width * f.height; i += 97)
                    sum += f.pixels[i * 4];
            });
            // On every eighth read: the first time n is 8, which gives 328x232. The width stays
            // between 320 and 376, the height between 216 and 240.
            if (++n % 8 == 0)
                o->setWindowSize(320 + n % 64, 240 - n % 32);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const GraphicRect picture{0, 0, 176, 144};
    for (int frame = 0; frame < 25; ++frame) {
        OutputSurfaceDesc d = o->beginFrame(false, false, false, &picture);
        ASSERT_NE(d.buffer, nullptr);
        // The surface follows the 176x144 picture, so the memset stays inside it whatever the
        // window's size is at that moment.
        std::memset(d.buffer, frame, static_cast<size_t>(d.pitch * d.height));
        OutputSurfaceDesc osd = o->beginOsdLayer(false);
        ASSERT_NE(osd.buffer, nullptr);
        osd.buffer[0] = 0xFF;
        o->endFrame();
        EXPECT_TRUE(o->present());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // The window thread uses the output and locals of this test, so it has to end before they go
    // away.
    stop = true;
    window.join();
    // One present for each frame: neither reading nor resizing may trigger the hook.
    EXPECT_EQ(presents.load(), 25);
}

// Frames that draw only part of the window layer (texts, borders, pages drawn
// once) build on what the earlier frames left there, whatever present does
// with the buffers: after every present the front equals a window layer that
// every frame drew into and present copied from.
enum class Op {
    ePlain,         // frame without a picture: a rectangle drawn into the window layer
    eStretch,       // the picture scaled into the window, then a rectangle on the texts layer
    eStretchDrawn,  // the picture's route draws the whole window layer, then a rectangle
    eDrawnNoTexts,  // the route draws the whole window layer; the frame ends before the texts
    eResize,        // the window's new size (w, h)
    ePresent,
};
// One step of a script. Fields left out are zero, so a present or a frame without texts needs only
// its op, and a plain frame with a zero rectangle draws nothing at all.
struct Step {
    Op op;
    int x = 0, y = 0, w = 0, h = 0; // rectangle, or the new size
};
// The name also becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this by the argument's namespace and prints the name; without it a failure
// would show the raw bytes of the structure.
void PrintTo(const Sequence& s, std::ostream* os)
{
    *os << s.name;
}

// Graphics is a plain fixture, so the parameter comes in through the separate interface class.
class PresentKeepsTheWindowLayer : public Graphics, public ::testing::WithParamInterface<Sequence> {};

TEST_P(PresentKeepsTheWindowLayer, FrontEqualsTheCopiedLayer)
{
    ASSERT_TRUE(manager().init(nullptr, 3, false));
    int ww = 64, wh = 48;
    CMemoryGraphicOutput* o = newOutput(7, ww, wh);
    // back models the window layer and starts as zeros, so pixels that no step has drawn are
    // checked as well.
    std::vector<uint32_t> back(static_cast<size_t>(ww * wh), 0), frontModel;
    const GraphicRect picture{0, 0, 40, 30};
    uint32_t colour = 0x100000;
    // Draws into the real buffer and the model alike, clipped to the window. ww and wh are
    // captured by reference, so the clipping follows a resize.
    auto fillRect = [&](uint8_t* buffer, int pitch, const Step& s, uint32_t c) {
        for (int y = s.y; y < s.y + s.h && y < wh; ++y)
            for (int x = s.x; x < s.x + s.w && x < ww; ++x) {
                reinterpret_cast<uint32_t*>(buffer + y * pitch)[x] = c;
                back[static_cast<size_t>(y * ww + x)] = c;
            }
    };
    int presentsSeen = 0;
    for (const Step& s : GetParam().steps) {
        // A new colour for each step, 0x110203 for the first and 0x120406 for the second, so a
        // rectangle left over from an older buffer cannot pass for the current one.
        colour += 0x010203;
        switch (s.op) {
        case Op::ePlain: {
            OutputSurfaceDesc d = o->beginFrame(false, false, false, nullptr);
            ASSERT_NE(d.buffer, nullptr);
            fillRect(d.buffer, d.pitch, s, colour);
            o->endFrame();
            break;
        }
        case Op::eStretch:
        case Op::eStretchDrawn:
        case Op::eDrawnNoTexts: {
            OutputSurfaceDesc d = o->beginFrame(false, false, false, &picture);
            ASSERT_NE(d.buffer, nullptr);
            std::vector<uint32_t> src(40 * 30);
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = (static_cast<uint32_t>(i) * 2654435761u + colour) & 0xFFFFFF;
            for (int y = 0; y < 30; ++y)
                std::memcpy(d.buffer + y * d.pitch, &src[static_cast<size_t>(y * 40)], 160);
            if (s.op == Op::eStretch) {
                // The scaled picture covers the whole layer, so whatever earlier steps drew is
                // gone from the model too.
                back = referenceScale(src, 40, 30, ww, wh);
            } else {
                // A different multiplier from the picture's, so scaling the picture over this
                // layer by mistake would change the result.
                for (size_t i = 0; i < back.size(); ++i)
                    back[i] = (static_cast<uint32_t>(i) * 40503u + colour) & 0xFFFFFF;
                for (int y = 0; y < wh; ++y)
                    std::memcpy(d.shownBuffer + y * d.shownPitch, &back[static_cast<size_t>(y * ww)],
                                static_cast<size_t>(ww) * 4);
                *d.shownDrawn = 1;
            }
            if (s.op != Op::eDrawnNoTexts) {
                OutputSurfaceDesc osd = o->beginOsdLayer(false);
                ASSERT_NE(osd.buffer, nullptr);
                fillRect(osd.buffer, osd.pitch, s, colour ^ 0xFFFFFF);
            }
            o->endFrame();
            break;
        }
        case Op::eResize:
            ww = s.w;
            wh = s.h;
            o->setWindowSize(ww, wh);
            // A resize discards the old content. The 4x4 rectangle drawn after the change to 32x24
            // leaves 752 pixels that must read as zero.
            back.assign(static_cast<size_t>(ww * wh), 0);
            break;
        case Op::ePresent:
            EXPECT_TRUE(o->present());
            // The model is copied and not moved, because later frames go on drawing over the same
            // layer.
            frontModel = back;
            ++presentsSeen;
            EXPECT_EQ(front(o), frontModel) << GetParam().name << ", present " << presentsSeen;
            break;
        }
    }
    // Frames and resizes must not present by themselves, so the hook's count equals the number of
    // present steps.
    EXPECT_EQ(presents.load(), presentsSeen);
}

// Shared by all the sequences below; its rectangle stays zero and is not read.
const Step kPresent{Op::ePresent};

// Repeated presents and small rectangles between them expose a present that swaps buffers without
// carrying the content over. In the first sequence the third present must show the page, the texts
// and the borders at rows 0 and 47, though each was drawn only once. The third sequence also draws
// two frames before one present, and the last goes from 32x24 to 24x32, narrower but taller, and
// then draws in the new bottom rows.
INSTANTIATE_TEST_SUITE_P(
    Frames, PresentKeepsTheWindowLayer,
    ::testing::Values(
        Sequence{"PageThenTextsThenBorders",
                 {{Op::ePlain, 0, 0, 64, 48}, {Op::ePlain, 3, 4, 20, 6}, kPresent, {Op::ePlain, 0, 0, 64, 1},
                  kPresent, {Op::ePlain, 0, 47, 64, 1}, kPresent, {Op::ePlain, 60, 0, 4, 48}, kPresent, kPresent,
                  {Op::ePlain, 0, 0, 0, 0}, kPresent, {Op::ePlain, 10, 10, 5, 5}, kPresent}},
        Sequence{"TextsOverAScaledPicture",
                 {{Op::eStretch, 2, 2, 10, 4}, kPresent, {Op::ePlain, 30, 30, 8, 8}, kPresent,
                  {Op::ePlain, 0, 0, 64, 2}, kPresent, {Op::eStretch, 5, 5, 3, 3}, kPresent, kPresent,
                  {Op::ePlain, 1, 1, 2, 2}, kPresent}},
        Sequence{"PictureDrawnStraightIntoTheWindow",
                 {{Op::ePlain, 0, 0, 64, 48}, kPresent, {Op::eStretchDrawn, 1, 1, 6, 6}, kPresent,
                  {Op::ePlain, 20, 20, 4, 4}, kPresent, {Op::eDrawnNoTexts}, kPresent, {Op::ePlain, 9, 9, 9, 9},
                  kPresent, {Op::eDrawnNoTexts}, {Op::ePlain, 0, 40, 64, 8}, kPresent}},
        Sequence{"PresentsWithoutFramesBetween",
                 {{Op::ePlain, 4, 4, 30, 30}, kPresent, kPresent, kPresent, {Op::ePlain, 8, 8, 2, 2}, kPresent,
                  kPresent, {Op::ePlain, 50, 2, 10, 10}, kPresent}},
        Sequence{"ResizeBetweenFrames",
                 {{Op::ePlain, 0, 0, 64, 48}, kPresent, {Op::eResize, 0, 0, 32, 24}, {Op::ePlain, 1, 1, 4, 4},
                  kPresent, {Op::ePlain, 10, 10, 4, 4}, kPresent, {Op::eResize, 0, 0, 24, 32},
                  {Op::ePlain, 2, 2, 3, 3}, kPresent, {Op::ePlain, 0, 30, 24, 2}, kPresent, kPresent,
                  {Op::eStretch, 0, 0, 24, 1}, kPresent, {Op::ePlain, 5, 5, 1, 1}, kPresent}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

}  // namespace memory_graphics_test
