// The slider of the skinned panels: paints the part of its panel's face that
// lies under it and a thumb picture blended on top, horizontally or
// vertically, over a linear or logarithmic range; reports to its owner and
// can show a tip above it or the position next to the thumb.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

#include "Panel/Controls/OxPListeners.h"
#include "Panel/Controls/OxPSliderLogic.h"
#include "Panel/Skin/OxPLastError.h"
#include "Panel/Skin/PNGImage.h"
#include "ui/ToolTip2.h"

namespace ox {

class COxPPanel;

class COxPSlider : public QWidget, public COxPLastError {
public:
    enum VisualState { kNormal = 0, kDisabled = 1, kHover = 2, kDragged = 3 };

    explicit COxPSlider(QWidget* parent = nullptr);
    ~COxPSlider() override;

    bool Create(bool horizontal, QWidget* parent, const QRect& rect, const QString& name, int ctrlId,
                COxPSliderListener* listener, COxPPanel* background, const std::vector<PNGImage*>& thumbs,
                int unused, bool visible);
    void SetRange(int minimum, int maximum, bool logarithmic);
    void SetPos(int value, bool redraw);
    int GetPos() const;
    void SetToolTip(const QString& text);
    void SetWheelEnabled(bool enabled);

    // Owners set these right after creation.
    bool valueTip = false;
    // 1: wheel steps report as pressed, 0: as released.
    int wheelReportKind = 1;

    QPoint ThumbPos() const { return m_thumb; }
    int VisualStateNow() const { return m_visual; }
    bool IsActive() const { return m_active; }
    int GetDlgCtrlID() const { return m_ctrlId; }
    // The range and mapping.
    const COxPSliderLogic& Logic() const { return m_logic; }
    BackBufferedPNGImage& Thumbs() { return m_thumbs; }
    CToolTip2& ToolTip() { return m_tip; }
    // The thumb picture painted for the present visual state.
    int ThumbPicture() const;

    virtual void FirePressed();
    virtual void FireReleased();
    virtual void FireMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int axis() const { return m_horizontal ? m_thumb.x() : m_thumb.y(); }
    void setAxis(int value);
    QSize thumbSize() const;
    void updateLength();
    void setVisual(int state);
    QPoint tipAtThumb() const;

    CToolTip2 m_tip;
    bool m_horizontal = true;
    BackBufferedPNGImage m_thumbs;
    COxPSliderListener* m_listener = nullptr;
    QPoint m_thumb;
    QPoint m_grab;
    bool m_active = false;
    bool m_wheelEnabled = true;
    COxPPanel* m_background = nullptr;
    int m_visual = kNormal;
    COxPSliderLogic m_logic;
    int m_ctrlId = 0;
    bool m_captured = false;
};

} // namespace ox
