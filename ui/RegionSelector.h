// CRegionSelector: the control of the picture-region dialog on which a user
// draws, moves, resizes and deletes up to four rectangles over a still
// picture. The picture is drawn stretched from its source rectangle into its
// destination rectangle; rectangles are kept in the control's coordinates.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/RegionTracker.h"

class QRubberBand;

namespace ox {

class CRegionSelector : public QWidget {
public:
    static constexpr int kMaxRectangles = 4;
    static constexpr int kMinBandSide = 11;

    explicit CRegionSelector(QWidget* parent = nullptr);
    ~CRegionSelector() override;

    // The dialog's picture and where it is shown.
    void setPicture(const QImage& picture, const QRect& source, const QRect& destination);
    const QRect& destination() const { return m_destination; }

    const std::vector<RegionRect>& rectangles() const { return m_rects; }
    void setRectangles(const std::vector<RegionRect>& rects);
    int selectedIndex() const { return m_selected; }
    const CRegionTracker& tracker() const { return m_tracker; }
    int lastHit() const { return m_lastHit; }
    bool tracking() const { return m_tracking != 0; }

    // Removes the selected rectangle (the later ones move up), clears the
    // selection and the tracker, repaints; nothing without a selection.
    void deleteSelected();
    // Clears selection, tracker and every rectangle, repaints.
    void deleteAll();

    // Told when the selection changes (the dialog refreshes its controls).
    std::function<void(int selected)> onSelection;
    // Repaints asked for so far (tests count them).
    int repaints() const { return m_repaints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { None, Band, Tracker };
    void buttonUp();
    void trackTo(const QPoint& p);
    void repaintControl();
    void updateCursor(int hit);
    RegionRect bounds() const;
    QPoint confined(const QPoint& p) const;

    QImage m_picture;
    QRect m_source;
    QRect m_destination;
    CRegionTracker m_tracker;
    std::vector<RegionRect> m_rects;
    int m_selected = -1;
    uint8_t m_tracking = 0;
    int m_lastHit = kHitNothing;
    QRubberBand* m_band = nullptr;
    Drag m_drag = Drag::None;
    QPoint m_pressAt;
    RegionRect m_dragStart;
    int m_dragHit = kHitNothing;
    int m_repaints = 0;
};

} // namespace ox
