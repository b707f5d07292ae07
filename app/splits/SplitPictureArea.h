// The part of a split window that shows the picture the search rectangles
// refer to: the whole client rectangle, or in a Zentrix multi-camera view in
// playback the grid cell of the tracked camera. Toolkit-free.
#pragma once

#include <cstdint>
#include <string>

namespace ox {

struct PictureAreaRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PictureAreaRect&) const = default;
};

struct PictureAreaInput {
    int32_t clientWidth = 0, clientHeight = 0;
    bool zentrixPlayback = false; // "State" kSplitStateZentrix and "Mode" kSplitModePlayback
    int32_t gridSize = 1;         // of Zentrix/"SplitViewMode"
    std::string splitConfig;      // Zentrix/"SplitConfig": one character per cell, "1".."H" cameras 0..23
    int32_t cameras = 0;          // "Cameras" mask
    bool hasTrackEntry = false;   // the track entry exists with "CameraTracking"
    int32_t cameraTracking = 0;   // its "CameraTracking" mask
    int32_t trackedCamera = -1;
    int32_t shownCamera = 0;      // camera of the shown picture
};

struct PictureAreaResult {
    PictureAreaRect area;
    int32_t trackedCamera = -1;
    bool result = false;
    bool clearSearchRects = false; // no cell shows the tracked camera any more
};

// The picture area for the point (x, y) in client pixels; x = -1
// re-evaluates the tracked camera's cell.
PictureAreaResult ChoosePictureArea(const PictureAreaInput& in, int32_t x, int32_t y);

} // namespace ox
