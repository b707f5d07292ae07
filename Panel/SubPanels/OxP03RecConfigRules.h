// The rules of the recorder picture configuration sub-panel, without
// widgets: what its sliders and toggles show for the current split (a
// Zentrix server's values or the split's display settings and, for live
// H.264 cameras, the live stream), and what each slider, toggle and button
// writes to the split's folder and to its recorder entry. The caller holds
// the tree lock for every call.
#pragma once

#include <array>
#include <optional>
#include <string>

class CDataTree;
class CTreeNode;

namespace ox {

enum RecSlider { kRecContrast, kRecBrightness, kRecColor, kRecBps, kRecFps, kRecQuality, kRecFilter, kRecSharpness,
                 kRecSliderCount };

// Post-processing flag bits.
constexpr int kPostDeblock = 1 | 2;
constexpr int kPostDering = 4;
constexpr int kPostSharpen = 8;

// The sharpness slider of a StrengthAdjust (×100 + 100, 0..400) and back.
int SharpnessSliderOf(double strength);
double StrengthOfSharpness(int value);
// "QCIF" .. "4CIF" for resolution 1..5 (below and above clamp).
const char* ResolutionName(int res);

struct SliderRange {
    int min;
    int max;
    bool log;
};

// What changes on one slider; unset parts stay as they are.
struct SliderView {
    std::optional<SliderRange> range;
    std::optional<int> pos;
    std::optional<bool> enabled;
    std::optional<std::string> tip;
};

struct ToggleView {
    std::optional<bool> enabled;
    std::optional<bool> on;
};

struct RecConfigView {
    bool set = false; // false: leave every control as it is
    std::array<SliderView, kRecSliderCount> sliders;
    ToggleView deblock, dering, sharpen;
    bool panelEnabled = false;
    bool panelIsToggle = false;
    bool panelOn = false;
    std::optional<bool> deinterlaceEnabled;
    bool useRecordingSettings = false;
};

// The controls for the split; a Zentrix server also gets its link-type
// values and quality written.
RecConfigView ReadRecConfig(CTreeNode* split, CTreeNode* entry, bool mpegPostProcessing);

struct RecSliderState {
    bool useRecordingSettings = false;
    int fpsMax = 100; // the fps slider's maximum now
    int qualityMax = 100;
};

// A slider moved to `value`: the writes, and what changes on the sliders.
std::array<SliderView, kRecSliderCount> ApplyRecSlider(CDataTree& tree, CTreeNode* split, CTreeNode* entry,
                                                        int slider, int value, const RecSliderState& now);

// The push button of the Zentrix panel: PanelMode 0..3, or 0..2 from
// server version 6.
void AdvancePanelMode(CTreeNode* split);
void SetPanelModeOn(CTreeNode* split, bool on);
// View/DeinterlaceMode advances, wrapping at 4 (four modes) or 3.
void AdvanceDeinterlace(CDataTree& tree, CTreeNode* split, CTreeNode* entry, bool fourModes);
// Sets or clears post-processing bits.
void SetPostFlags(CDataTree& tree, CTreeNode* split, CTreeNode* entry, int bits, bool on);
// The reset to defaults.
void ResetRecConfig(CDataTree& tree, CTreeNode* split, CTreeNode* entry);

} // namespace ox
