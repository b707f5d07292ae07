// A decoder with an output of three pictures, and ffmpeg-made source pictures.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "morvik/decoders/mpeg4/Mpeg4Dec.h"
#include "support/TestSupport.h"
#include "tools/mpeg4kind/Mpeg4KindModel.h"

namespace mpeg4test {

// Owns one decoder handle and the buffer it decodes into. Copying is deleted because two boxes
// would free the same handle.
struct DecoderBox {
    DecoderCreateParams params;
    void* handle = nullptr;
    int width, height;
    std::vector<uint8_t> output;

    DecoderBox(int w, int h, int qpI = 15, int qpP = 15, int qpB = 20, int quarter = 0, int deblockB = 1)
        : width(w), height(h)
    {
        params.words[DecoderCreateParams::kPaddedWidth] = w;
        params.words[DecoderCreateParams::kPaddedHeight] = h;
        params.words[morvik::mpeg4::kWordQpI] = qpI;
        params.words[morvik::mpeg4::kWordQpP] = qpP;
        params.words[morvik::mpeg4::kWordQpB] = qpB;
        params.words[morvik::mpeg4::kWordQuarterSample] = quarter;
        params.words[morvik::mpeg4::kWordDeblockB] = deblockB;
        handle = Mpeg4Dec_Create(&params);
        // Creation may replace a size, as when 736 becomes 352, so the box adopts the decoder's
        // values; otherwise slotBytes() and the picture offsets would be wrong. After a refusal
        // the requested size stays.
        if (handle) {
            width = d()->width;
            height = d()->height;
        }
        // Three pictures are the largest group. The 0xEE fill makes bytes that were not written
        // recognisable.
        output.assign(slotBytes() * 3, 0xEE);
    }
    ~DecoderBox() { Mpeg4Dec_Free(handle); }
    DecoderBox(const DecoderBox&) = delete;
    DecoderBox& operator=(const DecoderBox&) = delete;
    morvik::mpeg4::Mpeg4Decoder* d() const { return static_cast<morvik::mpeg4::Mpeg4Decoder*>(handle); }
    size_t slotBytes() const { return size_t(width) * size_t(height) * 3 / 2; }
    int decode(const std::vector<uint8_t>& group, int32_t groupType)
    {
        return Mpeg4Dec_Decode(handle, group.data(), int32_t(group.size()), groupType, output.data());
    }
    // Copies output slot i, which must be 0 to 2. At 32 x 32 a slot is 1536 bytes, so picture 1 is
    // bytes 1536 to 3071.
    std::vector<uint8_t> picture(int i) const
    {
        return {output.begin() + long(slotBytes() * size_t(i)), output.begin() + long(slotBytes() * size_t(i + 1))};
    }
};

// n pictures of an ffmpeg test source at w x h (I420 order), empty without ffmpeg.
inline std::vector<mpeg4kind::ModelPicture> SourcePictures(const std::string& source, int w, int h, int n)
{
    std::vector<mpeg4kind::ModelPicture> out;
    if (!oxtest::haveProgram("ffmpeg"))
        return out;
    oxtest::TempDir dir;
    const std::string file = (dir.path() / "src.yuv").string();
    // The source is a bare filter name such as testsrc, since its first option is appended with an
    // equals sign.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + "=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=25 -frames:v " + std::to_string(n) +
                            " -pix_fmt yuv420p -f rawvideo " + file;
    if (oxtest::runCommand(cmd) != 0)
        return out;
    const std::vector<uint8_t> raw = oxtest::readFile(file);
    const size_t luma = size_t(w) * size_t(h), frame = luma * 3 / 2;
    // Stops at the last complete frame, so a short file gives fewer than n pictures.
    for (int i = 0; i < n && raw.size() >= frame * size_t(i + 1); ++i) {
        mpeg4kind::ModelPicture p(w, h);
        const uint8_t* f = raw.data() + frame * size_t(i);
        p.y.assign(f, f + luma);
        // I420 stores Cb before Cr, the reverse of the decoder's output.
        p.cb.assign(f + luma, f + luma + luma / 4);
        p.cr.assign(f + luma + luma / 4, f + frame);
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace mpeg4test
