// CTimeCodeEdit: a duration "hh:mm:ss:hs" edited field by field with the
// arrow keys, digits, the mouse and a small pair of arrows at its right edge.
// Its rules live in CTimeCodeText.
#pragma once

#include <QLineEdit>

#include <cstdint>

#include "dialogs/tools/ToolDialogRules.h"

class QToolButton;

namespace ox {

class CTimeCodeEdit : public QLineEdit {
public:
    explicit CTimeCodeEdit(QWidget* parent = nullptr);

    int32_t getValueMs();
    bool setValueMs(int32_t ms);
    bool setFields4(int32_t hours, int32_t minutes, int32_t seconds, int32_t hundredths);
    void stepUp();
    void stepDown();
    void selectField(int k);
    int currentField() const { return m_rules.currentField(); }
    // Whether the operator changed the value since it was last set.
    bool edited() const { return m_edited; }

    QToolButton* upArrow() const { return m_up; }
    QToolButton* downArrow() const { return m_down; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showText();
    void highlight();

    CTimeCodeText m_rules;
    QToolButton* m_up;
    QToolButton* m_down;
    bool m_edited = false;
};

} // namespace ox
