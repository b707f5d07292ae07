// Display region 0 on memory surfaces: a recording display host receives each
// shown picture converted to RGB32 and scaled to the window's client size.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ManualTimers.h"
#include "MorvikTestSupport.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/port/play/DDrawDisplay.h"

namespace region_output_test {

using namespace morviktest;

namespace {

// The tests here share this port number, so each one that opens it does so under a PortGuard in
// its own scope.
constexpr int32_t kPort = 30;
// Recorder::clientRect answers for this id and no other, so kWindow + 1 serves as a window the
// host does not know.
constexpr uint64_t kWindow = 5;

// The host's side: a client rectangle for kWindow and a record of presents.
struct Recorder {
    // Guards client, presents and shown. The callbacks take it as well as the test bodies, so a
    // test must not hold it across a call that can lead to a callback on the same thread.
    std::mutex lock;
    MorvikRect client{};
    std::vector<Presented> presents;
    std::vector<std::vector<uint8_t>> shown; // YV12 pictures of the display callback
    static int32_t clientRect(uintptr_t user, uint64_t window, MorvikRect* rect)
    {
        auto* self = reinterpret_cast<Recorder*>(user);
        // Returning 0 leaves rect untouched and tells the caller that the window is unknown.
        if (window != kWindow)
            return 0;
        std::lock_guard g(self->lock);
        *rect = self->client;
        return 1;
    }
    // Stores a copy of each present, since the test compares the pixels long after the call has
    // returned. The window id is ignored; clientRect has already turned other windows away.
    static int32_t present(uintptr_t user, uint64_t, const MorvikRect* destination, const uint8_t* rgb32,
                           int32_t width, int32_t height, int32_t pitch)
    {
        auto* self = reinterpret_cast<Recorder*>(user);
        std::lock_guard g(self->lock);
        self->presents.push_back(Presented::copy(destination, rgb32, width, height, pitch));
        return 1;
    }
};

// The display callback has no user argument, so it finds the current recorder here. It must be set
// before a port with onDisplay starts playing and stay valid until that port is done.
Recorder* g_recorder = nullptr;

// Appends a copy of the picture. The tests pair shown[i] with presents[i], so both records must
// keep the order of the pictures.
void onDisplay(int32_t, const uint8_t* picture, int32_t size, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    std::lock_guard g(g_recorder->lock);
    g_recorder->shown.emplace_back(picture, picture + size);
}

// Paints the top-left 4 x 4 pixels in one fixed colour, stepping rows by the target's pitch. There
// is no bounds check, so the target must be at least 4 x 4. Port and user value are ignored, which
// lets a test call it directly on its own expected buffer.
void drawSquare(int32_t, const MorvikDrawTarget* target, uintptr_t)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            uint8_t* p = target->pixels + size_t(y) * size_t(target->pitchBytes) + size_t(x) * 4;
            p[0] = 0;
            p[1] = 0;
            p[2] = 255;
            p[3] = 0;
        }
}

// Our conversion of a shown picture, scaled to the client size.
// The picture is stored at w x storedH; the top h rows are shown.
std::vector<uint8_t> expectedPicture(const std::vector<uint8_t>& yv12, int32_t w, int32_t storedH, int32_t h,
                                     int32_t outW, int32_t outH)
{
    // The planes lie in the order Y, V, U, and their offsets follow the stored height, not the
    // shown one. For 352 wide and 128 stored rows, V starts at 45056 and U at 56320; using 120
    // rows instead would read luma padding as chroma.
    const uint8_t* y = yv12.data();
    const uint8_t* v = y + size_t(w) * size_t(storedH);
    const uint8_t* u = v + size_t(w) * size_t(storedH) / 4;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 4);
    // Converting just h rows drops the padding before scaling, so it cannot bleed into the bottom
    // of the scaled picture.
    EXPECT_TRUE(morvik::ConvertYV12ToRGB32(y, u, v, rgb.data(), w * 4, w, h));
    std::vector<uint8_t> out(size_t(outW) * size_t(outH) * 4);
    EXPECT_TRUE(morvik::ScaleRGB32(rgb.data(), w, h, out.data(), outW, outH));
    return out;
}

