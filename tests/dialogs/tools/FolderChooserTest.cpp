// The folder chooser over a temporary folder tree, offscreen.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <string>

#include "RecordingPresenter.h"
#include "dialogs/tools/FolderChooser.h"
#include "support/TestSupport.h"

namespace folder_chooser_test {

namespace {

namespace fs = std::filesystem;
using ox::CDirectoryTree;
using ox::CSaveAsDialog;

// The chain of path items from the root and the sub-folders below the last.
struct TreeShape {
    // Texts from the top-level item downwards, so the root comes first and the current folder
    // last.
    std::vector<std::string> chain;
    std::vector<std::string> subFolders;
};

// Walks down from the first top-level item. At each level the child marked kPathFolder is the next
// link and the other children are gathered as sub-folders. The walk ends at the item without such
// a child, and an empty tree gives an empty shape.
TreeShape shapeOf(const QTreeWidget& tree)
{
    TreeShape shape;
    QTreeWidgetItem* item = tree.topLevelItemCount() ? tree.topLevelItem(0) : nullptr;
    while (item) {
        shape.chain.push_back(item->text(0).toStdString());
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->data(0, Qt::UserRole).toInt() == CDirectoryTree::kPathFolder)
                next = item->child(i);
            else
                shape.subFolders.push_back(item->child(i)->text(0).toStdString());
        }
        // A further link means that the names gathered so far are not below the last path item.
        // Dropping them leaves just the sub-folders of the deepest folder.
        if (next)
            shape.subFolders.clear();
        item = next;
    }
    return shape;
}

// Gives null both when nothing matches and when several items carry the text, so a name must be
// unique in the whole tree to be found. Tests that expect null rely on the first case.
QTreeWidgetItem* findItem(QTreeWidget& tree, const char* text)
{
    const auto found = tree.findItems(QString::fromLatin1(text), Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found.front() : nullptr;
}

// Builds the chain expected for an absolute path: "/tmp/x/Daten" gives "/", "tmp", "x", "Daten".
// The temporary folder's own parents are part of it, which is why the tests never spell the chain
// out.
std::vector<std::string> chainOf(const std::string& path)
{
    std::vector<std::string> chain{"/"};
    for (const std::string& part : ox::SplitFolderPath(path))
        chain.push_back(part);
    return chain;
}

class FolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"Daten/Spuren/Alt", "Daten/Spuren/Neu", "Daten/Bilder", "Daten/Export", "Daten/Zu"})
            fs::create_directories(dir.file(std::string(folder)));
        // A plain file beside the folders; it must not turn up in the sub-folder lists. The
        // temporary stream closes at the end of the statement, so the file is complete before a
        // test starts.
        std::ofstream(dir.file("Daten/datei.txt")) << "x";
        daten = dir.file("Daten");
        cwd = fs::current_path();
    }
    void TearDown() override
    {
        // Browsing must leave the working directory of the process alone, since it is shared by
        // the whole program. Checking it here covers every test of the fixture.
        EXPECT_EQ(fs::current_path(), cwd);
    }

    oxtest::TempDir dir;
    std::string daten;
    fs::path cwd;
    dialogtest::RecordingPresenter presenter;
};

TEST_F(FolderChooserTest, OpensOnTheDeepestExistingFolder)
{
    // Daten has no direct sub-folder "Alt" (that one lies below Spuren), so neither of the last
    // two parts exists and the chooser has to fall back two levels to Daten.
    CSaveAsDialog dlg(daten + "/Alt/Weg");
    dlg.OnInitDialog();
    const TreeShape shape = shapeOf(*dlg.tree());
    EXPECT_EQ(shape.chain, chainOf(daten));
    EXPECT_EQ(shape.subFolders, (std::vector<std::string>{"Bilder", "Export", "Spuren", "Zu"}));
    EXPECT_EQ(dlg.pathEdit()->text().toStdString(), daten);
    EXPECT_EQ(dlg.tree()->GetPath(), daten);
}

TEST_F(FolderChooserTest, DoubleClicksExtendAndCutThePath)
{
    CSaveAsDialog dlg(daten);
    dlg.OnInitDialog();
    CDirectoryTree& tree = *dlg.tree();
    tree.OnDblClk(findItem(tree, "Spuren"));
    TreeShape shape = shapeOf(tree);
    std::vector<std::string> chain = chainOf(daten);
    chain.push_back("Spuren");
    EXPECT_EQ(shape.chain, chain);
    EXPECT_EQ(shape.subFolders, (std::vector<std::string>{"Alt", "Neu"}));
    EXPECT_EQ(findItem(tree, "Bilder"), nullptr); // siblings gone
    EXPECT_EQ(dlg.pathEdit()->text().toStdString(), daten + "/Spuren");

    // The last path item: nothing happens.
    tree.OnDblClk(findItem(tree, "Spuren"));
    EXPECT_EQ(shapeOf(tree).chain, chain);
    EXPECT_EQ(dlg.pathEdit()->text().toStdString(), daten + "/Spuren");

    // A path item higher up cuts the chain back to it.
    tree.OnDblClk(findItem(tree, "Daten"));
    shape = shapeOf(tree);
    EXPECT_EQ(shape.chain, chainOf(daten));
    EXPECT_EQ(shape.subFolders, (std::vector<std::string>{"Bilder", "Export", "Spuren", "Zu"}));
    EXPECT_EQ(dlg.pathEdit()->text().toStdString(), daten);

    // The root item lists the root folder.
    tree.OnDblClk(tree.topLevelItem(0));
    EXPECT_EQ(tree.GetPath(), "/");
    EXPECT_EQ(shapeOf(tree).chain, std::vector<std::string>{"/"});
}

