/*
 * Gives Qt's standard widgets the panel background and adds picker widths measured from the text,
 * plus a list with coloured items and sorted insertion. An item's colour travels as item data
 * under kColorRole, from AddItem to the delegate's paint. FitPickerPair relies on NeededWidth,
 * which reads the current font and display format, so both must be set before the pair is fitted.
 */
#include "Panel/Controls/OxPStandardControls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

#include "Panel/Skin/ImageServer.h"
#include "Panel/Skin/SkinFont.h"
#include "core/text/NaturalCompare.h"
#include "ui/DateFormat.h"

namespace ox {

void COxPDefaultFont::SetDefaultFont(QWidget* widget)
{
    // m_font doubles as the mark that the font was given, so a font set on the widget later is not
    // overwritten. The widget holds its own copy, and m_font does not follow changes to it.
    if (m_font)
        return;
    m_font = std::make_unique<QFont>(SkinFont(QStringLiteral("MS Sans Serif"), 9));
    widget->setFont(*m_font);
    widget->update();
}

COxPEdit::COxPEdit(QWidget* parent) : QLineEdit(parent)
{
    SetPanelBackground(this);
    setMouseTracking(true);
}

void COxPEdit::leaveEvent(QEvent* event)
{
    QLineEdit::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

COxPComboBox::COxPComboBox(QWidget* parent) : QComboBox(parent)
{
    SetPanelBackground(this);
}

COxPDateTimeCtrl::COxPDateTimeCtrl(Kind kind, QWidget* parent) : QDateTimeEdit(parent)
{
    setDisplayFormat(kind == Kind::kDate ? DatePickerFormat() : QStringLiteral("HH:mm:ss"));
    setCalendarPopup(kind == Kind::kDate);
    // A date picker without a date (a track without a time range) stands at
    // its lowest date, which it shows as an empty field.
    if (kind == Kind::kDate)
        setSpecialValueText(QStringLiteral(" "));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetPanelBackground(this);
}

void COxPDateTimeCtrl::ApplyDateForm()
{
    // The calendar popup is switched on for date pickers only, so it tells the two kinds apart.
    if (calendarPopup())
        setDisplayFormat(DatePickerFormat());
}

int COxPDateTimeCtrl::NeededWidth() const
{
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    const QRect field = style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this);
    // The frame and buttons take the same room at any width, so the difference measured at the
    // present size holds for the needed one.
    const int chrome = opt.rect.width() - field.width();
    // Digits are all of one width in the program font.
    QString longest = displayFormat();
    // A format such as "dd.MM.yyyy" is measured as "00.00.0000"; separators keep their own widths.
    for (QChar& c : longest)
        if (c.isLetter())
            c = QLatin1Char('0');
    // The line edit keeps 2 pixels each side, one for the cursor and two
    // for the text's own side bearings.
    return chrome + fontMetrics().horizontalAdvance(longest) + 8;
}

// The gap and the right edge are taken before anything moves. With the date at 10, 80 wide, and
// the time at 95, 60 wide, the gap is 5 and the right edge 155; needs of 90 and 50 just fit, so
// the date grows to 90 and the time starts at 105 with width 50. NeededWidth is asked again after
// the font change, since its result shrinks with the font.
void FitPickerPair(COxPDateTimeCtrl& date, COxPDateTimeCtrl& time)
{
    const int gap = time.x() - (date.x() + date.width());
    const int right = time.x() + time.width();
    // As a label does: a pair that does not fit is drawn a pixel smaller.
    if (date.NeededWidth() + gap + time.NeededWidth() > right - date.x())
        for (COxPDateTimeCtrl* picker : {&date, &time}) {
            QFont smaller = picker->font();
            smaller.setPixelSize(std::max(1, smaller.pixelSize() - 1));
            picker->setFont(smaller);
        }
    date.resize(std::max(date.width(), date.NeededWidth()), date.height());
    const int x = date.x() + date.width() + gap;
    time.setGeometry(x, time.y(), std::max(right - x, time.NeededWidth()), time.height());
}

COxPListBox::COxPListBox(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new COxPListBoxDelegate(this));
    SetPanelBackground(this);
}

int COxPListBox::AddItem(const QString& text, uint32_t colorRef)
{
    auto* item = new QListWidgetItem(text);
    item->setData(kColorRole, colorRef);
    addItem(item);
    return row(item);
}

uint32_t COxPListBox::ItemColor(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? it->data(kColorRole).toUInt() : 0;
}

// A binary search that puts the text before the first item not below it, so an equal text lands
// ahead of its equals. The items must already be in order. Inserting "a3" into "a1", "a2", "a10"
// ends with a = 1 and n = 2 and inserts at 2. The new item carries no colour and so is painted in
// the default one.
int COxPListBox::InsertSorted(const QString& text)
{
    const std::string wanted = text.toStdString();
    const auto below = [&](int i) { return NaturalCompare(item(i)->text().toStdString(), wanted) < 0; };
    const auto insertAt = [&](int at) {
        insertItem(at, text);
        return at;
    };
    if (count() == 0)
        return insertAt(0);
    // The last item is tested first, so names that arrive in order are appended after one
    // comparison.
    int n = count() - 1;
    if (below(n))
        return insertAt(count());
    int a = 0;
    // Item n is never below the text here, and the halving keeps it so; the loop ends when a and n
    // are neighbours or the same.
    while (n - a > 1) {
        const int h = (n - a) / 2;
        const int m = a + h;
        if (below(m))
            a = m;
        else
            n -= h;
    }
    if (below(n))
        return insertAt(n + 1);
    return insertAt(below(a) ? a + 1 : a);
}

void COxPListBox::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton && rightClickHook) {
        // The event comes from the viewport, in its coordinates.
        const QPoint screen = viewport()->mapToGlobal(event->position().toPoint());
        // On a release, buttons() holds the buttons still down, without the right one just let go.
        rightClickHook->OnListRightClick(event->buttons(), event->modifiers(), screen.x(), screen.y());
    }
}

void COxPListBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    QColor background = selected ? pal.color(QPalette::Highlight) : PanelBackgroundColor();
    QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    // Items without the role give 0 as well, so black cannot be told from the default colour.
    const uint32_t ref = index.data(COxPListBox::kColorRole).toUInt();
    if (ref != 0) {
        // An item's own colour always stands on the panel colour.
        text = ColorFromRef(ref);
        background = PanelBackgroundColor();
    }
    painter->fillRect(option.rect, background);
    if (option.state & QStyle::State_HasFocus) {
        painter->save();
        painter->setPen(QPen(pal.color(QPalette::WindowText), 1, Qt::DotLine));
        // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so it is
        // shrunk to stay inside the item.
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    painter->setPen(text);
    painter->setFont(option.font);
    const QFontMetrics fm(option.font);
    // drawText takes the baseline, hence the ascent; the 2-pixel margin matches the 4 added in
    // sizeHint.
    painter->drawText(option.rect.topLeft() + QPoint(2, 2 + fm.ascent()), index.data(Qt::DisplayRole).toString());
}

QSize COxPListBoxDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics fm(option.font);
    return QSize(fm.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 4, fm.height() + 4);
}

} // namespace ox
