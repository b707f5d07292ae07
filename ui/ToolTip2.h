// A minimal tooltip: one line of text in a framed box placed one pixel right
// of and below an anchor point in the owner's client coordinates. Shown once
// until hidden; a mouse move over the tip hides it. GUI thread only.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

namespace ox {

class CToolTip2 : public QWidget {
public:
    CToolTip2();
    // Creates the font and binds the tip to its owner; the tip stays hidden.
    bool Create(QWidget* owner);

    void setText(const QString& text) { m_text = text; }
    void setPoint(const QPoint& point) { m_anchor = point; }
    // Stores the point, then show().
    bool showAt(const QPoint& point);
    // When the text is not empty and the tip is not shown: shows and draws
    // it. Whether it showed.
    bool show();
    void hide();

    bool isShown() const { return m_shown; }
    const QString& text() const { return m_text; }
    QPoint anchor() const { return m_anchor; }
    // Times the tip was laid out and shown (for the tests).
    int drawCount() const { return m_drawCount; }
    // Text width + 7 by text height + 2 in the tip's font.
    QSize tipSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void draw();

    QString m_text;
    QWidget* m_owner = nullptr;
    bool m_shown = false;
    QPoint m_anchor;
    QFont m_font;
    int m_drawCount = 0;
};

} // namespace ox
