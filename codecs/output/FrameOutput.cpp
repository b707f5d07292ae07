/*
 * Turns a decoded planar YUV picture into the planar, packed or RGB layout of an output surface.
 * Setup or Configure fixes the chroma format, matrix and rate; PostFrame then runs the
 * post-processor and the noise filter and picks a route by surface format. A Planes value travels
 * through these stages: a stage that writes elsewhere points it at its result, and its set number
 * tells the next stage which work set is occupied. The shared picture buffer at the top is
 * separate from the class and has its own two mutexes.
 */
#include "codecs/output/FrameOutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "codecs/output/HalfNearest.h"
#include "codecs/output/OutputSwitches.h"
#include "codecs/output/ScaleRows.h"
#include "core/data/CopyMemory.h"
#include "core/data/CpuFeatures.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "core/log/Trace.h"
#include "video/filters/LineInterpolation.h"
#include "video/convert/PictureAdjust.h"
#include "video/convert/PlaneConvert.h"
#include "video/convert/YuvToRgb.h"

namespace {

// Bounds pictures, quantiser tables and scaled surfaces. At this limit 3 bytes per pixel come to
// 805306368, which still fits a 32-bit int.
constexpr int kMaxSide = 16384;
constexpr int kDefaultWidth = 352, kDefaultHeight = 288;
constexpr int kEdgeDirectedStrength = 5;
constexpr int kTemporalBlendCap = 255;
constexpr int kStrengthCap = 4161600;
constexpr int kChroma420 = 1, kChroma422 = 2, kChroma444 = 3;

// ---- The shared picture buffer ----------------------------------------------
std::mutex g_bufferMutex;                 // guards the contents of g_buffer
std::mutex g_lifeMutex;                   // guards the pointer itself
CAlignedBuffer g_buffer;
size_t g_bufferBytes = 0;                  // size of g_buffer, under g_lifeMutex and g_bufferMutex
std::atomic<uint8_t*> g_bufferPointer{nullptr};

// Rounds up to a multiple of 16: 360 gives 368, and 368 stays as it is.
size_t align16(size_t n)
{
    return (n + 15) & ~size_t{15};
}

bool validSize(int width, int height)
{
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

uint8_t* rowOf(uint8_t* plane, int pitch, int row)
{
    return plane + static_cast<ptrdiff_t>(row) * pitch;
}

const uint8_t* rowOf(const uint8_t* plane, int pitch, int row)
{
    return plane + static_cast<ptrdiff_t>(row) * pitch;
}

// Returns at least `bytes` bytes and does not shrink the buffer. Growing drops the old contents
// and may move the block, so pointers from an earlier call must not be used after a larger
// request. Without growth the old contents stay.
template <class T>
T* grow(std::vector<uint8_t>& buffer, size_t bytes)
{
    if (buffer.size() < bytes) {
        // Grown in place while the capacity kept from an earlier stream holds
        // it (its pages are in); the bytes read as zeros either way.
        buffer.clear();
        if (buffer.capacity() < bytes)
            buffer.shrink_to_fit();
        buffer.resize(bytes);
    }
    return reinterpret_cast<T*>(buffer.data());
}

} // namespace

bool InitPostFrameBuffers(int width, int height)
{
    // FreePostFrameBuffers takes the two mutexes in this same order, so the two functions cannot
    // deadlock each other. The old buffer is given up before the size is checked: a call that
    // returns false leaves no buffer at all.
    std::lock_guard life(g_lifeMutex);
    std::lock_guard lock(g_bufferMutex);
    g_bufferPointer.store(nullptr);
    g_buffer = CAlignedBuffer();
    g_bufferBytes = 0;
    if (!validSize(width, height))
        return false;
    CAlignedBuffer block(3 * static_cast<size_t>(width) * static_cast<size_t>(height), 16);
    if (!block)
        return false;
    g_buffer = std::move(block);
    g_bufferBytes = 3 * static_cast<size_t>(width) * static_cast<size_t>(height);
    // Published last, so that GetPostFrameBuffer, which takes no lock, sees either null or a
    // complete block.
    g_bufferPointer.store(g_buffer.data());
    return true;
}

size_t PostFrameBufferBytes()
{
    return g_bufferPointer.load() ? g_bufferBytes : 0;
}

uint8_t* GetPostFrameBuffer()
{
    return g_bufferPointer.load();
}

void FreePostFrameBuffers()
{
    std::lock_guard life(g_lifeMutex);
    std::lock_guard lock(g_bufferMutex);
    g_bufferPointer.store(nullptr);
    g_buffer = CAlignedBuffer();
    g_bufferBytes = 0;
}

// Replacing and freeing the buffer both need this mutex. A caller that locks it before fetching
// the pointer can therefore use the memory until it unlocks.
std::mutex& PostFrameBufferMutex()
{
    return g_bufferMutex;
}

// Describes the shared buffer as an I420 picture and lends it to `use`; no pixels are copied. The
// mutex is held during the call and is not recursive, so `use` must not create or free the buffer,
// call this function again or lock PostFrameBufferMutex.
bool WithPostFrameCopy(int width, int height, const std::function<void(const PostFrameCopy&)>& use)
{
    std::lock_guard lock(g_bufferMutex);
    PostFrameCopy copy;
    // Odd sizes are rounded down so that chroma is exactly half. 353x289 becomes 352x288: luma
    // takes 101376 bytes, the second plane starts there, the third at 126720, and the whole needs
    // 152064 bytes.
    copy.width = width & ~1;
    copy.height = height & ~1;
    // Negative sizes count as zero here; otherwise two of them would multiply to a plausible
    // positive area.
    const size_t area = static_cast<size_t>(std::max(copy.width, 0)) * static_cast<size_t>(std::max(copy.height, 0));
    uint8_t* memory = g_bufferPointer.load();
    if (!memory || area == 0 || area * 3 / 2 > g_bufferBytes)
        return false;
    copy.surface.memory = memory;
    copy.surface.width = copy.width;
    copy.surface.height = copy.height;
    copy.surface.pitch = copy.width;
    copy.surface.lumaRows = copy.height;
    copy.surface.format = kSurfaceI420;
    copy.planes[0] = memory;
    copy.planes[1] = memory + area;
    copy.planes[2] = memory + area * 5 / 4;
    copy.pitches[0] = copy.width;
    copy.pitches[1] = copy.pitches[2] = copy.width / 2;
    use(copy);
    return true;
}

// ---- CFrameOutput ---------------------------------------------------------------

CFrameOutput::NoisePreset CFrameOutput::NoisePresetFor(int mode, double factor)
{
    // The factor is an offset from the preset: 0 keeps it, 0.5 turns 4, 8, 9 into 6, 12, 13 (13.5
    // is cut), and -1 or less gives zeros. A NaN counts as 0.
    NoisePreset p;
    switch (mode) {
    case kNoiseLight:
        p = {4, 8, 9, TEMPORAL_BLEND, SPATIAL_NONE};
        break;
    case kNoiseRecursive:
        p = {750, 1500, 3000, TEMPORAL_RECURSIVE, SPATIAL_NONE};
        break;
    case kNoiseRecursiveCross:
        p = {2000, 2000, 4000, TEMPORAL_RECURSIVE, SPATIAL_CROSS};
        break;
    default:
        p = {8, 16, 17, TEMPORAL_BLEND, SPATIAL_NONE};
        break;
    }
    if (std::isnan(factor))
        factor = 0.0;
    const double scale = std::max(factor, -1.0) + 1.0;
    const int cap = p.temporalMode == TEMPORAL_BLEND ? kTemporalBlendCap : kStrengthCap;
    // The cap is applied while the value is still a double, because converting a double beyond the
    // range of int is undefined. This also covers an infinite factor.
    auto scaled = [&](int s) { return static_cast<int>(std::min(std::trunc(s * scale), static_cast<double>(cap))); };
    // The strengths are kept in rising order, none below zero.
    p.strength1 = std::max(scaled(p.strength1), 0);
    p.strength2 = std::max(scaled(p.strength2), p.strength1);
    p.strength3 = std::max(scaled(p.strength3), p.strength2);
    return p;
}

CFrameOutput::CFrameOutput()
{
    InitPostProcessorParams(&m_ppParams);
    m_ppParams.processChroma = 1;
    m_ppParams.thr1 = 2;
    m_ppParams.thr2 = 6;
    m_ppParams.deringRange = 10;
    m_ppParams.sharpening.sharpenAmount = 3.0;
    m_ppParams.sharpening.sharpenActivity = 6.0;
    m_ppParams.sharpening.borderAttenuation = 0.75;
    m_ppParams.sharpening.sharpenVariant = 0;
    m_ppParams.sharpening.chromaSharpen = 0;
    // This 16x16 size is a placeholder until Setup gives the real one; GetPictureSize does not
    // report it while m_configured is false.
    m_postProcessor.init(m_ppParams, m_adaptive, 16, 16, 25, 0.5, nullptr);
}

CFrameOutput::~CFrameOutput()
{
    Release();
}

// Rebuilds everything for a new stream, whatever was set before. Throws std::bad_alloc when the
// default quantiser table cannot be had.
void CFrameOutput::Setup(int qpCols, int qpRows, int width, int height, int /*chromaPitch*/, int /*chromaRows*/,
                         double rate, int chromaFormat, int matrixCode, int rowInterpolation)
{
    releaseBuffers();
    // Without usable table dimensions there is no default table, and quantiserTable makes one from
    // the picture size when it is needed.
    if (qpCols > 0 && qpRows > 0 && qpCols <= kMaxSide && qpRows <= kMaxSide) {
        const size_t bytes = static_cast<size_t>(qpCols) * static_cast<size_t>(qpRows);
        m_defaultTable = CAlignedBuffer(bytes, 16);
        if (!m_defaultTable)
            throw std::bad_alloc();
        std::memset(m_defaultTable.data(), 1, bytes);
        m_qpRows = qpRows;
    }
    // The rate is cut to a whole number from 1 to 1000, so 29.97 gives 29. The finite test comes
    // first because a NaN would pass through clamp and could not be converted to int.
    const int decay = std::isfinite(rate) ? static_cast<int>(std::clamp(rate, 1.0, 1000.0)) : 25;
    m_postProcessor.init(m_ppParams, m_adaptive, width, height, decay, 0.5, nullptr);
    // Null matches no real buffer, so the first postProcess call initialises the post-processor
    // again with an output buffer.
    m_ppGiven = nullptr;
    m_chromaFormat = chromaFormat;
    m_matrixCode = matrixCode;
    m_qpStride = qpCols;
    m_rowInterpolation = rowInterpolation;
    m_rate = rate;
    // Half-size mode is switched off here, so a caller that wants it must set it after this call.
    halfSizeMode = 0;
    m_lastQuantiser = -1;
    // Set last: if the table allocation throws after Configure has called Release, the object
    // stays unconfigured and the next Configure tries again.
    m_configured = true;
}

void CFrameOutput::Configure(int qpCols, int qpRows, int width, int height, int chromaPitch, int chromaRows,
                             double rate, int chromaFormat, int matrixCode, int rowInterpolation)
{
    // With an unchanged stream the buffers and filters are kept. The matrix code and row
    // interpolation are read anew for each picture and need no rebuild. A NaN rate is unequal to
    // itself and so takes the full path.
    if (m_configured && qpCols == m_qpStride && width == m_postProcessor.width() &&
        height == m_postProcessor.height() && rate == m_rate && chromaFormat == m_chromaFormat) {
        m_matrixCode = matrixCode;
        m_rowInterpolation = rowInterpolation;
        return;
    }
    Release();
    Setup(qpCols, qpRows, width, height, chromaPitch, chromaRows, rate, chromaFormat, matrixCode, rowInterpolation);
}

// The vectors keep their capacity for the next stream of the same size:
// cleared, they grow back in place and read as zeros as fresh ones do. The
// scaling route's rows and planes are kept whole (it grows them as it needs):
// it writes all it reads of them for each picture, so a new stream need not
// clear them.
void CFrameOutput::releaseBuffers()
{
    m_postProcessor.release();
    m_ppBuffer.clear();
    // The vector keeps its capacity and may give back the same address, so the remembered address
    // must go too; it would otherwise seem to match.
    m_ppGiven = nullptr;
    if (m_filterExists) {
        m_filter.destroy();
        m_filterExists = false;
    }
    m_defaultTable = CAlignedBuffer();
    m_qpRows = 0;
    m_pictureTable.clear();
    m_work.clear();
    // Zero differs from the size of a real work set, so the next workSet call grows m_work again
    // even if width, height and mode are unchanged.
    m_workSetBytes = 0;
}

void CFrameOutput::Release()
{
    releaseBuffers();
    m_configured = false;
}

void CFrameOutput::GetPictureSize(int* width, int* height) const
{
    const bool known = m_configured;
    if (width)
        *width = known ? m_postProcessor.width() : kDefaultWidth;
    if (height)
        *height = known ? m_postProcessor.height() : kDefaultHeight;
}

// The quantiser table for the post-processor: the caller's, else the default
// table when it covers the picture, else one of 1s made for the picture size.
// *qpCols and *qpRows give the size of our own tables in macroblocks (0 for a
// caller's table: the post-processor then assumes the whole macroblocks only).
const uint8_t* CFrameOutput::quantiserTable(const uint8_t* qpTable, int* qpStride, int width, int height, int s,
                                            int* qpCols, int* qpRows)
{
    *qpCols = *qpRows = 0;
    if (qpTable)
        return qpTable;
    const int cols = std::max(1, width / 16);
    const int rowsUsed = std::max(1, (height >> s) / 16);
    // In half-size mode the stride is doubled, so fewer table rows are read but they lie further
    // apart. A 720x576 picture has 288 field rows, hence 18 macroblock rows, and the last one read
    // is table row 34: 35 rows are needed.
    if (m_defaultTable && m_qpStride >= cols && m_qpRows >= ((rowsUsed - 1) << s) + 1) {
        *qpStride = m_qpStride;
        *qpCols = m_qpStride;
        *qpRows = m_qpRows;
        return m_defaultTable.data();
    }
    // Our own table rounds up to cover partial macroblocks: 1920x1080 gives 120x68 entries.
    const int needCols = (width + 15) / 16, needRows = (height + 15) / 16;
    const size_t bytes = static_cast<size_t>(needCols) * static_cast<size_t>(needRows);
    // The row count follows from the stride and the size, so comparing these two is enough to
    // reuse the table.
    if (m_pictureTableStride != needCols || m_pictureTable.size() != bytes) {
        m_pictureTable.assign(bytes, 1);
        m_pictureTableStride = needCols;
    }
    *qpStride = needCols;
    *qpCols = needCols;
    *qpRows = needRows;
    return m_pictureTable.data();
}

// Runs the post-processor into m_ppBuffer and points `cur` at the result. When the size is odd or
// the allocation fails, `cur` is left as it was and the picture goes on unfiltered.
void CFrameOutput::postProcess(Planes& cur, int width, int rows, int s, bool progressive, const uint8_t* table,
                               int stride, int tableCols, int tableRows, int quantiser)
{
    // The post-processor's chroma planes are width / 2 x rows / 2: an odd size
    // would lose the last chroma column or row.
    if ((width & 1) || (rows & 1))
        return;
    // An interlaced picture is not sharpened here, as its two fields are still interleaved;
    // planarRoute does it after deinterlacing.
    m_ppParams.flags = postProcessingFlags & ~(progressive ? 0 : PP_SHARPEN);
    // The output picture has the input's layout (rows with their steps), so
    // the routes read it like the caller's planes.
    // Room for the layout of the caller's planes and for that of our work
    // planes, which the planar route sharpens again.
    const int cw = width / 2, ch = rows / 2;
    // A step narrower than the row, or a negative one, counts as the row width.
    const auto outStep = [](int step, int w) { return static_cast<size_t>(step >= w ? step : w); };
    const auto layoutBytes = [&](int yStep, int uStep, int vStep) {
        return static_cast<size_t>(rows) * outStep(yStep, width) +
               static_cast<size_t>(ch) * (outStep(uStep, cw) + outStep(vStep, cw));
    };
    // For 720x576 at full size the work steps are 720 and 368, which makes 626688 bytes. Caller
    // planes with steps 720 and 360 need 622080, so the work layout decides.
    const int workY = static_cast<int>(align16(static_cast<size_t>(width))) << s;
    const int workC = static_cast<int>(align16(static_cast<size_t>(width + 1) / 2)) << s;
    const size_t bytes =
        std::max(layoutBytes(cur.step[0], cur.step[1], cur.step[2]), layoutBytes(workY, workC, workC));
    uint8_t* buffer = grow<uint8_t>(m_ppBuffer, bytes);
    const int decay = std::isfinite(m_rate) ? static_cast<int>(std::clamp(m_rate, 1.0, 1000.0)) : 25;
    // The post-processor holds the address of its output buffer, so it is kept only while both the
    // size and that address are unchanged. grow may have moved the buffer just above.
    if (m_postProcessor.allocated() && m_postProcessor.width() == width && m_postProcessor.height() == rows &&
        m_ppGiven == buffer) {
        m_postProcessor.setParams(m_ppParams);
    } else {
        m_postProcessor.init(m_ppParams, m_adaptive, width, rows, decay, 0.5, buffer);
        m_ppGiven = buffer;
        if (m_postProcessor.allocate() != PictureFilterOk) {
            Trace("Frame output: post-processor for %dx%d not allocated\n", width, rows);
            return;
        }
    }
    m_postProcessor.setSharpness(sharpness);
    const PostProcessorPlanes in{cur.p[0], cur.step[0], cur.p[1], cur.step[1], cur.p[2], cur.step[2]};
    // A field (s = 1) reads every other table row.
    const int fieldTableRows = tableRows > 0 ? ((tableRows - 1) >> s) + 1 : 0;
    const PostProcessorPlanes out =
        m_postProcessor.process(in, table, stride << s, quantiser, tableCols, fieldTableRows);
    uint8_t* const outP[3] = {out.y, out.u, out.v};
    const int outSteps[3] = {out.yPitch, out.uPitch, out.vPitch};
    for (int i = 0; i < 3; ++i) {
        // A plane that comes back at its input address stays as it is. Once a plane has moved, the
        // picture no longer counts as lying in a work set, and the next stage may take set 0.
        if (outP[i] != cur.p[i]) {
            cur.p[i] = outP[i];
            cur.step[i] = outSteps[i];
            cur.set = -1;
        }
    }
}

// Lays out work set 0 or 1 for a width x height picture (frame rows; in
// half-size mode the filtered rows are every second one).
bool CFrameOutput::workSet(int width, int height, int s, int set, Planes* out)
{
    const size_t yPitch = align16(static_cast<size_t>(width));
    const size_t cPitch = align16(static_cast<size_t>(width + 1) / 2);
    // A set has room for the full frame height even in half-size mode, where the doubled steps use
    // every second row of it.
    const size_t setBytes = yPitch * static_cast<size_t>(height) + 2 * cPitch * static_cast<size_t>((height + 1) / 2);
    // A new layout invalidates both sets. Within one picture the key stays the same, so asking for
    // the second set leaves a working picture in the first one intact.
    if (m_workKey[0] != width || m_workKey[1] != height || m_workKey[2] != s || m_workSetBytes != setBytes) {
        grow<uint8_t>(m_work, 2 * setBytes);
        m_workSetBytes = setBytes;
        m_workKey[0] = width;
        m_workKey[1] = height;
        m_workKey[2] = s;
    }
    uint8_t* base = m_work.data() + static_cast<size_t>(set) * setBytes;
    out->p[0] = base;
    out->p[1] = base + yPitch * static_cast<size_t>(height);
    out->p[2] = out->p[1] + cPitch * static_cast<size_t>((height + 1) / 2);
    out->step[0] = static_cast<int>(yPitch) << s;
    out->step[1] = out->step[2] = static_cast<int>(cPitch) << s;
    out->set = set;
    return true;
}

// Copies (adjust false) or adjusts (adjust true) the working picture into the
// work set it does not occupy; that set becomes the working picture.
bool CFrameOutput::toWork(Planes& cur, int width, int rows, int height, int s, bool adjust)
{
    Planes work;
    // Taking the set that `cur` does not occupy keeps source and destination apart.
    if (!workSet(width, height, s, cur.set == 0 ? 1 : 0, &work))
        return false;
    const int cw = (width + 1) / 2, ch = (rows + 1) / 2;
    if (adjust) {
        AdjustYuvPicture(work.p[0], work.step[0], work.p[1], work.step[1], work.p[2], work.step[2], cur.p[0],
                         cur.step[0], cur.p[1], cur.step[1], cur.p[2], cur.step[2], width, rows, brightness, contrast,
                         saturation);
    } else {
        CopyPlane(work.p[0], work.step[0], cur.p[0], cur.step[0], width, rows);
        CopyPlane(work.p[1], work.step[1], cur.p[1], cur.step[1], cw, ch);
        CopyPlane(work.p[2], work.step[2], cur.p[2], cur.step[2], cw, ch);
    }
    cur = work;
    return true;
}

// Filters the planes in place, so they must not be the decoder's own. A new size needs a new
// filter, while new strengths or modes are set on the existing one. If allocation fails, the
// picture stays unfiltered and the next one tries again.
void CFrameOutput::filterNoise(Planes& cur, int width, int rows)
{
    const NoisePreset p = NoisePresetFor(noiseFilterMode, noiseFilterFactor);
    if (m_filterExists && (m_filter.plane(0).width() != width || m_filter.plane(0).height() != rows)) {
        m_filter.destroy();
        m_filterExists = false;
    }
    if (!m_filterExists) {
        m_filter.init420(p.temporalMode, p.spatialMode, p.strength1, p.strength2, p.strength3, width, rows);
        m_filterExists = m_filter.allocate() == PictureFilterOk;
        if (!m_filterExists)
            return;
    } else {
        m_filter.setStrengths(p.strength1, p.strength2, p.strength3);
        if (m_filter.plane(0).temporalMode() != p.temporalMode || m_filter.plane(0).spatialMode() != p.spatialMode)
            m_filter.setModes(p.temporalMode, p.spatialMode);
    }
    m_filter.process(cur.p[0], cur.step[0], cur.p[1], cur.step[1], cur.p[2], cur.step[2]);
}

void CFrameOutput::deinterlacePlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                                    int rows) const
{
    const uint32_t features = QueryCpuFeatures();
    // Mode 2 interpolates lines; the other modes that reach this point use the edge-directed
    // filter.
    if (deinterlaceMode == 2)
        SelectInterpolateLinesCopy(features)(dst, dstPitch, src, srcPitch, width, rows);
    else
        SelectDeinterlaceEdgeDirectedCopy(features)(dst, dstPitch, src, srcPitch, width, rows, kEdgeDirectedStrength);
}

