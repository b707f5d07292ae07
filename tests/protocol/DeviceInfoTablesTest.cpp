/*
 * Pins the lookups that turn section names, track types, protocol levels and picture format codes
 * into one another, down to exact numbers. The tests loop over tables or ranges of inputs and
 * compare with literal results, so a changed entry shows as a mismatch. The lookups are free
 * functions called with plain values, so no test leaves state behind for the next.
 */
#include <gtest/gtest.h>

#include "protocol/DeviceInfoEntries.h"
#include "protocol/DeviceInfoTables.h"

namespace device_info_tables_test {

TEST(DeviceInfoTables, TrackTypeFromName)
{
    // Track letters do not follow the alphabet: S takes 4, so D, the fourth letter, is 5 and L is
    // 13. With the STrack prefix A is 32 and R is 49, S is 31, and T closes the gap at 50. TrackAB
    // gives 1, so a letter after the first is ignored.
    struct Case {
        const char* name;
        int32_t type;
    } cases[] = {
        {"TrackA", 1}, {"TrackC", 3}, {"TrackS", 4}, {"TrackD", 5}, {"TrackL", 13}, {"TrackM", -1},
        {"TrackY", 25}, {"TrackZ", 26}, {"Tracka", -1}, {"Track", -1}, {"TrackAB", 1},
        {"STrackA", 32}, {"STrackR", 49}, {"STrackS", 31}, {"STrackT", 50}, {"STrackY", 55},
        {"STrackZ", -1}, {"STrack", -1}, {"Info", -1}, {"", -1},
        // Names of other sections never read as a track.
        {"SearchItems", -1}, {"Sequenzer", -1}, {"Grabber", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackTypeFromName(c.name), c.type) << c.name;
}

TEST(DeviceInfoTables, TrackTypeClassesAndBits)
{
    // The rows 32, 33 and 55 follow 1 << (type - 32). Types 31 and 89 count as S tracks yet have
    // no bit, and type 4 is an S variant without being an S track.
    struct Case {
        int32_t type;
        int32_t cls;
        bool sTrack;
        bool sVariant;
        int32_t bit;
    } cases[] = {
        {0, 0, false, false, -1},   {1, 0, false, false, -1},  {3, 0, false, false, -1},
        {4, 1, false, true, -1},    {13, 0, false, false, -1}, {30, 0, false, false, -1},
        {31, 3, true, true, -1},    {32, 2, true, false, 1},   {33, 2, true, false, 2},
        {55, 2, true, false, 1 << 23}, {56, 0, false, false, -1}, {88, 0, false, false, -1},
        {89, 2, true, false, -1},   {90, 0, false, false, -1}, {-1, 0, false, false, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrackTypeClass(c.type), c.cls) << c.type;
        EXPECT_EQ(IsSTrackType(c.type), c.sTrack) << c.type;
        EXPECT_EQ(IsSVariantTrackType(c.type), c.sVariant) << c.type;
        EXPECT_EQ(STrackTypeBit(c.type), c.bit) << c.type;
    }
}

TEST(DeviceInfoTables, SectionNamesRoundTrip)
{
    // Every type that has a section name reads back from it; the per-camera
    // search tracks skip the letter S.
    int named = 0;
    for (int32_t type = -1; type <= 100; ++type) {
        std::string name = TrackTypeSectionName(type);
        if (name.empty())
            continue;
        // Without this count the loop would also pass if no type had a name.
        ++named;
        EXPECT_EQ(TrackTypeFromName(name), type) << name;
    }
    EXPECT_EQ(named, 13 + 1 + 24);
    EXPECT_EQ(TrackTypeSectionName(49), "STrackR");
    EXPECT_EQ(TrackTypeSectionName(50), "STrackT");
    // TrackY reads as 25, yet 25 has no name, so the round trip holds from type to name and back
    // but not for names in general.
    EXPECT_EQ(TrackTypeSectionName(25), "");
    EXPECT_EQ(TrackTypeSectionName(0), "");
}

TEST(DeviceInfoTables, MaxPictureRate)
{
    // The third argument matters in the rows starting with 2, 2: at 3 the result is 25 or 30, at 4
    // it drops to 12 or 15. Combinations without a rate of their own give 1, not 0.
    struct Case {
        int32_t r, k, p;
        int32_t pal, ntsc;
    } cases[] = {
        {1, 1, 0, 25, 30}, {2, 1, 0, 25, 30}, {3, 1, 0, 12, 25}, {4, 1, 0, 12, 25}, {5, 1, 0, 1, 1},
        {0, 1, 0, 1, 1},   {1, 2, 9, 25, 30}, {2, 2, 3, 25, 30}, {2, 2, 4, 12, 15}, {2, 2, 5, 12, 15},
        {3, 2, 0, 6, 7},   {4, 2, 0, 6, 7},   {5, 2, 0, 1, 1},   {1, 3, 0, 25, 30}, {2, 3, 0, 12, 15},
        {3, 3, 0, 1, 1},   {2, 4, 0, 12, 15}, {4, 4, 0, 1, 1},   {1, 5, 0, 25, 30}, {2, 5, 0, 6, 7},
        {3, 5, 0, 1, 1},   {1, 0, 0, 1, 1},   {1, 6, 0, 1, 1},   {2, -1, 0, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetMaxPictureRate(c.r, c.k, c.p, true), c.pal) << c.r << " " << c.k << " " << c.p;
        EXPECT_EQ(GetMaxPictureRate(c.r, c.k, c.p, false), c.ntsc) << c.r << " " << c.k << " " << c.p;
    }
}

TEST(DeviceInfoTables, FeatureBitsPerLevel)
{
    // No later level loses a bit: level 5 adds 0x81C to 0x2C3, which makes 0xADF, and a level far
    // above 7 keeps 0xFFF.
    struct Case {
        int32_t level;
        uint32_t bits;
    } cases[] = {
        {-5, 0}, {0, 0}, {1, 0x1}, {2, 0x1}, {3, 0x2C3}, {4, 0x2C3}, {5, 0xADF},
        {6, 0xFDF}, {7, 0xFFF}, {30004, 0xFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeatureBitsForLevel(c.level), c.bits) << c.level;
    // The relay cycle settings come with level 5.
    EXPECT_FALSE(FeatureBitsForLevel(4) & 0x8);
    EXPECT_TRUE(FeatureBitsForLevel(5) & 0x8);
}

TEST(DeviceInfoTables, PictureFormatNames)
{
    const char* names[] = {"CIFQQ", "CIFQ", "CIF", "CIF2", "CIFD", "CIF4", "CIFQCIF", "CIFQQCIF"};
    for (int32_t code = 0; code < 8; ++code) {
        EXPECT_STREQ(PictureFormatName(code), names[code]);
        EXPECT_EQ(PictureFormatFromName(names[code]), code);
    }
    // A code outside 0 to 7 gives a null pointer, so a caller must test the result before using it
    // as text.
    EXPECT_EQ(PictureFormatName(-1), nullptr);
    EXPECT_EQ(PictureFormatName(8), nullptr);
    EXPECT_EQ(PictureFormatFromName("cif"), -1);
    EXPECT_EQ(PictureFormatFromName("CIF4 "), -1);
    EXPECT_EQ(PictureFormatFromName(""), -1);
}

}  // namespace device_info_tables_test
