// The search tab control of the main panel: its pages and what leaving one
// does, the date and time jump through the daylight-saving changes, the step
// width, and the extended search's range, criteria and commands, offscreen
// over the recording panel host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Tabs/OxP03TabCtrlSearch.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "render/picture/PictureOutput.h"
#include "support/FakePanelHost.h"
#include "support/TestSupport.h"

namespace ox_p03_tab_ctrl_search_test {

using oxtest::FakePanelHost;
using oxtest::SplitPath;
using namespace paneltest;
using Tab = ox::COxP03TabCtrlSearch::Tab;

namespace {

void click(ox::COxPButton& b)
{
    b.OnButtonEvent(true);
    b.OnButtonEvent(false);
}

// Turns a local date and time into milliseconds using CTimeStamp and the time zone in force, which
// the fixture sets to Europe/Berlin. Without that zone the daylight-saving cases would depend on
// the machine running the test.
int64_t localMs(int day, int month, int year, int hour, int minute, int second)
{
    CTimeStamp t;
    EXPECT_TRUE(t.setDate(day, month, year, hour, minute, second, 0, false));
    return t.toMs();
}

// Writes to an existing node and creates none, so a mistyped path fails here with the path in the
// message. The failure ends the helper, not the calling test.
void setI64(const std::string& path, int64_t value)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    ASSERT_NE(n, nullptr) << path;
    n->setInt64(value);
}

// -99 marks a missing node, which keeps it apart from the 0 that some tests expect in an untouched
// split.
int64_t treeI64(const std::string& path)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    return n ? n->getInt64() : -99;
}

std::string treeText(const std::string& path)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    return n ? n->getText() : "<none>";
}

// Two SearchFilter entries in a split's folder.
void addFilters(int split)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* filter = findNodeByPath(tree.root(), SplitPath(split, "SearchFilter").c_str());
    ASSERT_NE(filter, nullptr);
    // The numbered children are later addressed as "00000000" and "00000001", so a criterion with
    // number 2 or more has no entry to go to.
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(tree.createNumberedChild(filter, i), nullptr);
}

// Criterion boxes as the search filter's rules fill them: "<Keines>", the
// line and two criteria, box k showing criterion k's text.
class FakeBoxes : public ox::IOxPCriterionBoxes {
public:
    // Items 0 and 1 carry -1, meaning no criterion, and items 2 and 3 carry the criterion numbers
    // 0 and 1. Box k thus selects item k+2: box 1 shows "Betrag" with "12,50". Boxes from 2 on
    // fall back to "<Keines>" and an empty text. Clearing first keeps repeated fills from adding
    // the items twice.
    void Fill(ox::COxPComboBox& combo, ox::COxPEdit& text, int k) override
    {
        ++fills;
        combo.clear();
        combo.addItem("<Keines>", -1);
        combo.addItem("----", -1);
        combo.addItem("Kasse", 0);
        combo.addItem("Betrag", 1);
        combo.setCurrentIndex(k < 2 ? k + 2 : 0);
        text.setText(k < 2 ? QString::fromStdString(texts[static_cast<size_t>(k)]) : QString());
    }
    void Changed(ox::COxPComboBox&, const std::vector<ox::COxPComboBox*>& others, ox::COxPEdit&) override
    {
        lastOthers = others.size();
    }
    // Counts single boxes, not page refills, so refilling the whole page raises it by four.
    int fills = 0;
    size_t lastOthers = 0;
    std::vector<std::string> texts{"3", "12,50"};
};

// Starts with split 0 connected and playing, since the pages work on its position. `zone` is
// declared first and `panel` last, so the time zone is set before the panel exists and put back
// after it is gone.
class SearchTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(2);
        Connect(1, 1, 0); // playing track 5
        // 0x1f sets the five lowest bits, one for each of the five search pages. A page may still
        // be refused for another reason, as the picture page is here.
        setI(kRec + "iSearchFlags", 0x1f);
        host.resize(1100, 200);
        host.show();
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
        fake.calls.clear();
    }
    ox::COxP03TabCtrlSearch& tab() { return panel->SearchTab(); }
    void clickTab(int i)
    {
        // Sends a real mouse click to the middle of the header, so the control's own hit testing
        // and the handling for leaving a page both run, unlike with SelectTab.
        QTest::mouseClick(&tab(), Qt::LeftButton, {}, tab().Entries()[static_cast<size_t>(i)].header.center());
    }
    // Matches only the cancel to the selected splits. A cancel for one split is recorded as
    // "sendTo(0,61,11)" and is deliberately not found.
    bool sentCancel() const
    {
        for (const std::string& c : fake.calls)
            if (c == "send(61,11)")
                return true;
        return false;
    }

    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget host;
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

