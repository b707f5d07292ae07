// A decoder in its own block with an output of three slots, and writers of
// flat pictures whose content tells which reference they were predicted from.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "morvik/decoders/h264/H264Dec.h"
#include "tools/h264kind/H264KindWriter.h"

namespace h264test {

struct DecoderBox {
    DecoderCreateParams params;
    std::vector<uint8_t> block;
    void* handle = nullptr;
    int width, height;
    std::unique_ptr<uint8_t, decltype(&std::free)> output{nullptr, &std::free};

    DecoderBox(int w, int h, bool fieldPairs = false, int option2 = 0, int userData = 0, int option1 = 0)
        : width(w), height(h)
    {
        params.words[DecoderCreateParams::kPaddedWidth] = w;
        params.words[DecoderCreateParams::kPaddedHeight] = h;
        params.words[DecoderCreateParams::kFieldFlag] = fieldPairs;
        params.words[DecoderCreateParams::kOption2] = option2;
        params.words[DecoderCreateParams::kOption1] = option1;
        params.words[kH264UserDataWord] = userData;
        H264Dec_GetMemSize(&params);
        block.resize(size_t(params.words[DecoderCreateParams::kMemorySize]));
        params.memory = block.data();
        handle = H264Dec_Create(&params);
        output.reset(static_cast<uint8_t*>(std::aligned_alloc(64, slotBytes() * 3)));
        std::fill(output.get(), output.get() + slotBytes() * 3, uint8_t(0xEE));
    }
    size_t slotBytes() const { return size_t(width) * size_t(height) * 3 / 2; }
    int decode(const std::vector<uint8_t>& group, int32_t groupType)
    {
        return H264Dec_Decode(handle, group.data(), int32_t(group.size()), groupType, output.get());
    }
    const uint8_t* luma(int slot) const { return output.get() + size_t(slot) * slotBytes(); }
    const uint8_t* cr(int slot) const { return luma(slot) + size_t(width) * size_t(height); }
    const uint8_t* cb(int slot) const { return cr(slot) + size_t(width) * size_t(height) / 4; }
    // Every luma sample of rows [row0, row1) of a slot equals v.
    bool lumaRowsAre(int slot, int row0, int row1, int v) const
    {
        for (int y = row0; y < row1; ++y)
            for (int x = 0; x < width; ++x)
                if (luma(slot)[y * width + x] != v)
                    return false;
        return true;
    }
};

// Standard scale at QPY 28: a luma DC level L adds 4L to its 4x4 block, a
// chroma DC level L in block 0 adds 2L to the whole component.
inline constexpr int kFlatQuantiser = 16;
inline constexpr int kFlatFlags = h264kind::kSixTap | h264kind::kStandardScale;

using h264kind::MacroblockDecision;

inline MacroblockDecision FlatDecision(MacroblockDecision::Kind kind, int lumaLevel, int chromaLevel)
{
    MacroblockDecision d;
    d.kind = kind;
    d.cbp = (lumaLevel ? 15 : 0) | (chromaLevel ? 16 : 0);
    for (int b = 0; b < 16 && lumaLevel; ++b)
        d.levels[size_t(16 * b)] = int16_t(lumaLevel);
    if (chromaLevel) {
        d.levels[256] = int16_t(chromaLevel);
        d.levels[320] = int16_t(chromaLevel);
    }
    return d;
}

// A picture whose macroblocks all take the same decision (per row: rowKinds cycles).
inline std::vector<uint8_t> FlatPicture(h264kind::H264KindWriter& writer, int type, int w, int h,
                                        const std::vector<MacroblockDecision>& rowDecisions, int groupSize = 1,
                                        int bNumber = 0, int flags = kFlatFlags, int quantiser = kFlatQuantiser)
{
    h264kind::PictureParams p;
    p.type = type;
    p.width = w;
    p.height = h;
    p.flags = flags;
    p.quantiser = quantiser;
    p.groupSize = groupSize;
    p.bNumber = bNumber;
    writer.beginPicture(p);
    for (int mb = 0; mb < (w / 16) * (h / 16); ++mb)
        writer.writeMacroblock(rowDecisions[size_t((mb / (w / 16)) % int(rowDecisions.size()))]);
    return writer.finishPicture();
}

inline h264kind::FrameHeaderFields Header(int32_t type, int32_t flags = kFlatFlags, int8_t q = kFlatQuantiser,
                                          int8_t filterMode = 2)
{
    h264kind::FrameHeaderFields f;
    f.type = type;
    f.flags = flags;
    f.quantiser = q;
    f.filterMode = filterMode;
    return f;
}

} // namespace h264test
