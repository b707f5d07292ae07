// The board's built-in background picture: a wavelet picture whose 42 bands
// are all empty, shown when a split has nothing for the board.
#pragma once

#include <cstdint>
#include <vector>

namespace ox::boards {

const std::vector<uint8_t>& waveletBackground();

} // namespace ox::boards