// CurrentSearchTab reports -1 while the control is hidden, also after another page was chosen
// before closing.
TEST_F(SearchTabTest, SearchShowsTheControlWithTheDateAndTimePageFirst)
{
    EXPECT_TRUE(tab().isHidden());
    EXPECT_EQ(panel->CurrentSearchTab(), -1);
    click(panel->Button(ox::kBtnSearch));
    ASSERT_FALSE(tab().isHidden());
    EXPECT_EQ(tab().GetCurrentTab(), Tab::kTabSimple);
    EXPECT_TRUE(tab().SimplePage().isVisible());
    EXPECT_EQ(tab().Entries()[0].name, "Einfache Suche");
    EXPECT_EQ(tab().Entries()[4].name, "Findora");
    EXPECT_EQ(tab().pos(), QPoint(202, 0));
    panel->SelectSearchTabPage(Tab::kTabExtended);
    EXPECT_EQ(panel->CurrentSearchTab(), Tab::kTabExtended);
    click(panel->Button(ox::kBtnSearch));
    EXPECT_TRUE(tab().isHidden());
    EXPECT_EQ(panel->CurrentSearchTab(), -1);
}

// The track slider, raised by every state update, stays under the shown
// search tabs: a click on a header's middle reaches the tab control.
TEST_F(SearchTabTest, TheTrackSliderStaysUnderTheSearchTabsHeaders)
{
    click(panel->Button(ox::kBtnSearch));
    ASSERT_FALSE(tab().isHidden());
    for (int update = 0; update < 2; ++update) {
        SCOPED_TRACE(update);
        // Each update raises the slider again, so both argument values are tried and the stacking
        // is checked after each.
        panel->UpdatePanelState(update != 0);
        ASSERT_TRUE(panel->TrackSlider(0).isVisible());
        // Without an overlap the hit test below would pass whatever the stacking order, so the
        // overlap itself is required.
        ASSERT_TRUE(panel->TrackSlider(0).geometry().intersects(tab().geometry()));
        for (const auto& entry : tab().Entries()) {
            SCOPED_TRACE(entry.name.toStdString());
            // The header rectangle is in the tab control's coordinates while childAt expects the
            // panel's, hence the mapping. The hit may be the control itself or one of its
            // children.
            const QWidget* hit = panel->childAt(tab().mapTo(panel.get(), entry.header.center()));
            EXPECT_TRUE(hit == &tab() || tab().isAncestorOf(hit));
        }
    }
}

// What the frame's search commands (1758, 1760 to 1762) ask of the panel.
TEST_F(SearchTabTest, SearchCommandsFindTheButtonAndThePage)
{
    // 0x0f sets bits 0 to 3 and leaves out bit 4, so the picture page is not allowed for the last
    // check.
    setI(kRec + "iSearchFlags", 0x0f);
    // Each round begins and ends with the control closed, because the same button opens and closes
    // it.
    for (int page : {0, 2, 3}) {
        EXPECT_NE(panel->ButtonState("ID_BUTTON_SEARCH"), ox::IMainPanel::kButtonPressed);
        ASSERT_TRUE(panel->ClickButton("ID_BUTTON_SEARCH", 0));
        panel->SelectSearchTabPage(page);
        EXPECT_EQ(panel->ButtonState("ID_BUTTON_SEARCH"), ox::IMainPanel::kButtonPressed);
        EXPECT_EQ(panel->CurrentSearchTab(), page);
        // The same command again closes it.
        ASSERT_TRUE(panel->ClickButton("ID_BUTTON_SEARCH", 0));
        EXPECT_EQ(panel->CurrentSearchTab(), -1);
    }
    // A page the split does not allow is not chosen.
    ASSERT_TRUE(panel->ClickButton("ID_BUTTON_SEARCH", 0));
    panel->SelectSearchTabPage(Tab::kTabPicture);
    EXPECT_NE(panel->CurrentSearchTab(), Tab::kTabPicture);
}

