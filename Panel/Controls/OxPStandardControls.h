// The ordinary controls of the skinned panels with the panels' look: one
// default font (9-point "MS Sans Serif", made on demand) and the light panel
// colour as background. The list box draws each item in its own colour and
// inserts names in natural order.
#pragma once

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QStyledItemDelegate>

#include <cstdint>
#include <memory>

namespace ox {

// The default font a skinned standard control makes once.
class COxPDefaultFont {
public:
    // Makes the font and gives it to the widget the first time; later calls
    // do nothing.
    void SetDefaultFont(QWidget* widget);
    const QFont* DefaultFont() const { return m_font.get(); }

private:
    std::unique_ptr<QFont> m_font;
};

class COxPEdit : public QLineEdit, public COxPDefaultFont {
public:
    explicit COxPEdit(QWidget* parent = nullptr);
    void SetDefaultFont() { COxPDefaultFont::SetDefaultFont(this); }

protected:
    void leaveEvent(QEvent* event) override;
};

class COxPComboBox : public QComboBox, public COxPDefaultFont {
public:
    explicit COxPComboBox(QWidget* parent = nullptr);
    void SetDefaultFont() { COxPDefaultFont::SetDefaultFont(this); }
};

// A date picker (QDateEdit's look) or a time picker (QTimeEdit's).
class COxPDateTimeCtrl : public QDateTimeEdit, public COxPDefaultFont {
public:
    enum class Kind { kDate, kTime };
    explicit COxPDateTimeCtrl(Kind kind, QWidget* parent = nullptr);
    void SetDefaultFont() { COxPDefaultFont::SetDefaultFont(this); }
    // The width that shows the longest text of the display format whole,
    // with the frame and the arrow or spin buttons, in the current font.
    int NeededWidth() const;
    // A date picker takes the date form of the language loaded now.
    void ApplyDateForm();
};

// Makes a date picker wide enough for its longest date and puts the time
// picker right of it, one gap apart, keeping the time picker's right edge
// unless its own text needs more.
void FitPickerPair(COxPDateTimeCtrl& date, COxPDateTimeCtrl& time);

// Told of a right click on a list box, at its screen position.
class IListBoxRightClick {
public:
    virtual ~IListBoxRightClick() = default;
    virtual void OnListRightClick(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int screenX,
                                  int screenY) = 0;
};

class COxPListBox : public QListWidget, public COxPDefaultFont {
public:
    // Item data: the text colour as 0x00BBGGRR; 0 is the default colour.
    static constexpr int kColorRole = Qt::UserRole + 1;

    explicit COxPListBox(QWidget* parent = nullptr);
    void SetDefaultFont() { COxPDefaultFont::SetDefaultFont(this); }
    // Appends the text with its colour; the new index.
    virtual int AddItem(const QString& text, uint32_t colorRef);
    // Inserts the text at its place among items already in natural order.
    int InsertSorted(const QString& text);
    uint32_t ItemColor(int index) const;

    IListBoxRightClick* rightClickHook = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Paints a list box item: highlight or panel colour behind it, its own
// colour (on the panel colour even when selected) or the selection's.
class COxPListBoxDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace ox
