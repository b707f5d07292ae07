// Display objects on the test device: the surface kind and format each device
// and screen leads to, what the surfaces hold, overlays and their fallback,
// colour keys, monitor clipping and lost surfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "ManualTimers.h"
#include "MorvikTestSupport.h"
#include "TestSurfaceDevice.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/port/play/DDrawDisplay.h"

namespace display_surfaces_test {

using namespace morviktest;
using morvik::CDDrawDisplay;
using morvik::SurfaceKind;

namespace {

// The port number is told apart from the window number, so a callback or record that mixes up the
// two shows in the checks.
constexpr int32_t kPort = 41;
// The window number doubles as an index into Host::clients, so it must stay below 8.
constexpr uint64_t kWindow = 5;
// With these bits set, the tests below expect the device to scale to the window. With kHwBlit
// alone they expect scaling in software or an overlay.
constexpr uint32_t kFullCaps = morvik::kHwBlit | morvik::kHwFourccBlit | morvik::kHwShrinkX | morvik::kHwShrinkY |
                               morvik::kHwStretchX | morvik::kHwStretchY;

// The host: client rectangles of known windows and a record of presents.
struct Host {
    // Guards the rectangles, the records and the screens. The exports tests read them while a port
    // may still be presenting.
    std::mutex lock;
    // Indexed by window number. A right edge of 0 marks a window the host doesn't know, so a test
    // rectangle must not end at exactly 0.
    MorvikRect clients[8] = {};
    std::vector<Presented> shown;
    // Runs parallel to shown: entry i is the window that shown[i] went to. Both are appended under
    // one lock, so their indexes stay in step.
    std::vector<uint64_t> shownOn;
    std::vector<MorvikScreen> screens;
    static int32_t clientRect(uintptr_t user, uint64_t window, MorvikRect* rect)
    {
        auto* self = reinterpret_cast<Host*>(user);
        std::lock_guard g(self->lock);
        // Returns 0 for a number outside the table or an unset entry, and leaves *rect untouched
        // in both cases.
        if (window >= 8 || self->clients[window].right == 0)
            return 0;
        *rect = self->clients[window];
        return 1;
    }
    static int32_t present(uintptr_t user, uint64_t window, const MorvikRect* destination, const uint8_t* rgb32,
                           int32_t width, int32_t height, int32_t pitch)
    {
        auto* self = reinterpret_cast<Host*>(user);
        std::lock_guard g(self->lock);
        self->shown.push_back(Presented::copy(destination, rgb32, width, height, pitch));
        self->shownOn.push_back(window);
        return 1;
    }
    static int32_t listScreens(uintptr_t user, MorvikScreen* out, int32_t capacity)
    {
        auto* self = reinterpret_cast<Host*>(user);
        std::lock_guard g(self->lock);
        int32_t n = 0;
        // Fills at most capacity entries but returns the full number of screens, so a caller with
        // too small an array can tell how many there are.
        for (; n < capacity && size_t(n) < self->screens.size(); ++n)
            out[n] = self->screens[size_t(n)];
        return int32_t(self->screens.size());
    }
    size_t count()
    {
        std::lock_guard g(lock);
        return shown.size();
    }
    Presented last()
    {
        // Needs at least one recorded present, since back() on an empty vector is undefined. The
        // result is a copy, so it stays valid while later presents are added.
        std::lock_guard g(lock);
        return shown.back();
    }
};

// A YV12 picture with a different value at each position.
std::vector<uint8_t> picture(int32_t w, int32_t h, int seed = 0)
{
    // Three bytes for two pixels: a full luma plane, then two quarter-size chroma planes. 176 x
    // 144 gives 38016 bytes. Width and height are expected to be even.
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3 / 2);
    const size_t luma = size_t(w) * size_t(h);
    // Luma stays within 16 to 235. The step of 7 changes neighbours and the row term shifts each
    // row by a further 3, so with seed 0 and width 176 pixel 0 is 16, pixel 1 is 23 and the first
    // pixel of row 1 is 151. Misplaced rows or columns therefore show up in a byte comparison.
    for (size_t i = 0; i < luma; ++i)
        p[i] = uint8_t(16 + (i * 7 + i / size_t(w) * 3 + size_t(seed)) % 220);
    // Chroma runs from 60 to 199. The index carries on from the luma plane, and the seed gives
    // pictures that differ from one call to the next.
    for (size_t i = luma; i < p.size(); ++i)
        p[i] = uint8_t(60 + (i * 5 + size_t(seed)) % 140);
    return p;
}

// A surface's rows of rowBytes each, packed (what was written at its pitch).
std::vector<uint8_t> rowsOf(morvik::CMemorySurface& s, int32_t rowBytes, int32_t rows)
{
    std::vector<uint8_t> out;
    // The descriptor's buffer and pitch are used between lock and unlock. Copying rowBytes from
    // each row leaves out the padding, which a packed expected picture doesn't have.
    const OutputSurfaceDesc d = s.lock();
    for (int32_t i = 0; i < rows; ++i)
        out.insert(out.end(), d.buffer + size_t(i) * size_t(d.pitch),
                   d.buffer + size_t(i) * size_t(d.pitch) + size_t(rowBytes));
    s.unlock();
    return out;
}

// Our conversion of a picture scaled to w x h, as packed RGB32.
std::vector<uint8_t> converted(const std::vector<uint8_t>& yv12, int32_t pw, int32_t ph, int32_t w, int32_t h)
{
    // YV12 stores V before U. For 176 x 144, V starts at 25344 and U at 31680; swapping the two
    // would exchange the colour channels in the expected result.
    const uint8_t* y = yv12.data();
    const uint8_t* v = y + size_t(pw) * size_t(ph);
    const uint8_t* u = v + size_t(pw) * size_t(ph) / 4;
    std::vector<uint8_t> rgb(size_t(pw) * size_t(ph) * 4);
    // EXPECT is used here because ASSERT needs a function that returns void. A failed conversion
    // is reported and the test goes on with whatever is in the buffer.
    EXPECT_TRUE(morvik::ConvertYV12ToRGB32(y, u, v, rgb.data(), pw * 4, pw, ph));
    // Conversion comes first at the picture's size and scaling second, on RGB. The tests compare
    // byte for byte, so this order has to match the display object's own.
    if (w == pw && h == ph)
        return rgb;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    EXPECT_TRUE(morvik::ScaleRGB32(rgb.data(), pw, ph, out.data(), w, h));
    return out;
}

// Fixture that ties a display object to a recording host and a simulated device. Each test sets
// state.setup before Init, shows pictures through show(), then compares the surfaces found in
// state with the presents found in host.
class DisplaySurfaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A client area of 200 x 150 at (100, 50). It differs from the picture sizes used below,
        // so a present of 200 x 150 proves that scaling to the window took place.
        host.clients[kWindow] = {100, 50, 100 + 200, 50 + 150};
        MorvikDisplayHost h{};
        h.size = sizeof h;
        // The callbacks are static, so the host's address travels as the user value and is cast
        // back in each of them.
        h.user = reinterpret_cast<uintptr_t>(&host);
        h.clientRect = Host::clientRect;
        h.present = Host::present;
        h.listScreens = Host::listScreens;
        Vubo_Strova_SetDisplayHost(&h);
        // The device list is released at both ends of a test, so that screens listed by one test
        // don't carry over to the next.
        Vubo_Strova_ReleaseDDrawDevice();
    }
    void TearDown() override
    {
        // The library was given the address of this fixture's host, so the host is detached before
        // the fixture is destroyed.
        Vubo_Strova_SetDisplayHost(nullptr);
        Vubo_Strova_ReleaseDDrawDevice();
    }
    // Shows a picture on a display object; its result.
    int32_t show(CDDrawDisplay& d, const std::vector<uint8_t>& p, int32_t w, int32_t h,
                 const morvik::RegionLook& look = {})
    {
        // The byte count is passed with the dimensions. The default look is neutral, which leaves
        // the YUV path open to a device that has one.
        return d.Display(p.data(), int32_t(p.size()), w, h, morvik::kPictureKindYv12, 1, look);
    }
    Host host;
    TestDeviceState state;
    // Refers to state, so it is declared after it: members are built in this order and destroyed
    // in reverse.
    TestDeviceGuard guard{state};
};

} // namespace

