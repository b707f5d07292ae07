/*
 * Dialogs for adding a group, adding a user and changing a user's password, working directly on
 * the shared data tree. Names are trimmed while they are typed and again on OK, where they are
 * checked and written under one tree lock. OK does not close a dialog by itself: its handler calls
 * accept() after the checks, and a refused entry leaves the dialog open.
 */
#include "dialogs/users/UserDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

const char* const kGroupsPath = "Programm/Security/GroupList";
const char* const kUsersPath = "Programm/Security/UserList";

// Length of the white space character at p (0 when there is none).
size_t spaceAt(const std::string& s, size_t p)
{
    // Reads past the end as 0, so a multi-byte sequence cut off at the end of the string matches
    // nothing.
    const auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned c = b(p);
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    if (c == 0xC2 && (b(p + 1) == 0x85 || b(p + 1) == 0xA0))
        return 2; // U+0085, U+00A0
    if (c == 0xE1 && b(p + 1) == 0x9A && b(p + 2) == 0x80)
        return 3; // U+1680
    // The third byte decides: 0x80 to 0x8A is the run of typographic spaces, and three single
    // values follow. The lower bound stands at the end of the condition and applies to all of
    // them.
    if (c == 0xE2 && b(p + 1) == 0x80 && (b(p + 2) <= 0x8A || b(p + 2) == 0xA8 || b(p + 2) == 0xA9 || b(p + 2) == 0xAF)
        && b(p + 2) >= 0x80)
        return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && b(p + 1) == 0x81 && b(p + 2) == 0x9F)
        return 3; // U+205F
    if (c == 0xE3 && b(p + 1) == 0x80 && b(p + 2) == 0x80)
        return 3; // U+3000
    return 0;
}

// Length of the white space character that ends at `end` (0 when none).
size_t spaceBefore(const std::string& s, size_t end)
{
    // Tries lengths 1 to 3 and accepts a character only if it ends exactly at `end`. For "a"
    // followed by C2 A0, n = 1 sees A0 alone and fails, while n = 2 sees the whole character and
    // returns 2.
    for (size_t n = 1; n <= 3 && n <= end; ++n)
        if (spaceAt(s, end - n) == n)
            return n;
    return 0;
}

// The log-in finds a user by its name in any letter case: two names that
// differ only in case could not be told apart there.
constexpr const char* kCaseTakenText = OX_TR("Ein Benutzername, der sich nur in Gross- und Kleinschreibung unterscheidet, ist bereits vergeben. Bei der Anmeldung waeren beide nicht zu unterscheiden.");

void errorBox(const char* text)
{
    showMessage(Translate(text), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
}

// Returns the OK button for the caller to connect. With ActionRole the box does not emit
// accepted(), so a click cannot close the dialog ahead of the caller's checks; Cancel is wired to
// reject() here.
QPushButton* addButtons(QDialog* dialog, QVBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::ActionRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return ok;
}

// Puts the trimmed text back when trimming changed it.
std::string trimField(QLineEdit* edit)
{
    const std::string text = edit->text().toStdString();
    const std::string trimmed = TrimText(text);
    // setText emits textChanged, which calls OnNameChange and so this function again. The second
    // pass finds nothing to trim and sets nothing, which ends the recursion.
    if (trimmed != text)
        edit->setText(QString::fromStdString(trimmed));
    return trimmed;
}

} // namespace

// Moves both ends inwards by whole characters, so UTF-8 sequences are not split. For " a " begin
// goes to 1 and end from 3 to 2, leaving "a"; for white space alone the ends meet and the result
// is empty.
std::string TrimText(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    for (size_t n; begin < end && (n = spaceAt(text, begin)) > 0;)
        begin += n;
    for (size_t n; end > begin && (n = spaceBefore(text, end)) > 0;)
        end -= n;
    return text.substr(begin, end - begin);
}

