/*
 * Reads nested lists of tagged items that describe regions, and draws the outlines of their
 * rectangles and cell grids into a raw pixel buffer. drawRegions has readRegion fill a Region,
 * then drawRegion scales the rectangles to the target and leaves the grid to drawGrid; both paths
 * end in writePixel. Drawing starts only after a region has been read to its end, so a kind's
 * range may follow its rectangles. Entries that are too short or of an unknown type are skipped.
 * drawGrid uses the member m_marks as scratch memory, so one object cannot draw in two threads at
 * once.
 */
#include "render/picture/RegionRaster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/data/ByteStream.h"
#include "protocol/ParamList.h"

namespace ox {

namespace {

constexpr uint32_t kPlainRectColour = 0xFFFFFF;
constexpr uint32_t kAltRectColours[3] = {0xFFE000, 0x0000FF, 0xFF0000};
constexpr uint32_t kPlainGridColour = 0xFF00FF;
constexpr uint32_t kAltGridColour = 0xAAAAAA;

constexpr uint8_t kEntryRange = 1;     // kind's coordinate range, or a grid block
constexpr uint8_t kEntryRectangle = 2; // one rectangle, or the grid geometry
constexpr uint8_t kGeometryMarker = 1;

// Calls entry(data, length) for every tag-2153 entry (at least its type
// byte) of a nested list.
template <typename Entry>
void forEachEntry(const uint8_t* data, size_t length, Entry entry)
{
    CParamList list;
    if (!list.attach(data, length))
        return;
    do {
        if (list.getTag() == kRegionTagEntry && list.getItemLength() >= 1)
            entry(list.getItemData(), static_cast<size_t>(list.getItemLength()));
    } while (list.next());
}

// Walks a line along its longer axis, the other coordinate in 16.16 fixed
// point, and hands every point to plot.
template <typename Plot>
void walkLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Plot plot)
{
    const int64_t dx = int64_t{x2} - x1;
    const int64_t dy = int64_t{y2} - y1;
    const bool alongX = std::llabs(dx) >= std::llabs(dy);
    const int64_t length = std::max<int64_t>(alongX ? std::llabs(dx) : std::llabs(dy), 1);
    const int64_t step = alongX ? (dx < 0 ? -1 : 1) : (dy < 0 ? -1 : 1);
    const int64_t delta = alongX ? dy : dx;
    const int64_t slope = delta * 65536 / length;
    // The half added here makes the shift by 16 round to the nearest pixel. From (0,0) to (4,2)
    // the slope is 32768 and y runs 0, 1, 1, 2, 2.
    int64_t other = (int64_t{alongX ? y1 : x1} << 16) + 0x8000;
    int64_t main = alongX ? x1 : y1;
    const int64_t count = alongX ? std::llabs(dx) : std::llabs(dy);
    // Both ends are included and the longer axis moves by one each time, so no point comes twice,
    // which matters when pixels are XORed.
    for (int64_t i = 0; i <= count; ++i) {
        const int64_t o = other >> 16;
        if (alongX)
            plot(main, o);
        else
            plot(o, main);
        main += step;
        other += slope;
    }
}

// Reads a grid block; false when its header, check byte or length do not fit.
bool readGridBlock(const uint8_t* p, size_t length, uint8_t bits[128])
{
    if (length < kRegionGridBlockBytes)
        return false;
    static constexpr uint8_t kHead[5] = {0x1B, 'T', 0x01, 131, 0};
    if (std::memcmp(p, kHead, 5) != 0)
        return false;
    const uint8_t check = static_cast<uint8_t>(p[0] ^ p[1] ^ p[2] ^ p[3] ^ p[4]);
    if (p[5] != check)
        return false;
    // Bytes 6 to 8 are passed over unread. The 128 bytes hold 1024 bits, 32 for each of 32 rows as
    // isCellSet reads them. When the result is false, bits keeps its earlier content.
    std::memcpy(bits, p + 9, 128);
    return true;
}

} // namespace

CColorMasks::CColorMasks()
{
    set565(0xF800, 0x07E0, 0x001F);
}

// Takes any three masks of 1 to 8 adjacent bits, not only 5-6-5. For 07E0 the first loop counts a
// low bit of 5, the second a width of 6. On failure the old channels stay in use.
bool CColorMasks::set565(uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
    Channel next[3];
    const uint32_t masks[3] = {redMask, greenMask, blueMask};
    for (int i = 0; i < 3; ++i) {
        uint32_t m = masks[i];
        if (m == 0)
            return false;
        int low = 0;
        while (!(m & 1)) {
            m >>= 1;
            ++low;
        }
        int width = 0;
        while (m & 1) {
            m >>= 1;
            ++width;
        }
        if (m != 0 || width > 8 || low + width > 32)
            return false;
        next[i] = Channel{low, width};
    }
    std::copy(next, next + 3, m_channels);
    return true;
}

