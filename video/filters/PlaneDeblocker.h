// Sharpening of the planes of wavelet pictures, in place.
#pragma once

#include <cstdint>

#include "video/filters/DeblockPicture.h"
#include "video/filters/PlaneFilter.h"

// Used by one thread at a time.
class CPlaneDeblocker {
public:
    CPlaneDeblocker() = default;
    ~CPlaneDeblocker() { release(); }
    CPlaneDeblocker(const CPlaneDeblocker&) = delete;
    CPlaneDeblocker& operator=(const CPlaneDeblocker&) = delete;

    // The largest plane it will sharpen; allocates nothing.
    void init(const PlaneDeblockerParams& params, int width, int height);
    // A PictureFilterResult.
    int allocate();
    void release();
    void setParams(const PlaneDeblockerParams& params);
    // Sharpens the plane's width and height rounded down to multiples of 8;
    // PictureFilterTooLarge (and nothing done) when that is larger than the
    // set-up size, PictureFilterNoMemory when not allocated.
    int processPlane(uint8_t* plane, int pitch, int width, int height);
    // Y (width x height), then with chromaSharpen U and V of 4:2:2 pictures
    // (width / 2 x height); the first nonzero result.
    int process(uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v, int vPitch, int width, int height);

    const PlaneDeblockerParams& params() const { return m_params; }

private:
    PlaneDeblockerParams m_params;
    uint8_t* m_lineBuffer = nullptr;
    int m_width = 0, m_height = 0;
};
