// Stateless interpretation of the recorder's track type codes, its live
// picture-rate limits and its protocol-level feature table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Type code of a track section name: "Track" or "STrack" followed by a letter
// (only that letter is looked at after the prefix); −1 for anything else.
int32_t TrackTypeFromName(std::string_view sectionName);
// 1 for the shared track "TrackS", 3 for the shared search track, 2 for the
// per-camera search tracks (and type 89), 0 otherwise.
int32_t TrackTypeClass(int32_t type);
// A search track (shared or per camera).
bool IsSTrackType(int32_t type);
// A shared "S" track (plain or search).
bool IsSVariantTrackType(int32_t type);
// The camera bit of a per-camera search track, −1 for other types.
int32_t STrackTypeBit(int32_t type);
// The section name of a track type, empty when the type has none.
std::string TrackTypeSectionName(int32_t type);

// The highest live picture rate at live resolution r, for a camera whose
// largest recording format is k and largest recording picture rate p.
int32_t GetMaxPictureRate(int32_t r, int32_t k, int32_t p, bool pal);

// The feature bits a recorder of this protocol level supports.
uint32_t FeatureBitsForLevel(int32_t level);
