// The wavelet decoder board as a split picture reaches it: a linked split
// hands its wavelet pictures to the board, which shows them itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ox {

class IWaveletBoard {
public:
    virtual ~IWaveletBoard() = default;
    virtual void submitPicture(int split, const uint8_t* frame, size_t length) = 0;
    virtual void clearPicture() = 0;
    virtual bool active() const = 0;
};

// The board of a program without one: never active.
IWaveletBoard& NoWaveletBoard();

} // namespace ox