// A device that stretches UYVY gets YUV surfaces: display type 2 halves a
// picture into a UYVY surface of a quarter of its size, and a picture of
// height 128 or less turns the object back to type 1 at full size.
TEST_F(DisplaySurfaces, YuvSurfacesFollowTheDisplayType)
{
    struct Case {
        const char* name;
        bool videoYv12;
        int32_t type;
        int32_t width, height;
        CDDrawDisplay::SurfaceParams surface;
        int32_t typeAfter;
    };
    // Heights 130 and 128 sit on either side of the limit: 352 x 130 becomes 176 x 65, while 352 x
    // 128 keeps its size and resets the type to 1. The last two rows show that a halved picture
    // goes to UYVY even when YV12 surfaces are on offer, and that the YV12 choice applies again
    // after the fallback.
    const Case cases[] = {
        {"quarter CIF", false, 2, 352, 288, {176, 144, morvik::kSurfaceUyvy}, 2},
        {"height 130 halves", false, 2, 352, 130, {176, 65, morvik::kSurfaceUyvy}, 2},
        {"height 128 falls back", false, 2, 352, 128, {352, 128, morvik::kSurfaceUyvy}, 1},
        {"type 1", false, 1, 352, 288, {352, 288, morvik::kSurfaceUyvy}, 1},
        {"type 1 with YV12", true, 1, 352, 288, {352, 288, morvik::kSurfaceYv12}, 1},
        {"type 2 stays UYVY", true, 2, 352, 288, {176, 144, morvik::kSurfaceUyvy}, 2},
        {"fallback takes YV12", true, 2, 176, 128, {176, 128, morvik::kSurfaceYv12}, 1},
    };
    for (const Case& c : cases) {
        state.setup.caps = kFullCaps;
        state.setup.fourcc = {morvik::kFourccUyvy, morvik::kFourccYv12};
        state.setup.videoYv12 = c.videoYv12;
        CDDrawDisplay d;
        ASSERT_EQ(d.SetDisplayType(c.type), 1);
        ASSERT_EQ(d.Init(kWindow, kPort), 1) << c.name;
        // The host's record isn't cleared between cases, so presents are counted as a difference
        // from here.
        const size_t before = host.count();
        const auto p = picture(c.width, c.height);
        EXPECT_EQ(show(d, p, c.width, c.height), 1) << c.name;
        const auto s = d.CurrentSurface();
        EXPECT_EQ(s.width, c.surface.width) << c.name;
        EXPECT_EQ(s.height, c.surface.height) << c.name;
        EXPECT_EQ(s.code, c.surface.code) << c.name;
        EXPECT_EQ(d.GetDisplayType(), c.typeAfter) << c.name;
        ASSERT_EQ(host.count(), before + 1) << c.name;
        const Presented shown = host.last();
        EXPECT_EQ(shown.width, 200) << "the device stretches to the client: " << c.name;
        EXPECT_EQ(shown.height, 150) << c.name;

        // The surface holds the packed picture at its own pitch.
        const uint8_t* y = p.data();
        const uint8_t* v = y + size_t(c.width) * size_t(c.height);
        const uint8_t* u = v + size_t(c.width) * size_t(c.height) / 4;
        if (s.code == morvik::kSurfaceUyvy) {
            morvik::CMemorySurface* surface = state.live(SurfaceKind::eOffscreen, morvik::kFormatUyvy);
            ASSERT_NE(surface, nullptr) << c.name;
            // UYVY takes 2 bytes a pixel. The pitch has to be wider than a row, or code that wrote
            // rows without regard to the pitch would pass the comparison below.
            EXPECT_GT(surface->pitch(), s.width * 2) << c.name;
            std::vector<uint8_t> expected(size_t(s.width) * 2 * size_t(s.height));
            // Equal widths mean the picture wasn't halved. The halving converter is given the size
            // of its output, not that of the picture.
            if (s.width == c.width)
                ASSERT_TRUE(morvik::ConvertYV12ToUYVY(y, u, v, expected.data(), s.width * 2, s.width, s.height));
            else
                ASSERT_TRUE(morvik::ConvertYV12ToUYVYHalf(y, u, v, expected.data(), s.width, s.height));
            EXPECT_TRUE(rowsOf(*surface, s.width * 2, s.height) == expected) << c.name;
        } else {
            morvik::CMemorySurface* surface = state.live(SurfaceKind::eOffscreen, morvik::kFormatYv12);
            ASSERT_NE(surface, nullptr) << c.name;
            // The YV12 surface must have been asked for in video memory; the UYVY branch makes no
            // such demand.
            EXPECT_TRUE(surface->request().videoMemory);
            const int32_t pitch = surface->pitch();
            EXPECT_TRUE(rowsOf(*surface, c.width, c.height) ==
                        std::vector<uint8_t>(p.begin(), p.begin() + c.width * c.height))
                << c.name;
            // Chroma rows: V then U, each at half the pitch.
            const uint8_t* chroma = surface->pixels().data() + size_t(pitch) * size_t(c.height);
            // Both chroma planes are covered in one run of c.height rows, half of them V and half
            // U. At 352 x 288 row 144 of the source is v + 176 * 144 = v + 25344, which is where U
            // begins. The surface's planes follow each other in the same way at half the pitch.
            for (int32_t j = 0; j < c.height; ++j)
                EXPECT_EQ(std::memcmp(chroma + size_t(pitch / 2) * size_t(j), v + size_t(c.width / 2) * size_t(j),
                                      size_t(c.width / 2)),
                          0)
                    << c.name << " chroma row " << j;
        }
    }
}

