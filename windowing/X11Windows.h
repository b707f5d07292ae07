// Windows of other processes on the X11 display.
#pragma once

#include <cstdint>

namespace oxp {

// True when the program runs on an X11 display and `window` names an
// existing window there; false on every other platform.
bool x11WindowExists(uint32_t window);

} // namespace oxp