CDialogNewGroup::CDialogNewGroup(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Gruppen"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Geben Sie hier die neue Gruppe ein:"), this));
    layout->addWidget(m_name);
    m_ok = addButtons(this, layout);
    m_ok->setEnabled(false);
    TranslateWindowTexts(this);
    connect(m_name, &QLineEdit::textChanged, this, [this] { OnNameChange(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
}

std::string CDialogNewGroup::name() const
{
    return m_name->text().toStdString();
}

void CDialogNewGroup::OnNameChange()
{
    m_ok->setEnabled(!trimField(m_name).empty());
}

void CDialogNewGroup::OnOK()
{
    const std::string group = trimField(m_name);
    bool taken = false;
    {
        CDataTree& tree = CDataTree::instance();
        // Held over both the lookup and the creation, so no other lock holder can add the same
        // group in between. The scope ends before a message box opens.
        TreeLock lock(tree);
        CTreeNode* groups = tree.resolvePath(nullptr, kGroupsPath);
        taken = groups && groups->findChild(group.c_str());
        if (!taken && !group.empty() && groups)
            tree.createChild(groups, group.c_str());
    }
    if (taken) {
        errorBox("Dieser Gruppenname ist bereits vergeben.");
        // Clearing the field fires textChanged, which also disables OK until a new name is typed.
        m_name->clear();
        return;
    }
    if (group.empty()) {
        errorBox("Sie muessen einen Gruppennamen angeben");
        return;
    }
    accept();
}

CDialogNewUser::CDialogNewUser(Mode mode, const std::string& name, QWidget* parent) : QDialog(parent), m_mode(mode)
{
    setWindowTitle(QStringLiteral("Neuer Benutzer"));
    m_label = new QLabel(QStringLiteral("Benutzernamen eingeben:"), this);
    m_name = new QLineEdit(QString::fromStdString(name), this);
    m_name->setObjectName(QStringLiteral("name"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_confirm = new QLineEdit(this);
    m_confirm->setObjectName(QStringLiteral("confirm"));
    m_confirm->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(m_label, m_name);
    form->addRow(new QLabel(QStringLiteral("Passwort eingeben:"), this), m_password);
    form->addRow(new QLabel(QStringLiteral("Passwort bestaetigen:"), this), m_confirm);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    m_ok = addButtons(this, layout);
    TranslateWindowTexts(this);
    // Comes after TranslateWindowTexts, so the mode's own texts replace the general ones. In
    // password mode the name is fixed, as it tells OnOK which user to change, and OK is enabled
    // from the start.
    if (mode == Mode::NewUser) {
        m_label->setText(TrText("Benutzernamen eingeben:"));
        m_ok->setEnabled(false);
    } else {
        m_name->setEnabled(false);
        m_label->setText(TrText("Benutzer:"));
        setWindowTitle(TrText("Neues Passwort"));
    }
    connect(m_name, &QLineEdit::textChanged, this, [this] { OnNameChange(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
}

std::string CDialogNewUser::name() const
{
    return m_name->text().toStdString();
}

void CDialogNewUser::OnNameChange()
{
    m_ok->setEnabled(!trimField(m_name).empty());
}

// Compares the two entries as typed and keeps the trimmed text. "abc " against "abc" is refused,
// while "abc " entered twice passes and is kept as "abc".
bool CDialogNewUser::CheckPasswords()
{
    const std::string password = m_password->text().toStdString();
    if (password != m_confirm->text().toStdString()) {
        errorBox("Passwort und Bestaetigung stimmen nicht ueberein");
        m_password->clear();
        m_confirm->clear();
        return false;
    }
    m_passwordText = TrimText(password);
    return true;
}

// Checks the passwords before touching the tree. Password mode changes the stored value of a user
// that exists; the other mode creates a user unless the name is taken.
void CDialogNewUser::OnOK()
{
    if (!CheckPasswords())
        return;
    const std::string user = trimField(m_name);
    bool taken = false;
    bool caseTaken = false;
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* users = tree.resolvePath(nullptr, kUsersPath);
        CTreeNode* found = users ? users->findChild(user.c_str()) : nullptr;
        if (m_mode == Mode::Password) {
            if (found)
                if (CTreeNode* stored = found->child("Password"))
                    stored->setText(m_passwordText.c_str());
        } else if (found) {
            // The exact match is tested first, so each refusal gets its own message. With "Meier"
            // in the list, "Meier" ends here and "meier" in the next branch.
            taken = true;
        } else if (users && users->FindNodeByNameNoCase(user.c_str())) {
            caseTaken = true;
        } else if (users) {
            tree.createChild(users, user.c_str());
        }
    }
    if (taken || caseTaken) {
        errorBox(caseTaken ? kCaseTakenText : "Dieser Benutzername ist bereits vergeben");
        // A refused name empties all three fields, so the passwords must be entered again with the
        // new name.
        m_name->clear();
        m_password->clear();
        m_confirm->clear();
        return;
    }
    accept();
}

} // namespace ox