// Without FourCC stretching the picture is converted to the screen's RGB
// format: a surface of the client's size when the device cannot scale, else
// of the picture's size; rows at the surface's pitch. A 16-bit RGB555 screen
// shows nothing on this path.
TEST_F(DisplaySurfaces, RgbSurfacesTakeTheScreenFormat)
{
    struct Case {
        const char* name;
        int32_t bits;
        uint32_t greenMask;
        uint32_t caps;
        int32_t code;
        int32_t format;
        int32_t bytesPerPixel;
        bool clientSized;
        bool shows;
    };
    // The two 16-bit layouts have the same depth and differ in the green mask: 0x07E0 has six
    // bits, 0x03E0 five. For the RGB555 row the surface columns aren't compared, because the loop
    // moves on after checking that nothing was shown.
    const Case cases[] = {
        {"32-bit", 32, 0xFF00, morvik::kHwBlit, morvik::kSurfaceRgb32, morvik::kFormatRgb32, 4, true, true},
        {"24-bit", 24, 0xFF00, morvik::kHwBlit, morvik::kSurfaceRgb24, morvik::kFormatRgb24, 3, true, true},
        {"RGB565", 16, 0x07E0, morvik::kHwBlit, morvik::kSurfaceRgb565, morvik::kFormatRgb565, 2, true, true},
        {"RGB555", 16, 0x03E0, morvik::kHwBlit, morvik::kSurfaceRgb565, morvik::kFormatRgb565, 2, true, false},
        {"RGB565 stretching", 16, 0x07E0, kFullCaps, morvik::kSurfaceRgb565, morvik::kFormatRgb565, 2, false, true},
        {"24-bit stretching", 24, 0xFF00, kFullCaps, morvik::kSurfaceRgb24, morvik::kFormatRgb24, 3, false, true},
        // The picture's own size: converted straight into the surface.
        {"32-bit stretching", 32, 0xFF00, kFullCaps, morvik::kSurfaceRgb32, morvik::kFormatRgb32, 4, false, true},
    };
    // Neither side equals the client's 200 x 150, so the surface's size tells which of the two the
    // object chose.
    constexpr int32_t kW = 176, kH = 144;
    const auto p = picture(kW, kH, 3);
    for (const Case& c : cases) {
        state.setup.caps = c.caps;
        // An empty FourCC list rules out YUV surfaces, which leaves the RGB path even for the
        // cases with full stretching caps.
        state.setup.fourcc = {};
        state.setup.mode = {1920, 1080, c.bits, c.greenMask};
        CDDrawDisplay d;
        ASSERT_EQ(d.Init(kWindow, kPort), 1) << c.name;
        // Depth alone settles 32 bits (6) and 24 bits (7). At 16 bits the green mask decides:
        // 0x07E0 gives 1 and 0x03E0 gives 0. Init accepts all of these, the RGB555 screen
        // included.
        EXPECT_EQ(d.ScreenFormat(), c.bits == 32 ? 6 : c.bits == 24 ? 7 : c.greenMask == 0x07E0 ? 1 : 0) << c.name;
        const size_t before = host.count();
        EXPECT_EQ(show(d, p, kW, kH), c.shows ? 1 : 0) << c.name;
        if (!c.shows) {
            EXPECT_EQ(host.count(), before) << c.name;
            continue;
        }
        const int32_t sw = c.clientSized ? 200 : kW, sh = c.clientSized ? 150 : kH;
        const auto s = d.CurrentSurface();
        EXPECT_EQ(s.code, c.code) << c.name;
        EXPECT_EQ(s.width, sw) << c.name;
        EXPECT_EQ(s.height, sh) << c.name;
        morvik::CMemorySurface* surface = state.live(SurfaceKind::eOffscreen, c.format);
        ASSERT_NE(surface, nullptr) << c.name;
        // As with UYVY, padding at the end of a row is required so that the comparison catches
        // writes that ignore the pitch.
        EXPECT_GT(surface->pitch(), sw * c.bytesPerPixel) << c.name;
        // The picture is scaled as RGB32 and packed to the screen's format afterwards. Packing
        // first would lose bits before scaling and give other bytes.
        const auto rgb = converted(p, kW, kH, sw, sh);
        std::vector<uint8_t> expected(size_t(sw) * size_t(sh) * size_t(c.bytesPerPixel));
        if (c.bytesPerPixel == 4)
            expected = rgb;
        else if (c.bytesPerPixel == 3)
            ASSERT_TRUE(morvik::ConvertRGB32ToRGB24(rgb.data(), sw * 4, expected.data(), sw * 3, sw, sh));
        else
            ASSERT_TRUE(morvik::ConvertRGB32ToRGB565(rgb.data(), sw * 4, expected.data(), sw * 2, sw, sh));
        EXPECT_TRUE(rowsOf(*surface, sw * c.bytesPerPixel, sh) == expected) << c.name;
        ASSERT_EQ(host.count(), before + 1) << c.name;
        const Presented shown = host.last();
        EXPECT_EQ(shown.width, 200) << c.name;
        EXPECT_EQ(shown.height, 150) << c.name;
        // Pixels are compared with the present just where nothing changes them after the
        // conversion: a 32-bit surface already of the client's size. The other cases still go
        // through a stretch or a change of format.
        if (c.bytesPerPixel == 4 && c.clientSized) {
            EXPECT_TRUE(shown.pixels == rgb) << c.name;
        }
    }
}

