// The two wavelet reconstruction implementations behind one base: the band
// records and their geometry, the bit reader, the plane buffer, the inverse
// transform driver and the colour and grey rows. CWaveletCodecPlain computes
// in 32 bits with 5 fractional bits and defines the result; CWaveletCodec16
// computes in 16-bit fixed point with 6 fractional bits (the dequantisation
// folded into its transform, band positions aligned to 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/wavelet/WaveletBitReader.h"
#include "codecs/wavelet/WaveletFieldDecoder.h"
#include "codecs/wavelet/WaveletKernels.h"

class CWaveletCodec : public IWaveletBandSink {
public:
    virtual ~CWaveletCodec() = default;

    // Implementation kind: 1 for the 16-bit one, 0 for the plain one.
    virtual int Kind() const = 0;
    // Fractional bits of the plane samples.
    int SampleScaleBits() const { return Kind() == 1 ? 6 : 5; }
    // Width alignment of band positions.
    virtual int Align(int n) const = 0;
    virtual void ColourRow(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                           int bytesPerPixel, const int offsets[3]) const = 0;
    virtual uint8_t GreySample(int y, bool rangeExpansion, bool narrowClamp) const = 0;

    // Band geometry and planes for a field of width x height: 0, or status 5
    // for a picture too small. Bands whose level is below the shift get no plane.
    int Setup(int width, int height, int scaleShift);
    // Decodes one coded field into the planes: 0, 4 or 6 (Error() tells more).
    int DecodeField(const uint8_t* data, size_t sizeBytes, const WaveletFieldOptions& options);
    // Levels coarse to fine, then with shift 0 the last horizontal step.
    void InverseTransform(int scaleShift, bool luminanceOnly);

    int16_t* Plane(int c) const { return m_plane[c]; }
    int Stride(int c) const { return m_stride[c]; }
    int Rows(int c) const { return m_rows[c]; }
    // The size of the picture the transform leaves for a shift.
    int OutputWidth(int c, int scaleShift) const;
    int OutputRows(int scaleShift) const;

    const WaveletBand& Band(int k) const { return m_bands[k]; }
    const WaveletErrorRecord& Error() const { return m_error; }
    int fieldParity = 0;
    int referenceParity = 0;

    void ClearPlanes() override;

protected:
    virtual void Synth(int16_t* out, const int16_t* ext, int n, int lanes) const = 0;
    virtual void Dequantise(int component) = 0;

    WaveletBand m_bands[kWaveletBands];

private:
    void VerticalPass(int c, int cols, int lowRows, int highRow, int highRows);
    void HorizontalPass(int c, int rows, int lowCols, int highCol, int highCols);

    WaveletBitReader m_reader;
    WaveletErrorRecord m_error;
    std::unique_ptr<int16_t[]> m_buffer;
    size_t m_bufferSamples = 0;
    int16_t* m_plane[3] = {};
    int m_stride[3] = {};
    int m_rows[3] = {};
    int m_width[3] = {};
    int m_height = 0;
    std::vector<int16_t> m_ext, m_out;
};

class CWaveletCodecPlain final : public CWaveletCodec {
public:
    int Kind() const override { return 0; }
    int Align(int n) const override { return n; }
    void ColourRow(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width, int bytesPerPixel,
                   const int offsets[3]) const override;
    uint8_t GreySample(int y, bool rangeExpansion, bool narrowClamp) const override;
    // Dequantises each band as it is decoded.
    void BandDecoded(const WaveletBand& band) override;

protected:
    void Synth(int16_t* out, const int16_t* ext, int n, int lanes) const override;
    void Dequantise(int) override {}
};

class CWaveletCodec16 final : public CWaveletCodec {
public:
    // The kernels are the forms the feature word selects.
    explicit CWaveletCodec16(uint32_t features);
    int Kind() const override { return 1; }
    int Align(int n) const override { return (n + 3) & ~3; }
    void ColourRow(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width, int bytesPerPixel,
                   const int offsets[3]) const override;
    uint8_t GreySample(int y, bool rangeExpansion, bool narrowClamp) const override;
    const Wavelet16Kernels& Kernels() const { return m_kernels; }

protected:
    void Synth(int16_t* out, const int16_t* ext, int n, int lanes) const override;
    void Dequantise(int component) override;

private:
    Wavelet16Kernels m_kernels;
};
