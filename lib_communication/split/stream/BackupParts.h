// What a backup in parts needs of the GOP messages it copies: how many bytes
// one adds to a finished MPEG-family track file, and how an open MPEG-1/2
// GOP is cut at a part boundary so that no picture is lost there; and the
// most a backup may need on its target.
#pragma once

#include <cstdint>
#include <vector>

namespace ox {

// Bytes of a finished part beyond its GOPs: the stream's end code, the
// info block (at most 1 KB) and the trailer.
inline constexpr int64_t kTrackPartOverheadBytes = 4 + 1024 + 24;

// The longest GOP the space a backup needs allows for, in pictures (two
// seconds at 25 pictures a second).
inline constexpr int64_t kLongestGopPictures = 50;

// The most a backup of the pictures `first` to `last` (in any order; equal
// ones count as one) of `pictureKb` kilobytes each may need on its target,
// in parts of `partSize` bytes (0: one file): per picture its bytes rounded
// up to whole kilobytes and the track's index and extension records, twice
// (while a part is finished they stand in the side files and in the part);
// for GOP tracks the whole GOPs around the range (the GOP before, when the
// range starts on pictures that refer to it); per part the track's own
// bytes, the side files' head and the key picture a later part repeats.
int64_t BackupSpaceNeeded(int64_t first, int64_t last, int32_t pictureKb, int64_t partSize, bool gops);

// Bytes the GOP message adds to a finished MPEG-family track file: its
// pictures' data, and an index and an extension record per picture. The
// message's length when it does not parse.
int64_t GopBytesInTrack(const std::vector<uint8_t>& message);

// An open MPEG-1/2 GOP (closed_gop and broken_link clear) whose key picture
// is followed by leading B pictures, which refer to the last anchor of the
// GOP before it. At a part boundary the earlier part ends with `lead` (the
// GOP's headers, key picture and leading B pictures: they decode there) and
// the later part starts with `rest` (the GOP without its leading B pictures,
// marked closed, the temporal references of its pictures lowered by their
// count). The key picture is in both parts. False, and both left empty,
// for any other GOP.
bool CutOpenGop(const std::vector<uint8_t>& message, std::vector<uint8_t>& lead, std::vector<uint8_t>& rest);

} // namespace ox
