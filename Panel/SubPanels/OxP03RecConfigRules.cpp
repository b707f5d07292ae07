/*
 * Fills the recording settings panel from the tree and writes slider moves, toggles and resets
 * back. Reading yields a view with position, range, tip and enabled state per slider; a slider
 * move returns a partial view with just the fields the panel must change. A Zentrix split keeps
 * its values in the entry's Zentrix folder, while other splits keep them under the split's View
 * folder with a copy in the recorder entry. An H.264 live stream is written to the camera first
 * and then mirrored to the split. Changes outside Zentrix are marked in the tree before they are
 * flushed.
 */
#include "Panel/SubPanels/OxP03RecConfigRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "Panel/SubPanels/OxP03QualityPresets.h"
#include "lib_communication/split/zentrix/ZentrixSessions.h"
#include "protocol/DeviceInfoTables.h"

namespace ox {

namespace {

// One past the link types 0..3 that have a fixed quality, so ZentrixLinkQuality returns -1 for it.
constexpr int kUserDefinedLink = 4;
constexpr int kUserDefinedQuality = 4;
// In bit/s; the slider shows it as 524288 / 1024 = 512.
constexpr int kQcifBitRateCap = 524288;
// Sits at slider position 70, see SharpnessSliderOf.
constexpr double kDefaultStrength = -0.3;

// Indexed by slider number, so the order must follow the slider constants. A translation must keep
// exactly one %d.
const char* const kTips[kRecSliderCount] = {"Kontrast: %d", "Helligkeit: %d", "Color: %d", "kbit/s: %d",
                                            "frames/s: %d", "QLT: %d",        "Filter: %d", "Schaerfe: %d"};

std::string tipOf(int slider, int value)
{
    char text[128];
    std::snprintf(text, sizeof text, Translate(kTips[slider]), value);
    return text;
}

void setIntAt(CTreeNode* node, const char* path, int32_t value)
{
    // Stores the value without marking it as changed; callers that need a mark call notifyAt or
    // markDisplay afterwards. A missing node is skipped.
    if (CTreeNode* n = nodeAt(node, path))
        n->setInt(value);
}

void setDoubleAt(CTreeNode* node, const char* path, double value)
{
    if (CTreeNode* n = nodeAt(node, path))
        n->setDouble(value);
}

void notifyAt(CTreeNode* node, const char* path)
{
    if (CTreeNode* n = nodeAt(node, path))
        n->notifyChanged();
}

bool mpegOrH264(const CTreeNode* split)
{
    return intAt(split, "Connection/isMPEG") != 0 || intAt(split, "Connection/isH264") != 0;
}

// D changed: marks it, and the picture mode unless the decoder applies the
// settings itself (MPEG and H.264).
void markDisplay(CTreeNode* split)
{
    notifyAt(split, "View/DisplaySettings");
    if (!mpegOrH264(split))
        notifyAt(split, "View/PictureMode");
}

// A local MPEG medium recorded deinterlaced.
bool deinterlacedLocal(const CTreeNode* split)
{
    return intAt(split, "State") == kSplitStateLocal && (intAt(split, "LocalTrackFlags") & 1) != 0;
}

CTreeNode* cameraOf(const CTreeNode* split, const CTreeNode* entry)
{
    CTreeNode* list = nodeAt(entry, "CameraList");
    const int camera = intAt(split, "Cameras", -1);
    return list && camera >= 0 ? list->item(camera) : nullptr;
}

void enable(SliderView& s, bool on) { s.enabled = on; }

void showToggles(RecConfigView& v, int flags, bool enabled)
{
    v.deblock = {enabled, (flags & kPostDeblock) != 0};
    v.dering = {enabled, (flags & kPostDering) != 0};
    v.sharpen = {enabled, (flags & kPostSharpen) != 0};
}

// A Zentrix server.
RecConfigView readZentrix(CTreeNode* split, CTreeNode* entry)
{
    // Without an entry there are no values to show, so the view goes back before it is marked as
    // set.
    RecConfigView v;
    if (!entry)
        return v;
    v.set = true;
    CTreeNode* z = nodeAt(entry, "Zentrix");
    CTreeNode* s = nodeAt(split, "Zentrix");
    auto& sl = v.sliders;
    v.panelEnabled = intAt(split, "Mode") == kSplitModePlayback;
    const char* keys[3] = {"Contrast", "Brightness", "Color"};
    for (int i = kRecContrast; i <= kRecColor; ++i) {
        const int value = intAt(z, keys[i]);
        sl[i].pos = value;
        sl[i].enabled = true;
        sl[i].tip = tipOf(i, value);
    }
    const bool mpeg4 = intAt(s, "isMpeg4") != 0;
    const bool kest = intAt(s, "isKestMk2") != 0;
    const int flags = intAt(z, "PostProcessingFlags");
    // The filters exist for MPEG-4 servers only. The sharpness slider also needs the sharpen bit,
    // or moving it would have no visible meaning.
    if (mpeg4) {
        showToggles(v, flags, true);
        sl[kRecSharpness].enabled = (flags & kPostSharpen) != 0;
    } else {
        v.deblock.enabled = v.dering.enabled = v.sharpen.enabled = false;
        sl[kRecSharpness].enabled = false;
    }
    sl[kRecBps].range = SliderRange{1, 2000, true};
    sl[kRecFps].range = SliderRange{1, 30, false};
    // With isKestMk2 the quality slider picks one of three resolutions instead of a quality of
    // 0..30.
    sl[kRecQuality].range = SliderRange{0, kest ? 2 : 30, false};
    const int mode = intAt(z, "ConnectionMode");
    // A user-defined link keeps its stored values, and a server bound below 2000 narrows the bit
    // rate range. Any other link gets its fixed values written here, so this read changes the
    // tree. It must run before the values are read below: mode 2 without MPEG-4 stores quality 20,
    // and the slider then shows 20.
    if (mode == kUserDefinedLink) {
        const int upper = intAt(s, "UpperBoundBPS");
        if (upper < 2000)
            sl[kRecBps].range = SliderRange{0, upper, true};
    } else {
        ApplyResModeTable(z, s, false);
        if (!kest && ZentrixLinkQuality(mode, mpeg4) >= 0)
            setIntAt(z, "Quality", ZentrixLinkQuality(mode, mpeg4));
    }
    const int bps = intAt(z, "Bps");
    const int fps = intAt(z, "Fps");
    const int filter = intAt(z, "Filter");
    const int sharp = SharpnessSliderOf(doubleAt(z, "StrengthAdjust"));
    sl[kRecBps].pos = bps;
    sl[kRecBps].tip = tipOf(kRecBps, bps);
    sl[kRecFps].pos = fps;
    sl[kRecFps].tip = tipOf(kRecFps, fps);
    sl[kRecFilter].pos = filter;
    sl[kRecFilter].tip = tipOf(kRecFilter, filter);
    sl[kRecSharpness].pos = sharp;
    sl[kRecSharpness].tip = tipOf(kRecSharpness, sharp);
    if (kest) {
        const int view = intAt(s, "SplitViewMode");
        // View modes 0 and 1 use ResMode, the others ResModeSplit. The stored number is not the
        // slider position: 1 is 4CIF at position 2, 2 is QCIF at position 0, and the rest is CIF
        // at position 1. zentrixSlider holds the reverse mapping, so change both together.
        const int res = intAt(z, view != 0 && view != 1 ? "ResModeSplit" : "ResMode");
        const int pos = res == 1 ? 2 : res == 2 ? 0 : 1;
        sl[kRecQuality].pos = pos;
        sl[kRecQuality].tip = pos == 2 ? "4CIF" : pos == 0 ? "QCIF" : "CIF";
    } else {
        const int quality = intAt(z, "Quality");
        sl[kRecQuality].pos = quality;
        sl[kRecQuality].tip = tipOf(kRecQuality, quality);
    }
    // Only a user-defined link lets the user move these sliders, as the values of other links are
    // rewritten at each read. Quality stays locked even then on an MPEG-4 server without
    // isKestMk2.
    const bool own = mode == kUserDefinedLink;
    enable(sl[kRecBps], own);
    enable(sl[kRecFps], own);
    enable(sl[kRecQuality], own && !(mpeg4 && !kest));
    enable(sl[kRecFilter], true);
    v.deinterlaceEnabled = false;
    v.panelIsToggle = mpeg4 && kest;
    // PanelMode 0 counts as on, the same coding that SetPanelModeOn writes.
    v.panelOn = v.panelIsToggle && intAt(s, "PanelMode") == 0;
    return v;
}

// The live stream of an H.264 camera that the split controls.
void readLiveStream(RecConfigView& v, CTreeNode* split, CTreeNode* entry)
{
    // When a condition fails, the three stream sliders keep the disabled placeholders that
    // readSplit set before the call.
    CTreeNode* camera = cameraOf(split, entry);
    if (intAt(split, "Mode") != kSplitModeLive || intAt(split, "Live/Streaming/IsControl") == 0 || !entry || !camera)
        return;
    auto& sl = v.sliders;
    const int maxRes = intAt(camera, "Streaming/RecMaxRes");
    const int recRes = intAt(camera, "Streaming/RecRes");
    const int maxFps = intAt(camera, "Streaming/RecMaxFPS");
    const int res = intAt(split, "Live/Streaming/Res");
    const int bitRate = intAt(split, "Live/Streaming/BitRate");
    const int fps = intAt(split, "Live/Streaming/FPS");
    const int rateLimit = GetMaxPictureRate(res, maxRes, maxFps, intAt(entry, "isPAL") != 0);
    // Position p stands for resolution p + 1, so limit is always steps + 1 here. RecMaxRes 3 or 4
    // gives limit 2 and steps 1: QCIF and CIF. RecMaxRes 2 or less gives positions 0..3, up to
    // DCIF.
    int limit = 1;
    int steps = 0;
    if (maxRes <= 2) {
        limit = 4;
        steps = 3;
    } else if (maxRes <= 4) {
        limit = 2;
        steps = 1;
    }
    // A recording resolution above the limit adds one last position that means "use the recording
    // settings". With RecMaxRes 2 and RecRes 5 the limit is 4, and steps grows from 3 to 4.
    if (limit < recRes) {
        v.useRecordingSettings = true;
        ++steps;
    }
    // The other presets fix the stream, so the sliders open only for quality 4. A resolution above
    // the limit comes from the recording settings, whose rates cannot be edited here.
    if (intAt(split, "Live/Quality") == kUserDefinedQuality) {
        const bool fits = limit >= res;
        sl[kRecBps].enabled = fits;
        sl[kRecFps].enabled = fits && rateLimit > 1;
        sl[kRecQuality].enabled = steps > 0;
    }
    sl[kRecBps].range = SliderRange{100, 2000, true};
    // A limit of 1 leaves nothing to choose, so the old range stays and the slider is locked.
    if (rateLimit > 1)
        sl[kRecFps].range = SliderRange{1, rateLimit, false};
    if (steps > 0)
        sl[kRecQuality].range = SliderRange{0, steps, false};
    sl[kRecBps].pos = bitRate >> 10;
    sl[kRecBps].tip = tipOf(kRecBps, bitRate >> 10);
    sl[kRecFps].pos = fps;
    sl[kRecFps].tip = tipOf(kRecFps, fps);
    sl[kRecQuality].pos = res - 1;
    sl[kRecQuality].tip = ResolutionName(res);
}

RecConfigView readSplit(CTreeNode* split, CTreeNode* entry, bool mpegPostProcessing)
{
    // Sets what all these splits share, then lets the connection type overrule it: MPEG first,
    // then H.264, then the rest.
    RecConfigView v;
    v.set = true;
    auto& sl = v.sliders;
    CTreeNode* d = nodeAt(split, "View/DisplaySettings");
    const char* keys[3] = {"Contrast", "Brightness", "Color"};
    for (int i = kRecContrast; i <= kRecColor; ++i) {
        const int value = intAt(d, keys[i]);
        sl[i].pos = value;
        sl[i].enabled = true;
        sl[i].tip = tipOf(i, value);
    }
    // Placeholders for splits without a stream to control; readLiveStream replaces them for an
    // H.264 camera.
    sl[kRecBps].pos = 1;
    sl[kRecFps].pos = 1;
    sl[kRecQuality].pos = 0;
    for (int i : {kRecBps, kRecFps, kRecQuality})
        sl[i].enabled = false;
    const int flags = intAt(d, "PostProcessingFlags");
    const int level = intAt(split, "View/DenoiseOperation/Level");
    // Tells the common code further down to leave the sharpness alone once the MPEG branch has set
    // it.
    bool sharpnessSet = false;
    if (intAt(split, "Connection/isMPEG") != 0) {
        if (!deinterlacedLocal(split)) {
            if (mpegPostProcessing) {
                sl[kRecFilter].pos = level;
                sl[kRecFilter].tip = tipOf(kRecFilter, level);
                sl[kRecFilter].enabled = true;
                showToggles(v, flags, true);
                sl[kRecSharpness].pos = SharpnessSliderOf(doubleAt(d, "StrengthAdjust"));
                sl[kRecSharpness].enabled = (flags & kPostSharpen) != 0;
            } else {
                sl[kRecFilter].enabled = false;
                v.deblock.enabled = v.dering.enabled = v.sharpen.enabled = false;
                // Position 100 is strength 0, neither sharpened nor softened.
                sl[kRecSharpness].pos = 100;
                sl[kRecSharpness].enabled = false;
            }
            sharpnessSet = true;
            v.deinterlaceEnabled = true;
        } else {
            // Such a recording offers no deinterlacing and no noise filter, but its toggles stay
            // usable. Sharpness is left to the common code below.
            sl[kRecFilter].enabled = false;
            v.deinterlaceEnabled = false;
            showToggles(v, flags, true);
        }
    } else {
        sl[kRecFilter].pos = level;
        sl[kRecFilter].tip = tipOf(kRecFilter, level);
        if (intAt(split, "Connection/isH264") != 0) {
            // H.264 shows the filter level but does not let the user change it.
            sl[kRecFilter].enabled = false;
            readLiveStream(v, split, entry);
        } else {
            sl[kRecFilter].enabled = true;
        }
        v.deinterlaceEnabled = intAt(split, "Connection/Format") >= 1;
        v.sharpen = {true, (flags & kPostSharpen) != 0};
        v.deblock.enabled = false;
        v.dering.enabled = false;
    }
    if (!sharpnessSet) {
        sl[kRecSharpness].pos = SharpnessSliderOf(doubleAt(d, "StrengthAdjust"));
        sl[kRecSharpness].enabled = (flags & kPostSharpen) != 0;
    }
    // The position can be read without a test because every path above has set it.
    sl[kRecSharpness].tip = tipOf(kRecSharpness, *sl[kRecSharpness].pos);
    v.panelEnabled = false;
    return v;
}

// A slider on a Zentrix server: the value goes to the entry's Zentrix folder.
void zentrixSlider(std::array<SliderView, kRecSliderCount>& out, CTreeNode* split, CTreeNode* entry, int slider,
                   int value)
{
    // Writes only the entry's folder, with no mark and no flush. Just the tip is returned, since
    // the slider already stands where the user put it.
    CTreeNode* z = nodeAt(entry, "Zentrix");
    static const char* const keys[kRecSliderCount] = {"Contrast", "Brightness", "Color",  "Bps",
                                                      "Fps",      "Quality",    "Filter", "StrengthAdjust"};
    if (slider == kRecQuality && intAt(split, "Zentrix/isKestMk2") != 0) {
        const int view = intAt(split, "Zentrix/SplitViewMode");
        // Reverse of the mapping in readZentrix: position 2 stores 1, position 0 stores 2 and
        // position 1 stores 0.
        const int res = value == 2 ? 1 : value == 0 ? 2 : 0;
        setIntAt(z, view != 0 && view != 1 ? "ResModeSplit" : "ResMode", res);
        out[kRecQuality].tip = value == 2 ? "4CIF" : value == 0 ? "QCIF" : "CIF";
        return;
    }
    // Sharpness is the one value stored as a fraction: position 70 becomes -0.3.
    if (slider == kRecSharpness)
        setDoubleAt(z, keys[slider], StrengthOfSharpness(value));
    else
        setIntAt(z, keys[slider], value);
    out[static_cast<size_t>(slider)].tip = tipOf(slider, value);
}

// bps, fps or quality of an H.264 camera's live stream.
void streamSlider(std::array<SliderView, kRecSliderCount>& out, CDataTree& tree, CTreeNode* split,
                  CTreeNode* entry, CTreeNode* camera, int slider, int value, const RecSliderState& now)
{
    // The camera's Streaming folder is changed first; the end of the method compares it with the
    // split's copy and carries over what differs.
    CTreeNode* st = nodeAt(camera, "Streaming");
    if (slider == kRecFps) {
        // A rate of 0 is raised to 1, the lower end of the slider's range.
        value = std::max(value, 1);
        setIntAt(st, "LiveFPS", value);
        out[kRecFps].tip = tipOf(kRecFps, value);
    } else if (slider == kRecBps) {
        setIntAt(st, "LiveBitRate", value * 1024);
        out[kRecBps].tip = tipOf(kRecBps, value);
    } else {
        int res;
        // The last position takes rate, bit rate and resolution from the recording as a set, and
        // locks the two rate sliders so that they cannot drift from it. An empty range leaves the
        // slider's range as it is. The test relies on qualityMax being the maximum that the last
        // read gave.
        if (now.useRecordingSettings && value == now.qualityMax) {
            const int recFps = intAt(st, "RecFPS");
            const int recBps = intAt(st, "RecBitRate");
            res = intAt(st, "RecRes");
            out[kRecBps] = {std::nullopt, recBps / 1024, false, tipOf(kRecBps, recBps / 1024)};
            out[kRecFps] = {std::nullopt, recFps, false, tipOf(kRecFps, recFps)};
            setIntAt(st, "LiveFPS", recFps);
            setIntAt(st, "LiveBitRate", recBps);
            setIntAt(st, "LiveRes", res);
            out[kRecQuality].tip = ResolutionName(res);
        } else {
            // Position 0 is resolution 1. The picture rate limit depends on the resolution, so it
            // is asked again for each choice.
            res = value + 1;
            const int limit = GetMaxPictureRate(res, intAt(st, "RecMaxRes"), intAt(st, "RecMaxFPS"),
                                                intAt(entry, "isPAL") != 0);
            out[kRecBps].enabled = true;
            out[kRecFps].enabled = limit > 1;
            // QCIF may not keep a high bit rate: 1048576 falls to 524288, and the slider moves to
            // 512.
            if (res <= 1 && intAt(st, "LiveBitRate") > kQcifBitRateCap) {
                setIntAt(st, "LiveBitRate", kQcifBitRateCap);
                out[kRecBps].pos = kQcifBitRateCap / 1024;
                out[kRecBps].tip = tipOf(kRecBps, kQcifBitRateCap / 1024);
            }
            setIntAt(st, "LiveRes", res);
            out[kRecQuality].tip = ResolutionName(res);
            const int liveFps = intAt(st, "LiveFPS");
            // A new range needs its position set along with it. If the rate is too high, the next
            // step overrides that position: at limit 12 a rate of 25 is first set, then replaced
            // by 12 in slider and tree.
            if (limit != now.fpsMax) {
                out[kRecFps].range = SliderRange{1, limit, false};
                out[kRecFps].pos = liveFps;
            }
            if (liveFps >= limit) {
                setIntAt(st, "LiveFPS", limit);
                out[kRecFps].pos = limit;
                out[kRecFps].tip = tipOf(kRecFps, limit);
            }
        }
    }
    // Same rule as in ApplyQualityPreset: bit 0 of ReleaseFlags becomes flag 2.
    setIntAt(st, "LiveFlags", (intAt(entry, "ReleaseFlags") & 1) * 2);
    CTreeNode* live = nodeAt(split, "Live/Streaming");
    static const char* const camKeys[4] = {"LiveRes", "LiveBitRate", "LiveFPS", "LiveFlags"};
    static const char* const splitKeys[4] = {"Res", "BitRate", "FPS", "Flags"};
    // The two key lists are paired by index. Nothing is marked or flushed when the split already
    // holds the camera's values, so a slider that reports the same value twice causes no second
    // update.
    bool differs = false;
    for (int k = 0; k < 4; ++k)
        differs = differs || intAt(st, camKeys[k]) != intAt(live, splitKeys[k]);
    if (differs && live) {
        for (int k = 0; k < 4; ++k)
            setIntAt(live, splitKeys[k], intAt(st, camKeys[k]));
        live->notifyChanged();
        tree.flushChanges();
    }
}

} // namespace

int SharpnessSliderOf(double strength)
{
    // Strength 0 sits at 100 and each 0.01 is one step; the added 0.5 rounds to the nearest. -0.3
    // gives 70.5 and so 70. The limits 0 and 400 are applied before the cast, as converting NaN or
    // a number too big for int is undefined.
    const double x = strength * 100.0 + 100.0 + 0.5;
    if (!(x > 0.0)) // also NaN
        return 0;
    return x >= 400.0 ? 400 : static_cast<int>(x);
}

double StrengthOfSharpness(int value)
{
    // Undoes SharpnessSliderOf: 0 gives -1, 100 gives 0 and 400 gives 3.
    return (value - 100) * 0.01;
}

const char* ResolutionName(int res)
{
    static const char* const names[5] = {"QCIF", "CIF", "2CIF", "DCIF", "4CIF"};
    // Resolutions count from 1. Values outside 1..5 take the nearest name, so 0 reads as QCIF, and
    // the index stays inside the table.
    return names[std::clamp(res, 1, 5) - 1];
}

RecConfigView ReadRecConfig(CTreeNode* split, CTreeNode* entry, bool mpegPostProcessing)
{
    if (!split)
        return {};
    // Only the Zentrix reader needs the entry to show anything. The other one works from the split
    // and uses the entry just for the H.264 live stream.
    return intAt(split, "State") == kSplitStateZentrix ? readZentrix(split, entry) : readSplit(split, entry, mpegPostProcessing);
}

std::array<SliderView, kRecSliderCount> ApplyRecSlider(CDataTree& tree, CTreeNode* split, CTreeNode* entry,
                                                        int slider, int value, const RecSliderState& now)
{
    // A slider left empty in the result stays as it is on the panel, so the early returns mean
    // "change nothing".
    std::array<SliderView, kRecSliderCount> out;
    if (!split || slider < 0 || slider >= kRecSliderCount)
        return out;
    const int state = intAt(split, "State");
    if (state == 3) {
        if (entry)
            zentrixSlider(out, split, entry, slider, value);
        return out;
    }
    // Only state 2 may go on without a recorder entry; its values then live in the split alone.
    if (!entry && state != 2)
        return out;
    CTreeNode* d = nodeAt(split, "View/DisplaySettings");
    CTreeNode* recDisplay = nodeAt(entry, "DisplaySettings");
    static const char* const keys[3] = {"Contrast", "Brightness", "Color"};
    // Relies on contrast, brightness and color being the first three slider numbers, as they index
    // keys.
    if (slider <= kRecColor) {
        out[static_cast<size_t>(slider)].tip = tipOf(slider, value);
        // An unchanged value writes nothing, so dragging back and forth over one step does not
        // flush the tree again.
        if (value != intAt(d, keys[slider])) {
            setIntAt(d, keys[slider], value);
            markDisplay(split);
            setIntAt(recDisplay, keys[slider], value);
            tree.flushChanges();
        }
    } else if (slider == kRecSharpness) {
        const double x = StrengthOfSharpness(value);
        // Fractions are compared with a tolerance well under one slider step of 0.01, so rounding
        // noise does not count as a change.
        if (std::fabs(x - doubleAt(d, "StrengthAdjust")) > 0.001) {
            setDoubleAt(d, "StrengthAdjust", x);
            markDisplay(split);
            out[kRecSharpness].tip = tipOf(kRecSharpness, value);
            setDoubleAt(recDisplay, "StrengthAdjust", x);
            tree.flushChanges();
        }
    } else if (slider == kRecFilter) {
        out[kRecFilter].tip = tipOf(kRecFilter, value);
        if (value != intAt(split, "View/DenoiseOperation/Level")) {
            // Command is reset to 0 before the new level is stored, in the same order as in
            // ResetRecConfig.
            if (CTreeNode* c = nodeAt(split, "View/DenoiseOperation/Command"))
                c->setIntNotify(0);
            if (CTreeNode* l = nodeAt(split, "View/DenoiseOperation/Level"))
                l->setIntNotify(value);
            setIntAt(entry, "DenoiseSettings/Level", value);
            if (!mpegOrH264(split))
                notifyAt(split, "View/PictureMode");
            tree.flushChanges();
        }
    } else if (intAt(split, "Connection/isH264") != 0) {
        if (CTreeNode* camera = cameraOf(split, entry))
            streamSlider(out, tree, split, entry, camera, slider, value, now);
    }
    return out;
}

void AdvancePanelMode(CTreeNode* split)
{
    // The highest mode is 2 from version 6 on and 3 before it. Mode 2 therefore goes to 0 on
    // version 6 but to 3 on version 5.
    const int wrap = intAt(split, "Zentrix/Version") >= 6 ? 2 : 3;
    const int mode = intAt(split, "Zentrix/PanelMode") + 1;
    setIntAt(split, "Zentrix/PanelMode", mode > wrap ? 0 : mode);
}

void SetPanelModeOn(CTreeNode* split, bool on)
{
    setIntAt(split, "Zentrix/PanelMode", on ? 0 : 1);
}

void AdvanceDeinterlace(CDataTree& tree, CTreeNode* split, CTreeNode* entry, bool fourModes)
{
    CTreeNode* n = nodeAt(split, "View/DeinterlaceMode");
    if (!n)
        return;
    // Steps through 0..2, or 0..3 with four modes. The entry gets the value read back from the
    // node, so both hold the same mode after the wrap.
    const int next = intOf(n) + 1;
    n->setIntNotify(next >= (fourModes ? 4 : 3) ? 0 : next);
    setIntAt(entry, "DisplaySettings/iDeinterlaceMode", intOf(n));
    tree.flushChanges();
}

void SetPostFlags(CDataTree& tree, CTreeNode* split, CTreeNode* entry, int bits, bool on)
{
    // Changes only the given bits and keeps the others of that node: 7 with bit 2 off becomes 5.
    // Split and entry are changed each from its own value, not copied.
    auto change = [&](CTreeNode* flags) {
        if (flags)
            flags->setInt(on ? intOf(flags) | bits : intOf(flags) & ~bits);
    };
    // A Zentrix split has its flags in the entry only, so there is no display setting to mark or
    // flush.
    if (intAt(split, "State") == kSplitStateZentrix) {
        change(nodeAt(entry, "Zentrix/PostProcessingFlags"));
        return;
    }
    change(nodeAt(split, "View/DisplaySettings/PostProcessingFlags"));
    change(nodeAt(entry, "DisplaySettings/PostProcessingFlags"));
    markDisplay(split);
    tree.flushChanges();
}

void ResetRecConfig(CDataTree& tree, CTreeNode* split, CTreeNode* entry)
{
    if (intAt(split, "State") == kSplitStateZentrix) {
        CTreeNode* z = nodeAt(entry, "Zentrix");
        if (!z)
            return;
        setIntAt(z, "PostProcessingFlags", 7);
        setDoubleAt(z, "StrengthAdjust", kDefaultStrength);
        setIntAt(z, "Contrast", 108);
        setIntAt(z, "Brightness", 128);
        setIntAt(z, "Color", 128);
        setIntAt(z, "Filter", 1);
        setIntAt(split, "Zentrix/PanelMode", 0);
        return;
    }
    const bool mpeg = intAt(split, "Connection/isMPEG") != 0;
    // Only a local MPEG recording made deinterlaced starts with the filters on; other splits start
    // with them off.
    const int flags = mpeg && deinterlacedLocal(split) ? 7 : 0;
    bool changed = false;
    if (mpegOrH264(split)) {
        CTreeNode* mode = nodeAt(split, "View/DeinterlaceMode");
        // MPEG and H.264 go back to deinterlace mode 2; other connections keep the mode they have.
        if (mode && intOf(mode) != 2) {
            mode->setIntNotify(2);
            setIntAt(entry, "DisplaySettings/iDeinterlaceMode", 2);
            changed = true;
        }
    }
    CTreeNode* d = nodeAt(split, "View/DisplaySettings");
    // Settings that already match are not written again, which spares a needless redraw mark. The
    // flags are compared with the default for this split, so a wrong filter bit alone triggers the
    // reset.
    const bool atDefaults = intAt(d, "Contrast") == 128 && intAt(d, "Brightness") == 128 &&
                            intAt(d, "Color") == 128 && intAt(d, "PostProcessingFlags") == flags &&
                            std::fabs(doubleAt(d, "StrengthAdjust") - kDefaultStrength) <= 0.001;
    if (d && !atDefaults) {
        for (const char* key : {"Contrast", "Brightness", "Color"}) {
            setIntAt(d, key, 128);
            setIntAt(entry, (std::string("DisplaySettings/") + key).c_str(), 128);
        }
        setIntAt(d, "PostProcessingFlags", flags);
        setDoubleAt(d, "StrengthAdjust", kDefaultStrength);
        markDisplay(split);
        setIntAt(entry, "DisplaySettings/PostProcessingFlags", flags);
        // The recorder keeps the default too, not the sharpness before it.
        setDoubleAt(entry, "DisplaySettings/StrengthAdjust", kDefaultStrength);
        changed = true;
    }
    // The default noise level is 0 for MPEG and 1 for the rest.
    const int level = mpeg ? 0 : 1;
    if (intAt(split, "View/DenoiseOperation/Level") != level) {
        if (CTreeNode* c = nodeAt(split, "View/DenoiseOperation/Command"))
            c->setIntNotify(0);
        if (CTreeNode* l = nodeAt(split, "View/DenoiseOperation/Level"))
            l->setIntNotify(level);
        setIntAt(entry, "DenoiseSettings/Level", level);
        changed = true;
    }
    // The three parts above share one flush, and a split already at its defaults causes none.
    if (changed)
        tree.flushChanges();
}

} // namespace ox
