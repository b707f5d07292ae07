// The program's message dialog: the German "Ja"/"Nein" or "Ok" question with
// an icon, translated when it opens. ShowMessageDialog takes the system
// message-box style bits and returns the id of the button that closed it.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include "ui/DialogHost.h"

class QLabel;
class QPushButton;

namespace ox {

enum class MessageIcon { eError, eQuestion, eExclamation, eInformation };

// The icon of a style: 0x10 error, 0x20 question, 0x30 exclamation, every
// other value information.
MessageIcon messageIconOf(uint32_t style);

class CMessageDialog : public QDialog {
public:
    // Dialog 559, 186 x 65 dialog units.
    static constexpr int kDialogId = 559;
    static constexpr int kTextId = 1804;
    static constexpr int kOkId = 1805;
    // Where the icon is drawn in the client area.
    static constexpr int kIconX = 10;
    static constexpr int kIconY = 10;

    CMessageDialog(const QString& text, const QString& caption, uint32_t style, QWidget* parent = nullptr);

    MessageIcon icon() const { return m_icon; }
    QPushButton* yesButton() const { return m_yes; }
    QPushButton* noButton() const { return m_no; }
    QPushButton* okButton() const { return m_ok; }
    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Dialog initialisation: translation, caption, buttons by style.
    void OnInitDialog();

private:
    QString m_message;
    QString m_caption;
    uint32_t m_style;
    MessageIcon m_icon;
    QLabel* m_text;
    QPushButton* m_yes;
    QPushButton* m_no;
    QPushButton* m_ok;
};

// Runs the dialog modally: 1 "Ok", 6 "Ja", 7 "Nein", 2 Escape or the close
// box. Text and caption are UTF-8 and already translated. GUI thread only.
int ShowMessageDialog(const QString& text, const QString& caption, uint32_t style, QWidget* parent = nullptr);

} // namespace ox
