// Fuzzes the H.264-kind macroblock and residual parser over one picture:
// seven bytes of picture settings, then the payload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvik/decoders/h264/H264Macroblock.h"

using namespace morvik::h264;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kSettings = 7;
    if (size < kSettings || size > (1 << 18))
        return 0;
    static const int32_t kTypes[3] = {kPictureI, kPictureP, kPictureB};
    const int32_t mbW = 1 + data[3] % 44; // at most 704 x 576
    const int32_t mbH = 1 + data[4] % 36;
    const size_t count = size_t(mbW) * size_t(mbH);
    std::vector<H264MacroblockInfo> info(count);
    std::vector<int8_t> modes(16 * count), forward(2 * count), avail(count), bfa(count), bba(count),
        df(2 * count), db(2 * count), bf(2 * count), bb(2 * count);
    std::vector<int16_t> coef(kCoefficientCount);
    std::vector<uint8_t> user(4 * count);
    // The payload in a buffer of its own, so that any read past it is seen.
    std::vector<uint8_t> payload(data + kSettings, data + size);

    H264ParseState ps;
    ps.width = 16 * mbW;
    ps.height = 16 * mbH;
    ps.pictureType = kTypes[data[0] % 3];
    ps.flags = data[1];
    ps.quantiser = int8_t(data[2]);
    ps.groupSize = data[5] % 4;
    ps.bNumber = data[6] % 4;
    ps.mbInfo = info.data();
    ps.intraModes = modes.data();
    ps.forwardVectors = forward.data();
    ps.availability = avail.data();
    ps.bForwardAvailability = bfa.data();
    ps.bBackwardAvailability = bba.data();
    ps.directForward = df.data();
    ps.directBackward = db.data();
    ps.bForward = bf.data();
    ps.bBackward = bb.data();
    ps.coefficients = coef.data();
    ps.collectUserData = data[0] & 0x80;
    ps.userData = user.data();
    ps.userDataCapacity = int32_t(user.size());
    // Co-located vectors for direct macroblocks: an earlier anchor's, taken from the payload.
    for (size_t i = 0; i < forward.size() && i < payload.size(); ++i)
        forward[i] = int8_t(payload[i]);
    StartPictureArrays(&ps);
    if (ps.pictureType == kPictureB)
        for (size_t i = 0; i < forward.size() && i < payload.size(); ++i)
            forward[i] = int8_t(payload[i]);
    ReaderStart(&ps.reader, payload.empty() ? nullptr : payload.data(), payload.size());
    for (int32_t mb = 0; mb < int32_t(count); ++mb) {
        ps.mbRow = mb / mbW;
        ps.mbCol = mb % mbW;
        if (ParseMacroblock(&ps) < 0)
            break;
        if (ps.userDataLength > ps.userDataCapacity || info[size_t(mb)].kind > kKindIntra)
            __builtin_trap();
        if (ReaderNextByte(&ps.reader) > payload.size() + 4 && (ps.pictureType == kPictureI || ps.skipRun <= 0))
            break;
    }
    return 0;
}
