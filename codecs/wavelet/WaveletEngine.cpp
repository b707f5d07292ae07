/*
 * Turns one or two coded fields into a picture in the caller's buffer, or leaves the decoded
 * planes for the caller to read. Decode checks the settings, sizes the output, then decodes,
 * transforms and writes each field in turn. Both fields use the same planes, so the first has to
 * be written out before the second is decoded. Prepare stops after the transform, and GetPlanes
 * then describes the result. The parities kept in the codec decide which picture rows a field
 * fills and whether it is moved by a row.
 */
#include "codecs/wavelet/WaveletEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "codecs/wavelet/WaveletCodec.h"
#include "core/data/CpuFeatures.h"

namespace {

// At shift 5 the transform rebuilds no level and the picture is the lowest band itself.
constexpr int kMaxScaleShift = 5;

bool is625Height(int h)
{
    return h == 576 || h == 288 || h == 144 || h == 72 || h == 36 || h == 18;
}

bool is525Height(int h)
{
    // These are the halves of 486 rounded up, for example 243 to 122 and 61 to 31. The result also
    // decides which field parity starts on row 1.
    return h == 486 || h == 243 || h == 122 || h == 61 || h == 31 || h == 16;
}

// The 16-bit implementation runs in SSE2 where the processor has it.
bool prefers16Bit()
{
    return OX_SIMD_X86 && (QueryCpuFeatures() & CPU_SSE2) != 0;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

CWaveletEngine::CWaveletEngine(int width, int height)
    : codedWidth(width), codedHeight(height), cropBottom(height), cropRight(width)
{
    SelectImplementation(prefers16Bit());
}

CWaveletEngine::~CWaveletEngine() = default;

bool CWaveletEngine::SelectImplementation(bool use16Bit)
{
    // Asking for the current kind keeps the codec. A change of kind builds a new one, which drops
    // the planes, the band geometry and both parities.
    const int kind = use16Bit ? kWaveletImplementation16 : kWaveletImplementationPlain;
    if (m_codec && kind == m_kind)
        return true;
    if (use16Bit)
        m_codec = std::make_unique<CWaveletCodec16>(QueryCpuFeatures());
    else
        m_codec = std::make_unique<CWaveletCodecPlain>();
    m_kind = kind;
    return true;
}

void CWaveletEngine::ReleaseImplementation()
{
    m_codec.reset();
}

bool CWaveletEngine::Is525() const
{
    return is525Height(codedHeight);
}

int CWaveletEngine::GetFieldParity() const
{
    return m_codec ? m_codec->fieldParity : 0;
}

void CWaveletEngine::SetFieldParity(int parity)
{
    if (m_codec)
        m_codec->fieldParity = parity;
}

int CWaveletEngine::GetReferenceParity() const
{
    return m_codec ? m_codec->referenceParity : 0;
}

void CWaveletEngine::SetReferenceParity(int parity)
{
    if (m_codec)
        m_codec->referenceParity = parity;
}

void CWaveletEngine::GetCropX(int& left, int& right) const
{
    left = cropLeft;
    right = cropRight;
}

void CWaveletEngine::SetCropX(int left, int right)
{
    cropLeft = left;
    cropRight = right;
}

void CWaveletEngine::GetCropY(int& top, int& bottom) const
{
    top = cropTop;
    bottom = cropBottom;
}

void CWaveletEngine::SetCropY(int top, int bottom)
{
    cropTop = top;
    cropBottom = bottom;
}

int CWaveletEngine::SetUp()
{
    // After ReleaseImplementation the codec comes back as the processor's default, whatever kind
    // was selected before.
    if (!m_codec)
        SelectImplementation(prefers16Bit());
    // A bogus width from track data must not size the planes and the output.
    if (codedWidth > kMaxCodedWidth || (!is625Height(codedHeight) && !is525Height(codedHeight)))
        return kWaveletUnsupportedHeight;
    if (codedWidth <= 0)
        return kWaveletTooSmall;
    // Corrected values are written back to the members. A crop range that doesn't fit is replaced
    // by the full range of its axis, not trimmed.
    scaleShift = std::clamp(scaleShift, 0, kMaxScaleShift);
    if (cropLeft < 0 || cropRight > codedWidth || cropLeft >= cropRight) {
        cropLeft = 0;
        cropRight = codedWidth;
    }
    if (cropTop < 0 || cropBottom > codedHeight || cropTop >= cropBottom) {
        cropTop = 0;
        cropBottom = codedHeight;
    }
    const int height = fieldMode ? codedHeight / 2 : codedHeight;
    return m_codec->Setup(codedWidth, height, scaleShift);
}

int CWaveletEngine::FieldRows() const
{
    // Each edge is halved separately, to agree with the cropTop / 2 used for the plane origin. A
    // crop from 5 to 486 gives 243 - 2 = 241 rows, where halving the difference would give 240.
    return fieldMode ? cropBottom / 2 - cropTop / 2 : cropBottom - cropTop;
}

int CWaveletEngine::StartRow() const
{
    const int parity = m_codec->fieldParity;
    // Parity 0 starts on row 1 for the 486 family of heights and parity 1 does for the others. The
    // codec must exist here.
    return (Is525() ? parity == 0 : parity == 1) ? 1 : 0;
}

bool CWaveletEngine::Interleaves() const
{
    return fieldMode && scaleShift == 0 && !singleField;
}

void CWaveletEngine::PlanesAtOrigin(int16_t* planes[3], int pitchBytes[3], int& width, int& rows) const
{
    // The first transform step is horizontal only, so rows are scaled by one shift less than
    // columns. At shift 2, a left crop of 16 becomes column 4 and a frame top crop of 16 becomes
    // row 8. The size is also limited to what the transform produced, and never goes below 0.
    const int vertical = std::max(scaleShift - 1, 0);
    const int y0 = (fieldMode ? cropTop / 2 : cropTop) >> vertical;
    const int x0 = cropLeft >> scaleShift;
    width = std::max(0, std::min((cropRight - cropLeft) >> scaleShift, m_codec->OutputWidth(0, scaleShift) - x0));
    rows = std::max(0, std::min(FieldRows() >> vertical, m_codec->OutputRows(scaleShift) - y0));
    for (int c = 0; c < 3; ++c) {
        const int x = c == 0 ? x0 : x0 / 2;
        planes[c] = m_codec->Plane(c) + size_t(y0) * size_t(m_codec->Stride(c)) + size_t(x);
        pitchBytes[c] = m_codec->Stride(c) * int(sizeof(int16_t));
    }
}

int CWaveletEngine::FinalHeight() const
{
    if (greyOutput) {
        int16_t* planes[3];
        int pitches[3], width = 0, rows = 0;
        PlanesAtOrigin(planes, pitches, width, rows);
        const int step = greyStepY + 1;
        const int span = rows - greyCutTop - greyCutBottom;
        // Rounds up, because the first row is kept even when the step doesn't divide the span: 243
        // rows with step 2 give 122, or 244 when interleaved.
        const int count = span > 0 ? (span + step - 1) / step : 0;
        return Interleaves() ? 2 * count : count;
    }
    const int pictureRows = fieldMode ? 2 * FieldRows() : FieldRows();
    if (scaleShift > 0)
        return pictureRows >> scaleShift;
    if (fieldMode && singleField && !HasSecondField())
        return pictureRows / 2;
    return pictureRows;
}

uint8_t* CWaveletEngine::BufferRow(int pictureRow) const
{
    // Needs m_finalHeight and m_rowBytes from the current Decode or Prepare. Rows are numbered
    // from the top of the picture in both orientations.
    const int row = bottomUp ? m_finalHeight - 1 - pictureRow : pictureRow;
    return output + size_t(row) * size_t(m_rowBytes);
}

bool CWaveletEngine::DecodeAndTransform(const uint8_t* data, size_t sizeBytes)
{
    const Clock::time_point start = Clock::now();
    WaveletFieldOptions options;
    options.scaleShift = scaleShift;
    options.luminanceOnly = luminanceOnly != 0;
    options.tolerateTruncatedLastBand = tolerateTruncatedLastBand;
    const int result = m_codec->DecodeField(data, sizeBytes, options);
    // The decoding time is counted for a failed field too. On failure the transform is skipped,
    // and status and error tell why.
    secondsDecode += secondsSince(start);
    if (result != kWaveletOk) {
        status = result;
        error = m_codec->Error();
        return false;
    }
    const Clock::time_point transform = Clock::now();
    m_codec->InverseTransform(scaleShift, luminanceOnly != 0);
    secondsTransform += secondsSince(transform);
    return true;
}

void CWaveletEngine::CallFieldHook()
{
    // The hook gets a field of parity 0 at shift 0 or 1, and not when a second field will be
    // decoded at full size.
    if (!singleField || fieldHook == nullptr || (HasSecondField() && scaleShift == 0) || scaleShift > 1 ||
        m_codec->fieldParity != 0)
        return;
    int16_t* planes[3];
    int pitches[3], width = 0, rows = 0;
    PlanesAtOrigin(planes, pitches, width, rows);
    // With reference parity 1 the hook works one row further down. Row 1 is then copied over row
    // 0, so the plane still has its full number of rows.
    if (parityCorrection && m_codec->referenceParity == 1 && rows > 1) {
        int16_t* lower[3];
        for (int c = 0; c < 3; ++c)
            lower[c] = planes[c] + pitches[c] / int(sizeof(int16_t));
        fieldHook(lower, pitches, width, rows - 1, Is525(), hookUser);
        for (int c = 0; c < 3; ++c) {
            const int samples = c == 0 ? width : (width + 1) / 2;
            std::memcpy(planes[c], lower[c], size_t(samples) * sizeof(int16_t));
        }
    } else {
        fieldHook(planes, pitches, width, rows, Is525(), hookUser);
    }
    // Equal parities keep OutputField from dropping a row for this field a second time.
    m_codec->fieldParity = 1;
    m_codec->referenceParity = 1;
}

void CWaveletEngine::CallPlaneHook(bool twoFields)
{
    if (!planeHookEnabled || planeHook == nullptr)
        return;
    int16_t* planes[3];
    int pitches[3], width = 0, rows = 0;
    PlanesAtOrigin(planes, pitches, width, rows);
    // Called before OutputField, so the planes are still in their stored order and no row has been
    // dropped. With two fields the size passed is 0.
    planeHook(planes, pitches, width, rows, m_codec->fieldParity, m_kind, output, twoFields ? 0 : outputSize,
              hookUser);
}

void CWaveletEngine::OutputField()
{
    const Clock::time_point start = Clock::now();
    int16_t* planes[3];
    int pitches[3], width = 0, rows = 0;
    PlanesAtOrigin(planes, pitches, width, rows);
    if (swapColourDifference)
        std::swap(planes[1], planes[2]);
    // A field whose parity differs from its reference is moved up by one row. The reference is
    // then set to the field's parity, so the same field would not be moved again.
    const bool correct = (greyOutput ? lineFlag : parityCorrection) && scaleShift <= 1 &&
                         m_codec->fieldParity != m_codec->referenceParity;
    int skip = 0;
    if (correct) {
        m_codec->referenceParity = m_codec->fieldParity;
        skip = 1;
    }
    const bool interleave = Interleaves();
    const int start0 = interleave ? StartRow() : 0;
    const int bpp = BytesPerPixel();
    const int rowStep = greyOutput ? greyStepY + 1 : 1;
    const int firstRow = (greyOutput ? greyCutTop : 0) + skip;
    const int endRow = greyOutput ? rows - greyCutBottom : rows;
    int lastWritten = -1;
    for (int i = 0, r = firstRow; r < endRow; ++i, r += rowStep) {
        const int pictureRow = interleave ? 2 * i + start0 : i;
        // Keeps the writes inside the height that the buffer size was checked against.
        if (pictureRow >= m_finalHeight)
            break;
        uint8_t* dst = BufferRow(pictureRow);
        const int16_t* y = planes[0] + size_t(r) * size_t(pitches[0] / 2);
        if (greyOutput) {
            const bool narrow = greyStepX == 0;
            int j = 0;
            for (int x = greyCutLeft; x < width - greyCutRight; x += greyStepX + 1)
                dst[j++] = m_codec->GreySample(y[x], rangeExpansion, narrow);
        } else {
            m_codec->ColourRow(dst, y, planes[1] + size_t(r) * size_t(pitches[1] / 2),
                               planes[2] + size_t(r) * size_t(pitches[2] / 2), width, bpp, colourOffsets);
        }
        lastWritten = pictureRow;
    }
    // The dropped first row moves the field up: the row after the last
    // written one repeats it.
    if (correct && lastWritten >= 0) {
        // Example: 243 interleaved rows starting at row 1, with one dropped, fill rows 1 to 483.
        // Row 485 would stay unwritten, so it repeats row 483. lastWritten is -1 if no row was
        // written, and nothing is copied then.
        const int next = lastWritten + (interleave ? 2 : 1);
        if (next < m_finalHeight)
            std::memcpy(BufferRow(next), BufferRow(lastWritten), size_t(m_rowBytes));
    }
    secondsOutput += secondsSince(start);
}

void CWaveletEngine::DoubleLines()
{
    if (output == nullptr)
        return;
    const int height = m_finalHeight;
    auto copy = [&](int from, int to) {
        if (from >= 0 && from < height && to >= 0 && to < height)
            std::memmove(BufferRow(to), BufferRow(from), size_t(m_rowBytes));
    };
    // Fills the rows of the absent field from the one that was written. A field on odd rows is
    // copied up, and one on even rows is copied down unless lineFlag is set.
    if (StartRow() == 1) {
        for (int r = 1; r < height; r += 2)
            copy(r, r - 1);
    } else if (!lineFlag) {
        for (int r = 0; r < height; r += 2)
            copy(r, r + 1);
    } else {
        int last = 0;
        // Here even rows are copied up. Row 0 has no row above it and copy ignores the target -1.
        // The last row then has no source below, so it takes the last even row: with height 486,
        // row 484 goes to 485.
        for (int r = 0; r < height; r += 2) {
            copy(r, r - 1);
            last = r;
        }
        copy(last, height - 1);
    }
}

bool CWaveletEngine::AdjustHeight()
{
    if (greyOutput)
        return false;
    if (scaleShift > 0) {
        // Expects outputHeight to hold the full picture rows set by Decode or Prepare. Each call
        // reduces it again, so call this once per picture.
        outputHeight >>= scaleShift;
    } else if (fieldMode && !HasSecondField()) {
        if (singleField) {
            outputHeight /= 2;
            halfHeightResult = true;
        } else {
            DoubleLines();
        }
    }
    return true;
}

int CWaveletEngine::Decode()
{
    const Clock::time_point start = Clock::now();
    status = kWaveletOk;
    error = {};
    halfHeightResult = false;
    // SetUp comes before the size calculations because they read the codec's planes and strides,
    // and it may also correct the crop and the scale shift.
    const int setUp = SetUp();
    if (setUp != kWaveletOk) {
        status = setUp;
        return 0;
    }
    outputWidth = cropRight - cropLeft;
    outputHeight = fieldMode ? 2 * FieldRows() : FieldRows();
    int16_t* planes[3];
    int pitches[3], width = 0, rows = 0;
    PlanesAtOrigin(planes, pitches, width, rows);
    if (greyOutput) {
        const int span = width - greyCutLeft - greyCutRight;
        // Counts the samples that the grey loop of OutputField writes per row: a span of 719 with
        // greyStepX 1 gives 720 / 2 = 360.
        width = span > 0 ? (span + greyStepX) / (greyStepX + 1) : 0;
    }
    const int bpp = BytesPerPixel();
    m_rowBytes = width * bpp;
    m_finalHeight = FinalHeight();
    // The caller's buffer must hold the whole output.
    if (output == nullptr || outputSize == 0 || outputSize < size_t(m_rowBytes) * size_t(m_finalHeight)) {
        status = kWaveletNoOutput;
        return 0;
    }
    if (!DecodeAndTransform(firstField, firstFieldSize))
        return 0;
    const bool twoFields = HasSecondField() && scaleShift == 0;
    CallFieldHook();
    CallPlaneHook(twoFields);
    OutputField();
    if (twoFields) {
        // If this field fails the result is 0, although the rows of the first field are already in
        // the output buffer.
        if (!DecodeAndTransform(secondField, secondFieldSize))
            return 0;
        CallPlaneHook(true);
        OutputField();
    }
    if (greyOutput)
        outputHeight = m_finalHeight;
    else
        AdjustHeight();
    outputWidth = width;
    outputSize = size_t(width) * size_t(outputHeight) * size_t(bpp);
    secondsTotal += secondsSince(start);
    return 1;
}

bool CWaveletEngine::Prepare(int second)
{
    if (greyOutput)
        return false;
    // The second field reuses the geometry of an earlier Prepare(0) and overwrites its planes, so
    // the caller must be done with those by then.
    if (second != 0)
        return DecodeAndTransform(secondField, secondFieldSize);
    status = kWaveletOk;
    error = {};
    halfHeightResult = false;
    const int setUp = SetUp();
    if (setUp != kWaveletOk) {
        status = setUp;
        return false;
    }
    outputWidth = cropRight - cropLeft;
    outputHeight = fieldMode ? 2 * FieldRows() : FieldRows();
    int16_t* planes[3];
    int pitches[3], width = 0, rows = 0;
    PlanesAtOrigin(planes, pitches, width, rows);
    m_rowBytes = width * BytesPerPixel();
    m_finalHeight = FinalHeight();
    // The line doubling of AdjustHeight writes the caller's buffer.
    if (output == nullptr || outputSize == 0 || outputSize < size_t(m_rowBytes) * size_t(m_finalHeight)) {
        status = kWaveletNoOutput;
        return false;
    }
    outputSize = size_t(codedWidth) * size_t(codedHeight) * size_t(BytesPerPixel());
    return DecodeAndTransform(firstField, firstFieldSize);
}

WaveletPlanes CWaveletEngine::GetPlanes() const
{
    WaveletPlanes p;
    // Without a codec or planes the result stays as constructed. Otherwise the pointers lead into
    // the codec's own buffer: the next field overwrites the samples, and a change of
    // implementation frees them.
    if (!m_codec || m_codec->Plane(0) == nullptr)
        return p;
    PlanesAtOrigin(p.plane, p.pitchBytes, p.width, p.rows);
    p.scale16 = m_kind == kWaveletImplementation16;
    p.interleave = Interleaves();
    p.interpolate = singleField && fieldHook != nullptr && (!HasSecondField() || scaleShift > 0);
    p.startsAtRow1 = fieldMode && StartRow() == 1;
    return p;
}

bool WaveletDecode(CWaveletEngine& engine)
{
    return engine.Decode() != 0;
}
