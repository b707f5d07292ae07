/*
 * Drives the user management dialog through its own pages, list rows and slots, then checks the
 * result in the shared data tree and in the recorded message texts. The fixture prepares that tree
 * with two camera rights, a group "wache" and a user "eva" who belongs to it. Edits reach the tree
 * while the sheet is still open, so most checks look up a path straight after the click. Undo and
 * save are tested through begin() and end(), with the edits made between them. The tests hold the
 * tree lock only around their own direct access and release it before calling the sheet.
 */
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include <deque>
#include <string>
#include <vector>

#include "ui/DialogHost.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "dialogs/users/UserManagementSheet.h"
#include "platform/kernel/Mutex.h"
#include "RecordingPresenter.h"

namespace user_management_sheet_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

using Boxes = dialogtest::RecordingPresenter;

// Takes no lock itself: the caller must hold a TreeLock for the lookup and for as long as it uses
// the returned node. An unknown path gives null, which has() relies on.
CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

class Sheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDataTree& tree = CDataTree::instance();
        {
            TreeLock lock(tree);
            loadBuiltInTreeScript(tree);
        }
        // Runs after the block above has released the lock. The lookups below use their nodes
        // without a null check, so the script and the defaults must come first.
        CSecurity::instance().initDefaults();
        TreeLock lock(tree);
        for (const char* right : {"Recht - Kamerasteuerung", "Recht - Setup Kamerasteuerung"})
            tree.createChild(node("Programm/Security/RightsList"), right);
        tree.createChild(node("Programm/Security/GroupList"), "wache");
        CTreeNode* eva = tree.createChild(node("Programm/Security/UserList"), "eva");
        // Uses the new user's GroupList at once, so createChild must already have supplied that
        // folder.
        tree.createChild(eva->child("GroupList"), "wache");
    }
    bool has(const std::string& path)
    {
        TreeLock lock(CDataTree::instance());
        return node(path) != nullptr;
    }
    // Exact, case-sensitive match on the row text; null when no row has it.
    static QListWidgetItem* row(QListWidget* list, const char* text)
    {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == QString::fromUtf8(text))
                return list->item(i);
        return nullptr;
    }
    // Serialises only the Security folder, so two images can be compared byte for byte while
    // changes elsewhere in the tree leave them equal.
    std::vector<uint8_t> securityImage()
    {
        TreeLock lock(CDataTree::instance());
        std::vector<uint8_t> image;
        CDataTree::instance().writeImage(image, node("Programm/Security"));
        return image;
    }
    Boxes boxes;
};

TEST_F(Sheet, CameraControlRightsGoTogether)
{
    CUserManagementSheet sheet("Benutzerverwaltung");
    CPageManagementGroups* page = sheet.groupPage();
    ASSERT_TRUE(page->selectGroup("wache"));
    QListWidgetItem* setup = page->rightRow("Recht - Setup Kamerasteuerung");
    QListWidgetItem* control = page->rightRow("Recht - Kamerasteuerung");
    ASSERT_NE(setup, nullptr);
    ASSERT_NE(control, nullptr);
    // Only the setup right is ticked here; the page has to tick the control right itself and store
    // both.
    setup->setCheckState(Qt::Checked);
    EXPECT_EQ(control->checkState(), Qt::Checked);
    EXPECT_TRUE(has("Programm/Security/GroupList/wache/RightsList/Recht - Kamerasteuerung"));
    EXPECT_TRUE(has("Programm/Security/GroupList/wache/RightsList/Recht - Setup Kamerasteuerung"));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Das Recht \"Kamerasteuerung\" wird ebenfalls gesetzt"});
    // The dependency also works backwards: setup cannot stay without control, so clearing control
    // clears both.
    control->setCheckState(Qt::Unchecked);
    EXPECT_EQ(setup->checkState(), Qt::Unchecked);
    EXPECT_FALSE(has("Programm/Security/GroupList/wache/RightsList/Recht - Kamerasteuerung"));
    EXPECT_FALSE(has("Programm/Security/GroupList/wache/RightsList/Recht - Setup Kamerasteuerung"));
}

