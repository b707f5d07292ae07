// Streams of H.264-kind pictures in Morvik's stream format for the stream
// decoder and track player tests, with each picture as the H.264-kind
// decoder gives it when fed the same groups directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <cstdlib>
#include <memory>

#include "morvik/decoders/h264/H264Dec.h"
#include "support/TestSupport.h"
#include "tools/h264kind/H264KindEncoder.h"
#include "tools/morvik_stream/MorvikStreamWriter.h"

namespace h264track {

struct Part {
    int width = 176, height = 144, pictures = 10;
};

// The H.264-kind decoder made and called as a Morvik port does.
class DirectDecoder {
public:
    DirectDecoder(int width, int height, int deflash) : m_width(width), m_height(height)
    {
        DecoderCreateParams params;
        params.words[DecoderCreateParams::kParamA] = 15;
        params.words[DecoderCreateParams::kParamB] = 15;
        params.words[DecoderCreateParams::kParamC] = 20;
        params.words[DecoderCreateParams::kFramesPerSecond] = 25;
        params.words[DecoderCreateParams::kOption1] = 1;
        params.words[DecoderCreateParams::kPaddedWidth] = width;
        params.words[DecoderCreateParams::kPaddedHeight] = height;
        params.words[DecoderCreateParams::kKernelSelector] =
            (GetCpuFeatures(nullptr) & kCpuSse2) ? 0x10002 : 0x10001;
        H264Dec_GetMemSize(&params);
        const size_t bytes = size_t(params.words[DecoderCreateParams::kMemorySize]);
        m_memory.reset(std::aligned_alloc(64, (bytes + 63) & ~size_t(63)));
        params.memory = m_memory.get();
        m_decoder = H264Dec_Create(&params);
        H264Dec_SetThrowLevel(m_decoder, 2);
        H264Dec_SetOption2(m_decoder, deflash);
        m_output.resize(pictureBytes() * 3);
    }
    ~DirectDecoder()
    {
        if (m_decoder)
            H264Dec_Destroy(m_decoder);
    }
    DirectDecoder(const DirectDecoder&) = delete;
    DirectDecoder& operator=(const DirectDecoder&) = delete;
    size_t pictureBytes() const { return size_t(m_width) * size_t(m_height) * 3 / 2; }
    // The first picture of the group, empty when none.
    std::vector<uint8_t> decode(const std::vector<uint8_t>& frames, int32_t groupType)
    {
        if (!m_decoder || H264Dec_Decode(m_decoder, frames.data(), int32_t(frames.size()), groupType, m_output.data()) < 1)
            return {};
        return {m_output.begin(), m_output.begin() + long(pictureBytes())};
    }

private:
    int m_width, m_height;
    std::unique_ptr<void, decltype(&std::free)> m_memory{nullptr, &std::free};
    void* m_decoder = nullptr;
    std::vector<uint8_t> m_output;
};

struct Track {
    std::vector<uint8_t> header;               // 40 bytes
    std::vector<uint8_t> data;                 // the groups behind it
    std::vector<std::vector<uint8_t>> pictures; // YV12 reference, one per group
    std::vector<int> widths, heights;
    std::vector<size_t> groupOffsets; // in data
    bool ok() const { return !data.empty(); }
};

// Pictures of moving ramps; a key group every `keyEvery`, the rest P groups.
// `deflash`: the decoder's second option as Morvik sets it after play.
inline Track makeTrack(const std::vector<Part>& parts, int keyEvery = 5, int deflash = 1)
{
    Track t;
    const std::string tables = (oxtest::standardsDir() / "h264.txt").string();
    morvikstream::HeaderOptions h;
    h.version = 0x20040308;
    h.width = uint16_t(parts.front().width);
    h.height = uint16_t(parts.front().height);
    morvikstream::StreamWriter w(h);
    int index = 0;
    for (const Part& part : parts) {
        h264kind::H264KindEncoder encoder(part.width, part.height, 28, 5, tables);
        if (!encoder.ok())
            return {};
        DirectDecoder direct(part.width, part.height, deflash);
        std::vector<uint8_t> picture(size_t(part.width) * size_t(part.height) * 3 / 2, 128);
        for (int i = 0; i < part.pictures; ++i, ++index) {
            for (int y = 0; y < part.height; ++y)
                for (int x = 0; x < part.width; ++x)
                    picture[size_t(y) * size_t(part.width) + size_t(x)] = uint8_t((x + 2 * y + 5 * index) & 0xFF);
            // Two different chroma ramps, so that a swap of U and V shows.
            const size_t luma = size_t(part.width) * size_t(part.height);
            const int cw = part.width / 2, ch = part.height / 2;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const size_t at = size_t(y) * size_t(cw) + size_t(x);
                    picture[luma + at] = uint8_t(96 + (x + index) % 64);
                    picture[luma + luma / 4 + at] = uint8_t(160 - (y + 2 * index) % 48);
                }
            const bool key = i % keyEvery == 0;
            const auto coded = encoder.encode(key ? h264kind::kI : h264kind::kP, picture.data(), i);
            morvikstream::GroupSpec g;
            g.type = key ? 0x1001 : 0x1003;
            g.frameNumber = index;
            g.stamp = index * 64 / 25; // 1/64 s
            g.sizeWord = uint32_t(part.width) | uint32_t(part.height) << 16;
            if (!w.codedGroup(g, coded.frame))
                return {};
            t.pictures.push_back(direct.decode(coded.frame, g.type));
            if (t.pictures.back().empty())
                return {};
            t.widths.push_back(part.width);
            t.heights.push_back(part.height);
        }
    }
    const auto& bytes = w.bytes();
    t.header.assign(bytes.begin(), bytes.begin() + morvikstream::kHeaderBytes);
    t.data.assign(bytes.begin() + morvikstream::kHeaderBytes, bytes.end());
    for (const auto& g : w.groups())
        t.groupOffsets.push_back(g.offset - morvikstream::kHeaderBytes);
    return t;
}

} // namespace h264track
