/*
 * Maps track names to numeric types, types to classes and names, and settings to rate limits and
 * feature bits, using constants and no shared state. A name's type comes from the single letter
 * after its prefix. TrackTypeSectionName goes the other way with ranges of its own, so a change to
 * the letter ranges has to be made in both directions. CCameraEntry relies on the classes when it
 * decides which type to keep.
 */
#include "protocol/DeviceInfoTables.h"

#include "protocol/DeviceInfoEntries.h"

namespace {

constexpr std::string_view kTrack = "Track";
constexpr std::string_view kSTrack = "STrack";

// Type of "Track" + letter, −1 for a letter without a track.
int32_t plainTrackType(char letter)
{
    if (letter >= 'A' && letter <= 'C')
        return 1 + (letter - 'A');
    if (letter == 'S')
        return 4;
    if (letter >= 'D' && letter <= 'L')
        return 5 + (letter - 'D');
    if (letter == 'Y')
        return 25;
    if (letter == 'Z')
        return 26;
    return -1;
}

// Type of "STrack" + letter; the per-camera letters skip S, the shared one.
int32_t searchTrackType(char letter)
{
    // Leaving S out keeps the per-camera types contiguous: R is 49 and T is 50, so 32 to 55 can
    // serve as bit positions in STrackTypeBit.
    if (letter >= 'A' && letter <= 'R')
        return 32 + (letter - 'A');
    if (letter == 'S')
        return 31;
    if (letter >= 'T' && letter <= 'Y')
        return 50 + (letter - 'T');
    return -1;
}

struct FeatureRow {
    uint32_t bit;
    int32_t minLevel;
};
constexpr FeatureRow kFeatures[] = {
    {0x1, 1}, {0x2, 3},   {0x4, 5},   {0x8, 5},   {0x10, 5},  {0x20, 7},
    {0x40, 3}, {0x80, 3}, {0x100, 6}, {0x200, 3}, {0x400, 6}, {0x800, 5},
};

} // namespace

int32_t TrackTypeFromName(std::string_view name)
{
    // The size test guards the letter access, so a bare "STrack" gives −1. Text after the letter
    // is ignored: "STrackT1" gives 50.
    if (name.starts_with(kSTrack) && name.size() > kSTrack.size())
        return searchTrackType(name[kSTrack.size()]);
    if (name.starts_with(kTrack) && name.size() > kTrack.size())
        return plainTrackType(name[kTrack.size()]);
    return -1;
}

int32_t TrackTypeClass(int32_t type)
{
    if (type == 4)
        return 1;
    if (type == 31)
        return 3;
    // Type 89 belongs to the per-camera class although no name maps to it, and it has no bit in
    // STrackTypeBit.
    if ((type >= 32 && type <= 55) || type == 89)
        return 2;
    return 0;
}

bool IsSTrackType(int32_t type)
{
    int32_t c = TrackTypeClass(type);
    return c == 2 || c == 3;
}

bool IsSVariantTrackType(int32_t type)
{
    int32_t c = TrackTypeClass(type);
    return c == 1 || c == 3;
}

int32_t STrackTypeBit(int32_t type)
{
    // Type 32 gives 0x1 and type 55 gives 0x800000, so a real bit is never negative and cannot be
    // confused with −1.
    if (type >= 32 && type <= 55)
        return static_cast<int32_t>(1u << (type - 32));
    return -1;
}

std::string TrackTypeSectionName(int32_t type)
{
    if (type >= 1 && type <= 3)
        return std::string(kTrack) + static_cast<char>('A' + type - 1);
    if (type == 4)
        return std::string(kTrack) + 'S';
    if (type >= 5 && type <= 13)
        return std::string(kTrack) + static_cast<char>('D' + type - 5);
    if (type == 31)
        return std::string(kSTrack) + 'S';
    if (type >= 32 && type <= 49)
        return std::string(kSTrack) + static_cast<char>('A' + type - 32);
    if (type >= 50 && type <= 55)
        return std::string(kSTrack) + static_cast<char>('T' + type - 50);
    return {};
}

int32_t GetMaxPictureRate(int32_t r, int32_t k, int32_t p, bool pal)
{
    // PAL and NTSC values of the rate steps.
    const int32_t full = pal ? 25 : 30;
    // Halves and quarters are rounded down to whole pictures.
    const int32_t half = pal ? 12 : 15;
    const int32_t quarter = pal ? 6 : 7;
    switch (k) {
    case ePicCifQ:
        if (r == 1 || r == 2)
            return full;
        if (r == 3 || r == 4)
            return pal ? 12 : 25;
        return 1;
    case ePicCif:
        if (r == 1)
            return full;
        // Only this case looks at p: under PAL, p = 3 allows 25 and p = 4 allows 12.
        if (r == 2)
            return p <= 3 ? full : half;
        if (r == 3 || r == 4)
            return quarter;
        return 1;
    case ePicCif2:
    case ePicCifD:
        if (r == 1)
            return full;
        if (r == 2)
            return half;
        return 1;
    case ePicCif4:
        if (r == 1)
            return full;
        if (r == 2)
            return quarter;
        return 1;
    // Formats without a case of their own, such as ePicCifQQ, get the lowest rate, 1.
    default:
        return 1;
    }
}

uint32_t FeatureBitsForLevel(int32_t level)
{
    // Levels are cumulative: level 3 collects 0x1, 0x2, 0x40, 0x80 and 0x200, giving 0x2C3, and a
    // level below 1 gives 0.
    uint32_t bits = 0;
    for (const auto& row : kFeatures)
        if (row.minLevel <= level)
            bits |= row.bit;
    return bits;
}
