// A plain libjpeg decode as the reference of the JPEG tests: full-resolution
// Y, Cb, Cr samples, 3 per pixel. Header only, for test executables that link
// the JPEG library through their libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <jpeglib.h>

namespace oxtest {

inline std::vector<uint8_t> libjpegYcc(const std::vector<uint8_t>& jpeg, int* width, int* height)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    *width = int(cinfo.output_width);
    *height = int(cinfo.output_height);
    std::vector<uint8_t> out(size_t(*width) * size_t(*height) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * size_t(*width) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

} // namespace oxtest