// A display host of a recorder's two operations.
template <class R>
MorvikDisplayHost hostOf(R& recorder)
{
    // Works for any type with static clientRect and present functions. The host carries the
    // recorder's address as its user value, so the recorder must outlive the time the host is set.
    MorvikDisplayHost host{};
    host.size = sizeof host;
    host.user = reinterpret_cast<uintptr_t>(&recorder);
    host.clientRect = R::clientRect;
    host.present = R::present;
    return host;
}

} // namespace

// Plays a short stream once per client size, stops, then rebuilds each present from the YV12
// picture that the display callback recorded and compares them byte for byte.
TEST(MorvikRegionOutput, PresentedPicturesAreTheScaledConversion)
{
    struct Case {
        const char* name;
        int32_t clientW, clientH;
        bool presents;
        bool draw;
        uint16_t streamH = 288; // 120: stored padded to 128, the top 120 rows shown
    };
    // The two cases with a side of 9 pixels still deliver pictures to the display callback, but
    // nothing may be presented. The padded case has 120 shown rows scaled to 240.
    const Case cases[] = {
        {"same size", 352, 288, true, false},   {"double", 704, 576, true, false},
        {"smaller", 200, 150, true, false},     {"drawn on", 320, 240, true, true},
        {"9 wide", 9, 100, false, false},       {"9 high", 100, 9, false, false},
        {"padded picture", 352, 240, true, false, 120},
    };
    // Playback runs by itself on real timers here; RefreshAndOverlaySettings goes without this
    // object and fires its ticks by hand.
    morviktest::RealTimers real;
    for (const Case& c : cases) {
        Recorder rec;
        g_recorder = &rec;
        // The offset of 100, 50 makes the destination checks tell a rectangle in place from one
        // that merely has the right size.
        rec.client = {100, 50, 100 + c.clientW, 50 + c.clientH};
        const MorvikDisplayHost host = hostOf(rec);
        Vubo_Strova_SetDisplayHost(&host);
        {
            PortGuard guard(kPort);
            HeaderOptions headerOpts;
            headerOpts.version = 0x20040308;
            headerOpts.height = c.streamH;
            ASSERT_EQ(open(kPort, headerOpts), 1) << c.name;
            ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(kPort, 0), 1);
            ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(kPort, onDisplay), 1);
            ASSERT_EQ(Vubo_Strova_RegisterDrawFun(kPort, c.draw ? drawSquare : nullptr, 0), 1);
            ASSERT_EQ(Vubo_Strova_Play(kPort, kWindow), 1) << c.name;
            const StreamWriter w = pacedStream(headerOpts, 16, 16);
            ASSERT_TRUE(push(kPort, w.bytes()));
            // Waits on shown rather than presents, because the 9 pixel cases never present and
            // would time out.
            ASSERT_TRUE(waitFor([&] {
                std::lock_guard g(rec.lock);
                return rec.shown.size() >= 3;
            })) << c.name;
            // Stopping comes before the counts are compared: a picture reaches the callback before
            // its present, so during playback shown may be one ahead.
            Vubo_Strova_Stop(kPort);
        }
        Vubo_Strova_SetDisplayHost(nullptr);
        std::lock_guard g(rec.lock);
        if (!c.presents) {
            EXPECT_TRUE(rec.presents.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(rec.presents.size(), rec.shown.size()) << c.name;
        for (size_t i = 0; i < rec.presents.size(); ++i) {
            const Presented& p = rec.presents[i];
            EXPECT_EQ(p.width, c.clientW) << c.name;
            EXPECT_EQ(p.height, c.clientH) << c.name;
            EXPECT_EQ(p.destination.left, 100) << c.name;
            EXPECT_EQ(p.destination.bottom, 50 + c.clientH) << c.name;
            // The stored height is the stream height rounded up to a multiple of 16: 120 gives 135
            // & ~15 = 128, while 288 stays 288.
            auto expected = expectedPicture(rec.shown[i], 352, (c.streamH + 15) & ~15, c.streamH, c.clientW, c.clientH);
            // The square goes onto the scaled picture, so it covers 4 x 4 client pixels rather
            // than stream pixels. The one-element array is a temporary that lives until the call
            // returns, long enough for the pointer to it.
            if (c.draw)
                drawSquare(kPort, std::array<MorvikDrawTarget, 1>{{{expected.data(), c.clientW, c.clientH, c.clientW * 4}}}.data(), 0);
            EXPECT_TRUE(p.pixels == expected) << c.name << ": picture " << i;
        }
    }
    g_recorder = nullptr;
}

