// How skinned controls and panels report to their owner: seven control
// reports, three slider reports and the interface of a page in a skinned tab
// control. Every report carries the message being handled when it was made.
#pragma once

#include <QPoint>
#include <Qt>

class QMouseEvent;
class QWidget;

namespace ox {

// The message a report was made in: enough for a drag onto a split and for
// Shift or Ctrl held during a click.
struct OxPMessage {
    enum class Kind { kNone, kMouseMove, kButtonDown, kButtonUp, kMouseLeave, kKey, kWheel };
    Kind kind = Kind::kNone;
    QPoint globalPos;
    Qt::MouseButtons buttons = Qt::NoButton;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// The message of a mouse event, or of the present moment (cursor, buttons and
// modifiers as they are now) when there is no event.
OxPMessage MessageFromMouse(OxPMessage::Kind kind, const class QMouseEvent& event);
OxPMessage MessageNow(OxPMessage::Kind kind);

class COxPControlListener {
public:
    virtual ~COxPControlListener() = default;
    virtual void OnMouseEnter(int ctrlId, QWidget* control, const OxPMessage& msg) = 0;
    virtual void OnMouseLeave(int ctrlId, QWidget* control, const OxPMessage& msg) = 0;
    virtual void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) = 0;
    virtual void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) = 0;
    virtual void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) = 0;
    virtual void OnPressed(int ctrlId, QWidget* control, const OxPMessage& msg) = 0;
    virtual void OnReleased(int ctrlId, QWidget* control, const OxPMessage& msg) = 0;
};

// A control listener that acts on clicks and switches only.
class COxPSwitchListener : public COxPControlListener {
public:
    void OnMouseEnter(int, QWidget*, const OxPMessage&) override {}
    void OnMouseLeave(int, QWidget*, const OxPMessage&) override {}
    void OnPressed(int, QWidget*, const OxPMessage&) override {}
    void OnReleased(int, QWidget*, const OxPMessage&) override {}
};

class COxPSlider;

class COxPSliderListener {
public:
    virtual ~COxPSliderListener() = default;
    virtual void OnSliderPressed(int ctrlId, int value, COxPSlider* slider) = 0;
    virtual void OnSliderReleased(int ctrlId, int value, COxPSlider* slider) = 0;
    virtual void OnSliderMoved(int ctrlId, int value, COxPSlider* slider) = 0;
};

// A slider listener for which pressed, released and moved are alike.
class COxPSliderChangeListener : public COxPSliderListener {
public:
    void OnSliderPressed(int ctrlId, int value, COxPSlider* slider) override { OnSliderChanged(ctrlId, value, slider); }
    void OnSliderReleased(int ctrlId, int value, COxPSlider* slider) override
    {
        OnSliderChanged(ctrlId, value, slider);
    }
    void OnSliderMoved(int ctrlId, int value, COxPSlider* slider) override { OnSliderChanged(ctrlId, value, slider); }
    virtual void OnSliderChanged(int ctrlId, int value, COxPSlider* slider) = 0;
};

class COxPTabCtrl;

class COxPTabPage {
public:
    virtual ~COxPTabPage() = default;
    virtual QWidget* GetWindow() = 0;
    // The page is left or its tab control hidden.
    virtual void OnDeactivate() = 0;
    // The page became current or its tab control was shown.
    virtual void OnActivate() = 0;
    // False keeps the page current (the switch is refused).
    virtual bool CanDeactivate() = 0;
    // Once per page right after the tab control's window exists.
    virtual void SetPageParam(COxPTabCtrl* tabCtrl) = 0;
    // Refills the page; called by the page and its tab control's owner.
    virtual void Refresh(int force) = 0;
};

} // namespace ox
