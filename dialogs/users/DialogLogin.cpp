/*
 * Builds a small modal form for a user name and a password and hands both texts back to the caller
 * without checking them. OK and Cancel differ only in the result code.
 */
#include "dialogs/users/DialogLogin.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogHost.h"
#include "ui/Translate.h"

namespace ox {

CDialogLogin::CDialogLogin(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Login"));
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("user"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("Benutzer:"), this), m_user);
    form->addRow(new QLabel(QStringLiteral("Passwort:"), this), m_password);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(320);
    // Runs last, when the title, labels and buttons it is to translate exist.
    TranslateWindowTexts(this);
}

// Both strings serve as input and output. They are overwritten with the field contents after
// Cancel too, so a caller that wants its old values then must keep copies and go by the return
// value.
int CDialogLogin::Run(std::string& user, std::string& password)
{
    m_user->setText(QString::fromStdString(user));
    m_password->setText(QString::fromStdString(password));
    const int result = exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
    user = m_user->text().toStdString();
    password = m_password->text().toStdString();
    return result;
}

} // namespace ox
