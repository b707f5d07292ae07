#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "protocol/ParamList.h"
#include "render/picture/RegionRaster.h"

namespace region_raster_test {

using ox::CColorMasks;
using ox::CRegionRaster;
using ox::RegionTarget;

namespace {

// A picture in memory of 1 to 4 bytes per pixel.
struct Raster {
    Raster(int32_t w, int32_t h, int bpp, uint8_t fill = 0) : width(w), height(h), bytes(bpp)
    {
        pitch = (w * bpp + 3) / 4 * 4;
        memory.assign(static_cast<size_t>(pitch * h), fill);
    }
    RegionTarget target(std::initializer_list<int32_t> geometry = {169, 192, 14, 44, 128, 128})
    {
        RegionTarget t;
        t.pixels = memory.data();
        t.width = width;
        t.height = height;
        t.pitchBytes = pitch;
        int i = 0;
        for (int32_t g : geometry)
            t.geometry[i++] = g;
        return t;
    }
    uint32_t at(int32_t x, int32_t y) const
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint32_t>(memory[static_cast<size_t>(y * pitch + x * bytes + i)]) << (8 * i);
        return v;
    }
    std::set<std::pair<int, int>> setPixels() const
    {
        std::set<std::pair<int, int>> out;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (at(x, y))
                    out.insert({x, y});
        return out;
    }
    int32_t width, height, pitch;
    int bytes;
    std::vector<uint8_t> memory;
};

// The outline of an inclusive rectangle.
std::set<std::pair<int, int>> outline(int x0, int y0, int x1, int y1)
{
    std::set<std::pair<int, int>> out;
    for (int x = x0; x <= x1; ++x) {
        out.insert({x, y0});
        out.insert({x, y1});
    }
    for (int y = y0; y <= y1; ++y) {
        out.insert({x0, y});
        out.insert({x1, y});
    }
    return out;
}

std::vector<uint8_t> gridBlock(const std::vector<std::pair<int, int>>& cells, bool goodCheck = true)
{
    std::vector<uint8_t> b = {0x1B, 'T', 0x01, 131, 0};
    b.push_back(static_cast<uint8_t>((b[0] ^ b[1] ^ b[2] ^ b[3] ^ b[4]) ^ (goodCheck ? 0 : 1)));
    b.insert(b.end(), {0, 0, 0});
    b.resize(b.size() + 128, 0);
    for (auto [c, r] : cells) {
        const int i = c + 32 * r;
        b[9 + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    }
    return b;
}

std::vector<uint8_t> entry(uint8_t type, std::initializer_list<uint16_t> values)
{
    std::vector<uint8_t> e = {type};
    for (uint16_t v : values) {
        e.push_back(static_cast<uint8_t>(v));
        e.push_back(static_cast<uint8_t>(v >> 8));
    }
    return e;
}

// The nested list of one rectangle kind.
void addKind(CParamListWriter& region, uint16_t tag, bool withRange, uint16_t w, uint16_t h,
             const std::vector<std::array<uint16_t, 4>>& rects)
{
    CParamListWriter list;
    if (withRange) {
        auto e = entry(1, {w, h});
        list.add(ox::kRegionTagEntry, e.size(), e.data());
    }
    for (const auto& r : rects) {
        auto e = entry(2, {r[0], r[1], r[2], r[3]});
        list.add(ox::kRegionTagEntry, e.size(), e.data());
    }
    region.addList(tag, list);
}

std::vector<uint8_t> bytesOf(const CParamListWriter& w)
{
    return std::vector<uint8_t>(w.getData(), w.getData() + w.getLength());
}

std::vector<uint8_t> gridRegion(const std::vector<std::pair<int, int>>& cells)
{
    CParamListWriter region;
    auto g = gridBlock(cells);
    region.add(ox::kRegionTagGridBlock, g.size(), g.data());
    return bytesOf(region);
}

// With geometry {169, 192, 14, 44, 128, 128} the grid covers a 128 x 128
// picture in cells of 4 x 4 pixels.
constexpr uint32_t kAllKinds = ox::kRegionKind0 | ox::kRegionKind1 | ox::kRegionKind2 | ox::kRegionGrid;

} // namespace

TEST(RegionGrid, OneCellIsAClosedSquareAndTwoNeighboursOneOutline)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> cells;
        std::set<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {"one cell", {{3, 5}}, outline(12, 20, 16, 24)},
        {"two side by side", {{3, 5}, {4, 5}}, outline(12, 20, 20, 24)},
        {"two stacked", {{3, 5}, {3, 6}}, outline(12, 20, 16, 28)},
        {"corner of the grid", {{0, 0}}, outline(0, 0, 4, 4)},
    };
    for (const Case& c : cases) {
        for (int mode : {ox::kRegionSet, ox::kRegionXor}) {
            Raster r(128, 128, 4);
            CRegionRaster raster;
            auto data = gridRegion(c.cells);
            EXPECT_EQ(raster.drawRegions(data.data(), data.size(), r.target(), false, ox::kRegionGrid, 4, false, mode,
                                         false, -1),
                      1);
            EXPECT_EQ(r.setPixels(), c.expected) << c.name << " mode " << mode;
            EXPECT_EQ(r.at(c.expected.begin()->first, c.expected.begin()->second), 0xFF00FFu) << c.name;
        }
    }
}

