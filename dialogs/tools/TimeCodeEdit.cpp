/*
 * A line edit that shows a time code but leaves its text and current field to m_rules. Keys, mouse
 * and arrow buttons change the rules object, then showText() copies its text into the widget and
 * highlight() selects the current field. That order matters, because setText() drops the
 * selection. The base class's own editing is cut off, so the shown text comes from the rules
 * alone.
 */
#include "dialogs/tools/TimeCodeEdit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>

namespace ox {

CTimeCodeEdit::CTimeCodeEdit(QWidget* parent)
    : QLineEdit(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    // Context menu, drag and drop and input methods would change the text behind the rules' back.
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    setAcceptDrops(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* arrow : {m_up, m_down}) {
        // A click on an arrow does not take the focus itself; stepUp() and stepDown() give it to
        // the edit.
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setAutoRepeat(true);
        arrow->setCursor(Qt::ArrowCursor);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { stepUp(); });
    connect(m_down, &QToolButton::clicked, this, [this] { stepDown(); });
    const int arrows = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Keeps the text clear of the arrows that resizeEvent() places at the right edge.
    setTextMargins(0, 0, arrows + 4, 0);
    showText();
    highlight();
}

void CTimeCodeEdit::showText()
{
    setText(QString::fromStdString(m_rules.text()));
}

void CTimeCodeEdit::highlight()
{
    // Each field takes two digits and a separator, so field 2 starts at character 6.
    setSelection(3 * m_rules.currentField(), 2);
}

int32_t CTimeCodeEdit::getValueMs()
{
    // Reading the value fills the blank of a half-typed field, so the text has to be shown again.
    const int32_t value = m_rules.valueMs();
    showText();
    return value;
}

bool CTimeCodeEdit::setValueMs(int32_t ms)
{
    const bool shown = m_rules.setValueMs(ms);
    // A value set by the program does not count as an edit, and neither does one the rules refuse;
    // setFields4() leaves the flag alone on refusal.
    m_edited = false;
    showText();
    highlight();
    return shown;
}

bool CTimeCodeEdit::setFields4(int32_t hours, int32_t minutes, int32_t seconds, int32_t hundredths)
{
    if (!m_rules.setFields4(hours, minutes, seconds, hundredths))
        return false;
    m_edited = false;
    showText();
    highlight();
    return true;
}

void CTimeCodeEdit::stepUp()
{
    m_rules.stepUp();
    m_edited = true;
    showText();
    highlight();
    setFocus();
}

void CTimeCodeEdit::stepDown()
{
    m_rules.stepDown();
    m_edited = true;
    showText();
    highlight();
    setFocus();
}

void CTimeCodeEdit::selectField(int k)
{
    m_rules.selectField(k);
    showText();
    highlight();
}

// Does not call the base class, so its typing, deleting and paste keys have no effect. Moving
// between fields leaves the edited flag alone; steps and digits set it.
void CTimeCodeEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        event->ignore(); // the dialog's default and cancel buttons
        return;
    }
    if (key == Qt::Key_Left) {
        m_rules.previousField();
        showText();
        highlight();
    } else if (key == Qt::Key_Right) {
        m_rules.nextField();
        showText();
        highlight();
    } else if (key == Qt::Key_Up) {
        stepUp();
    } else if (key == Qt::Key_Down) {
        stepDown();
    } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        m_rules.enterDigit(key - Qt::Key_0);
        m_edited = true;
        showText();
        highlight();
    }
    event->accept(); // every other key changes nothing
}

void CTimeCodeEdit::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

void CTimeCodeEdit::inputMethodEvent(QInputMethodEvent* event)
{
    event->accept();
}

void CTimeCodeEdit::mousePressEvent(QMouseEvent* event)
{
    // The press only takes the focus. The field is chosen on release, and with moves and double
    // clicks swallowed the mouse cannot select text freely.
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void CTimeCodeEdit::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void CTimeCodeEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void CTimeCodeEdit::mouseReleaseEvent(QMouseEvent* event)
{
    selectField(CTimeCodeText::fieldAt(cursorPositionAt(event->position().toPoint())));
    event->accept();
}

void CTimeCodeEdit::focusInEvent(QFocusEvent* event)
{
    // The base class may select the whole text when focus comes by Tab, so the field is
    // highlighted afterwards.
    QLineEdit::focusInEvent(event);
    highlight();
}

void CTimeCodeEdit::focusOutEvent(QFocusEvent* event)
{
    // A field left half typed, such as " 7", becomes "07".
    m_rules.fillBlanks();
    showText();
    QLineEdit::focusOutEvent(event);
}

void CTimeCodeEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const int s = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int h = height() - 4;
    m_up->setGeometry(width() - 4 - s, 2, s, h / 2);
    // The lower arrow takes the odd pixel: for h = 19 the heights are 9 and 10.
    m_down->setGeometry(width() - 4 - s, 2 + h / 2, s, h - h / 2);
}

} // namespace ox
