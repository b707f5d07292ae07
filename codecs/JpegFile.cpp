/*
 * Compresses a packed RGB picture into a file with libjpeg, one row at a time. A fatal library
 * error jumps back to a recovery point in the function, which frees the compressor, closes the
 * file and returns false instead of ending the process.
 */
#include "codecs/JpegFile.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace ox {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf recovery;
};

void JpegErrorExit(j_common_ptr cinfo)
{
    // The cast works because base is the first member, so cinfo->err is also the address of the
    // whole ErrorManager.
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->recovery, 1);
}

} // namespace

bool CompressJpegToFile(const char* name, int quality, const uint8_t* pixels, const int32_t* size)
{
    if (!name || !pixels || !size || size[0] <= 0 || size[1] <= 0)
        return false;
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = JpegErrorExit;
    // Declared before the recovery point so that it keeps its value after a jump.
    std::FILE* volatile file = nullptr;
    if (setjmp(err.recovery)) {
        jpeg_destroy_compress(&cinfo);
        if (file)
            std::fclose(file);
        return false;
    }
    // Comes after setjmp because creation can itself fail; the zeroed cinfo keeps the destroy call
    // harmless even then.
    jpeg_create_compress(&cinfo);
    file = std::fopen(name, "wb");
    if (!file) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(size[0]);
    cinfo.image_height = static_cast<JDIMENSION>(size[1]);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(size[0]) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + rowBytes * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // fclose writes out what stdio still buffers, so a full disk may show only here.
    const bool closed = std::fclose(file) == 0;
    jpeg_destroy_compress(&cinfo);
    return closed;
}

} // namespace ox