// Follows one chain of page changes. Leaving the step width page cancels at the selected splits,
// leaving the index page cancels at split 0 alone, and leaving the picture page sends no cancel
// but restores the split's mode.
TEST_F(SearchTabTest, LeavingAPageCancelsItsSearchOrDropsItsMark)
{
    click(panel->Button(ox::kBtnSearch));
    EXPECT_EQ(tab().EnabledMask(), 0xf); // no camera tracking: no picture search
    // Adds bit 4 to the mask 0xf by hand, so that the picture page can be entered without camera
    // tracking.
    tab().SetEnabledMask(0x1f);
    fake.calls.clear();
    // The current header: nothing.
    clickTab(Tab::kTabSimple);
    EXPECT_TRUE(fake.calls.empty());
    clickTab(Tab::kTabStepWidth);
    EXPECT_EQ(tab().GetCurrentTab(), Tab::kTabStepWidth);
    fake.calls.clear();
    fake.selected = {0, 1};
    clickTab(Tab::kTabIndex);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"send(61,11)"});
    // One recorded call serves both selected splits, so split 1 is read from the tree to prove
    // that it got the command too.
    EXPECT_EQ(oxtest::TreeValue(SplitPath(1, "Command")), 61);
    EXPECT_EQ(oxtest::TreeValue(SplitPath(1, "CommandFlag")), 11);
    // Leaving the index page cancels its request for split 0 only.
    tab().IndexPage().Request_GetIdxList();
    ASSERT_TRUE(tab().IndexPage().IsBusy(0));
    fake.calls.clear();
    ox::CPictureOutput output;
    fake.pictureOutput = &output;
    clickTab(Tab::kTabPicture);
    EXPECT_FALSE(sentCancel());
    EXPECT_FALSE(tab().IndexPage().IsPending());
    // The picture page puts the split into search mode.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"sendTo(0,61,11)", "selectSearchRect(0)", "splitMode(0,6)"}));
    EXPECT_EQ(output.searchRectangles, 1);
    fake.calls.clear();
    clickTab(Tab::kTabExtended);
    EXPECT_FALSE(sentCancel());
    // Leaving it ends the search mode and hides the rectangles.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"splitMode(0,0)"});
    EXPECT_EQ(output.searchRectangles, 0);
    // `output` lives on this test's stack, while the fixture destroys the panel after the body has
    // ended. The pointer is taken back so that nothing reaches the dead object.
    fake.pictureOutput = nullptr;
}

// Captions are looked up by their German text, so the expected English ones come from the same
// table through Translate.
TEST_F(SearchTabTest, UpdateTextsSetsTheCaptionsInTheNewLanguage)
{
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    panel->Retranslate();
    EXPECT_EQ(tab().Entries()[1].name, "Quick search");
    EXPECT_EQ(tab().Entries()[0].name, QString::fromUtf8(Translate("Einfache Suche")));
    // The extended page's step buttons keep their meaning.
    EXPECT_EQ(tab().ExtendedPage().PageButton(ox::COxP03TabPanel_ExtSearch::kPrevious).toolTip(),
              QString::fromUtf8(Translate("vorangegangenes Bild")));
    EXPECT_EQ(tab().ExtendedPage().PageButton(ox::COxP03TabPanel_ExtSearch::kNext).toolTip(),
              QString::fromUtf8(Translate("Naechstes Bild")));
    // The table is a singleton that outlives this test. Loading German again puts it back for
    // later tests, which expect German captions.
    CTranslationTable::instance().load("Deutsch", nullptr);
    panel->Retranslate();
    EXPECT_EQ(tab().Entries()[1].name, "Schnellsuche");
    EXPECT_EQ(tab().ExtendedPage().PageButton(ox::COxP03TabPanel_ExtSearch::kNext).toolTip(), "Naechstes Bild");
}