// A region shows a picture only when its width and height are positive and
// even and its bytes hold width x height x 3 / 2.
TEST(MorvikRegionOutput, PicturesAreCheckedBeforeReading)
{
    struct Case {
        const char* name;
        int32_t width, height, size;
        bool presents;
    };
    // A whole picture takes 38016 bytes. The odd sizes need fewer (176 x 143 needs 37752), and
    // zero or negative sizes need none, so a byte count check alone would let them through; the
    // dimensions must be refused for themselves.
    const Case cases[] = {
        {"whole picture", 176, 144, 176 * 144 * 3 / 2, true},
        {"one byte short", 176, 144, 176 * 144 * 3 / 2 - 1, false},
        {"odd width", 175, 144, 176 * 144 * 3 / 2, false},
        {"odd height", 176, 143, 176 * 144 * 3 / 2, false},
        {"zero width", 0, 144, 176 * 144 * 3 / 2, false},
        {"negative height", 176, -144, 176 * 144 * 3 / 2, false},
    };
    Recorder rec;
    rec.client = {0, 0, 88, 72};
    const MorvikDisplayHost host = hostOf(rec);
    Vubo_Strova_SetDisplayHost(&host);
    const std::vector<uint8_t> picture(176 * 144 * 3 / 2, 77);
    // The display object is driven directly, with no port opened, so each result comes from
    // Display alone.
    morvik::CDDrawDisplay output;
    ASSERT_EQ(output.Init(kWindow, kPort), 1);
    for (const Case& c : cases) {
        EXPECT_EQ(output.Display(picture.data(), c.size, c.width, c.height, morvik::kPictureKindYv12, 1, {}),
                  c.presents ? 1 : 0)
            << c.name;
    }
    // The picture is whole and its size is right, so the kind is the one reason left to refuse it.
    EXPECT_EQ(output.Display(picture.data(), int32_t(picture.size()), 176, 144, 2, 1, {}), 0) << "not YV12";
    EXPECT_EQ(output.Display(nullptr, int32_t(picture.size()), 176, 144, morvik::kPictureKindYv12, 1, {}), 0);
    output.Release();
    // Init succeeds even for an unknown window; the refusal comes from Display.
    ASSERT_EQ(output.Init(kWindow + 1, kPort), 1);
    EXPECT_EQ(output.Display(picture.data(), int32_t(picture.size()), 176, 144, morvik::kPictureKindYv12, 1, {}), 0)
        << "a window the host does not know";
    output.Release();
    Vubo_Strova_SetDisplayHost(nullptr);
    ASSERT_EQ(output.Init(kWindow, kPort), 1) << "display objects initialise without a host";
    EXPECT_EQ(output.Display(picture.data(), int32_t(picture.size()), 176, 144, morvik::kPictureKindYv12, 1, {}), 0)
        << "no host";
    std::lock_guard g(rec.lock);
    // Of all the calls above, just the "whole picture" case may have reached the host.
    EXPECT_EQ(rec.presents.size(), 1u);
}

