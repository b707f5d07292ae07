// A Morvik stream of real H.264-kind pictures: `groups` groups of one picture
// each, a key group every fifth, a moving grey pattern; with sound frames
// (one 40 ms IMA ADPCM frame per group), each goes before its picture. Empty
// when the encoder's standard tables cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morvik_stream/MorvikStreamWriter.h"
#include "tools/h264kind/H264KindEncoder.h"

namespace h264kind {

inline std::vector<uint8_t> morvikPictureStream(int groups, int width, int height, const std::string& tables,
                                                const std::vector<std::vector<uint8_t>>& sound = {})
{
    H264KindEncoder encoder(width, height, 28, 5, tables);
    const bool withSound = !sound.empty();
    if (!encoder.ok() || (withSound && sound.size() < size_t(groups)))
        return {};
    morvikstream::HeaderOptions h;
    h.version = 0x20040308;
    h.width = uint16_t(width);
    h.height = uint16_t(height);
    h.systemFormat = withSound ? 0x1003 : 0x1001;
    morvikstream::StreamWriter w(h);
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 3 / 2, 128);
    for (int i = 0; i < groups; ++i) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture[size_t(y) * size_t(width) + size_t(x)] = uint8_t((x + 2 * y + 3 * i) & 0xFF);
        const bool key = i % 5 == 0;
        std::vector<uint8_t> frames;
        if (withSound) {
            // The first frame starts the coder's prediction afresh, the others go on.
            std::vector<uint8_t> fh(20, 0);
            fh[0] = i == 0 ? 0x01 : 0x02; // frame type 0x1001 or 0x1002
            fh[1] = 0x10;
            fh[16] = uint8_t(sound[size_t(i)].size());
            frames.insert(frames.end(), fh.begin(), fh.end());
            frames.insert(frames.end(), sound[size_t(i)].begin(), sound[size_t(i)].end());
        }
        const auto coded = encoder.encode(key ? kI : kP, picture.data(), i);
        frames.insert(frames.end(), coded.frame.begin(), coded.frame.end());
        morvikstream::GroupSpec g;
        g.type = key ? 0x1001 : 0x1003;
        g.frameNumber = i;
        g.stamp = i * 64 / 25;
        g.sizeWord = uint32_t(width) | uint32_t(height) << 16;
        if (!w.codedGroup(g, frames))
            return {};
    }
    return w.bytes();
}

} // namespace h264kind