TEST(RegionGrid, FlipMirrorsRowsAndTheAlternativeColourIsGrey)
{
    Raster r(128, 128, 4);
    CRegionRaster raster;
    auto data = gridRegion({{0, 0}});
    raster.drawRegions(data.data(), data.size(), r.target(), true, ox::kRegionGrid, 4, true, ox::kRegionSet, false,
                       -1);
    EXPECT_EQ(r.setPixels(), outline(0, 123, 4, 127));
    EXPECT_EQ(r.at(0, 127), 0xAAAAAAu);
}

TEST(RegionGrid, BadBlocksAndMissingGeometryDrawNothing)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::initializer_list<int32_t> geometry;
    };
    auto badCheck = gridBlock({{1, 1}}, false);
    CParamListWriter bad;
    bad.add(ox::kRegionTagGridBlock, badCheck.size(), badCheck.data());
    auto shortBlock = gridBlock({{1, 1}});
    shortBlock.resize(100);
    CParamListWriter cut;
    cut.add(ox::kRegionTagGridBlock, shortBlock.size(), shortBlock.data());
    const Case cases[] = {
        {"check byte", bytesOf(bad), {169, 192, 14, 44, 128, 128}},
        {"block cut short", bytesOf(cut), {169, 192, 14, 44, 128, 128}},
        {"x divisor 0", gridRegion({{1, 1}}), {169, 192, 14, 44, 0, 128}},
        {"y divisor 0", gridRegion({{1, 1}}), {169, 192, 14, 44, 128, 0}},
        {"base codec geometry", gridRegion({{1, 1}}), {128, 128, 128, 128, 0, 0}},
    };
    for (const Case& c : cases) {
        Raster r(128, 128, 4);
        CRegionRaster raster;
        raster.drawRegions(c.data.data(), c.data.size(), r.target(c.geometry), false, kAllKinds, 4, false,
                           ox::kRegionXor, false, -1);
        EXPECT_TRUE(r.setPixels().empty()) << c.name;
    }
}

TEST(RegionGrid, GridListCarriesBlockAndGeometry)
{
    // Geometry (x origin 32, y origin 0, cells of 0.89 x 1.05 millionths
    // scaled to 1.0) equals the defaults; a list of type-1 and type-2 entries.
    CParamListWriter inner;
    auto g = gridBlock({{2, 2}});
    std::vector<uint8_t> e1 = {1};
    e1.insert(e1.end(), g.begin(), g.end());
    inner.add(ox::kRegionTagEntry, e1.size(), e1.data());
    std::vector<uint8_t> e2 = {2, 1};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            e2.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(32);
    put32(static_cast<uint32_t>(-12 + 12)); // y origin 0 gives oy 12
    put32(890000);
    put32(1050000);
    inner.add(ox::kRegionTagEntry, e2.size(), e2.data());
    CParamListWriter region;
    region.addList(ox::kRegionTagGridList, inner);
    auto data = bytesOf(region);
    Raster r(128, 128, 4);
    CRegionRaster raster;
    raster.drawRegions(data.data(), data.size(), r.target(), false, ox::kRegionGrid, 4, false, ox::kRegionSet, false,
                       -1);
    EXPECT_EQ(r.setPixels(), outline(8, 8, 12, 12));
}

