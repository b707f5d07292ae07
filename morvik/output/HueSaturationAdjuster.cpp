/*
 * Turns the hue, scales the chroma and lifts the dark tones of 32-bit pixels in place with integer
 * arithmetic. Adjust refreshes the object's cached tables through buildTables, splits the hue
 * angle into whole sextants and a remainder, then takes each pixel apart into lightness, chroma
 * and hue position and rebuilds it from the shared masks and steps. ColorAdjustFromExport makes
 * the parameters, and ApplyColorAdjust runs brightness and contrast before Adjust. Since Adjust
 * rewrites the cached tables, calls on one object must not overlap.
 */
#include "morvik/output/HueSaturationAdjuster.h"

#include <cstring>

#include "morvik/output/PictureConvert.h"

namespace morvik {

namespace {

constexpr int32_t kLightnessParameter = 4096;
constexpr int32_t kSextantUnits = 255;
constexpr int32_t kTurnUnits = 6 * kSextantUnits;

struct SharedTables {
    uint32_t grey[256];
    uint32_t reciprocal[256];
    SharedTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            grey[i] = i * 0x010101u;
            // 255 / i in 16.16: multiplied by a distance of 0..i it gives a position of 0..255
            // within a sextant. Greys skip the lookup, so entry 0 is a filler.
            reciprocal[i] = i ? 0xFF0000u / i : 0u;
        }
    }
};

const SharedTables& Shared()
{
    static const SharedTables t;
    return t;
}

// Per sextant, the channels at full chroma and the one that moves: in sextant 1 red is full and
// green rises, in sextant 2 red falls from yellow.
const uint32_t kMask[6] = {0xFF00FF, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF};
const int32_t kStep[6] = {-1, 256, -65536, 1, -256, 65536};

} // namespace

HueSaturationAdjuster::HueSaturationAdjuster() { Shared(); }

void HueSaturationAdjuster::buildTables(int32_t saturation)
{
    if (m_lightness != kLightnessParameter) {
        // t is 16, so entry 0 becomes 511 - 479 = 32 and black ends as grey 16, while 511 stays
        // 511.
        const int32_t t = (kLightnessParameter + 128) >> 8;
        for (int32_t i = 0; i < 512; ++i) {
            const int32_t e = 511 - (((511 - i) * (256 - t) + 128) >> 8);
            m_lift[i][0] = uint16_t(e);
            // This limit keeps the smallest channel from dropping below 0 and the largest from
            // passing 255.
            m_lift[i][1] = uint16_t(e < 256 ? e : 511 - e);
        }
        m_lightness = kLightnessParameter;
    }
    if (saturation != m_saturation) {
        for (int32_t i = 0; i < 256; ++i)
            m_chroma[i] = int32_t((int64_t(i) * saturation + 0x8000) >> 16);
        m_saturation = saturation;
    }
}

int32_t HueSaturationAdjuster::Adjust(uint8_t* picture, int32_t width, int32_t height, int32_t pitch, int32_t hue,
                                      int32_t saturation)
{
    if (width <= 0 || height <= 0 || !picture || pitch < 4 * width)
        return 0;
    buildTables(saturation);
    const SharedTables& st = Shared();
    // Hue shift in 1530 units per turn.
    const int32_t hword = hue & 0xFFFF;
    // A third of a turn is 512 steps in u but 510 in h: hue 0x4000 gives u = 384, q = 1, r = -128
    // and h = 382, thus sextant 1 with offset 127.
    const int32_t u = (hword * 6) >> 8;
    const int32_t q = ((u + 256) >> 9) % 3;
    int32_t r = u & 511;
    if (r >= 256)
        r -= 512;
    int32_t h = r + 510 * q;
    if (h < 0)
        h += kTurnUnits;
    if (h >= kTurnUnits)
        h -= kTurnUnits;
    const int32_t sectorShift = h / kSextantUnits, offset = h % kSextantUnits;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* px = picture + int64_t(row) * pitch;
        for (int32_t i = 0; i < width; ++i, px += 4) {
            const int32_t B = px[0], G = px[1], R = px[2];
            const int32_t M = R > G ? (R > B ? R : B) : (G > B ? G : B);
            const int32_t m = R < G ? (R < B ? R : B) : (G < B ? G : B);
            const int32_t K = M - m, L2 = M + m;
            int32_t base, d, top;
            if (R >= G) {
                base = 1;
                d = G - B;
                top = R;
            } else {
                base = 3;
                d = B - R;
                top = G;
            }
            if (B > top) {
                base = 5;
                d = R - G;
            }
            // A negative distance lies in the sextant before; adding K measures it from that
            // sextant's start.
            if (d < 0) {
                base -= 1;
                d += K;
            }
            const int32_t e = m_lift[L2][0], cmax = m_lift[L2][1];
            const int32_t c1 = m_chroma[K] < cmax ? m_chroma[K] : cmax;
            const int32_t m1 = (e - c1) >> 1;
            const int32_t c2 = ((e + c1) >> 1) - m1;
            uint32_t out;
            if (K == 0) {
                out = st.grey[m1 & 255];
            } else {
                int32_t p = int32_t((int64_t(st.reciprocal[K]) * d + 0x8000) >> 16) + offset;
                int32_t k = base + sectorShift;
                // p is at most 255 + 254, so one carry is enough.
                if (p >= kSextantUnits) {
                    p -= kSextantUnits;
                    k += 1;
                }
                const int32_t ramp = (c2 * p + 128) >> 8;
                const int32_t s = k % 6;
                out = uint32_t(int64_t(st.grey[m1 & 255]) + (st.grey[c2 & 255] & kMask[s]) + int64_t(ramp) * kStep[s]);
            }
            px[0] = uint8_t(out);
            px[1] = uint8_t(out >> 8);
            px[2] = uint8_t(out >> 16);
        }
    }
    return 1;
}

ColorAdjust ColorAdjustFromExport(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue)
{
    // What the display object receives, then how it stores it.
    const int32_t b = brightness * 4, c = contrast / 4, s = saturation * 64, h = hue * 32;
    ColorAdjust a;
    a.brightness = b - 256;
    a.contrast = c;
    a.saturation = s * 16;
    // An exported 64 gives angle 0; 0 and 128 both give 0x8000, half a turn.
    a.hue = ((h - 2048) * 16) & 0xFFF0;
    a.enabled = !(b == 256 && c == 16 && s == 0x1000 && h == 2048);
    return a;
}

void ApplyColorAdjust(const ColorAdjust& adjust, HueSaturationAdjuster& adjuster, uint8_t* picture, int32_t width,
                      int32_t height, int32_t pitch)
{
    // Neutral pictures must stop here, because Adjust is no identity even at neutral hue and
    // saturation: its lift still raises black to 16.
    if (!adjust.enabled)
        return;
    AdjustBrightContrast(picture, width, height, pitch, adjust.brightness, adjust.contrast);
    adjuster.Adjust(picture, width, height, pitch, adjust.hue, adjust.saturation);
}

} // namespace morvik
