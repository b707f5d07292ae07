// The main panel's rules that need no window: its function buttons with their
// places, pictures and tooltips, the hot-key codes, the popup sliders'
// mappings between slider values and the split's play delay and fast-play
// factor.
#pragma once

#include <array>
#include <cstdint>

namespace ox {

// The 23 function buttons, in creation order.
enum MainButton : int {
    kBtnQualityRelay,
    kBtnTrackSelect,
    kBtnConnect,
    kBtnRecConfiguration,
    kBtnPicProcessing,
    kBtnBackup,
    kBtnCameraControl,
    kBtnDatabase,
    kBtnTrackBegin,
    kBtnFastReverse,
    kBtnReverse,
    kBtnPicBack,
    kBtnStop,
    kBtnPicForward,
    kBtnForward,
    kBtnFastForward,
    kBtnTrackEnd,
    kBtnShootTrack,
    kBtnMirrorTrack,
    kBtnSearch,
    kBtnRelay,
    kBtnAudioOn,
    kBtnCancel,
    kMainButtonCount
};

struct MainButtonSpec {
    const char* name;
    int id;
    bool toggle;
    int x;
    // SKINS ids (normal, disabled, hover, on); for CONNECT image-server
    // positions.
    std::array<int, 4> images;
    const char* tooltip;
};

inline constexpr int kMainButtonY = 120;
const std::array<MainButtonSpec, kMainButtonCount>& MainButtonSpecs();

// The split-layout buttons (ids 2201 .. 2205).
inline constexpr int kLayoutButtonCount = 5;
inline constexpr int kFirstLayoutButtonId = 2201;
struct LayoutButtonSpec {
    const char* name;
    std::array<int, 4> images;
};
const std::array<LayoutButtonSpec, kLayoutButtonCount>& LayoutButtonSpecs();
// The Zentrix view mode of a layout button: 1, 6, 7, 8, 9; 0 for other ids.
int LayoutToViewMode(int ctrlId);

// The place of camera button i (1 to 24) in the 4 x 6 grid filled column by
// column from (256, 35), for buttons of the given size.
struct GridPlace {
    int x;
    int y;
};
GridPlace CameraButtonPlace(int i, int width, int height);

// The button a hot-key code presses and whether `down` is inverted; button
// -1 for a code without one.
struct HotKeyButton {
    int button;
    bool inverted;
};
HotKeyButton HotKeyToButton(int32_t code);

// The five popup sliders.
enum PopupKind : int { kPopupForward = 1, kPopupReverse = 2, kPopupFastForward = 3, kPopupFastReverse = 4, kPopupAudio = 5 };

// Delay of a play-delay slider value: base - value, where the base is 500
// for a maximum of 500, else half the range.
int DelayBase(int minimum, int maximum);
// Fast-play factor e^((value - 50) * 0.04): 1.0 at 50.
double FastPlayFactorOf(int value);
// The slider value that shows a fast-play factor (0 for a factor <= 0).
int SliderValueOfFactor(double factor);
// Where a child of length `size` placed at `start` begins so that it lies
// inside its parent's length `room`: moved back as far as it reaches over
// the end, never before 0.
int KeptInside(int start, int size, int room);

} // namespace ox
