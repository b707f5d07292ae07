// CDialogLogin: the log-in dialog (383, "Login"). It only collects a user
// name and a password; the main frame's log-in loop checks them.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

namespace ox {

class CDialogLogin : public QDialog {
public:
    explicit CDialogLogin(QWidget* parent = nullptr);
    // Runs the dialog with the fields preset; they come back as entered.
    // kDialogOk or kDialogCancel.
    int Run(std::string& user, std::string& password);
    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
};

} // namespace ox
