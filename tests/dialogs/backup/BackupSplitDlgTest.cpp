// The backup file splitting dialog over the settings tree, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <string>

#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "dialogs/backup/BackupSplitDlg.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"

namespace backup_split_dlg_test {

namespace {

// Path of the program-wide part size in bytes. It is searched from the tree's root, while the
// split has a value of its own under "Backup/BackupPartSize".
constexpr char kGlobal[] = "Programm/Configuration/Backup/BackupPartSize";

CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

class BackupSplitDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        split = node("Runtime/SplitList/00000000");
        ASSERT_NE(split, nullptr);
        // 671088640 bytes are 640 * 1048576, so a fresh dialog shows 640.
        node(kGlobal)->setInt64(671088640);
        set("Backup/BackupPartSize", 0);
        set("Backup/bDisconnect", 0);
        set("Backup/iFormat", 1);
        set("Connection/isMPEG", 0);
        set("Connection/isH264", 0);
    }
    // The path is relative to the split. The node's kind picks the setter, so callers pass plain
    // numbers for 32 and 64 bit values alike. A missing node fails the test but returns from this
    // helper alone; the test body runs on.
    void set(const char* path, int64_t v)
    {
        CTreeNode* n = findNodeByPath(split, path);
        ASSERT_NE(n, nullptr) << path;
        if (n->kind() == TreeKind::eInt64)
            n->setInt64(v);
        else
            n->setInt(static_cast<int32_t>(v));
    }
    // Reads under the tree's lock, from the root when `global` is set and otherwise from the
    // split. The node is used unchecked, so the path must exist.
    int64_t get(const std::string& path, bool global = false)
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* n = global ? node(path) : findNodeByPath(split, path.c_str());
        return n->kind() == TreeKind::eInt64 ? n->getInt64() : n->getInt();
    }
    // Types `text` into the size box and leaves it.
    static void type(CBackupSplitDlg& d, const char* text)
    {
        // Text set on the inner line edit skips the validator that typed keys pass, so "-5" gets
        // through. Leaving the box is then signalled by hand, as no focus moves here.
        d.sizeBox()->findChild<QLineEdit*>()->setText(QString::fromLatin1(text));
        emit d.sizeBox()->editingFinished();
    }

    oxtest::ScopedDataHome data;
    CTreeNode* split = nullptr;
};

// The split's own size counts here just as on or off: 5 ticks the splitting box, while the number
// shown stays the global 640. Format 4 belongs to the button with index 2, so index and stored
// value differ.
TEST_F(BackupSplitDlgTest, ShowsTheGlobalSizeInMegabytesAndTheSplitsChoice)
{
    set("Backup/BackupPartSize", 5);
    set("Backup/iFormat", 4);
    CBackupSplitDlg d(split, nullptr);
    EXPECT_EQ(d.objectName(), "487");
    EXPECT_EQ(d.sizeBox()->value(), 640);
    EXPECT_TRUE(d.splitBox()->isChecked());
    EXPECT_FALSE(d.disconnectBox()->isChecked());
    EXPECT_FALSE(d.formatButton(0)->isChecked());
    EXPECT_TRUE(d.formatButton(2)->isChecked());
    EXPECT_EQ(d.formatButton(2)->objectName(), "1802");
    EXPECT_FALSE(d.formatButton(0)->isHidden());
}

TEST_F(BackupSplitDlgTest, TheSizeIsLimitedWhenTheBoxIsLeft)
{
    // Both ends are covered: 0 and -5 rise to 1, nine digits fall to 99999999, and values inside
    // the range stay.
    const struct {
        const char* typed;
        int shown;
    } cases[] = {{"0", 1}, {"-5", 1}, {"123456789", 99999999}, {"77", 77}, {"99999999", 99999999}};
    for (const auto& c : cases) {
        CBackupSplitDlg d(split, nullptr);
        type(d, c.typed);
        EXPECT_EQ(d.sizeBox()->value(), c.shown) << c.typed;
    }
    // A step below 1 is limited as well.
    CBackupSplitDlg d(split, nullptr);
    d.sizeBox()->setValue(1);
    d.sizeBox()->stepBy(-1);
    EXPECT_EQ(d.sizeBox()->value(), 1);
}

// The blocks build on each other: the 100 MB remembered by the first is what the second stores for
// the split and what the third must find unchanged.
TEST_F(BackupSplitDlgTest, OkStoresTheChoice)
{
    {
        // Splitting off: the split gets 0, the global size is remembered.
        CBackupSplitDlg d(split, nullptr);
        type(d, "100");
        d.disconnectBox()->setChecked(true);
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(get("Backup/BackupPartSize"), 0);
        EXPECT_EQ(get(kGlobal, true), 100 * 1048576LL);
        EXPECT_EQ(get("Backup/bDisconnect"), 1);
        EXPECT_EQ(get("Backup/iFormat"), 1);
    }
    {
        CBackupSplitDlg d(split, nullptr);
        d.splitBox()->setChecked(true);
        d.formatButton(2)->setChecked(true);
        d.accept();
        EXPECT_EQ(get("Backup/BackupPartSize"), 100 * 1048576LL);
        EXPECT_EQ(get("Backup/iFormat"), 4);
    }
    {
        // Cancel changes nothing.
        CBackupSplitDlg d(split, nullptr);
        type(d, "5");
        d.reject();
        EXPECT_EQ(get(kGlobal, true), 100 * 1048576LL);
    }
}

TEST_F(BackupSplitDlgTest, MpegAndH264HideTheFormats)
{
    // Both flags are cleared first, so each round tests one kind alone. Format 2 must come through
    // OK although the buttons are hidden.
    for (const char* kind : {"Connection/isMPEG", "Connection/isH264"}) {
        set("Connection/isMPEG", 0);
        set("Connection/isH264", 0);
        set(kind, 1);
        set("Backup/iFormat", 2);
        CBackupSplitDlg d(split, nullptr);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(d.formatButton(k)->isHidden()) << kind;
        d.accept();
        EXPECT_EQ(get("Backup/iFormat"), 2) << kind;
    }
}

} // namespace

}  // namespace backup_split_dlg_test