// Picture adjustments need the RGB path, even on a device that stretches YUV.
TEST_F(DisplaySurfaces, AdjustedPicturesTakeTheRgbPath)
{
    state.setup.caps = kFullCaps;
    state.setup.fourcc = {morvik::kFourccUyvy};
    CDDrawDisplay d;
    ASSERT_EQ(d.Init(kWindow, kPort), 1);
    const auto p = picture(176, 144);
    morvik::RegionLook bright;
    // One colour value moved off neutral is enough to leave the YUV path.
    bright.colorValues[0] = 90;
    ASSERT_EQ(show(d, p, 176, 144, bright), 1);
    EXPECT_EQ(d.CurrentSurface().code, morvik::kSurfaceRgb32);
    // Same object, no new Init: the path is chosen again for each picture, so the surface changes
    // back and forth with the look.
    ASSERT_EQ(show(d, p, 176, 144), 1);
    EXPECT_EQ(d.CurrentSurface().code, morvik::kSurfaceUyvy) << "neutral values: back to the YUV surface";
}

// Overlays: made with the colour key matched to the screen, in flip mode with
// a back buffer; where the device has none the object presents off-screen
// from the first picture on and reports overlay mode 0.
TEST_F(DisplaySurfaces, OverlaysAndTheirFallback)
{
    struct Case {
        const char* name;
        bool overlays;
        bool flip;
        int32_t bits;
        uint32_t greenMask;
        uint32_t key;
        // True unless a row says otherwise; the last row turns it off.
        bool uyvy = true; // the device makes UYVY surfaces
    };
    // No colour key is set in this test, so these are the object's default, magenta, packed for
    // the screen. In RGB565 that is red 31 << 11 plus blue 31, or 0xF81F. The rows without an
    // overlay hold 0, which isn't compared.
    const Case cases[] = {
        {"overlay", true, false, 32, 0xFF00, 0xFF00FF},
        {"flipping overlay", true, true, 32, 0xFF00, 0xFF00FF},
        {"overlay on RGB565", true, false, 16, 0x07E0, 0xF81F},
        {"no overlay hardware", false, false, 32, 0xFF00, 0},
        {"no overlay, flip asked", false, true, 32, 0xFF00, 0},
        {"no overlay, no FourCC", false, false, 32, 0xFF00, 0, false},
    };
    const auto p = picture(176, 144, 9);
    for (const Case& c : cases) {
        state.reset();
        // Blit without stretching. The fallback must then scale in software, which is why it ends
        // in an RGB32 surface of the client's size even where the device makes UYVY.
        state.setup.caps = morvik::kHwBlit;
        // Nothing is assigned in the other case, so it relies on the reset above having emptied
        // the list.
        if (c.uyvy)
            state.setup.fourcc = {morvik::kFourccUyvy};
        state.setup.overlays = c.overlays;
        state.setup.mode = {1920, 1080, c.bits, c.greenMask};
        CDDrawDisplay d;
        // Overlay and flip mode are chosen before Init. Whether the device can provide the overlay
        // shows in GetOverlayMode, not in these results.
        ASSERT_EQ(d.SetOverlayMode(1), 1);
        ASSERT_EQ(d.SetFlipMode(c.flip ? 1 : 0), 1);
        ASSERT_EQ(d.Init(kWindow, kPort), 1) << c.name;
        const size_t before = host.count();
        // The seed is the picture's number, so the last one on show can be recognised. Three
        // presents for three pictures means that none is spent on finding out that there is no
        // overlay.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(show(d, picture(176, 144, i), 176, 144), 1) << c.name << " picture " << i;
        EXPECT_EQ(host.count(), before + 3) << c.name;
        EXPECT_EQ(d.GetOverlayMode(), c.overlays ? 1 : 0) << c.name;
        if (c.overlays) {
            morvik::CMemorySurface* overlay = state.live(SurfaceKind::eOverlay);
            ASSERT_NE(overlay, nullptr) << c.name;
            // A back buffer must exist exactly when flipping was asked for.
            EXPECT_EQ(overlay->backBuffer() != nullptr, c.flip) << c.name;
            EXPECT_EQ(d.CurrentSurface().code, morvik::kSurfaceUyvy) << c.name;
            ASSERT_FALSE(state.overlayKeys().empty()) << c.name;
            EXPECT_EQ(state.overlayKeys().back(), c.key) << c.name;
            // What the overlay shows is the last picture, packed.
            std::vector<uint8_t> expected(176 * 2 * 144);
            const auto last = picture(176, 144, 2);
            // The converter takes U before V while the picture stores V first: U is at 25344 * 5 /
            // 4 = 31680 and V at 25344. In flip mode this also shows that the flip happened, since
            // the picture is read from the overlay itself and not from its back buffer.
            ASSERT_TRUE(morvik::ConvertYV12ToUYVY(last.data(), last.data() + 176 * 144 * 5 / 4,
                                                  last.data() + 176 * 144, expected.data(), 176 * 2, 176, 144));
            EXPECT_TRUE(rowsOf(*overlay, 176 * 2, 144) == expected) << c.name;
        } else {
            EXPECT_EQ(state.live(SurfaceKind::eOverlay), nullptr) << c.name;
            EXPECT_EQ(d.CurrentSurface().code, morvik::kSurfaceRgb32) << c.name;
            EXPECT_TRUE(host.last().pixels == converted(picture(176, 144, 2), 176, 144, 200, 150)) << c.name;
        }
    }
}