// Takes one decoded picture through the filters to the surface. With `plain` set the filters, the
// adjustment and the deinterlacing are skipped. A missing surface or plane, or a size out of
// range, ends the call without a message.
void CFrameOutput::PostFrame(uint8_t* const planes[3], const int pitches[3], const OutputSurface* surface,
                             int width, int height, bool progressive, const uint8_t* qpTable, int qpStride,
                             int quantiser, bool plain)
{
    if (!surface || !surface->memory || !planes || !pitches || !planes[0] || !planes[1] || !planes[2])
        return;
    m_lastQuantiser = quantiser;
    // Cleared before the remaining checks, so a picture that is dropped or drawn in full reads as
    // 0. rgbRoute sets it to 1 when it has drawn straight into the shown window.
    if (surface->shownDrawn)
        *surface->shownDrawn = 0;
    if (!validSize(width, height))
        return;
    if (OutputSwitchOn(OutputSwitch::ForceDeinterlace) && (deinterlaceMode == 2 || deinterlaceMode == 3))
        progressive = false;
    // Half-size mode takes every second row by doubling the steps. The width stays whole here, and
    // the RGB converter halves it later.
    const int s = halfSizeMode ? 1 : 0;
    const int rows = height >> s;
    if (rows <= 0)
        return;

    Planes cur;
    for (int i = 0; i < 3; ++i) {
        cur.p[i] = planes[i];
        cur.step[i] = pitches[i] * (1 << s);
    }

    // This branch ignores half-size mode and does not filter or adjust. 4:2:2 pictures reach
    // planar and packed surfaces through doubled chroma steps; 4:4:4 ones are served on RGB
    // surfaces only.
    if (m_chromaFormat != kChroma420) {
        // Pictures that are not 4:2:0 are drawn as they are.
        if (surface->format >= kSurfaceRgb32 && surface->format <= kSurfaceRgb16Masks) {
            scale(planes, pitches, *surface, width, height, progressive || deinterlaceMode == 0 ||
                  deinterlaceMode == 1, deinterlaceMode == 0);
        } else if (m_chromaFormat == kChroma422 && surface->format >= kSurfaceYv12 && surface->format <= kSurfaceYvyu) {
            // Every second chroma row makes the 4:2:0 picture these surfaces take.
            Planes c422;
            for (int i = 0; i < 3; ++i) {
                c422.p[i] = planes[i];
                c422.step[i] = i == 0 ? pitches[0] : 2 * pitches[i];
            }
            if (surface->format <= kSurfaceI420)
                planarRoute(c422, *surface, width, height, 0, true, true, nullptr, 0, -1);
            else
                packedRoute(c422, *surface, width, height, 0, true, true);
        } else {
            reportOnce("picture format not served by this surface");
        }
        return;
    }

    int stride = qpStride;
    // Stays null unless the post-processing ran, and planarRoute takes a null table as a reason
    // not to sharpen.
    const uint8_t* table = nullptr;
    if (!plain && postProcessingFlags) {
        int tableCols = 0, tableRows = 0;
        table = quantiserTable(qpTable, &stride, width, height, s, &tableCols, &tableRows);
        postProcess(cur, width, rows, s, progressive, table, stride, tableCols, tableRows, quantiser);
    }
    if (!plain && noiseFilterMode && OutputSwitchOn(OutputSwitch::MpegPostProcessing)) {
        // The filters work in place: the decoder's own planes are copied first.
        if (cur.p[0] == planes[0] || cur.p[1] == planes[1] || cur.p[2] == planes[2])
            toWork(cur, width, rows, height, s, false);
        filterNoise(cur, width, rows);
    }

    switch (surface->format) {
    case kSurfaceYv12:
    case kSurfaceI420:
        planarRoute(cur, *surface, width, height, s, progressive, plain, table, stride, quantiser);
        break;
    case kSurfaceYuy2:
    case kSurfaceYvyu:
        packedRoute(cur, *surface, width, height, s, progressive, plain);
        break;
    case kSurfaceRgb16Masks:
        scalingRoute(cur, *surface, width, height, s, progressive, plain);
        break;
    default:
        rgbRoute(cur, *surface, width, height, s, progressive, plain);
        break;
    }
}