uint32_t CColorMasks::convert(uint32_t rgb) const
{
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t value = (rgb >> (16 - 8 * i)) & 0xFF;
        const Channel& c = m_channels[i];
        // Narrowing keeps the top bits: with the default masks FFE000 gives 255 >> 3 = 31 at bit
        // 11 and 224 >> 2 = 56 at bit 5, together FF00.
        const uint32_t scaled = c.width <= 8 ? value >> (8 - c.width) : value << (c.width - 8);
        out |= scaled << c.lowBit;
    }
    return out;
}

// What one region's list held. The defaults stand for absent items: number -1 matches no wanted
// number, and a grid without geometry uses ox 0, oy 12 and a scale of 1.
struct CRegionRaster::Region {
    int32_t number = -1;
    bool hasRange[3] = {false, false, false};
    int32_t rangeWidth[3] = {0, 0, 0};
    int32_t rangeHeight[3] = {0, 0, 0};
    std::vector<RegionRect> rects;
    bool hasGrid = false;
    uint8_t grid[128] = {};
    int64_t ox = 0;
    int64_t oy = 12;
    double tx = 1.0;
    double ty = 1.0;
};

namespace {

int kindOfTag(uint16_t tag)
{
    switch (tag) {
    case kRegionTagKind0: return 0;
    case kRegionTagKind1: return 1;
    case kRegionTagKind2: return 2;
    default: return -1;
    }
}

} // namespace

namespace {

template <typename Region>
void readRectangles(Region& region, int kind, const uint8_t* data, size_t length)
{
    forEachEntry(data, length, [&](const uint8_t* e, size_t n) {
        ByteReader r(e + 1, n - 1);
        // A later range for the same kind replaces the earlier one, while rectangles add up.
        if (e[0] == kEntryRange && r.need(4)) {
            region.hasRange[kind] = true;
            region.rangeWidth[kind] = r.u16();
            region.rangeHeight[kind] = r.u16();
        } else if (e[0] == kEntryRectangle && r.need(8)) {
            RegionRect rect;
            rect.left = r.u16();
            rect.top = r.u16();
            rect.right = r.u16();
            rect.bottom = r.u16();
            rect.kind = kind;
            region.rects.push_back(rect);
        }
    });
}

template <typename Region>
void readGridList(Region& region, const uint8_t* data, size_t length)
{
    forEachEntry(data, length, [&](const uint8_t* e, size_t n) {
        ByteReader r(e + 1, n - 1);
        if (e[0] == kEntryRange) {
            if (readGridBlock(e + 1, n - 1, region.grid))
                region.hasGrid = true;
        } else if (e[0] == kEntryRectangle && r.need(17) && r.u8() == kGeometryMarker) {
            // The 17 bytes are the marker and four 32-bit numbers. The first two are widened to 64
            // bits before the offset is applied, so extreme values cannot overflow.
            region.ox = int64_t{r.i32()} - 32;
            region.oy = int64_t{r.i32()} + 12;
            // Stored in millionths: 890000 gives a tx of 1.0, and 1050000 gives a ty of 1.0 below.
            region.tx = r.u32() * 1e-6 / 0.89;
            region.ty = r.u32() * 1e-6 / 1.05;
        }
    });
}

template <typename Region>
bool readRegion(Region& region, const uint8_t* data, size_t length)
{
    CParamList list;
    if (!list.attach(data, length))
        return false;
    do {
        const uint16_t tag = list.getTag();
        const uint8_t* item = list.getItemData();
        const size_t n = list.getItemLength();
        if (tag == kRegionTagNumber && n >= 2) {
            region.number = ByteReader(item, n).u16();
        } else if (const int kind = kindOfTag(tag); kind >= 0) {
            readRectangles(region, kind, item, n);
        } else if (tag == kRegionTagGridBlock) {
            // The item may be the block itself or a list that holds it, so both readings are
            // tried; a block that does not fit leaves the grid as it was.
            if (readGridBlock(item, n, region.grid))
                region.hasGrid = true;
            readGridList(region, item, n);
        } else if (tag == kRegionTagGridList) {
            readGridList(region, item, n);
        }
    } while (list.next());
    return true;
}

} // namespace

