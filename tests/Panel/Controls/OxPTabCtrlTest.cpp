// The skinned tab control over the connect tab's artwork: the order in which
// pages are left and entered, refusals, the enabled mask and show and hide.
#include <gtest/gtest.h>

#include <QTest>

#include "EntitiesSupport.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Controls/OxPTabCtrl.h"
#include "Panel/Skin/OxPStatic.h"

namespace ox_p_tab_ctrl_test {

using namespace entitiestest;
using ox::COxPTabCtrl;
using ox::OxPTabEntry;

namespace {

// A page that writes what happens to it into a shared log.
class LogPage : public ox::COxPPanel, public ox::COxPTabPage {
public:
    // The log is held by reference and shared by the pages of a test, so entries of different
    // pages stand in the order in which they happened. It has to outlive the pages.
    LogPage(int index, std::vector<std::string>& log) : m_index(index), m_log(log) {}
    // The page is panel and tab page in one object, so it is its own window.
    QWidget* GetWindow() override { return this; }
    void OnDeactivate() override { note("deactivate"); }
    void OnActivate() override { note("activate"); }
    bool CanDeactivate() override { return canLeave; }
    void SetPageParam(COxPTabCtrl* tab) override { tabCtrl = tab; }
    void Refresh(int) override {}
    bool canLeave = true;
    COxPTabCtrl* tabCtrl = nullptr;

protected:
    void showEvent(QShowEvent* e) override
    {
        // Noted before the base class acts, so anything the base class might trigger is logged
        // after it.
        note("show");
        COxPPanel::showEvent(e);
    }
    void hideEvent(QHideEvent* e) override
    {
        note("hide");
        COxPPanel::hideEvent(e);
    }

private:
    void note(const char* what) { m_log.push_back(std::to_string(m_index) + ":" + what); }
    int m_index;
    std::vector<std::string>& m_log;
};

class TabCtrl : public ::testing::Test {
protected:
    // The order matters: the picture set is loaded first, the tab control is created with pointers
    // to pages that have no window yet, and the pages are then created as its children. A tab is
    // selected last, when the pages can be shown.
    void make(int tabs = 3)
    {
        host.resize(800, 200);
        ASSERT_TRUE(pageSet.LoadResources({593}, false));
        std::vector<OxPTabEntry> entries;
        const int w = 600, h = 20;
        for (int i = 0; i < tabs; ++i) {
            pages.push_back(std::make_unique<LogPage>(i, log));
            OxPTabEntry e;
            e.name = QStringLiteral("Tab %1").arg(i);
            // Three header pictures are used, 590 to 592; from the third tab on the last one is
            // repeated, so that ten tabs can be made.
            e.headerId = 590 + std::min(i, 2);
            // The 600 pixels are shared out evenly: three tabs start at 0, 200 and 400 and are 192
            // wide, ten tabs are 60 apart and 52 wide.
            e.header = QRect(i * w / tabs, 3, w / tabs - 8, h - 6);
            e.page = pages.back().get();
            entries.push_back(e);
        }
        ASSERT_TRUE(tab.Create(&host, nullptr, 4003, 89, 0, &pageSet, QStringLiteral("COxP03TabCtrlConnect"), 224,
                               entries, 0, true));
        // Placed at y = 20, below the row of headers.
        for (auto& page : pages)
            ASSERT_TRUE(page->CreateFromSet(&tab, &pageSet, false, 224, QPoint(0, h), QStringLiteral("page"), 1000,
                                            nullptr, true));
        ASSERT_TRUE(tab.SelectTab(0));
        host.show();
        // Drops what the first selection and the showing have logged, so a test sees just its own
        // events.
        log.clear();
    }
    void clickTab(int i) { QTest::mouseClick(&tab, Qt::LeftButton, {}, tab.Entries()[size_t(i)].header.center()); }