// The colour key as a packed pixel of the screen.
TEST_F(DisplaySurfaces, ColorMatchPacksForTheScreen)
{
    struct Case {
        int32_t bits;
        uint32_t greenMask;
        uint32_t colorRef; // 0x00BBGGRR
        uint32_t pixel;
    };
    // 0x00336699 is red 0x99, green 0x66, blue 0x33. RGB565 keeps 19, 25 and 6: 0x9800 + 0x0320 +
    // 0x0006 = 0x9B26. RGB555 keeps 19, 12 and 6: 0x4C00 + 0x0180 + 0x0006 = 0x4D86. At 24 and 32
    // bits red and blue just change places.
    const Case cases[] = {
        {32, 0xFF00, 0x00FF00FF, 0x00FF00FF}, {32, 0xFF00, 0x00336699, 0x00996633},
        {24, 0xFF00, 0x00336699, 0x00996633}, {16, 0x07E0, 0x00FF00FF, 0xF81F},
        {16, 0x07E0, 0x00336699, 0x9B26},     {16, 0x03E0, 0x00FF00FF, 0x7C1F},
        {16, 0x03E0, 0x00336699, 0x4D86},     {16, 0x07E0, 0x00FFFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        state.setup.mode = {1920, 1080, c.bits, c.greenMask};
        CDDrawDisplay d;
        // Before Init the object has no screen format to pack for, and the result is 0.
        EXPECT_EQ(d.ColorMatch(c.colorRef), 0u) << "not initialised";
        ASSERT_EQ(d.Init(kWindow, kPort), 1);
        EXPECT_EQ(d.ColorMatch(c.colorRef), c.pixel) << c.bits << " " << std::hex << c.colorRef;
    }
}

// A display object that cannot start on its device stays released.
TEST_F(DisplaySurfaces, DevicesThatCannotStart)
{
    struct Case {
        const char* name;
        int32_t openResult;
        int32_t bits;
    };
    // Both settings are written in each pass, so a failure of one case doesn't leak into the next.
    // A depth of 15 is refused, although a 16-bit screen with a five-bit green mask does start.
    for (const Case& c : {Case{"no drawing object", morvik::kDdGeneric, 32}, Case{"8-bit screen", morvik::kDdOk, 8},
                          Case{"15-bit screen", morvik::kDdOk, 15}}) {
        state.setup.openResult = c.openResult;
        state.setup.mode.bitCount = c.bits;
        CDDrawDisplay d;
        EXPECT_EQ(d.Init(kWindow, kPort), 0) << c.name;
        EXPECT_FALSE(d.IsInitialised()) << c.name;
        EXPECT_EQ(show(d, picture(176, 144), 176, 144), 0) << c.name;
    }
    // Back to the defaults, since the last pass left a 15-bit screen behind.
    state.setup = {};
    CDDrawDisplay d;
    ASSERT_EQ(d.Init(kWindow, kPort), 1);
    // A second Init does more than fail: it takes down the working object. A caller has to check
    // IsInitialised() before calling it again.
    EXPECT_EQ(d.Init(kWindow, kPort), 0) << "initialised already: fails and releases";
    EXPECT_FALSE(d.IsInitialised());
}

// Lost surfaces drop the picture in hand and are restored; the next picture
// goes through again.
TEST_F(DisplaySurfaces, LostSurfacesAreRestored)
{
    struct Case {
        const char* name;
        SurfaceKind kind; // the surface lost
        bool overlays;
        bool flip;
        bool rgb = false; // a device without YUV surfaces
    };
    // In flip mode with an overlay the object also keeps an off-screen surface, and the fourth row
    // loses that one. The last row has no FourCC formats, so the lost surface is an RGB32 one.
    const Case cases[] = {
        {"off-screen", SurfaceKind::eOffscreen, false, false},
        {"primary", SurfaceKind::ePrimary, false, false},
        {"overlay", SurfaceKind::eOverlay, true, false},
        {"flip back surface", SurfaceKind::eOffscreen, true, true},
        {"RGB32 off-screen of the picture's size", SurfaceKind::eOffscreen, false, false, true},
    };
    for (const Case& c : cases) {
        state.reset();
        // Overlay cases get a device that can't stretch; the others need full caps to have an
        // off-screen surface of the picture's size.
        state.setup.caps = c.overlays ? morvik::kHwBlit : kFullCaps;
        state.setup.fourcc = {morvik::kFourccUyvy};
        if (c.rgb)
            state.setup.fourcc = {};
        state.setup.overlays = c.overlays;
        CDDrawDisplay d;
        ASSERT_EQ(d.SetOverlayMode(c.overlays ? 1 : 0), 1);
        ASSERT_EQ(d.SetFlipMode(c.flip ? 1 : 0), 1);
        ASSERT_EQ(d.Init(kWindow, kPort), 1) << c.name;
        // Surfaces come into being with a picture, so one has to be shown before there is anything
        // to lose.
        ASSERT_EQ(show(d, picture(176, 144, 1), 176, 144), 1) << c.name;
        morvik::CMemorySurface* lost = state.live(c.kind);
        ASSERT_NE(lost, nullptr) << c.name;
        lost->markLost();
        const size_t before = host.count();
        // The picture that meets the loss returns 0 and isn't presented, but the same call
        // restores the surface for the next one.
        EXPECT_EQ(show(d, picture(176, 144, 2), 176, 144), 0) << c.name;
        EXPECT_EQ(host.count(), before) << c.name;
        // The pointer from before the loss is still in use here, so the surface has to be restored
        // in place and not replaced by a new one.
        EXPECT_FALSE(lost->isLost()) << "restored: " << c.name;
        EXPECT_EQ(show(d, picture(176, 144, 3), 176, 144), 1) << c.name;
        EXPECT_EQ(host.count(), before + 1) << c.name;
        // With nothing lost any more, an explicit restore succeeds as well.
        EXPECT_EQ(d.RestoreSurfaces(), 1) << c.name;
    }
}

// The draw callback draws on what reaches the window on every present path.
TEST_F(DisplaySurfaces, DrawCallbackOnEveryPath)
{
    struct Case {
        const char* name;
        uint32_t caps;
        bool overlays;
    };
    // Marks the first 12 bytes, three RGB32 pixels, of rows 0 to 2. Rows are stepped by the
    // target's pitch, which may be wider than the picture.
    const auto draw = [](int32_t port, const MorvikDrawTarget* t, uintptr_t user) {
        *reinterpret_cast<int32_t*>(user) = port;
        for (int32_t y = 0; y < 3; ++y)
            std::memset(t->pixels + size_t(y) * size_t(t->pitchBytes), 0xEE, 12);
    };
    for (const Case& c : {Case{"software scaled", morvik::kHwBlit, false}, Case{"YUV blit", kFullCaps, false},
                          Case{"overlay", morvik::kHwBlit, true}}) {
        state.reset();
        state.setup.caps = c.caps;
        state.setup.fourcc = {morvik::kFourccUyvy};
        state.setup.overlays = c.overlays;
        CDDrawDisplay d;
        ASSERT_EQ(d.SetOverlayMode(c.overlays ? 1 : 0), 1);
        ASSERT_EQ(d.Init(kWindow, kPort), 1);
        int32_t calledFor = -1;
        morvik::RegionLook look;
        // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
        // Its result therefore goes out through drawUser.
        look.draw = +draw;
        look.drawUser = reinterpret_cast<uintptr_t>(&calledFor);
        look.port = kPort;
        ASSERT_EQ(show(d, picture(176, 144), 176, 144, look), 1) << c.name;
        EXPECT_EQ(calledFor, kPort) << c.name;
        const Presented s = host.last();
        // The mark must arrive with its exact size and value in a 200 x 150 present of a 176 x 144
        // picture. Drawn before scaling, it would have been stretched and blended.
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 12; ++x)
                EXPECT_EQ(s.pixels[size_t(y) * size_t(s.width) * 4 + size_t(x)], 0xEE) << c.name;
        // Row 3 must be free of the mark, so a callback drawn at a larger scale fails too.
        EXPECT_NE(s.pixels[size_t(3) * size_t(s.width) * 4], 0xEE) << c.name;
    }
}

