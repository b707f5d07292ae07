/*
 * Builds and runs a modal prompt for recorder credentials, showing just the fields the password
 * mode calls for. The constructor creates all four fields and hides the unneeded ones, Initialise
 * then translates, titles and places the window, and Take copies the texts out. Ask runs these
 * steps in that order on a dialog that lives for one call, and leaves the caller's struct
 * untouched on cancel.
 */
#include "dialogs/recorder/RecorderPasswordDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/Translate.h"

namespace ox {

namespace {

constexpr int32_t kModeSecondPassword = 2;
constexpr int32_t kModeUserNames = 4;

} // namespace

CRecorderPasswordDlg::CRecorderPasswordDlg(QWidget* parent, int32_t passwordMode, const std::string& recorder)
    : QDialog(parent), m_mode(passwordMode), m_recorder(recorder)
{
    setWindowTitle(QStringLiteral("Passwort"));
    auto* grid = new QGridLayout(this);
    m_userLabel = new QLabel(QStringLiteral("Benutzer :"), this);
    m_user = new QLineEdit(this);
    auto* passwordLabel = new QLabel(QStringLiteral("Passwort:"), this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_user2Label = new QLabel(QStringLiteral("Zweiter Benutzer :"), this);
    m_user2 = new QLineEdit(this);
    m_password2Label = new QLabel(QStringLiteral("Zweites Passwort:"), this);
    m_password2 = new QLineEdit(this);
    m_password2->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_userLabel, 0, 0);
    grid->addWidget(m_user, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(m_password, 1, 1);
    grid->addWidget(m_user2Label, 2, 0);
    grid->addWidget(m_user2, 2, 1);
    grid->addWidget(m_password2Label, 3, 0);
    grid->addWidget(m_password2, 3, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 4, 0, 1, 2);

    // The bits combine: mode 0 shows one password, 2 both passwords, 4 a user and one password,
    // and 6 all four fields.
    const bool second = (m_mode & kModeSecondPassword) != 0;
    const bool users = (m_mode & kModeUserNames) != 0;
    m_password2->setVisible(second);
    m_password2Label->setVisible(second);
    m_user->setVisible(users);
    m_userLabel->setVisible(users);
    m_user2->setVisible(second && users);
    m_user2Label->setVisible(second && users);
}

void CRecorderPasswordDlg::Initialise()
{
    // Translation runs before the title is composed, so the recorder's name never goes through the
    // text table.
    TranslateWindowTexts(this);
    // The title names the recorder that asks.
    if (!m_recorder.empty())
        setWindowTitle(TrText("Passwort") + QStringLiteral(": ") + QString::fromStdString(m_recorder));
    // The size must be settled after the texts have changed and before the move below, which
    // centres by width() and height().
    adjustSize();
    // Centred over the window that asks: the split of the recorder.
    QWidget* over = parentWidget();
    // Without a parent the window is not moved and its placement is left to Qt.
    if (over) {
        const QPoint centre = over->mapToGlobal(over->rect().center());
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
}

void CRecorderPasswordDlg::Take(RecorderCredentials& out) const
{
    // Hidden fields are read as well; nobody can type into them, so they give empty strings.
    out.user = m_user->text().toStdString();
    out.secondUser = m_user2->text().toStdString();
    out.password = m_password->text().toStdString();
    out.secondPassword = m_password2->text().toStdString();
}

bool CRecorderPasswordDlg::Ask(QWidget* parent, int32_t passwordMode, RecorderCredentials& out,
                               const std::string& recorder)
{
    CRecorderPasswordDlg dialog(parent, passwordMode, recorder);
    dialog.Initialise();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.Take(out);
    return true;
}

} // namespace ox