// Untagged data is a single region: wantedNumber is not looked at, and the result is 1 once it is
// read, even if nothing was drawn. Tagged data is a list of regions; a wantedNumber above 0 picks
// those with that number, 0 or less takes all.
int CRegionRaster::drawRegions(const uint8_t* data, size_t length, const RegionTarget& target, bool flip,
                               uint32_t kindMask, int bytesPerPixel, bool alternativeColours, int mode, bool tagged,
                               int wantedNumber)
{
    if (!data || !target.pixels || target.width <= 0 || target.height <= 0 || bytesPerPixel < 1 ||
        bytesPerPixel > 4)
        return 0;
    if (!tagged) {
        Region region;
        if (!readRegion(region, data, length))
            return 0;
        drawRegion(region, target, flip, kindMask, bytesPerPixel, alternativeColours, mode);
        return 1;
    }
    CParamList list;
    if (!list.attach(data, length))
        return 0;
    int drawn = 0;
    do {
        // In a do loop, continue goes to the condition, so list.next() still moves on.
        if (list.getTag() != kRegionTagRegion)
            continue;
        Region region;
        if (!readRegion(region, list.getItemData(), list.getItemLength()))
            continue;
        if (wantedNumber > 0 && wantedNumber != region.number)
            continue;
        drawRegion(region, target, flip, kindMask, bytesPerPixel, alternativeColours, mode);
        ++drawn;
    } while (list.next());
    return drawn;
}

void CRegionRaster::drawRegion(const Region& region, const RegionTarget& target, bool flip, uint32_t kindMask,
                               int bytesPerPixel, bool alternativeColours, int mode)
{
    if ((kindMask & kRegionGrid) && region.hasGrid)
        drawGrid(region, target, flip, bytesPerPixel, alternativeColours ? kAltGridColour : kPlainGridColour, mode);

    const int64_t w = target.width;
    const int64_t h = target.height;
    for (const RegionRect& r : region.rects) {
        const int k = r.kind;
        // A kind without a coordinate range (or with a range of 0) has no
        // place on the picture.
        if (!(kindMask & (1u << k)) || !region.hasRange[k] || region.rangeWidth[k] <= 0 ||
            region.rangeHeight[k] <= 0)
            continue;
        // The product is 64-bit. With a range of 352 and a target 704 wide, 176 lands on 352; a
        // right edge of 352 lands on 704, one past the last column, and drawLine leaves it out.
        const auto x0 = static_cast<int32_t>(r.left * w / region.rangeWidth[k]);
        const auto x1 = static_cast<int32_t>(r.right * w / region.rangeWidth[k]);
        auto y0 = static_cast<int32_t>(r.top * h / region.rangeHeight[k]);
        auto y1 = static_cast<int32_t>(r.bottom * h / region.rangeHeight[k]);
        // Rectangles of kind 0 count their rows from the bottom.
        const bool mirror = k == 0 ? !flip : flip;
        if (mirror) {
            y0 = target.height - 1 - y0;
            y1 = target.height - 1 - y1;
        }
        const uint32_t colour = alternativeColours ? kAltRectColours[k] : kPlainRectColour;
        drawLine(x0, y0, x1, y0, bytesPerPixel, colour, mode, target);
        drawLine(x0, y1, x1, y1, bytesPerPixel, colour, mode, target);
        // The vertical edges run between the horizontal ones, so that no
        // corner is written twice.
        const int32_t top = std::min(y0, y1);
        const int32_t bottom = std::max(y0, y1);
        if (bottom - top >= 2) {
            drawLine(x0, top + 1, x0, bottom - 1, bytesPerPixel, colour, mode, target);
            // A rectangle one column wide has a single vertical edge; drawing it twice in XOR mode
            // would erase it.
            if (x1 != x0)
                drawLine(x1, top + 1, x1, bottom - 1, bytesPerPixel, colour, mode, target);
        }
    }
}