namespace {

// A host with two windows that counts each window's presents.
struct TwoWindows {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> shownOn6;
    std::vector<std::vector<uint8_t>> shown; // YV12 of the display callback, in order
    // Counts window 5, where region 0 plays; the pixels of window 6 are kept in shownOn6 for
    // comparison.
    size_t presentsOn5 = 0;
    // The rectangles are constants, so no lock is needed. Window 6 is 100 x 80 and sits at 400,
    // which sets its client size apart from its position.
    static int32_t clientRect(uintptr_t, uint64_t window, MorvikRect* rect)
    {
        if (window == 5)
            *rect = {0, 0, 352, 288};
        else if (window == 6)
            *rect = {400, 0, 500, 80};
        else
            return 0;
        return 1;
    }
    static int32_t present(uintptr_t user, uint64_t window, const MorvikRect*, const uint8_t* rgb32, int32_t width,
                           int32_t height, int32_t)
    {
        auto* self = reinterpret_cast<TwoWindows*>(user);
        std::lock_guard g(self->lock);
        // The copy takes width * height * 4 bytes in one block, so it relies on rows without
        // padding between them.
        if (window == 6)
            self->shownOn6.emplace_back(rgb32, rgb32 + size_t(width) * size_t(height) * 4);
        else
            ++self->presentsOn5;
        return 1;
    }
};

// Plays the part of g_recorder for onDisplayTwo, and must likewise be set before the port plays.
TwoWindows* g_two = nullptr;

void onDisplayTwo(int32_t, const uint8_t* picture, int32_t size, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    std::lock_guard g(g_two->lock);
    g_two->shown.emplace_back(picture, picture + size);
}

// The top-left 176 x 144 of a 352 x 288 picture, converted and scaled to 100 x 80.
std::vector<uint8_t> croppedPicture(const std::vector<uint8_t>& yv12)
{
    // Luma rows are 352 bytes apart in the source and 176 in the crop; the left 176 bytes of the
    // first 144 rows are kept.
    std::vector<uint8_t> crop(176 * 144 * 3 / 2);
    for (int row = 0; row < 144; ++row)
        std::memcpy(crop.data() + row * 176, yv12.data() + row * 352, 176);
    // Chroma planes are 176 x 144 in the source and 88 x 72 in the crop. Plane 0 is V, starting at
    // 101376, and plane 1 is U at 126720; copying them in order keeps V first.
    for (int plane = 0; plane < 2; ++plane)
        for (int row = 0; row < 72; ++row)
            std::memcpy(crop.data() + 176 * 144 + plane * 88 * 72 + row * 88,
                        yv12.data() + 352 * 288 + plane * 176 * 144 + row * 176, 88);
    const uint8_t* v = crop.data() + 176 * 144;
    const uint8_t* u = v + 88 * 72;
    std::vector<uint8_t> rgb(176 * 144 * 4);
    EXPECT_TRUE(morvik::ConvertYV12ToRGB32(crop.data(), u, v, rgb.data(), 176 * 4, 176, 144));
    std::vector<uint8_t> out(100 * 80 * 4);
    EXPECT_TRUE(morvik::ScaleRGB32(rgb.data(), 176, 144, out.data(), 100, 80));
    return out;
}

} // namespace

