// The small dialogs of the user management: a new group (354 "Gruppen") and
// a new user or a new password (353 "Neuer Benutzer"). They write into
// Programm/Security themselves. Names and passwords are trimmed (TrimText).
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ox {

// Removes white space (ASCII and Unicode spaces) at both ends of UTF-8 text.
std::string TrimText(const std::string& text);

class CDialogNewGroup : public QDialog {
public:
    explicit CDialogNewGroup(QWidget* parent = nullptr);
    void OnNameChange();
    void OnOK();
    std::string name() const;
    QLineEdit* nameEdit() const { return m_name; }
    QPushButton* okButton() const { return m_ok; }

private:
    QLineEdit* m_name;
    QPushButton* m_ok;
};

class CDialogNewUser : public QDialog {
public:
    enum class Mode { NewUser, Password };
    // In password mode `name` is the user whose password changes.
    CDialogNewUser(Mode mode, const std::string& name, QWidget* parent = nullptr);
    void OnNameChange();
    // True when password and confirmation agree (both then trimmed); else
    // the error, and both fields emptied.
    bool CheckPasswords();
    void OnOK();
    std::string name() const;
    std::string password() const { return m_passwordText; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* passwordEdit() const { return m_password; }
    QLineEdit* confirmEdit() const { return m_confirm; }
    QPushButton* okButton() const { return m_ok; }

private:
    Mode m_mode;
    QLabel* m_label;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QPushButton* m_ok;
    std::string m_passwordText;
};

} // namespace ox
