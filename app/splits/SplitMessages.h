// Messages the split windows post to the main frame.
#pragma once

#include <cstdint>

#include "core/services/WindowPoster.h"

namespace ox {

// "Select split" (wParam: add to the selection, lParam: the split).
constexpr uint32_t kMsgSelectSplit = kWmUser + 3;
// Full screen on or off.
constexpr uint32_t kMsgToggleScreenMode = kWmUser + 9;

} // namespace ox
