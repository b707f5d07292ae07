// The picture information of a stream picture: filled from a GOP entry of
// the stream channel (date, numbers, names, data check, station texts and
// regions of the entry's tagged list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tracks/records/PictureInfo.h"

class CResultEntry;

static constexpr uint16_t kStreamInfoVersion = 119;

// Fills `info` from entry `entryIndex` of `gop`. `stationNumber` is the
// picture number at which the station texts were read. `cameraNames` is the
// GOP's camera-name list (null: none; the GOP's camera name is taken). A
// data check that fails marks every entry of the GOP modified; an entry
// whose data lies outside the GOP's bytes counts as modified.
void FillStreamPictureInfo(CPictureInfo& info, int64_t& stationNumber, CResultEntry& gop, size_t entryIndex,
                           const std::vector<std::string>* cameraNames);
// False for no other; true when camera number, camera name, information
// line, flags or the modified mark differ.
bool StreamPictureInfoDiffers(const CPictureInfo& info, const CPictureInfo* other);

class CStreamPictureInfo : public CPictureInfo {
public:
    static constexpr size_t kEntryListBytes = 180; // the entry's tagged list area
    static constexpr int64_t kStationKeepPictures = 20;

    // FillStreamPictureInfo with this one's station number.
    void fromGopEntry(CResultEntry& gop, size_t entryIndex, const std::vector<std::string>* cameraNames);

    bool differsFrom(const CStreamPictureInfo* other) const;

    // Empty: no camera name and day 0.
    bool isEmpty() const { return cameraName.empty() && day == 0; }

    // The picture number at which the station texts were read.
    int64_t stationNumber = 0;
};
