// Helpers of the canvas tests: surfaces in memory, the compiled-in fonts,
// hand-made font blocks, and golden pictures (binary PPM of the decoded RGB).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/services/WindowPoster.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/PictureOutput.h"

namespace canvastest {

struct Kind {
    int32_t format;
    uint32_t red, green, blue;
    const char* name;
};

// The three RGB kinds: 16-bit 5:6:5, 24-bit and 32-bit.
extern const Kind kRgbKinds[3];
const Kind& kind32();

// A picture in memory with a canvas over it (row alignment 4).
struct Picture {
    Picture(const Kind& kind, int32_t width, int32_t height, uint8_t fill = 0);
    uint32_t rgb(int32_t x, int32_t y) const; // decoded 0x00RRGGBB
    std::vector<uint32_t> rgbAll() const;
    const Kind* kind;
    int32_t width, height, pitch;
    std::vector<uint8_t> memory;
    ox::COsdCanvas canvas;
};

// Counts the picture repaints posted to one window.
class RepaintCounter : public ox::IWindowPoster {
public:
    explicit RepaintCounter(ox::WindowHandle window) : m_window(window) {}
    void post(ox::WindowHandle window, uint32_t message, uint64_t, int64_t) override
    {
        if (window == m_window && message == ox::kMsgPaintPicture)
            ++repaints;
    }
    std::atomic<int> repaints{0};

private:
    ox::WindowHandle m_window;
};

// A compiled-in font added to the canvas.
ox::COsdFont* addBuiltInFont(ox::COsdCanvas& canvas, const char* name);

// A 4-bit font block: every glyph empty except those set with glyph().
class FontBlock {
public:
    FontBlock();
    // rows: one string per row, one hex digit (coverage) per pixel.
    void glyph(uint8_t code, int32_t advance, int32_t top, const std::vector<std::string>& rows);
    void setAdvance(uint8_t code, int32_t advance);
    void setKind(int32_t kind);
    std::vector<uint8_t> bytes() const;

private:
    struct G {
        int32_t width = 0, advance = 0, height = 0, top = 0;
        std::vector<uint8_t> data;
    };
    G m_glyphs[256];
    int32_t m_kind = 20;
};

void putI32(std::vector<uint8_t>& out, size_t at, int32_t v);

// Compares the picture with tests/render/golden/<name>.ppm; with
// OXLEN_UPDATE_GOLDEN set the file is written instead.
::testing::AssertionResult matchesGolden(const Picture& picture, const std::string& name);

} // namespace canvastest
