/*
 * Paints the area behind the split windows and turns left-button input there into icon clicks,
 * rubber-band selections or a double-click callback. A press is first tested against the
 * participant icons; anywhere else it starts the band, which moving stretches and the release
 * turns into messages for the frame. No drag flag is kept: a visible band means a drag is under
 * way. Painting and hit testing walk the same kind order and skip the same absent kinds, so the
 * two must be changed together.
 */
#include "app/frame/MainPanelHost.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>

#include <vector>

#include "app/frame/MainFrameLogic.h"
#include "ui/MainPanel.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

// Held without ownership: nothing here deletes it, so a source has to be replaced or set to null
// before it is destroyed.
IParticipantSource* g_participants = nullptr;

constexpr int kIconSize = 32;
// Participant kinds, in the order their icons are drawn.
constexpr int kParticipantKinds[2] = {2, 1};

} // namespace

void setParticipantSource(IParticipantSource* source)
{
    g_participants = source;
}

IParticipantSource* participantSource()
{
    return g_participants;
}

CMainPanelHost::CMainPanelHost(QWidget* frame, CSplitContainer& splits) : QWidget(frame), m_splits(splits)
{
    setObjectName(QStringLiteral("CMainPanelHost"));
    // Qt does not erase the widget before painting with this attribute, so paintEvent must cover
    // the whole area itself or old pixels stay visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_icons[0] = QImage(QStringLiteral(":/app/icon451.png"));
    m_icons[1] = QImage(QStringLiteral(":/app/icon452.png"));
    m_panel.reset(createMainPanel(this));
}

// Defined here because the header only forward-declares IMainPanel, and the unique_ptr needs the
// complete type to delete the panel.
CMainPanelHost::~CMainPanelHost() = default;

void CMainPanelHost::SetDoubleClickHandler(void (*handler)(void*), void* context)
{
    m_doubleClick = handler;
    m_doubleClickContext = context;
}

bool CMainPanelHost::OnCommand(int32_t)
{
    // The host window handles no command of its own yet.
    return false;
}

bool CMainPanelHost::dualHead() const
{
    // Read afresh at each paint, so a changed setting shows at the next repaint.
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = tree.root() ? findNodeByPath(tree.root(), "Programm/Configuration/Misc/DualHead/Activ") : nullptr;
    return intOf(n) != 0;
}

void CMainPanelHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const HostBackground bg =
        PlaceHostBackground(width(), height(), dualHead(), m_splitFullScreen, !m_picture.isNull());
    if (!bg.picture) {
        painter.fillRect(rect(), m_background);
    } else {
        painter.drawImage(bg.pictureX, 0, m_picture);
        for (const FrameRect& strip : {bg.leftStrip, bg.rightStrip})
            if (strip.width() > 0)
                painter.fillRect(strip.left, strip.top, strip.width(), strip.height(), m_background);
        // Below the picture (a client taller than it is shown plain).
        if (height() > kBackgroundHeight)
            painter.fillRect(0, kBackgroundHeight, width(), height() - kBackgroundHeight, m_background);
    }
    if (m_splitFullScreen || !g_participants)
        return;
    // Only attached kinds take up a row: with both attached, kind 2 is drawn at y 0 and kind 1 at
    // y 32; with kind 1 alone, its icon moves up to y 0.
    int y = 0;
    for (int k = 0; k < 2; ++k)
        if (g_participants->HasParticipant(kParticipantKinds[k])) {
            painter.drawImage(0, y, m_icons[k]);
            y += kIconSize;
        }
}

void CMainPanelHost::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    if (!m_splitFullScreen && g_participants) {
        // The square moves down only past attached kinds, as in paintEvent. With both attached, y
        // 0 to 31 hits kind 2 and y 32 to 63 hits kind 1.
        QRect square(0, 0, kIconSize, kIconSize);
        for (int kind : kParticipantKinds) {
            if (!g_participants->HasParticipant(kind))
                continue;
            if (square.contains(at)) {
                g_participants->NotifyParticipant(kind);
                window()->lower();
                return;
            }
            square.translate(0, kIconSize);
        }
    }
    m_bandStart = at;
    if (!m_band)
        m_band = new QRubberBand(QRubberBand::Rectangle, this);
    m_band->setGeometry(QRect(at, QSize()));
    m_band->show();
}

void CMainPanelHost::mouseMoveEvent(QMouseEvent* event)
{
    // Dragging up or left gives a negative size, which normalized() turns round: from (50, 50) to
    // (20, 30) the band still has its top left corner at (20, 30).
    if (m_band && m_band->isVisible())
        m_band->setGeometry(QRect(m_bandStart, event->position().toPoint()).normalized());
}

void CMainPanelHost::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_band || !m_band->isVisible() || event->button() != Qt::LeftButton)
        return;
    m_band->hide();
    const QPoint end = event->position().toPoint();
    // Passed on with its drag direction, not normalized: a drag from (200, 150) to (40, 30) gives
    // left 200 and right 40.
    const FrameRect band{m_bandStart.x(), m_bandStart.y(), end.x(), end.y()};
    std::vector<SplitBox> boxes;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CSplitWnd* split = m_splits.GetSplit(i);
        if (!split)
            continue;
        const QRect r(split->mapTo(this, QPoint(0, 0)), split->size());
        // Right and bottom are exclusive: left 100 and width 50 give 150, where QRect::right()
        // would give 149. Hidden splits are listed too, marked as not visible.
        boxes.push_back({i, {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}, !split->isHidden()});
    }
    for (const BandSelection& s : SelectByBand(band, boxes))
        postToWindow(m_frameHandle, kMsgSelectSplit, s.add ? 1 : 0, s.split);
}

void CMainPanelHost::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_fullView && m_doubleClick)
        m_doubleClick(m_doubleClickContext);
    // The base implementation calls mousePressEvent, so a double click also runs the icon test and
    // may start a band, which the following release ends.
    QWidget::mouseDoubleClickEvent(event);
}

} // namespace ox
