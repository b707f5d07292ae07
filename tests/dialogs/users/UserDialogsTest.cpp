/*
 * Checks text trimming and the dialogs that create groups and users or change a password. The
 * dialogs work on the one global data tree, which the fixture loads again with its built-in
 * content before each dialog test, together with the security defaults. A test fills in the
 * fields, triggers OK and then looks at the dialog's result, the recorded message boxes and the
 * nodes in the tree. The tests take the tree lock only for that last look, after OK has done its
 * work.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "dialogs/users/UserDialogs.h"
#include "platform/kernel/Mutex.h"
#include "RecordingPresenter.h"

namespace user_dialogs_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

using Boxes = dialogtest::RecordingPresenter;

struct TrimCase {
    const char* name;
    const char* in;
    const char* out;
};

class TrimCases : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimCases, Trims)
{
    EXPECT_EQ(TrimText(GetParam().in), GetParam().out);
}

// Some literals are split after an escape because a hex escape takes in all the hex digits that
// follow, and the E of Eva is one. The umlaut case makes sure that trimming does not cut into a
// character of several bytes.
INSTANTIATE_TEST_SUITE_P(Texts, TrimCases,
                         ::testing::Values(TrimCase{"Plain", "Eva", "Eva"}, TrimCase{"Blanks", "  Eva \t", "Eva"},
                                           TrimCase{"OnlyBlanks", " \t\r\n ", ""},
                                           TrimCase{"NoBreakSpaces", "\xC2\xA0" "Eva M\xC3\xBCller\xE2\x80\xAF", "Eva M\xC3\xBCller"},
                                           TrimCase{"IdeographicSpace", "\xE3\x80\x80" "Eva\xE3\x80\x80", "Eva"},
                                           TrimCase{"InnerSpacesKept", " a  b ", "a  b"},
                                           TrimCase{"UmlautAtTheEnd", "\xC3\xA4", "\xC3\xA4"}),
                         [](const auto& info) { return std::string(info.param.name); });

class UserDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDataTree& tree = CDataTree::instance();
        {
            // The braces release the tree before the security defaults are set up.
            TreeLock lock(tree);
            loadBuiltInTreeScript(tree);
        }
        CSecurity::instance().initDefaults();
    }
    // Takes no lock, so callers hold the tree lock while they use the node; a path that does not
    // exist is expected to give null.
    CTreeNode* node(const std::string& path)
    {
        return findNodeByPath(CDataTree::instance().root(), path.c_str());
    }
    Boxes boxes;
};

TEST_F(UserDialogs, NewGroupWithATrimmedName)
{
    CDialogNewGroup d;
    EXPECT_FALSE(d.okButton()->isEnabled());
    // Blanks alone trim to an empty name, so OK stays off.
    QTest::keyClicks(d.nameEdit(), QStringLiteral("   "));
    EXPECT_FALSE(d.okButton()->isEnabled());
    EXPECT_EQ(d.name(), "");
    // Typed after the three blanks, so the field holds blanks on both sides while the group is
    // stored as Wache.
    QTest::keyClicks(d.nameEdit(), QStringLiteral("Wache "));
    EXPECT_TRUE(d.okButton()->isEnabled());
    QTest::mouseClick(d.okButton(), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.empty());
    TreeLock lock(CDataTree::instance());
    EXPECT_NE(node("Programm/Security/GroupList/Wache"), nullptr);
}

TEST_F(UserDialogs, ATakenGroupNameIsRefused)
{
    CDialogNewGroup d;
    d.nameEdit()->setText(QStringLiteral("Administrator"));
    // Calls the handler directly. The refusal shows one box, empties the name and leaves the
    // dialog open to be used again below.
    d.OnOK();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Dieser Gruppenname ist bereits vergeben."});
    EXPECT_EQ(d.name(), "");
    EXPECT_NE(d.result(), QDialog::Accepted);
    // Names compare exactly: another letter case is another group.
    d.nameEdit()->setText(QStringLiteral("administrator"));
    d.OnOK();
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

struct UserCase {
    const char* name;
    const char* user;
    const char* password;
    const char* confirm;
    bool accepted;
    const char* box;          // empty: none
    const char* nameAfter;    // the name field afterwards
    const char* storedAs;     // the dialog's password when accepted
};

// UserDialogs already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class NewUserCases : public UserDialogs, public ::testing::WithParamInterface<UserCase> {};

TEST_P(NewUserCases, OK)
{
    const UserCase& c = GetParam();
    CDialogNewUser d(CDialogNewUser::Mode::NewUser, "");
    EXPECT_FALSE(d.okButton()->isEnabled());
    QTest::keyClicks(d.nameEdit(), QString::fromUtf8(c.user));
    d.passwordEdit()->setText(QString::fromUtf8(c.password));
    d.confirmEdit()->setText(QString::fromUtf8(c.confirm));
    d.OnOK();
    EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
    // An empty box text means that no message may appear, so the expected list is then empty too.
    EXPECT_EQ(boxes.texts, *c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    // A password mismatch keeps the typed name, while a name that is taken gets cleared.
    EXPECT_EQ(d.name(), c.nameAfter);
    if (c.accepted) {
        EXPECT_EQ(d.password(), c.storedAs);
        TreeLock lock(CDataTree::instance());
        EXPECT_NE(node(std::string("Programm/Security/UserList/") + c.nameAfter), nullptr);
    } else {
        // After a refusal both password fields are emptied, whatever the reason was.
        EXPECT_EQ(d.passwordEdit()->text(), QString());
        EXPECT_EQ(d.confirmEdit()->text(), QString());
    }
}

// The passwords are compared before trimming: a and a with a blank after it do not match, whereas
// the same blanks in both fields do and are then trimmed off, leaving geheim. Empty passwords are
// accepted. User names must differ in more than letter case, unlike the group names above.
INSTANTIATE_TEST_SUITE_P(
    Users, NewUserCases,
    ::testing::Values(UserCase{"Created", " Eva ", " geheim ", " geheim ", true, "", "Eva", "geheim"},
                      UserCase{"EmptyPasswords", "Eva", "", "", true, "", "Eva", ""},
                      UserCase{"Mismatch", "Eva", "a", "b", false, "Passwort und Bestaetigung stimmen nicht ueberein",
                               "Eva", ""},
                      UserCase{"MismatchInBlanksOnly", "Eva", "a", "a ", false,
                               "Passwort und Bestaetigung stimmen nicht ueberein", "Eva", ""},
                      UserCase{"Taken", "Administrator", "x", "x", false, "Dieser Benutzername ist bereits vergeben", "",
                               ""},
                      // The log-in could not tell the two apart.
                      UserCase{"TakenButForTheCase", "ADMINISTRATOR", "x1", "x1", false,
                               "Ein Benutzername, der sich nur in Gross- und Kleinschreibung unterscheidet, ist bereits "
                               "vergeben. Bei der Anmeldung waeren beide nicht zu unterscheiden.",
                               "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDialogs, PasswordModeKeepsTheNameAndStoresTheTrimmedPassword)
{
    // In this mode the name is given and locked, so OK is available from the start.
    CDialogNewUser d(CDialogNewUser::Mode::Password, "Administrator");
    EXPECT_FALSE(d.nameEdit()->isEnabled());
    EXPECT_TRUE(d.okButton()->isEnabled());
    EXPECT_EQ(d.name(), "Administrator");
    d.passwordEdit()->setText(QStringLiteral(" neu "));
    d.confirmEdit()->setText(QStringLiteral(" neu "));
    d.OnOK();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    TreeLock lock(CDataTree::instance());
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(node("Programm/Security/UserList/Administrator/Password")->getText(), "neu");
}

} // namespace

}  // namespace user_dialogs_test
