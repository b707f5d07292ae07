/*
 * Turns one JPEG picture per stream unit into planar 4:2:0 and posts it to the frame output.
 * DecodeUpTo hands the unit's bytes to Decode, which reads the header, picks raw planes or YCbCr
 * rows, fills a scratch buffer and swaps it with the shown picture; deliver then posts whatever
 * picture is current. Library errors come back through setjmp, so library work runs in the Guarded
 * functions, each with its own recovery point. A failed decode destroys the decompressor, and one
 * must be created again before the next picture can be decoded.
 */
#include "codecs/jpeg/JpegDecoder.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "codecs/jpeg/JpegErrors.h"
#include "codecs/jpeg/JpegFile.h"
#include "codecs/base/StreamBuffer.h"

namespace {

// The standard tables (DC luminance, DC chrominance, AC luminance, AC
// chrominance) as one DHT marker segment: class/number, 16 code counts, the
// symbols.
const uint8_t kDefaultHuffman[kDefaultHuffmanBlockBytes] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // DC luminance
    0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // DC chrominance
    0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // AC luminance
    0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
    // AC chrominance
    0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};

// Handed to the library when the picture's bytes run out, as often as it asks for more.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

} // namespace

// Walks the tables packed one after another in the segment, each 1 class/number byte, 16 counts
// and the symbols. A malformed table ends the walk, and the tables loaded before it stay in place.
void LoadHuffmanTables(j_decompress_ptr cinfo, const uint8_t* block)
{
    // The segment length counts its own two bytes but not the marker: 0x01A2 is 418, so 416 bytes
    // of tables follow. The first default table takes 17 + 12 = 29 of them and leaves 387.
    const int total = (block[2] << 8 | block[3]) - 2;
    const uint8_t* p = block + 4;
    int left = total;
    while (left >= 17) {
        const int classIndex = p[0];
        int count = 0;
        for (int i = 1; i <= 16; ++i)
            count += p[i];
        // huffval holds 256 symbols, and the symbols must lie within what is left of the segment;
        // both copies below rely on this check.
        if (count > 256 || count > left - 17)
            return;
        const int number = classIndex & 0x0F;
        if (number >= NUM_HUFF_TBLS)
            return;
        // Bit 4 selects AC and the low four bits the slot, so 0x11 is AC table 1.
        JHUFF_TBL** slot = (classIndex & 0x10) ? &cinfo->ac_huff_tbl_ptrs[number] : &cinfo->dc_huff_tbl_ptrs[number];
        // The library's own pool owns the table, so it is freed with the decompressor and not
        // here. A failing allocation leaves through the error manager, hence the need for a
        // recovery point in the caller.
        if (!*slot)
            *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
        (*slot)->bits[0] = 0;
        std::memcpy(&(*slot)->bits[1], p + 1, 16);
        // A reused slot may hold a longer symbol list; clearing it keeps old symbols from
        // surviving past count.
        std::memset((*slot)->huffval, 0, sizeof((*slot)->huffval));
        std::memcpy((*slot)->huffval, p + 17, static_cast<size_t>(count));
        p += 17 + count;
        left -= 17 + count;
    }
}

