// Decodes the GOP of a stream channel slot as the stream decoder would: the
// GOP is selected on a GOP decoder, which decodes up to a picture, and the
// picture's luma plane is read back. Shared by the test consumers of the
// stream channel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/base/DecoderBase.h"
#include "codecs/GopDecoder.h"
#include "tracks/records/ResultEntry.h"

namespace streamtest {

class GopSlotDecoder {
public:
    // Selects the GOP; it must stay alive while pictures of it are decoded.
    void select(const CResultEntry& gop)
    {
        m_kinds.clear();
        for (const GopFrameEntry& p : gop.entries)
            m_kinds.push_back(static_cast<int32_t>(p.kind));
        m_input = GopInput();
        m_input.data = gop.data.data();
        m_input.length = gop.data.length();
        m_input.kinds = m_kinds.data();
        m_input.count = static_cast<int32_t>(m_kinds.size());
        std::memcpy(m_input.fourCC, &gop.description.fourCC, 4);
        EXPECT_EQ(m_gops.selectDecoder(&m_input, true), kHostOk);
    }
    // Decodes up to the picture at display place `index`; its luma plane,
    // `width` x `height`.
    std::vector<uint8_t> decodeLuma(int64_t index, int width, int height)
    {
        EXPECT_EQ(m_gops.DecodeTo(index, false, false), index);
        std::vector<uint8_t> luma;
        CDecoderBase* d = m_gops.host().video();
        if (!d)
            return luma;
        for (int y = 0; y < height; ++y)
            luma.insert(luma.end(), d->GetPlanes()[0] + y * d->GetPlanePitches()[0],
                        d->GetPlanes()[0] + y * d->GetPlanePitches()[0] + width);
        return luma;
    }
    // The GOP entry of the picture decoded last, or -1.
    int currentEntry() { return m_gops.FindPictureEntry(); }

private:
    CGopDecoder m_gops;
    GopInput m_input;
    std::vector<int32_t> m_kinds;
};

}  // namespace streamtest
