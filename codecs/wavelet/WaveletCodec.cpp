/*
 * Lays out the subbands of three components in one sample buffer, has a coded field decoded into
 * them and rebuilds the picture in place, from the coarsest level outwards. Setup has to succeed
 * first, since it sets the band records, plane pointers and scratch lines that DecodeField and
 * InverseTransform work on. The base class drives the passes; the derived classes supply the
 * filter, the alignment and the dequantisation, which runs per band during decoding in one and at
 * the start of the transform in the other.
 */
#include "codecs/wavelet/WaveletCodec.h"

#include <algorithm>
#include <cstring>

namespace {

// Lowest band position within a component, and the first band of a level.
constexpr int kLowest = 13;

// Each halving rounds up, because the low half of a split keeps the odd sample: 486 gives 243,
// 122, 61, 31, 16.
int halveUp(int n, int times)
{
    for (int i = 0; i < times; ++i)
        n = n - n / 2;
    return n;
}

} // namespace

int CWaveletCodec::Setup(int width, int height, int scaleShift)
{
    // In effect the height must be at least 97 and the width at least 193. This return comes
    // before any member is changed.
    if (width <= 0 || height <= 0 || halveUp(height, 5) < 4 || halveUp(width, 6) < 4)
        return kWaveletTooSmall;
    m_width[0] = width;
    // Components 1 and 2 are halved in width only; they keep the full height.
    m_width[1] = m_width[2] = (width + 1) / 2;
    m_height = height;
    for (int c = 0; c < 3; ++c) {
        WaveletBand* b = m_bands;
        auto band = [&](int m) -> WaveletBand& { return b[3 * m + c]; };
        const int wc = m_width[c];
        band(0) = {};
        band(0).width = uint16_t(wc / 2);
        band(0).height = uint16_t(height);
        // The first split is horizontal only and the next four go both ways. A 720 x 486 component
        // 0 gives band 0 as 360 x 486, level 1 bands of 180 x 243, and at level 4 a lowest band of
        // 23 x 31 beside high bands 22 wide and below it ones 30 high.
        int w = wc - wc / 2, h = height;
        for (int j = 1; j <= 4; ++j) {
            band(3 * j - 2) = {};
            band(3 * j - 2).width = uint16_t(w / 2);
            band(3 * j - 2).height = uint16_t(h / 2);
            band(3 * j - 1) = {};
            band(3 * j - 1).width = uint16_t(w / 2);
            band(3 * j - 1).height = uint16_t(h - h / 2);
            band(3 * j) = {};
            band(3 * j).width = uint16_t(w - w / 2);
            band(3 * j).height = uint16_t(h / 2);
            w -= w / 2;
            h -= h / 2;
        }
        band(kLowest) = {};
        band(kLowest).width = uint16_t(w);
        band(kLowest).height = uint16_t(h);
        // Positions are worked out from the lowest band outwards, since each level starts where
        // the coarser one ends. With alignment to 4, a 23 x 31 lowest band puts its neighbours at
        // x = 24 and y = 32, so the area becomes 46 x 62 instead of 45 x 61. The passes take these
        // positions from the band records and must not assume that bands touch.
        int cw = w, ch = h;
        for (int j = 4; j >= 1; --j) {
            const int x = Align(cw), y = Align(ch);
            band(3 * j - 1).x = uint16_t(x);
            band(3 * j).y = uint16_t(y);
            band(3 * j - 2).x = uint16_t(x);
            band(3 * j - 2).y = uint16_t(y);
            cw = x + band(3 * j - 1).width;
            ch = y + band(3 * j).height;
        }
        m_stride[c] = Align(cw);
        m_rows[c] = Align(ch);
        if (scaleShift == 0) {
            band(0).x = uint16_t(cw);
            m_stride[c] = Align(cw + band(0).width);
        }
        for (int m = 0; m <= kLowest; ++m) {
            band(m).component = uint16_t(c);
            band(m).level = uint16_t(WaveletBandLevel(m));
        }
    }
    const WaveletBand& ll2 = m_bands[3 * kLowest + 2];
    if (ll2.width + m_bands[3 * 11 + 2].width < 5 || ll2.height + m_bands[3 * 12 + 2].height < 5)
        return kWaveletTooSmall;

    size_t samples = 0;
    for (int c = 0; c < 3; ++c)
        samples += size_t(m_stride[c]) * size_t(m_rows[c]);
    // The buffer grows but never shrinks, so m_bufferSamples is its capacity and may exceed the
    // current field. Growing it invalidates plane pointers handed out earlier.
    if (samples > m_bufferSamples) {
        m_buffer.reset(new int16_t[samples]);
        m_bufferSamples = samples;
    }
    int16_t* at = m_buffer.get();
    for (int c = 0; c < 3; ++c) {
        m_plane[c] = at;
        at += size_t(m_stride[c]) * size_t(m_rows[c]);
    }
    for (int k = 0; k < kWaveletBands; ++k) {
        WaveletBand& band = m_bands[k];
        const int c = band.component;
        band.stride = m_stride[c];
        band.plane = band.level >= scaleShift
                         ? m_plane[c] + size_t(band.y) * size_t(m_stride[c]) + size_t(band.x)
                         : nullptr;
    }
    // Both passes share these two scratch buffers, so one codec object can't run two transforms at
    // once.
    const int longest = std::max(m_stride[0], m_rows[0]) + 2 * kWaveletGuard + 16;
    m_ext.assign(size_t(longest) * kWaveletLanes, 0);
    m_out.assign(size_t(longest) * kWaveletLanes, 0);
    return kWaveletOk;
}