namespace {

// How many times coarser than luma a component is stored in one direction:
// 1, 2 or 4; 0 for any other ratio.
int Coarseness(int largest, int own)
{
    // Rules out a division by zero and uneven ratios: 4 over 1 gives 4, while 3 over 2 and 3 over
    // 1 both give 0.
    if (own <= 0 || largest % own != 0)
        return 0;
    const int ratio = largest / own;
    return ratio == 1 || ratio == 2 || ratio == 4 ? ratio : 0;
}

// One 4:2:0 chroma row from the stored rows of the two pixel rows it covers
// (the same row twice where one stored row covers both), stored `coarse`
// times coarser than luma across, storedWidth samples wide.
void ChromaRow(uint8_t* out, const uint8_t* first, const uint8_t* second, int count, int coarse, int storedWidth,
               AverageChromaRowsFn average)
{
    // Output is one sample per two pixels across, so coarse 2 matches it one to one, coarse 4 must
    // be stretched and coarse 1 must be halved.
    switch (coarse) {
    case 2:
        // Compares the pointers, not the samples: ReadRawPlanes passes the same row twice when one
        // stored row covers both pixel rows, and a plain copy then gives the same result as
        // averaging.
        if (first == second)
            std::memcpy(out, first, static_cast<size_t>(count));
        else
            average(out, first, second, count);
        break;
    case 4:
        // Each stored sample serves two outputs, so x = 4 and x = 5 both read sample 2. With the
        // same row passed twice the rounding leaves the value unchanged.
        for (int x = 0; x < count; ++x)
            out[x] = static_cast<uint8_t>((first[x / 2] + second[x / 2] + 1) >> 1);
        break;
    default: {
        // Full width: the two columns of the square, the last column alone
        // (taken twice) at an odd width.
        for (int x = 0; x < count; ++x) {
            // At a stored width of 5, the output column x = 2 has a = 4 and b = min(5, 4) = 4, so
            // padding beyond the picture never enters the mean.
            const int a = 2 * x, b = std::min(2 * x + 1, storedWidth - 1);
            out[x] = static_cast<uint8_t>((first[a] + first[b] + second[a] + second[b] + 2) >> 2);
        }
        break;
    }
    }
}

void FillPlane(uint8_t* plane, int pitch, int columns, int rows, uint8_t value)
{
    for (int r = 0; r < rows; ++r)
        std::memset(plane + static_cast<ptrdiff_t>(r) * pitch, value, static_cast<size_t>(columns));
}

} // namespace

// Needs the header to have been read, since the sampling factors come from it, and must run before
// jpeg_start_decompress, which acts on raw_data_out.
bool ChooseRawPlanes(jpeg_decompress_struct* cinfo)
{
    bool raw = false;
    const jpeg_component_info* c = cinfo->comp_info;
    // Raw output delivers stored samples without scaling, so any other scale has to take the row
    // path.
    if (cinfo->scale_num == cinfo->scale_denom && c) {
        if (cinfo->num_components == 1 && cinfo->jpeg_color_space == JCS_GRAYSCALE) {
            raw = true;
        } else if (cinfo->num_components == 3 && cinfo->jpeg_color_space == JCS_YCbCr) {
            // Luma must carry the largest factors so that it has one sample per pixel and can be
            // copied directly. For 4:2:0, luma is 2 x 2 and chroma 1 x 1, which makes both ratios
            // 2.
            const int h = cinfo->max_h_samp_factor, v = cinfo->max_v_samp_factor;
            raw = c[0].h_samp_factor == h && c[0].v_samp_factor == v;
            for (int i = 1; i < 3; ++i)
                raw = raw && Coarseness(h, c[i].h_samp_factor) != 0 && Coarseness(v, c[i].v_samp_factor) != 0;
        }
    }
    cinfo->raw_data_out = raw ? TRUE : FALSE;
    return raw;
}

// The +1 before the shift matches the rounding of _mm_avg_epu8, so 10 and 11 give 11 in both
// forms; changing one form alone would make output depend on the processor.
void AverageChromaRows(uint8_t* out, const uint8_t* first, const uint8_t* second, int count)
{
    for (int x = 0; x < count; ++x)
        out[x] = static_cast<uint8_t>((first[x] + second[x] + 1) >> 1);
}

AverageChromaRowsFn SelectAverageChromaRows(uint32_t features)
{
#if OX_SIMD_X86
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &AverageChromaRowsSse2;
#endif
    (void)features;
    return &AverageChromaRows;
}

