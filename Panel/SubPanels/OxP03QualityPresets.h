// The rules of the quality preset sub-panel, without widgets: which of the
// five presets the current split shows, the tooltip of each button, and the
// values a chosen preset writes. What a preset means follows the split's
// connection: the link type of a Zentrix link, a stream profile of an H.264
// camera, or the compression level of a plain live split.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class CDataTree;
class CTreeNode;

namespace ox {

constexpr int kQualityButtonCount = 5;
constexpr int kStreamProfileCount = 4;

struct StreamProfile {
    const char* name;
    int32_t resolution;
    int32_t bitRate; // bit/s
    int32_t palFps;
    int32_t ntscFps;
};

const std::array<StreamProfile, kStreamProfileCount>& StreamProfiles();

// Zentrix/Quality for a link type 0..3 (PSTN, ISDN, two-channel ISDN,
// LAN): 30 for an MPEG-4 server, else 5, 15, 20 or 28; -1 for other modes.
int ZentrixLinkQuality(int connectionMode, bool mpeg4);

// What the panel showed at its last refresh.
struct QualityFacts {
    int preset = -1; // the button on, -1 none (all disabled)
    int mode = -1;
    int state = -1;
    bool h264 = false;
    // H.264: per stream profile, its shown resolution name and frame rate.
    std::array<std::string, kStreamProfileCount> names;
    std::array<int32_t, kStreamProfileCount> fps{};

    // The change test of a refresh (the profile texts do not count).
    bool SameShown(const QualityFacts& o) const
    {
        return preset == o.preset && mode == o.mode && state == o.state && h264 == o.h264;
    }
};

// Reads the split folder and its recorder entry (either may be null); the
// caller holds the tree lock.
QualityFacts ReadQualityFacts(const CTreeNode* split, const CTreeNode* entry);

struct QualityTip {
    std::string text;
    bool translate; // fixed texts pass through the translation table
};
std::array<QualityTip, kQualityButtonCount> QualityTooltips(const QualityFacts& facts);

enum class PresetOutcome {
    kWritten,   // the tree holds the preset
    kRefresh,   // an entry is missing: nothing written, refresh the panel
    kPlainLive, // the caller sets Live/Quality of the selected splits
};

// Writes preset `button` (0..4) for the state `cached` of the last refresh;
// the caller holds the tree lock.
PresetOutcome ApplyQualityPreset(CDataTree& tree, CTreeNode* split, CTreeNode* entry, const QualityFacts& cached,
                                 int button);

} // namespace ox
