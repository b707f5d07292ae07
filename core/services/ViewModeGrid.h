// The number of cameras per row of a Zentrix multi-camera picture, by the
// split's view mode.
#pragma once

#include <cstdint>

// 2 for modes 2 and 6, 3 for 3 and 7, 4 for 4 and 8, 5 for 5 and 9, else 1.
int32_t GridSizeOfViewMode(int32_t viewMode);
