/*
 * Keeps one window's picture in memory, passes frames to a graphics output and writes the picture
 * to BMP and JPEG files. A frame runs from beginFrame or beginOsdLayer, which store the surface in
 * m_surface, through the caller's drawing to present, or to finishFrame and a later present. In
 * memory the order is setSize, allocBuffer, then pixels(). The sink and title methods take m_mutex
 * themselves, while the buffer, size and save methods rely on the caller to hold lock().
 */
#include "render/picture/PictureOutput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/files/AtomicFile.h"
#include "core/log/Trace.h"
#include "codecs/jpeg/JpegFile.h"

namespace ox {

namespace {

std::atomic<bool> g_useDirectDraw{true};
std::atomic<uint32_t> g_borderColour{0xFF0000};
// Time of the last traced present of any output, -1 until there has been one, so a logged gap can
// span two different windows.
std::atomic<int64_t> g_lastTracedPresentMs{-1};

// Largest picture side accepted.
constexpr int32_t kMaxSide = 16384;
constexpr uint32_t kBlue = 0x0000FF;
constexpr int32_t kPixelsPerMetre = 2834;
constexpr int32_t kBmpHeaderBytes = 54;
constexpr int32_t kCifWidth = 352;
constexpr int32_t kCifHeight = 288;

// Start picture: from this colour in the first row towards the last.
constexpr int32_t kStartFirst[3] = {60, 40, 128}; // red, green, blue
constexpr int32_t kStartLast[3] = {20, 16, 48};

// Works for any positive alignment, not just powers of two: 65 pixels of 3 bytes are 195, and (195
// + 3) / 4 * 4 gives 196. An alignment of 0 or less changes nothing.
int32_t roundUp(int64_t value, int32_t alignment)
{
    if (alignment > 0)
        value = (value + alignment - 1) / alignment * alignment;
    return static_cast<int32_t>(value);
}

void putU16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint32_t readU32(const uint8_t* p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The 16-bit pixel of a 0x00RRGGBB colour, each channel placed by its mask.
uint32_t pixel16(uint32_t colour, uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
    uint32_t out = 0;
    const uint32_t masks[3] = {redMask, greenMask, blueMask};
    for (int k = 0; k < 3; ++k) {
        const uint32_t m = masks[k];
        if (!m)
            continue;
        const int low = __builtin_ctz(m);
        const int bits = __builtin_popcount(m);
        const uint32_t v8 = (colour >> (16 - 8 * k)) & 0xFF;
        // Narrow channels keep the top bits of the 8-bit value. With masks F800, 07E0 and 001F,
        // colour FF8000 gives red 255 >> 3 = 31 at bit 11 and green 128 >> 2 = 32 at bit 5,
        // together FC00.
        const uint32_t v = bits <= 8 ? v8 >> (8 - bits) : v8 << (bits - 8);
        out |= (v << low) & m;
    }
    return out;
}

bool writeAll(std::FILE* f, const uint8_t* data, size_t size)
{
    return std::fwrite(data, 1, size, f) == size;
}

// The 14-byte file header of a BMP.
void fileHeader(uint8_t* h, uint32_t fileSize)
{
    h[0] = 'B';
    h[1] = 'M';
    putU32(h + 2, fileSize);
    putU32(h + 6, 0);
    putU32(h + 10, kBmpHeaderBytes);
}

} // namespace

void SetUseDirectDraw(bool on)
{
    g_useDirectDraw = on;
}

bool UseDirectDraw()
{
    return g_useDirectDraw;
}

void SetBorderColour(uint32_t colour)
{
    g_borderColour = colour & 0xFFFFFF;
}

uint32_t BorderColour()
{
    return g_borderColour;
}

CPictureOutput::CPictureOutput() = default;

// The output goes back to its manager and is not deleted here. The event sink is deleted only when
// it was handed over as owned, the repaint sink in any case, so the latter must come from new.
CPictureOutput::~CPictureOutput()
{
    if (m_output)
        GetGraphicManager()->releaseOutput(m_output);
    m_output = nullptr;
    if (m_eventSinkOwned)
        delete m_eventSink;
    delete m_repaintSink;
}

void CPictureOutput::setWindow(WindowHandle window)
{
    m_window = window;
}

WindowHandle CPictureOutput::getWindow()
{
    return m_window;
}

OutputSurfaceDesc CPictureOutput::beginFrame(bool clearText, const GraphicRect* picture, bool yuv)
{
    if (!m_output) {
        m_surface = OutputSurfaceDesc{};
        return m_surface;
    }
    m_surface = m_output->beginFrame(yuv, m_overlayAllowed != 0, clearText, picture);
    return m_surface;
}

OutputSurfaceDesc CPictureOutput::beginOsdLayer(bool overlayAllowed)
{
    if (!m_output) {
        m_surface = OutputSurfaceDesc{};
        return m_surface;
    }
    m_surface = m_output->beginOsdLayer(overlayAllowed);
    return m_surface;
}

// Paints the left column and bottom row in one colour, the top row and right column in another;
// the two differ only while synchronised is set. It writes into the surface's memory, so it must
// run before endFrame.
void CPictureOutput::drawBorder(const OutputSurfaceDesc& d)
{
    if (!d.buffer || d.width <= 0 || d.height <= 0)
        return;
    const uint32_t colour = BorderColour();
    const int32_t w = d.width;
    const int32_t h = d.height;
    auto row = [&](int32_t y) { return d.buffer + static_cast<int64_t>(y) * d.pitch; };
    switch (d.format) {
    case kGraphicRgb32: {
        const uint32_t right = colour;
        const uint32_t left = synchronised ? kBlue : colour;
        for (int32_t y = 0; y < h; ++y) {
            putU32(row(y), left);
            putU32(row(y) + (w - 1) * 4, right);
        }
        // The rows come after the columns here and so decide the corners; in the 16-bit and 24-bit
        // cases the columns come last.
        for (int32_t x = 0; x < w; ++x) {
            putU32(row(0) + x * 4, right);
            putU32(row(h - 1) + x * 4, left);
        }
        break;
    }
    case kGraphicRgb16:
    case kGraphicRgb16Blue: {
        const uint32_t right = pixel16(colour, d.redMask, d.greenMask, d.blueMask);
        const uint32_t left = synchronised ? d.blueMask : right;
        for (int32_t x = 0; x < w; ++x) {
            putU16(row(0) + x * 2, right);
            putU16(row(h - 1) + x * 2, left);
        }
        for (int32_t y = 0; y < h; ++y) {
            putU16(row(y), left);
            putU16(row(y) + (w - 1) * 2, right);
        }
        break;
    }
    case kGraphicRgb24: {
        const uint32_t right = colour;
        const uint32_t left = synchronised ? kBlue : colour;
        // Writes exactly three bytes. putU32 would also overwrite the first byte of the next pixel
        // or, in the last column, whatever follows the row.
        auto put = [](uint8_t* p, uint32_t c) {
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        };
        for (int32_t x = 0; x < w; ++x) {
            put(row(0) + x * 3, right);
            put(row(h - 1) + x * 3, left);
        }
        for (int32_t y = 0; y < h; ++y) {
            put(row(y), left);
            put(row(y) + (w - 1) * 3, right);
        }
        break;
    }
    default: // YUV surfaces get no border
        break;
    }
}

// Shows the open frame, or one that finishFrame closed earlier. After finishFrame the first call
// shows that frame and clears m_framePending; another call with no new frame in between shows
// nothing.
void CPictureOutput::present(bool trace)
{
    if (!m_output)
        return;
    if (!m_surface.buffer) {
        m_output->endFrame();
        if (m_framePending) {
            m_framePending = 0;
            m_output->present();
        }
        return;
    }
    if (border)
        drawBorder(m_surface);
    m_output->endFrame();
    m_output->present();
    m_framePending = 0;
    // Marks the surface as given back; a second present then takes the branch without a buffer
    // instead of drawing into it.
    m_surface.buffer = nullptr;
    if (trace) {
        const int64_t now = nowMs();
        const int64_t last = g_lastTracedPresentMs.exchange(now);
        if (last >= 0)
            Trace("Time since last blit: %d\n", static_cast<int>(now - last));
    }
}

void CPictureOutput::finishFrame()
{
    if (!m_output || !m_surface.buffer)
        return;
    if (border)
        drawBorder(m_surface);
    m_output->endFrame();
    m_surface.buffer = nullptr;
    m_framePending = 1;
}

IGraphicOutput* CPictureOutput::attachOutput()
{
    // Creates the output at most once. One that exists already is attached again even when the
    // switch is off by now, and the test below covers a createOutput that gives none.
    if (UseDirectDraw() && !m_output)
        m_output = GetGraphicManager()->createOutput();
    if (m_output) {
        const GraphicWindow window = m_window;
        m_output->attach(&window);
        // Made after its window told its size: the window's size is the picture's.
        GraphicRect client;
        m_output->getClientRect(client);
        if (client.right <= 0 || client.bottom <= 0)
            m_output->setWindowSize(m_width, m_height);
    }
    m_outputAttached = m_output ? 1 : 0;
    return m_output;
}

// Gives up the surfaces but keeps m_output until the destructor. usesDirectDraw() is false until
// attachOutput runs again.
void CPictureOutput::releaseOutput()
{
    if (m_output)
        m_output->releaseSurfaces();
    m_outputAttached = 0;
}

int CPictureOutput::getClientRect(GraphicRect& out)
{
    if (m_output && UseDirectDraw()) {
        m_output->getClientRect(out);
        return 1;
    }
    return 0;
}

bool CPictureOutput::usesDirectDraw()
{
    return m_output && UseDirectDraw() && m_outputAttached;
}

bool CPictureOutput::canConvertColour()
{
    return m_output && UseDirectDraw() && m_output->canConvertColour();
}

bool CPictureOutput::hasOverlay()
{
    return m_output && UseDirectDraw() && m_output->hasOverlay() && m_overlayAllowed;
}

bool CPictureOutput::canStretch()
{
    return m_output && UseDirectDraw() && m_output->canStretch();
}

// The layout is 4 guard bytes, m_bufferLength pixel bytes, 4 guard bytes. The loop stops at the
// first damaged word, so when both are damaged the second is found by the next call.
bool CPictureOutput::checkGuards()
{
    if (m_buffer.empty() || m_bufferLength == 0)
        return true;
    uint8_t* before = m_buffer.data();
    uint8_t* after = m_buffer.data() + 4 + m_bufferLength;
    for (uint8_t* guard : {before, after}) {
        if (readU32(guard) != kPictureGuard) {
            Trace("Buffer faulted: (%p) %p\n", static_cast<void*>(this), static_cast<void*>(m_buffer.data()));
            putU32(guard, kPictureGuard);
            ++m_guardFaults;
            return false;
        }
    }
    return true;
}

void CPictureOutput::lock(bool check)
{
    m_mutex.lock();
    // Here and in unlock() the check runs with the mutex held, since it reads and may repair the
    // shared buffer.
    if (check)
        checkGuards();
}

void CPictureOutput::unlock(bool check)
{
    if (check)
        checkGuards();
    m_mutex.unlock();
}

uint8_t* CPictureOutput::pixels()
{
    return m_buffer.empty() ? nullptr : m_buffer.data() + 4;
}

// Only records the size; allocBuffer must follow before pixels() fits it. Sides are clamped to 0
// to 16384, and a depth other than 24 counts as 32.
int32_t CPictureOutput::setSize(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    m_width = std::clamp(width, 0, kMaxSide);
    m_height = std::clamp(height, 0, kMaxSide);
    m_bitsPerPixel = bitsPerPixel == 24 ? 24 : 32;
    m_lineLength = roundUp(static_cast<int64_t>(m_width) * (m_bitsPerPixel / 8), 4);
    return m_lineLength;
}

// Shares m_bitsPerPixel and m_lineLength with setSize, so the later call decides both, until
// allocBuffer works out the row length from m_width again.
int32_t CPictureOutput::setSourceSize(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    m_sourceWidth = std::clamp(width, 0, kMaxSide);
    m_sourceHeight = std::clamp(height, 0, kMaxSide);
    m_bitsPerPixel = bitsPerPixel == 24 ? 24 : 32;
    m_lineLength = roundUp(static_cast<int64_t>(m_sourceWidth) * (m_bitsPerPixel / 8), 4);
    return m_lineLength;
}

void CPictureOutput::setSourceRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    sourceRect = PictureRect{left, top, right, bottom};
}

// Makes the buffer fit m_width, m_height and the depth. The largest picture, 16384 x 16384 x 4
// bytes, is 2^30 before row padding. When memory runs out, pixels() is null and the result is
// still true.
bool CPictureOutput::allocBuffer(int32_t alignment)
{
    const int32_t line = roundUp(static_cast<int64_t>(m_width) * (m_bitsPerPixel == 32 ? 4 : 3), alignment);
    const int64_t length = static_cast<int64_t>(line) * m_height;
    m_lineLength = line;
    // Compares only the byte count and keeps the old pixels: going from 64 x 48 to 48 x 64 at 32
    // bits leaves 12288 bytes in place while the row length drops from 256 to 192.
    if (length == m_bufferLength && (length == 0 || !m_buffer.empty()))
        return true;
    checkGuards();
    // The old memory is let go first, so both buffers need not fit at once, and the length of 0
    // keeps checkGuards away if the allocation fails.
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_bufferLength = 0;
    if (length <= 0)
        return true;
    try {
        m_buffer.assign(static_cast<size_t>(length) + 8, 0);
    } catch (const std::bad_alloc&) {
        m_buffer.clear();
        return true;
    }
    putU32(m_buffer.data(), kPictureGuard);
    putU32(m_buffer.data() + 4 + length, kPictureGuard);
    m_bufferLength = static_cast<int32_t>(length);
    return true;
}

void CPictureOutput::paintGdi()
{
    if (!m_window)
        return;
    postToWindow(m_window, kMsgPaintPicture, 0, 0);
    repaintRequested = 0;
}

// Fills the picture with a vertical blend. With 48 rows, red is 60 in row 0, (24 * 60 + 24 * 20) /
// 48 = 40 in row 24 and 20 in row 47. A source height of 0 skips the loop and with it the
// division.
bool CPictureOutput::paintStartPicture()
{
    allocBuffer(4);
    uint8_t* p = pixels();
    if (!p)
        return false;
    const int32_t bytes = m_bitsPerPixel == 32 ? 4 : 3;
    // The buffer is sized by m_width and m_height, so a larger source size must not reach past it.
    const int32_t w = std::min(m_sourceWidth, m_width);
    const int32_t h = std::min(m_sourceHeight, m_height);
    for (int32_t i = 0; i < h; ++i) {
        uint8_t channel[3];
        for (int k = 0; k < 3; ++k)
            channel[k] = static_cast<uint8_t>(
                std::clamp(((h - i) * kStartFirst[k] + i * kStartLast[k]) / h, 0, 255));
        uint8_t* row = p + static_cast<int64_t>(i) * m_lineLength;
        for (int32_t x = 0; x < w; ++x) {
            row[x * bytes] = channel[2];
            row[x * bytes + 1] = channel[1];
            row[x * bytes + 2] = channel[0];
        }
    }
    return true;
}

void CPictureOutput::setEventSink(IPictureSink* sink, bool owned)
{
    std::lock_guard lock(m_mutex);
    // Setting the same sink again must not delete it; only the ownership changes then.
    if (m_eventSinkOwned && m_eventSink != sink)
        delete m_eventSink;
    m_eventSink = sink;
    m_eventSinkOwned = owned ? 1 : 0;
}

void CPictureOutput::setSearchRectangles(bool on)
{
    std::lock_guard lock(m_mutex);
    searchRectangles = on ? 1 : 0;
    ++pictureCount;
    // Runs with m_mutex held. The mutex is recursive, so the sink may lock again on this thread,
    // but it must not wait for another thread that needs the lock.
    if (m_eventSink && !hidden)
        m_eventSink->newPicture();
}

void CPictureOutput::setRepaintSink(IPictureSink* sink)
{
    std::lock_guard lock(m_mutex);
    if (m_repaintSink != sink)
        delete m_repaintSink;
    m_repaintSink = sink;
}

std::vector<uint8_t> CPictureOutput::getBitmapInfo(int32_t bitsPerPixel) const
{
    std::vector<uint8_t> info(40, 0);
    putU32(info.data(), 40);
    putU32(info.data() + 4, static_cast<uint32_t>(m_sourceWidth));
    putU32(info.data() + 8, static_cast<uint32_t>(m_sourceHeight));
    putU16(info.data() + 12, 1);
    putU16(info.data() + 14, static_cast<uint32_t>(bitsPerPixel));
    putU32(info.data() + 16, 0); // BI_RGB
    putU32(info.data() + 20, 0);
    putU32(info.data() + 24, kPixelsPerMetre);
    putU32(info.data() + 28, kPixelsPerMetre);
    return info;
}

const uint8_t* CPictureOutput::sourceRow(int32_t y, int32_t stride) const
{
    const int32_t stored = bottomUp ? m_sourceHeight - 1 - y : y;
    return m_buffer.data() + 4 + static_cast<int64_t>(stored) * stride;
}

// Writes the source area as a 24-bit BMP. The row length in memory is worked out from the source
// width and the given alignment, not from m_lineLength, so the alignment must be the one the rows
// were laid out with.
bool CPictureOutput::saveBitmap(const std::string& path, int32_t alignment)
{
    const int32_t w = m_sourceWidth;
    const int32_t h = m_sourceHeight;
    const int32_t bytes = m_bitsPerPixel == 32 ? 4 : 3;
    const int32_t stride = roundUp(static_cast<int64_t>(w) * bytes, alignment);
    // Without a picture, or one the buffer cannot hold, nothing is written.
    if (w <= 0 || h <= 0 || m_buffer.empty() || static_cast<int64_t>(stride) * h > m_bufferLength)
        return false;
    // BMP rows are padded to 4 bytes; the padding stays 0 from the vector's start value because
    // the loop writes only w * 3 bytes.
    const int32_t rowSize = roundUp(static_cast<int64_t>(w) * 3, 4);
    std::vector<uint8_t> out(static_cast<size_t>(rowSize), 0);
    ox::TempFileWrite file(path);
    std::FILE* f = std::fopen(file.tempPath().c_str(), "wb");
    if (!f)
        return false;
    uint8_t header[14];
    fileHeader(header, 0);
    const std::vector<uint8_t> info = getBitmapInfo(24);
    bool ok = writeAll(f, header, sizeof(header)) && writeAll(f, info.data(), info.size());
    for (int32_t n = h - 1; ok && n >= 0; --n) {
        const uint8_t* src = sourceRow(n, stride);
        for (int32_t x = 0; x < w; ++x) {
            out[static_cast<size_t>(x * 3)] = src[x * bytes];
            out[static_cast<size_t>(x * 3 + 1)] = src[x * bytes + 1];
            out[static_cast<size_t>(x * 3 + 2)] = src[x * bytes + 2];
        }
        ok = writeAll(f, out.data(), out.size());
    }
    if (ok) {
        const long size = std::ftell(f);
        // The real size is known now and replaces the 0: 64 x 48 pixels give 54 + 48 * 192 = 9270
        // bytes.
        fileHeader(header, static_cast<uint32_t>(size));
        ok = std::fseek(f, 0, SEEK_SET) == 0 && writeAll(f, header, sizeof(header));
    }
    // fclose stands first so that the file is closed even after a failed write, and its own
    // failure counts because buffered data may be written only then.
    ok = std::fclose(f) == 0 && ok;
    return ok && file.commit();
}

bool CPictureOutput::saveJpeg(const std::string& path, int32_t quality, int32_t alignment)
{
    const int32_t w = m_sourceWidth;
    const int32_t h = m_sourceHeight;
    const int32_t bytes = m_bitsPerPixel == 32 ? 4 : 3;
    const int32_t stride = roundUp(static_cast<int64_t>(w) * bytes, alignment);
    if (w <= 0 || h <= 0 || m_buffer.empty() || static_cast<int64_t>(stride) * h > m_bufferLength)
        return false;
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = sourceRow(y, stride);
        uint8_t* dst = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        for (int32_t x = 0; x < w; ++x) {
            dst[x * 3] = src[x * bytes + 2];
            dst[x * 3 + 1] = src[x * bytes + 1];
            dst[x * 3 + 2] = src[x * bytes];
        }
    }
    const int32_t size[2] = {w, h};
    ox::TempFileWrite file(path);
    return CompressJpegToFile(file.tempPath().c_str(), quality, rgb.data(), size) && file.commit();
}