TEST(RegionRects, KindsScaleMirrorAndNeedARange)
{
    struct Case {
        const char* name;
        uint16_t tag;
        bool range;
        uint32_t mask;
        bool flip;
        std::set<std::pair<int, int>> expected;
    };
    // Range 256 x 256 on a 128 x 128 picture: (20, 40)-(60, 100) -> (10, 20)-(30, 50).
    const Case cases[] = {
        {"kind 2", ox::kRegionTagKind2, true, ox::kRegionKind2, false, outline(10, 20, 30, 50)},
        {"kind 1 flipped", ox::kRegionTagKind1, true, ox::kRegionKind1, true, outline(10, 127 - 50, 30, 127 - 20)},
        {"kind 0 counts rows from the bottom", ox::kRegionTagKind0, true, ox::kRegionKind0, false,
         outline(10, 127 - 50, 30, 127 - 20)},
        {"kind 0 flipped", ox::kRegionTagKind0, true, ox::kRegionKind0, true, outline(10, 20, 30, 50)},
        {"kind not in the mask", ox::kRegionTagKind2, true, ox::kRegionKind1 | ox::kRegionGrid, false, {}},
        {"kind without range", ox::kRegionTagKind2, false, kAllKinds, false, {}},
    };
    for (const Case& c : cases) {
        CParamListWriter region;
        addKind(region, c.tag, c.range, 256, 256, {{20, 40, 60, 100}});
        auto data = bytesOf(region);
        Raster r(128, 128, 4);
        CRegionRaster raster;
        raster.drawRegions(data.data(), data.size(), r.target(), c.flip, c.mask, 4, false, ox::kRegionXor, false, -1);
        EXPECT_EQ(r.setPixels(), c.expected) << c.name;
    }
}

TEST(RegionRects, ZeroRangeDrawsNothing)
{
    CParamListWriter region;
    addKind(region, ox::kRegionTagKind2, true, 0, 256, {{20, 40, 60, 100}});
    addKind(region, ox::kRegionTagKind1, true, 256, 0, {{20, 40, 60, 100}});
    auto data = bytesOf(region);
    Raster r(128, 128, 4);
    CRegionRaster raster;
    raster.drawRegions(data.data(), data.size(), r.target(), false, kAllKinds, 4, false, ox::kRegionXor, false, -1);
    EXPECT_TRUE(r.setPixels().empty());
}

TEST(RegionRects, AlternativeColoursPerKind)
{
    const uint32_t expected[3] = {0xFFE000, 0x0000FF, 0xFF0000};
    const uint16_t tags[3] = {ox::kRegionTagKind0, ox::kRegionTagKind1, ox::kRegionTagKind2};
    for (int k = 0; k < 3; ++k) {
        CParamListWriter region;
        addKind(region, tags[k], true, 128, 128, {{10, 10, 20, 20}});
        auto data = bytesOf(region);
        Raster r(128, 128, 4);
        CRegionRaster raster;
        raster.drawRegions(data.data(), data.size(), r.target(), k == 0, kAllKinds, 4, true, ox::kRegionSet, false,
                           -1);
        EXPECT_EQ(r.at(10, 10), expected[k]) << k;
        Raster plain(128, 128, 4);
        raster.drawRegions(data.data(), data.size(), plain.target(), k == 0, kAllKinds, 4, false, ox::kRegionSet,
                           false, -1);
        EXPECT_EQ(plain.at(10, 10), 0xFFFFFFu) << k;
    }
}

