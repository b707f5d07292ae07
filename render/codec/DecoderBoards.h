// The decoder cards as the decompression thread reports them: the glue of
// the cards (a later part of the program) fills this in; by default there
// are none.
#pragma once

#include <cstdint>
#include <vector>

namespace ox {

struct DecoderBoardInfo {
    int32_t decodeChannels = 0;
    int32_t displayChannels = 0;
    int32_t dspCount = 0;
    int32_t firstDecodeChannel = 0;
    int32_t firstDisplayChannel = 0;
    int32_t type = 0;
};

class IDecoderBoards {
public:
    virtual ~IDecoderBoards() = default;
    virtual std::vector<DecoderBoardInfo> boards() = 0;
};

// No boards.
IDecoderBoards& NoDecoderBoards();

} // namespace ox
