// What a split shows: the values of its folder's "State" and "Mode".
#pragma once

#include <cstdint>

namespace ox {

enum SplitState : int32_t {
    kSplitStateNone = 0,
    kSplitStateRecorder = 1, // connected to a recorder
    kSplitStateLocal = 2,    // playing a local medium
    kSplitStateZentrix = 3,  // connected to a Zentrix server
};

// The value of the folder's "Mode" (and of its copy "Connection/Mode").
enum SplitMode : int32_t {
    kSplitModeLive = 0,
    kSplitModePlayback = 1,
};

} // namespace ox
