// The timeline chart window: draws CTimelineChartLogic's picture with the
// drawing canvas into its own buffer and copies it to the screen on paint.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "dialogs/backup/TimelineChartLogic.h"

namespace ox {
class COsdCanvas;
class COsdFont;
}

class CTimelineChart : public QWidget {
public:
    explicit CTimelineChart(QWidget* parent = nullptr);
    ~CTimelineChart() override;

    void SetListener(ox::ITimelineListener* listener) { m_logic.SetListener(listener); }
    void SetRange(int64_t startMs, int64_t spanMs);
    void SetStart(int64_t startMs);
    void Zoom(double factor);
    // These do not repaint; the owner updates the window.
    void AddJobBar(const ox::TimelineJobBar& bar) { m_logic.AddJobBar(bar); }
    void AddResultBar(const ox::TimelineResultBar& bar) { m_logic.AddResultBar(bar); }
    void ClearBars() { m_logic.ClearBars(); }
    bool HasJobIn(int64_t a, int64_t c) const { return m_logic.HasJobIn(a, c); }
    bool HasResultIn(int64_t a, int64_t c) const { return m_logic.HasResultIn(a, c); }
    int64_t start() const { return m_logic.start(); }
    int64_t span() const { return m_logic.span(); }
    // The picture of the last render (24-bit, top row first).
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void Render();

    ox::CTimelineChartLogic m_logic;
    QImage m_picture;
    std::unique_ptr<ox::COsdCanvas> m_canvas;
    ox::COsdFont* m_font = nullptr; // owned by m_canvas
    bool m_renderedEnabled = true;
};
