// Fuzzes font loading of the drawing canvas: any block is loaded, and an
// accepted font draws every glyph on RGB and YUV surfaces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/Cp1252.h"
#include "core/text/Utf8.h"
#include "render/picture/OsdCanvas.h"

// Each pass puts a fresh canvas over an RGB or a YUV surface, loads the block as a font and draws
// with it at several places, flags and pitches. The wrapped draw takes the rectangle handed to the
// measuring call, so measuring comes first. Nothing drawn is compared; only a crash or a sanitizer
// report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    static const std::string allGlyphs = [] {
        std::string s;
        for (int b = 1; b < 256; ++b) {
            const uint32_t cp = ox::cp1252CodePoint(static_cast<uint8_t>(b));
            // Byte 0 is left out and bytes without a code point become '?', so the string holds
            // 255 characters and no NUL.
            ox::appendUtf8(s, cp ? cp : '?');
        }
        return s;
    }();
    // A copy, so that reads past the block are caught.
    std::vector<uint8_t> block(data, data + size);
    std::vector<uint8_t> rgb(40 * 4 * 30);
    std::vector<uint8_t> y(40 * 30), u(40 * 30), v(40 * 30);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    for (int format : {ox::kOsdFormat32, ox::kOsdFormatYuv420}) {
        ox::COsdCanvas canvas;
        void* buffer = format == ox::kOsdFormat32 ? static_cast<void*>(rgb.data()) : static_cast<void*>(planes);
        canvas.create(40, 30, 40, buffer, format, 0xFF0000, 0xFF00, 0xFF, 0, 4);
        ox::COsdFont* font = canvas.addFont(block.data(), block.size(), false);
        // A refusal on the RGB surface ends the input before the YUV one.
        if (!font)
            return 0;
        ox::OsdRect r;
        canvas.measureText(font, allGlyphs, r, ox::kOsdTextFixed);
        canvas.drawText(font, 3, 2, 0, 0xFFFFFF, allGlyphs);
        canvas.drawText(font, 20, 15, ox::kOsdTextCentreH | ox::kOsdTextCentreV | ox::kOsdTextHard, 0xFF00, "Ag\nq|");
        canvas.setFontPitch(font, 0.55f);
        canvas.drawText(font, -5, -5, ox::kOsdTextFixed, 0xFF, allGlyphs);
        canvas.drawTextWrapped(r, font, ox::OsdRect{0, 0, 39, 29}, "a few words\tand\na tab", 0xFFFFFF, true, 0);
    }
    return 0;
}
