// The base of every skinned panel: a child window whose face is one skin
// picture and whose outline is that picture's alpha above a threshold. It
// paints its face, reports the mouse's entry and exit to an owner and runs a
// virtual initialisation that creates the panel's controls.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <set>

#include "Panel/Controls/OxPListeners.h"
#include "Panel/Skin/OxPLastError.h"
#include "Panel/Skin/PNGImage.h"

namespace ox {

class COxPButton;

class COxPPanel : public QWidget, public COxPLastError {
public:
    explicit COxPPanel(QWidget* parent = nullptr);
    ~COxPPanel() override;

    // From one SKINS picture (loaded with the size check).
    bool Create(QWidget* parent, int skinId, bool blend, int threshold, QPoint origin, const QString& name,
                int ctrlId, COxPControlListener* owner, bool visible, bool ownClass = true);
    // Borrowing every picture of another set.
    bool CreateFromSet(QWidget* parent, BackBufferedPNGImage* set, bool blend, int threshold, QPoint origin,
                       const QString& name, int ctrlId, COxPControlListener* owner, bool visible);
    struct ImageCreation {
        QWidget* parent = nullptr;
        PNGImage* image = nullptr;
        bool blend = false;
        int threshold = 0;
        QPoint origin;
        QString name;
        int ctrlId = 0;
        COxPControlListener* owner = nullptr;
        bool visible = true;
    };
    // Borrowing one picture, usually one of the image server.
    bool CreateFromImage(const ImageCreation& creation);

    bool Init();
    virtual bool OnInit();
    virtual bool UpdateData(bool save);
    virtual void Reserved() {}
    virtual void FireMouseEnter();
    virtual void FireMouseLeave();

    bool DrawPart(int index, QImage& target, int sourceX, int sourceY, int width, int height, int x, int y);
    BackBufferedPNGImage& Images() { return m_images; }
    int GetDlgCtrlID() const { return m_ctrlId; }
    bool IsHovered() const { return m_hover; }
    // The message being handled, handed to the owner with each report.
    const OxPMessage& CurrentMessage() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool createWindow(QWidget* parent, int threshold, QPoint origin, const QString& name, int ctrlId, bool visible);

    BackBufferedPNGImage m_images;
    bool m_blend = false;
    COxPControlListener* m_owner = nullptr;
    bool m_hover = false;
    int m_ctrlId = 0;
    OxPMessage m_message;
};

// Keeps a popup panel shown while anything holds it open.
class COxPPopupManager {
public:
    virtual ~COxPPopupManager() = default;
    void SetWindow(QWidget* popup, COxPButton* ownerButton);
    void AddHolder(QWidget* holder);
    void RemoveHolder(QWidget* holder);
    // Hides the popup without holders, shows it with; a change refreshes the
    // owner button's background.
    void UpdateVisibility();
    const std::set<QWidget*>& Holders() const { return m_holders; }

private:
    QWidget* m_popup = nullptr;
    COxPButton* m_ownerButton = nullptr;
    std::set<QWidget*> m_holders;
};

} // namespace ox