// Works in passes of maxV x 8 pixel rows, the unit in which the library hands out raw data. For
// 4:2:0 a pass is 16 luma rows and yields 8 chroma rows. Only the part inside the picture is
// copied from work to the planes.
void ReadRawPlanes(jpeg_decompress_struct* cinfo, const JpegPlanes& t, std::vector<uint8_t>& work)
{
    const int components = cinfo->num_components == 1 ? 1 : 3;
    const int maxH = cinfo->max_h_samp_factor, maxV = cinfo->max_v_samp_factor;
    // Each component's rows of one pass: v x 8 rows of its whole blocks.
    JSAMPROW rows[3][4 * DCTSIZE];
    size_t pitch[3] = {}, offset[3] = {};
    size_t total = 0;
    for (int i = 0; i < components; ++i) {
        const jpeg_component_info& c = cinfo->comp_info[i];
        // The library writes whole blocks, so rows are wider than the picture: 1918 luma columns
        // need 240 blocks, or 1920 bytes.
        pitch[i] = static_cast<size_t>(c.width_in_blocks) * DCTSIZE;
        offset[i] = total;
        total += pitch[i] * static_cast<size_t>(c.v_samp_factor) * DCTSIZE;
    }
    // Must come before the row pointers are taken, because resizing the vector later could move
    // its storage.
    work.resize(total);
    for (int i = 0; i < components; ++i)
        for (int r = 0; r < cinfo->comp_info[i].v_samp_factor * DCTSIZE; ++r)
            rows[i][r] = work.data() + offset[i] + static_cast<size_t>(r) * pitch[i];
    JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
    // Grey pictures store no chroma, and the loop over k below then does nothing, so the neutral
    // value is written once here.
    if (components == 1) {
        FillPlane(t.u, t.chromaPitch, t.chromaColumns, t.chromaRows, 128);
        FillPlane(t.v, t.chromaPitch, t.chromaColumns, t.chromaRows, 128);
    }
    // Chosen on the first call and kept for later pictures.
    static const AverageChromaRowsFn average = SelectAverageChromaRows(QueryCpuFeatures());
    const int lumaStep = maxV * DCTSIZE, chromaStep = lumaStep / 2;
    const int height = static_cast<int>(cinfo->output_height);
    uint8_t* const chroma[2] = {t.u, t.v};
    for (int top = 0; top < height; top += lumaStep) {
        // Zero rows means the library could not go on. The loop stops, and jpeg_finish_decompress
        // then raises an error because rows are missing, so the picture counts as failed.
        if (jpeg_read_raw_data(cinfo, planes, static_cast<JDIMENSION>(lumaStep)) == 0)
            break;
        // The last pass usually reaches below the picture; at height 1080 with 16-row passes it
        // starts at 1072 and only 8 rows are kept.
        for (int i = 0; i < lumaStep && top + i < t.rows; ++i)
            std::memcpy(t.y + static_cast<ptrdiff_t>(top + i) * t.yPitch, rows[0][i],
                        static_cast<size_t>(t.columns));
        for (int k = 1; k < components; ++k) {
            const jpeg_component_info& c = cinfo->comp_info[k];
            const int coarseV = maxV / c.v_samp_factor, coarseH = maxH / c.h_samp_factor;
            const int storedTop = top / coarseV;
            const int storedRows = static_cast<int>(c.downsampled_height);
            for (int r = 0; r < chromaStep && top / 2 + r < t.chromaRows; ++r) {
                // The stored rows of pixel rows 2r and 2r + 1 of this pass.
                const int first = 2 * r / coarseV;
                // At an odd height the last pixel row has no partner. With 5 stored rows and
                // coarseV 1, r = 2 gives first = 4 and second = min(5, 4) = 4, so the padding row
                // is not mixed in.
                const int second = std::min((2 * r + 1) / coarseV, storedRows - 1 - storedTop);
                ChromaRow(chroma[k - 1] + static_cast<ptrdiff_t>(top / 2 + r) * t.chromaPitch, rows[k][first],
                          rows[k][std::max(first, second)], t.chromaColumns, coarseH,
                          static_cast<int>(c.downsampled_width), average);
            }
        }
    }
}

