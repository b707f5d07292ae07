/*
 * Turns a wavelet frame into RGB in the codec's output buffer, using a new engine for each decode.
 * decodeBytes sets up the engine, splits the frame into one or two fields and calls decodeFields,
 * which lets the engine write the pixels unless some processing needs its planes. Then fieldPlanes
 * brings each field to 8 bits in m_scratch and ConvertYuvToRgb fills the output. The line length
 * and shift read back from the engine feed cropPlace, which locates the shown picture. open must
 * run before decoding and before addFilter, because it drops existing filters.
 */
#include "render/codec/CodecWavelet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/data/ByteStream.h"
#include "core/data/CpuFeatures.h"
#include "core/data/Crc.h"
#include "core/data/PixelConvert.h"
#include "core/log/Trace.h"
#include "render/codec/DenoiseFilter.h"
#include "render/picture/FrameSlot.h"
#include "render/codec/WaveletEngineAdapter.h"
#include "tracks/records/PictureInfo.h"
#include "video/convert/PictureAdjust.h"
#include "video/convert/PlaneConvert.h"
#include "video/convert/YuvToRgb.h"

namespace ox {

namespace {

std::atomic<int> g_waveletLevel{-1};

// Indexed by standard (0 for 576 lines, 1 for 486) and then by decode level. Each level has
// roughly half the size of the one before, as in the right edges 696, 348, 174, 86 and 40.
constexpr CropRect kCrops[2][kWaveletLevels] = {
    {{12, 6, 696, 574}, {6, 3, 348, 287}, {3, 1, 174, 143}, {2, 1, 86, 71}, {1, 0, 40, 35}},
    {{8, 2, 708, 484}, {4, 1, 354, 242}, {3, 0, 176, 120}, {2, 0, 88, 59}, {1, 0, 40, 29}},
};

constexpr int kDeinterlaceThreshold = 5;
constexpr int kYuvMatrix = 6;

// The data length of a record (bytes 512-515); the caller checked that the
// record holds its head.
uint32_t recordLength(const uint8_t* record)
{
    return ByteReader(record + 512, 4).u32();
}

int roundUp4(int v)
{
    return (v + 3) & ~3;
}

// The noise filter on the engine's 16-bit planes.
bool denoiseCallback(void* object, int16_t* y, int yPitch, int16_t* u, int uPitch, int16_t* v, int vPitch, int width,
                     int rows, bool secondField, bool precision)
{
    return static_cast<CDenoiseFilter*>(object)->processWide(y, yPitch, u, uPitch, v, vPitch, width, rows,
                                                             secondField, precision, nullptr, 0);
}

// The filter level of a picture from its data length: smaller pictures are
// compressed harder.
int filterLevel(size_t dataLength)
{
    if (dataLength <= 13999)
        return 4;
    if (dataLength <= 29999)
        return 3;
    if (dataLength <= 43999)
        return 2;
    if (dataLength <= 51999)
        return 1;
    return 0;
}

const int16_t* rowAt(const int16_t* plane, int pitchBytes, int row)
{
    return reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(plane) +
                                            static_cast<int64_t>(pitchBytes) * row);
}

} // namespace

// The first record's data is cut to fit, while a second record that does not fit whole is ignored.
// With 5000 bytes and a first length of 2000, 5000 - 516 - 2000 = 2484 bytes remain; that exceeds
// the gap of 1544, so a second record is tried and may hold up to 1968 data bytes.
WaveletFrameParts SplitWaveletFrame(const uint8_t* frame, size_t length)
{
    WaveletFrameParts parts;
    // Both subtractions of the head size below rely on the caller's check that the frame holds a
    // full head; a shorter length would wrap around.
    size_t n = recordLength(frame);
    if (n > length - kWaveletRecordHead)
        n = length - kWaveletRecordHead;
    parts.data = frame + kWaveletRecordHead;
    parts.length = n;
    const size_t rest = length - kWaveletRecordHead - n;
    if (rest > kWaveletSecondFieldGap) {
        const uint8_t* second = parts.data + n;
        CPictureInfo secondInfo;
        // The second header is parsed just to confirm that a record starts here; its other fields
        // are not passed on.
        if (secondInfo.parse(second, rest) == kPictureParsed) {
            const size_t n2 = recordLength(second);
            if (n2 <= rest - kWaveletRecordHead) {
                parts.secondData = second + kWaveletRecordHead;
                parts.secondLength = n2;
            }
        }
    }
    return parts;
}

