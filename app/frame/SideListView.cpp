/*
 * Paints a list of split events as framed boxes. The setter takes the entries and the tag-to-name
 * function and asks for a repaint; painting measures a text line, lets PlaceSideListBoxes turn the
 * row counts into boxes and fills each box with rows of name and text. Placement and drawing use
 * the same line height, so a change to one must reach the other.
 */
#include "app/frame/SideListView.h"
#include "app/frame/MainFrameLogic.h"

#include <QFontMetrics>
#include <QPainter>


namespace ox {

namespace {

const QColor kListBackground(190, 190, 200);
const QColor kMarkedBox(210, 210, 220);
constexpr int kFontPixels = 14;

// The dark edges come last, so they own the top right and bottom left corners they share with the
// light ones.
void frame3d(QPainter& p, const QRect& r, const QColor& light, const QColor& dark)
{
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

} // namespace

CSideListView::CSideListView(QWidget* parent) : QWidget(parent)
{
    m_font.setPixelSize(kFontPixels);
    m_font.setWeight(QFont::DemiBold);
    m_font.setStyleHint(QFont::SansSerif);
}

void CSideListView::setEntries(const std::vector<SplitEventEntry>& entries, NameOfTag names)
{
    m_entries = entries;
    m_names = std::move(names);
    update();
}

int CSideListView::lineHeight() const
{
    return QFontMetrics(m_font).boundingRect(QStringLiteral("Xy")).height();
}

void CSideListView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kListBackground);
    frame3d(p, rect().adjusted(0, 0, -1, -1), Qt::white, Qt::black);
    p.setFont(m_font);
    const int line = lineHeight();
    std::vector<int32_t> counts;
    for (const SplitEventEntry& e : m_entries)
        counts.push_back(static_cast<int32_t>(e.texts.size()));
    const QFontMetrics metrics(m_font);
    for (const SideListBox& box : PlaceSideListBoxes(width(), height(), line, counts)) {
        const SplitEventEntry& e = m_entries[box.entry];
        const QRect r(box.rect.left, box.rect.top, box.rect.width(), box.rect.height());
        if (e.marked)
            p.fillRect(r, kMarkedBox);
        p.setPen(Qt::black);
        int y = r.top() + kSideListRowGap;
        for (size_t t = 0; t < e.texts.size(); ++t) {
            const QRect row(r.left() + 4, y, r.width() - 8, line);
            // A text without a tag of its own is looked up as tag 0.
            const int32_t tag = t < e.tags.size() ? e.tags[t] : 0;
            const QString name = m_names ? QString::fromStdString(m_names(tag)) : QString();
            p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, name);
            // The name keeps its full width and the text gets the rest: a 200 pixel row with a 60
            // pixel name leaves 132. The floor of 0 covers a name that fills the row.
            const int room = std::max(row.width() - metrics.horizontalAdvance(name) - 8, 0);
            const QString text = metrics.elidedText(QString::fromStdString(e.texts[t]), Qt::ElideRight, room);
            p.drawText(row, Qt::AlignRight | Qt::AlignVCenter, text);
            y += line + kSideListRowGap;
        }
        if (e.marked)
            frame3d(p, r, Qt::red, Qt::red);
        else
            frame3d(p, r, Qt::white, Qt::gray);
    }
}

} // namespace ox