TEST(RegionRects, SixteenBitTargetsTakeTheirColoursFromTheMasks)
{
    CParamListWriter region;
    addKind(region, ox::kRegionTagKind0, true, 128, 128, {{10, 10, 20, 20}});
    auto data = bytesOf(region);
    struct Case {
        uint32_t r, g, b;
        bool alternative;
        uint32_t expected;
    };
    const Case cases[] = {
        {0xF800, 0x07E0, 0x001F, false, 0xFFFF}, // white in 5:6:5
        {0x7C00, 0x03E0, 0x001F, false, 0x7FFF}, // white in 5:5:5
        {0x7C00, 0x03E0, 0x001F, true, (31u << 10) | (28u << 5)}, // 0xFFE000 in 5:5:5
        {0xF800, 0x07E0, 0x001F, true, (31u << 11) | (56u << 5)},
    };
    for (const Case& c : cases) {
        Raster r(128, 128, 2);
        CRegionRaster raster;
        ASSERT_TRUE(raster.masks.set565(c.r, c.g, c.b));
        raster.drawRegions(data.data(), data.size(), r.target(), true, kAllKinds, 2, c.alternative, ox::kRegionSet,
                           false, -1);
        EXPECT_EQ(r.at(10, 10), c.expected) << std::hex << c.r;
    }
}

TEST(RegionMasks, RefusesBadMasks)
{
    struct Case {
        uint32_t r, g, b;
        bool ok;
    };
    const Case cases[] = {
        {0xF800, 0x07E0, 0x001F, true}, {0x7C00, 0x03E0, 0x001F, true}, {0, 0x07E0, 0x001F, false},
        {0xF800, 0x0F0F, 0x001F, false}, {0xF800, 0x07E0, 0x1FF, false}, {0xFF0000, 0xFF00, 0xFF, true},
    };
    for (const Case& c : cases) {
        CColorMasks masks;
        EXPECT_EQ(masks.set565(c.r, c.g, c.b), c.ok) << std::hex << c.r << " " << c.g << " " << c.b;
        if (!c.ok) {
            EXPECT_EQ(masks.convert(0xFFFFFF), 0xFFFFu); // unchanged 5:6:5
        }
    }
}

TEST(RegionRaster, XorTwiceRestoresEveryPicture)
{
    std::mt19937 rng(47);
    for (int bpp : {1, 2, 3, 4}) {
        for (bool alternative : {false, true}) {
            for (int round = 0; round < 4; ++round) {
                CParamListWriter region;
                std::vector<std::pair<int, int>> cells;
                for (int i = 0; i < 60; ++i)
                    cells.push_back({static_cast<int>(rng() % 32), static_cast<int>(rng() % 32)});
                auto g = gridBlock(cells);
                region.add(ox::kRegionTagGridBlock, g.size(), g.data());
                const uint16_t tags[3] = {ox::kRegionTagKind0, ox::kRegionTagKind1, ox::kRegionTagKind2};
                for (uint16_t tag : tags) {
                    std::vector<std::array<uint16_t, 4>> rects;
                    for (int i = 0; i < 5; ++i)
                        rects.push_back({static_cast<uint16_t>(rng() % 400), static_cast<uint16_t>(rng() % 400),
                                         static_cast<uint16_t>(rng() % 400), static_cast<uint16_t>(rng() % 400)});
                    addKind(region, tag, true, 300, 300, rects);
                }
                auto data = bytesOf(region);
                Raster r(97, 83, bpp);
                for (auto& b : r.memory)
                    b = static_cast<uint8_t>(rng());
                const auto before = r.memory;
                CRegionRaster raster;
                const auto target = r.target({150, 160, 14, 44, 97, 83});
                const bool flip = round & 1;
                raster.drawRegions(data.data(), data.size(), target, flip, kAllKinds, bpp, alternative, ox::kRegionXor,
                                   false, -1);
                EXPECT_NE(r.memory, before);
                raster.drawRegions(data.data(), data.size(), target, flip, kAllKinds, bpp, alternative, ox::kRegionXor,
                                   false, -1);
                EXPECT_EQ(r.memory, before) << "bpp " << bpp << " alternative " << alternative;
            }
        }
    }
}

