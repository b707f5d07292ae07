// Helpers of the skinned-control tests: a listener that writes down every
// report, and the mouse events the toolkit delivers.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "Panel/Controls/OxPListeners.h"

namespace entitiestest {

// Turns callbacks into short texts and builds the input events that cause them. The listener
// appends to reports, and for slider callbacks also to values, so the two lists line up by index
// as long as a single slider reports to it. The mouse helpers go through sendMouse, which uses
// sendEvent: the widget has handled the event when the call returns, and it gets positions outside
// its own area too. A drag is press, then move with the held button named, then release.
class RecordingListener : public ox::COxPControlListener, public ox::COxPSliderListener {
public:
    void OnMouseEnter(int id, QWidget*, const ox::OxPMessage&) override { add("enter", id); }
    void OnMouseLeave(int id, QWidget*, const ox::OxPMessage&) override { add("leave", id); }
    void OnClicked(int id, QWidget*, const ox::OxPMessage& m) override
    {
        add("clicked", id);
        // Kept for clicks alone; the other reports do not touch it.
        lastModifiers = m.modifiers;
    }
    void OnSwitchedOn(int id, QWidget*, const ox::OxPMessage&) override { add("on", id); }
    void OnSwitchedOff(int id, QWidget*, const ox::OxPMessage&) override { add("off", id); }
    void OnPressed(int id, QWidget*, const ox::OxPMessage&) override { add("pressed", id); }
    void OnReleased(int id, QWidget*, const ox::OxPMessage&) override { add("released", id); }
    void OnSliderPressed(int id, int value, ox::COxPSlider*) override { slider("sliderPressed", id, value); }
    void OnSliderReleased(int id, int value, ox::COxPSlider*) override { slider("sliderReleased", id, value); }
    void OnSliderMoved(int id, int value, ox::COxPSlider*) override { slider("sliderMoved", id, value); }

    std::vector<std::string> reports;
    std::vector<int> values;
    Qt::KeyboardModifiers lastModifiers;
    // Off, a click reads "clicked"; on, it reads "clicked:1001" for the control 1001, which tells
    // several controls apart.
    bool withIds = false;

private:
    void add(const char* what, int id) { reports.push_back(withIds ? what + std::string(":") + std::to_string(id) : what); }
    void slider(const char* what, int id, int value)
    {
        add(what, id);
        values.push_back(value);
    }
};

// One mouse event as the toolkit delivers it to the widget.
inline void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(w, &e);
}

// A move has no button of its own, so the buttons that are down go in held. The default is a plain
// hover.
inline void move(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::NoButton)
{
    sendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}
inline void press(QWidget* w, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Qt counts the pressed button among those held during the press itself.
    sendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, modifiers);
}
inline void release(QWidget* w, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The released button is no longer among those held.
    sendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, modifiers);
}
inline void doubleClick(QWidget* w, QPoint pos)
{
    // Sends the second press alone; the press and release that come before it in real use are left
    // to the caller.
    sendMouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
}
inline void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

} // namespace entitiestest
