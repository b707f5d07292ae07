// Draws the skin pictures of the catalogue and writes them as RGBA PNG files,
// one blob of all of them and a C++ source that compiles the blob into the
// program with an index by id.
// Usage: skinart <output folder>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SkinCatalog.h"

namespace skinart {

namespace {

// Channels run from 0 to 255; Canvas::fill divides by 255 when it composites. Floats keep the
// fractions of mixed colours until rgba() rounds them.
struct Rgb {
    float r, g, b;
};

// Linear per channel: t = 0 gives a, t = 1 gives b, and 200 to 96 at 0.5 gives 148. t is not
// clamped here, so gradients keep it in range themselves.
Rgb mix(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A picture being drawn: premultiplied colour and alpha in 0..1.
class Canvas {
public:
    // Starts fully transparent. The cast comes first so that the whole product is computed as
    // size_t.
    Canvas(int w, int h) : m_w(w), m_h(h), m_px(size_t(w) * h * 4, 0.f) {}

    int width() const { return m_w; }
    int height() const { return m_h; }

    // Paints `color` at `alpha` where the shape covers, anti-aliased by 4x4
    // samples per pixel. `shade` may vary the colour by position.
    void fill(const std::function<bool(float, float)>& inside, const std::function<Rgb(float, float)>& shade,
              float alpha)
    {
        // Each fill tests every pixel of the canvas, so a shape may run past the edges: the part
        // outside is simply not sampled.
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x) {
                // Samples lie at 1/8, 3/8, 5/8 and 7/8 of the pixel, never on its border, so a
                // rectangle with whole-number edges covers 16 samples or none and stays sharp.
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        if (inside(x + (sx + 0.5f) / 4.f, y + (sy + 0.5f) / 4.f))
                            ++hits;
                if (!hits)
                    continue;
                // Coverage scales the alpha: 8 of 16 samples at alpha 0.5 paint at 0.25.
                const float a = alpha * float(hits) / 16.f;
                // The colour is taken once, at the pixel's centre; only the coverage is
                // supersampled.
                const Rgb c = shade(x + 0.5f, y + 0.5f);
                float* p = &m_px[(size_t(y) * m_w + x) * 4];
                // Source-over compositing on premultiplied values: what lies below keeps the share
                // 1 - a. Later fills therefore cover earlier ones, and the order of calls matters.
                p[0] = c.r / 255.f * a + p[0] * (1 - a);
                p[1] = c.g / 255.f * a + p[1] * (1 - a);
                p[2] = c.b / 255.f * a + p[2] * (1 - a);
                p[3] = a + p[3] * (1 - a);
            }
    }
    void fill(const std::function<bool(float, float)>& inside, Rgb color, float alpha)
    {
        fill(inside, [color](float, float) { return color; }, alpha);
    }

    // Straight (not premultiplied) RGBA bytes, top row first.
    std::vector<uint8_t> rgba() const
    {
        std::vector<uint8_t> out(m_px.size());
        for (size_t i = 0; i < m_px.size(); i += 4) {
            const float a = m_px[i + 3];
            // Rounds to nearest; the clamp catches float error that would push a value just
            // outside a byte.
            const auto byte = [](float v) { return uint8_t(std::clamp(int(std::lround(v * 255.f)), 0, 255)); };
            out[i + 3] = byte(a);
            // PNG wants straight colour, so the alpha is divided out again. Pixels never painted
            // have alpha 0 and become four zero bytes instead of a division by zero.
            for (int c = 0; c < 3; ++c)
                out[i + c] = a > 0 ? byte(m_px[i + c] / a) : 0;
        }
        return out;
    }

private:
    int m_w, m_h;
    std::vector<float> m_px;
};

// Tests the distance to the nearest point of the rectangle shrunk by r: along the sides that point
// is level with the sample, and only near a corner does the radius cut. With r = 4 at the origin,
// (0.125, 0.125) is about 5.5 from (4, 4) and falls outside. r must be at most half of either
// side, because std::clamp needs its lower bound not above its upper one.
std::function<bool(float, float)> roundRect(float x0, float y0, float x1, float y1, float r)
{
    return [=](float x, float y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1)
            return false;
        const float cx = std::clamp(x, x0 + r, x1 - r);
        const float cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}

// Half-open on the right and bottom, so rectangles that share an edge never both claim a sample.
std::function<bool(float, float)> rect(float x0, float y0, float x1, float y1)
{
    return [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

// A point is inside when it lies on the same side of all three edges. Both signs are accepted
// because callers pass corners in either winding: the tri helper in drawShape mirrors its corners
// for dir -1, which reverses it.
std::function<bool(float, float)> triangle(float ax, float ay, float bx, float by, float cx, float cy)
{
    return [=](float x, float y) {
        const auto edge = [](float px, float py, float qx, float qy, float x, float y) {
            return (qx - px) * (y - py) - (qy - py) * (x - px);
        };
        const float e0 = edge(ax, ay, bx, by, x, y);
        const float e1 = edge(bx, by, cx, cy, x, y);
        const float e2 = edge(cx, cy, ax, ay, x, y);
        return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
    };
}

std::function<bool(float, float)> circle(float cx, float cy, float r)
{
    return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

// r is the outer radius and the width grows inwards from it.
std::function<bool(float, float)> ring(float cx, float cy, float r, float width)
{
    return [=](float x, float y) {
        const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        return d <= r && d >= r - width;
    };
}

std::function<bool(float, float)> thickLine(float ax, float ay, float bx, float by, float half)
{
    return [=](float x, float y) {
        const float dx = bx - ax, dy = by - ay;
        const float len2 = dx * dx + dy * dy;
        const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.f, 1.f);
        const float px = ax + t * dx - x, py = ay + t * dy - y;
        return px * px + py * py <= half * half;
    };
}

// 3 x 5 letters and digits, rows top to bottom, '#' set.
const std::map<char, std::array<const char*, 5>>& smallFont()
{
    // Built on the first call and shared afterwards. There are no lower-case letters, and J, Q and
    // W are absent; drawText leaves a blank cell for a character it does not find.
    static const std::map<char, std::array<const char*, 5>> font = {
        {'A', {".#.", "#.#", "###", "#.#", "#.#"}}, {'B', {"##.", "#.#", "##.", "#.#", "##."}},
        {'C', {".##", "#..", "#..", "#..", ".##"}}, {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
        {'E', {"###", "#..", "##.", "#..", "###"}}, {'F', {"###", "#..", "##.", "#..", "#.."}},
        {'G', {".##", "#..", "#.#", "#.#", ".##"}}, {'H', {"#.#", "#.#", "###", "#.#", "#.#"}},
        {'I', {"###", ".#.", ".#.", ".#.", "###"}}, {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}},
        {'L', {"#..", "#..", "#..", "#..", "###"}}, {'M', {"#.#", "###", "###", "#.#", "#.#"}},
        {'N', {"##.", "#.#", "#.#", "#.#", "#.#"}}, {'O', {".#.", "#.#", "#.#", "#.#", ".#."}},
        {'P', {"##.", "#.#", "##.", "#..", "#.."}}, {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
        {'S', {".##", "#..", ".#.", "..#", "##."}}, {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
        {'U', {"#.#", "#.#", "#.#", "#.#", "###"}}, {'V', {"#.#", "#.#", "#.#", "#.#", ".#."}},
        {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}}, {'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}},
        {'Z', {"###", "..#", ".#.", "#..", "###"}}, {'0', {"###", "#.#", "#.#", "#.#", "###"}},
        {'1', {".#.", "##.", ".#.", ".#.", "###"}}, {'2', {"##.", "..#", ".#.", "#..", "###"}},
        {'3', {"##.", "..#", ".#.", "..#", "##."}}, {'4', {"#.#", "#.#", "###", "..#", "..#"}},
        {'5', {"###", "#..", "##.", "..#", "##."}}, {'6', {".##", "#..", "###", "#.#", "###"}},
        {'7', {"###", "..#", ".#.", ".#.", ".#."}}, {'8', {"###", "#.#", "###", "#.#", "###"}},
        {'9', {"###", "#.#", "###", "..#", "##."}}, {'+', {"...", ".#.", "###", ".#.", "..."}},
        {'-', {"...", "...", "###", "...", "..."}},
    };
    return font;
}

void drawText(Canvas& c, const std::string& text, float x0, float y0, float x1, float y1, Rgb color, float alpha)
{
    if (text.empty())
        return;
    // Each character takes three columns and a gap, less the gap after the last: three characters
    // need 11 columns.
    const int cols = int(text.size()) * 4 - 1;
    // The largest whole scale that fits both ways: two characters (7 columns) in a 24 x 16 box get
    // min(3, 3) = 3. The scale never drops below 1, so text too long for its box runs over the
    // sides.
    const int scale = std::max(1, std::min(int((x1 - x0) / cols), int((y1 - y0) / 5)));
    // Rounding down to whole pixels puts the font cells on pixel borders, so the letters come out
    // without blurred edges.
    const float left = std::floor((x0 + x1 - cols * scale) / 2);
    const float top = std::floor((y0 + y1 - 5 * scale) / 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto it = smallFont().find(text[i]);
        if (it == smallFont().end())
            continue;
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (it->second[size_t(row)][col] == '#') {
                    const float x = left + (float(i) * 4 + col) * scale;
                    const float y = top + row * scale;
                    c.fill(rect(x, y, x + scale, y + scale), color, alpha);
                }
    }
}

// Body colours of a tint: top and bottom of the gradient.
std::pair<Rgb, Rgb> tintColors(Tint tint)
{
    switch (tint) {
    case Tint::kGreen: return {{200, 236, 200}, {96, 166, 108}};
    case Tint::kRed: return {{246, 208, 202}, {190, 88, 78}};
    case Tint::kAmber: return {{252, 232, 170}, {214, 158, 58}};
    default: return {{216, 224, 242}, {132, 152, 194}};
    }
}

// Disabled fades towards grey and hover towards white, the top further than the bottom so the
// gradient remains. Pressed swaps the two ends before tinting them orange, which turns the light
// direction round and makes the body look sunk.
std::pair<Rgb, Rgb> stateColors(Tint tint, State state)
{
    auto [top, bottom] = tintColors(tint);
    const Rgb grey{214, 214, 216}, white{255, 255, 255}, on{255, 186, 76};
    switch (state) {
    case State::kDisabled: return {mix(top, grey, 0.8f), mix(bottom, grey, 0.75f)};
    case State::kHover: return {mix(top, white, 0.45f), mix(bottom, white, 0.3f)};
    case State::kPressed: return {mix(bottom, on, 0.55f), mix(top, on, 0.35f)};
    default: return {top, bottom};
    }
}

// Depends on the state alone: the tint of the body does not change the glyph.
Rgb glyphColor(State state)
{
    switch (state) {
    case State::kDisabled: return {158, 158, 164};
    case State::kHover: return {0, 22, 96};
    case State::kPressed: return {64, 30, 0};
    default: return {24, 34, 70};
    }
}

// The outline every framed picture shares, so that its region depends on the
// threshold: a soft shadow (alpha 80), a rim (alpha about 223) and an opaque
// body, with anti-aliased corners between them.
void framedBody(Canvas& c, float radius, Rgb top, Rgb bottom, Rgb rim, float bodyHeight = 0)
{
    // A bodyHeight of 0 means the full canvas; a positive one ends the frame early and leaves the
    // rows below transparent.
    const float w = float(c.width()), h = bodyHeight > 0 ? bodyHeight : float(c.height());
    c.fill(roundRect(0, 0, w, h, radius + 1), Rgb{16, 18, 40}, 80.f / 255.f);
    // The rim lies over the shadow, so the alphas combine: 0.816 + 0.314 * (1 - 0.816) is about
    // 0.873, or 223 as a byte.
    c.fill(roundRect(1, 1, w - 1, h - 1, radius), rim, 208.f / 255.f);
    // The gradient starts at the body's first row, y = 2, and spans its h - 4 rows. The lower
    // limit of 1 avoids a division by zero on a very short body.
    c.fill(roundRect(2, 2, w - 2, h - 2, std::max(0.f, radius - 1)),
           [=](float, float y) { return mix(top, bottom, std::clamp((y - 2) / std::max(1.f, h - 4), 0.f, 1.f)); },
           1.f);
}

// Draws one glyph centred in the box. Apart from text, which fits itself to the box, dimensions
// are multiples of s, so one set of factors serves every picture size. The widest glyphs reach
// about 1.4 s from the centre, which goes past the sides of a square box.
void drawShape(Canvas& c, const Picture& p, float x0, float y0, float x1, float y1, Rgb col)
{
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // A 24 x 16 box gives s = 8: the shorter side decides.
    const float s = std::min(x1 - x0, y1 - y0) / 2; // half the glyph box
    const auto tri = [&](float dx, float dir, float size) {
        // A triangle pointing right (dir 1) or left (dir -1), centred at cx+dx.
        c.fill(triangle(cx + dx - dir * size * 0.6f, cy - size, cx + dx - dir * size * 0.6f, cy + size,
                        cx + dx + dir * size * 0.7f, cy),
               col, 1.f);
    };
    // dx is an offset in pixels, already multiplied by s by the caller, as in tri; in arrow, dx
    // and dy are a unit direction.
    const auto bar = [&](float dx) {
        c.fill(rect(cx + dx - s * 0.12f, cy - s * 0.8f, cx + dx + s * 0.12f, cy + s * 0.8f), col, 1.f);
    };
    // A filled arrow pointing along (dx, dy), one of the four directions.
    const auto arrow = [&](float dx, float dy) {
        // One of dx and dy is zero, so swapping them gives the perpendicular. For (1, 0) the tip
        // is 0.8 s to the right and the base corners are 0.6 s to the left, 0.8 s above and below.
        const float tipX = cx + dx * s * 0.8f, tipY = cy + dy * s * 0.8f;
        const float baseX = cx - dx * s * 0.6f, baseY = cy - dy * s * 0.6f;
        c.fill(triangle(tipX, tipY, baseX - dy * s * 0.8f, baseY - dx * s * 0.8f, baseX + dy * s * 0.8f,
                        baseY + dx * s * 0.8f),
               col, 1.f);
    };
    switch (p.shape) {
    case Shape::kText: drawText(c, p.text, x0, y0, x1, y1, col, 1.f); break;
    case Shape::kEnter:
        // Down, then left, then the head. The shaft ends at -0.6 s, inside the head that spans
        // -1.2 s to -0.5 s, so no gap shows between them.
        c.fill(thickLine(cx + s * 1.2f, cy - s * 0.7f, cx + s * 1.2f, cy + s * 0.2f, s * 0.13f), col, 1.f);
        c.fill(thickLine(cx + s * 1.2f, cy + s * 0.2f, cx - s * 0.6f, cy + s * 0.2f, s * 0.13f), col, 1.f);
        c.fill(triangle(cx - s * 1.2f, cy + s * 0.2f, cx - s * 0.5f, cy - s * 0.35f, cx - s * 0.5f, cy + s * 0.75f),
               col, 1.f);
        break;
    case Shape::kDot: c.fill(circle(cx, cy, s * 0.55f), col, 1.f); break;
    case Shape::kArrowLeft: arrow(-1, 0); break;
    case Shape::kArrowRight: arrow(1, 0); break;
    case Shape::kArrowUp: arrow(0, -1); break;
    case Shape::kArrowDown: arrow(0, 1); break;
    // The offsets keep the parts apart: the first triangle's base is at 0.32 s and the second
    // one's tip at 0.41 s.
    case Shape::kPrev: bar(-s * 0.9f); tri(-s * 0.1f, -1, s * 0.7f); tri(s * 0.9f, -1, s * 0.7f); break;
    // The mirror image of kPrev: each offset and direction changes sign.
    case Shape::kNext: tri(-s * 0.9f, 1, s * 0.7f); tri(s * 0.1f, 1, s * 0.7f); bar(s * 0.9f); break;
    case Shape::kPlay: tri(0, 1, s * 0.8f); break;
    case Shape::kReverse: tri(0, -1, s * 0.8f); break;
    case Shape::kFastForward: tri(-s * 0.55f, 1, s * 0.75f); tri(s * 0.55f, 1, s * 0.75f); break;
    case Shape::kFastReverse: tri(-s * 0.55f, -1, s * 0.75f); tri(s * 0.55f, -1, s * 0.75f); break;
    case Shape::kStop: c.fill(rect(cx - s * 0.65f, cy - s * 0.65f, cx + s * 0.65f, cy + s * 0.65f), col, 1.f); break;
    case Shape::kStepBack: tri(-s * 0.2f, -1, s * 0.75f); bar(s * 0.6f); break;
    case Shape::kStepForward: bar(-s * 0.6f); tri(s * 0.2f, 1, s * 0.75f); break;
    case Shape::kTrackBegin: bar(-s * 1.3f); tri(-s * 0.45f, -1, s * 0.7f); tri(s * 0.65f, -1, s * 0.7f); break;
    case Shape::kTrackEnd: tri(-s * 0.65f, 1, s * 0.7f); tri(s * 0.45f, 1, s * 0.7f); bar(s * 1.3f); break;
    // Ignores the state's glyph colour and stays red, even when disabled.
    case Shape::kRecord: c.fill(circle(cx, cy, s * 0.6f), Rgb{200, 30, 30}, 1.f); break;
    case Shape::kSearch:
        c.fill(ring(cx - s * 0.2f, cy - s * 0.2f, s * 0.6f, s * 0.22f), col, 1.f);
        // The handle starts about 0.57 s from the ring's centre, between its inner radius 0.38 s
        // and outer radius 0.6 s, so the two join.
        c.fill(thickLine(cx + s * 0.2f, cy + s * 0.2f, cx + s * 0.8f, cy + s * 0.8f, s * 0.14f), col, 1.f);
        break;
    case Shape::kSpeaker:
        c.fill(rect(cx - s * 0.9f, cy - s * 0.3f, cx - s * 0.4f, cy + s * 0.3f), col, 1.f);
        c.fill(triangle(cx - s * 0.6f, cy, cx + s * 0.1f, cy - s * 0.8f, cx + s * 0.1f, cy + s * 0.8f), col, 1.f);
        // A full circle around the cone's mouth. Where it crosses the box and the cone it has
        // their colour and does not show.
        c.fill(ring(cx + s * 0.1f, cy, s * 0.8f, s * 0.14f), col, 0.8f);
        break;
    case Shape::kCross:
        c.fill(thickLine(cx - s * 0.6f, cy - s * 0.6f, cx + s * 0.6f, cy + s * 0.6f, s * 0.14f), col, 1.f);
        c.fill(thickLine(cx - s * 0.6f, cy + s * 0.6f, cx + s * 0.6f, cy - s * 0.6f, s * 0.14f), col, 1.f);
        break;
    case Shape::kGrid: {
        // For this shape the text is the number of cells per side. std::stoi throws if it does not
        // begin with a number; the lower limit of 1 keeps the cell size from dividing by zero.
        const int n = std::max(1, std::stoi(p.text));
        // The grid spans 1.6 s, and every cell is inset by half a pixel on each side. With n = 2
        // and s = 10 the cells are 8 wide, drawn as squares of 7 with a gap of 1.
        const float g0x = cx - s * 0.8f, g0y = cy - s * 0.8f, cell = s * 1.6f / n;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                c.fill(rect(g0x + i * cell + 0.5f, g0y + j * cell + 0.5f, g0x + (i + 1) * cell - 0.5f,
                            g0y + (j + 1) * cell - 0.5f),
                       col, 1.f);
        break;
    }
    case Shape::kPlus:
        c.fill(rect(cx - s * 0.7f, cy - s * 0.15f, cx + s * 0.7f, cy + s * 0.15f), col, 1.f);
        c.fill(rect(cx - s * 0.15f, cy - s * 0.7f, cx + s * 0.15f, cy + s * 0.7f), col, 1.f);
        break;
    case Shape::kMinus: c.fill(rect(cx - s * 0.7f, cy - s * 0.15f, cx + s * 0.7f, cy + s * 0.15f), col, 1.f); break;
    case Shape::kCheck:
        c.fill(thickLine(cx - s * 0.7f, cy, cx - s * 0.2f, cy + s * 0.5f, s * 0.15f), col, 1.f);
        c.fill(thickLine(cx - s * 0.2f, cy + s * 0.5f, cx + s * 0.7f, cy - s * 0.6f, s * 0.15f), col, 1.f);
        break;
    case Shape::kCentre:
        c.fill(ring(cx, cy, s * 0.75f, s * 0.2f), col, 1.f);
        c.fill(circle(cx, cy, s * 0.22f), col, 1.f);
        break;
    case Shape::kLamp: {
        // The lens shows the state by its own colour: dark green at rest, lighter on hover, bright
        // when pressed, grey when disabled.
        Rgb lens{46, 84, 56};
        if (p.state == State::kDisabled)
            lens = Rgb{178, 178, 184};
        else if (p.state == State::kHover)
            lens = Rgb{92, 150, 104};
        else if (p.state == State::kPressed)
            lens = Rgb{60, 232, 84};
        // The glyph colour is painted as a full disc first; the smaller lens on top leaves a rim
        // 0.23 s wide. The highlight comes last and is left out when disabled.
        c.fill(circle(cx, cy, s * 0.95f), col, 1.f);
        c.fill(circle(cx, cy, s * 0.72f), lens, 1.f);
        if (p.state != State::kDisabled)
            c.fill(circle(cx - s * 0.25f, cy - s * 0.25f, s * 0.22f), Rgb{255, 255, 255}, 0.6f);
        break;
    }
    case Shape::kCamera:
        c.fill(roundRect(cx - s * 1.1f, cy - s * 0.55f, cx + s * 1.1f, cy + s * 0.75f, s * 0.2f), col, 1.f);
        c.fill(circle(cx, cy + s * 0.1f, s * 0.42f), Rgb{230, 236, 250}, 1.f);
        // Overlaps the top of the body by 0.05 s, so no seam shows.
        c.fill(rect(cx - s * 0.4f, cy - s * 0.8f, cx + s * 0.4f, cy - s * 0.5f), col, 1.f);
        break;
    }
}

// Draws the frame in the state's colours, then either the grip lines of a thumb or the picture's
// glyph.
void drawButton(Canvas& c, const Picture& p)
{
    const auto [top, bottom] = stateColors(p.tint, p.state);
    // At most 4, and at most a quarter of the shorter side: a button 12 pixels high gets 3. This
    // leaves roundRect enough straight edge on small buttons.
    const float radius = std::min(4.f, std::min(c.width(), c.height()) / 4.f);
    framedBody(c, radius, top, bottom, Rgb{40, 52, 92});
    const float w = float(c.width()), h = float(c.height());
    // A light line along the top of the body.
    if (p.state != State::kPressed)
        c.fill(rect(3, 2, w - 3, 3), Rgb{255, 255, 255}, 0.55f);
    // A pressed glyph moves one pixel right and down.
    const float shift = p.state == State::kPressed ? 1.f : 0.f;
    if (p.look == Look::kThumb) {
        const Rgb grip = glyphColor(p.state);
        // Three lines, 4 pixels apart, run across the thumb's shorter side. In a thumb 21 pixels
        // tall the middle line fills row 10 exactly; at 20 it straddles rows 9 and 10, each half
        // covered.
        for (int i = -1; i <= 1; ++i) {
            if (w < h)
                c.fill(rect(5, h / 2 + i * 4 - 0.5f, w - 5, h / 2 + i * 4 + 0.5f), grip, 0.8f);
            else
                c.fill(rect(w / 2 + i * 4 - 0.5f, 5, w / 2 + i * 4 + 0.5f, h - 5), grip, 0.8f);
        }
        // A thumb ends here, so its shape and text are not drawn.
        return;
    }
    // The glyph box is inset by 4 pixels on each side, clear of the shadow, the rim and the light
    // line.
    drawShape(c, p, 4 + shift, 4 + shift, w - 4 + shift, h - 4 + shift, glyphColor(p.state));
}

// Chooses the drawing by look. Within each case the fills go from back to front, as each covers
// those before it.
void drawPicture(Canvas& c, const Picture& p)
{
    const float w = float(c.width()), h = float(c.height());
    const Rgb panelTop{232, 232, 242}, panelBottom{208, 208, 222};
    switch (p.look) {
    case Look::kButton:
    case Look::kThumb: drawButton(c, p); break;
    case Look::kMainPanel:
        // Opaque up to the square corners, with no shadow or rim, unlike the framed looks.
        c.fill(rect(0, 0, w, h), [&](float, float y) { return mix(panelTop, panelBottom, y / h); }, 1.f);
        c.fill(rect(0, 0, w, 1), Rgb{255, 255, 255}, 1.f);
        c.fill(rect(0, h - 1, w, h), Rgb{120, 120, 140}, 1.f);
        // A recessed strip behind the track sliders and one under the buttons.
        c.fill(roundRect(8, 4, w - 8, 30, 4), Rgb{196, 198, 214}, 1.f);
        // The top is fixed at 117 while the bottom follows the canvas; with a corner radius of 4
        // this needs a height of at least 128.
        c.fill(roundRect(6, 117, w - 6, h - 3, 4), Rgb{200, 202, 218}, 1.f);
        c.fill(rect(8, 116, w - 8, 117), Rgb{150, 152, 176}, 1.f);
        break;
    case Look::kSubPanel: framedBody(c, 6, panelTop, panelBottom, Rgb{90, 96, 130}); break;
    case Look::kPopup:
        // A popup opens over its owner button, whose top edge lies 120 pixels
        // below the popup's: the body ends above it and leaves the rows below
        // clear, so the button stays visible and takes its clicks.
        framedBody(c, 5, Rgb{218, 222, 238}, Rgb{188, 194, 218}, Rgb{60, 70, 110}, std::min(h, 118.f));
        break;
    case Look::kTabHeader: {
        // Must not divide by zero, so tabCount has to be at least 1. The width may be fractional,
        // in which case the inner tab edges are anti-aliased.
        const float tabW = w / float(p.tabCount);
        for (int i = 0; i < p.tabCount; ++i) {
            const bool selected = i == p.tabSelected;
            // One pixel is trimmed from every inner side and none from the outer ones. Three tabs
            // on 120 pixels cover 0 to 39, 41 to 79 and 81 to 120.
            const float x0 = i * tabW + (i ? 1.f : 0.f), x1 = (i + 1) * tabW - (i + 1 < p.tabCount ? 1.f : 0.f);
            // Rounded at the top only: the shapes run past the bottom edge.
            c.fill(roundRect(x0, 0, x1, h + 8, 6), Rgb{16, 18, 40}, 80.f / 255.f);
            c.fill(roundRect(x0 + 1, 1, x1 - 1, h + 8, 5), Rgb{90, 96, 130}, 208.f / 255.f);
            // The selected tab is flat in the colour a sub-panel's body starts with, so the two
            // can meet without a step; the others are a darker gradient.
            const Rgb top = selected ? panelTop : Rgb{196, 198, 216};
            const Rgb bottom = selected ? panelTop : Rgb{176, 178, 200};
            c.fill(roundRect(x0 + 2, 2, x1 - 2, h + 8, 4),
                   [=](float, float y) { return mix(top, bottom, y / h); }, 1.f);
        }
        break;
    }
    case Look::kGroove:
        c.fill(roundRect(0, 0, w, h, 3), [&](float, float y) { return mix(panelTop, panelBottom, y / h); }, 1.f);
        c.fill(roundRect(6, h / 2 - 2, w - 6, h / 2 + 2, 2), Rgb{90, 96, 130}, 1.f);
        // A light row inside the channel's lower edge makes it look cut in.
        c.fill(rect(7, h / 2 + 1, w - 7, h / 2 + 2), Rgb{250, 250, 255}, 0.7f);
        break;
    case Look::kBar: framedBody(c, 8, Rgb{96, 108, 146}, Rgb{42, 48, 78}, Rgb{20, 24, 44}); break;
    }
}

// Returns false when libpng reports a failure; the caller then stops the run.
bool writePng(const std::filesystem::path& path, const Canvas& c)
{
    const std::vector<uint8_t> px = c.rgba();
    // Zeroed first, since libpng's simplified API expects unused fields to be clear and checks the
    // version.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(c.width());
    image.height = png_uint_32(c.height());
    image.format = PNG_FORMAT_RGBA;
    // The 0 asks for no conversion, the samples being 8-bit already. The positive row stride, four
    // bytes per pixel, means the top row comes first, as rgba() lays it out.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, px.data(), c.width() * 4, nullptr);
    png_image_free(&image);
    return ok != 0;
}

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

} // namespace skinart

// Checks the whole catalogue before drawing anything, then takes each picture through canvas, PNG
// file and blob, and last writes the blob and the source that embeds it. Returns 2 for wrong usage
// and 1 for a failed check or write.
int main(int argc, char** argv)
{
    using namespace skinart;
    if (argc != 2) {
        std::fprintf(stderr, "usage: skinart <output folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    // Creates the output folder too, as the parent of png.
    std::filesystem::create_directories(out / "png");
    const std::vector<Picture> pictures = Catalog();
    // Every id once, in 572..1002, and exactly the missing ones left out.
    std::set<int> ids;
    for (const Picture& p : pictures) {
        // The range is tested first, so only valid ids enter the set; insert reports a duplicate
        // through `second`.
        if (p.id < 572 || p.id > 1002 || !ids.insert(p.id).second) {
            std::fprintf(stderr, "skinart: id %d twice or out of range\n", p.id);
            return 1;
        }
    }
    for (int id : MissingIds())
        if (ids.count(id)) {
            std::fprintf(stderr, "skinart: id %d should have no picture\n", id);
            return 1;
        }
    // 1002 - 572 + 1 = 431. The ids are distinct, in range and disjoint from the missing ones by
    // now, so a smaller sum means an id that neither list mentions.
    if (ids.size() + MissingIds().size() != 431) {
        std::fprintf(stderr, "skinart: %zu pictures, %zu missing ids: the range is not whole\n", ids.size(),
                     MissingIds().size());
        return 1;
    }
    std::vector<uint8_t> blob;
    std::ostringstream index;
    uint32_t hash = 2166136261u;
    for (const Picture& p : pictures) {
        Canvas c(p.width, p.height);
        drawPicture(c, p);
        const auto path = out / "png" / ("skin_" + std::to_string(p.id) + ".png");
        if (!writePng(path, c)) {
            std::fprintf(stderr, "skinart: cannot write %s\n", path.c_str());
            return 1;
        }
        // Read back from disk, so that the blob holds the very bytes of the PNG file.
        const std::vector<uint8_t> bytes = readFile(path);
        // Must come before the insert: the blob's size is still this picture's offset. Files of
        // 300 and 500 bytes get offsets 0 and 300.
        index << "    {" << p.id << ", " << blob.size() << "u, " << bytes.size() << "u},\n";
        blob.insert(blob.end(), bytes.begin(), bytes.end());
    }
    // Xor before multiply is the FNV-1a order; the unsigned product wraps at 32 bits as the hash
    // requires.
    for (uint8_t b : blob)
        hash = (hash ^ b) * 16777619u;
    {
        // The inner scope closes the stream, so the blob is flushed before the source that names
        // it is written.
        std::ofstream bin(out / "skins.bin", std::ios::binary);
        bin.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
    }
    std::ofstream src(out / "SkinsData.cpp");
    // The .incbin path is built from the output folder as given, so a relative folder is resolved
    // by the assembler. Including SkinData.h matters: its extern declarations give the const
    // objects external linkage, which they would otherwise lack in C++.
    src << "// Made by skinart: the SKINS pictures, compiled in from skins.bin.\n"
           "#include \"Panel/Skin/SkinData.h\"\n\n"
           "__asm__(\".pushsection .rodata\\n.balign 16\\n.hidden ox_skin_blob\\n.globl ox_skin_blob\\n"
           "ox_skin_blob:\\n.incbin \\\"" << (out / "skins.bin").string() << "\\\"\\n.popsection\\n\");\n"
           "extern \"C\" const uint8_t ox_skin_blob[];\n\n"
           "namespace ox::skins {\n\n"
           "// The blob's FNV-1a hash, so that a changed blob changes this source too.\n"
           "const uint32_t kSkinBlobHash = " << hash << "u;\n"
           "const SkinEntry kSkinEntries[] = {\n" << index.str() << "};\n"
           "const size_t kSkinEntryCount = sizeof kSkinEntries / sizeof kSkinEntries[0];\n"
           "const uint8_t* skinBlob() { return ox_skin_blob; }\n\n"
           "} // namespace ox::skins\n";
    std::printf("skinart: %zu pictures, %zu bytes\n", pictures.size(), blob.size());
    return src ? 0 : 1;
}
