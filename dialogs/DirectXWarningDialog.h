// The warning shown at start-up when the picture output or the sound output
// could not be set up. It closes itself unseen when nothing is missing or
// when the user asked not to see it again (Programm/Configuration/Misc/
// DirectXState bit 0).
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

namespace ox {

// The message for what is missing; empty when nothing is.
QString BuildDirectXWarningText(bool directDrawAvailable, bool soundAvailable);

class CDirectXWarningDialog : public QDialog {
public:
    static constexpr int kDialogId = 510;
    static constexpr int kMessageId = 1083;
    static constexpr int kCheckId = 1706;
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr const char* kStatePath = "Programm/Configuration/Misc/DirectXState";

    explicit CDirectXWarningDialog(QWidget* parent = nullptr);

    bool directDrawAvailable = true;
    bool soundAvailable = true;
    // Set when the program is stopping: the warning is not shown then.
    bool programStopping = false;

    // Runs the dialog modally; 1 when it closed itself unseen, else 2 (its
    // one button carries the cancel id).
    int DoModal();

    QCheckBox* checkBox() const { return m_check; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* okButton() const { return m_ok; }
    // Whether the last DoModal showed the dialog.
    bool wasShown() const { return m_shown; }

    void reject() override;

private:
    // false when the dialog ends at once.
    bool OnInitDialog();

    QLabel* m_picture;
    QLabel* m_icon;
    QLabel* m_message;
    QCheckBox* m_check;
    QPushButton* m_ok;
    int m_doNotShowAgain = 0;
    QString m_messageText;
    bool m_shown = false;
};

} // namespace ox
