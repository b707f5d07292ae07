// Fuzzes a display object on a drawing device of chosen capabilities: picture
// sizes and byte counts, display type, overlay and flip modes, screen depth,
// the window's place on two screens, the region and the picture values come
// from the first 32 bytes, the rest is the picture. Refused pictures are
// fine; reads or writes outside a buffer are not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "morvik/port/play/DDrawDisplay.h"
#include "tests/morvik/TestSurfaceDevice.h"

namespace {

// The entry function sets these and the host callbacks below read them whenever the display asks,
// so changing g_client between two draws moves the window.
MorvikRect g_client{};
MorvikScreen g_screens[2] = {};
uint32_t g_sum = 0;

int32_t clientRect(uintptr_t, uint64_t, MorvikRect* rect)
{
    *rect = g_client;
    return 1;
}

// Reads four bytes per pixel and skips the padding between rows; the sum gives the reads a use.
int32_t present(uintptr_t, uint64_t, const MorvikRect*, const uint8_t* rgb32, int32_t width, int32_t height,
                int32_t pitch)
{
    // Every byte handed over is read.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width * 4; ++x)
            g_sum += rgb32[size_t(y) * size_t(pitch) + size_t(x)];
    return 1;
}

// Writes no more than the capacity but returns 2 regardless, so the result can exceed the number
// of entries filled.
int32_t listScreens(uintptr_t, MorvikScreen* out, int32_t capacity)
{
    for (int32_t i = 0; i < capacity && i < 2; ++i)
        out[i] = g_screens[i];
    return 2;
}

// Paints at most 4 x 4 pixels of four bytes and clamps both sides for smaller targets.
void drawCorner(int32_t, const MorvikDrawTarget* t, uintptr_t)
{
    for (int32_t y = 0; y < t->height && y < 4; ++y)
        std::memset(t->pixels + size_t(y) * size_t(t->pitchBytes), 0x80, size_t(t->width < 4 ? t->width : 4) * 4);
}

// Gives a signed 16-bit value in the machine's byte order; memcpy is needed because odd offsets
// are used.
int32_t word(const uint8_t* data, size_t at)
{
    int16_t v;
    std::memcpy(&v, data + at, 2);
    return v;
}

} // namespace

// The host and device maker are installed once, while the device state is reset for each input.
// One display then draws the same picture twice, with a possible surface loss and a resized window
// in between.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kSettings = 32;
    constexpr size_t kCap = 1 << 16;
    if (size < kSettings || size > kSettings + kCap)
        return 0;
    // Static because the device maker installed below keeps using it on later calls.
    static morviktest::TestDeviceState state;
    static bool once = [] {
        g_screens[0].monitorRect = {0, 0, 640, 480};
        g_screens[1].monitorRect = {640, 0, 1280, 400};
        MorvikDisplayHost host{};
        host.size = sizeof host;
        host.clientRect = clientRect;
        host.present = present;
        host.listScreens = listScreens;
        Vubo_Strova_SetDisplayHost(&host);
        Vubo_Strova_InitDDrawDevice();
        morvik::setSurfaceDeviceMaker(
            [](int32_t index) { return std::make_unique<morviktest::TestSurfaceDevice>(index, state); });
        return true;
    }();
    (void)once;

    // The remainder keeps its sign, so widths run from -199 to 199 and zero or negative sizes
    // reach Display as well.
    const int32_t width = word(data, 0) % 200, height = word(data, 2) % 160;
    const int32_t sizeDelta = int8_t(data[4]);
    const uint8_t flags = data[5];
    state.reset();
    state.setup.caps = data[6] & 0x7E;
    if (data[7] & 1)
        state.setup.fourcc.push_back(morvik::kFourccUyvy);
    if (data[7] & 2)
        state.setup.fourcc.push_back(morvik::kFourccYv12);
    state.setup.videoYv12 = data[7] & 4;
    state.setup.overlays = data[7] & 8;
    // The upper four bits give 0 to 60 bytes in steps of four: 0x70 gives 28.
    state.setup.pitchPadding = (data[7] >> 4) * 4;
    // 16 appears twice so that this depth is tried with both masks: index 0 takes 0x03E0 and index
    // 1 takes 0x07E0.
    static const int32_t kBits[5] = {16, 16, 24, 32, 8};
    state.setup.mode = {640, 480, kBits[data[8] % 5], data[8] % 5 == 0 ? 0x03E0u : 0x07E0u};
    // Left and top may be negative or beyond both screens, and a negative extent puts right before
    // left.
    g_client = {word(data, 9) % 1400, word(data, 11) % 600, 0, 0};
    g_client.right = g_client.left + word(data, 13) % 400;
    g_client.bottom = g_client.top + word(data, 15) % 400;
    // The edges are chosen independently, so empty and inverted regions occur.
    const MorvikRect region{int32_t(data[17]) - 8, int32_t(data[18]), int32_t(data[19]) + int32_t(data[20]),
                            int32_t(data[21]) + int32_t(data[22])};
    const MorvikRect visible{0, 0, int32_t(data[23]), int32_t(data[24])};
    morvik::RegionLook look;
    for (int i = 0; i < 4; ++i)
        look.colorValues[i] = data[25 + i] % 129;
    look.draw = flags & 0x40 ? drawCorner : nullptr;

    const std::vector<uint8_t> picture(data + kSettings, data + size);
    // Only a negative delta counts: the stated size may fall short of the buffer, even below zero,
    // but never exceeds it. 50 bytes with a delta of -100 are announced as -50.
    const int32_t pictureSize = int32_t(picture.size()) + (sizeDelta < 0 ? sizeDelta : 0);
    morvik::CDDrawDisplay d;
    d.SetDisplayType(flags & 1 ? 2 : 1);
    d.SetOverlayMode(flags & 2);
    d.SetFlipMode(flags & 4);
    // The multiplication copies a non-negative 16-bit value into both halves: 0x1234 becomes
    // 0x12341234.
    d.SetColorKey(uint32_t(word(data, 29)) * 0x10001u);
    d.SetDevice(data[31] % 3);
    if (flags & 8)
        d.SetRegion(&region);
    if (!d.Init(1, 0))
        return 0;
    const MorvikRect* crop = flags & 0x10 ? &visible : nullptr;
    // The first draw comes before the loss because the offscreen surface may not exist until then,
    // hence also the null test.
    d.Display(picture.data(), pictureSize, width, height, morvik::kPictureKindYv12, 1, look, crop);
    if ((flags & 0x20) && state.live(morvik::SurfaceKind::eOffscreen))
        state.live(morvik::SurfaceKind::eOffscreen)->markLost();
    // Widens the window by 0 to 6 pixels, so the second draw can meet a changed target size.
    g_client.right += data[9] % 7;
    d.Display(picture.data(), pictureSize, width, height, morvik::kPictureKindYv12, 1, look, crop);
    d.Refresh(look);
    d.ColorMatch(uint32_t(word(data, 11)));
    return 0;
}