// Converts a picture whose size already fits the surface; other sizes are passed on to
// scalingRoute.
void CFrameOutput::rgbRoute(const Planes& cur, const OutputSurface& surface, int width, int height, int s,
                            bool progressive, bool plain)
{
    YuvToRgbParams params;
    params.layout = 0;
    params.output = surface.format >= 0 && surface.format <= 2 ? surface.format : 3;
    params.bottomUp = surface.bottomUp ? 1 : 0;
    params.structure = s ? 2 : 0;
    if (!plain) {
        params.lineInterpolation = progressive ? 0 : 1;
        params.brightness = brightness;
        params.contrast = contrast;
        params.saturation = saturation;
    }
    params.matrix = m_matrixCode;
    params.smoothChroma = 0;
    // Modes 0 and 1 switch line interpolation off even for an interlaced picture.
    if (deinterlaceMode == 0 || deinterlaceMode == 1)
        params.lineInterpolation = 0;
    // In half-size mode both sides are halved: a 720x576 picture needs a 360x288 surface to be
    // converted directly.
    if (surface.height != (height >> s) || surface.width != (width >> s)) {
        scalingRoute(cur, surface, width, height, s, progressive, plain);
        return;
    }
    // In half-size mode the steps span two frame rows; the converter takes the
    // frame pitch and reads the first field.
    // Shown scaled by nearest neighbour into a window of at most a quarter of
    // the half-size pixels: only the pixels shown are converted. (Picking
    // them costs more per pixel than converting whole rows, so larger
    // windows take the whole half-size picture.)
    const int64_t shownPixels = static_cast<int64_t>(surface.shownWidth) * surface.shownHeight;
    // For a 360x288 half-size picture, 103680 pixels, a window of 180x144 is just small enough:
    // its 25920 pixels times 4 give the same number.
    if (s && surface.shownMemory && surface.shownDrawn && surface.shownWidth > 0 && surface.shownHeight > 0 &&
        4 * shownPixels <= static_cast<int64_t>(width >> s) * (height >> s) && params.output == 0 &&
        !params.bottomUp) {
        const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(params.brightness, params.contrast,
                                                               params.saturation, params.matrix);
        const int rc = ConvertHalfNearestRgb32(surface.shownMemory, surface.shownPitch, surface.shownWidth,
                                               surface.shownHeight, cur.p[0], cur.step[0] >> s, cur.p[1],
                                               cur.step[1] >> s, cur.p[2], cur.step[2] >> s, width, height, true, k,
                                               SelectHalfNearestForm(QueryCpuFeatures()));
        // On success surface.memory is not written, and shownDrawn tells the caller that the
        // window already holds the picture. On failure the whole picture is converted below.
        if (rc == YuvToRgbOk) {
            *surface.shownDrawn = 1;
            return;
        }
    }
    const int rc = ConvertYuvToRgb(surface.memory, surface.pitch, cur.p[0], cur.step[0] >> s, cur.p[1],
                                   cur.step[1] >> s, cur.p[2], cur.step[2] >> s, width, height, params);
    if (rc != YuvToRgbOk)
        Trace("Frame output: conversion of %dx%d to RGB failed (%d), picture dropped\n", width, height, rc);
}