TEST_F(FolderChooserTest, AFolderThatCannotBeListedStillBecomesThePath)
{
    CSaveAsDialog dlg(daten);
    dlg.OnInitDialog();
    // The tree was filled before this, so its item for Zu remains and can still be double-clicked.
    // The plain remove works because the folder is empty.
    fs::remove(dir.file("Daten/Zu")); // gone since it was listed
    dlg.tree()->OnDblClk(findItem(*dlg.tree(), "Zu"));
    EXPECT_EQ(dlg.pathEdit()->text().toStdString(), daten + "/Zu");
    EXPECT_TRUE(shapeOf(*dlg.tree()).subFolders.empty());
    EXPECT_EQ(shapeOf(*dlg.tree()).chain.back(), "Zu");
}

TEST_F(FolderChooserTest, DriveBoxListsRealMountsAndRefusesAnUnreadableOne)
{
    const std::string table = dir.file("mounts");
    // The lines follow the Linux mount table: device, mount point, type, options. The table holds
    // the space in "Mein Netz" as the octal escape \040, which the drive box has to decode. The
    // proc, sysfs and cgroup2 mounts and the tmpfs below /run are to be left out, while the tmpfs
    // on /tmp stays.
    std::ofstream(table) << "/dev/sda1 / ext4 rw 0 0\n"
                            "proc /proc proc rw 0 0\n"
                            "sysfs /sys sysfs rw 0 0\n"
                            "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                            "tmpfs /run/user/1000 tmpfs rw 0 0\n"
                            "tmpfs /tmp tmpfs rw 0 0\n"
                            "/dev/sdb1 "
                         << daten << " ext4 rw 0 0\n"
                                     "server:/x /mnt/Mein\\040Netz nfs rw 0 0\n";
    CSaveAsDialog dlg(daten + "/Spuren");
    // The table and the probe must be in place before OnInitDialog, which fills the box and
    // selects the drive of the start path. The probe makes the network mount alone unreadable.
    dlg.drives()->mountTablePath = table;
    dlg.drives()->canList = [&](const std::string& m) { return m != "/mnt/Mein Netz"; };
    dlg.OnInitDialog();
    QStringList entries;
    for (int i = 0; i < dlg.drives()->count(); ++i)
        entries << QString::fromStdString(dlg.drives()->mountPointAt(i));
    const QStringList expected{QStringLiteral("/"), QString::fromStdString(daten), QStringLiteral("/mnt/Mein Netz"),
                               QStringLiteral("/tmp")};
    // The temporary folder's path differs between runs, so its place among the mount points is
    // found by sorting and not written down.
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(entries, sorted);
    // The start path lies below both "/" and the mount at Daten; the deeper mount point has to be
    // the selected one.
    EXPECT_EQ(dlg.drives()->mountPointAt(dlg.drives()->currentIndex()), daten);
    const int previous = dlg.drives()->currentIndex();

    // A drive that cannot be listed gives one message, and both the selection and the tree's path
    // go back to or stay at what they were.
    dlg.OnDriveChange(static_cast<int>(entries.indexOf(QStringLiteral("/mnt/Mein Netz"))));
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Laufwerk /mnt/Mein Netz: ist nicht bereit.");
    EXPECT_EQ(presenter.boxes[0].title, "Fehler");
    EXPECT_EQ(dlg.drives()->currentIndex(), previous);
    EXPECT_EQ(dlg.tree()->GetPath(), daten + "/Spuren");

    // This drive is the selected one already, yet choosing it moves the tree from Spuren up to the
    // mount point itself. The box count stays at one, so no further message came.
    dlg.OnDriveChange(static_cast<int>(entries.indexOf(QString::fromStdString(daten))));
    EXPECT_EQ(dlg.tree()->GetPath(), daten);
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

TEST(FolderPaths, CutAndSplit)
{
    // A closing slash does not count as a folder of its own, so "/a/b/" loses "b". A folder
    // directly below the root leaves "/", and text without any slash leaves nothing.
    EXPECT_EQ(ox::CutLastFolder("/a/b/c"), "/a/b");
    EXPECT_EQ(ox::CutLastFolder("/a/b/"), "/a");
    EXPECT_EQ(ox::CutLastFolder("/a"), "/");
    EXPECT_EQ(ox::CutLastFolder("abc"), "");
    EXPECT_EQ(ox::SplitFolderPath("//a///b/"), (std::vector<std::string>{"a", "b"}));
    // A single name of 3000 characters has to come through whole, so the path functions may not
    // work with a short fixed buffer.
    const std::string longPath = "/" + std::string(3000, 'x') + "/y";
    EXPECT_EQ(ox::CutLastFolder(longPath), "/" + std::string(3000, 'x'));
}

TEST(FolderPaths, WithoutAPathTheChooserStartsAtHome)
{
    CDirectoryTree tree;
    // An absent path is different from an empty one: nullopt asks for the home folder, and GetPath
    // has to return it in normalised form.
    tree.SetPath(std::nullopt);
    EXPECT_EQ(tree.GetPath(), fs::path(QDir::homePath().toStdString()).lexically_normal().string());
}

} // namespace

}  // namespace folder_chooser_test