// Fields run day, month, year like localMs, while QDate takes the year first; the loop does the
// reordering.
struct PickCase {
    const char* name;
    int day, month, year, hour, minute, second;
};

TEST_F(SearchTabTest, DateAndTimeJumpSendsTheLocalTimeOfThePickers)
{
    // In Berlin 2024 the clocks go from 2:00 to 3:00 on 31 March and from 3:00 back to 2:00 on 27
    // October. So 2:30 does not exist on the first date and occurs twice on the second. For both
    // the page must settle on the same instant as CTimeStamp.
    const PickCase cases[] = {
        {"Winter", 1, 2, 2024, 23, 59, 59},          {"BeforeSpring", 31, 3, 2024, 1, 59, 59},
        {"SpringGap", 31, 3, 2024, 2, 30, 0},         {"AfterSpring", 31, 3, 2024, 3, 0, 0},
        {"AutumnRepeated", 27, 10, 2024, 2, 30, 0},   {"AfterAutumn", 27, 10, 2024, 3, 0, 1},
        {"Summer", 15, 7, 2024, 12, 0, 0},            {"NewYear", 31, 12, 2024, 23, 59, 59},
    };
    ox::COxP03TabPanel_SimpleSearch& page = tab().SimplePage();
    for (const PickCase& c : cases) {
        page.DatePicker().setDate(QDate(c.year, c.month, c.day));
        page.TimePicker().setTime(QTime(c.hour, c.minute, c.second));
        // Cleared for each case, so that exactly one seek per click can be required.
        fake.seeks.clear();
        click(page.OkButton());
        ASSERT_EQ(fake.seeks.size(), 1u) << c.name;
        EXPECT_EQ(fake.seeks[0].first, localMs(c.day, c.month, c.year, c.hour, c.minute, c.second)) << c.name;
        EXPECT_EQ(fake.seeks[0].second, 0) << c.name;
    }
}

TEST_F(SearchTabTest, DateAndTimePickersFollowThePositionOnlyInPlayback)
{
    ox::COxP03TabPanel_SimpleSearch& page = tab().SimplePage();
    page.DatePicker().setDate(QDate(2020, 1, 1));
    page.TimePicker().setTime(QTime(8, 0, 0));
    // The 600 ms push the position past the half second, so 3:15:07.600 must appear as 3:15:08 in
    // the picker.
    setI64(SplitPath(0, "TrackInfo/PosTime"), localMs(31, 3, 2024, 3, 15, 7) + 600); // rounded up
    // Without a range, Refresh must leave the user's own entry in the pickers untouched.
    fake.haveRange = false;
    page.Refresh(0);
    EXPECT_EQ(page.DatePicker().date(), QDate(2020, 1, 1));
    EXPECT_EQ(page.TimePicker().time(), QTime(8, 0, 0));
    fake.haveRange = true;
    page.Refresh(0);
    EXPECT_EQ(page.DatePicker().date(), QDate(2024, 3, 31));
    EXPECT_EQ(page.TimePicker().time(), QTime(3, 15, 8));
}

