// What the mouse and the control panels do with a split: the split window's
// operation mode. The numbers are kept in presets (SplitInfo/State) and the
// information blocks other programs read.
#pragma once

#include <cstdint>

namespace ox {

enum SplitOperationMode : int32_t {
    kModeNormal = 0,
    kModeBackup = 1,            // a backup of the played track is set up or runs
    kModeCameraControl = 2,     // the panels steer the split's camera
    kModePictureProcessing = 3, // the still picture is adjusted
    kModeTour = 4,              // a virtual tour runs in the split
    kModeZentrix = 5,           // connected to a Zentrix server
    kModeSearch = 6,            // search rectangles are drawn into the picture
    kModeZentrixTrack = 7,      // a Zentrix track opened from disk
};

} // namespace ox
