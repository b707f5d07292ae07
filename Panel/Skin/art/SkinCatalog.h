// The skin pictures: every SKINS id with its size, its look and, for the
// pictures of a button or thumb, the state it shows. The generator draws
// each picture from this table; sets of one control share one size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skinart {

enum class Look {
    kButton,      // rounded button face with a glyph
    kThumb,       // slider thumb with grip lines
    kMainPanel,   // the main panel's background
    kSubPanel,    // a sub-panel or page: rim and shadow give graded alpha
    kPopup,       // a popup slider or popup panel background
    kTabHeader,   // a strip of tab headers, one of them selected
    kGroove,      // a slider's groove
    kBar,         // the playback bar
};

enum class State { kNormal = 0, kDisabled = 1, kHover = 2, kPressed = 3 };

// Glyph drawn on a button: a shape, or text in the built-in small font.
enum class Shape {
    kText, kEnter, kDot, kArrowLeft, kArrowRight, kArrowUp, kArrowDown, kPrev, kNext, kPlay, kReverse,
    kFastForward, kFastReverse, kStop, kStepBack, kStepForward, kTrackBegin, kTrackEnd, kRecord, kSearch,
    kSpeaker, kCross, kGrid, kPlus, kMinus, kCheck, kCentre, kCamera,
    kLamp, // an indicator lamp: dark when off, lit when on, grey when greyed
};

enum class Tint { kBlue, kGreen, kRed, kAmber };

struct Picture {
    int id;
    int width;
    int height;
    Look look;
    State state = State::kNormal;
    Shape shape = Shape::kText;
    std::string text;    // for Shape::kText; the grid size for kGrid
    Tint tint = Tint::kBlue;
    int tabCount = 0;    // kTabHeader: tabs in the strip
    int tabSelected = 0; // kTabHeader: the selected tab
};

// Every picture, ids 572 to 1002 less the ids that have no picture.
std::vector<Picture> Catalog();
// Ids in 572..1002 without a picture.
const std::vector<int>& MissingIds();

} // namespace skinart
