/*
 * Draws a grid of named positions, renames one through a context menu, and provides a small window
 * that reports mouse actions to its parent. The grid paints from m_names, a copy that loadNames
 * takes from the tree, so painting needs no tree lock. The setters for recorder, camera and first
 * position merely store values; call loadNames after them to see the matching names.
 * CameraGridCellAt and cellRect are inverse mappings and must change together.
 */
#include "dialogs/tools/CameraPositionGrid.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"

namespace ox {

// With 600 x 90 pixels a cell is 100 x 30, so the point (250, 40) lies in column 2, row 1 and
// gives 1 + 3 * 2 = 7.
int CameraGridCellAt(int x, int y, int width, int height)
{
    const int cellWidth = width / kGridColumns;
    const int cellHeight = height / kGridRows;
    // The size test guards the divisions below against zero. Negative coordinates need their own
    // test because -5 / 100 is 0 in C++ and would count as the first column.
    if (cellWidth <= 0 || cellHeight <= 0 || x < 0 || y < 0)
        return -1;
    const int column = x / cellWidth;
    const int row = y / cellHeight;
    if (column >= kGridColumns || row >= kGridRows)
        return -1;
    return row + kGridRows * column;
}

CCameraPositionGrid::CCameraPositionGrid(CDataTree& tree, QWidget* parent) : QWidget(parent), m_tree(tree)
{
    // Default runner, replaceable through setMenuRunner. The command is read while the local menu,
    // which owns the actions, still exists; a dismissed menu gives 0.
    m_menu = [this](const QPoint& globalPos) {
        QMenu menu(this);
        menu.addAction(TrText("Name aendern"))->setData(kGridCmdRename);
        menu.addAction(TrText("Position speichern"))->setData(kGridCmdSavePosition);
        const QAction* chosen = menu.exec(globalPos);
        return chosen ? chosen->data().toInt() : 0;
    };
}

void CCameraPositionGrid::setPictures(const QImage& pressed, const QImage& normal)
{
    m_pressedPicture = pressed;
    m_normalPicture = normal;
    update();
}

void CCameraPositionGrid::setRecorderFolder(CTreeNode* recorder)
{
    m_recorder = recorder;
}

void CCameraPositionGrid::setCamera(int camera)
{
    m_camera = camera;
}

void CCameraPositionGrid::setFirstPosition(int position)
{
    m_first = position;
}

void CCameraPositionGrid::setColours(const QColor& background, const QColor& cell)
{
    m_background = background;
    m_cell = cell;
    update();
}

// Any link of the path may be missing, which gives null. With m_first 18, cell 4 stands for child
// 22 of the list. Use the result only under the lock it was looked up in.
CTreeNode* CCameraPositionGrid::positionName(int cell) const
{
    if (!m_recorder || m_camera < 0 || cell < 0 || cell >= kGridCells)
        return nullptr;
    CTreeNode* cameras = m_recorder->child("CameraList");
    CTreeNode* camera = cameras ? cameras->childAt(m_camera) : nullptr;
    CTreeNode* positions = camera ? camera->child("CamPosNameList") : nullptr;
    CTreeNode* position = positions ? positions->childAt(m_first + cell) : nullptr;
    return position ? position->child("Name") : nullptr;
}

void CCameraPositionGrid::loadNames()
{
    // One lock spans the whole loop, so all names come from the same state of the tree.
    oxp::ScopedLock<CDataTree> lock(m_tree);
    for (int i = 0; i < kGridCells; ++i) {
        const CTreeNode* name = positionName(i);
        m_names[static_cast<size_t>(i)] = QString::fromStdString(textOf(name));
    }
    update();
}

QRect CCameraPositionGrid::cellRect(int cell) const
{
    const int w = width() / kGridColumns;
    const int h = height() / kGridRows;
    // Cell 7 gives column 7 / 3 = 2 and row 7 % 3 = 1.
    return QRect((cell / kGridRows) * w, (cell % kGridRows) * h, w, h);
}

void CCameraPositionGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    if (width() < kGridColumns || height() < kGridRows)
        return;
    QFont font = painter.font();
    font.setWeight(QFont::DemiBold);
    // A height of 90 gives 20 pixels. Below 12 the formula falls to zero or less, which Qt does
    // not accept as a pixel size, hence the minimum of 1.
    font.setPixelSize(std::max(1, height() / 4 - 2));
    painter.setFont(font);
    for (int i = 0; i < kGridCells; ++i) {
        const QRect cell = cellRect(i);
        // m_pressed is -1 when nothing is pressed and then matches no cell.
        const QImage& picture = i == m_pressed ? m_pressedPicture : m_normalPicture;
        // Without a picture 21 pixels stay free at the left, so the name field keeps its place.
        const int pictureWidth = picture.isNull() ? 21 : picture.width();
        if (!picture.isNull())
            painter.drawImage(cell.left(), cell.top() + (cell.height() - 20) / 2, picture);
        const QRect rest(cell.left() + pictureWidth, cell.top() + 2, cell.width() - pictureWidth, cell.height() - 4);
        painter.fillRect(rest, m_cell);
        painter.drawText(rest.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         m_names[static_cast<size_t>(i)]);
    }
}

