// Per-picture arrays of the macroblock parser for one picture size, owned by
// the test, each sized exactly so that ASan sees any step outside.
#pragma once

#include <cstdint>
#include <vector>

#include "morvik/decoders/h264/H264Macroblock.h"

namespace h264test {

// Backs a parse state with test-owned vectors and drives the macroblock parser over a payload. The
// constructor points ps at the vectors, start() resets the picture and its reader, and parse()
// then handles one macroblock per call, with the reader's state kept in ps between calls. Because
// ps borrows the storage, the vectors must not be resized afterwards, and a copied harness would
// still point into the original.
struct ParseHarness {
    // These stay declared ahead of the vectors, because members are initialised in declaration
    // order and mbCount sizes them: 352x288 gives 22 * 18 = 396.
    int32_t width, height, mbCount;
    std::vector<morvik::h264::H264MacroblockInfo> mbInfo;
    std::vector<int8_t> modes, forward, availability, bForwardAvail, bBackwardAvail, directForward,
        directBackward, bForward, bBackward;
    std::vector<int16_t> coefficients;
    std::vector<uint8_t> userData;
    std::vector<uint8_t> payload;
    morvik::h264::H264ParseState ps;

    ParseHarness(int32_t w, int32_t h, int32_t userDataCapacity = 0)
        : width(w), height(h), mbCount((w / 16) * (h / 16)), mbInfo(size_t(mbCount)),
          modes(size_t(16 * mbCount)), forward(size_t(2 * mbCount)), availability(size_t(mbCount)),
          bForwardAvail(size_t(mbCount)), bBackwardAvail(size_t(mbCount)),
          directForward(size_t(2 * mbCount)), directBackward(size_t(2 * mbCount)),
          bForward(size_t(2 * mbCount)), bBackward(size_t(2 * mbCount)),
          coefficients(morvik::h264::kCoefficientCount), userData(size_t(userDataCapacity))
    {
        ps.width = w;
        ps.height = h;
        ps.mbInfo = mbInfo.data();
        ps.intraModes = modes.data();
        ps.forwardVectors = forward.data();
        ps.availability = availability.data();
        ps.bForwardAvailability = bForwardAvail.data();
        ps.bBackwardAvailability = bBackwardAvail.data();
        ps.directForward = directForward.data();
        ps.directBackward = directBackward.data();
        ps.bForward = bForward.data();
        ps.bBackward = bBackward.data();
        ps.coefficients = coefficients.data();
        // No capacity means a null pointer, as data() of an empty vector is not guaranteed to be
        // null.
        ps.userData = userData.empty() ? nullptr : userData.data();
        ps.userDataCapacity = userDataCapacity;
    }

    // Starts a picture over the given payload (kept in an exactly sized copy).
    void start(int32_t type, const std::vector<uint8_t>& bytes, int32_t flags = 0, int32_t quantiser = 20)
    {
        // The copy belongs to the harness, so the reader's bytes outlive a temporary argument and
        // last until the next start().
        payload = bytes;
        ps.pictureType = type;
        ps.flags = flags;
        ps.quantiser = quantiser;
        morvik::h264::StartPictureArrays(&ps);
        morvik::h264::ReaderStart(&ps.reader, payload.empty() ? nullptr : payload.data(), payload.size());
    }

    // Needs a start() first. mb counts in raster order and is not range-checked here: at width
    // 352, mb 45 becomes row 2, column 1.
    int32_t parse(int32_t mb)
    {
        ps.mbRow = mb / (width / 16);
        ps.mbCol = mb % (width / 16);
        return morvik::h264::ParseMacroblock(&ps);
    }
};

} // namespace h264test
