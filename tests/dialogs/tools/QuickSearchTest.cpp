// The quick search dialog: steps, the step buttons and the live position.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <thread>

#include "SplitOpsFixture.h"
#include "support/qt/DialogClicks.h"
#include "core/data/TimeStamp.h"
#include "dialogs/tools/DialogQuickSearch.h"
#include "windowing/QtWindowPoster.h"

namespace quick_search_test {

namespace {

using ox::CDialogQuickSearch;
using ox::QuickSearchUnit;

// Drives the quick search dialog offscreen and checks both directions of its traffic. Clicks and
// spin steps leave the dialog as entries in ops.seeks and ops.commands, while the position comes
// in from the split's TrackInfo/PosTime node in the shared tree. SetUp gives split 0 a known
// position, so expected seeks can be written as kStart plus or minus a shift. A dialog needs
// OnInitDialog before its controls are used, and close() ends its watch on the tree.
class QuickSearchTest : public dialogtest::SplitTreeFixture {
protected:
    void SetUp() override
    {
        SplitTreeFixture::SetUp();
        makeSplits(2);
        setSplitInt64(0, "TrackInfo/PosTime", kStart);
    }
    // PosTime written and delivered the way a split's thread does it.
    void movePosition(int64_t ms)
    {
        // The write runs on a second thread under the tree lock, so the dialog hears of it from
        // outside the GUI thread. Joining means the write is finished on return, but the label may
        // still lag behind until events are processed.
        std::thread writer([this, ms] {
            oxp::ScopedLock<CDataTree> lock(tree);
            findNodeByPath(ops.splitFolders.GetSplitNode(0), "TrackInfo/PosTime")->setInt64Notify(ms);
            tree.flushChanges();
        });
        writer.join();
    }
    // The dialog hands out its spins as plain QWidget pointers, and stepBy is what an arrow click
    // ends in, so no arrow position has to be computed.
    static void stepSpin(QWidget* spin, int steps) { static_cast<QAbstractSpinBox*>(spin)->stepBy(steps); }

    static constexpr int64_t kStart = 13300000000000LL;
    ox::CQtWindowPoster poster;
};

TEST_F(QuickSearchTest, SpinsMoveBySteppedUnits)
{
    CDialogQuickSearch dlg(tree, ops);
    dlg.OnInitDialog();
    dlg.show();
    EXPECT_EQ(dlg.stepWidth(), 1);
    EXPECT_TRUE(dlg.stepButton(0)->isChecked());
    // Button 3 stands for a step of 30 and button 1 for a step of 5, which is where the 30 days
    // and 5 minutes below come from.
    QTest::mouseClick(dlg.stepButton(3), Qt::LeftButton);
    EXPECT_EQ(dlg.stepWidth(), 30);
    stepSpin(dlg.spin(QuickSearchUnit::kDay), 1); // the upper arrow: forward
    QTest::mouseClick(dlg.stepButton(1), Qt::LeftButton);
    stepSpin(dlg.spin(QuickSearchUnit::kMinute), -1);
    ASSERT_EQ(ops.seeks.size(), 2u);
    // 30 days are 2592000000 ms, more than 32 bits hold, hence the LL factors.
    EXPECT_EQ(ops.seeks[0], (std::pair<int64_t, int32_t>{kStart + 30LL * 86400 * 1000, 0}));
    // Counted from kStart and not from the first seek, because ops merely records seeks and
    // PosTime never moved.
    EXPECT_EQ(ops.seeks[1], (std::pair<int64_t, int32_t>{kStart - 5LL * 60 * 1000, 0}));
    dlg.close();
}

TEST_F(QuickSearchTest, PreviousAndNextSendTheStepCommands)
{
    CDialogQuickSearch dlg(tree, ops);
    dlg.OnInitDialog();
    QTest::mouseClick(dlg.previousButton(), Qt::LeftButton);
    QTest::mouseClick(dlg.nextButton(), Qt::LeftButton);
    EXPECT_EQ(ops.commands, (std::vector<std::pair<int32_t, int32_t>>{{4, 0}, {5, 0}}));
    EXPECT_EQ(dlg.spin(QuickSearchUnit::kDay)->toolTip(),
              QStringLiteral("Increase or decrease time in days by the selected value."));
    EXPECT_EQ(dlg.stepButton(3)->toolTip(), QStringLiteral("Set increment/decrement step to 30"));
    dlg.close();
}

TEST_F(QuickSearchTest, PositionFollowsAnotherThreadAndStopsAfterClose)
{
    auto* dlg = new CDialogQuickSearch(tree, ops);
    dlg->OnInitDialog();
    dlg->show();
    const auto expected = [](int64_t ms) {
        // Positions are in milliseconds and CTimeStamp takes microseconds.
        const CTimeStamp stamp = CTimeStamp::fromUs(ms * 1000);
        return QStringLiteral("Actual Time: %1  -  %2")
            .arg(QString::fromUtf8(stamp.formatTime(true).c_str()), QString::fromUtf8(stamp.formatDate(0).c_str()));
    };
    ASSERT_TRUE(oxtest::eventually([&] { return dlg->positionLabel()->text() == expected(kStart); })) << ::testing::PrintToString(dlg->positionLabel()->text());
    // kStart ends in whole seconds, so adding 123456 ms leaves a fraction of 456, which the label
    // must show as .456.
    const int64_t moved = kStart + 123456;
    movePosition(moved);
    ASSERT_TRUE(oxtest::eventually([&] { return dlg->positionLabel()->text() == expected(moved); })) << ::testing::PrintToString(dlg->positionLabel()->text());
    EXPECT_TRUE(dlg->positionLabel()->text().contains(QStringLiteral(".456")));
    EXPECT_TRUE(dlg->observing());
    dlg->close();
    EXPECT_FALSE(dlg->observing());
    movePosition(moved + 1000);
    // Gives a late update the chance to arrive; without it the unchanged label would prove
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(poster.droppedCount(), 0u);
    EXPECT_EQ(dlg->positionLabel()->text(), expected(moved));
    delete dlg;
}

} // namespace

}  // namespace quick_search_test