// On a YUV surface the region is a rectangle of the picture even when the
// surface holds it at half size.
TEST_F(DisplaySurfaces, RegionOfAHalvedPicture)
{
    state.setup.caps = kFullCaps;
    state.setup.fourcc = {morvik::kFourccUyvy};
    // Left half dark, right half white.
    std::vector<uint8_t> p(352 * 288 * 3 / 2, 128);
    // With chroma at 128 throughout, luma 16 comes out as black and 235 as white.
    for (int32_t y = 0; y < 288; ++y)
        for (int32_t x = 0; x < 352; ++x)
            p[size_t(y) * 352 + size_t(x)] = x < 176 ? 16 : 235;
    CDDrawDisplay d;
    ASSERT_EQ(d.SetDisplayType(2), 1);
    ASSERT_EQ(d.Init(kWindow, kPort), 1);
    // Given in picture coordinates. The surface is 176 wide, so the region has to become columns
    // 88 to 176 there; used unchanged, it would begin at the surface's right edge.
    const MorvikRect rightHalf{176, 0, 352, 288};
    ASSERT_EQ(d.SetRegion(&rightHalf), 1);
    ASSERT_EQ(show(d, p, 352, 288), 1);
    EXPECT_EQ(d.CurrentSurface().width, 176);
    const Presented s = host.last();
    // Offset 1 is the green byte of an RGB32 pixel. The limit of 250 leaves room for rounding in
    // the conversion, and one pixel from the dark half is enough to fail.
    for (size_t i = 0; i < s.pixels.size(); i += 4)
        ASSERT_GE(s.pixels[i + 1], 250) << "pixel " << i / 4 << " is from the dark half";
    const MorvikRect negative{-1, 0, 10, 10};
    EXPECT_EQ(d.SetRegion(&negative), 0);
}