void CWaveletCodec::ClearPlanes()
{
    if (m_buffer)
        std::memset(m_buffer.get(), 0, m_bufferSamples * sizeof(int16_t));
}

int CWaveletCodec::DecodeField(const uint8_t* data, size_t sizeBytes, const WaveletFieldOptions& options)
{
    WaveletPictureHeader header;
    const int status = DecodeWaveletField(m_reader, data, sizeBytes, m_bands, options, *this, header, m_error);
    // Bad data leaves the parities of the previous field in place; the other results take them
    // from the header.
    if (status != kWaveletBadData) {
        fieldParity = header.parity;
        referenceParity = header.referenceParity;
    }
    return status;
}

int CWaveletCodec::OutputWidth(int c, int scaleShift) const
{
    // Width loses a factor of 2 at each shift, while rows start to shrink at shift 2, because the
    // first split has no vertical part. A 720 x 486 picture is 360 x 486 at shift 1 and 180 x 243
    // at shift 2.
    return scaleShift == 0 ? m_width[c] : halveUp(m_width[c] - m_width[c] / 2, scaleShift - 1);
}

int CWaveletCodec::OutputRows(int scaleShift) const
{
    return scaleShift <= 1 ? m_height : halveUp(m_height, scaleShift - 1);
}

void CWaveletCodec::VerticalPass(int c, int cols, int lowRows, int highRow, int highRows)
{
    const int n = lowRows + highRows;
    if (n <= 0)
        return;
    int16_t* plane = m_plane[c];
    const size_t stride = size_t(m_stride[c]);
    for (int x0 = 0; x0 < cols; x0 += kWaveletLanes) {
        const int used = std::min(kWaveletLanes, cols - x0);
        WaveletExtend(m_ext.data(), n, kWaveletLanes, used, [&](int q) -> const int16_t* {
            // Even positions come from the low rows and odd ones from the high rows. With 3 low
            // rows, 2 high rows and highRow 3, the order is 0, 3, 1, 4, 2. The lines are gathered
            // in m_ext first, which lets the result overwrite the same plane.
            const int row = (q & 1) == 0 ? q / 2 : highRow + q / 2;
            return plane + size_t(row) * stride + size_t(x0);
        });
        Synth(m_out.data(), m_ext.data(), n, kWaveletLanes);
        for (int p = 0; p < n; ++p)
            std::memcpy(plane + size_t(p) * stride + size_t(x0), m_out.data() + p * kWaveletLanes,
                        size_t(used) * sizeof(int16_t));
    }
}