// A step is count times unit seconds times 1000, added to or taken from the position: 1 * 60 *
// 1000 = 60000. The second value of the seek is 8 for forward and 9 for back. The fake only
// records seeks, so PosTime stays put and every step starts from the same position.
TEST_F(SearchTabTest, StepWidthStepsFromThePosition)
{
    ox::COxP03TabPanel_StepWidth& page = tab().StepWidthPage();
    EXPECT_TRUE(page.UnitButton(2).GetCheck()); // "Minute"
    EXPECT_TRUE(page.CountButton(0).GetCheck()); // "1"
    EXPECT_FALSE(page.UnitButton(3).GetCheck());
    EXPECT_EQ(page.UnitButton(2).objectName(), "Minute");
    const int64_t position = localMs(10, 3, 2024, 12, 0, 0);
    setI64(SplitPath(0, "TrackInfo/PosTime"), position);
    click(page.ForwardButton());
    ASSERT_EQ(fake.seeks.size(), 1u);
    EXPECT_EQ(fake.seeks[0], (std::pair<int64_t, int32_t>{position + 60000, 8}));
    click(page.CountButton(3)); // "30"
    click(page.UnitButton(0));  // "Day"
    EXPECT_FALSE(page.UnitButton(2).GetCheck());
    click(page.BackButton());
    ASSERT_EQ(fake.seeks.size(), 2u);
    // 30 * 86400 * 1000 = 2592000000 exceeds the largest 32-bit int, so the step must be
    // calculated in 64 bits.
    EXPECT_EQ(fake.seeks[1], (std::pair<int64_t, int32_t>{position - 2592000000LL, 9}));
    // Switching the unit off leaves none on; the last unit stays in use.
    click(page.UnitButton(0));
    EXPECT_FALSE(page.UnitButton(0).GetCheck());
    EXPECT_EQ(page.Unit(), 86400);
    click(page.ForwardButton());
    // The step has a fixed length and does not follow the calendar. From 10 March 12:00 it crosses
    // the spring change and lands on 9 April at 13:00 local time.
    EXPECT_EQ(fake.seeks.back(), (std::pair<int64_t, int32_t>{position + 2592000000LL, 8}));
}

class ExtSearchTest : public SearchTabTest {
protected:
    // The criterion boxes must be set before Refresh so that the page is filled from them. The
    // pickers come after it, so the range from 9:00 to 14:00 holds whatever Refresh puts there.
    void SetUp() override
    {
        SearchTabTest::SetUp();
        addFilters(0);
        addFilters(1);
        page().SetCriterionBoxes(&criteria);
        page().Refresh(1);
        page().StopDate().setDate(QDate(2024, 5, 10));
        page().StopTime().setTime(QTime(14, 0, 0));
        page().StartDate().setDate(QDate(2024, 5, 10));
        page().StartTime().setTime(QTime(9, 0, 0));
    }
    ox::COxP03TabPanel_ExtSearch& page() { return tab().ExtendedPage(); }
    FakeBoxes criteria;
};

// The command goes to both selected splits, but range and criteria go to split 0 alone. The upper
// limit is the stop picker plus one second, so 14:00:00 is stored as 14:00:01.
TEST_F(ExtSearchTest, SearchWritesRangeAndCriteriaIntoTheCurrentSplitOnly)
{
    fake.selected = {0, 1};
    click(page().PageButton(ox::COxP03TabPanel_ExtSearch::kStart));
    EXPECT_EQ(fake.calls, std::vector<std::string>{"send(1,5)"});
    for (int split : {0, 1}) {
        EXPECT_EQ(oxtest::TreeValue(SplitPath(split, "Command")), 1) << split;
        EXPECT_EQ(oxtest::TreeValue(SplitPath(split, "CommandFlag")), 5) << split;
    }
    EXPECT_EQ(treeI64(SplitPath(0, "TrackMinTime")), localMs(10, 5, 2024, 9, 0, 0));
    EXPECT_EQ(treeI64(SplitPath(0, "TrackMaxTime")), localMs(10, 5, 2024, 14, 0, 1));
    EXPECT_EQ(treeText(SplitPath(0, "SearchFilter/00000000/Item")), "3");
    EXPECT_EQ(treeText(SplitPath(0, "SearchFilter/00000001/Item")), "12,50");
    EXPECT_EQ(treeI64(SplitPath(1, "TrackMaxTime")), 0);
    EXPECT_EQ(treeText(SplitPath(1, "SearchFilter/00000000/Item")), "");
    fake.calls.clear();
    click(page().PageButton(ox::COxP03TabPanel_ExtSearch::kPrevious));
    click(page().PageButton(ox::COxP03TabPanel_ExtSearch::kNext));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"send(4,5)", "send(5,5)"}));
}

// An empty text is skipped and not written, so the "3" from the first search survives the second.
TEST_F(ExtSearchTest, AnEmptiedCriterionKeepsItsItem)
{
    page().StartSearch();
    page().Text(0).clear();
    page().StartSearch();
    EXPECT_EQ(treeText(SplitPath(0, "SearchFilter/00000000/Item")), "3");
}