// Destinations are clipped to the device's monitor (screen coordinates to the
// host); a window wholly off its monitor shows nothing.
TEST_F(DisplaySurfaces, MonitorClipping)
{
    {
        std::lock_guard g(host.lock);
        MorvikScreen a{}, b{};
        std::strcpy(a.description, "Left");
        std::strcpy(b.description, "Right");
        a.monitorId = 1;
        b.monitorId = 2;
        a.monitorRect = {0, 0, 1920, 1080};
        b.monitorRect = {1920, 0, 3840, 1200};
        host.screens = {a, b};
    }
    // Has to follow the filling of host.screens, because the device entries are made from that
    // list.
    ASSERT_EQ(Vubo_Strova_InitDDrawDevice(), 1);
    struct Case {
        const char* name;
        int32_t device;
        MorvikRect client;
        bool shows;
        MorvikRect destination;
    };
    // Device 2 covers x from 1920 to 3840. A client from 1800 to 2000 is cut to 1920 to 2000,
    // leaving 80 pixels. One that starts at 3831 has 9 columns left, which is too little to show.
    // Device 0 clips to the first screen, 0 to 1920 by 0 to 1080.
    const Case cases[] = {
        {"inside screen 2", 2, {2000, 100, 2200, 250}, true, {2000, 100, 2200, 250}},
        {"over the right edge", 2, {3700, 100, 3900, 250}, true, {3700, 100, 3840, 250}},
        {"over the bottom edge", 2, {2000, 1100, 2200, 1250}, true, {2000, 1100, 2200, 1200}},
        {"across both screens", 2, {1800, 100, 2000, 250}, true, {1920, 100, 2000, 250}},
        {"beyond screen 2", 2, {3900, 100, 4100, 250}, false, {}},
        {"9 pixels left on screen 2", 2, {3831, 100, 4031, 250}, false, {}},
        {"primary, partly left of 0", 0, {-50, -20, 150, 130}, true, {0, 0, 150, 130}},
        {"primary, beyond its screen", 0, {1900, 100, 2100, 250}, true, {1900, 100, 1920, 250}},
        {"primary, wholly left", 0, {-300, 100, -100, 250}, false, {}},
    };
    const auto p = picture(176, 144);
    for (const Case& c : cases) {
        {
            std::lock_guard g(host.lock);
            host.clients[kWindow] = c.client;
        }
        CDDrawDisplay d;
        ASSERT_EQ(d.SetDevice(c.device), 1) << c.name;
        ASSERT_EQ(d.Init(kWindow, kPort), 1) << c.name;
        const size_t before = host.count();
        EXPECT_EQ(show(d, p, 176, 144), c.shows ? 1 : 0) << c.name;
        ASSERT_EQ(host.count(), before + (c.shows ? 1 : 0)) << c.name;
        // Without a new present, last() would return the one from an earlier case.
        if (!c.shows)
            continue;
        const Presented s = host.last();
        EXPECT_EQ(s.destination.left, c.destination.left) << c.name;
        EXPECT_EQ(s.destination.top, c.destination.top) << c.name;
        EXPECT_EQ(s.destination.right, c.destination.right) << c.name;
        EXPECT_EQ(s.destination.bottom, c.destination.bottom) << c.name;
        // The presented image has the size of the clipped destination, not of the whole client
        // area.
        EXPECT_EQ(s.width, c.destination.right - c.destination.left) << c.name;
        EXPECT_EQ(s.height, c.destination.bottom - c.destination.top) << c.name;
    }
    // An initialised object moves to its new device at once.
    {
        std::lock_guard g(host.lock);
        host.clients[kWindow] = {1800, 100, 2000, 250};
    }
    CDDrawDisplay d;
    ASSERT_EQ(d.Init(kWindow, kPort), 1);
    ASSERT_EQ(show(d, p, 176, 144), 1);
    EXPECT_EQ(host.last().destination.right, 1920) << "the primary display's screen";
    // Moving to another device doesn't need a new Init: the object stays initialised and the next
    // picture lands on screen 2. The client spans both screens, so the clipped edge tells which
    // device was used.
    ASSERT_EQ(d.SetDevice(2), 1);
    EXPECT_TRUE(d.IsInitialised());
    ASSERT_EQ(show(d, p, 176, 144), 1);
    EXPECT_EQ(host.last().destination.left, 1920) << "screen 2";
    EXPECT_EQ(host.last().destination.right, 2000) << "screen 2";
    // Entry 0 is the primary display and 1 and 2 are the two screens, so 2 is the highest valid
    // number.
    EXPECT_EQ(d.SetDevice(3), 0) << "three entries";
    EXPECT_EQ(d.SetDevice(-1), 0);
}

namespace {

// A port playing into windows of the test host on the test device.
class DisplayExports : public DisplaySurfaces {
protected:
    void SetUp() override
    {
        DisplaySurfaces::SetUp();
        // Region 0's settings outlive a play: start from the defaults.
        Vubo_Strova_SetDisplayType(kPort, 1);
        Vubo_Strova_SetOverlayMode(kPort, 0, 0);
        Vubo_Strova_SetOverlayFlipMode(kPort, 0);
    }
    void TearDown() override
    {
        // The port is stopped and closed before the base class detaches the host and releases the
        // device, so that no picture is still on its way to either.
        Vubo_Strova_Stop(kPort);
        Vubo_Strova_CloseStream(kPort);
        // Regions stay on after a stop; their surfaces belong to this test's device.
        for (int32_t region = 1; region < 4; ++region)
            Vubo_Strova_SetDisplayRegion(kPort, region, nullptr, 0, 0);
        DisplaySurfaces::TearDown();
    }
    void openPort()
    {
        // A failed ASSERT in a helper leaves the helper, not the test that called it.
        ASSERT_EQ(open(kPort, headerOpts), 1);
        ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(kPort, 0), 1);
    }
    // Pushes pictures until `count` presents reached a window.
    bool pushUntil(uint64_t window, size_t count)
    {
        const StreamWriter w = pacedStream(headerOpts, 16, 16);
        // The stream is pushed once; what follows just waits for its pictures to be shown.
        if (!push(kPort, w.bytes()))
            return false;
        return waitFor([&] {
            std::lock_guard g(host.lock);
            // Counts presents since the test began, not since this call. Filtering by window keeps
            // region 0's pictures from standing in for those of another region.
            return size_t(std::count(host.shownOn.begin(), host.shownOn.end(), window)) >= count;
        });
    }
    RealTimers real;
    HeaderOptions headerOpts;
};

} // namespace

// Play fails with error 9 when display object 0 cannot start, and a region
// whose object cannot start is refused with error 9 too.
TEST_F(DisplayExports, DisplayObjectsThatCannotStart)
{
    state.setup.openResult = morvik::kDdGeneric;
    openPort();
    EXPECT_EQ(Vubo_Strova_Play(kPort, kWindow), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_DISPLAY_INIT);
    const MorvikRect r{0, 0, 10, 10};
    EXPECT_EQ(Vubo_Strova_SetDisplayRegion(kPort, 2, &r, kWindow, 1), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_DISPLAY_INIT);
    EXPECT_EQ(Vubo_Strova_RefreshPlayEx(kPort, 2), 0) << "region 2 did not start";
    // The device is tried again at each start, so the port recovers without its stream being
    // reopened.
    state.setup.openResult = morvik::kDdOk;
    EXPECT_EQ(Vubo_Strova_Play(kPort, kWindow), 1) << "the device starts now";
}

