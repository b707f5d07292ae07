// The rules of a skinned button, free of the toolkit: which state it shows
// (0 normal, 1 disabled, 2 hover, 3 pressed or on) and what it reports for
// each mouse event and hot-key press. The widget feeds it events and carries
// out the effects it returns.
#pragma once

#include <vector>

namespace ox {

class COxPButtonLogic {
public:
    enum State { kNormal = 0, kDisabled = 1, kHover = 2, kPressed = 3 };
    enum class Report { kMouseEnter, kMouseLeave, kClicked, kSwitchedOn, kSwitchedOff, kPressed, kReleased };
    enum class Cursor { kUnchanged, kDrag, kNotAllowed };

    // What one event asks of the widget, in order: reports, capture, cursor.
    struct Effects {
        std::vector<Report> reports;
        bool redraw = false;
        bool capture = false;
        bool releaseCapture = false;
        Cursor cursor = Cursor::kUnchanged;
        bool hideTip = false;
    };

    int state() const { return m_state; }
    bool isToggle() const { return m_toggle; }
    bool isOn() const { return m_on; }
    bool isHovered() const { return m_hover; }
    bool isMouseDown() const { return m_mouseDown; }
    bool isDragCaptured() const { return m_dragCapture; }

    void setState(int state) { m_state = state; }
    void setToggle(bool toggle) { m_toggle = toggle; }
    // False for a push button or a disabled button.
    bool setCheck(bool on);
    // The state painted: a toggle that is on and not disabled shows 3.
    int paintState();

    // A mouse move; `inside`: the pointer is over the button. With the left
    // button held only leaving counts: a press dragged off the button leaves
    // it there, as the toolkit tells of no leave before the release.
    Effects mouseMove(bool leftHeld, bool inside = true);
    Effects leftDown();
    // `inside`: the pointer is over the button when the button comes up.
    Effects leftUp(bool inside);
    // Nothing when the button is not hovered (the leave was reported).
    Effects mouseLeave();
    // Hot keys and the keyboard; nothing while disabled.
    Effects buttonEvent(bool down);

private:
    void hoverMove(Effects& e);

    int m_state = kDisabled;
    bool m_toggle = false;
    bool m_on = false;
    bool m_hover = false;
    bool m_mouseDown = false;
    bool m_dragCapture = false;
};

} // namespace ox