void CWaveletCodec::HorizontalPass(int c, int rows, int lowCols, int highCol, int highCols)
{
    const int n = lowCols + highCols;
    if (n <= 0)
        return;
    for (int r = 0; r < rows; ++r) {
        int16_t* row = m_plane[c] + size_t(r) * size_t(m_stride[c]);
        WaveletExtend(m_ext.data(), n, 1, 1, [&](int q) -> const int16_t* {
            return (q & 1) == 0 ? row + q / 2 : row + highCol + q / 2;
        });
        Synth(m_out.data(), m_ext.data(), n, 1);
        std::memcpy(row, m_out.data(), size_t(n) * sizeof(int16_t));
    }
}

void CWaveletCodec::InverseTransform(int scaleShift, bool luminanceOnly)
{
    const int components = luminanceOnly ? 1 : 3;
    const int lastLevel = scaleShift == 0 ? 1 : scaleShift;
    for (int c = 0; c < components; ++c) {
        Dequantise(c);
        auto band = [&](int m) -> const WaveletBand& { return m_bands[3 * m + c]; };
        int w = band(kLowest).width, h = band(kLowest).height;
        for (int j = 4; j >= lastLevel; --j) {
            const WaveletBand& hl = band(3 * j - 1);
            const WaveletBand& lh = band(3 * j);
            // The vertical pass goes first, over low and high columns alike. It leaves h +
            // lh.height rows without a gap, and the horizontal pass relies on that when it counts
            // its rows from 0.
            VerticalPass(c, hl.x + hl.width, h, lh.y, lh.height);
            HorizontalPass(c, h + lh.height, w, hl.x, hl.width);
            w += hl.width;
            h += lh.height;
        }
        if (scaleShift == 0)
            HorizontalPass(c, h, w, band(0).x, band(0).width);
    }
}

// ---------------------------------------------------------------- plain

void CWaveletCodecPlain::ColourRow(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                                   int bytesPerPixel, const int offsets[3]) const
{
    WaveletColourRowPlain(dst, y, cb, cr, width, bytesPerPixel, offsets);
}

uint8_t CWaveletCodecPlain::GreySample(int y, bool rangeExpansion, bool narrowClamp) const
{
    return WaveletGreyPlain(y, rangeExpansion, narrowClamp);
}

void CWaveletCodecPlain::BandDecoded(const WaveletBand& band)
{
    WaveletDequantPlain(band.plane, band.stride, band.width, band.height, band.quantiser,
                        band.level == WaveletBandLevel(kLowest));
}

void CWaveletCodecPlain::Synth(int16_t* out, const int16_t* ext, int n, int lanes) const
{
    WaveletSynthPlain(out, ext, n, lanes);
}

// ---------------------------------------------------------------- 16-bit

CWaveletCodec16::CWaveletCodec16(uint32_t features) : m_kernels(SelectWavelet16Kernels(features)) {}

void CWaveletCodec16::ColourRow(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                                int bytesPerPixel, const int offsets[3]) const
{
    m_kernels.colourRow(dst, y, cb, cr, width, bytesPerPixel, offsets);
}

uint8_t CWaveletCodec16::GreySample(int y, bool rangeExpansion, bool) const
{
    return WaveletGrey16(y, rangeExpansion);
}

void CWaveletCodec16::Synth(int16_t* out, const int16_t* ext, int n, int lanes) const
{
    m_kernels.synth(out, ext, n, lanes);
}

void CWaveletCodec16::Dequantise(int component)
{
    // Works in place on the decoded coefficients, so it may run once per decoded field; a second
    // run would scale them again. Bands left out by the scale shift have no plane and are skipped.
    for (int m = 0; m <= kLowest; ++m) {
        const WaveletBand& band = m_bands[3 * m + component];
        if (band.plane != nullptr)
            m_kernels.dequant(band.plane, band.stride, band.width, band.height, band.quantiser, m == kLowest);
    }
}