// The capability bits of a device are its hardware bits with 0x001.
TEST_F(DisplayExports, CapabilityBitsOfTheDevice)
{
    // The bits in 0x180 depend on the machine's processor, so they are read first and added to
    // each expected value.
    const int32_t processor = Vubo_Strova_GetCapsEx(1) & 0x180;
    state.setup.caps = kFullCaps;
    // The six hardware flags make up 0x07E, and 0x001 is added for the device itself.
    EXPECT_EQ(Vubo_Strova_GetCapsEx(0), processor | 0x07F);
    state.setup.caps = morvik::kHwBlit | morvik::kHwStretchX;
    // Blit and horizontal stretch come to 0x022, and 0x001 makes it 0x023.
    EXPECT_EQ(Vubo_Strova_GetCaps(), processor | 0x023);
    state.setup.openResult = morvik::kDdGeneric;
    EXPECT_EQ(Vubo_Strova_GetCapsEx(0), processor) << "no drawing object: the processor bits alone";
}

// Display type 2 through the exports: the port shows quarter-size UYVY
// surfaces on a device that stretches them.
TEST_F(DisplayExports, DisplayTypeOfRegionZero)
{
    state.setup.caps = kFullCaps;
    state.setup.fourcc = {morvik::kFourccUyvy};
    openPort();
    EXPECT_EQ(Vubo_Strova_GetDisplayType(kPort), 1);
    ASSERT_EQ(Vubo_Strova_SetDisplayType(kPort, 2), 1);
    EXPECT_EQ(Vubo_Strova_GetDisplayType(kPort), 2);
    // Drops earlier surface requests, so the search below sees just those made by this play.
    state.clearMade();
    ASSERT_EQ(Vubo_Strova_Play(kPort, kWindow), 1);
    ASSERT_TRUE(pushUntil(kWindow, 3));
    // Playing ends before the requests are looked through, so the list is complete and no longer
    // growing.
    Vubo_Strova_Stop(kPort);
    bool quarter = false;
    for (const morvik::SurfaceRequest& r : state.made())
        quarter = quarter || (r.kind == SurfaceKind::eOffscreen && r.format == morvik::kFormatUyvy && r.width == 176 &&
                              r.height == 144);
    EXPECT_TRUE(quarter) << "a 176 x 144 UYVY surface for the 352 x 288 pictures";
    // The pictures are 288 high, well above the limit of 128, so the type isn't turned back to 1.
    EXPECT_EQ(Vubo_Strova_GetDisplayType(kPort), 2);
}

// A region on screen 2 is clipped to that monitor.
TEST_F(DisplayExports, RegionOnTheSecondScreen)
{
    {
        std::lock_guard g(host.lock);
        MorvikScreen a{}, b{};
        a.monitorRect = {0, 0, 1920, 1080};
        b.monitorRect = {1920, 0, 3840, 1080};
        host.screens = {a, b};
        // Window 6 is separate from region 0's window, which lets the record tell the two regions
        // apart.
        host.clients[6] = {3740, 500, 3940, 650}; // 100 pixels beyond screen 2's right edge
    }
    ASSERT_EQ(Vubo_Strova_InitDDrawDevice(), 1);
    // Two screens are counted here, although device numbers run from 0 to 2: number 0 stands for
    // the primary display.
    ASSERT_EQ(Vubo_Strova_GetDDrawDeviceTotalNums(), 2);
    openPort();
    // Region 1 is put on device 2 before it is switched on; region 0 stays on the primary display.
    ASSERT_EQ(Vubo_Strova_SetDDrawDeviceEx(kPort, 1, 2), 1);
    ASSERT_EQ(Vubo_Strova_SetDisplayRegion(kPort, 1, nullptr, 6, 1), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, kWindow), 1);
    ASSERT_TRUE(pushUntil(6, 2));
    Vubo_Strova_Stop(kPort);
    // Held to the end of the test. host.count() and host.last() take the same mutex, which isn't
    // recursive, so calling them below would deadlock.
    std::lock_guard g(host.lock);
    for (size_t i = 0; i < host.shown.size(); ++i) {
        const Presented& s = host.shown[i];
        if (host.shownOn[i] == 6) {
            // The client runs from 3740 to 3940 and the monitor ends at 3840, so 100 of its 200
            // columns are left.
            EXPECT_EQ(s.destination.left, 3740);
            EXPECT_EQ(s.destination.right, 3840);
            EXPECT_EQ(s.width, 100);
            EXPECT_EQ(s.height, 150);
        } else {
            EXPECT_EQ(s.width, 200) << "region 0 on the primary display";
        }
    }
}

// Overlay mode through the exports: region 0 shows through a flipping
// overlay keyed with the colour key that SetOverlayMode gave once the port
// has a display window.
TEST_F(DisplayExports, OverlayOfRegionZero)
{
    state.setup.overlays = true;
    state.setup.fourcc = {morvik::kFourccUyvy};
    openPort();
    // This first play exists to give the port its window, since the colour key set afterwards
    // depends on one. It is stopped again before the overlay settings change.
    ASSERT_EQ(Vubo_Strova_Play(kPort, kWindow), 1); // the port's display window
    Vubo_Strova_Stop(kPort);
    ASSERT_EQ(Vubo_Strova_SetOverlayMode(kPort, 1, 0x0000FF00), 1);
    ASSERT_EQ(Vubo_Strova_SetOverlayFlipMode(kPort, 1), 1);
    EXPECT_EQ(Vubo_Strova_GetColorKey(kPort), 0x0000FF00u);
    // Clears what the first play made, so a flipping overlay found below must come from the
    // second.
    state.clearMade();
    ASSERT_EQ(Vubo_Strova_Play(kPort, kWindow), 1);
    ASSERT_TRUE(pushUntil(kWindow, 3));
    EXPECT_EQ(Vubo_Strova_GetOverlayMode(kPort), 1);
    Vubo_Strova_Stop(kPort);
    bool flipping = false;
    for (const morvik::SurfaceRequest& r : state.made())
        flipping = flipping || (r.kind == SurfaceKind::eOverlay && r.flipping);
    EXPECT_TRUE(flipping);
    ASSERT_FALSE(state.overlayKeys().empty());
    // Green sits in the middle byte in both orders, so the key looks the same packed and unpacked.
    // The exchange of red and blue is covered by ColorMatchPacksForTheScreen.
    EXPECT_EQ(state.overlayKeys().back(), 0x00FF00u) << "green as a 32-bit screen pixel";
}

}  // namespace display_surfaces_test