void CRegionRaster::drawGrid(const Region& region, const RegionTarget& target, bool flip, int bytesPerPixel,
                             uint32_t colour, int mode)
{
    int64_t g[6];
    for (int i = 0; i < 6; ++i)
        g[i] = target.geometry[i];
    // The grid's place comes from the codec's geometry; without it there is
    // none.
    if (g[4] == 0 || g[5] == 0)
        return;
    const int64_t w = target.width;
    const int64_t h = target.height;
    // With geometry 352, 288, 0, 0, 352, 288, a 704 x 576 target and the region's defaults, left
    // is 14 * 704 / 352 = 28, top is 44 * 576 / 288 = 88, gw is 650 - 28 = 622 and gh is 536 - 88
    // = 448.
    const int64_t left = (region.ox - g[2] + 14) * w / g[4];
    const int64_t top = (region.oy - g[3] + 32) * h / g[5];
    const auto gw = static_cast<int64_t>(static_cast<double>((g[0] + region.ox - g[2] - 27) * w / g[4] - left) *
                                         region.tx);
    const auto gh = static_cast<int64_t>(static_cast<double>((g[1] + region.oy - g[3] - 32) * h / g[5] - top) *
                                         region.ty);
    // A grid that would lie far outside any picture is not drawn.
    constexpr int64_t kLimit = int64_t{1} << 24;
    // The bound also keeps the cell edges within 32 bits for the casts below and the line walks
    // short.
    if (std::llabs(left) > kLimit || std::llabs(top) > kLimit || std::llabs(gw) > kLimit || std::llabs(gh) > kLimit)
        return;

    // Edges of neighbouring cells share pixels. They are collected as marks first so that each
    // pixel is written once; in XOR mode a second write would undo the first.
    m_marks.assign(static_cast<size_t>(target.width) * static_cast<size_t>(target.height), 0);
    const auto rowOf = [&](int64_t y) { return static_cast<int32_t>(flip ? h - 1 - y : y); };
    for (int r = 0; r < kRegionGridCells; ++r) {
        // One cell's end and the next cell's start come from the same formula, so rounding leaves
        // no gap between them.
        const int64_t y0 = top + r * gh / kRegionGridCells;
        const int64_t y1 = top + (r + 1) * gh / kRegionGridCells;
        for (int c = 0; c < kRegionGridCells; ++c) {
            if (!isCellSet(region.grid, c, r, kRegionGridCells, kRegionGridCells))
                continue;
            const auto x0 = static_cast<int32_t>(left + c * gw / kRegionGridCells);
            const auto x1 = static_cast<int32_t>(left + (c + 1) * gw / kRegionGridCells);
            // Only edges towards a clear cell are drawn: the outline of each
            // group of set cells.
            if (!isCellSet(region.grid, c, r - 1, kRegionGridCells, kRegionGridCells))
                markLine(x0, rowOf(y0), x1, rowOf(y0), target.width, target.height);
            // isCellSet gives false outside the grid, so cells on its rim get their outer edge
            // without a special case.
            if (!isCellSet(region.grid, c - 1, r, kRegionGridCells, kRegionGridCells))
                markLine(x0, rowOf(y0), x0, rowOf(y1), target.width, target.height);
            if (!isCellSet(region.grid, c + 1, r, kRegionGridCells, kRegionGridCells))
                markLine(x1, rowOf(y0), x1, rowOf(y1), target.width, target.height);
            if (!isCellSet(region.grid, c, r + 1, kRegionGridCells, kRegionGridCells))
                markLine(x0, rowOf(y1), x1, rowOf(y1), target.width, target.height);
        }
    }
    size_t i = 0;
    for (int32_t y = 0; y < target.height; ++y)
        for (int32_t x = 0; x < target.width; ++x, ++i)
            if (m_marks[i])
                writePixel(x, y, bytesPerPixel, colour, mode, target);
}

// Points outside the target are dropped one by one, so no index leaves m_marks, which has width *
// height bytes.
void CRegionRaster::markLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width, int32_t height)
{
    walkLine(x1, y1, x2, y2, [&](int64_t x, int64_t y) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            m_marks[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = 1;
    });
}

void CRegionRaster::drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int bytesPerPixel, uint32_t colour,
                             int mode, const RegionTarget& target)
{
    walkLine(x1, y1, x2, y2, [&](int64_t x, int64_t y) {
        if (x >= 0 && x < target.width && y >= 0 && y < target.height)
            writePixel(static_cast<int32_t>(x), static_cast<int32_t>(y), bytesPerPixel, colour, mode, target);
    });
}

// x and y must lie inside the target already; drawLine and drawGrid see to that. Bytes go out low
// first, so blue comes before green and red in 3-byte and 4-byte pixels.
void CRegionRaster::writePixel(int32_t x, int32_t y, int bytesPerPixel, uint32_t colour, int mode,
                               const RegionTarget& target)
{
    if (!target.pixels || bytesPerPixel < 1 || bytesPerPixel > 4)
        return;
    const uint32_t value = bytesPerPixel < 3 ? masks.convert(colour) : colour;
    uint8_t* p = target.pixels + static_cast<int64_t>(y) * target.pitchBytes + static_cast<int64_t>(x) * bytesPerPixel;
    for (int i = 0; i < bytesPerPixel; ++i) {
        const auto b = static_cast<uint8_t>(value >> (8 * i));
        // Drawing the same pixel twice with XOR restores it. In 4-byte pixels the top byte of the
        // colour is 0, so XOR keeps the fourth byte and a plain write clears it.
        p[i] = mode == kRegionXor ? static_cast<uint8_t>(p[i] ^ b) : b;
    }
}

bool CRegionRaster::isCellSet(const uint8_t* bits, int column, int row, int columns, int rows)
{
    if (!bits || column < 0 || row < 0 || column >= columns || row >= rows)
        return false;
    // Rows are 32 bits long, lowest bit first, whatever columns says: column 5 in row 2 is index
    // 69, which is bit 5 of byte 8.
    const int index = column + 32 * row;
    if (index / 8 >= 128)
        return false;
    return (bits[index / 8] >> (index % 8)) & 1;
}

} // namespace ox