int WaveletLevel()
{
    return g_waveletLevel.load();
}

// Three 8-bit planes of one field in the scratch block.
struct CCodecWavelet::Field {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int yPitch = 0;
    int cPitch = 0;
    int width = 0;
    int rows = 0;
};

CCodecWavelet::CCodecWavelet() : m_factory(ProgramWaveletEngineFactory())
{
    m_deblockParams.sharpenAmount = 3.0;
    m_deblockParams.sharpenActivity = 6.0;
    m_deblockParams.borderAttenuation = 0.0;
    m_deblockParams.sharpenVariant = 0;
    m_deblockParams.chromaSharpen = 0;
}

CCodecWavelet::~CCodecWavelet()
{
    releaseAll();
}

// Used by both open and the destructor. Swapping with an empty vector gives up the scratch memory,
// which clear() alone would keep as capacity.
void CCodecWavelet::releaseAll()
{
    m_filters.clear();
    std::vector<uint8_t>().swap(m_scratch);
    m_deblocker.release();
    m_deblockReady = 0;
}

bool CCodecWavelet::open()
{
    releaseAll();
    if (!allocOutput(kWaveletOutputBytes))
        return false;
    m_capacityWidth = 768;
    m_capacityHeight = 576;
    m_lineLength = 768;
    m_height = 576;
    // Level -1 means none chosen yet; the decoding code treats it as level 0.
    m_level = -1;
    m_standard = 0;
    m_shift = 0;
    m_deinterlace = 0;
    m_deblocker.init(m_deblockParams, 768, 576);
    // A deblocker that cannot be allocated does not fail open; pictures are then decoded without
    // deblocking.
    m_deblockReady = m_deblocker.allocate() == PictureFilterOk ? 1 : 0;
    return true;
}

// A level outside 0-3 is replaced by one derived from the wanted width: the coarsest whose nominal
// width is still greater, with 0 and 3 as the ends. For width 200, the thresholds 720 and 360
// exceed it, so c stops at 2 and the level is 1. The return value is the previous program-wide
// level, not the new one.
int CCodecWavelet::setDecodeLevel(int level, int width, int)
{
    if (level < 0 || level > 3) {
        int c = 0;
        while (c < 4 && m_thresholds[c] > width)
            ++c;
        level = std::max(c - 1, 0);
    }
    m_level = level;
    return g_waveletLevel.exchange(level);
}

void CCodecWavelet::showNoPicture()
{
    uint8_t* out = outputBuffer();
    if (!out)
        return;
    fillGradient(out, 768, 576, 768, 4, 4, 0x101040, 0x603060, 0xFFF0C0, 0xD0C0FF, false);
    m_lineLength = 768;
    m_height = 576;
}

