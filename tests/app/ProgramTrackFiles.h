// Reading back the track files the program writes (recordings and backups)
// with the program's own track readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracks/formats/LocalTrackAccessKest.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/drives/WinFile.h"

namespace oxprog {

// The data of each GOP of an MPEG track file, in order; false when the file
// does not open as one.
inline bool trackGopData(const std::string& path, std::vector<std::vector<uint8_t>>& gops)
{
    gops.clear();
    CWinFile file;
    if (!file.Open(path.c_str(), CDataSource::eModeRead))
        return false;
    CMpegTrackAccess track;
    if (!track.Open(&file, 0))
        return false;
    int64_t position = 0;
    while (position < track.GetPictureCount()) {
        CResultEntry gop;
        const GopSummary s = track.ReadGop(position, gop, false);
        if (s.IsEmpty() || gop.data.length() == 0)
            break;
        gops.emplace_back(gop.data.data(), gop.data.data() + gop.data.length());
        position = s.end - track.GetFirst();
    }
    track.Close();
    return true;
}

// The GOPs of an MPEG track file, one after the other: an MPEG-2
// elementary stream (empty when the file does not open as a track).
inline std::vector<uint8_t> trackStream(const std::string& path)
{
    std::vector<std::vector<uint8_t>> gops;
    trackGopData(path, gops);
    std::vector<uint8_t> out;
    for (const auto& gop : gops)
        out.insert(out.end(), gop.begin(), gop.end());
    return out;
}

// The picture records of a local track file (the program's own recording),
// oldest first; false when the file does not open as one.
inline bool localTrackPictures(const std::string& path, std::vector<std::vector<uint8_t>>& pictures)
{
    pictures.clear();
    CWinFile file;
    if (!file.Open(path.c_str(), CDataSource::eModeRead))
        return false;
    CLocalTrackAccessKest track;
    if (!track.Open(&file, 0))
        return false;
    for (int32_t n = 0; n < track.GetPictureCount(); ++n) {
        if (!track.SetPosition(n) || !track.ReadPicture())
            break;
        pictures.emplace_back(track.GetBuffer(), track.GetBuffer() + track.GetLength());
    }
    track.Close();
    return true;
}

// The JPEG picture behind a picture record's 512-byte header and its 32-bit
// length; empty when the record holds none.
inline std::vector<uint8_t> jpegOf(const std::vector<uint8_t>& record)
{
    if (record.size() < 516)
        return {};
    const uint32_t length = record[512] | record[513] << 8 | record[514] << 16 | uint32_t{record[515]} << 24;
    if (length < 4 || length > record.size() - 516 || record[516] != 0xFF || record[517] != 0xD8)
        return {};
    return std::vector<uint8_t>(record.begin() + 516, record.begin() + 516 + length);
}

} // namespace oxprog