TEST_F(Sheet, TheAdministratorGroupKeepsItsRights)
{
    CUserManagementSheet sheet("Benutzerverwaltung");
    CPageManagementGroups* page = sheet.groupPage();
    ASSERT_TRUE(page->selectGroup("Administrator"));
    EXPECT_FALSE(page->deleteButton()->isEnabled());
    const std::vector<uint8_t> before = securityImage();
    for (const char* right : {"Recht - Drucken", "Recht - Kamerasteuerung"}) {
        QListWidgetItem* item = page->rightRow(right);
        ASSERT_NE(item, nullptr) << right;
        const Qt::CheckState was = item->checkState();
        // Flips whatever state the row has, so a real change is attempted whether or not the group
        // holds the right.
        item->setCheckState(was == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        EXPECT_EQ(item->checkState(), was) << right;
    }
    // One text per attempt: putting the tick back must not raise a second message.
    EXPECT_EQ(boxes.texts, std::vector<std::string>(2, "Administratorrechte koennen nicht geaendert werden!"));
    EXPECT_EQ(securityImage(), before);
}

TEST_F(Sheet, TheAdministratorUserCannotBeDeletedOrRegrouped)
{
    CUserManagementSheet sheet("Benutzerverwaltung");
    CPageManagementUser* page = sheet.userPage();
    QListWidgetItem* admin = row(page->users(), "Administrator");
    ASSERT_NE(admin, nullptr);
    EXPECT_TRUE(admin->isSelected());
    EXPECT_FALSE(page->groups()->isEnabled());
    // Moving away and back makes the page handle a real selection change; selecting the current
    // row again would signal nothing.
    page->users()->setCurrentItem(row(page->users(), "eva"));
    page->users()->setCurrentItem(admin);
    EXPECT_TRUE(page->editButton()->isEnabled());
    EXPECT_FALSE(page->deleteButton()->isEnabled());
    // Calls the slot directly, past the disabled button, so the slot itself must refuse.
    page->OnDeleteUser();
    EXPECT_TRUE(has("Programm/Security/UserList/Administrator"));
    // Another user is deleted after the question.
    page->users()->setCurrentItem(row(page->users(), "eva"));
    EXPECT_TRUE(page->groups()->isEnabled());
    EXPECT_TRUE(page->deleteButton()->isEnabled());
    QListWidgetItem* admins = row(page->groups(), "Administrator");
    ASSERT_NE(admins, nullptr);
    admins->setCheckState(Qt::Checked);
    EXPECT_TRUE(has("Programm/Security/UserList/eva/GroupList/Administrator"));
    page->OnDeleteUser();
    // The single entry also shows that the refused deletion above asked nothing.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Soll der gewaehlte Eintrag wirklich geloescht werden?"});
    EXPECT_FALSE(has("Programm/Security/UserList/eva"));
}

TEST_F(Sheet, DeletingAGroupRemovesItFromEveryUser)
{
    CUserManagementSheet sheet("Benutzerverwaltung");
    CPageManagementGroups* page = sheet.groupPage();
    ASSERT_TRUE(page->selectGroup("wache"));
    EXPECT_TRUE(page->deleteButton()->isEnabled());
    page->OnDeleteGroup();
    EXPECT_FALSE(has("Programm/Security/GroupList/wache"));
    EXPECT_FALSE(has("Programm/Security/UserList/eva/GroupList/wache"));
}

// Lists sort by their text ignoring case; rows still name their entries.
TEST_F(Sheet, ListsSortIgnoringCase)
{
    {
        TreeLock lock(CDataTree::instance());
        CDataTree::instance().createChild(node("Programm/Security/UserList"), "Bert");
    }
    CUserManagementSheet sheet("Benutzerverwaltung");
    QListWidget* users = sheet.userPage()->users();
    // Administrator, eva from SetUp and the Bert just added.
    ASSERT_EQ(users->count(), 3);
    EXPECT_EQ(users->item(0)->text(), QStringLiteral("Administrator"));
    EXPECT_EQ(users->item(1)->text(), QStringLiteral("Bert"));
    EXPECT_EQ(users->item(2)->text(), QStringLiteral("eva"));
}

TEST_F(Sheet, CancelRestoresTheSecurityFolderOnly)
{
    const std::vector<uint8_t> before = securityImage();
    CUserManagementSheet sheet("Benutzerverwaltung");
    sheet.begin();
    ASSERT_TRUE(sheet.groupPage()->selectGroup("wache"));
    sheet.groupPage()->OnDeleteGroup();
    sheet.userPage()->users()->setCurrentItem(row(sheet.userPage()->users(), "eva"));
    sheet.userPage()->OnDeleteUser();
    {
        TreeLock lock(CDataTree::instance());
        // Added outside the Security folder while the sheet is open, so cancelling must leave it
        // in place.
        CDataTree::instance().createChild(node("Programm/RecorderList"), "Halle");
    }
    // Proves the deletions changed the folder; otherwise the comparison after the cancel would
    // show nothing.
    ASSERT_NE(securityImage(), before);
    sheet.end(kDialogCancel);
    EXPECT_EQ(securityImage(), before);
    EXPECT_TRUE(has("Programm/RecorderList/Halle"));
}

TEST_F(Sheet, OkRequestsASave)
{
    CUserManagementSheet sheet("Benutzerverwaltung");
    sheet.begin();
    {
        TreeLock lock(CDataTree::instance());
        // Cleared after begin(), so a 1 found later can only come from ending with OK.
        node("Runtime/General/CopyTreeFile")->setInt(0);
    }
    sheet.end(kDialogOk);
    // Declared after the sheet, so it is released before the sheet is destroyed.
    TreeLock lock(CDataTree::instance());
    EXPECT_EQ(node("Runtime/General/CopyTreeFile")->getInt(), 1);
}

} // namespace

}  // namespace user_management_sheet_test