// Regions 1 to 3 present into their own windows, cropped to their rectangles,
// until they are switched off; bad regions, rectangles and windows are refused.
TEST(MorvikRegionOutput, OtherRegionsShowTheirPartInTheirWindow)
{
    morviktest::RealTimers real;
    TwoWindows two;
    g_two = &two;
    const MorvikDisplayHost host = hostOf(two);
    Vubo_Strova_SetDisplayHost(&host);
    {
        PortGuard guard(kPort);
        HeaderOptions headerOpts;
        ASSERT_EQ(open(kPort, headerOpts), 1);
        ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(kPort, 0), 1);
        ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(kPort, onDisplayTwo), 1);
        struct Refused {
            const char* name;
            int32_t region;
            MorvikRect rect;
            uint64_t window;
            int32_t error;
        };
        // The first three fail on their arguments. The last has a valid region and rectangle, so
        // it gets as far as the host, whose clientRect returns 0 for window 99, and ends in a
        // different error.
        for (const Refused& r : {Refused{"region 4", 4, {0, 0, 10, 10}, 6, MORVIK_ERR_ARGUMENT},
                                 Refused{"region -1", -1, {0, 0, 10, 10}, 6, MORVIK_ERR_ARGUMENT},
                                 Refused{"negative rectangle", 1, {-2, 0, 10, 10}, 6, MORVIK_ERR_ARGUMENT},
                                 Refused{"window the host refuses", 2, {0, 0, 10, 10}, 99, MORVIK_ERR_DISPLAY_INIT}}) {
            EXPECT_EQ(Vubo_Strova_SetDisplayRegion(kPort, r.region, &r.rect, r.window, 1), 0) << r.name;
            EXPECT_EQ(Vubo_Strova_GetLastError(kPort), r.error) << r.name;
        }
        const MorvikRect quarter{0, 0, 176, 144};
        // Region 1 is switched on before Play, so it sees the stream from the first picture and
        // shownOn6[i] matches shown[i].
        ASSERT_EQ(Vubo_Strova_SetDisplayRegion(kPort, 1, &quarter, 6, 1), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 5), 1);
        const StreamWriter w = pacedStream(headerOpts, 24);
        const std::vector<uint8_t> all = w.bytes();
        // The stream is cut where group 12 starts, which keeps the second half back until region 1
        // has been switched off.
        const size_t half = w.groups()[12].offset;
        ASSERT_TRUE(push(kPort, std::vector<uint8_t>(all.begin(), all.begin() + long(half))));
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard g(two.lock);
            return two.shown.size() >= 8;
        }));
        ASSERT_EQ(Vubo_Strova_SetDisplayRegion(kPort, 1, nullptr, 0, 0), 1);
        size_t onSix = 0;
        size_t before = 0;
        {
            // Both counts are read under one lock, so they describe the same moment. With 8
            // pictures shown, the eighth may not have reached window 6 yet, hence at least 7.
            std::lock_guard g(two.lock);
            onSix = two.shownOn6.size();
            before = two.shown.size();
            ASSERT_GE(onSix, 7u); // the display callback runs just before the regions
            for (size_t i = 0; i < onSix; ++i)
                EXPECT_TRUE(two.shownOn6[i] == croppedPicture(two.shown[i])) << "picture " << i;
        }
        ASSERT_TRUE(Vubo_Strova_InputData(kPort, all.data() + half, int32_t(all.size() - half)) == 1);
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard g(two.lock);
            return two.shown.size() >= before + 5;
        })) << two.shown.size() << " after " << before;
        // Declared after guard, so it is released first and the port's cleanup runs with the lock
        // free for the callbacks.
        std::lock_guard g(two.lock);
        EXPECT_LE(two.shownOn6.size(), onSix + 1) << "region 1 is off (a picture on its way may still arrive)";
        // The callback precedes the present, so window 5 may lag the shown pictures by one.
        EXPECT_GE(two.presentsOn5 + 1, two.shown.size()) << "region 0 shows every picture";
    }
    Vubo_Strova_SetDisplayHost(nullptr);
    g_two = nullptr;
}

