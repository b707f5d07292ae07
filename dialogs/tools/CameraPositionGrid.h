// The grid of 18 named camera positions (6 columns x 3 rows, filled down
// each column) with its menu for renaming one, and a child window that
// reports presses, releases and double clicks to its parent. GUI thread.
#pragma once

#include <QColor>
#include <QEvent>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class CDataTree;
class CTreeNode;

namespace ox {

constexpr int kGridColumns = 6;
constexpr int kGridRows = 3;
constexpr int kGridCells = kGridColumns * kGridRows;

// Commands of the grid's menu.
constexpr int kGridCmdRename = 181;
constexpr int kGridCmdSavePosition = 182;

// The cell under (x, y) in a client of width x height pixels: row + 3 x
// column; -1 for a point in the rest that the integer division leaves over,
// outside the client, or a client too small to hold a cell.
int CameraGridCellAt(int x, int y, int width, int height);

class CCameraPositionGrid : public QWidget {
public:
    // Shows the menu at a screen point and gives the chosen command (0 for
    // none); the grid's own runner uses a QMenu.
    using MenuRunner = std::function<int(const QPoint& globalPos)>;

    CCameraPositionGrid(CDataTree& tree, QWidget* parent = nullptr);

    void setPictures(const QImage& pressed, const QImage& normal);
    // The recorder whose CameraList holds the positions (null for none).
    void setRecorderFolder(CTreeNode* recorder);
    void setCamera(int camera);
    void setFirstPosition(int position);
    void setColours(const QColor& background, const QColor& cell);
    // Reads the names of the shown positions from the tree.
    void loadNames();
    void setMenuRunner(MenuRunner runner) { m_menu = std::move(runner); }

    const QString& name(int cell) const { return m_names[static_cast<size_t>(cell)]; }
    int pressedCell() const { return m_pressed; }
    QRect cellRect(int cell) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The Name item of position first + cell, or null (tree locked).
    CTreeNode* positionName(int cell) const;
    void renameCell(int cell);

    CDataTree& m_tree;
    QImage m_pressedPicture;
    QImage m_normalPicture;
    CTreeNode* m_recorder = nullptr;
    std::array<QString, kGridCells> m_names;
    int m_pressed = -1;
    int m_camera = -1;
    int m_first = 0;
    QColor m_background = Qt::lightGray;
    QColor m_cell = Qt::white;
    MenuRunner m_menu;
};

// The event a click-reporting window posts to its parent.
class CControlCommandEvent : public QEvent {
public:
    explicit CControlCommandEvent(int controlId) : QEvent(eventType()), m_id(controlId) {}
    static QEvent::Type eventType();
    int controlId() const { return m_id; }

private:
    int m_id;
};

class CClickReportWindow : public QWidget {
public:
    static constexpr int kPressed = 0;
    static constexpr int kReleased = 2;
    static constexpr int kDoubleClicked = 3;

    CClickReportWindow(int controlId, QWidget* parent);
    int controlId() const { return m_id; }
    int lastAction() const { return m_last; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void report(int action);

    int m_id;
    int m_last = kPressed;
    bool m_captured = false;
};

} // namespace ox