TEST(RegionRaster, TaggedRegionsAreChosenByNumber)
{
    auto numbered = [](uint16_t number, uint16_t left) {
        CParamListWriter region;
        region.addU16(ox::kRegionTagNumber, number);
        addKind(region, ox::kRegionTagKind2, true, 128, 128, {{left, 10, static_cast<uint16_t>(left + 5), 20}});
        return bytesOf(region);
    };
    CParamListWriter outer;
    auto a = numbered(1, 10);
    auto b = numbered(2, 50);
    outer.add(ox::kRegionTagRegion, a.size(), a.data());
    outer.add(ox::kRegionTagRegion, b.size(), b.data());
    outer.addU16(ox::kRegionTagNumber, 7); // not a region
    auto data = bytesOf(outer);
    struct Case {
        int wanted;
        int drawn;
        bool first, second;
    };
    const Case cases[] = {{-1, 2, true, true}, {0, 2, true, true}, {2, 1, false, true}, {1, 1, true, false},
                          {3, 0, false, false}};
    for (const Case& c : cases) {
        Raster r(128, 128, 4);
        CRegionRaster raster;
        EXPECT_EQ(raster.drawRegions(data.data(), data.size(), r.target(), false, kAllKinds, 4, false, ox::kRegionSet,
                                     true, c.wanted),
                  c.drawn);
        EXPECT_EQ(r.at(10, 10) != 0, c.first) << c.wanted;
        EXPECT_EQ(r.at(50, 10) != 0, c.second) << c.wanted;
    }
}

TEST(RegionRaster, NestedListRunningPastItsItemIsIgnored)
{
    CParamListWriter region;
    addKind(region, ox::kRegionTagKind2, true, 128, 128, {{10, 10, 20, 20}});
    auto data = bytesOf(region);
    // The nested list's rectangle entry claims more bytes than its item holds.
    // Layout: item head (4), inner range entry (4 + 5), inner rect entry head.
    const size_t rectHead = 4 + 4 + 5;
    data[rectHead] = 200;
    Raster r(128, 128, 4);
    CRegionRaster raster;
    raster.drawRegions(data.data(), data.size(), r.target(), false, kAllKinds, 4, false, ox::kRegionSet, false, -1);
    EXPECT_TRUE(r.setPixels().empty());
    const uint8_t junk[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(raster.drawRegions(junk, sizeof junk, r.target(), false, kAllKinds, 4, false, ox::kRegionSet, true, -1),
              0);
}

TEST(RegionLine, StepsAlongTheLongerAxisAndClips)
{
    struct Case {
        int x1, y1, x2, y2;
        std::set<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {1, 0, 2, 3, {{1, 0}, {1, 1}, {2, 2}, {2, 3}}},
        {2, 2, 2, 2, {{2, 2}}},
        {-2, 1, 1, 1, {{0, 1}, {1, 1}}},
        {6, 6, 9, 9, {{6, 6}, {7, 7}}},
    };
    for (const Case& c : cases) {
        Raster r(8, 8, 4);
        CRegionRaster raster;
        raster.drawLine(c.x1, c.y1, c.x2, c.y2, 4, 0x123456, ox::kRegionSet, r.target());
        EXPECT_EQ(r.setPixels(), c.expected) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
    }
}

TEST(RegionRaster, CellsOutsideTheGridAreClear)
{
    std::vector<uint8_t> bits(128, 0xFF);
    EXPECT_TRUE(CRegionRaster::isCellSet(bits.data(), 31, 31, 32, 32));
    EXPECT_FALSE(CRegionRaster::isCellSet(bits.data(), 32, 0, 32, 32));
    EXPECT_FALSE(CRegionRaster::isCellSet(bits.data(), 0, -1, 32, 32));
    EXPECT_FALSE(CRegionRaster::isCellSet(bits.data(), 5, 5, 4, 32));
    EXPECT_FALSE(CRegionRaster::isCellSet(nullptr, 0, 0, 32, 32));
}

}  // namespace region_raster_test
