/*
 * Supplies fixed tables and small pure calculations for a panel of buttons and popup sliders. The
 * tables are read by position, so their row order has to agree with the enum and the id range in
 * the header. The calculations turn ids, hot-key codes and slider values into modes, buttons,
 * delays, factors and pixel places. No state is kept between calls, so the functions can be called
 * in any order.
 */
#include "Panel/Host/OxP03MainPanelLogic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/FrameCommand.h"

namespace ox {

// Row n describes the button with MainButton value n, so a new button needs its row and its enum
// entry at the same position. The id cannot replace that index: row 7 has id 2123 and row 8 has
// 2108. Rows 6 and 7 share x 253, so these two buttons occupy one place.
const std::array<MainButtonSpec, kMainButtonCount>& MainButtonSpecs()
{
    static const std::array<MainButtonSpec, kMainButtonCount> table = {{
        {"ID_BUTTON_QUALITYRELAY", 2101, true, 7, {713, 712, 715, 714}, "Liveschaltung"},
        {"ID_BUTTON_TRACKSELECT", 2102, true, 48, {802, 801, 804, 803}, "Spurauswahl"},
        {"ID_BUTTON_CONNECT", 2103, true, 89, {69, 70, 71, 72}, "Verbindung mit Rekorder herstellen"},
        {"ID_BUTTON_RECCONFIGURATION", 2104, true, 130, {733, 732, 735, 734}, "Konfiguration"},
        {"ID_BUTTON_PICPROCESSING", 2105, true, 171, {729, 728, 731, 730}, "Bildbearbeitung"},
        {"ID_BUTTON_BACKUP", 2106, true, 212, {655, 654, 657, 656}, "Backup erstellen"},
        {"ID_BUTTON_CAMERACONTROL", 2107, true, 253, {659, 658, 661, 660}, "Kamerasteuerung"},
        {"ID_BUTTON_DATABASE", 2123, true, 253, {684, 683, 686, 685}, "Datenbank"},
        {"ID_BUTTON_TRACKBEGIN", 2108, false, 334, {793, 792, 795, 794}, "Spuranfang"},
        {"ID_BUTTON_FASTREVERSE", 2109, true, 375, {692, 691, 694, 693}, "Schneller Ruecklauf"},
        {"ID_BUTTON_REVERSE", 2110, true, 416, {753, 752, 755, 754}, "Ruecklauf"},
        {"ID_BUTTON_PICBACK", 2111, false, 457, {721, 720, 723, 722}, "Ein Bild zurueck"},
        {"ID_BUTTON_STOP", 2112, false, 498, {789, 788, 791, 790}, "Stop"},
        {"ID_BUTTON_PICFORWARD", 2113, false, 539, {725, 724, 727, 726}, "Ein Bild vor"},
        {"ID_BUTTON_FORWARD", 2114, true, 580, {696, 695, 698, 697}, "Vorlauf"},
        {"ID_BUTTON_FASTFORWARD", 2115, true, 621, {688, 687, 690, 689}, "Schneller Vorlauf"},
        {"ID_BUTTON_TRACKEND", 2116, false, 662, {797, 796, 799, 798}, "Spurende"},
        {"ID_BUTTON_SHOOTTRACK", 2117, false, 725, {765, 764, 767, 766}, "Aktuelles Bild in Shootspur sichern"},
        {"ID_BUTTON_MIRRORTRACK", 2118, true, 766, {717, 716, 719, 718}, "Start/Stop der Mitschnittspur"},
        {"ID_BUTTON_SEARCH", 2119, true, 832, {757, 756, 759, 758}, "Suche"},
        {"ID_BUTTON_RELAY", 2120, true, 873, {745, 744, 747, 746}, "Relay"},
        {"ID_BUTTON_AUDIOON", 2121, true, 914, {652, 651, 653, 650}, "Ton an/aus"},
        {"ID_BUTTON_CANCEL", 2122, false, 955, {670, 669, 672, 671}, "Abbrechen"},
    }};
    return table;
}

const std::array<LayoutButtonSpec, kLayoutButtonCount>& LayoutButtonSpecs()
{
    // Row n belongs to control id kFirstLayoutButtonId + n, the same order that kModes follows in
    // LayoutToViewMode.
    static const std::array<LayoutButtonSpec, kLayoutButtonCount> table = {{
        {"Split 1x1", {769, 768, 771, 770}},
        {"Split 2x2", {773, 772, 775, 774}},
        {"Split 3x3", {777, 776, 779, 778}},
        {"Split 4x4", {781, 780, 783, 782}},
        {"Split 5x5", {785, 784, 787, 786}},
    }};
    return table;
}

int LayoutToViewMode(int ctrlId)
{
    // Modes 2 to 5 are skipped: id 2201 gives 1, 2202 gives 6 and 2205 gives 9. ViewModeToLayout
    // turns these five modes back into the button index.
    static constexpr int kModes[kLayoutButtonCount] = {1, 6, 7, 8, 9};
    const int i = ctrlId - kFirstLayoutButtonId;
    return i >= 0 && i < kLayoutButtonCount ? kModes[i] : 0;
}

GridPlace CameraButtonPlace(int i, int width, int height)
{
    constexpr int kLeft = 256;
    constexpr int kTop = 35;
    constexpr int kRows = 4;
    // i counts from 1, hence the i - 1; an i of 0 would land one row above the grid. With 40 x 20
    // buttons, i = 6 is column 1, row 1, at (297, 56), and the + 1 leaves a one-pixel gap.
    const int column = (i - 1) / kRows;
    const int row = (i - 1) % kRows;
    return {kLeft + column * (width + 1), kTop + row * (height + 1)};
}

// Two codes, leaving the camera and camera control, press the same button, and they are the ones
// with `down` inverted. Callers must test for -1 before using the result as a table index.
HotKeyButton HotKeyToButton(int32_t code)
{
    switch (code) {
    case ox::kCmdAudio: return {kBtnAudioOn, false};
    case ox::kCmdConnect: return {kBtnConnect, false};
    case ox::kCmdForward: return {kBtnForward, false};
    case ox::kCmdTrackBegin: return {kBtnTrackBegin, false};
    case ox::kCmdTrackEnd: return {kBtnTrackEnd, false};
    case ox::kCmdLive: return {kBtnQualityRelay, false};
    case ox::kCmdNextPicture: return {kBtnPicForward, false};
    case ox::kCmdPreviousPicture: return {kBtnPicBack, false};
    case ox::kCmdRecord: return {kBtnMirrorTrack, false};
    case ox::kCmdRewind: return {kBtnReverse, false};
    case ox::kCmdShoot: return {kBtnShootTrack, false};
    case ox::kCmdStop: return {kBtnStop, false};
    case ox::kCmdChooseTrack: return {kBtnTrackSelect, false};
    case ox::kCmdCancelBackup: return {kBtnBackup, false};
    case ox::kCmdLeaveCamera: return {kBtnCameraControl, true};
    case ox::kCmdForwardFast: return {kBtnFastForward, false};
    case ox::kCmdRewindFast: return {kBtnFastReverse, false};
    case ox::kCmdCameraControl: return {kBtnCameraControl, true};
    default: return {-1, false};
    }
}

int DelayBase(int minimum, int maximum)
{
    // A range of 0 to 8 gives base 4, so the slider runs from delay 4 down to -4. With a maximum
    // of 500 the minimum is ignored and the delay runs down to 0 at the top end.
    return maximum == 500 ? 500 : (maximum - minimum) >> 1;
}

double FastPlayFactorOf(int value)
{
    // In extended precision as 2^(x log2 e).
    const long double x = static_cast<long double>(value - 50) * 0.04L;
    // A value of 75 gives x = 1 and so a factor of about 2.718; a value of 25 gives its
    // reciprocal, about 0.368.
    return static_cast<double>(std::exp2(x * std::numbers::log2e_v<long double>));
}

int SliderValueOfFactor(double factor)
{
    // Written as a negated test so that NaN also ends here instead of reaching the logarithm and
    // the cast.
    if (!(factor > 0.0))
        return 0;
    // Inverse of FastPlayFactorOf: a factor of e gives (0.25 + 0.5) * 100 + 0.5 = 75.5, cut to 75.
    // The last 0.5 rounds to the nearest step. The result is not clamped, so a factor of e^3 gives
    // 125.
    return static_cast<int>((std::log(factor) * 0.25 + 0.5) * 100.0 + 0.5);
}

int KeptInside(int start, int size, int room)
{
    // Start 90 with size 20 in room 100 moves back to 80. The max comes last, so a child larger
    // than its parent starts at 0 and reaches over the end.
    return std::max(0, std::min(start, room - size));
}

} // namespace ox
