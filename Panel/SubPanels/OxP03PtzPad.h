// The picture pad of the digital camera control sub-panel: a still picture
// of the current split with a red rectangle over the part that the split's
// digital pan, tilt and zoom show. Dragging the rectangle pans and tilts.
// One still picture per split (32).
#pragma once

#include <QImage>
#include <QRect>

#include <array>

#include "Panel/Controls/OxPPanel.h"

namespace ox {

class IOxPPanelHost;

class COxP03PtzPad : public COxPPanel {
public:
    static constexpr int kSplits = 32;
    static constexpr int kTimerBase = 100;
    enum MouseEvent { kMove = 0, kButtonDown = 5, kButtonUp = 9 };

    explicit COxP03PtzPad(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03PtzPad() override;

    bool UpdateData(bool) override { return true; }
    void OnDomeStateChanged();
    void UpdateZoomRect();
    // 0 when no timer ran; out-of-range indices do nothing.
    int FreeSplitSnapshot(int index);
    bool TakeSnapshot();
    // x, y in client coordinates.
    void HandleMouse(int x, int y, int event, bool moving);

    // Left, top, right, bottom as the pad keeps them.
    QRect ZoomRect() const { return QRect(QPoint(m_left, m_top), QPoint(m_right, m_bottom)); }
    int SplitIndex() const { return m_splitIndex; }
    bool SnapshotValid(int index) const { return index >= 0 && index < kSplits && m_valid[static_cast<size_t>(index)]; }
    bool Dragging() const { return m_dragging; }
    bool Captured() const { return m_captured; }
    int TimerId() const { return m_timerId; }
    // What the timer does on each tick.
    void OnTimer(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct View {
        int digitalPtz = 0, pan = 0, tilt = 0, zoom = 1;
    };
    bool readView(View& v);
    void releaseCapture();

    IOxPPanelHost& m_host;
    int m_digitalPtz = 0;
    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    bool m_dragging = false;
    bool m_captured = false;
    QPoint m_anchor;
    int m_startLeft = 0, m_startTop = 0, m_startRight = 0, m_startBottom = 0;
    std::array<bool, kSplits> m_valid{};
    std::array<QImage, kSplits> m_snapshots;
    int m_splitIndex = -1;
    int m_timerId = 0;       // the split's id (split + 100), 0 when none
    int m_qtTimer = 0;
};

} // namespace ox
