// The push or toggle button of the skinned panels: shows one of up to four
// pictures by state, takes the outline of its first picture, blends over the
// panel's picture and reports every mouse action to its owner. Hot keys
// press and release it through OnButtonEvent.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <vector>

#include "Panel/Controls/OxPButtonLogic.h"
#include "Panel/Controls/OxPListeners.h"
#include "Panel/Skin/OxPLastError.h"
#include "Panel/Skin/PNGImage.h"

namespace ox {

class COxPButton : public QWidget, public COxPLastError {
public:
    enum DrawMode { kDrawBlended = 0, kDrawAlpha = 1, kDrawOpaque = 2 };
    enum Alignment { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };
    // The caption's grey while disabled (160, 160, 160).
    static constexpr uint32_t kDisabledCaptionRef = 10526880;

    explicit COxPButton(QWidget* parent = nullptr);
    ~COxPButton() override;

    // Picture 0 is always loaded, ids 1 to 3 only when not 0; all of one size.
    bool CreateFromResources(QWidget* parent, QPoint origin, const QString& name, int ctrlId,
                             COxPControlListener* owner, int id0, int id1, int id2, int id3, bool toggle,
                             int initialState, const QString& tooltip, bool visible);
    // Borrows the pictures (usually of the image server).
    bool CreateFromImages(QWidget* parent, QPoint origin, const QString& name, int ctrlId,
                          COxPControlListener* owner, const std::vector<PNGImage*>& images, bool toggle,
                          int initialState, const QString& tooltip, bool visible);

    int GetState() const { return m_logic.state(); }
    void SetState(int state, bool redraw);
    bool SetCheck(bool on, bool redraw);
    bool GetCheck() const { return m_logic.isOn(); }
    void SetToggle(bool toggle, bool redraw);
    bool IsToggle() const { return m_logic.isToggle(); }
    void SetToolTip(const QString& text, bool activate);
    void SetTextFont(int alignment, const QString& face, int points, bool bold, bool italic, uint32_t colorRef);
    void SetShowCaption(bool show) { m_showCaption = show; }
    // The window text, shown as the caption; the window name to start with.
    void SetWindowText(const QString& text)
    {
        m_caption = text;
        update();
    }
    const QString& WindowText() const { return m_caption; }
    void SetDrawMode(int mode) { m_drawMode = mode; }
    QSize GetImageSize();
    bool ReplaceImage(const BackBufferedPNGImage& source, int sourceIndex, int ownIndex);
    void Redraw();
    // The picture under the button changed: capture it again.
    void RefreshBackground();
    void OnButtonEvent(bool down);

    BackBufferedPNGImage& Images() { return m_images; }
    int GetDlgCtrlID() const { return m_ctrlId; }
    bool IsHovered() const { return m_logic.isHovered(); }
    // Held and dragged out of the button; still true during the release
    // report that ends the drag.
    bool IsDragCaptured() const { return m_logic.isDragCaptured() || m_endingDrag; }
    // The picture index painted for the present state.
    int PaintedPicture();

    virtual void FireMouseEnter();
    virtual void FireMouseLeave();
    virtual void FireClicked();
    virtual void FireSwitchedOn();
    virtual void FireSwitchedOff();
    virtual void FirePressed();
    virtual void FireReleased();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool createWindow(QWidget* parent, QPoint origin, const QString& name, int ctrlId, const QString& tooltip,
                      bool visible);
    void apply(const COxPButtonLogic::Effects& effects);
    void syncEnabled();
    // The point lies on the button's outline.
    bool IsOver(QPoint at) const;

    COxPButtonLogic m_logic;
    BackBufferedPNGImage m_images;
    COxPControlListener* m_owner = nullptr;
    QFont m_captionFont;
    QColor m_captionColor{0, 0, 0};
    int m_captionAlignment = kAlignLeft;
    bool m_showCaption = false;
    int m_drawMode = kDrawBlended;
    int m_ctrlId = 0;
    QString m_caption;
    OxPMessage m_message;
    bool m_endingDrag = false;
};

// Toggle buttons that behave like radio buttons. Not owned.
class COxPButtonGroup {
public:
    virtual ~COxPButtonGroup() = default;
    void Add(COxPButton* button) { m_buttons.push_back(button); }
    // Switches the given button on and every other one off.
    void SelectOnly(COxPButton* button);
    // The index of the first button that is on, -1 when none is.
    int IndexOfChecked() const;
    const std::vector<COxPButton*>& Buttons() const { return m_buttons; }

private:
    std::vector<COxPButton*> m_buttons;
};

} // namespace ox