// A filter's split number is its position in m_filters, so filters are added in split order.
bool CCodecWavelet::addFilter()
{
    try {
        auto f = std::make_unique<CDenoiseFilter>();
        // The filter gets the vector itself, not its data, so it still finds the block after a
        // resize has moved it.
        f->setScratch(&m_scratch);
        m_filters.push_back(std::move(f));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

CDenoiseFilter* CCodecWavelet::filter(int split)
{
    if (split < 0 || split >= static_cast<int>(m_filters.size()))
        return nullptr;
    return m_filters[static_cast<size_t>(split)].get();
}

void CCodecWavelet::setFilterMode(int split, int mode)
{
    if (CDenoiseFilter* f = filter(split))
        f->setMode(mode);
}

void CCodecWavelet::setFilterStrength(int split, double strength)
{
    if (CDenoiseFilter* f = filter(split))
        f->setStrength(strength);
}

// The filter object stays in the list so that the other splits keep their numbers. release() also
// clears its scratch pointer, which is why that is set again.
void CCodecWavelet::releaseFilter(int split)
{
    if (CDenoiseFilter* f = filter(split)) {
        f->release();
        f->setScratch(&m_scratch);
    }
}

const CropRect& CCodecWavelet::crop(int standard, int level)
{
    return kCrops[standard ? 1 : 0][std::clamp(level, 0, kWaveletLevels - 1)];
}

// Scales a full-size distance k down by 2^m, rounding to nearest with halves upwards: for k = 5
// and m = 1, (1 + 5) >> 1 = 3.
int CCodecWavelet::cropRound(int k, int m)
{
    if (m <= 0)
        return k;
    return ((1 << (m - 1)) + k) >> m;
}

// Adds a further inset to the crop rectangle, scaled to the level. At standard 0, level 0, no
// shift and 768 pixels per line, the first pixel is at column 12 + 5 = 17 and row 6 + 8 = 14, so
// the offset is 4 * (17 + 768 * 14) = 43076 bytes. The width is 684 - 10 = 674 and the height 568
// - 8 = 560.
CropPlace CCodecWavelet::cropPlace(int standard, int level, int shift, int lineLength)
{
    level = std::clamp(level, 0, kWaveletLevels - 1);
    const CropRect& c = crop(standard, level);
    const int64_t w = lineLength;
    CropPlace place;
    // The shift halves vertical distances but not horizontal ones, so it enters the row terms and
    // not the column terms.
    place.offsetBytes =
        4 * (c.left + w * (c.top >> shift)) + 4 * (cropRound(5, level) + w * cropRound(8, level + shift));
    place.width = c.right - c.left - cropRound(10, level);
    place.height = ((c.bottom - c.top) >> shift) - cropRound(8, level + shift);
    return place;
}

uint8_t* CCodecWavelet::pictureData()
{
    uint8_t* out = outputBuffer();
    if (!out)
        return nullptr;
    const int64_t offset = cropPlace(m_standard, m_level, m_shift, m_lineLength).offsetBytes;
    // A place outside the buffer falls back to the buffer's start, so the caller still gets a
    // pointer into the output.
    if (offset < 0 || static_cast<size_t>(offset) >= outputBytes())
        return out;
    return out + offset;
}

int CCodecWavelet::pictureWidth()
{
    return cropPlace(m_standard, m_level, m_shift, m_lineLength).width;
}

int CCodecWavelet::pictureHeight()
{
    return cropPlace(m_standard, m_level, m_shift, m_lineLength).height;
}

// Uses the level 0 rectangle whatever level is decoded, without cropPlace's extra inset.
CodecGeometry CCodecWavelet::getGeometry()
{
    const CropRect& c = crop(m_standard, 0);
    return CodecGeometry{c.right - c.left, (c.bottom - c.top) >> m_shift, m_choice, m_standard ? 486 : 576, c.left,
                         c.top >> m_shift};
}

// Blends the three planes in place, with the chroma planes at half the luma width. In reverse, the
// blend starts on the last row and a negative pitch leads it upwards.
void CCodecWavelet::BlendRows16(int16_t* y, int yPitch, int16_t* u, int uPitch, int16_t* v, int vPitch, int width,
                                int rows, bool reverse)
{
    const BlendRowsS16Fn blend = SelectBlendRowsS16(QueryCpuFeatures());
    int16_t* planes[3] = {y, u, v};
    const int pitches[3] = {yPitch, uPitch, vPitch};
    for (int i = 0; i < 3; ++i) {
        if (!planes[i] || rows < 1)
            continue;
        const int w = i == 0 ? width : width / 2;
        if (reverse)
            blend(const_cast<int16_t*>(rowAt(planes[i], pitches[i], rows - 1)), -pitches[i], w, rows);
        else
            blend(planes[i], pitches[i], w, rows);
    }
}

bool CCodecWavelet::decode(CFrameSlot& frame, CPictureInfo& info)
{
    return decodeBytes(frame.data(), frame.length(), info);
}

// False means that decoding failed. A frame too short for its head returns true instead, with a
// gradient in the output as the picture. Both that exit and the normal one release the engine's
// implementation.
bool CCodecWavelet::decodeBytes(const uint8_t* frame, size_t length, CPictureInfo& info)
{
    if (!outputBuffer())
        return false;
    // The header version selects the standard, which then decides the engine's height and the crop
    // table used for this picture.
    const bool is576 = info.version < 256;
    const int fullHeight = is576 ? 576 : 486;
    m_standard = is576 ? 0 : 1;
    std::unique_ptr<IWaveletEngine> engine = m_factory ? m_factory(m_choice, fullHeight) : nullptr;
    if (!engine) {
        Trace("CCodecWavelet Decompress Error: %d\n", -1);
        return false;
    }
    engine->SelectImplementation(m_choice);
    WaveletParams& p = engine->Params();
    p.output = outputBuffer();
    p.outputSize = outputBytes();
    p.red = redLevel();
    p.green = greenLevel();
    p.blue = blueLevel();
    p.rowBlend = &CCodecWavelet::BlendRows16;
    p.quiet = errorDisplay == 0;
    p.level = std::max(m_level, 0);
    p.bottomUp = bottomUp != 0;

    if (!frame || length < kWaveletRecordHead) {
        showNoPicture();
        engine->ReleaseImplementation();
        return true;
    }
    const WaveletFrameParts parts = SplitWaveletFrame(frame, length);
    // A stored CRC of 0 turns the check off. A mismatch marks the picture as modified, but it is
    // still decoded; the second field's data is not part of the sum.
    if (info.dataCrc != 0 && CCrc32().compute(parts.data, parts.length) != info.dataCrc)
        info.setModified(true);
    p.data = parts.data;
    p.length = parts.length;
    p.secondData = parts.secondData;
    p.secondLength = parts.secondLength;
    const bool hasSecond = parts.secondData != nullptr;

    const bool ok = decodeFields(*engine, hasSecond, info, parts.length);
    if (!ok)
        Trace("CCodecWavelet Decompress Error: %d\n", p.errorCode);
    // The size is read before the implementation is released, and after a failed decode too.
    // Clamping keeps it within the capacity set by open.
    m_lineLength = std::clamp(engine->PictureWidth(), 0, m_capacityWidth);
    m_height = std::clamp(engine->PictureHeight(), 0, m_capacityHeight);
    m_shift = engine->VerticalShift() ? 1 : 0;
    engine->ReleaseImplementation();
    return ok;
}

// Brings the field last prepared by the engine to 8 bits, then repairs, blends, denoises and
// deblocks it in place. Call it with field 0 first: that call sizes the scratch block and fills in
// out, and the call for field 1 builds on a copy of that layout.
bool CCodecWavelet::fieldPlanes(IWaveletEngine& engine, int field, bool combine, bool deinterlace, bool is576,
                                Field& out)
{
    WaveletFieldPlanes planes;
    if (!engine.GetPlanes(planes) || !planes.y || !planes.u || !planes.v || planes.width < 2 || planes.rows < 1 ||
        planes.width > m_capacityWidth || planes.rows > m_capacityHeight)
        return false;
    const int w = planes.width;
    const int half = w / 2;
    const int rows = planes.rows;
    if (field == 0) {
        // Both fields side by side in alternate rows when deinterlacing.
        const size_t fieldBytes = 2 * static_cast<size_t>(w) * static_cast<size_t>(rows);
        // Luma takes w * rows bytes and the two half-width chroma planes together take as many
        // again, hence the factor 2. Two 720 x 288 fields need 2 * 414720 + 8 = 829448 bytes. The
        // room for both is reserved now, because a resize at field 1 could move the block and
        // leave the first field's pointers dangling.
        const size_t needed = fieldBytes * (combine ? 2 : 1) + 8;
        try {
            if (m_scratch.size() < needed)
                m_scratch.resize(needed);
        } catch (const std::bad_alloc&) {
            return false;
        }
        uint8_t* base = ScratchStart(m_scratch.data());
        // A doubled pitch leaves a free row after each row of the first field. For field 1 the
        // start moves on by one row, so its rows fill these gaps and the planes become full
        // frames.
        out.yPitch = deinterlace ? 2 * w : w;
        out.cPitch = out.yPitch / 2;
        out.y = base;
        out.u = base + static_cast<size_t>(out.yPitch) * rows;
        out.v = out.u + static_cast<size_t>(out.cPitch) * rows;
        out.width = w;
        out.rows = rows;
    } else {
        // The second field has to match the first exactly, since it is written into a layout made
        // for the first one's size.
        if (w != out.width || rows != out.rows)
            return false;
        if (deinterlace) {
            out.y += w;
            out.u += half;
            out.v += half;
        }
    }

    const uint32_t features = QueryCpuFeatures();
    const SampleToByteFn down =
        planes.precision ? SelectConvertS16ToU8Shift6(features) : SelectConvertS16ToU8Shift5(features);
    const int level = std::max(m_level, 0);
    if (is576 && level <= 1 && engine.GetCropX() != engine.GetCropY() && rows >= 2) {
        // The picture starts one line later; its last row is repeated.
        down(out.y, out.yPitch, rowAt(planes.y, planes.yPitch, 1), planes.yPitch, w, rows - 1);
        down(out.u, out.cPitch, rowAt(planes.u, planes.uPitch, 1), planes.uPitch, half, rows - 1);
        down(out.v, out.cPitch, rowAt(planes.v, planes.vPitch, 1), planes.vPitch, half, rows - 1);
        const int64_t last = rows - 1;
        std::memcpy(out.y + last * out.yPitch, out.y + (last - 1) * out.yPitch, static_cast<size_t>(w));
        std::memcpy(out.u + last * out.cPitch, out.u + (last - 1) * out.cPitch, static_cast<size_t>(half));
        std::memcpy(out.v + last * out.cPitch, out.v + (last - 1) * out.cPitch, static_cast<size_t>(half));
        // With the two crop values equal, the test above fails until the engine sets them apart
        // again.
        engine.SetCropY(engine.GetCropX());
    } else {
        down(out.y, out.yPitch, planes.y, planes.yPitch, w, rows);
        down(out.u, out.cPitch, planes.u, planes.uPitch, half, rows);
        down(out.v, out.cPitch, planes.v, planes.vPitch, half, rows);
    }

    if (planes.blendRows) {
        const BlendRowsU8Fn blend = SelectBlendRowsU8(features);
        uint8_t* p3[3] = {out.y, out.u, out.v};
        const int pitch3[3] = {out.yPitch, out.cPitch, out.cPitch};
        const int width3[3] = {w, half, half};
        for (int i = 0; i < 3; ++i) {
            if (planes.reversed)
                blend(p3[i] + static_cast<int64_t>(rows - 1) * pitch3[i], -pitch3[i], width3[i], rows);
            else
                blend(p3[i], pitch3[i], width3[i], rows);
        }
        engine.SetCropX(1);
        engine.SetCropY(1);
        engine.GetPlanes(planes);
    }

    // The field flag picks a separate filter history, so the two fields are not averaged with each
    // other over time.
    if (CDenoiseFilter* f = filter(splitIndex); f && f->mode() != 0)
        f->process(out.y, out.yPitch, out.u, out.cPitch, out.v, out.cPitch, w, rows, field != 0);

    if (m_deblockReady && (postFlags() & kPostDeblock)) {
        // Scaling a copy keeps the base values from growing with each field. A strength of 0.5
        // gives a sharpenAmount of 3.0 * 1.5 = 4.5.
        PlaneDeblockerParams params = m_deblockParams;
        params.sharpenAmount *= strength() + 1.0;
        params.sharpenActivity *= strength() + 1.0;
        m_deblocker.setParams(params);
        m_deblocker.process(out.y, out.yPitch, out.u, out.cPitch, out.v, out.cPitch, w, rows);
    }
    return true;
}

// Chooses between the engine's own output and the plane path. The plane path handles the first
// field completely, up to its RGB rows when not deinterlacing, before it prepares the second.
bool CCodecWavelet::decodeFields(IWaveletEngine& engine, bool hasSecond, CPictureInfo& info, size_t dataLength)
{
    WaveletParams& p = engine.Params();
    CDenoiseFilter* f = filter(splitIndex);
    bool filterActive = false;
    if (f) {
        // Set before either path starts, so the engine can call the filter itself; with mode 0
        // that call returns without touching the planes.
        p.planeFilter = &denoiseCallback;
        p.filterObject = f;
        p.filterMode = f->mode();
        filterActive = f->mode() != 0;
        f->setLevel(filterLevel(dataLength));
        f->setSource(info.cameraNumber);
        f->setPictureTime(info.timeMs);
    }
    const int level = std::max(m_level, 0);
    const bool deblock = m_deblockReady && (postFlags() & kPostDeblock);
    const bool fieldWork = hasSecond && level == 0 && m_deinterlace;
    // Nothing here needs the planes, so the engine decodes straight into the output.
    if (!filterActive && !adjustmentsActive() && !deblock && !fieldWork)
        return engine.WaveletDecode();

    const bool is576 = m_standard == 0;
    if (!engine.Prepare(0))
        return false;
    WaveletFieldPlanes planes;
    if (!engine.GetPlanes(planes))
        return false;
    // A second record alone is not enough: the engine must also report a second field, and the
    // level must be 0. Otherwise just the first field is shown.
    const bool combine = hasSecond && level == 0 && planes.secondField;
    const bool deinterlace = combine && m_deinterlace;
    Field field;
    if (!fieldPlanes(engine, 0, combine, deinterlace, is576, field))
        return false;

    YuvToRgbParams rgb;
    rgb.layout = 1;
    rgb.output = 0;
    rgb.bottomUp = bottomUp;
    rgb.matrix = kYuvMatrix;
    rgb.brightness = brightness();
    rgb.contrast = contrast();
    rgb.saturation = colour();
    const int w = field.width;
    const int rows = field.rows;
    const int linePitch = roundUp4(4 * w);
    // Checked before the first write. Two fields of 720 x 288 need 2880 * 288 * 2 = 1658880 bytes,
    // which fits the 1769472 allocated by open.
    if (static_cast<size_t>(linePitch) * rows * (combine ? 2 : 1) > outputBytes())
        return false;
    uint8_t* out = outputBuffer();
    // Bottom-up, the first picture row is the last buffer row: the first
    // field's rows lie one buffer row above the second field's.
    uint8_t* firstRows = combine && bottomUp ? out + linePitch : out;
    uint8_t* secondRows = combine && bottomUp ? out : out + linePitch;

    // This conversion must come before the second field is fetched: without deinterlacing both
    // fields use the same scratch rows, and the second overwrites the first. The doubled pitch
    // leaves every other output row free for it.
    if (!deinterlace) {
        const int pitch = combine ? 2 * linePitch : linePitch;
        if (ConvertYuvToRgb(firstRows, pitch, field.y, field.yPitch, field.u, field.cPitch, field.v, field.cPitch, w, rows,
                            rgb) != YuvToRgbOk)
            return false;
    }
    if (combine) {
        Field second = field;
        if (!engine.Prepare(1) || !fieldPlanes(engine, 1, true, deinterlace, is576, second))
            return false;
        if (deinterlace) {
            const DeinterlaceEdgeDirectedFn deint = SelectDeinterlaceEdgeDirected(QueryCpuFeatures());
            // Both fields now alternate in the planes, so they are handled as one frame with
            // single pitch and twice the rows, still in 8-bit YUV; the conversion to RGB follows
            // once.
            deint(field.y, w, w, 2 * rows, kDeinterlaceThreshold);
            deint(field.u, w / 2, w / 2, 2 * rows, kDeinterlaceThreshold);
            deint(field.v, w / 2, w / 2, 2 * rows, kDeinterlaceThreshold);
            if (ConvertYuvToRgb(out, linePitch, field.y, w, field.u, w / 2, field.v, w / 2, w, 2 * rows, rgb) !=
                YuvToRgbOk)
                return false;
        } else if (ConvertYuvToRgb(secondRows, 2 * linePitch, second.y, second.yPitch, second.u, second.cPitch,
                                   second.v, second.cPitch, w, rows, rgb) != YuvToRgbOk) {
            return false;
        }
    }
    engine.AdjustHeight();
    return true;
}

} // namespace ox
