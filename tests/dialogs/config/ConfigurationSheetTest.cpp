/*
 * Drives the configuration sheet and its pages through their widgets and checks what reaches the
 * settings tree, the message boxes and the files. A test prepares the tree, then builds a sheet
 * and takes it through addPages, begin, the edits, OK or Cancel, and end; Run covers that whole
 * course in one call. Some controls write to the tree at once and others at OK, so the tests look
 * at the tree before and after end, which puts "Programm" back on Cancel. Answers to the sheet's
 * questions are laid out beforehand in `boxes`, which also records the texts shown. The last test
 * needs neither sheet nor tree and examines a painted page pixel by pixel.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <vector>

#include "ConfigSheetFixture.h"
#include "ui/DialogHost.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "dialogs/tools/FileChoice.h"
#include "dialogs/config/PageConfigCommon.h"
#include "dialogs/config/PageConfigCompressTimer.h"
#include "dialogs/config/PageConfigLocalTrack.h"
#include "dialogs/config/RecorderImportData.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "lib_communication/mgmt/TreeSpace.h"
#include "lib_communication/split/CommunicationThread.h"

namespace configuration_sheet_test {

using namespace ox;
using namespace configtest;

namespace {

// Name of the right that brings the local tracks tab. It has to be granted before addPages, which
// chooses the tabs.
const char* const kLocalRight = "Recht - Konfigurieren der lokalen Spuren";
// Both prefixes end in a slash, so a key name can be appended directly.
const std::string kMisc = "Programm/Configuration/Misc/";
const std::string kPanel = "Programm/Configuration/ExternControlPanel/";

class ConfigSheet : public ConfigTree {
protected:
    // A sheet shown with its pages, as the modal run shows it.
    void open(CConfigurationSheet& sheet)
    {
        // Order matters: the pages have to exist before begin starts the session, and a test that
        // opens a sheet this way closes the session itself with end.
        sheet.addPages();
        sheet.begin();
        sheet.show();
    }
    // The general page is the first tab with or without further rights, so index 0 holds for each
    // user in these tests. The cast gives null if another page stood there.
    CPageConfigCommon* common(CConfigurationSheet& sheet) { return dynamic_cast<CPageConfigCommon*>(sheet.GetPage(0)); }
};

TEST_F(ConfigSheet, CancelAsksNoKeepsEditsYesRestoresProgramm)
{
    grant(kLocalRight);
    setInt(kPanel + "isActive", 1);
    setInt(kPanel + "Baudrate", 9600);
    // Taken before the sheet exists, so it is the state that Cancel has to bring back byte for
    // byte.
    const std::vector<uint8_t> before = imageOf("Programm");
    CConfigurationSheet sheet("Konfiguration");
    sheet.addPages();
    bool sawNo = false;
    // DoModal blocks until the sheet closes, so the user's part is queued beforehand and runs
    // inside the modal loop.
    QTimer::singleShot(0, &sheet, [&] {
        CPageConfigCommon* page = common(sheet);
        page->panelActive()->click();                 // written at once
        page->baudRate()->setCurrentIndex(1);
        page->OnBaudRateChanged();                    // written at once
        sheet.SetActivePage(1);                       // local tracks
        auto* tracks = dynamic_cast<CPageConfigLocalTrack*>(sheet.GetActivePage());
        tracks->shoot().count->setText(QStringLiteral("77"));
        // With No, the sheet must stay open and keep the 77, which has not been written to the
        // tree yet. The Yes further down then closes it.
        boxes.answers = {MsgAnswer::eNo};
        sheet.cancelButton()->click();
        sawNo = sheet.isVisible();
        EXPECT_EQ(tracks->shoot().count->text(), QStringLiteral("77"));
        boxes.answers = {MsgAnswer::eYes};
        sheet.cancelButton()->click();
    });
    sheet.begin();
    const int result = sheet.DoModal();
    // Read between DoModal and end on purpose: the click on Cancel closes the sheet, but the tree
    // still holds the 0. It is end, given the cancel result, that restores the 1.
    EXPECT_EQ(intAt(kPanel + "isActive"), 0); // the write at once happened ...
    sheet.end(result);
    EXPECT_TRUE(sawNo);
    EXPECT_EQ(result, kDialogCancel);
    // Two equal texts, one for the No and one for the Yes.
    EXPECT_EQ(boxes.texts, std::vector<std::string>(2, "Moechten Sie die Aenderungen wirklich verwerfen?"));
    EXPECT_EQ(boxes.boxes[0].title, "Abbrechen");
    EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::eQuestion);
    EXPECT_EQ(imageOf("Programm"), before); // ... and is undone
    EXPECT_EQ(intAt(kPanel + "isActive"), 1);
    EXPECT_EQ(intAt(kPanel + "Baudrate"), 9600);
}

// Cancel asks only when something would be lost: an edit, tick or choice
// on any page shown (also one not written to the tree yet), or a value below
// "Programm" written while the sheet was open. Nothing changed, or a change
// taken back, closes the sheet at once.
TEST_F(ConfigSheet, CancelWithoutAChangeClosesAtOnce)
{
    // Without this right there would be no second page for the cases that switch to it.
    grant(kLocalRight);
    struct Case {
        const char* name;
        std::function<void(CConfigurationSheet&)> edit;
        bool asks;
    } cases[] = {
        {"nothing", [](CConfigurationSheet&) {}, false},
        {"second page looked at", [](CConfigurationSheet& s) { s.SetActivePage(1); }, false},
        {"a tick taken back",
         [this](CConfigurationSheet& s) {
             common(s)->exactTimePos()->click();
             common(s)->exactTimePos()->click();
         },
         false},
        {"an edit not yet read", [this](CConfigurationSheet& s) { common(s)->fastPlay()->setText("17"); }, true},
        {"an edit on the page left",
         [this](CConfigurationSheet& s) {
             common(s)->fastPlay()->setText("17");
             s.SetActivePage(1);
         },
         true},
        {"a tree write", [](CConfigurationSheet&) { setInt(kMisc + "CountFastPlay", 9); }, true},
    };
    for (const Case& c : cases) {
        // Set before the sheet opens, so 5 is the value that each case must end with, also the one
        // that writes 9 to the tree.
        setInt(kMisc + "CountFastPlay", 5);
        boxes.texts.clear();
        // The first answer is No, so a sheet that asks is still visible after the click, and one
        // that does not ask has closed. Visibility therefore tells the two apart.
        boxes.answers = {MsgAnswer::eNo};
        CConfigurationSheet sheet("Konfiguration");
        bool openAfterCancel = false;
        QTimer::singleShot(0, &sheet, [&] {
            c.edit(sheet);
            sheet.cancelButton()->click();
            openAfterCancel = sheet.isVisible();
            // A sheet still open would keep Run from returning, so it is cancelled again with Yes.
            // That makes two questions for a case that asks and none for the others.
            if (openAfterCancel) {
                boxes.answers = {MsgAnswer::eYes};
                sheet.cancelButton()->click();
            }
        });
        // Run returns true after a cancelled sheet too, so the result says nothing about the
        // user's choice.
        EXPECT_TRUE(sheet.Run());
        EXPECT_EQ(openAfterCancel, c.asks) << c.name;
        EXPECT_EQ(boxes.texts.size(), c.asks ? 2u : 0u) << c.name;
        EXPECT_EQ(intAt(kMisc + "CountFastPlay"), 5) << c.name;
    }
}

// A recorder import run from the sheet writes the list while the sheet is
// open and takes neither the sheet's start image nor the tree's snapshot
// anew: Cancel then asks and puts "Programm" back as the sheet opened. An
// import stopped after its first slice leaves it byte for byte as it was,
// so Cancel has nothing to ask.
TEST_F(ConfigSheet, CancelUndoesAnImportAndAStoppedImportLeavesNothingToAsk)
{
    addRecorder("Alt", "10.0.0.1");
    const std::vector<uint8_t> before = imageOf("Programm");
    // The written round comes first. Its Cancel takes the new recorder out again, so the stopped
    // round starts from the same list with one entry.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "written");
        CConfigurationSheet sheet("Konfiguration");
        sheet.addPages();
        sheet.begin();
        CDataTree& tree = CDataTree::instance();
        ImportList records;
        // Two records: "Neu" is unknown to the tree, and "Alt" exists but arrives with another
        // password. The comparison below must therefore count one new recorder and one change.
        ASSERT_EQ(ReadImportTextFile(records, "Neu;10.0.0.2;0;pw\nAlt;10.0.0.1;0;anders\n", eRI_Add), 2);
        {
            TreeLock lock(tree);
            // The records are matched with the recorders already in the tree, which is read under
            // its lock, before the differences are counted.
            AddTreeEntries(records, node("Programm/RecorderList"), false);
        }
        ImportCounters counters;
        DiffImportRecords(records, counters, true, false);
        ASSERT_EQ(counters.newRecorders, 1);
        ASSERT_EQ(counters.changes, 1);
        // One record a slice; the stop comes after the first ("Neu").
        size_t slices = 0;
        // A clock that moves on by a full slice time at each reading, so a slice is used up after
        // one record however fast the machine is.
        std::chrono::steady_clock::time_point now{};
        const ImportResult result = ApplyImportChanges(
            tree, records, true, {}, false, [&](size_t, size_t) { ++slices; },
            [&] { return stopped && slices > 0; }, [&] { return now += kImportSliceTime; });
        EXPECT_EQ(result, stopped ? ImportResult::eStopped : ImportResult::eWritten);
        // The stop arrives when "Neu" has already been handled, yet the list is back to one
        // recorder. Completed, the import leaves two, as "Alt" is changed in place.
        EXPECT_EQ(recorderCount(), stopped ? 1 : 2);
        EXPECT_EQ(sheet.HasChanges(), !stopped);
        boxes.texts.clear();
        boxes.answers = {MsgAnswer::eYes};
        // True means the sheet may close. With nothing changed this comes without a box, so the
        // prepared Yes stays unused in the stopped round.
        EXPECT_TRUE(sheet.ConfirmDiscardChanges());
        EXPECT_EQ(boxes.texts.size(), stopped ? 0u : 1u);
        sheet.end(kDialogCancel);
        EXPECT_EQ(imageOf("Programm"), before);
        EXPECT_EQ(recorderCount(), 1);
    }
}

TEST_F(ConfigSheet, OkRequestsTheSaveOnceAfterThePagesOk)
{
    // The callback runs at the moment the save is requested. Finding 17 there proves that the page
    // had stored its edit before; a request sent too early would show the old number. The -1
    // stands for a callback that did not run.
    CountingObserver save("Runtime/General/SaveTree");
    int countSeenAtSave = -1;
    save.onChange = [&] {
        CTreeNode* n = node(kMisc + "CountFastPlay");
        countSeenAtSave = n->getInt();
    };
    CConfigurationSheet sheet("Konfiguration");
    QTimer::singleShot(0, &sheet, [&] {
        common(sheet)->fastPlay()->setText(QStringLiteral("17"));
        sheet.okButton()->click();
    });
    EXPECT_TRUE(sheet.Run());
    EXPECT_EQ(save.count, 1);
    EXPECT_EQ(countSeenAtSave, 17);
    EXPECT_EQ(intAt("Runtime/General/CopyTreeFile"), 1);
    EXPECT_TRUE(boxes.texts.empty());
}

// The least an element needs to be, so that the thread has a communicator whose setting can be
// read.
class IdleElement : public CComElement {
public:
    bool run() override { return true; }
};

// Follows one setting along its whole way: the tick is stored as 0 or 1 by OK, and the
// communication thread hands it to its element on the next pass.
TEST_F(ConfigSheet, ExactTimePositioningGoesFromTheBoxThroughTheTreeToTheCommunicationThread)
{
    CDataTree& tree = CDataTree::instance();
    COxlenNetClient net{tree};
    CCommunicationThread thread{tree, net};
    // One element is made by the factory, and it is the one read below at index 0.
    ASSERT_TRUE(thread.init(1, [] { return std::unique_ptr<CComElement>(new IdleElement); }));
    thread.startUp();
    // On by default: the box shows it ticked; then each value is kept.
    for (bool exact : {false, true, false}) {
        CConfigurationSheet sheet("Konfiguration");
        bool shown = !exact;
        QTimer::singleShot(0, &sheet, [&] {
            shown = common(sheet)->exactTimePos()->isChecked();
            common(sheet)->exactTimePos()->setChecked(exact);
            sheet.okButton()->click();
        });
        EXPECT_TRUE(sheet.Run());
        // The box shows what the round before left behind: ticked at first by default, then
        // unticked after false was stored, then ticked after true. This is the opposite of the
        // value about to be set in each round.
        EXPECT_EQ(shown, !exact) << exact;
        EXPECT_EQ(intAt(kMisc + "PymRecorder/ExactTimePos"), exact ? 1 : 0);
        // The pass is called directly after the signal, so the new value can be checked without
        // waiting.
        thread.Signal();
        thread.pass();
        EXPECT_EQ(thread.elements().at(0)->communicator().exactTimePosition(), exact);
    }
    {
        // The thread's ties to the tree are cut under the tree's lock before the thread is shut
        // down.
        TreeLock lock(tree);
        thread.detachAll();
    }
    thread.shutdown();
}

TEST_F(ConfigSheet, TabsFollowTheRightsWithoutApplyOrCloseBox)
{
    // A user without granted rights gets the general page alone.
    setText("Runtime/CurrentUser/Name", "gast");
    {
        CConfigurationSheet sheet("Konfiguration");
        sheet.addPages();
        ASSERT_EQ(sheet.GetPageCount(), 1);
        EXPECT_EQ(sheet.GetPage(0)->title(), "Allgemein");
        EXPECT_FALSE(sheet.windowFlags() & Qt::WindowCloseButtonHint);
        // This calls addPages a second time on the same sheet. The single tab checked next shows
        // that the pages are not added twice.
        open(sheet);
        EXPECT_EQ(sheet.tabBar()->count(), 1);
        for (QPushButton* b : sheet.findChildren<QPushButton*>()) {
            if (b->isVisible()) {
                // Buttons inside a page have another parent and are let through. Among the sheet's
                // own visible buttons just OK and Cancel may appear, so an Apply button would fail
                // here.
                EXPECT_TRUE(b == sheet.okButton() || b == sheet.cancelButton() || b->parent() != &sheet)
                    << b->text().toStdString();
            }
        }
        sheet.end(kDialogCancel);
    }
    grant(kLocalRight);
    grant("Recht - Konfigurieren Allgemein");
    CConfigurationSheet sheet("Konfiguration");
    open(sheet);
    std::vector<std::string> titles;
    for (int i = 0; i < sheet.GetPageCount(); ++i)
        titles.push_back(sheet.GetPage(i)->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Allgemein", "Lokale Spuren", "Rekorder", "Fremdprogramme", "HotKeys",
                                                "Login", "Rekorder konfigurieren", "VMS-Server"}));
    EXPECT_EQ(sheet.tabBar()->count(), 8);
    // The time-bar page is built but never a tab.
    bool timeBar = false;
    // The page is looked for among the sheet's direct children, since it has no tab index to ask
    // for.
    for (QObject* child : sheet.children())
        timeBar = timeBar || dynamic_cast<CPageConfigCompressTimer*>(child) != nullptr;
    EXPECT_TRUE(timeBar);
    sheet.end(kDialogCancel);
}

// A right counts when both the user's list and the program's list name it. The steps take the page
// count from 9 to 1, up to 7 and back to 1 by changing these lists; each step builds a new sheet,
// as the tabs are chosen in addPages.
TEST_F(ConfigSheet, TheRecorderTabFollowsTheConfigurationRight)
{
    // The built-in administrator holds every right: all nine pages.
    ASSERT_TRUE(CSecurity::instance().login("Administrator", "tewur"));
    {
        CConfigurationSheet sheet("Konfiguration");
        sheet.addPages();
        ASSERT_EQ(sheet.GetPageCount(), 9);
        EXPECT_EQ(sheet.GetPage(2)->title(), "Rekorder");
    }
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* user = tree.createChild(node("Programm/Security/UserList"), "eva");
        user->findChild("Password")->setText("pw");
    }
    ASSERT_TRUE(CSecurity::instance().login("eva", "pw"));
    {
        TreeLock lock(CDataTree::instance());
        // Emptied after the login, so whatever rights the login brought along are gone and the
        // list starts from nothing.
        node("Runtime/CurrentUser/RightsList")->removeAllChildren();
    }
    {
        CConfigurationSheet sheet("Konfiguration");
        sheet.addPages();
        EXPECT_EQ(sheet.GetPageCount(), 1);
    }
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        tree.createChild(node("Runtime/CurrentUser/RightsList"), "Recht - Konfigurieren Allgemein");
    }
    {
        CConfigurationSheet sheet("Konfiguration");
        sheet.addPages();
        // Seven are the eight tabs of the test above without the local tracks. "Rekorder"
        // therefore moves up from index 2 to 1.
        EXPECT_EQ(sheet.GetPageCount(), 7);
        EXPECT_EQ(sheet.GetPage(1)->title(), "Rekorder");
    }
    // A right the program's list does not name is not held.
    {
        TreeLock lock(CDataTree::instance());
        // The user's own list still names the right; taking it out of the program's list is enough
        // to lose the tabs.
        node("Programm/Security/RightsList")->removeChildByName("Recht - Konfigurieren Allgemein");
    }
    CConfigurationSheet sheet("Konfiguration");
    sheet.addPages();
    EXPECT_EQ(sheet.GetPageCount(), 1);
}

// ---- General page

TEST_F(ConfigSheet, FastPlayAndFrameStepAreClamped)
{
    // `fastPlay` picks the field, `shown` is the text left after typing, and `message` tells
    // whether the whole number box must appear.
    struct Case {
        bool fastPlay;
        const char* typed;
        const char* shown;
        bool message;
    };
    // The fast play field runs from 2 to 1000000 and the frame step up to 255, with 0 allowed.
    // Typing 2000000 therefore leaves 1000000, and 300 leaves 255. Out of range values are
    // corrected silently; an emptied field brings the message and gets the lower limit 2.
    const Case cases[] = {
        {true, "0", "2", false},   {true, "1", "2", false}, {true, "2000000", "1000000", false},
        {true, "", "2", true},     {true, "40", "40", false}, {false, "300", "255", false},
        {false, "0", "0", false},
    };
    CConfigurationSheet sheet("Konfiguration");
    open(sheet);
    CPageConfigCommon* page = common(sheet);
    for (const Case& c : cases) {
        boxes.texts.clear();
        QLineEdit* edit = c.fastPlay ? page->fastPlay() : page->frameStep();
        // With the old text selected, the first key replaces it. An empty case has no key to type,
        // so Backspace deletes the selection instead.
        edit->selectAll();
        if (*c.typed == '\0')
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text().toStdString(), c.shown) << c.typed;
        EXPECT_EQ(boxes.texts.size(), c.message ? 1u : 0u) << c.typed;
        if (c.message) {
            EXPECT_EQ(boxes.texts[0], "Geben Sie bitte eine ganze Zahl ein.");
        }
    }
    sheet.end(kDialogCancel);
}

// 600 is no entry of the list, so the box has no selection (-1). OK must not take that for a
// choice, or the stored rate would be lost.
TEST_F(ConfigSheet, ARateNotInTheListSelectsNothingAndIsKept)
{
    setInt(kPanel + "isActive", 1);
    setInt(kPanel + "Baudrate", 600);
    setInt(kPanel + "ComPort", 2);
    CConfigurationSheet sheet("Konfiguration");
    open(sheet);
    CPageConfigCommon* page = common(sheet);
    EXPECT_EQ(page->baudRate()->currentIndex(), -1);
    // The stored port counts from 0, so 2 is shown as COM3.
    EXPECT_EQ(page->comPort()->currentText(), QStringLiteral("COM3"));
    EXPECT_TRUE(page->baudRate()->isEnabled());
    sheet.pressOk();
    EXPECT_EQ(intAt(kPanel + "Baudrate"), 600);
    sheet.end(kDialogOk);
    // A picked entry stores its number.
    CConfigurationSheet again("Konfiguration");
    open(again);
    // The entry's number is stored and not its position: index 8 becomes 115200.
    common(again)->baudRate()->setCurrentIndex(8);
    again.pressOk();
    EXPECT_EQ(intAt(kPanel + "Baudrate"), 115200);
    again.end(kDialogOk);
}

// The click reaches the tree without OK, as the 0 shows while the sheet is open. Closing with the
// cancel result still brings back the 1.
TEST_F(ConfigSheet, ActiveOffIsWrittenAtOnceAndDisablesThePorts)
{
    setInt(kPanel + "isActive", 1);
    CConfigurationSheet sheet("Konfiguration");
    open(sheet);
    CPageConfigCommon* page = common(sheet);
    ASSERT_TRUE(page->panelActive()->isChecked());
    page->panelActive()->click();
    EXPECT_EQ(intAt(kPanel + "isActive"), 0);
    EXPECT_FALSE(page->comPort()->isEnabled());
    EXPECT_FALSE(page->baudRate()->isEnabled());
    sheet.end(kDialogCancel);
    EXPECT_EQ(intAt(kPanel + "isActive"), 1);
}

// Three sheets share one counter. OK with no language chosen leaves it at 0, choosing English
// raises it to 1, and OK on a sheet that already shows English keeps it at 1.
TEST_F(ConfigSheet, TheLanguageSwitchRunsOncePerRealChange)
{
    int switches = 0;
    ConfigurationServices services;
    services.applyLanguage = [&] { ++switches; };
    {
        CConfigurationSheet sheet("Konfiguration", nullptr, 0, services);
        open(sheet);
        CPageConfigCommon* page = common(sheet);
        // No language is stored yet, which the list shows as its empty entry.
        EXPECT_EQ(page->language()->currentText(), QString());
        sheet.pressOk();
        sheet.end(kDialogOk);
        EXPECT_EQ(switches, 0);
    }
    {
        CConfigurationSheet sheet("Konfiguration", nullptr, 0, services);
        open(sheet);
        CPageConfigCommon* page = common(sheet);
        page->language()->setCurrentIndex(page->language()->findText(QStringLiteral("English")));
        sheet.pressOk();
        sheet.end(kDialogOk);
        EXPECT_EQ(switches, 1);
        EXPECT_EQ(textAt(kMisc + "Language"), "English");
    }
    CConfigurationSheet sheet("Konfiguration", nullptr, 0, services);
    open(sheet);
    EXPECT_EQ(common(sheet)->language()->currentText(), QStringLiteral("English"));
    sheet.pressOk();
    sheet.end(kDialogOk);
    EXPECT_EQ(switches, 1);
}

// The list offers the program's own German beside the languages of the
// tables; chosen, German is stored and switched to.
TEST_F(ConfigSheet, TheLanguageListOffersGermanBesideTheTables)
{
    int switches = 0;
    ConfigurationServices services;
    services.applyLanguage = [&] { ++switches; };
    CConfigurationSheet sheet("Konfiguration", nullptr, 0, services);
    open(sheet);
    QComboBox* list = common(sheet)->language();
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    // Each under its own name, so a reader finds their language whatever
    // the program shows.
    EXPECT_EQ(items, (QStringList{QString(), "Deutsch", "English", "Espa\u00f1ol", "Fran\u00e7ais", "Italiano",
                                  "Nederlands", "Polski"}));
    // The list shows "Deutsch" but the tree stores "German", so the shown name must not be used as
    // the stored value.
    list->setCurrentIndex(list->findText(QStringLiteral("Deutsch")));
    sheet.pressOk();
    sheet.end(kDialogOk);
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(textAt(kMisc + "Language"), "German");
}

// Once the sheet is shown, the general page's lists stay where the page put
// them: the middle of each, where a click is aimed, stays on it while the
// timers they started run. (A list that shrank to its own width a moment
// later, outside the page's layout, let such a click land beside it.)
TEST_F(ConfigSheet, TheGeneralPageListsStayUnderAClickOnceShown)
{
    CConfigurationSheet sheet("Konfiguration");
    open(sheet);
    // Lets the layout that showing the sheet has posted settle first. Otherwise the first places
    // noted would be provisional and later moves would count as errors.
    QCoreApplication::sendPostedEvents();
    const QList<QComboBox*> lists = common(sheet)->findChildren<QComboBox*>();
    ASSERT_FALSE(lists.isEmpty());
    // The places each list had, in the sheet, from the first on.
    struct Places : QObject {
        // Rectangles of each list in the window's coordinates, oldest first. The first entry is
        // the place a click would be aimed at.
        std::map<QObject*, std::vector<QRect>> seen;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Qt sends both events after the widget has its new geometry, so the place read here
            // is the new one. Returning false lets the event go on to the list.
            if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
                seen[watched].push_back(place(static_cast<QWidget*>(watched)));
            return false;
        }
        static QRect place(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }
    } places;
    for (QComboBox* list : lists) {
        places.seen[list].push_back(Places::place(list));
        list->installEventFilter(&places);
    }
    // Until every timer of the lists' popups ran, and what it posted.
    auto pending = [&lists] {
        // The timers looked for belong to the window around each list's popup view, not to the box
        // itself.
        for (QComboBox* list : lists)
            if (!QAbstractEventDispatcher::instance()->registeredTimers(list->view()->parentWidget()).isEmpty())
                return true;
        return false;
    };
    // A limit of ten seconds, stretched by the wait factor. A timer that keeps running then fails
    // the check below instead of hanging the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10) * oxtest::waitFactor();
    while (pending() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(pending());
    // Delivers what the last timers posted, so a late resize is still noted before the places are
    // compared.
    QCoreApplication::sendPostedEvents();
    for (QComboBox* list : lists) {
        const std::vector<QRect>& seen = places.seen[list];
        // Lists may still move or grow a little; the test asks just that the middle of the first
        // place lies inside each later one.
        const QPoint middle = seen.front().center();
        for (const QRect& r : seen)
            EXPECT_TRUE(r.contains(middle)) << list->objectName().toStdString() << " \"" << list->currentText().toStdString()
                                            << "\": " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                                            << " misses " << middle.x() << "," << middle.y();
    }
    sheet.end(kDialogCancel);
}

TEST_F(ConfigSheet, PictureInfoIsNotifiedEvenUnchangedAndTheRestStored)
{
    setInt(kMisc + "PictureInfoDisplay", 3);
    // Created after the value was set, so the count holds just what the sheet causes. The index
    // stays at 3, yet OK must notify at least once.
    CountingObserver info(kMisc + "PictureInfoDisplay");
    CConfigurationSheet sheet("Konfiguration");
    open(sheet);
    CPageConfigCommon* page = common(sheet);
    EXPECT_EQ(page->pictureInfo()->currentIndex(), 3);
    page->dualHead()->click();
    EXPECT_TRUE(page->splitTyp()->isEnabled());
    // The split type is chosen by its text and stored as a number: "Neunfach Split" becomes 2. Its
    // box is enabled by the click on dual head before.
    page->splitTyp()->setCurrentIndex(page->splitTyp()->findText(QStringLiteral("Neunfach Split")));
    page->frameStep()->setText(QStringLiteral("7"));
    sheet.pressOk();
    sheet.end(kDialogOk);
    EXPECT_GE(info.count, 1);
    EXPECT_EQ(intAt(kMisc + "PictureInfoDisplay"), 3);
    EXPECT_EQ(intAt(kMisc + "DualHead/Activ"), 1);
    EXPECT_EQ(intAt(kMisc + "DualHead/SplitTyp"), 2);
    EXPECT_EQ(intAt(kMisc + "WaveletLiveFramerate"), 7);
}

// ---- Export and import

class SettingsFiles : public ConfigSheet {
protected:
    // Replaces the file dialog by a function that answers from `chosen`: an empty string acts as a
    // cancelled dialog, and other text becomes the path. The two root folders are those the test's
    // tree space holds for its settings image.
    void SetUp() override
    {
        ConfigSheet::SetUp();
        space.addRootFolder("Local", true);
        space.addRootFolder("Programm", true);
        SetFileChooser([this](QWidget*, FileRequest& request) {
            // Copied before the path is replaced, so a test can still see which file the page had
            // suggested.
            requests.push_back(request);
            if (chosen.empty())
                return false;
            request.path = chosen;
            return true;
        });
    }
    // The function set above captures this fixture and must not stay installed after it.
    void TearDown() override { SetFileChooser(nullptr); }
    CTreeSpace space{CDataTree::instance()};
    std::vector<FileRequest> requests;
    std::string chosen;
};

// 123 is exported, and importing that file just lays it down as the pending settings file. The
// tree is then set to 9 and the pending file loaded by hand; getting 123 back shows that the value
// travelled through both files.
TEST_F(SettingsFiles, ExportThenImportRoundTripsTheSettings)
{
    ConfigurationServices services;
    services.treeSpace = &space;
    setInt(kMisc + "CountFastPlay", 123);
    CConfigurationSheet sheet("Konfiguration", nullptr, 0, services);
    open(sheet);
    CPageConfigCommon* page = common(sheet);
    chosen = (home.path() / "export.bin").string();
    page->OnExport();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].path, settingsFilePath());
    EXPECT_EQ(requests[0].defaultExtension, "bin");
    ASSERT_TRUE(std::filesystem::exists(chosen));
    // The export must be readable and writable for its owner and closed to group and others.
    EXPECT_EQ(std::filesystem::status(chosen).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(boxes.texts.empty());

    page->OnImport();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Um den Vorgang auszufuehren,\nmuessen Sie den Oxlen jetzt beenden"});
    ASSERT_TRUE(std::filesystem::exists(pendingSettingsFilePath()));
    sheet.end(kDialogCancel);

    // Changed after the sheet has ended, so neither its Cancel nor an old value can account for
    // the 123 that follows.
    setInt(kMisc + "CountFastPlay", 9);
    space.loadFile(pendingSettingsFilePath().c_str());
    EXPECT_EQ(intAt(kMisc + "CountFastPlay"), 123);
}

// A real image cut to half its length, a plain text and a missing file must end alike: one
// message, and no pending file left behind for a later load.
TEST_F(SettingsFiles, AForeignOrCutFileIsRefused)
{
    ConfigurationServices services;
    services.treeSpace = &space;
    std::vector<uint8_t> image;
    {
        TreeLock lock(CDataTree::instance());
        ASSERT_TRUE(space.buildImage(image));
    }
    const std::string cut = (home.path() / "cut.bin").string();
    const std::string foreign = (home.path() / "foreign.bin").string();
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before the import reads them.
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size() / 2));
    std::ofstream(foreign) << "this is a text file and no settings image at all";
    CConfigurationSheet sheet("Konfiguration", nullptr, 0, services);
    open(sheet);
    for (const std::string& file : {cut, foreign, (home.path() / "missing.bin").string()}) {
        boxes.texts.clear();
        chosen = file;
        common(sheet)->OnImport();
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"Die Datenbasis konnte nicht korrekt importiert werden!"})
            << file;
        EXPECT_FALSE(std::filesystem::exists(pendingSettingsFilePath())) << file;
    }
    // Export to a folder that does not exist.
    boxes.texts.clear();
    chosen = (home.path() / "no" / "such" / "folder.bin").string();
    common(sheet)->OnExport();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Die Datenbasis konnte nicht korrekt exportiert werden!"});
    // A cancelled choice does nothing.
    boxes.texts.clear();
    // An empty choice makes the chooser return false. Neither action may then show a box, although
    // both failed with one above.
    chosen.clear();
    common(sheet)->OnImport();
    common(sheet)->OnExport();
    EXPECT_TRUE(boxes.texts.empty());
    sheet.end(kDialogCancel);
}

// ---- Local tracks

class LocalTrack : public ConfigSheet {
protected:
    // Granted after the base has set up the tree and before a test builds its sheet, so the local
    // tracks are the tab with index 1.
    void SetUp() override
    {
        ConfigSheet::SetUp();
        grant(kLocalRight);
    }
    // Gives null if the second tab is not the local tracks page.
    CPageConfigLocalTrack* openTracks(CConfigurationSheet& sheet)
    {
        open(sheet);
        sheet.SetActivePage(1);
        return dynamic_cast<CPageConfigLocalTrack*>(sheet.GetActivePage());
    }
};

TEST_F(LocalTrack, TotalsAndLimits)
{
    CConfigurationSheet sheet("Konfiguration");
    CPageConfigLocalTrack* page = openTracks(sheet);
    ASSERT_NE(page, nullptr);
    struct Case {
        bool mirror;
        const char* size;
        const char* count;
        const char* total;
        const char* message;
    };
    // The total is size in KB times count, divided by 1024, in MB with two digits: 10 * 1000 /
    // 1024 gives 9.77. Limited values go into it, so 70 counts as 64 and gives 62.50, and 2000000
    // counts as 1000000 and gives 4 * 1000000 / 1024 = 3906.25.
    const Case cases[] = {
        {false, "64", "1000000", "62500.00", nullptr},
        {true, "10", "1000", "9.77", nullptr},
        {false, "70", "1000", "62.50", "Die max. Groesse betraegt 64 KB."},
        {true, "4", "2000000", "3906.25", "Es sind max. 1.000.000 Bilder erlaubt."},
    };
    for (const Case& c : cases) {
        const auto& g = c.mirror ? page->mirror() : page->shoot();
        boxes.texts.clear();
        // Each row starts from a count of 1, so its size is entered without the large count of an
        // earlier row.
        g.count->setText(QStringLiteral("1"));
        g.size->setText(QString::fromLatin1(c.size));
        g.count->setText(QString::fromLatin1(c.count));
        EXPECT_EQ(g.total->text().toStdString(), c.total) << c.size << " " << c.count;
        if (c.message != nullptr) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], c.message);
            EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::eError);
        } else {
            EXPECT_TRUE(boxes.texts.empty());
        }
    }
    // The limits are also written back into the fields: the 70 has become 64, and the 2000000 has
    // become 1000000.
    EXPECT_EQ(page->shoot().size->text(), QStringLiteral("64"));
    EXPECT_EQ(page->mirror().count->text(), QStringLiteral("1000000"));
    // An emptied field shows the integer message and gets "1".
    boxes.texts.clear();
    page->mirror().size->setText(QString());
    EXPECT_EQ(page->mirror().size->text(), QStringLiteral("1"));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Geben Sie bitte eine ganze Zahl ein."});
    sheet.end(kDialogCancel);
}

// The three kinds share one set of widgets, so the page must keep a kind's edits when another is
// shown. Backup is edited, Export shows its own unticked "/", and Backup returns with tick,
// template and path, the path now ending in a slash. The tree is checked after OK.
TEST_F(LocalTrack, KindEditsSurviveSwitchingAndPathsEndInSlash)
{
    CConfigurationSheet sheet("Konfiguration");
    CPageConfigLocalTrack* page = openTracks(sheet);
    page->kinds()->setCurrentIndex(1); // Backup
    page->OnKindChanged();
    EXPECT_FALSE(page->defaultPath()->isEnabled());
    page->useDefault()->click();
    EXPECT_TRUE(page->defaultPath()->isEnabled());
    EXPECT_TRUE(page->templates()->isEnabled());
    page->defaultPath()->setText(QStringLiteral("/srv/export"));
    page->templates()->setCurrentIndex(0);
    page->kinds()->setCurrentIndex(2); // Export
    page->OnKindChanged();
    EXPECT_FALSE(page->useDefault()->isChecked());
    EXPECT_EQ(page->defaultPath()->text(), QStringLiteral("/"));
    page->kinds()->setCurrentIndex(1);
    page->OnKindChanged();
    EXPECT_TRUE(page->useDefault()->isChecked());
    EXPECT_EQ(page->defaultPath()->text(), QStringLiteral("/srv/export/"));
    EXPECT_EQ(page->templates()->currentIndex(), 0);
    sheet.pressOk();
    sheet.end(kDialogOk);
    EXPECT_EQ(textAt("Programm/Configuration/Backup/BackupAutoPath"), "/srv/export/");
    EXPECT_EQ(intAt("Programm/Configuration/Backup/BackupAuto"), 1);
    EXPECT_EQ(intAt("Programm/Configuration/Backup/FileNameTemplate"), 0);
}

// The page says for each kind where its name template applies: the menu's
// export names its file by the time alone.
TEST_F(LocalTrack, ThePageSaysWhereTheNameTemplateApplies)
{
    CConfigurationSheet sheet("Konfiguration");
    CPageConfigLocalTrack* page = openTracks(sheet);
    // In the order of the kinds list, so a kind's index also finds its text.
    const char* scopes[] = {
        "Die Vorlage gilt fuer die Zentrix-Mitschnitte.",
        "Die Vorlage gilt fuer die Backups.",
        ("Die Vorlage gilt nur fuer den Export aus der Bildbearbeitung; Exportieren im Kontextmenue benennt nur nach "
         "der Zeit."),
    };
    // Starts away from the first kind and picks another one at each step, so the text has to
    // change each time.
    for (int kind : {2, 0, 1}) {
        page->kinds()->setCurrentIndex(kind);
        page->OnKindChanged();
        EXPECT_EQ(page->templateScope()->text().toStdString(), scopes[kind]) << kind;
        // The text shows whole: its label is as tall as its wrapped lines.
        QApplication::processEvents();
        const QLabel* scope = page->templateScope();
        EXPECT_GE(scope->height(), scope->heightForWidth(scope->width())) << kind;
    }
    sheet.end(kDialogCancel);
}

// The two groups behave differently at OK: tracks without an edit are not written and notify
// nobody, while the paths of the kinds are written even when the page has not changed them.
TEST_F(LocalTrack, OkWithoutChangesLeavesTheTracksAndSetsTheNames)
{
    CConfigurationSheet sheet("Konfiguration");
    openTracks(sheet);
    CountingObserver tracks("Programm/Configuration/Mirror", true);
    CountingObserver shoot("Programm/Configuration/Shoot", true);
    // Written behind the page's back: OK puts the page's value back.
    setText("Programm/Configuration/Export/ExportAutoPath", "/elsewhere/");
    sheet.pressOk();
    sheet.end(kDialogOk);
    EXPECT_EQ(tracks.count, 0);
    EXPECT_EQ(shoot.count, 0);
    EXPECT_EQ(textAt("Programm/Configuration/Export/ExportAutoPath"), "/");
}

// Three keys of one track change, but its observer is told once. The mirror path is stored as
// typed, without the slash that the path of a kind gets.
TEST_F(LocalTrack, ChangedTrackKeysAreWrittenAndNotified)
{
    CConfigurationSheet sheet("Konfiguration");
    CPageConfigLocalTrack* page = openTracks(sheet);
    CountingObserver mirror("Programm/Configuration/Mirror", true);
    page->mirror().size->setText(QStringLiteral("32"));
    page->mirror().ring->setChecked(false);
    page->mirror().path->setText(QStringLiteral("/data/mirror"));
    sheet.pressOk();
    sheet.end(kDialogOk);
    EXPECT_EQ(mirror.count, 1);
    EXPECT_EQ(intAt("Programm/Configuration/Mirror/PictureSize"), 32);
    EXPECT_EQ(intAt("Programm/Configuration/Mirror/RingBuffer"), 0);
    EXPECT_EQ(textAt("Programm/Configuration/Mirror/Path"), "/data/mirror");
}

// ---- Time bar

TEST(TimeBarPage, PaintsSevenLabelsAndSevenLines)
{
    CPageConfigCompressTimer page;
    page.resize(340, 319);
    QImage image(page.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    // Draws without the page's own background, so the white fill stays and dark pixels come from
    // lines and labels.
    page.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
    std::vector<int> lines;
    // A column counts as a line if it is dark at the heights 11, 200 and 297 and light again at
    // 299. This checks its length as well and leaves out the labels.
    for (int x = 0; x < image.width(); ++x)
        if (dark(x, 200) && dark(x, 11) && dark(x, 297) && !dark(x, 299))
            lines.push_back(x);
    // Seven lines at a distance of 41 pixels, from 41 to 7 * 41 = 287.
    EXPECT_EQ(lines, (std::vector<int>{41, 82, 123, 164, 205, 246, 287}));
    int labels = 0;
    for (int x : lines) {
        bool ink = false;
        // Looks for a dark pixel in the cell to the right of the line. The offsets 3 to 37 keep
        // clear of the line itself and of the next one 41 pixels on, so what is found belongs to
        // the label.
        for (int y = 18; y < 32 && !ink; ++y)
            for (int dx = 3; dx < 38 && !ink; ++dx)
                ink = dark(x + dx, y);
        labels += ink ? 1 : 0;
    }
    EXPECT_EQ(labels, 7);
    // Nothing right of the last cell.
    for (int x = 329; x < image.width(); ++x)
        EXPECT_FALSE(dark(x, 200));
}

} // namespace

}  // namespace configuration_sheet_test
