/*
 * Saves a picture as BMP or JPEG, into a file or into the caller's buffer. The entries check sizes
 * before they touch any samples; BMP output then goes through the YV12 to RGB32 conversion, with
 * packed input split into planes first, while JPEG output goes through Encode, which prepares a
 * full-range copy for the encoder. A refusal stores a code in *error and returns 0. File output is
 * converted or encoded before the file is opened, and a failed write removes the file. The JPEG
 * quality is the one setting shared between calls.
 */
#include "morvik/output/Snapshot.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "morvik/Morvik.h"
#include "morvik/output/JpegEncoder.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/port/support/Trace.h"

namespace morvik {

namespace {

// Shared by all threads and read once for each encoded picture, so a change does not affect an
// encode that has already read it.
std::atomic<int32_t> g_quality{kJpegDefaultQuality};

// Pictures whose height is this many lines carry this many real lines at the top.
constexpr int32_t kPaddedLines = 128;
// The other eight lines are left out of a BMP file; a JPEG keeps the height of 128 and repeats
// edge lines instead.
constexpr int32_t kRealLines = 120;

int32_t Refuse(int32_t* error, int32_t code)
{
    *error = code;
    return 0;
}

void Le16(uint8_t* p, uint32_t v)
{
    // Written byte by byte, low byte first, whatever the byte order of the processor. Bits above
    // 16 are dropped, which Le32 relies on.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Le32(uint8_t* p, uint32_t v)
{
    Le16(p, v);
    Le16(p + 2, v >> 16);
}

// The 14-byte file header and the 40-byte information header.
void BmpHeaders(uint8_t* h, int32_t width, int32_t height, int32_t heightField)
{
    // Fields not set below stay zero, among them the compression field, where zero means
    // uncompressed pixels.
    std::memset(h, 0, kBmpHeaderBytes);
    h[0] = 'B';
    h[1] = 'M';
    Le32(h + 2, uint32_t(width) * uint32_t(height) * 4 + kBmpHeaderBytes);
    Le32(h + 10, kBmpHeaderBytes);
    Le32(h + 14, 40);
    Le32(h + 18, uint32_t(width));
    // A positive height marks the rows as stored bottom-up, which is why both BMP entries put the
    // bottom row first.
    Le32(h + 22, uint32_t(heightField));
    // One plane of 32 bits per pixel. Such rows are always a multiple of 4 bytes, so BMP row
    // padding is not needed.
    Le16(h + 26, 1);
    Le16(h + 28, 32);
}

// w x h x factor / divisor in 32 bits, or -1.
int64_t Bytes(int32_t w, int32_t h, int32_t factor, int32_t divisor)
{
    if (w <= 0 || h <= 0)
        return -1;
    // Multiplies before dividing so that 3 / 2 is not cut to 1: 16 x 8 gives 384 / 2 = 192. The
    // result -1 cannot equal a positive size, so callers can compare directly.
    const int64_t v = int64_t(w) * h * factor / divisor;
    return v > INT32_MAX ? -1 : v;
}

// YV12 (Y, V at w x h, U at w x h x 5/4) to top-down RGB32 rows.
bool Yv12ToRgb(const uint8_t* picture, int32_t w, int32_t h, uint8_t* rgb)
{
    const size_t luma = size_t(w) * size_t(h);
    // V comes first in memory but U comes first in the call. For 16 x 8, luma takes 128 bytes, V
    // starts at 128 and U at 160.
    return ConvertYV12ToRGB32(picture, picture + luma * 5 / 4, picture + luma, rgb, w * 4, w, h);
}

// Packed U Y0 V Y1 split into YV12 planes (chroma from the even rows).
void UyvyToYv12(const uint8_t* p, int32_t w, int32_t h, uint8_t* out)
{
    const size_t luma = size_t(w) * size_t(h);
    uint8_t* v = out + luma;
    uint8_t* u = out + luma * 5 / 4;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = p + size_t(r) * size_t(w) * 2;
        for (int32_t c = 0; c < w; ++c)
            out[size_t(r) * size_t(w) + size_t(c)] = row[2 * c + 1];
        // Chroma of odd rows is dropped, not averaged, because YV12 has one chroma row for two
        // picture rows.
        if (r % 2 == 0)
            for (int32_t k = 0; k < w / 2; ++k) {
                u[size_t(r / 2) * size_t(w / 2) + size_t(k)] = row[4 * k];
                v[size_t(r / 2) * size_t(w / 2) + size_t(k)] = row[4 * k + 2];
            }
    }
}

// Owns an output file for one snapshot. A caller tests open() first, since write() and finish()
// need an open file, then ends with finish(); the destructor closes the file if finish() was not
// reached. Copies are forbidden because two owners would close it twice.
class File {
public:
    explicit File(const char* name) : m_name(name), m_f(std::fopen(name, "wb")) {}
    ~File()
    {
        if (m_f)
            std::fclose(m_f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool open() const { return m_f != nullptr; }
    bool write(const void* p, size_t n) { return std::fwrite(p, 1, n, m_f) == n; }
    // Closes; a failed write or close removes the partial file.
    bool finish(bool ok)
    {
        // fclose stands first so that it runs even after a failed write. It also flushes buffered
        // data, so a full disk may show only here.
        ok = std::fclose(m_f) == 0 && ok;
        // Keeps the destructor from closing the file a second time.
        m_f = nullptr;
        if (!ok) {
            trace("snapshot: writing %s failed", m_name);
            std::remove(m_name);
        }
        return ok;
    }

private:
    // Only the pointer is kept, so the caller's string must outlive this object; finish() still
    // needs it for the removal.
    const char* m_name;
    std::FILE* m_f;
};

// The 120 real lines of a 128-line picture re-centred: lines 0..3 repeat line
// 0, 4..123 hold lines 0..119, 124..127 repeat line 119 (chroma 2 + 60 + 2).
void Recentre(const uint8_t* src, int32_t w, uint8_t* dst)
{
    struct PlaneAt {
        size_t offset;
        int32_t width, lines, pad;
    };
    // Plane offsets are those of the full 128 lines in both pictures, so the source's last eight
    // luma lines are skipped, not closed up. src and dst must not overlap.
    const size_t luma = size_t(w) * kPaddedLines;
    const PlaneAt planes[3] = {{0, w, kRealLines, 4},
                               {luma, w / 2, kRealLines / 2, 2},
                               {luma * 5 / 4, w / 2, kRealLines / 2, 2}};
    for (const PlaneAt& p : planes) {
        const uint8_t* s = src + p.offset;
        uint8_t* d = dst + p.offset;
        const int32_t total = p.lines + 2 * p.pad;
        for (int32_t r = 0; r < total; ++r) {
            int32_t line = r - p.pad;
            line = line < 0 ? 0 : line >= p.lines ? p.lines - 1 : line;
            std::memcpy(d + size_t(r) * size_t(p.width), s + size_t(line) * size_t(p.width), size_t(p.width));
        }
    }
}

// Video-range samples (luma 16-235, chroma 16-240 about 128) widened to the
// full range a JPEG's YCbCr holds, as the BMP's colour conversion reads them.
void ExpandToFullRange(uint8_t* planes, int32_t w, int32_t h)
{
    // Built on the first call and then only read, so later pictures cost one lookup for each
    // sample.
    static const auto tables = [] {
        std::array<std::array<uint8_t, 256>, 2> t{};
        for (int v = 0; v < 256; ++v) {
            // Adding 109, half of 219, rounds to nearest: 16 gives 0, 126 gives 128 and 235 gives
            // 255. Values outside 16..235 are clamped.
            t[0][size_t(v)] = uint8_t(std::clamp(((v - 16) * 255 + 109) / 219, 0, 255));
            const int c = (v - 128) * 255;
            // Integer division cuts toward zero, so half of 224 is added or subtracted by sign to
            // round both sides alike. 128 stays 128, 16 becomes 0, and 240 reaches 256 and is
            // clamped to 255.
            t[1][size_t(v)] = uint8_t(std::clamp(128 + (c >= 0 ? c + 112 : c - 112) / 224, 0, 255));
        }
        return t;
    }();
    const size_t luma = size_t(w) * size_t(h);
    for (size_t i = 0; i < luma; ++i)
        planes[i] = tables[0][planes[i]];
    // The two chroma planes follow the luma without a gap and use the same table, so one loop
    // covers both.
    for (size_t i = luma; i < luma * 3 / 2; ++i)
        planes[i] = tables[1][planes[i]];
}

// Encodes a checked YV12 picture; the output area is as large as the picture.
int32_t Encode(const uint8_t* picture, int32_t size, int32_t w, int32_t h, std::vector<uint8_t>* out, int32_t* error)
{
    // The range expansion rewrites samples in place, so it works on a copy and leaves the caller's
    // picture alone. Callers have checked that size is w * h * 3 / 2, which the plane offsets rely
    // on.
    std::unique_ptr<uint8_t[]> full(new (std::nothrow) uint8_t[size_t(size)]);
    if (!full)
        return Refuse(error, MORVIK_ERR_MEMORY);
    if (h == kPaddedLines)
        Recentre(picture, w, full.get());
    else
        std::memcpy(full.get(), picture, size_t(size));
    ExpandToFullRange(full.get(), w, h);
    picture = full.get();
    try {
        out->resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return Refuse(error, MORVIK_ERR_MEMORY);
    }
    const size_t luma = size_t(w) * size_t(h);
    // The plane order is again U before V, opposite to memory. The encoder is given the size of
    // the output area as its limit.
    const int32_t n = JpegEnc_Encode(picture, picture + luma * 5 / 4, picture + luma, w, h, g_quality.load(),
                                     out->data(), size);
    if (n <= 0)
        return Refuse(error, MORVIK_ERR_JPEG);
    // Cuts the area to the bytes produced, so that out->size() is the JPEG's length for both
    // callers.
    out->resize(size_t(n));
    return 1;
}

} // namespace

bool SetSnapshotJpegQuality(int32_t quality)
{
    // A value out of range leaves the former quality in force; 0 and 100 are both accepted.
    if (quality < 0 || quality > 100)
        return false;
    g_quality.store(quality);
    return true;
}

int32_t SnapshotJpegQuality() { return g_quality.load(); }

int32_t SnapshotBmpFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                        const char* fileName, int32_t* error)
{
    *error = 0;
    if (!picture || !fileName)
        return Refuse(error, MORVIK_ERR_ARGUMENT);
    // Type and size before the file is created.
    int64_t need = -1;
    // The size must match the type exactly: a 16 x 8 picture needs 192 bytes as YV12, 256 as UYVY
    // and 512 as RGB32. An unknown type leaves need at -1 and is refused. The multiples of 8 and 2
    // are those the checked conversion demands.
    if (type == kSnapshotYv12)
        need = width % 8 == 0 && height % 2 == 0 ? Bytes(width, height, 3, 2) : -1;
    else if (type == kSnapshotUyvy)
        need = width % 8 == 0 && height % 2 == 0 ? Bytes(width, height, 2, 1) : -1;
    else if (type == kSnapshotRgb32)
        need = Bytes(width, height, 4, 1);
    // The last test covers the RGB32 form, which is larger than a YV12 or UYVY input and must also
    // stay within 31 bits.
    if (need <= 0 || size != need || Bytes(width, height, 4, 1) < 0)
        return Refuse(error, MORVIK_ERR_ARGUMENT);
    // Limits both the height in the header and the rows written, so a 128-line picture becomes a
    // 120-line BMP.
    const int32_t rows = height == kPaddedLines ? kRealLines : height;
    std::vector<uint8_t> rgb;
    if (type != kSnapshotRgb32) {
        try {
            rgb.resize(size_t(width) * size_t(height) * 4);
            if (type == kSnapshotUyvy) {
                std::vector<uint8_t> planes(size_t(width) * size_t(height) * 3 / 2);
                UyvyToYv12(picture, width, height, planes.data());
                Yv12ToRgb(planes.data(), width, height, rgb.data());
            } else {
                Yv12ToRgb(picture, width, height, rgb.data());
            }
        } catch (const std::bad_alloc&) {
            return Refuse(error, MORVIK_ERR_MEMORY);
        }
    }
    File f(fileName);
    if (!f.open())
        return Refuse(error, MORVIK_ERR_FILE);
    uint8_t header[kBmpHeaderBytes];
    BmpHeaders(header, width, height, rows);
    bool ok = f.write(header, sizeof header);
    const size_t rowBytes = size_t(width) * 4;
    if (type == kSnapshotRgb32) {
        // Already bottom-up: the picture's top `rows` lines are the buffer's last rows.
        for (int32_t r = height - rows; r < height && ok; ++r)
            ok = f.write(picture + size_t(r) * rowBytes, rowBytes);
    } else {
        for (int32_t r = rows - 1; r >= 0 && ok; --r)
            ok = f.write(rgb.data() + size_t(r) * rowBytes, rowBytes);
    }
    return f.finish(ok) ? 1 : 0;
}

int32_t SnapshotBmp(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                    uint8_t* destination, int32_t capacity, int32_t* outLength, int32_t* error)
{
    *error = 0;
    if (!outLength)
        return Refuse(error, MORVIK_ERR_ARGUMENT);
    const int64_t image = Bytes(width, height, 4, 1);
    // The header is compared against the remaining room before it is added, so the sum stays
    // within 31 bits.
    const int64_t total = image < 0 || image > INT32_MAX - kBmpHeaderBytes ? -1 : image + kBmpHeaderBytes;
    *outLength = total < 0 ? 0 : int32_t(total);
    const int64_t pictureBytes = Bytes(width, height, 3, 2);
    // *outLength is already set at this point, so a caller refused for a small buffer still learns
    // the length needed. Unlike the file form, a picture larger than needed is accepted.
    if (total < 0 || pictureBytes < 0 || !picture || !destination || capacity < total || size <= 0 ||
        size < pictureBytes || type != kSnapshotYv12 || width % 16 || height % 2)
        return Refuse(error, MORVIK_ERR_ARGUMENT);
    // All lines are kept here, 128-line pictures included.
    BmpHeaders(destination, width, height, height);
    uint8_t* pixels = destination + kBmpHeaderBytes;
    // The pixels are converted top-down straight into the destination and flipped there, which
    // needs one spare row instead of a second picture.
    Yv12ToRgb(picture, width, height, pixels);
    // Bottom-up as in a file.
    const size_t rowBytes = size_t(width) * 4;
    std::vector<uint8_t> swap(rowBytes);
    // Swaps row k with its mirror row: with 4 rows, 0 with 3 and 1 with 2. Going past the middle
    // would undo the flip.
    for (int32_t k = 0; k < height / 2; ++k) {
        uint8_t* a = pixels + size_t(k) * rowBytes;
        uint8_t* b = pixels + size_t(height - 1 - k) * rowBytes;
        std::memcpy(swap.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, swap.data(), rowBytes);
    }
    return 1;
}

int32_t SnapshotJpeg(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                     uint8_t* destination, int32_t capacity, int32_t* outLength, int32_t* error)
{
    *error = 0;
    const int64_t pictureBytes = Bytes(width, height, 3, 2);
    // The capacity must be at least the picture's size, the same room Encode gives the encoder,
    // although the JPEG is usually much smaller. *outLength is written only on success.
    if (!outLength || !picture || !destination || size <= 0 || size != pictureBytes || capacity < size ||
        type != kSnapshotYv12 || width % 16)
        return Refuse(error, MORVIK_ERR_ARGUMENT);
    std::vector<uint8_t> out;
    if (!Encode(picture, size, width, height, &out, error))
        return 0;
    std::memcpy(destination, out.data(), out.size());
    *outLength = int32_t(out.size());
    return 1;
}

int32_t SnapshotJpegFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height, int32_t type,
                         const char* fileName, int32_t* error)
{
    *error = 0;
    if (!fileName || !picture || type != kSnapshotYv12 || size <= 0 || size != Bytes(width, height, 3, 2))
        return Refuse(error, MORVIK_ERR_ARGUMENT);
    // Encoded before the file is made, so that a failure leaves no empty file.
    std::vector<uint8_t> out;
    if (!Encode(picture, size, width, height, &out, error))
        return 0;
    File f(fileName);
    if (!f.open())
        return Refuse(error, MORVIK_ERR_FILE);
    const bool ok = f.write(out.data(), out.size());
    // The JPEG is complete in memory by now, so only the write or the close can still fail, and
    // then finish() removes the file.
    return f.finish(ok) ? 1 : 0;
}

} // namespace morvik