// Keeps just two interleaved rows in work, even rows in the first half and odd rows in the second,
// since a chroma row needs no more than that pair. output_scanline is advanced by the library with
// each row read.
void ReadYccRows(jpeg_decompress_struct* cinfo, const JpegPlanes& t, std::vector<uint8_t>& work)
{
    const int width = static_cast<int>(cinfo->output_width);
    const int height = static_cast<int>(cinfo->output_height);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    work.resize(2 * rowBytes);
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = static_cast<int>(cinfo->output_scanline);
        JSAMPROW row = work.data() + static_cast<size_t>(y & 1) * rowBytes;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            break;
        if (y < t.rows) {
            uint8_t* luma = t.y + static_cast<ptrdiff_t>(y) * t.yPitch;
            for (int x = 0; x < t.columns; ++x)
                luma[x] = row[3 * x];
        }
        // A chroma row once both its pixel rows are read (the last row alone).
        if ((y & 1) == 0 && y + 1 < height)
            continue;
        const int cy = y / 2;
        if (cy >= t.chromaRows)
            continue;
        // On an odd row the even one before it is still in the first half of work. A last even row
        // stands in for both, so its samples count twice.
        const uint8_t* above = (y & 1) ? work.data() : row;
        const uint8_t* below = row;
        uint8_t* u = t.u + static_cast<ptrdiff_t>(cy) * t.chromaPitch;
        uint8_t* v = t.v + static_cast<ptrdiff_t>(cy) * t.chromaPitch;
        for (int x = 0; x < t.chromaColumns; ++x) {
            // Byte offsets of the square's two columns at three bytes per pixel, with Cb at +1 and
            // Cr at +2. At an odd width b falls back to the last column.
            const size_t a = static_cast<size_t>(2 * x) * 3, b = static_cast<size_t>(std::min(2 * x + 1, width - 1)) * 3;
            u[x] = static_cast<uint8_t>((above[a + 1] + above[b + 1] + below[a + 1] + below[b + 1] + 2) >> 2);
            v[x] = static_cast<uint8_t>((above[a + 2] + above[b + 2] + below[a + 2] + below[b + 2] + 2) >> 2);
        }
    }
}

// Decompression object, error manager and memory source of one decompressor.
struct CJpegPictureDecoder::State {
    jpeg_decompress_struct cinfo;
    ox::JpegErrorManager err;
    jpeg_source_mgr src;
    // Borrowed from the caller of Decode, not copied or freed here; the bytes must stay valid
    // until Decode returns.
    const uint8_t* data;
    int32_t length;
};

namespace {

// Called by the library when jpeg_read_header starts a picture, so Decode has to store data and
// length before that.
void JpegMemInitSource(j_decompress_ptr cinfo)
{
    const auto* state = static_cast<const CJpegPictureDecoder::State*>(cinfo->client_data);
    cinfo->src->next_input_byte = state->data;
    cinfo->src->bytes_in_buffer = static_cast<size_t>(state->length);
}

// Ends used-up data with an end-of-image marker.
boolean JpegMemFillInputBuffer(j_decompress_ptr cinfo)
{
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    // TRUE promises that bytes are available. FALSE would mean suspension, and the read calls
    // would return without rows.
    return TRUE;
}

// Nothing to release, as the bytes belong to the caller; the library still needs a function to
// call.
void JpegMemTermSource(j_decompress_ptr) {}

// The recovery point must be set before the first library call and lives only as long as this
// function runs, which is why StartGuarded and RowsGuarded set their own.
bool CreateGuarded(CJpegPictureDecoder::State* s)
{
    if (setjmp(s->err.recovery)) {
        jpeg_destroy_decompress(&s->cinfo);
        return false;
    }
    // Creation clears the struct apart from the error manager, so the source and the tables can
    // only be attached afterwards.
    jpeg_create_decompress(&s->cinfo);
    s->cinfo.client_data = s;
    s->src.init_source = JpegMemInitSource;
    s->src.fill_input_buffer = JpegMemFillInputBuffer;
    s->src.skip_input_data = ox::JpegMemSkipInputData;
    s->src.resync_to_restart = jpeg_resync_to_restart;
    s->src.term_source = JpegMemTermSource;
    s->cinfo.src = &s->src;
    LoadHuffmanTables(&s->cinfo, kDefaultHuffman);
    return true;
}

// Reads the header and starts the output: raw planes where the samples
// allow, else YCbCr rows. 0, 1 for a picture too large or neither grey nor
// in colour, -1 for a library error.
int StartGuarded(CJpegPictureDecoder::State* s)
{
    if (setjmp(s->err.recovery))
        return -1;
    jpeg_read_header(&s->cinfo, TRUE);
    // Checked before jpeg_start_decompress allocates its working buffers for the picture's size.
    if (s->cinfo.image_width > ox::kMaxJpegSide || s->cinfo.image_height > ox::kMaxJpegSide ||
        (s->cinfo.num_components != 3 && s->cinfo.num_components != 1))
        return 1;
    // Spares the row path a conversion to RGB and back; ReadYccRows relies on this sample order.
    if (s->cinfo.num_components == 3)
        s->cinfo.out_color_space = JCS_YCbCr;
    // ChooseRawPlanes stands first so that it runs for every picture and sets raw_data_out. A
    // one-component picture that cannot be read raw is refused, because ReadYccRows expects three
    // bytes per pixel.
    if (!ChooseRawPlanes(&s->cinfo) && s->cinfo.num_components != 3)
        return 1;
    jpeg_calc_output_dimensions(&s->cinfo);
    jpeg_start_decompress(&s->cinfo);
    return 0;
}

// Reads every row into the planes. 0, or -1 for a library error.
int RowsGuarded(CJpegPictureDecoder::State* s, const JpegPlanes* planes, std::vector<uint8_t>* work)
{
    // A jump from the library skips destructors in the frames it leaves, so the work vector is
    // owned by Decode and only its pointer is passed in.
    if (setjmp(s->err.recovery))
        return -1;
    if (s->cinfo.raw_data_out)
        ReadRawPlanes(&s->cinfo, *planes, *work);
    else
        ReadYccRows(&s->cinfo, *planes, *work);
    // Returns the decompressor to its idle state, which lets the next Decode reuse it along with
    // its Huffman tables.
    jpeg_finish_decompress(&s->cinfo);
    return 0;
}

} // namespace

