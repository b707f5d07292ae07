// A picture encoder for tests: takes yuv420p pictures, decides macroblock
// kinds, vectors, intra modes and levels (open loop, from the source pictures),
// and writes every picture twice: as an H.264-kind frame (20-byte header and
// payload) and as a standard H.264 Annex B access unit (Main profile, CAVLC) of
// the same decisions, so that a standard decoder's output is the reference.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/h264kind/H264KindWriter.h"

namespace h264kind {

struct EncodedPicture {
    std::vector<uint8_t> frame; // header and payload of the H.264-kind frame
    std::vector<uint8_t> twin;  // NAL units of the standard access unit
};

class H264KindEncoder {
public:
    // qp: the standard quantiser (QPY, 6 to 51). The CAVLC tables are read from tablesPath.
    H264KindEncoder(int width, int height, int qp, uint32_t seed, const std::string& tablesPath);
    ~H264KindEncoder();
    bool ok() const;

    // Parameter sets of the twin, to put before the first access unit.
    std::vector<uint8_t> twinHeaders();
    // Hides `bytes` (in fours, one per coded macroblock, from the first) in
    // the chroma AC levels of the next I or P picture, where a decoder that
    // collects user data reads them back.
    void embedUserData(const std::vector<uint8_t>& bytes);
    // Encodes one picture (type kI, kP or kB) of size width x height x 1.5 bytes.
    // B pictures: bNumber of groupSize; displayIndex orders pictures for the twin.
    EncodedPicture encode(int type, const uint8_t* yuv, int displayIndex, int groupSize = 1, int bNumber = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// Cuts a stream of pictures into the frames of groups: group type 0x1001 key,
// 0x1003 P alone, 0x1004 P and one B, 0x1005 P and two B, in display order.
struct GroupPlan {
    int groupType;
    int firstDisplayIndex; // of the group's first picture in display order
};

} // namespace h264kind