// `cur` is a copy, so moving it to a work set does not affect the caller. The adjustment has to
// come first because scale takes no brightness, contrast or saturation.
void CFrameOutput::scalingRoute(Planes cur, const OutputSurface& surface, int width, int height, int s,
                                bool progressive, bool plain)
{
    const int rows = height >> s;
    if (!plain && adjustEnabled)
        toWork(cur, width, rows, height, s, true);
    if (s) {
        // Half-size mode: the first field, which is what the filters worked on.
        scale(cur.p, cur.step, surface, width, rows, true, false);
    } else {
        // Mode 0 shows one field of the frame, and mode 1 treats the whole frame as progressive.
        const bool asProgressive = progressive || deinterlaceMode == 0 || deinterlaceMode == 1;
        scale(cur.p, cur.step, surface, width, height, asProgressive, deinterlaceMode == 0);
    }
}

void CFrameOutput::planarRoute(Planes cur, const OutputSurface& surface, int width, int height, int s,
                               bool progressive, bool plain, const uint8_t* table, int stride, int quantiser)
{
    const int rows = height >> s;
    // This route cannot scale: the surface must have exactly the size of the picture, both sides
    // even, and enough pitch and rows.
    if (surface.width != width || surface.height != rows || (width & 1) || (rows & 1) || surface.pitch < width ||
        surface.lumaRows < rows) {
        reportMismatch(1, surface, width, rows);
        return;
    }
    const int cw = width / 2, ch = rows / 2;
    const int cPitch = surface.pitch / 2;
    uint8_t* const dstY = surface.memory;
    // With pitch 768 and 576 luma rows the second plane starts at 442368 and the third at 552960,
    // which is 384 x 288 bytes further. I420 has U first, YV12 has V first.
    uint8_t* const second = surface.memory + static_cast<ptrdiff_t>(surface.pitch) * surface.lumaRows;
    uint8_t* const third = surface.memory + static_cast<ptrdiff_t>(surface.pitch) * surface.lumaRows * 5 / 4;
    uint8_t* const dstU = surface.format == kSurfaceI420 ? second : third;
    uint8_t* const dstV = surface.format == kSurfaceI420 ? third : second;

    const bool deinterlace =
        !plain && !progressive && s == 0 && deinterlaceMode != 0 && deinterlaceMode != 1;
    // Without deinterlacing the adjustment writes straight to the surface, which saves the trip
    // through a work set.
    if (!deinterlace) {
        if (!plain && adjustEnabled) {
            // The surface's chroma planes are width / 2 x rows / 2, as the adjustment writes them.
            AdjustYuvPicture(dstY, surface.pitch, dstU, cPitch, dstV, cPitch, cur.p[0], cur.step[0], cur.p[1],
                             cur.step[1], cur.p[2], cur.step[2], width, rows, brightness, contrast, saturation);
        } else {
            CopyPlane(dstY, surface.pitch, cur.p[0], cur.step[0], width, rows);
            CopyPlane(dstU, cPitch, cur.p[1], cur.step[1], cw, ch);
            CopyPlane(dstV, cPitch, cur.p[2], cur.step[2], cw, ch);
        }
        return;
    }
    if (adjustEnabled)
        toWork(cur, width, rows, height, s, true);
    // Sharpening again needs a post-processor that postProcess has already allocated for this
    // size, and the table it used.
    const bool sharpen = (postProcessingFlags & PP_SHARPEN) && m_postProcessor.allocated() &&
                         m_postProcessor.width() == width && m_postProcessor.height() == rows && table;
    if (sharpen) {
        // Deinterlaced luma is sharpened on its own, after the deinterlacing.
        Planes work;
        workSet(width, height, s, cur.set == 0 ? 1 : 0, &work);
        deinterlacePlane(work.p[0], work.step[0], cur.p[0], cur.step[0], width, rows);
        // The flags are changed in a copy. m_ppParams keeps the full set, which postProcess hands
        // over again for the next picture.
        PostProcessorParams params = m_ppParams;
        params.flags = PP_SHARPEN;
        m_postProcessor.setParams(params);
        const PostProcessorPlanes in{work.p[0], work.step[0], cur.p[1], cur.step[1], cur.p[2], cur.step[2]};
        const PostProcessorPlanes out = m_postProcessor.process(in, table, stride, quantiser);
        // Just the luma is taken from this pass; the chroma below is deinterlaced from `cur`
        // directly.
        CopyPlane(dstY, surface.pitch, out.y, out.yPitch, width, rows);
    } else {
        deinterlacePlane(dstY, surface.pitch, cur.p[0], cur.step[0], width, rows);
    }
    deinterlacePlane(dstU, cPitch, cur.p[1], cur.step[1], cw, ch);
    deinterlacePlane(dstV, cPitch, cur.p[2], cur.step[2], cw, ch);
}