    // Pages go before the tab control that is their parent window.
    QWidget host;
    // The picture set and the log also stand before their users, so they are destroyed after the
    // pages and the tab control.
    ox::BackBufferedPNGImage pageSet;
    std::vector<std::string> log;
    COxPTabCtrl tab;
    std::vector<std::unique_ptr<LogPage>> pages;
};

TEST_F(TabCtrl, SwitchLeavesTheOldPageBeforeEnteringTheNew)
{
    make();
    EXPECT_EQ(pages[0]->tabCtrl, &tab);
    clickTab(2);
    EXPECT_EQ(tab.GetCurrentTab(), 2);
    // The old page is told while it is still visible, and the new one is visible before it is
    // activated.
    EXPECT_EQ(log, (std::vector<std::string>{"0:deactivate", "0:hide", "2:show", "2:activate"}));
    EXPECT_TRUE(tab.Entries()[2].caption->fontDescription().bold);
    EXPECT_FALSE(tab.Entries()[0].caption->fontDescription().bold);
    EXPECT_EQ(tab.size(), QSize(600, 115));
}

TEST_F(TabCtrl, PageThatRefusesKeepsTheTab)
{
    make();
    pages[0]->canLeave = false;
    clickTab(1);
    clickTab(2);
    EXPECT_EQ(tab.GetCurrentTab(), 0);
    // A refusal comes before any step of the switch, so neither the old page nor the wanted one is
    // told anything.
    EXPECT_TRUE(log.empty());
}

TEST_F(TabCtrl, EnabledMaskSelectsTheFirstEnabledAndGreysTheOthers)
{
    make();
    clickTab(2);
    log.clear();
    // Bit 0 stands for the first tab. Tab 2 is current but not in the mask, so the selection has
    // to move to tab 0.
    tab.SetEnabledMask(1);
    EXPECT_EQ(tab.GetCurrentTab(), 0);
    EXPECT_EQ(tab.Entries()[0].caption->textColor(), QColor(32, 32, 32));
    EXPECT_EQ(tab.Entries()[1].caption->textColor(), QColor(150, 150, 150));
    EXPECT_EQ(tab.Entries()[2].caption->textColor(), QColor(150, 150, 150));
    // The change of mask has moved the selection and logged that; the clicks below must add
    // nothing.
    log.clear();
    clickTab(1);
    clickTab(2);
    EXPECT_EQ(tab.GetCurrentTab(), 0);
    EXPECT_TRUE(log.empty());
}

// With no tab enabled no page shows, none is activated, and a click on a
// header selects nothing; enabling the tab again brings its page back.
TEST_F(TabCtrl, NoEnabledTabShowsNoPage)
{
    make();
    tab.SetEnabledMask(0);
    for (auto& page : pages)
        EXPECT_FALSE(page->isVisible());
    EXPECT_FALSE(tab.IsTabEnabled(0));
    EXPECT_EQ(log, (std::vector<std::string>{"0:deactivate", "0:hide"}));
    log.clear();
    for (int i = 0; i < 3; ++i)
        clickTab(i);
    // Showing the control again normally brings its page back, but with no tab enabled there is
    // none to bring.
    tab.hide();
    tab.show();
    EXPECT_TRUE(log.empty());
    for (auto& page : pages)
        EXPECT_FALSE(page->isVisible());
    // No click is needed: the new mask alone selects the page and shows it.
    tab.SetEnabledMask(1);
    EXPECT_TRUE(pages[0]->isVisible());
    EXPECT_EQ(log, (std::vector<std::string>{"0:show", "0:activate"}));
}

TEST_F(TabCtrl, TabsBeyondTheEighthAreNeverSelectable)
{
    // Ten tabs exist, so 8 and 9 are refused although they have entries, while 10 and -1 name no
    // tab. A refused call leaves the selection at 7.
    make(10);
    EXPECT_TRUE(tab.SelectTab(7));
    EXPECT_FALSE(tab.SelectTab(8));
    EXPECT_FALSE(tab.SelectTab(9));
    EXPECT_FALSE(tab.SelectTab(10));
    EXPECT_FALSE(tab.SelectTab(-1));
    EXPECT_EQ(tab.GetCurrentTab(), 7);
}

TEST_F(TabCtrl, HideAndShowDeactivateAndReactivateTheSamePage)
{
    make();
    clickTab(1);
    log.clear();
    tab.hide();
    tab.show();
    std::vector<std::string> activation;
    // "deactivate" contains "activate", so one search keeps both kinds and drops the show and hide
    // entries.
    for (const std::string& entry : log)
        if (entry.find("activate") != std::string::npos)
            activation.push_back(entry);
    EXPECT_EQ(activation, (std::vector<std::string>{"1:deactivate", "1:activate"}));
}

TEST(TabCtrlCreate, Errors)
{
    QWidget host;
    ox::BackBufferedPNGImage pageSet;
    ASSERT_TRUE(pageSet.LoadResources({593}, false));
    // A fresh control is used for each failure, so that GetCode and GetParam speak of that one
    // Create.
    COxPTabCtrl empty;
    EXPECT_FALSE(empty.Create(&host, nullptr, 1, 0, 0, &pageSet, QString(), 224, {}, 0, true));
    EXPECT_EQ(empty.GetCode(), 6);
    EXPECT_EQ(empty.GetParam(), 6);
    OxPTabEntry e;
    e.headerId = 590;
    COxPTabCtrl badTab;
    // The 1 after the list is the tab to start with, and a list of one entry has just index 0.
    EXPECT_FALSE(badTab.Create(&host, nullptr, 1, 0, 0, &pageSet, QString(), 224, {e}, 1, true));
    EXPECT_EQ(badTab.GetParam(), 7);
    e.headerId = 601;
    COxPTabCtrl noPicture;
    EXPECT_FALSE(noPicture.Create(&host, nullptr, 1, 0, 0, &pageSet, QString(), 224, {e}, 0, true));
    EXPECT_EQ(noPicture.GetCode(), 6) << "the header picture does not exist";
}

} // namespace

}  // namespace ox_p_tab_ctrl_test