const uint8_t* DefaultHuffmanBlock() { return kDefaultHuffman; }

CJpegPictureDecoder::~CJpegPictureDecoder()
{
    DestroyDecompressor();
    delete[] m_picture;
    delete[] m_scratch;
}

void CJpegPictureDecoder::GetSize(int32_t* width, int32_t* height)
{
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
}

jpeg_decompress_struct* CJpegPictureDecoder::decompressor() { return m_state ? &m_state->cinfo : nullptr; }

// Replaces an existing decompressor; the decoded picture and its size are left alone.
jpeg_decompress_struct* CJpegPictureDecoder::Create()
{
    DestroyDecompressor();
    auto* s = new State{};
    // Comes before creation because jpeg_create_decompress can already report errors through it.
    ox::InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(&s->cinfo), &s->err);
    // On failure CreateGuarded has already destroyed the library object, so only the State remains
    // to be deleted.
    if (!CreateGuarded(s)) {
        delete s;
        return nullptr;
    }
    m_state = s;
    return &s->cinfo;
}

// May be called repeatedly. The picture buffers are kept, so the last good picture can still be
// shown.
void CJpegPictureDecoder::DestroyDecompressor()
{
    if (!m_state)
        return;
    jpeg_destroy_decompress(&m_state->cinfo);
    delete m_state;
    m_state = nullptr;
}

// Needs a live decompressor: after a failure m_state is null and further calls return -1 until
// Create succeeds.
int CJpegPictureDecoder::Decode(const uint8_t* data, int32_t length)
{
    if (length <= 0 || !data || !m_state)
        return -1;
    m_state->data = data;
    m_state->length = length;
    if (StartGuarded(m_state) != 0) {
        DestroyDecompressor();
        return -1;
    }
    const int width = static_cast<int>(m_state->cinfo.output_width);
    const int height = static_cast<int>(m_state->cinfo.output_height);
    // A picture whose rows fail leaves the last good one as it was.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    // The swap at the end may leave a buffer of the previous size here, so the scratch buffer is
    // sized separately from the shown one.
    if (!m_scratch || m_scratchBytes != bytes) {
        delete[] m_scratch;
        m_scratch = new uint8_t[bytes]();
        m_scratchBytes = bytes;
    }
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    JpegPlanes planes;
    planes.y = m_scratch;
    planes.yPitch = width;
    planes.u = m_scratch + area;
    planes.v = m_scratch + 2 * area;
    // Rounded up so that an odd last column gets its chroma sample: width 5 gives 3. The planes
    // start at multiples of the full area, which leaves unused space after each chroma plane.
    planes.chromaPitch = planes.chromaColumns = (width + 1) / 2;
    planes.columns = width;
    planes.rows = height;
    planes.chromaRows = (height + 1) / 2;
    std::vector<uint8_t> work;
    if (RowsGuarded(m_state, &planes, &work) != 0) {
        DestroyDecompressor();
        return -1;
    }
    // Reached only when every row was read. The former picture becomes the next scratch buffer, so
    // pointers from an earlier GetPicture must not be kept across a decode.
    std::swap(m_picture, m_scratch);
    std::swap(m_pictureBytes, m_scratchBytes);
    m_width = width;
    m_height = height;
    return 0;
}

