/*
 * Writes RGB rows to a JPEG file and decodes a JPEG from memory through a custom libjpeg data
 * source. Both directions install the same error manager first, so a library error lands at a
 * setjmp point that destroys the codec object and reports failure. When decoding,
 * DecodeJpegFromMemory fills a MemoryReader with callbacks and hands it to DecodeGuarded, which
 * makes the library calls; the library then pulls bytes through ReaderFill and
 * JpegMemSkipInputData. The order of the library calls matters, since creating the codec object
 * clears the fields set before it, apart from the error manager.
 */
#include "codecs/jpeg/JpegFile.h"

#include <cstdlib>
#include <cstring>

#include "codecs/jpeg/JpegErrors.h"

#include <jerror.h>

namespace ox {

namespace {

// Prints the library's message and returns to the recovery point.
void JpegErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    // The cast holds because base is the first member of JpegErrorManager, so both share one
    // address.
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(err->recovery, 1);
}

// A marker is the byte 0xFF followed by its code, so two bytes are enough to end the data.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// The source of DecodeJpegFromMemory: all data at the first fill, then the
// premature-end warning and an end-of-image marker.
struct MemoryReader {
    // Must stay the first member: the callbacks get only cinfo->src and cast it back to
    // MemoryReader.
    jpeg_source_mgr base;
    const uint8_t* data;
    int32_t length;
    int32_t position;
};

void ReaderInit(j_decompress_ptr cinfo)
{
    // The buffer count is still zero here, so the library's first read goes to ReaderFill.
    reinterpret_cast<MemoryReader*>(cinfo->src)->position = 0;
}

boolean ReaderFill(j_decompress_ptr cinfo)
{
    auto* reader = reinterpret_cast<MemoryReader*>(cinfo->src);
    if (reader->position < reader->length) {
        reader->base.next_input_byte = reader->data + reader->position;
        reader->base.bytes_in_buffer = static_cast<size_t>(reader->length - reader->position);
        // Marks everything as handed over, so the next call takes the end-of-image branch.
        reader->position = reader->length;
    } else {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        reader->base.next_input_byte = kEndOfImage;
        reader->base.bytes_in_buffer = sizeof kEndOfImage;
    }
    // TRUE tells the library that bytes are ready; this source never suspends decoding.
    return TRUE;
}

void ReaderTerm(j_decompress_ptr) {}

// The library part of DecodeJpegFromMemory; a library error jumps back here.
int32_t DecodeGuarded(jpeg_decompress_struct* cinfo, JpegErrorManager* err, MemoryReader* reader,
                      JpegMemoryDestination* destination, int32_t* outSize)
{
    // Set before the create call, which can fail too. Destroying is harmless even then, because
    // the caller zeroed cinfo and the library skips an object without a memory manager.
    if (setjmp(err->recovery)) {
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    jpeg_create_decompress(cinfo);
    // Has to follow the create call, which zeroes the structure except for its error manager and
    // client data.
    cinfo->src = &reader->base;
    const int header = jpeg_read_header(cinfo, TRUE);
    if (!destination) {
        if (outSize) {
            outSize[0] = static_cast<int32_t>(cinfo->image_width);
            outSize[1] = static_cast<int32_t>(cinfo->image_height);
        }
        jpeg_destroy_decompress(cinfo);
        return header;
    }
    // The side limit also keeps the byte total within int32_t: 4096 x 4096 x 4 is 67108864.
    if (header != JPEG_HEADER_OK || cinfo->image_width > kMaxJpegSide || cinfo->image_height > kMaxJpegSide) {
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    jpeg_start_decompress(cinfo);
    // The output fields are valid only after jpeg_start_decompress.
    const size_t rowBytes = static_cast<size_t>(cinfo->output_width) * static_cast<size_t>(cinfo->output_components);
    const size_t total = rowBytes * cinfo->output_height;
    // The row comes from the image pool, so destroying cinfo releases it on every path, jumps
    // included.
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(rowBytes), 1);
    // A buffer allocated here stays in destination if a later library error makes the result 0, so
    // the caller still has to free it.
    if (!destination->buffer) {
        destination->buffer = static_cast<uint8_t*>(std::malloc(total));
        if (!destination->buffer) {
            jpeg_destroy_decompress(cinfo);
            return 0;
        }
        destination->capacity = static_cast<int32_t>(total);
    }
    // The sign is tested first, because a negative capacity cast to size_t would look huge.
    if (destination->capacity < 0 || static_cast<size_t>(destination->capacity) < total) {
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    if (outSize) {
        outSize[0] = static_cast<int32_t>(cinfo->output_width);
        outSize[1] = static_cast<int32_t>(cinfo->output_height);
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        // Taken before the read, which advances output_scanline.
        const JDIMENSION y = cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, row, 1) != 1)
            break;
        std::memcpy(destination->buffer + rowBytes * y, row[0], rowBytes);
    }
    // If the loop stopped early, the library raises an error here for the missing rows, and the
    // result becomes 0.
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return 1;
}

} // namespace

void InstallJpegErrorManager(jpeg_common_struct* cinfo, JpegErrorManager* manager)
{
    // jpeg_std_error fills in every handler, so error_exit can only be replaced afterwards.
    cinfo->err = jpeg_std_error(&manager->base);
    manager->base.error_exit = JpegErrorExit;
}

void JpegMemSkipInputData(jpeg_decompress_struct* cinfo, long n)
{
    if (n <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    // A skip of exactly the bytes left takes the lower path and leaves an empty buffer; the next
    // read then calls the fill.
    if (static_cast<unsigned long>(n) > src->bytes_in_buffer) {
        // Beyond the data: use it up and let the fill end it.
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        (*src->fill_input_buffer)(cinfo);
        return;
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= static_cast<size_t>(n);
}

int32_t DecodeJpegFromMemory(const JpegMemorySource* source, JpegMemoryDestination* destination, int32_t* outSize)
{
    if (!source || !source->data)
        return 0;
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), &err);
    MemoryReader reader{};
    reader.data = source->data;
    // A negative length counts as empty. The first fill then supplies only the end marker, which
    // is no valid start of a JPEG, so the result is 0.
    reader.length = source->length > 0 ? source->length : 0;
    reader.base.init_source = ReaderInit;
    reader.base.fill_input_buffer = ReaderFill;
    reader.base.skip_input_data = JpegMemSkipInputData;
    reader.base.resync_to_restart = jpeg_resync_to_restart;
    reader.base.term_source = ReaderTerm;
    return DecodeGuarded(&cinfo, &err, &reader, destination, outSize);
}

bool CompressJpegToFile(const char* name, int quality, const uint8_t* pixels, const int32_t* size)
{
    if (!name || !pixels || !size || size[0] <= 0 || size[1] <= 0)
        return false;
    jpeg_compress_struct cinfo{};
    JpegErrorManager err{};
    InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), &err);
    // Declared before the recovery point so that it keeps its value after a jump.
    std::FILE* volatile file = nullptr;
    if (setjmp(err.recovery)) {
        jpeg_destroy_compress(&cinfo);
        // Still null when the failure came before the file was opened.
        if (file)
            std::fclose(file);
        return false;
    }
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
    // jpeg_set_defaults picks the file's colour space from this field, so it must be set first.
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation values within the 8 bits that baseline JPEG allows.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(size[0]) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + rowBytes * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // jpeg_stdio_dest leaves closing to the caller. A failed close can mean unwritten data, so it
    // decides the result.
    const bool closed = std::fclose(file) == 0;
    jpeg_destroy_compress(&cinfo);
    return closed;
}

} // namespace ox
