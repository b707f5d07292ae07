/*
 * Runs the log-in dialog once for each way of ending it, with a name and a password passed in. The
 * input is queued before Run starts; afterwards the test compares the result, the entries shown at
 * first and the two strings that Run has overwritten.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ui/DialogHost.h"
#include "dialogs/users/DialogLogin.h"

namespace dialog_login_test {

using namespace ox;

namespace {

struct LoginCase {
    const char* name;
    const char* typedPassword;
    bool ok;
    int result;
};

class LoginCases : public ::testing::TestWithParam<LoginCase> {};

// The dialog shows the preset name (the last user) and the previous entry,
// and gives back what was typed, whichever button ends it.
TEST_P(LoginCases, ShowsTheLastUserAndReturnsTheEntries)
{
    const LoginCase& c = GetParam();
    CDialogLogin d;
    std::string user = "Pfoertner";
    std::string password = "alt";
    QString shownUser;
    QString shownPassword;
    // Run blocks until the dialog ends, so the input is scheduled first and carried out by the
    // dialog's event loop. The shown entries are copied before the fields are cleared.
    QTimer::singleShot(0, &d, [&] {
        shownUser = d.userEdit()->text();
        shownPassword = d.passwordEdit()->text();
        d.userEdit()->clear();
        QTest::keyClicks(d.userEdit(), QStringLiteral(" Eva"));
        d.passwordEdit()->clear();
        QTest::keyClicks(d.passwordEdit(), QString::fromUtf8(c.typedPassword));
        QTest::mouseClick(d.findChild<QPushButton*>(c.ok ? QStringLiteral("ok") : QStringLiteral("cancel")),
                          Qt::LeftButton);
    });
    EXPECT_EQ(d.Run(user, password), c.result);
    EXPECT_EQ(shownUser, QStringLiteral("Pfoertner"));
    EXPECT_EQ(shownPassword, QStringLiteral("alt"));
    EXPECT_EQ(d.passwordEdit()->echoMode(), QLineEdit::Password);
    // The leading blank comes back untrimmed, and the typed entries replace the passed ones after
    // Cancel too.
    EXPECT_EQ(user, " Eva");
    EXPECT_EQ(password, c.typedPassword);
}

INSTANTIATE_TEST_SUITE_P(Buttons, LoginCases,
                         ::testing::Values(LoginCase{"Ok", "geheim", true, kDialogOk},
                                           LoginCase{"Cancel", "x y", false, kDialogCancel}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

}  // namespace dialog_login_test
