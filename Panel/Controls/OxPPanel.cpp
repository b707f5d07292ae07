/*
 * Builds and runs the window of a skinned panel, makes the messages that go along with reports,
 * and shows or hides a popup by its holders. The three creation methods fill m_images and end in
 * createWindow, which takes size and outline from it. They do not create the panel's controls:
 * that is left to OnInit, reached by a separate call of Init. The first move over the panel
 * reports the entry and a leave event the exit, with m_message set just before.
 */
#include "Panel/Controls/OxPPanel.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include "Panel/Controls/OxPButton.h"
#include "ui/MainPanel.h"

namespace ox {

OxPMessage MessageFromMouse(OxPMessage::Kind kind, const QMouseEvent& event)
{
    OxPMessage m;
    m.kind = kind;
    m.globalPos = event.globalPosition().toPoint();
    // On a release Qt leaves out the button that came up, so the end of a plain left click carries
    // NoButton.
    m.buttons = event.buttons();
    m.modifiers = event.modifiers();
    return m;
}

OxPMessage MessageNow(OxPMessage::Kind kind)
{
    OxPMessage m;
    m.kind = kind;
    m.globalPos = QCursor::pos();
    m.buttons = QApplication::mouseButtons();
    m.modifiers = QApplication::keyboardModifiers();
    return m;
}

COxPPanel::COxPPanel(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The panel takes the mouse events of its face and of its controls,
    // disabled ones included: none reaches the window under it.
    setAttribute(Qt::WA_NoMousePropagation);
    QWidget::hide();
}

COxPPanel::~COxPPanel() = default;

bool COxPPanel::createWindow(QWidget* parent, int threshold, QPoint origin, const QString& name, int ctrlId,
                             bool visible)
{
    m_ctrlId = ctrlId;
    setObjectName(name);
    if (parent != parentWidget())
        setParent(parent);
    setGeometry(QRect(origin, m_images.GetSize()));
    // The outline of picture 0; redrawn only when the panel is shown.
    if (!m_images.ApplyWindowRegion(this, 0, threshold, visible)) {
        CopyFrom(m_images);
        return false;
    }
    setVisible(visible);
    return true;
}

bool COxPPanel::Create(QWidget* parent, int skinId, bool blend, int threshold, QPoint origin, const QString& name,
                       int ctrlId, COxPControlListener* owner, bool visible, bool)
{
    Clear();
    m_blend = blend;
    m_owner = owner;
    if (!m_images.LoadResources({skinId}, false)) {
        CopyFrom(m_images);
        return false;
    }
    return createWindow(parent, threshold, origin, name, ctrlId, visible);
}

bool COxPPanel::CreateFromSet(QWidget* parent, BackBufferedPNGImage* set, bool blend, int threshold, QPoint origin,
                              const QString& name, int ctrlId, COxPControlListener* owner, bool visible)
{
    Clear();
    m_blend = blend;
    m_owner = owner;
    if (!m_images.ShareAll(set)) {
        CopyFrom(m_images);
        return false;
    }
    return createWindow(parent, threshold, origin, name, ctrlId, visible);
}

bool COxPPanel::CreateFromImage(const ImageCreation& c)
{
    Clear();
    m_blend = c.blend;
    m_owner = c.owner;
    // The list of one makes this picture number 0, the one that is painted and gives the outline.
    if (!m_images.ShareImages({c.image})) {
        CopyFrom(m_images);
        return false;
    }
    return createWindow(c.parent, c.threshold, c.origin, c.name, c.ctrlId, c.visible);
}

bool COxPPanel::Init()
{
    Clear();
    return OnInit();
}

// The base version creates nothing and succeeds, so a panel without controls needs no override.
bool COxPPanel::OnInit()
{
    Clear();
    return true;
}

bool COxPPanel::UpdateData(bool)
{
    return true;
}

void COxPPanel::FireMouseEnter()
{
    if (m_owner)
        m_owner->OnMouseEnter(m_ctrlId, this, m_message);
}

void COxPPanel::FireMouseLeave()
{
    if (m_owner)
        m_owner->OnMouseLeave(m_ctrlId, this, m_message);
    // Cleared after the report, so IsHovered is still true inside it. m_hover is private: an
    // override that does not call this version leaves it set, and the next entry goes unreported.
    m_hover = false;
}

bool COxPPanel::DrawPart(int index, QImage& target, int sourceX, int sourceY, int width, int height, int x, int y)
{
    return m_images.DrawPart(index, target, sourceX, sourceY, width, height, x, y);
}

void COxPPanel::paintEvent(QPaintEvent*)
{
    QImage canvas(size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    if (m_blend)
        m_images.DrawBlended(0, canvas, 0, 0, this);
    else
        m_images.DrawOpaque(0, canvas, 0, 0);
    QPainter(this).drawImage(0, 0, canvas);
}

void COxPPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    raise();
    // Where its controls now are, for the window trace.
    TracePanelControls(this);
}

void COxPPanel::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    event->accept();
    m_message = MessageFromMouse(OxPMessage::Kind::kMouseMove, *event);
    // Moving on to a child control brings no leave event in Qt, so the panel stays hovered there
    // and the entry is not reported again on the way back.
    if (!m_hover) {
        m_hover = true;
        FireMouseEnter();
    }
}

void COxPPanel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void COxPPanel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void COxPPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void COxPPanel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_message = MessageNow(OxPMessage::Kind::kMouseLeave);
    FireMouseLeave();
}

void COxPPopupManager::SetWindow(QWidget* popup, COxPButton* ownerButton)
{
    m_popup = popup;
    m_ownerButton = ownerButton;
}

// The set holds a holder once however often it is added, so one RemoveHolder undoes it. Call
// UpdateVisibility afterwards; neither method does.
void COxPPopupManager::AddHolder(QWidget* holder)
{
    m_holders.insert(holder);
}

void COxPPopupManager::RemoveHolder(QWidget* holder)
{
    m_holders.erase(holder);
}

void COxPPopupManager::UpdateVisibility()
{
    if (!m_popup)
        return;
    bool changed;
    if (m_holders.empty()) {
        // Read before hide(), which changes the answer.
        changed = m_popup->isVisible();
        m_popup->hide();
    } else {
        changed = !m_popup->isVisible();
        m_popup->show();
        // A popup lies above the controls it opens over.
        m_popup->raise();
    }
    // RefreshBackground repaints the parent at once, so it is kept for real changes: when one of
    // two holders goes, the popup stays visible, changed is false and the button is left alone.
    if (changed && m_ownerButton)
        m_ownerButton->RefreshBackground();
}

} // namespace ox
