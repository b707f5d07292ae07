/*
 * Turns a split's connection into a lit preset button, five tooltips and the tree writes behind a
 * press. A refresh reads the facts once; the tooltips and a later press both work from that copy,
 * so a press means what the buttons showed even if the split has changed since. Both test state 3
 * first, then H.264, and treat the rest as plain compression levels. For state 3 and H.264 the
 * buttons run against the stored numbers: button b stands for value 4 - b, and button 0 is the
 * user-defined setting.
 */
#include "Panel/SubPanels/OxP03QualityPresets.h"

#include <algorithm>
#include <cstdio>

#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/split/zentrix/ZentrixSessions.h"
#include "protocol/DeviceInfoTables.h"
#include "core/text/TextMarker.h"

namespace ox {

namespace {

// RecMaxRes uses another scale than the profile resolutions: 5 means QCIF only here, while QCIF is
// 1 there.
constexpr int32_t kRecMaxResQcifOnly = 5;
constexpr int32_t kQcif = 1;

const char* const kZentrixTips[kQualityButtonCount] = {OX_TR("Benutzerdefinierte Verbindung"),
                                                       OX_TR("LAN-Verbindung"), OX_TR("Zweikanal ISDN"),
                                                       OX_TR("ISDN"), OX_TR("PSTN")};
const char* const kLevelTips[kQualityButtonCount] = {OX_TR("Kompressionsstufe 0"), OX_TR("Kompressionsstufe 1"),
                                                     OX_TR("Kompressionsstufe 2"), OX_TR("Kompressionsstufe 3"),
                                                     OX_TR("Kompressionsstufe 4")};

// The camera entry the split shows, null when none.
CTreeNode* cameraEntry(const CTreeNode* split, const CTreeNode* entry)
{
    CTreeNode* list = nodeAt(entry, "CameraList");
    const int camera = intAt(split, "Cameras", -1);
    return list && camera >= 0 ? list->item(camera) : nullptr;
}

struct ProfileLimit {
    int32_t resolution;
    int32_t fps;
};

// Profile p as the camera can deliver it: QCIF only for RecMaxRes 5, and no
// faster than its live picture rate allows.
ProfileLimit limitedProfile(int p, const CTreeNode* camera, bool pal)
{
    // The index is not checked, so p must be 0..3. Without a camera the table values stand as they
    // are. With one, the resolution is settled first because the rate limit depends on it: a table
    // rate of 25 and a limit of 12 give 12.
    const StreamProfile& s = StreamProfiles()[static_cast<size_t>(p)];
    const int32_t tableFps = pal ? s.palFps : s.ntscFps;
    if (!camera)
        return {s.resolution, tableFps};
    const int32_t maxRes = intAt(camera, "Streaming/RecMaxRes");
    const int32_t res = maxRes == kRecMaxResQcifOnly ? kQcif : s.resolution;
    const int32_t maxFps = GetMaxPictureRate(res, maxRes, intAt(camera, "Streaming/RecMaxFPS"), pal);
    return {res, std::min(tableFps, maxFps)};
}

void putInt(CTreeNode* folder, const char* path, int32_t value)
{
    // A path that is not there is skipped silently, so callers never learn that a value was not
    // stored.
    if (CTreeNode* n = nodeAt(folder, path))
        n->setIntNotify(value);
}

} // namespace

int ZentrixLinkQuality(int connectionMode, bool mpeg4)
{
    // The quality step of each link type, taken from 30.
    static constexpr int kLinkStep[4] = {25, 15, 10, 2};
    // The mode indexes the table, so it is checked first. The user-defined mode 4 ends here with
    // -1, even for an MPEG-4 server.
    if (connectionMode < 0 || connectionMode > 3)
        return -1;
    return mpeg4 ? 30 : 30 - kLinkStep[connectionMode];
}

const std::array<StreamProfile, kStreamProfileCount>& StreamProfiles()
{
    // The row index is the stored Live/Quality value 0..3, so a new row order would change what
    // stored presets mean.
    static const std::array<StreamProfile, kStreamProfileCount> table = {{
        {"QCIF", 1, 131072, 12, 15},
        {"QCIF", 1, 262144, 25, 30},
        {"CIF", 2, 524288, 25, 30},
        {"CIF", 2, 1048576, 25, 30},
    }};
    return table;
}

QualityFacts ReadQualityFacts(const CTreeNode* split, const CTreeNode* entry)
{
    QualityFacts f;
    if (!split)
        return f;
    f.mode = intAt(split, "Mode");
    f.state = intAt(split, "State");
    int d;
    // Outside state 1 the link type decides: ConnectionMode 3 lights button 1. In state 1 only
    // live mode has a preset.
    if (f.state != 1)
        d = entry ? 4 - intAt(entry, "Zentrix/ConnectionMode") : -1;
    else
        d = f.mode == kSplitModeLive ? intAt(split, "Live/Quality") : -1;
    const bool mpeg = intAt(split, "Connection/isMPEG") != 0;
    f.h264 = intAt(split, "Connection/isH264") != 0;
    if (f.h264 && f.state == 1) {
        // A split that shows no live stream keeps no preset (not 4 - (-1)).
        d = d != -1 && intAt(split, "Live/Streaming/IsControl") != 0 ? 4 - d : -1;
        if (d != -1 && entry) {
            const CTreeNode* camera = cameraEntry(split, entry);
            const bool pal = intAt(entry, "isPAL") != 0;
            for (int p = 0; p < kStreamProfileCount; ++p) {
                const ProfileLimit l = limitedProfile(p, camera, pal);
                f.names[static_cast<size_t>(p)] = l.resolution == kQcif ? "QCIF"
                                                                                 : StreamProfiles()[static_cast<size_t>(p)].name;
                f.fps[static_cast<size_t>(p)] = l.fps;
            }
        }
    }
    // An MPEG connection shows no preset, whatever was worked out above.
    f.preset = mpeg ? -1 : d;
    return f;
}

std::array<QualityTip, kQualityButtonCount> QualityTooltips(const QualityFacts& facts)
{
    std::array<QualityTip, kQualityButtonCount> tips;
    for (int i = 0; i < kQualityButtonCount; ++i) {
        QualityTip& t = tips[static_cast<size_t>(i)];
        if (facts.state == 3) {
            t = {kZentrixTips[i], true};
        } else if (facts.h264) {
            if (i == 0) {
                t = {OX_TR("Benutzerdefinierte Einstellungen"), true};
            } else {
                // Button 1 shows profile 3, the fastest, and button 4 shows profile 0.
                const int p = 4 - i;
                char text[96];
                std::snprintf(text, sizeof text, "%s, %d kbit/s, %d fps", facts.names[static_cast<size_t>(p)].c_str(),
                              StreamProfiles()[static_cast<size_t>(p)].bitRate / 1024,
                              facts.fps[static_cast<size_t>(p)]);
                t = {text, false};
            }
        } else {
            t = {kLevelTips[i], true};
        }
    }
    return tips;
}

PresetOutcome ApplyQualityPreset(CDataTree& tree, CTreeNode* split, CTreeNode* entry, const QualityFacts& cached,
                                 int button)
{
    if (cached.state == 3) {
        if (!entry)
            return PresetOutcome::kRefresh;
        putInt(entry, "Zentrix/ConnectionMode", 4 - button);
        // Button 0 stores only the mode and leaves the user's own link values alone. The other
        // buttons write Quality after the table call, so the value computed here is the one that
        // stays.
        if (button > 0) {
            CTreeNode* linkFolder = nodeAt(entry, "Zentrix");
            ApplyResModeTable(linkFolder, nodeAt(split, "Zentrix"), false);
            putInt(entry, "Zentrix/Quality", ZentrixLinkQuality(4 - button, intAt(split, "Zentrix/isMpeg4") != 0));
        }
        return PresetOutcome::kWritten;
    }
    if (cached.h264) {
        if (!entry || !split)
            return PresetOutcome::kRefresh;
        putInt(split, "Live/Quality", 4 - button);
        CTreeNode* camera = cameraEntry(split, entry);
        if (!camera)
            return PresetOutcome::kRefresh;
        putInt(camera, "Streaming/LiveQuality", 4 - button);
        // Quality 4 has no row in the profile table, so button 0 must not get here; the stream
        // keeps its present values.
        if (button > 0) {
            const int p = 4 - button;
            const ProfileLimit l = limitedProfile(p, camera, intAt(entry, "isPAL") != 0);
            const int32_t bitRate = StreamProfiles()[static_cast<size_t>(p)].bitRate;
            // Bit 0 of ReleaseFlags becomes stream flag 2; the other bits are dropped.
            const int32_t flags = (intAt(entry, "ReleaseFlags") & 1) != 0 ? 2 : 0;
            putInt(camera, "Streaming/LiveRes", l.resolution);
            putInt(camera, "Streaming/LiveBitRate", bitRate);
            putInt(camera, "Streaming/LiveFPS", l.fps);
            putInt(camera, "Streaming/LiveFlags", flags);
            // The split holds its own copy of the stream settings. It gets the same four values,
            // and its folder is marked once they are all in place.
            if (CTreeNode* stream = nodeAt(split, "Live/Streaming")) {
                putInt(stream, "Res", l.resolution);
                putInt(stream, "BitRate", bitRate);
                putInt(stream, "FPS", l.fps);
                putInt(stream, "Flags", flags);
                stream->notifyChanged();
            }
            tree.flushChanges();
        }
        return PresetOutcome::kWritten;
    }
    // Nothing has been written at this point; the caller does the whole job for a plain split.
    return PresetOutcome::kPlainLive;
}

} // namespace ox