// Number 7 lies past the two filter entries, so the "3" still standing in box 0 has nowhere to go.
// It must not land in a neighbouring entry, and box 1 is emptied so that both items stay blank.
TEST_F(ExtSearchTest, ACriterionPastTheFilterListWritesNothing)
{
    page().Combo(0).addItem("Neu", 7);
    page().Combo(0).setCurrentIndex(page().Combo(0).count() - 1);
    page().Text(1).clear();
    page().StartSearch();
    EXPECT_EQ(treeText(SplitPath(0, "SearchFilter/00000000/Item")), "");
    EXPECT_EQ(treeText(SplitPath(0, "SearchFilter/00000001/Item")), "");
    EXPECT_EQ(treeI64(SplitPath(0, "TrackMaxTime")), localMs(10, 5, 2024, 14, 0, 1)); // the range still
}

// The start is compared with the stop picker plus one second: 14:00:01 is refused, 14:00:00 is
// accepted. A stop equal to the start is refused, so the last click at 14:00:00 adds a second
// message. A refused time leaves the picker unchanged.
TEST_F(ExtSearchTest, StartFromThePositionMustLieBeforeTheStop)
{
    setI64(SplitPath(0, "TrackInfo/PosTime"), localMs(10, 5, 2024, 14, 0, 1));
    click(page().PageButton(ox::COxP03TabPanel_ExtSearch::kSetStart));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Die Startzeit kann nicht groesser/gleich der Stopzeit sein! Aktion abgebrochen.");
    EXPECT_EQ(page().StartTime().time(), QTime(9, 0, 0));
    setI64(SplitPath(0, "TrackInfo/PosTime"), localMs(10, 5, 2024, 14, 0, 0));
    click(page().PageButton(ox::COxP03TabPanel_ExtSearch::kSetStart));
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(page().StartTime().time(), QTime(14, 0, 0));
    // The stop must lie after the start.
    click(page().PageButton(ox::COxP03TabPanel_ExtSearch::kSetStop));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "Die Stopzeit kann nicht kleiner/gleich der Startzeit sein! Aktion abgebrochen.");
}

TEST_F(ExtSearchTest, LeavingThePageRefillsCombosAndTexts)
{
    click(panel->Button(ox::kBtnSearch));
    tab().SelectTab(Tab::kTabExtended);
    page().Text(0).setText("edited");
    page().Combo(1).setCurrentIndex(0);
    // Taken after the page was entered, so fills made on entry do not count towards the four
    // expected on leaving.
    const int fills = criteria.fills;
    tab().SelectTab(Tab::kTabSimple);
    EXPECT_EQ(criteria.fills, fills + 4);
    // The edits were never searched for, so leaving the page throws them away and the source's
    // text returns.
    EXPECT_EQ(page().Text(0).text(), "3");
    EXPECT_EQ(page().Combo(1).currentData().toInt(), 1);
    // Entering again with the same source fills nothing.
    tab().SelectTab(Tab::kTabExtended);
    EXPECT_EQ(criteria.fills, fills + 4);
    // A choice in a box is checked against the other three.
    emit page().Combo(2).activated(2);
    EXPECT_EQ(criteria.lastOthers, 3u);
}

// Both ends come from the range the host reports, replacing the dates in May from the set-up.
TEST_F(ExtSearchTest, ResetButtonsTakeTheSelectedSplitsRange)
{
    fake.haveRange = true;
    fake.rangeStart = localMs(1, 3, 2024, 0, 0, 0);
    fake.rangeEnd = localMs(20, 3, 2024, 18, 30, 0);
    click(page().PageButton(ox::COxP03TabPanel_ExtSearch::kResetStart));
    click(page().PageButton(ox::COxP03TabPanel_ExtSearch::kResetStop));
    EXPECT_EQ(page().StartDate().date(), QDate(2024, 3, 1));
    EXPECT_EQ(page().StopDate().date(), QDate(2024, 3, 20));
    EXPECT_EQ(page().StopTime().time(), QTime(18, 30, 0));
}

} // namespace

}  // namespace ox_p03_tab_ctrl_search_test