CJpegDecoder::CJpegDecoder() { m_picture.Create(); }

CJpegDecoder::~CJpegDecoder()
{
    // A nonzero width means deliver has configured the output; before that there is nothing to
    // release.
    if (m_width)
        m_output.Release();
}

void CJpegDecoder::GetPictureSize(int* width, int* height)
{
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
}

void CJpegDecoder::AttachStream(CStreamBuffer* buffer, bool) { m_stream = buffer; }

void CJpegDecoder::SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                                   int postProcessingFlags, double sharpness)
{
    m_output.SetOutputParams(brightness, contrast, saturation, adjustEnabled, postProcessingFlags, sharpness);
}

// Despite the name, only the decompressor is renewed, which drops any state left by a broken
// picture. The last decoded picture survives and deliver can post it again.
void CJpegDecoder::ClearPictures()
{
    m_picture.DestroyDecompressor();
    m_picture.Create();
}

void CJpegDecoder::Seek(int64_t position, bool)
{
    if (m_stream)
        m_stream->Seek(position);
}

// Decodes at most one picture per call and returns its index: with m_last = 2 and target 5 the
// result is 3. A target behind m_last restarts from the beginning and returns 0.
int CJpegDecoder::DecodeUpTo(int target, const OutputSurface* surface, bool, bool continuous, bool, bool)
{
    if (target == m_last)
        return target;
    if (target <= m_last) {
        Seek(0, false);
        m_last = -1;
    } else if (m_last == -1 && !continuous) {
        Seek(0, false);
    }
    // The unit's remaining bytes are one picture.
    const uint8_t* data = nullptr;
    int32_t length = 0;
    if (m_stream)
        m_stream->GetRemaining(&data, &length);
    // A failed picture still counts: the decompressor is rebuilt, the unit is skipped, and deliver
    // posts the last good picture in its place.
    if (!m_picture.IsCreated() || m_picture.Decode(data, length) != 0)
        ClearPictures();
    if (m_stream)
        m_stream->Skip(length);
    deliver(surface);
    return ++m_last;
}

// Posts the current picture again without touching the stream or m_last; does nothing before the
// first good picture.
void CJpegDecoder::RepostPicture(const OutputSurface* surface)
{
    if (m_picture.GetPicture())
        deliver(surface);
}

void CJpegDecoder::deliver(const OutputSurface* surface)
{
    uint8_t* picture = m_picture.GetPicture();
    // No picture has succeeded yet, so GetPlanes reports null planes and nothing is posted.
    if (!picture) {
        m_planes[0] = m_planes[1] = m_planes[2] = nullptr;
        return;
    }
    const int width = m_picture.GetWidth();
    const int height = m_picture.GetHeight();
    // The output is set up again only when the size changes, the first picture included, as the
    // stored size starts at 0.
    if (width != m_width || height != m_height) {
        // Setting the output up again would drop the half-size mode.
        const int halfSizeMode = m_output.halfSizeMode;
        m_output.Configure(width >> 4, height >> 4, width, height, (width + 1) >> 1, (height + 1) >> 1, 25.0, 1, 0,
                           1);
        m_output.halfSizeMode = halfSizeMode;
        m_width = width;
        m_height = height;
    }
    // These offsets must match the plane layout set up in CJpegPictureDecoder::Decode. They are
    // taken anew for each delivery because a successful decode swaps the buffers.
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    m_pitches[0] = width;
    m_pitches[1] = m_pitches[2] = m_picture.ChromaPitch();
    m_planes[0] = picture;
    m_planes[1] = picture + area;
    m_planes[2] = picture + 2 * area;
    m_output.PostFrame(m_planes, m_pitches, surface, width, height, true, nullptr, 0, -1, false);
}
