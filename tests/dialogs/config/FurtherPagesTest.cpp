/*
 * Drives several pages of the configuration dialog through their Qt widgets and checks what
 * reaches the shared data tree. A typical page test seeds the tree, has open() build the whole
 * sheet and bring one page to the front, works the controls, and presses OK before it reads the
 * tree back. The camera page differs in that its values are expected in the tree at once, without
 * OK. The hot key test needs no sheet, as its page works on a table of its own.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "ConfigSheetFixture.h"
#include "ui/HotKeyTable.h"
#include "ui/RecorderTreeCtrl.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "dialogs/config/PageConfigCamera.h"
#include "dialogs/config/PageConfigFurther.h"

namespace further_pages_test {

using namespace ox;
using namespace configtest;

namespace {

// Owns the sheet, and with it the page that open() returns: the pointer is good until the fixture
// ends or open() runs again.
class FurtherPages : public ConfigTree {
protected:
    void SetUp() override
    {
        ConfigTree::SetUp();
        // Both rights are granted here, before any test body calls open(), so they are in place
        // when the sheet adds its pages.
        grant("Recht - Konfigurieren Allgemein");
        grant("Recht - Setup Kamerasteuerung");
    }
    // Finds the page by its type, so a test does not depend on the order in which addPages() adds
    // them. Returns null when the sheet has no page of that type.
    template <class Page>
    Page* open()
    {
        sheet = std::make_unique<CConfigurationSheet>("Konfiguration");
        sheet->addPages();
        for (int i = 0; i < sheet->GetPageCount(); ++i)
            if (auto* page = dynamic_cast<Page*>(sheet->GetPage(i))) {
                // Activated on both sides of show(), so this page is in front whichever one show()
                // itself would bring up.
                sheet->SetActivePage(i);
                sheet->show();
                sheet->SetActivePage(i);
                return page;
            }
        return nullptr;
    }
    std::unique_ptr<CConfigurationSheet> sheet;
};

TEST(CameraScripts, OnlyExtensionsBeginningWithIni)
{
    oxtest::TempDir dir;
    // The three Dome files share one stem and give a single "Dome". "Old.ini.bak" stays out, since
    // its last extension is ".bak". The comparison also fixes the order, Dome before Tele.
    for (const char* name : {"Dome.ini", "Dome.inix", "Dome.INI", "Old.ini.bak", "Tele.ini", "readme.txt"})
        std::ofstream(dir.file(name)) << "x";
    // A directory with a fitting name must not be taken for a script.
    std::filesystem::create_directory(dir.path() / "Folder.ini");
    EXPECT_EQ(CameraScriptNames(dir.path().string()), (std::vector<std::string>{"Dome", "Tele"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(CameraScriptNames((dir.path() / "missing").string()).empty());
}

// Adds two script files and one recorder with the active camera "Tor". The camera's tree path is
// kept in camera for the checks.
class CameraPage : public FurtherPages {
protected:
    void SetUp() override
    {
        FurtherPages::SetUp();
        std::filesystem::create_directory(home.path() / "Cameras");
        for (const char* name : {"Dome.ini", "Tele.ini"})
            std::ofstream((home.path() / "Cameras" / name).string()) << "x";
        item = addRecorder("Halle", "127.0.0.1");
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* cams = node("Programm/RecorderList/" + item + "/CameraList");
        CTreeNode* cam = tree.createNumberedChild(cams, 0);
        cam->findChild("Name")->setText("Tor");
        cam->findChild("Active")->setInt(1);
        // A marker value: it must show up in the page and survive the script changes.
        cam->findChild("Preset")->setInt(7);
        // Built from the name the tree gave the new child, so no number is assumed here.
        camera = "Programm/RecorderList/" + item + "/CameraList/" + cam->name().str();
    }
    // The search is recursive because the camera lies below its recorder. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    void selectCamera(CPageConfigCamera* page)
    {
        const auto found = page->tree()->findItems(QStringLiteral("Tor"), Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1);
        page->tree()->setCurrentItem(found[0]);
    }
    int positions()
    {
        TreeLock lock(CDataTree::instance());
        return node(camera + "/CamPosNameList")->childCount();
    }
    // Calls the handler itself, so the step does not depend on which combo box signal the page
    // listens to. A script that is not in the list would give index -1 and deselect.
    void choose(CPageConfigCamera* page, const char* script)
    {
        page->scripts()->setCurrentIndex(page->scripts()->findText(QString::fromLatin1(script)));
        page->OnScriptChanged();
    }
    std::string item;
    std::string camera;
};

TEST_F(CameraPage, ScriptsPositionsAndValues)
{
    CPageConfigCamera* page = open<CPageConfigCamera>();
    ASSERT_NE(page, nullptr);
    // The two files from SetUp() plus the entry for no script.
    EXPECT_EQ(page->scripts()->count(), 3);
    EXPECT_FALSE(page->com()->isEnabled());
    EXPECT_FALSE(page->cameraId()->isEnabled());
    selectCamera(page);
    ASSERT_TRUE(page->hasCamera());
    EXPECT_TRUE(page->com()->isEnabled());
    EXPECT_TRUE(page->scripts()->isEnabled());
    EXPECT_EQ(page->preset()->text(), QStringLiteral("7"));
    choose(page, "Dome");
    EXPECT_EQ(textAt(camera + "/SerialCommandFile"), "Dome");
    EXPECT_EQ(positions(), 24);
    choose(page, "Tele");
    EXPECT_EQ(textAt(camera + "/SerialCommandFile"), "Tele");
    // Still 24: a second script does not append another set, and taking the script away below does
    // not drop the positions either.
    EXPECT_EQ(positions(), 24);
    // This entry is stored as an empty string, not as its label.
    choose(page, "<Kein Kamera Script>");
    EXPECT_EQ(textAt(camera + "/SerialCommandFile"), "");
    EXPECT_EQ(intAt(camera + "/Preset"), 7);
    EXPECT_EQ(positions(), 24);
    page->com()->setCurrentIndex(4);
    page->OnComChanged();
    EXPECT_EQ(intAt(camera + "/RecorderComPort"), 4);
    // No handler is called here: the change of text alone must write the number.
    page->cameraId()->setText(QStringLiteral("12"));
    EXPECT_EQ(intAt(camera + "/SerialCommandID"), 12);
    // An emptied field falls back to 0 in both the page and the tree, with one message. It is the
    // only message of the test so far.
    page->cameraId()->clear();
    EXPECT_EQ(page->cameraId()->text(), QStringLiteral("0"));
    EXPECT_EQ(intAt(camera + "/SerialCommandID"), 0);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Geben Sie bitte eine ganze Zahl ein."});
    // A recorder selected: no camera, the controls off.
    page->tree()->setCurrentItem(page->tree()->topLevelItem(0));
    EXPECT_FALSE(page->hasCamera());
    EXPECT_FALSE(page->com()->isEnabled());
    EXPECT_FALSE(page->scripts()->isEnabled());
}

TEST_F(CameraPage, ACameraRemovedMeanwhileIsNotWritten)
{
    CPageConfigCamera* page = open<CPageConfigCamera>();
    selectCamera(page);
    {
        TreeLock lock(CDataTree::instance());
        CTreeNode* list = node("Programm/RecorderList");
        list->removeChild(list->findChild(item.c_str()));
    }
    choose(page, "Dome");
    page->cameraId()->setText(QStringLiteral("5"));
    // Still 0: writing to the lost camera must not create its path again.
    EXPECT_EQ(recorderCount(), 0);
    EXPECT_FALSE(page->hasCamera());
}

TEST_F(FurtherPages, ForeignProgramsSplitNumberAndQuality)
{
    // The tree counts from 0 and the page from 1: a stored 0 shows as 1, and the 32 shown at the
    // end is stored as 31. Quality has no such shift, 4 is stored as 4.
    setInt("Programm/Configuration/ForeignProgramms/SplitNumber", 0);
    auto* page = open<CPageConfigForeignProgramms>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->splitNumber()->text(), QStringLiteral("1"));
    // Selected first, so the typed digits replace the old text. The 40 is then cut to the upper
    // limit of 32.
    page->splitNumber()->selectAll();
    QTest::keyClicks(page->splitNumber(), "40");
    EXPECT_EQ(page->splitNumber()->text(), QStringLiteral("32"));
    page->quality()->selectAll();
    QTest::keyClicks(page->quality(), "9");
    EXPECT_EQ(page->quality()->text(), QStringLiteral("4"));
    page->mode(2)->click();
    EXPECT_FALSE(page->splitNumber()->isEnabled());
    page->mode(1)->click();
    EXPECT_TRUE(page->splitNumber()->isEnabled());
    sheet->pressOk();
    EXPECT_EQ(intAt("Programm/Configuration/ForeignProgramms/SplitNumber"), 31);
    EXPECT_EQ(intAt("Programm/Configuration/ForeignProgramms/Quality"), 4);
    EXPECT_EQ(intAt("Programm/Configuration/ForeignProgramms/Mode"), 1);
}

TEST_F(FurtherPages, HotKeysRefuseAUsedCombinationAndClear)
{
    CHotKeyTable table;
    // SetKey() takes the key before the modifier, IsCombinationUsed() below takes them the other
    // way round.
    ASSERT_TRUE(table.SetKey(0, table.GetCommandInGroup(1, 0), 0x74, CHotKeyTable::kCtrl));
    CPageConfigHotKey page(&table);
    page.OnInitDialog();
    page.commands()->setCurrentRow(0);
    const int32_t command = table.GetCommandInGroup(0, 0);
    // The combination belongs to a command of group 1, so the check for duplicates reaches across
    // groups.
    page.Apply(0x74, CHotKeyTable::kCtrl);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"HotKey-Kombination ist schon vorhanden"});
    EXPECT_EQ(table.GetCombinationText(0, command), table.GetHotKeyText(0, command));
    EXPECT_FALSE(table.IsCombinationUsed(CHotKeyTable::kShift, 0x75));
    page.Apply(0x75, CHotKeyTable::kShift);
    EXPECT_TRUE(table.IsCombinationUsed(CHotKeyTable::kShift, 0x75));
    EXPECT_EQ(page.current()->text().toStdString(), table.GetCombinationText(0, command));
    // Key 0 with modifier 0 clears the command's combination and frees it for others. This raises
    // no message, so the count stays at one.
    page.Apply(0, 0);
    EXPECT_FALSE(table.IsCombinationUsed(CHotKeyTable::kShift, 0x75));
    EXPECT_EQ(boxes.texts.size(), 1u);
}

TEST_F(FurtherPages, LoginWithoutPresetStoresNone)
{
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        // The preset has to exist in the list as well as be the stored choice, for the page to
        // open with it selected.
        tree.createChildByPath("Programm/PreSetsList", "Nacht");
        node("Programm/Configuration/Misc/AutoPreset")->setText("Nacht");
    }
    auto* page = open<CPageConfigLogin>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->usePreset()->isChecked());
    EXPECT_EQ(page->presets()->currentText(), QStringLiteral("Nacht"));
    page->usePreset()->click();
    EXPECT_FALSE(page->presets()->isEnabled());
    page->maximize()->setChecked(true);
    sheet->pressOk();
    // Unticking the box clears the stored name, although the combo box was still on "Nacht" when
    // it was disabled.
    EXPECT_EQ(textAt("Programm/Configuration/Misc/AutoPreset"), "");
    EXPECT_EQ(intAt("Programm/Configuration/Misc/DoMaximizeOnStartup"), 1);
}

TEST_F(FurtherPages, TheServerPageNotifiesEvenUnchanged)
{
    setText("Local/Server/IP", "10.0.0.9");
    // Created after the address is seeded, so that write is not counted and the 1 below comes from
    // pressing OK with the same value.
    CountingObserver server("Local/Server", true);
    auto* page = open<CPageConfigVMSServer>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->address()->text(), QStringLiteral("10.0.0.9"));
    sheet->pressOk();
    EXPECT_EQ(server.count, 1);
    EXPECT_EQ(textAt("Local/Server/IP"), "10.0.0.9");
}

TEST_F(FurtherPages, TheSingleRecorderPageCreatesTheFirstEntry)
{
    auto* page = open<CPageConfigurateRecorderLight>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text()->text(), QStringLiteral("Kein Rekorder eingetragen."));
    std::vector<std::string> runs;
    // Stands in for the editor dialog. An empty item asks for a new entry, which is added here;
    // with an item the tree stays as it is.
    page->runEditor = [&](const std::string& entryItem) {
        runs.push_back(entryItem);
        if (entryItem.empty())
            addRecorder("Halle", "10.1.1.1");
        return true;
    };
    page->editButton()->click();
    EXPECT_EQ(runs, std::vector<std::string>{""});
    EXPECT_EQ(page->text()->text(), QStringLiteral("Name:\"Halle\"  IP: 10.1.1.1"));
    page->editButton()->click();
    // With an entry present the same button passes its item, so the second run edits instead of
    // adding.
    EXPECT_EQ(runs.back(), "00000000");
    page->reconnect()->setChecked(true);
    sheet->pressOk();
    EXPECT_EQ(intAt("Programm/Configuration/Misc/ReconnectOnDrop"), 1);
}

} // namespace

}  // namespace further_pages_test
