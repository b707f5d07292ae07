// CResultEntry: one loaded group of pictures (GOP). Track objects fill it in
// CTrackAccess::ReadGop; the stream channel and the MPEG and header-and-data
// tracks keep GOPs in it too.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "tracks/records/GopIndex.h"

class CResultEntry {
public:
    static constexpr int kSetupMaxBytes = 256;

    CResultEntry() = default;

    // Empties the data and the entries, zeroes the description and the
    // set-up copy, clears the loaded flag.
    void Clear()
    {
        data.clear();
        entries.clear();
        description = GopDescription();
        loaded = 0;
        setup.fill(0);
        setupLength = 0;
        videoLength = 0;
        singlePicture = 0;
    }

    // Keeps up to kSetupMaxBytes of the GOP's decoder set-up block; returns
    // the bytes kept.
    int SetSetup(const uint8_t* bytes, int length)
    {
        if (!bytes || length <= 0) {
            setupLength = 0;
            return 0;
        }
        setupLength = length < kSetupMaxBytes ? length : kSetupMaxBytes;
        for (int i = 0; i < setupLength; ++i)
            setup[static_cast<size_t>(i)] = bytes[i];
        return setupLength;
    }

    CByteBuffer data;                       // the GOP's compressed pictures
    std::vector<GopFrameEntry> entries;     // one per picture, positions relative to data
    GopDescription description;
    uint8_t loaded = 0;                     // set once data holds the GOP's bytes
    std::array<uint8_t, kSetupMaxBytes> setup{};
    int32_t setupLength = 0;
    int32_t videoLength = 0;   // "MP2V", "MP4V": bytes of the video part, which comes first
    uint8_t singlePicture = 0; // nonzero: the GOP is shown as one single picture
};