void CFrameOutput::packedRoute(Planes cur, const OutputSurface& surface, int width, int height, int s,
                               bool progressive, bool plain)
{
    const int rows = height >> s;
    // Packed 4:2:2 takes two bytes per pixel, so a 720 pixel row needs a pitch of at least 1440.
    if (surface.width != width || surface.height != rows || (width & 1) || (rows & 1) ||
        surface.pitch < 2 * width) {
        reportMismatch(2, surface, width, rows);
        return;
    }
    if (!plain) {
        if (adjustEnabled)
            toWork(cur, width, rows, height, s, true);
        if (!progressive && s == 0 && (deinterlaceMode == 2 || deinterlaceMode == 3)) {
            Planes work;
            // Deinterlacing reads neighbouring rows of its source, so it writes to the other work
            // set.
            workSet(width, height, s, cur.set == 0 ? 1 : 0, &work);
            const int cw = (width + 1) / 2, ch = (rows + 1) / 2;
            deinterlacePlane(work.p[0], work.step[0], cur.p[0], cur.step[0], width, rows);
            deinterlacePlane(work.p[1], work.step[1], cur.p[1], cur.step[1], cw, ch);
            deinterlacePlane(work.p[2], work.step[2], cur.p[2], cur.step[2], cw, ch);
            cur = work;
        }
    }
    const bool uFirst = surface.format == kSurfaceYuy2;
    // Both packed orders share one interleaving routine: for YVYU the U and V planes simply change
    // places.
    const int first = uFirst ? 1 : 2, second = uFirst ? 2 : 1;
    SelectInterleaveYuv420To422(QueryCpuFeatures())(surface.memory, surface.pitch, cur.p[0], cur.step[0],
                                                    cur.p[first], cur.step[first], cur.p[second], cur.step[second],
                                                    width, rows);
}

