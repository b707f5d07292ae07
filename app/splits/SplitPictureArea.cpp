/*
 * Decides which rectangle of a split window the search rectangles refer to. Outside a Zentrix
 * multi-camera playback it is the whole client area; inside one, a point picks a grid cell and x =
 * -1 looks up the tracked camera's cell again. ChoosePictureArea changes nothing itself: the
 * caller stores the returned camera and empties the rectangles when told to.
 */
#include "app/splits/SplitPictureArea.h"

namespace ox {

namespace {

constexpr char kFirstCamera = '1'; // camera 0
constexpr char kLastCamera = 'H';  // camera 23

// The camera of a cell character, or -1.
int32_t cameraOf(const std::string& config, int32_t cell)
{
    if (cell < 0 || static_cast<size_t>(cell) >= config.size())
        return -1;
    const char ch = config[static_cast<size_t>(cell)];
    return ch >= kFirstCamera && ch <= kLastCamera ? ch - kFirstCamera : -1;
}

bool bitSet(int32_t mask, int32_t camera)
{
    return ((static_cast<uint32_t>(mask) >> camera) & 1u) != 0;
}

} // namespace

PictureAreaResult ChoosePictureArea(const PictureAreaInput& in, int32_t x, int32_t y)
{
    PictureAreaResult out;
    out.area = {0, 0, in.clientWidth, in.clientHeight};
    out.trackedCamera = in.trackedCamera;
    const int32_t g = in.gridSize;
    if (!in.zentrixPlayback || g <= 1) {
        out.trackedCamera = in.shownCamera;
        out.result = true;
        return out;
    }
    const int32_t cw = in.clientWidth / g, ch = in.clientHeight / g;
    auto cellRect = [&](int32_t k) {
        const int32_t left = (k % g) * cw, top = (k / g) * ch;
        return PictureAreaRect{left, top, left + cw, top + ch};
    };
    if (x == -1) {
        for (int32_t k = 0; k < g * g; ++k) {
            const int32_t camera = cameraOf(in.splitConfig, k);
            if (camera >= 0 && camera == in.trackedCamera && in.hasTrackEntry && bitSet(in.cameraTracking, camera)) {
                // The result stays false when the cell is found; on the x = -1 path true means
                // that tracking has ended.
                out.area = cellRect(k);
                return out;
            }
        }
        out.clearSearchRects = true;
        out.trackedCamera = -1;
        out.result = true;
        return out;
    }
    // A point outside the client rectangle or in a window too small for cells
    // lies in no cell.
    if (cw <= 0 || ch <= 0 || x < 0 || y < 0 || x >= in.clientWidth || y >= in.clientHeight)
        return out;
    const int32_t row = y / ch, column = x / cw;
    // The division can leave spare pixels at the right and bottom: 100 pixels in 3 columns give 33
    // each, so x = 99 falls in column 3, which does not exist.
    if (row >= g || column >= g)
        return out;
    const int32_t k = g * row + column;
    const int32_t camera = cameraOf(in.splitConfig, k);
    if (camera < 0 || !bitSet(in.cameras, camera) || !in.hasTrackEntry || !bitSet(in.cameraTracking, camera))
        return out;
    out.trackedCamera = camera;
    out.area = cellRect(k);
    out.result = true;
    return out;
}

} // namespace ox
