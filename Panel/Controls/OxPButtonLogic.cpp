/*
 * Turns each event into a new state and an Effects value; nothing outside is called from here.
 * m_hover, m_mouseDown and m_dragCapture carry one gesture across the calls: a move or press
 * starts the hover, a leave while the button is held starts the drag, and leftUp ends both press
 * and drag.
 */
#include "Panel/Controls/OxPButtonLogic.h"

namespace ox {

// Switching off goes to normal without regard to hover, so leftUp and buttonEvent clear the flag
// themselves.
bool COxPButtonLogic::setCheck(bool on)
{
    if (!m_toggle || m_state == kDisabled)
        return false;
    m_on = on;
    m_state = on ? kPressed : kNormal;
    return true;
}

int COxPButtonLogic::paintState()
{
    // The on flag outlasts disabling: such a toggle shows 1 while disabled and 3 again once the
    // state is set to 0.
    if (m_toggle && m_on && m_state != kDisabled)
        m_state = kPressed;
    return m_state;
}

void COxPButtonLogic::hoverMove(Effects& e)
{
    m_state = m_toggle && m_on ? kPressed : kHover;
    e.redraw = true;
    if (!m_hover) {
        m_hover = true;
        e.reports.push_back(Report::kMouseEnter);
    }
}

COxPButtonLogic::Effects COxPButtonLogic::mouseMove(bool leftHeld, bool inside)
{
    Effects e;
    // Leaving clears m_hover, so further moves of a held drag return nothing and the capture
    // starts once.
    if (!leftHeld)
        hoverMove(e);
    else if (m_mouseDown && m_hover && !inside)
        return mouseLeave();
    return e;
}

COxPButtonLogic::Effects COxPButtonLogic::leftDown()
{
    Effects e;
    if (!m_hover)
        hoverMove(e);
    if (!(m_toggle && m_on)) {
        m_state = kPressed;
        e.redraw = true;
        if (!m_toggle)
            e.reports.push_back(Report::kPressed);
    }
    m_mouseDown = true;
    return e;
}

COxPButtonLogic::Effects COxPButtonLogic::leftUp(bool inside)
{
    Effects e;
    // Cleared first, or the mouseLeave call below would see a held button and start a new capture.
    m_mouseDown = false;
    if (m_dragCapture) {
        e.cursor = Cursor::kNotAllowed;
        e.reports.push_back(Report::kReleased);
        e.releaseCapture = true;
        m_dragCapture = false;
    }
    // A push button dragged out and released there reports kReleased, kMouseEnter and kMouseLeave
    // in this call, and no click. Released back inside, it reports the first two only.
    if (!m_hover) {
        hoverMove(e);
        // The pointer is outside: the leave notification follows at once.
        if (!inside) {
            Effects leave = mouseLeave();
            e.reports.insert(e.reports.end(), leave.reports.begin(), leave.reports.end());
            e.hideTip = e.hideTip || leave.hideTip;
        }
        return e;
    }
    if (m_toggle && m_on) {
        m_on = false;
        if (m_state != kDisabled)
            m_state = kHover;
        e.redraw = true;
        e.reports.push_back(Report::kSwitchedOff);
    } else if (m_toggle) {
        setCheck(true);
        e.redraw = true;
        e.reports.push_back(Report::kSwitchedOn);
    } else {
        if (m_state == kPressed) {
            m_state = kHover;
            e.redraw = true;
        }
        e.reports.push_back(Report::kReleased);
        e.reports.push_back(Report::kClicked);
    }
    return e;
}

COxPButtonLogic::Effects COxPButtonLogic::mouseLeave()
{
    Effects e;
    if (!m_hover)
        return e;
    if (m_mouseDown) {
        e.capture = true;
        m_dragCapture = true;
        e.cursor = Cursor::kDrag;
    }
    if (m_state == kPressed && !m_toggle)
        e.reports.push_back(Report::kReleased);
    m_hover = false;
    // Qt still sends a leave to a disabled widget, and state 1 must survive it.
    if (m_state != kDisabled) {
        m_state = m_toggle && m_on ? kPressed : kNormal;
        e.redraw = true;
    }
    e.hideTip = true;
    e.reports.push_back(Report::kMouseLeave);
    return e;
}

COxPButtonLogic::Effects COxPButtonLogic::buttonEvent(bool down)
{
    Effects e;
    if (m_state == kDisabled)
        return e;
    e.redraw = true;
    if (down) {
        if (!(m_toggle && m_on))
            m_state = kPressed;
        if (!m_toggle)
            e.reports.push_back(Report::kPressed);
        return e;
    }
    if (m_toggle && m_on) {
        m_on = false;
        // A hot key works wherever the pointer is, so m_hover decides which state to fall back to.
        m_state = m_hover ? kHover : kNormal;
        e.reports.push_back(Report::kSwitchedOff);
    } else if (m_toggle) {
        setCheck(true);
        e.reports.push_back(Report::kSwitchedOn);
    } else {
        if (m_state == kPressed)
            m_state = m_hover ? kHover : kNormal;
        e.reports.push_back(Report::kReleased);
        e.reports.push_back(Report::kClicked);
    }
    return e;
}

} // namespace ox
