// Fuzzes the wavelet band decoder: the first byte picks the options, the next
// 84 bytes the band sizes (width and height of each band, 0..255 each), the
// rest is the picture data. Every band gets its own buffer of exactly its size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/wavelet/WaveletBitReader.h"
#include "codecs/wavelet/WaveletFieldDecoder.h"

namespace {
struct Sink final : IWaveletBandSink {
    std::vector<int16_t>* bands = nullptr;
    void ClearPlanes() override
    {
        for (int k = 0; k < kWaveletBands; ++k)
            for (int16_t& v : bands[k])
                v = 0;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 1 + 2 * kWaveletBands;
    if (size < kHead || size > (1 << 18))
        return 0;
    std::vector<int16_t> buffers[kWaveletBands];
    WaveletBand bands[kWaveletBands];
    for (int k = 0; k < kWaveletBands; ++k) {
        const int w = data[1 + 2 * k], h = data[2 + 2 * k];
        buffers[k].assign(size_t(w) * size_t(h), 0);
        bands[k].width = uint16_t(w);
        bands[k].height = uint16_t(h);
        bands[k].component = uint16_t(k % 3);
        bands[k].level = uint16_t(WaveletBandLevel(k / 3));
        bands[k].plane = buffers[k].empty() ? nullptr : buffers[k].data();
        bands[k].stride = w;
    }
    WaveletFieldOptions options;
    options.scaleShift = data[0] & 3;
    options.luminanceOnly = (data[0] & 4) != 0;
    options.tolerateTruncatedLastBand = (data[0] & 8) != 0;
    // The picture data in memory of its own size, so ASan sees any over-read.
    std::vector<uint8_t> picture(data + kHead, data + size);
    Sink sink;
    sink.bands = buffers;
    WaveletBitReader reader;
    WaveletPictureHeader header;
    WaveletErrorRecord error;
    const int status = DecodeWaveletField(reader, picture.empty() ? nullptr : picture.data(), picture.size(), bands,
                                          options, sink, header, error);
    if (status == kWaveletBandFailed && (error.kind < 2 || error.kind > 6 || error.byteOffset > picture.size()))
        __builtin_trap();
    return 0;
}
