// Tags of the recorder's region data: the regions a picture's information
// and a search filter carry, read by the picture records and drawn by the
// region raster.
#pragma once

#include <cstdint>

namespace ox {

enum RegionTag : uint16_t {
    kRegionTagRegion = 2020,
    kRegionTagNumber = 2042,
    kRegionTagEntry = 2153,
    kRegionTagKind2 = 10000,
    kRegionTagGridBlock = 10005,
    kRegionTagGridList = 10010,
    kRegionTagKind1 = 10020,
    kRegionTagKind0 = 10030,
};

} // namespace ox
