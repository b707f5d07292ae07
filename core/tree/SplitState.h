// What a split shows: the value of its folder's "State".
#pragma once

#include <cstdint>

namespace ox {

enum SplitState : int32_t {
    kSplitStateNone = 0,
    kSplitStateRecorder = 1, // connected to a recorder
    kSplitStateLocal = 2,    // playing a local medium
    kSplitStateZentrix = 3,  // connected to a Zentrix server
};

} // namespace ox