// Overlay settings wait for a stopped port, and memory surfaces fall back to
// off-screen; RefreshPlay needs a shown picture and shows it again, at the
// window's present size, while the port is paused. The render ticks are
// fired by hand, so none runs while the test looks.
TEST(MorvikRegionOutput, RefreshAndOverlaySettings)
{
    Recorder rec;
    g_recorder = &rec;
    rec.client = {0, 0, 352, 288};
    const MorvikDisplayHost host = hostOf(rec);
    Vubo_Strova_SetDisplayHost(&host);
    {
        PortGuard guard(kPort);
        HeaderOptions headerOpts;
        ASSERT_EQ(open(kPort, headerOpts), 1);
        ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(kPort, 1), 1); // buffered: it can pause
        ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(kPort, onDisplay), 1);
        EXPECT_EQ(Vubo_Strova_RefreshPlay(kPort), 0) << "not playing";
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
        // Accepted while the port is stopped, and reported back as 1 until Play finds memory
        // surfaces and the mode drops to 0.
        ASSERT_EQ(Vubo_Strova_SetOverlayMode(kPort, 1, 0x00FF00FF), 1);
        ASSERT_EQ(Vubo_Strova_SetOverlayFlipMode(kPort, 1), 1);
        EXPECT_EQ(Vubo_Strova_GetOverlayMode(kPort), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, kWindow), 1);
        EXPECT_EQ(Vubo_Strova_SetOverlayMode(kPort, 1, 0), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
        EXPECT_EQ(Vubo_Strova_SetOverlayFlipMode(kPort, 0), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
        EXPECT_EQ(Vubo_Strova_RefreshPlay(kPort), 0) << "no picture yet";
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
        // Regions run from 0 to 3, so 4 is out of range, while 2 is valid but was never switched
        // on.
        EXPECT_EQ(Vubo_Strova_RefreshPlayEx(kPort, 4), 0);
        EXPECT_EQ(Vubo_Strova_RefreshPlayEx(kPort, 2), 0) << "region 2 is off";

        const StreamWriter w = pacedStream(headerOpts, 16, 16);
        ASSERT_TRUE(push(kPort, w.bytes()));
        ASSERT_TRUE(waitFor([&] {
            // Fires before the lock is taken: a tick that presents on this thread locks the same
            // mutex, which is not recursive.
            morviktest::manualTimers().fire(kPort);
            std::lock_guard g(rec.lock);
            return rec.presents.size() >= 3;
        }));
        EXPECT_EQ(Vubo_Strova_GetOverlayMode(kPort), 0) << "no overlay on memory surfaces";
        // The colour key outlives the fallback from overlay to off-screen.
        EXPECT_EQ(Vubo_Strova_GetColorKey(kPort), 0x00FF00FFu);
        EXPECT_EQ(Vubo_Strova_RefreshPlay(kPort), 1) << "playing on: nothing to do";
        ASSERT_EQ(Vubo_Strova_Pause(kPort, 1), 1);
        size_t before = 0;
        std::vector<uint8_t> last;
        {
            std::lock_guard g(rec.lock);
            before = rec.presents.size();
            last = rec.presents.back().pixels;
            // The window shrinks while the port is paused, so a refresh that reused the old client
            // size would fail the checks below.
            rec.client = {0, 0, 176, 144};
        }
        EXPECT_EQ(Vubo_Strova_RefreshPlay(kPort), 1);
        std::lock_guard g(rec.lock);
        // The present is already recorded when RefreshPlay returns, with no tick fired and no
        // wait, and there is exactly one.
        ASSERT_EQ(rec.presents.size(), before + 1);
        const Presented& again = rec.presents.back();
        EXPECT_EQ(again.width, 176);
        EXPECT_EQ(again.height, 144);
        // Presents and shown pictures pair one to one up to the pause, so shown[before - 1] is the
        // last picture on screen. Its 288 rows are a multiple of 16, so stored and shown heights
        // are equal.
        auto expected = expectedPicture(rec.shown[before - 1], 352, 288, 288, 176, 144);
        EXPECT_TRUE(again.pixels == expected) << "the last picture at the new size";
    }
    Vubo_Strova_SetDisplayHost(nullptr);
    g_recorder = nullptr;
}

}  // namespace region_output_test
