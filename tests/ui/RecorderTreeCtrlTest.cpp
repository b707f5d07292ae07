// The recorder tree control offscreen: items, roles, images, clicks and the
// preselected path.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "support/RecorderTreeFixture.h"
#include "ui/RecorderTreeCtrl.h"

namespace recorder_tree_ctrl_test {

using ox::RecorderTreeKind;

namespace {

// Holds a real control on the fixture's tree. The small fixed size matters: long trees do not fit,
// so the scrolling test has something to scroll.
class RecorderTreeCtrlTest : public RecorderTreeFixture {
protected:
    void SetUp() override
    {
        RecorderTreeFixture::SetUp();
        ctrl.SetTree(tree);
        ctrl.resize(200, 120);
    }

    // Walks every item, children included, and returns the first whose full backslash path
    // matches, or nullptr. Call it again after each Setup, which fills the control anew, and don't
    // keep older pointers.
    QTreeWidgetItem* item(const QString& path)
    {
        for (QTreeWidgetItemIterator it(&ctrl); *it; ++it)
            if (CRecorderTreeCtrl::ItemPath(*it) == path)
                return *it;
        return nullptr;
    }

    // Shows the item and clicks it.
    void click(QTreeWidgetItem* target)
    {
        // A failed ASSERT leaves only this helper, not the calling test. Scrolling comes first
        // because the click goes to viewport coordinates, and an item outside the visible part
        // would be missed. The last check proves that the click landed.
        ASSERT_NE(target, nullptr);
        ctrl.scrollToItem(target);
        const QRect r = ctrl.visualItemRect(target);
        QTest::mouseClick(ctrl.viewport(), Qt::LeftButton, {}, r.center());
        ASSERT_EQ(ctrl.currentItem(), target);
    }

    CRecorderTreeCtrl ctrl;
};

TEST_F(RecorderTreeCtrlTest, FoldersRolesAndImages)
{
    recorder("A\\R1");
    recorder("A\\R2");
    ctrl.Setup(RecorderTreeKind::eRecorders, false, nullptr);
    ASSERT_EQ(ctrl.topLevelItemCount(), 1);
    QTreeWidgetItem* a = ctrl.topLevelItem(0);
    EXPECT_EQ(a->text(0), "A");
    EXPECT_EQ(CRecorderTreeCtrl::ItemRole(a), "Folder");
    ASSERT_EQ(a->childCount(), 2);
    EXPECT_EQ(CRecorderTreeCtrl::ItemRole(a->child(1)), "Recorder");
    EXPECT_EQ(CRecorderTreeCtrl::ItemPath(a->child(1)), "A\\R2");
    // Kind 1 has the images: open and closed folder differ, white is clear.
    const QImage closed = a->icon(0).pixmap(16, QIcon::Normal).toImage();
    const QImage open = a->icon(0).pixmap(16, QIcon::Selected).toImage();
    EXPECT_EQ(closed.size(), QSize(16, 16));
    EXPECT_NE(closed, open);
    EXPECT_EQ(qAlpha(closed.pixel(0, 0)), 0);
    EXPECT_FALSE(a->child(0)->icon(0).isNull());
}

TEST_F(RecorderTreeCtrlTest, CameraKindBeforeAnyImagesHasNone)
{
    recorder("Rec", {{"Cam 1", 1}});
    ctrl.Setup(RecorderTreeKind::eCameras, false, nullptr);
    ASSERT_NE(item("Rec\\Cam 1"), nullptr);
    // The camera kind does not make the images itself, so the first Setup leaves the icons null.
    EXPECT_TRUE(item("Rec")->icon(0).isNull());
    // Once made, the images stay for every kind.
    ctrl.Setup(RecorderTreeKind::eTracks, false, nullptr);
    ctrl.Setup(RecorderTreeKind::eCameras, false, nullptr);
    EXPECT_FALSE(item("Rec\\Cam 1")->icon(0).isNull());
}

TEST_F(RecorderTreeCtrlTest, ClickedItemsGiveTheirNames)
{
    recorder("First", {{"Cam A", 1}});
    recorder("Site\\Rec", {{"Cam 1", 1}});
    ctrl.Setup(RecorderTreeKind::eCameras, false, nullptr);
    ctrl.show();
    // Items under a collapsed parent have no visible rectangle to click, so everything is expanded
    // after each Setup.
    ctrl.expandAll();

    click(item("Site"));
    EXPECT_FALSE(ctrl.GetSelectedRecorder());
    // First has a camera below it here, so it does not count as a selected recorder. After the
    // Setup with eRecorders further down, the same item has no camera children and does count.
    click(item("First"));
    EXPECT_FALSE(ctrl.GetSelectedRecorder());
    click(item("Site\\Rec\\Cam 1"));
    EXPECT_FALSE(ctrl.GetSelectedRecorder());
    ASSERT_TRUE(ctrl.GetSelectedCamera());
    EXPECT_EQ(ctrl.SelectedRecorder(), "Site\\Rec");
    EXPECT_EQ(ctrl.SelectedCamera(), "Cam 1");
    EXPECT_FALSE(ctrl.GetSelectedTrack());

    ctrl.Setup(RecorderTreeKind::eRecorders, false, nullptr);
    ctrl.expandAll();
    click(item("First"));
    ASSERT_TRUE(ctrl.GetSelectedRecorder());
    EXPECT_EQ(ctrl.SelectedRecorder(), "First");
    click(item("Site\\Rec"));
    ASSERT_TRUE(ctrl.GetSelectedRecorder());
    EXPECT_EQ(ctrl.SelectedRecorder(), "Site\\Rec");
}

TEST_F(RecorderTreeCtrlTest, PreselectedPathIsSelectedAtTheTop)
{
    // The 20 recorders before push the target out of view. The 20 after it leave enough scroll
    // range for the target to reach the top row.
    for (int i = 0; i < 20; ++i)
        recorder(("Before " + std::to_string(i)).c_str());
    recorder("Rec", {{"Cam 0", 1}, {"Cam 1", 1}});
    for (int i = 0; i < 20; ++i)
        recorder(("After " + std::to_string(i)).c_str());
    ctrl.show();
    // Must be set before Setup, which uses the path once and empties it.
    ctrl.SetPreselectedPath("Rec\\Cam 1");
    ctrl.Setup(RecorderTreeKind::eCameras, false, nullptr);
    QTreeWidgetItem* cam = item("Rec\\Cam 1");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(ctrl.currentItem(), cam);
    EXPECT_TRUE(cam->isSelected());
    EXPECT_TRUE(ctrl.PreselectedPath().empty());
    // Lets pending layout and scroll events run before the scroll position is read.
    QCoreApplication::processEvents();
    EXPECT_GT(ctrl.verticalScrollBar()->value(), 0);
    // The point (2, 2) lies in the top left corner of the viewport, so the item found there is the
    // first visible row.
    EXPECT_EQ(ctrl.itemAt(2, 2), cam);
    ASSERT_TRUE(ctrl.GetSelectedCamera());
    EXPECT_EQ(ctrl.SelectedRecorder(), "Rec");
}

} // namespace

}  // namespace recorder_tree_ctrl_test
