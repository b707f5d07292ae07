// CRecorderPasswordDlg (dialog 352 "Passwort"): asks for the password of a
// recorder and, by the password mode, for user names and a second password.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;

#include "ui/DialogHost.h"

namespace ox {

class CRecorderPasswordDlg : public QDialog {
public:
    // Mode bit 2 asks for a second password, bit 4 for user names (the
    // second user only with both).
    // `recorder`: the entry's name, shown in the title.
    CRecorderPasswordDlg(QWidget* parent, int32_t passwordMode, const std::string& recorder = {});

    // Centres over the split container's current split and translates.
    void Initialise();
    // The four texts after OK.
    void Take(RecorderCredentials& out) const;

    QLineEdit* userEdit() const { return m_user; }           // 1006
    QLineEdit* passwordEdit() const { return m_password; }   // 1031
    QLineEdit* secondUserEdit() const { return m_user2; }    // 1007
    QLineEdit* secondPasswordEdit() const { return m_password2; } // 1014

    // Runs the dialog modally; false when cancelled.
    static bool Ask(QWidget* parent, int32_t passwordMode, RecorderCredentials& out,
                    const std::string& recorder = {});

private:
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_user2 = nullptr;
    QLineEdit* m_password2 = nullptr;
    QLabel* m_userLabel = nullptr;
    QLabel* m_user2Label = nullptr;
    QLabel* m_password2Label = nullptr;
    int32_t m_mode = 0;
    std::string m_recorder;
};

} // namespace ox