// Writes the first 352 x 288 pixels of m_cif at 32 bits. Such rows are 1408 bytes, already a
// multiple of 4, so they need no padding; row 0 is the top and is written last.
bool CPictureOutput::saveBitmapCif(const std::string& path)
{
    const size_t rowBytes = static_cast<size_t>(kCifWidth) * 4;
    // Only a buffer that holds a whole CIF picture is written.
    if (m_cif.size() < rowBytes * kCifHeight)
        return false;
    ox::TempFileWrite file(path);
    std::FILE* f = std::fopen(file.tempPath().c_str(), "wb");
    if (!f)
        return false;
    uint8_t header[14];
    fileHeader(header, 0);
    std::vector<uint8_t> info(40, 0);
    putU32(info.data(), 40);
    putU32(info.data() + 4, kCifWidth);
    putU32(info.data() + 8, kCifHeight);
    putU16(info.data() + 12, 1);
    putU16(info.data() + 14, 32);
    putU32(info.data() + 24, kPixelsPerMetre);
    putU32(info.data() + 28, kPixelsPerMetre);
    bool ok = writeAll(f, header, sizeof(header)) && writeAll(f, info.data(), info.size());
    for (int32_t row = kCifHeight - 1; ok && row >= 0; --row)
        ok = writeAll(f, m_cif.data() + static_cast<size_t>(row) * rowBytes, rowBytes);
    if (ok) {
        fileHeader(header, static_cast<uint32_t>(std::ftell(f)));
        ok = std::fseek(f, 0, SEEK_SET) == 0 && writeAll(f, header, sizeof(header));
    }
    ok = std::fclose(f) == 0 && ok;
    return ok && file.commit();
}

