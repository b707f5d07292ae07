/*
 * Runs a skinned button as a Qt widget around the rules in m_logic. The creation methods fill
 * m_images first, since createWindow takes the size and outline from it. Mouse, leave and hot-key
 * events store m_message, ask m_logic what follows and let apply() carry out the answer: capture,
 * cursor, reports to the owner through the Fire methods, repaint. Painting reads the state back
 * through PaintedPicture and composes the button off screen.
 */
#include "Panel/Controls/OxPButton.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>

#include "Panel/Skin/SkinFont.h"

namespace ox {

namespace {

// The program's drag cursor, hot spot at its top-left corner.
QCursor dragCursor()
{
    return QCursor(QPixmap(QStringLiteral(":/app/cursor105.png")), 0, 0);
}

} // namespace

COxPButton::COxPButton(QWidget* parent) : QWidget(parent)
{
    // Without tracking Qt sends moves only while a button is held, and hovering starts on moves
    // without the left button.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The button keeps its mouse events, also while disabled.
    setAttribute(Qt::WA_NoMousePropagation);
    m_captionFont = SkinFont(QStringLiteral("MS Sans Serif"), 9);
    QWidget::hide();
}

COxPButton::~COxPButton() = default;

bool COxPButton::createWindow(QWidget* parent, QPoint origin, const QString& name, int ctrlId,
                              const QString& tooltip, bool visible)
{
    m_ctrlId = ctrlId;
    setObjectName(name);
    m_caption = name;
    if (parent != parentWidget())
        setParent(parent);
    setGeometry(QRect(origin, m_images.GetSize()));
    if (!tooltip.isEmpty())
        setToolTip(tooltip);
    if (!m_images.ApplyWindowRegion(this, 0, 0, visible)) {
        CopyFrom(m_images);
        return false;
    }
    // The creation methods put the initial state straight into m_logic; passing it through
    // SetState also sets Qt's enabled flag, off for 1 and on for 0.
    SetState(m_logic.state(), false);
    setVisible(visible);
    return true;
}

bool COxPButton::CreateFromResources(QWidget* parent, QPoint origin, const QString& name, int ctrlId,
                                     COxPControlListener* owner, int id0, int id1, int id2, int id3, bool toggle,
                                     int initialState, const QString& tooltip, bool visible)
{
    Clear();
    m_owner = owner;
    m_logic.setToggle(toggle);
    m_logic.setState(initialState);
    // Zero ids are dropped and later ones move up: 10, 0, 12, 0 gives the list {10, 12}. A picture
    // keeps the place of its state only when the ids left out are the last ones.
    std::vector<int> ids{id0};
    for (int id : {id1, id2, id3})
        if (id != 0)
            ids.push_back(id);
    if (!m_images.LoadResources(ids, false)) {
        CopyFrom(m_images);
        return false;
    }
    return createWindow(parent, origin, name, ctrlId, tooltip, visible);
}

bool COxPButton::CreateFromImages(QWidget* parent, QPoint origin, const QString& name, int ctrlId,
                                  COxPControlListener* owner, const std::vector<PNGImage*>& images, bool toggle,
                                  int initialState, const QString& tooltip, bool visible)
{
    Clear();
    m_owner = owner;
    m_logic.setToggle(toggle);
    m_logic.setState(initialState);
    if (images.empty()) {
        SetError(kBadParam, 6);
        return false;
    }
    if (!m_images.ShareImages(images)) {
        CopyFrom(m_images);
        return false;
    }
    return createWindow(parent, origin, name, ctrlId, tooltip, visible);
}

void COxPButton::syncEnabled()
{
    // Brings Qt's flag in line with m_logic at each paint. SetState(2) on a disabled button, for
    // instance, leaves the flag off, and the next paint turns it on.
    const bool enabled = m_logic.state() != COxPButtonLogic::kDisabled;
    if (isEnabled() != enabled)
        setEnabled(enabled);
}

void COxPButton::SetState(int state, bool redraw)
{
    m_logic.setState(state);
    // Disabled and normal set the window's enabled state; hover and pressed
    // leave it alone.
    if (state == COxPButtonLogic::kDisabled)
        setEnabled(false);
    else if (state == COxPButtonLogic::kNormal)
        setEnabled(true);
    if (redraw && isVisible())
        update();
}

// The owner hears nothing of this change, unlike a switch by click or hot key. A refusal sets
// kWrongMode and skips the redraw.
bool COxPButton::SetCheck(bool on, bool redraw)
{
    Clear();
    if (!m_logic.setCheck(on)) {
        SetError(kWrongMode);
        return false;
    }
    if (redraw)
        Redraw();
    return true;
}

void COxPButton::SetToggle(bool toggle, bool redraw)
{
    m_logic.setToggle(toggle);
    if (redraw)
        Redraw();
}

// A null text leaves the present tip alone. With activate false the tip is removed and the text is
// not kept, so turning it on again needs the text once more.
void COxPButton::SetToolTip(const QString& text, bool activate)
{
    if (text.isNull())
        return;
    setToolTip(activate ? text : QString());
}

void COxPButton::SetTextFont(int alignment, const QString& face, int points, bool bold, bool italic, uint32_t colorRef)
{
    m_captionFont = SkinFont(face, std::clamp(points, 0, 255), bold, italic);
    m_captionColor = ColorFromRef(colorRef);
    m_captionAlignment = alignment;
}

QSize COxPButton::GetImageSize()
{
    Clear();
    if (!m_images.IsValidIndex(0)) {
        SetError(kWrongMode);
        return QSize(-1, -1);
    }
    return m_images.GetSize();
}

bool COxPButton::ReplaceImage(const BackBufferedPNGImage& source, int sourceIndex, int ownIndex)
{
    Clear();
    if (!m_images.ReplaceImage(source, sourceIndex, ownIndex)) {
        CopyFrom(m_images);
        return false;
    }
    return true;
}

void COxPButton::Redraw()
{
    update();
}

void COxPButton::RefreshBackground()
{
    QToolTip::hideText();
    // repaint() paints the parent at once, while update() below waits for the event loop, so the
    // parent's face is current before the button is painted again.
    if (QWidget* parent = parentWidget())
        parent->repaint(geometry());
    m_images.DropBackBuffer();
    update();
}

// A missing picture falls back to picture 0: with two pictures loaded, state 3 is no valid index
// and 0 is painted. This is no pure query, since paintState may correct the stored state.
int COxPButton::PaintedPicture()
{
    const int state = m_logic.paintState();
    return m_images.IsValidIndex(state) ? state : 0;
}

void COxPButton::paintEvent(QPaintEvent*)
{
    const int picture = PaintedPicture();
    syncEnabled();
    QImage canvas(size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    // Rendering the parent without DrawChildren leaves out its child widgets, this button among
    // them. Opaque mode draws picture 0 in each state; a mode other than 1 or 2 counts as blended.
    switch (m_drawMode) {
    case kDrawAlpha:
        // Straight onto what lies under the button: the parent's own painting.
        if (QWidget* parent = parentWidget())
            parent->render(&canvas, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
        m_images.DrawAlpha(picture, canvas, 0, 0);
        break;
    case kDrawOpaque: m_images.DrawOpaque(0, canvas, 0, 0); break;
    default: m_images.DrawBlended(picture, canvas, 0, 0, this); break;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, canvas);
    if (m_showCaption) {
        painter.setFont(m_captionFont);
        painter.setPen(m_logic.state() == COxPButtonLogic::kDisabled ? ColorFromRef(kDisabledCaptionRef)
                                                                      : m_captionColor);
        const Qt::Alignment h = m_captionAlignment == kAlignCenter ? Qt::AlignHCenter
                                : m_captionAlignment == kAlignRight ? Qt::AlignRight
                                                                    : Qt::AlignLeft;
        const QString text = QFontMetrics(m_captionFont).elidedText(m_caption, Qt::ElideRight, width());
        painter.drawText(rect(), int(h | Qt::AlignVCenter | Qt::TextSingleLine), text);
    }
}

// The capture starts before the reports and ends after them, so the mouse is still grabbed while
// the owner handles the end of a drag. Members are used again after the reports, so a handler must
// not delete the button.
void COxPButton::apply(const COxPButtonLogic::Effects& e)
{
    if (e.capture) {
        // The grab brings the release here even when the pointer is far outside the button.
        grabMouse(dragCursor());
        setCursor(dragCursor());
    }
    if (e.cursor == COxPButtonLogic::Cursor::kNotAllowed)
        setCursor(Qt::ForbiddenCursor);
    // leftUp has already cleared its drag flag by now; this one keeps IsDragCaptured true during
    // the reports, so an owner can tell the end of a drag from a plain release.
    m_endingDrag = e.releaseCapture;
    for (COxPButtonLogic::Report r : e.reports) {
        switch (r) {
        case COxPButtonLogic::Report::kMouseEnter: FireMouseEnter(); break;
        case COxPButtonLogic::Report::kMouseLeave: FireMouseLeave(); break;
        case COxPButtonLogic::Report::kClicked: FireClicked(); break;
        case COxPButtonLogic::Report::kSwitchedOn: FireSwitchedOn(); break;
        case COxPButtonLogic::Report::kSwitchedOff: FireSwitchedOff(); break;
        case COxPButtonLogic::Report::kPressed: FirePressed(); break;
        case COxPButtonLogic::Report::kReleased: FireReleased(); break;
        }
    }
    m_endingDrag = false;
    if (e.releaseCapture)
        releaseMouse();
    if (e.redraw)
        update();
}

bool COxPButton::IsOver(QPoint at) const
{
    const QRegion outline = mask();
    return rect().contains(at) && (outline.isEmpty() || outline.contains(at));
}

void COxPButton::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    // QWidget's handler ignores the event, so accept() has to come after it.
    event->accept();
    // Clears the forbidden cursor that apply() set when a drag ended, but leaves the drag cursor
    // in place while one runs.
    if (!m_logic.isDragCaptured())
        unsetCursor();
    m_message = MessageFromMouse(OxPMessage::Kind::kMouseMove, *event);
    apply(m_logic.mouseMove(event->buttons() & Qt::LeftButton, IsOver(event->position().toPoint())));
}

void COxPButton::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_message = MessageFromMouse(OxPMessage::Kind::kButtonDown, *event);
    apply(m_logic.leftDown());
}

void COxPButton::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_message = MessageFromMouse(OxPMessage::Kind::kButtonUp, *event);
    // Qt keeps sending events to the pressed widget, so the release can lie outside it; the
    // position decides.
    apply(m_logic.leftUp(IsOver(event->position().toPoint())));
}

void COxPButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    // A quick second click is a second press; the toolkit may already have
    // delivered that press itself.
    if (event->button() == Qt::LeftButton && !m_logic.isMouseDown()) {
        m_message = MessageFromMouse(OxPMessage::Kind::kButtonDown, *event);
        apply(m_logic.leftDown());
    }
}

void COxPButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_message = MessageNow(OxPMessage::Kind::kMouseLeave);
    apply(m_logic.mouseLeave());
}

// A hot key calls this twice, with true and then false; the click or switch is reported on false.
void COxPButton::OnButtonEvent(bool down)
{
    m_message = MessageNow(OxPMessage::Kind::kKey);
    apply(m_logic.buttonEvent(down));
}

void COxPButton::FireMouseEnter()
{
    if (m_owner)
        m_owner->OnMouseEnter(m_ctrlId, this, m_message);
}

void COxPButton::FireMouseLeave()
{
    QToolTip::hideText();
    if (m_owner)
        m_owner->OnMouseLeave(m_ctrlId, this, m_message);
}

void COxPButton::FireClicked()
{
    if (m_owner)
        m_owner->OnClicked(m_ctrlId, this, m_message);
}

void COxPButton::FireSwitchedOn()
{
    if (m_owner)
        m_owner->OnSwitchedOn(m_ctrlId, this, m_message);
}

void COxPButton::FireSwitchedOff()
{
    if (m_owner)
        m_owner->OnSwitchedOff(m_ctrlId, this, m_message);
}

void COxPButton::FirePressed()
{
    if (m_owner)
        m_owner->OnPressed(m_ctrlId, this, m_message);
}

void COxPButton::FireReleased()
{
    if (m_owner)
        m_owner->OnReleased(m_ctrlId, this, m_message);
}

// Null switches all of them off. SetCheck reports nothing, so no owner is called back from here; a
// disabled button refuses and keeps its on flag.
void COxPButtonGroup::SelectOnly(COxPButton* button)
{
    if (button)
        button->SetCheck(true, true);
    for (COxPButton* other : m_buttons)
        if (other != button)
            other->SetCheck(false, true);
}

int COxPButtonGroup::IndexOfChecked() const
{
    for (size_t i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i]->GetCheck())
            return int(i);
    return -1;
}

} // namespace ox