// Scales a picture without filters or picture adjustment; the deinterlace mode still decides
// whether one field or the whole frame is shown.
void CFrameOutput::ScaleToSurface(const uint8_t* const planes[3], const int pitches[3], const OutputSurface* surface,
                                  int width, int height, bool progressive)
{
    if (!surface || !surface->memory || !planes || !pitches || !planes[0] || !planes[1] || !planes[2])
        return;
    const bool asProgressive = progressive || deinterlaceMode == 0 || deinterlaceMode == 1;
    scale(planes, pitches, *surface, width, height, asProgressive, deinterlaceMode == 0);
}

// Scales by walking down the output rows and blending the two nearest source rows, which are
// converted to BGRX when first needed. Surfaces outside the RGB formats are reported, and sizes
// out of range return silently.
void CFrameOutput::scale(const uint8_t* const planes[3], const int steps[3], const OutputSurface& surface, int width,
                         int height, bool progressive, bool singleField)
{
    if (surface.format < kSurfaceRgb32 || surface.format > kSurfaceRgb16Masks) {
        reportOnce("surface format not served by the scaling route");
        return;
    }
    const int outWidth = surface.width, outHeight = surface.height;
    if (outWidth <= 0 || outHeight <= 0 || !validSize(width, height) || outWidth > kMaxSide || outHeight > kMaxSide)
        return;
    // A single field is read by doubling the steps. A picture of one row has no second field and
    // is taken whole.
    const int sf = singleField && height > 1 ? 1 : 0;
    const int srcRows = height >> sf;
    const int yStep = steps[0] * (1 << sf);
    const int chroma = m_chromaFormat == kChroma422 || m_chromaFormat == kChroma444 ? m_chromaFormat : kChroma420;
    const int cw = chroma == kChroma444 ? width : (width + 1) / 2;

    const uint32_t features = QueryCpuFeatures();
    const ConvertYuvRowFn convert = SelectConvertYuvRowToBgrx(features);
    const ScaleRowFn scaleRow = SelectScaleRowToSurface(features);
    const DoubleChromaRowFn doubleRow =
        m_rowInterpolation ? SelectDoubleChromaRowAverage(features) : &DoubleChromaRowFilter;

    // Two BGRX rows and the comb mask.
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    // For a width of 720 this is two rows of 2880 bytes and a mask of 720, together 6480 bytes.
    uint8_t* block = grow<uint8_t>(m_rowBlock, 2 * rowBytes + static_cast<size_t>(width));
    uint8_t* buffers[2] = {block, block + rowBytes};
    uint8_t* mask = block + 2 * rowBytes;

    // Chroma rows: of the picture's planes, or of 4:2:0 chroma made 4:2:2.
    const uint8_t* uPlane = planes[1];
    const uint8_t* vPlane = planes[2];
    int uStep = steps[1] * (1 << sf), vStep = steps[2] * (1 << sf);
    // 4:2:0 chroma is brought to the full frame height first, with both fields present. The steps
    // set afterwards then pick the rows of the chosen field, as they do for luma.
    if (chroma == kChroma420) {
        const int chromaRows = (height + 1) / 2;
        const size_t planeBytes = static_cast<size_t>(cw) * static_cast<size_t>(2 * chromaRows);
        uint8_t* up = grow<uint8_t>(m_chromaPlanes, 2 * planeBytes);
        UpsampleChromaVertical(up, cw, planes[1], steps[1], cw, chromaRows, progressive, features);
        UpsampleChromaVertical(up + planeBytes, cw, planes[2], steps[2], cw, chromaRows, progressive, features);
        uPlane = up;
        vPlane = up + planeBytes;
        uStep = vStep = cw * (1 << sf);
    }
    uint8_t* lines = nullptr;
    // Holds one U and one V row at doubled width, 2 * cw bytes each. As cw is rounded up, an odd
    // picture width is covered too.
    if (chroma != kChroma444)
        lines = grow<uint8_t>(m_chromaLines, 4 * static_cast<size_t>(cw));

    const ScaleCoefficients k = ScaleCoefficientsFor(m_matrixCode);
    const PixelPacking packing = PixelPackingFor(surface);
    // When the output has at most half the picture's height, the mask is set to ones once and
    // convertRow leaves it alone.
    const bool allAveraged = outHeight <= height / 2;
    if (allAveraged)
        std::memset(mask, 1, static_cast<size_t>(width));
    else
        std::memset(mask, 0, static_cast<size_t>(width));

    auto convertRow = [&](int r, uint8_t* dst, bool isLower) {
        const uint8_t* y = rowOf(planes[0], yStep, r);
        const uint8_t* u = rowOf(uPlane, uStep, r);
        const uint8_t* v = rowOf(vPlane, vStep, r);
        if (lines) {
            doubleRow(lines, u, cw);
            doubleRow(lines + 2 * cw, v, cw);
            u = lines;
            v = lines + 2 * cw;
        }
        // Comb detection compares a row with the ones above and below it, so the first and last
        // rows are left out. For those, and for progressive pictures, the mask is cleared;
        // otherwise the one of an earlier row would still apply.
        const bool comb = isLower && !allAveraged && !progressive && r > 0 && r < srcRows - 1;
        if (isLower && !allAveraged && !comb)
            std::memset(mask, 0, static_cast<size_t>(width));
        convert(dst, y, u, v, width, k, comb ? rowOf(planes[0], yStep, r - 1) : nullptr,
                comb ? rowOf(planes[0], yStep, r + 1) : nullptr, comb ? mask : nullptr);
    };

    // The source position is held in 16.16 fixed point. From 576 rows to 480 the step is 78643, so
    // output row 1 lies at source row 1 with a fraction of 13107. Rounding down keeps y0 below
    // srcRows.
    const uint32_t vstep =
        static_cast<uint32_t>((static_cast<uint64_t>(srcRows) << 16) / static_cast<uint32_t>(outHeight));
    uint32_t acc = 0;
    int held[2] = {-1, -1};
    for (int i = 0; i < outHeight; ++i, acc += vstep) {
        const int y0 = static_cast<int>(acc >> 16);
        // At the bottom edge the last row stands in for the missing one below it.
        const int y1 = std::min(y0 + 1, srcRows - 1);
        for (int r : {y0, y1}) {
            if (held[0] == r || held[1] == r)
                continue;
            // The slot is chosen so that the other row of the pair survives. With rows 0 and 1
            // held and rows 1 and 2 wanted, row 2 replaces row 0 in slot 0, and the roles of top
            // and bottom swap.
            const int other = r == y0 ? y1 : y0;
            const int slot = held[0] == other ? 1 : 0;
            convertRow(r, buffers[slot], r == y1);
            held[slot] = r;
        }
        const int top = held[0] == y0 ? 0 : 1, bottom = held[0] == y1 ? 0 : 1;
        const int row = surface.bottomUp ? outHeight - 1 - i : i;
        scaleRow(rowOf(surface.memory, surface.pitch, row), buffers[top], buffers[bottom], mask,
                 static_cast<int>(acc & 0xFFFF), width, outWidth, surface.format, packing);
    }
}

// Shows a message box when the code or one of the sizes differs from the last report, and
// otherwise writes to the trace, so a running stream does not open a box for each picture. The
// translated text must keep its one integer placeholder.
void CFrameOutput::reportMismatch(int code, const OutputSurface& surface, int width, int rows)
{
    char text[64];
    std::snprintf(text, sizeof text, Translate("Grafikfehler (Code %d)"), code);
    const int key[5] = {code, surface.width, surface.height, width, rows};
    if (!std::equal(std::begin(key), std::end(key), std::begin(m_mismatch))) {
        std::copy(std::begin(key), std::end(key), std::begin(m_mismatch));
        ox::showMessage(text, Translate("Fehler"), ox::MsgButtons::eOk, ox::MsgIcon::eError);
        return;
    }
    Trace("%s: surface %dx%d, picture %dx%d\n", text, surface.width, surface.height, width, rows);
}

void CFrameOutput::reportOnce(const char* what)
{
    // The key depends on the chroma format alone, so a different text for the same format is not
    // traced again right after the first.
    const int key = (m_chromaFormat + 16) * 256 + 1;
    if (m_notServed == key)
        return;
    m_notServed = key;
    Trace("Frame output: %s (chroma format %d)\n", what, m_chromaFormat);
}