// Sizes outside 1 to 16384 are ignored without notice; rgbBufferPixels() tells how much room there
// is. Growing may move the pixels, which makes an earlier getRgbBuffer() pointer stale.
void CPictureOutput::allocRgbBuffer(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (m_cif.size() < bytes)
        m_cif.resize(bytes, 0);
}

void CPictureOutput::freeRgbBuffer()
{
    m_cif.clear();
    m_cif.shrink_to_fit();
}

void CPictureOutput::SetSplitTitle(bool set, const CRefString& name)
{
    std::lock_guard lock(m_mutex);
    titleSet = set ? 1 : 0;
    titleText = name;
    titleChanged = 1;
}

bool CPictureOutput::splitTitle(std::string& text)
{
    std::lock_guard lock(m_mutex);
    if (!titleSet)
        return false;
    text = titleText.str();
    return true;
}

// Describes the buffer without locking it. The pitch assumes 32 bits and rows without padding, so
// the picture must have been allocated that way; buffer is null when nothing is allocated.
OutputSurfaceDesc rgbBufferSurface(CPictureOutput& picture, uint8_t flag)
{
    OutputSurfaceDesc d;
    d.buffer = picture.pixels();
    d.flag = flag;
    d.width = picture.width();
    d.height = picture.height();
    d.pitch = picture.width() * 4;
    d.lockedHeight = picture.height();
    d.format = kGraphicRgb32;
    d.redMask = 0xFF0000;
    d.greenMask = 0x00FF00;
    d.blueMask = 0x0000FF;
    return d;
}

} // namespace ox