void CCameraPositionGrid::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        m_pressed = CameraGridCellAt(p.x(), p.y(), width(), height());
        update();
    }
    event->accept();
}

void CCameraPositionGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Qt sends the release to the widget that got the press, even when the pointer has left
        // it, so the mark does not stick.
        m_pressed = -1;
        update();
    }
    event->accept();
}

void CCameraPositionGrid::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_recorder || m_camera < 0)
        return;
    const int cell = CameraGridCellAt(event->pos().x(), event->pos().y(), width(), height());
    if (cell < 0)
        return;
    // The cell looks pressed for as long as the menu and the rename dialog are open.
    m_pressed = cell;
    update();
    const int command = m_menu ? m_menu(event->globalPos()) : 0;
    if (command == kGridCmdRename)
        renameCell(cell);
    m_pressed = -1;
    update();
}

void CCameraPositionGrid::renameCell(int cell)
{
    std::string name;
    {
        // The lock is dropped before the modal dialog opens, so the tree is not blocked while the
        // user types.
        oxp::ScopedLock<CDataTree> lock(m_tree);
        const CTreeNode* item = positionName(cell);
        if (!item)
            return; // no such position: nothing to rename
        name = textOf(item);
    }
    if (dialogHost().rename(name, "") != kDialogOk)
        return;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        // The tree may have changed meanwhile, so the item is looked up afresh instead of keeping
        // the old pointer.
        CTreeNode* item = positionName(cell);
        if (!item)
            return;
        item->setTextNotify(name.c_str());
        m_tree.flushChanges();
    }
    // The copy is updated by hand; the repaint follows from update() in contextMenuEvent.
    m_names[static_cast<size_t>(cell)] = QString::fromStdString(name);
}

QEvent::Type CControlCommandEvent::eventType()
{
    // Registered once on first use; later calls must return the same number or receivers could not
    // recognise the event.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CClickReportWindow::CClickReportWindow(int controlId, QWidget* parent) : QWidget(parent), m_id(controlId) {}

// The action is stored before posting because the event carries just the control id; the parent
// reads lastAction() when it arrives. Qt deletes the posted event.
void CClickReportWindow::report(int action)
{
    m_last = action;
    if (parentWidget())
        QCoreApplication::postEvent(parentWidget(), new CControlCommandEvent(m_id));
}

void CClickReportWindow::mousePressEvent(QMouseEvent* event)
{
    m_captured = true;
    report(kPressed);
    QWidget::mousePressEvent(event);
}

void CClickReportWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_captured) {
        m_captured = false;
        report(kReleased);
    }
    QWidget::mouseReleaseEvent(event);
}

// m_captured is not set here, so the release that ends a double click goes unreported: the parent
// is sent 0, 2, 3.
void CClickReportWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    report(kDoubleClicked);
    event->accept();
}

} // namespace ox
