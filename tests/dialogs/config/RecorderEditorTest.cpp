/*
 * Tests the recorder editor in both its forms, the wizard for a new entry and the sheet for an
 * existing one, together with the functions that check addresses and names. Run() blocks until the
 * sheet closes, so those tests queue a zero timer first, and its callback plays the user from
 * inside the event loop. Other tests split the run into prepareRun(), show() and finishRun() to
 * look at the state in between. Entries land in the shared data tree, while the fixtures collect
 * message texts in boxes and data requests in requests.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <thread>

#include "ConfigSheetFixture.h"
#include "core/text/OptionParser.h"
#include "ui/DialogHost.h"
#include "dialogs/config/NewRecorderSheet.h"
#include "dialogs/config/RecorderChecks.h"
#include "dialogs/config/RecorderImportData.h"

namespace recorder_editor_test {

using namespace ox;
using namespace configtest;

namespace {

TEST(NormalizeIpAddress, PlainFormOrAsTyped)
{
    // Text that is not a full dotted address comes back unchanged, not as an error. Leading zeros
    // are dropped and the rest read as decimal, so "010" is 10. A blank inside a group counts as a
    // zero: "1 2" becomes 102.
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"010.001.002.003", "10.1.2.3"},
        {"1 2.0.0.1", "102.0.0.1"},
        {"192.168.1", "192.168.1"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"256.1.1.1", "256.1.1.1"},
        {"1.2.3.1000", "1.2.3.1000"},
        {"1..2.3", "1..2.3"},
        {"recorder.example.com", "recorder.example.com"},
        {"", ""},
        {"255.255.255.255", "255.255.255.255"},
    };
    for (auto [typed, stored] : cases)
        EXPECT_EQ(NormalizeIpAddress(typed), stored) << typed;
}

// What the address field takes: what NormalizeIpAddress makes an address
// of, and host names; an address with a port or a broken dotted address is
// refused with a reason.
TEST(RecorderAddressProblem, AddressesAndHostNamesPassOthersAreExplained)
{
    const struct {
        const char* typed;
        const char* problem; // a word of the message, or null for none
    } cases[] = {
        {"127.0.0.1", nullptr},
        {"192.168.001.010", nullptr},
        {"1 2.0.0.1", nullptr},
        {"recorder.example.com", nullptr},
        {"halle-2", nullptr},
        {"127.0.0.1:30010", "Port"},
        {"halle:30000", "Port"},
        {"256.1.1.1", "IP-Adresse"},
        {"192.168.1", "IP-Adresse"},
        {"1.2.3.4.5", "IP-Adresse"},
        {"1..2.3", "IP-Adresse"},
        {"1.2.3.1000", "IP-Adresse"},
        {"halle 2", "Zeichen"},
        {"http://halle", "Port"},
        {"halle..de", "Rechnername"},
        {"", "IP-Adresse"},
    };
    for (const auto& c : cases) {
        const std::string problem = RecorderAddressProblem(c.typed);
        // Only one word of the message is compared, so its wording can change as long as the
        // reason stays recognisable. An accepted address must give an empty string.
        if (c.problem == nullptr)
            EXPECT_EQ(problem, "") << c.typed;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.typed << ": " << problem;
    }
}

// Replaces the request for a recorder's data with one that notes the item and returns answer, so
// no test depends on a recorder that replies.
class Editor : public ConfigTree {
protected:
    void SetUp() override
    {
        ConfigTree::SetUp();
        SetRecorderDataRequest([this](QWidget*, const std::string& item) {
            requests.push_back(item);
            return answer;
        });
    }
    // The installed function holds a pointer to this fixture and must be gone before the fixture
    // is destroyed.
    void TearDown() override { SetRecorderDataRequest(nullptr); }
    std::string entry(const std::string& item, const std::string& key)
    {
        return textAt("Programm/RecorderList/" + item + "/" + key);
    }
    int32_t entryInt(const std::string& item, const std::string& key)
    {
        return intAt("Programm/RecorderList/" + item + "/" + key);
    }
    std::vector<std::string> requests;
    // What the replaced request returns; a test sets kDialogCancel to play a request that failed.
    int answer = kDialogOk;
};

TEST_F(Editor, TheWizardWalksToFinishAndWritesTheEntry)
{
    // With this switch on, finishing the wizard requests the recorder's data, which the end of the
    // test checks.
    setInt("Programm/Configuration/Misc/isAutoRecorderData", 1);
    CNewRecorderSheet sheet("Neuer Rekorder");
    // The wizard buttons at five moments: none while the name is empty, Next once it is typed,
    // only Back on the empty address page, Back and Next with an address, and Back and Finish on
    // the last page.
    std::vector<int> buttons;
    // Queued before Run(), since nothing after that call executes until the sheet has closed.
    QTimer::singleShot(0, &sheet, [&] {
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        buttons.push_back(sheet.wizardButtons());
        QTest::keyClicks(sheet.namePage()->name(), "  Lager  ");
        buttons.push_back(sheet.wizardButtons());
        sheet.nextButton()->click();
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        buttons.push_back(sheet.wizardButtons());
        QTest::keyClicks(sheet.addressPage()->address(), "192.168.001.010");
        buttons.push_back(sheet.wizardButtons());
        // These pages let the user pass with what they show at first; only the name and the
        // address must be filled in.
        for (int page = 2; page <= 5; ++page) {
            sheet.nextButton()->click();
            EXPECT_EQ(sheet.GetActiveIndex(), page);
        }
        sheet.passwordPage()->automatic()->setChecked(true);
        sheet.nextButton()->click();
        EXPECT_EQ(sheet.GetActiveIndex(), 6);
        buttons.push_back(sheet.wizardButtons());
        EXPECT_TRUE(sheet.finishButton()->isVisible());
        EXPECT_TRUE(sheet.backButton()->isEnabled());
        EXPECT_FALSE(sheet.nextButton()->isVisible());
        sheet.finishButton()->click();
    });
    // An empty item makes Run() create a new entry; the name of an existing one would edit that
    // entry.
    EXPECT_TRUE(sheet.Run(std::string()));
    using S = CPropertySheet;
    EXPECT_EQ(buttons, (std::vector<int>{0, S::kNext, S::kBack, S::kBack | S::kNext, S::kBack | S::kFinish}));
    ASSERT_EQ(recorderCount(), 1);
    const std::string item = sheet.entryItem();
    // The blanks typed around the name are cut off before it is stored.
    EXPECT_EQ(entry(item, "Name"), "Lager");
    EXPECT_EQ(entry(item, "IP"), "192.168.1.10");
    EXPECT_EQ(entryInt(item, "PasswordMode"), 0); // automatic without a password
    // The test never touches this setting, so 1 is what a new entry starts with.
    EXPECT_EQ(entryInt(item, "isSlowNetwork"), 1);
    // One request, for the entry just written. It was answered with OK, hence the mark below.
    EXPECT_EQ(requests, std::vector<std::string>{item});
    EXPECT_EQ(entryInt(item, "isRequested"), 1);
}

// "127.0.0.1:30010" is refused on the address page with the reason, the
// recorder port in use (the start option "useport" when the split
// communication takes it, else 30000) and how a port is set; the plain
// address then passes.
TEST_F(Editor, AnAddressWithAPortStaysOnTheAddressPage)
{
    const struct {
        const char* options; // the program's command line
        const char* port;    // named in the message
        // Text that must not appear. "%d" shows that the placeholder was filled. "(0 oder" needs
        // its bracket, because "0 oder" alone is also part of "(30000 oder".
        const char* notNamed;
    } cases[] = {
        {"", "(30000 oder /useport:<Port>", "%d"},
        {"/useport:47200", "(47200 oder /useport:<Port>", "30000"},
        {"/useport:65535", "(65535 oder", "30000"},
        {"/useport:65536", "(30000 oder", "65536"},
        {"/useport:0", "(30000 oder", "(0 oder"},
        {"/useport:Halle", "(30000 oder", "%d"},
    };
    // 65535 is the highest port that is taken over. 0, 65536 and a word are not usable as ports,
    // so the message names 30000 for them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The options are shared by the whole program, so each round starts from an empty set.
        COptionParser::instance().clear();
        COptionParser::instance().parse(c.options);
        boxes.texts.clear();
        boxes.boxes.clear();
        CNewRecorderSheet sheet("Neuer Rekorder");
        QTimer::singleShot(0, &sheet, [&] {
            QTest::keyClicks(sheet.namePage()->name(), "Lager");
            sheet.nextButton()->click();
            QTest::keyClicks(sheet.addressPage()->address(), "127.0.0.1:30010");
            sheet.nextButton()->click();
            EXPECT_EQ(sheet.GetActiveIndex(), 1);
            // keyClicks() adds to the text in the field, so the refused address has to go first.
            sheet.addressPage()->address()->clear();
            QTest::keyClicks(sheet.addressPage()->address(), "127.0.0.1");
            sheet.nextButton()->click();
            EXPECT_EQ(sheet.GetActiveIndex(), 2);
            // Cancelling takes the new entry out again. Left in the list, its name would be a
            // duplicate in the next round.
            sheet.cancelButton()->click();
        });
        sheet.Run(std::string());
        // Cleared before the ASSERT below, which would leave the test at once and hand the option
        // on to later tests.
        COptionParser::instance().clear();
        // Exactly one message: the plain address went through without another.
        ASSERT_EQ(boxes.texts.size(), 1u);
        const std::string& text = boxes.texts[0];
        EXPECT_NE(text.find("Die Adresse enthaelt einen Port."), std::string::npos) << text;
        EXPECT_NE(text.find(c.port), std::string::npos) << text;
        EXPECT_EQ(text.find(c.notNamed), std::string::npos) << text;
        EXPECT_EQ(boxes.boxes[0].title, "Fehler");
    }
}

TEST_F(Editor, CancellingTheWizardLeavesTheList)
{
    addRecorder("a");
    // A byte image of the whole list, so any trace of the cancelled entry would show, not only a
    // changed count.
    const std::vector<uint8_t> before = imageOf("Programm/RecorderList");
    CNewRecorderSheet sheet("Neuer Rekorder");
    QTimer::singleShot(0, &sheet, [&] {
        EXPECT_EQ(recorderCount(), 2); // the new entry exists while the wizard runs
        QTest::keyClicks(sheet.namePage()->name(), "b");
        sheet.cancelButton()->click();
    });
    EXPECT_FALSE(sheet.Run(std::string()));
    EXPECT_EQ(imageOf("Programm/RecorderList"), before);
    EXPECT_TRUE(requests.empty());
}

TEST_F(Editor, ADuplicateNameStaysOnTheNamePage)
{
    addRecorder("Lager");
    CNewRecorderSheet sheet("Neuer Rekorder");
    QTimer::singleShot(0, &sheet, [&] {
        QTest::keyClicks(sheet.namePage()->name(), "Lager");
        sheet.nextButton()->click();
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        // Another case is another name.
        sheet.namePage()->name()->setText(QStringLiteral("lager"));
        sheet.nextButton()->click();
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        sheet.cancelButton()->click();
    });
    sheet.Run(std::string());
    // One message for two attempts, so "lager" beside "Lager" passed without complaint.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Der Name ist bereits vorhanden."});
    EXPECT_EQ(boxes.boxes[0].title, "Fehler");
}

// A text import line takes an address exactly when the editor's address
// page does, and stores it as the editor does; a refused line leaves no
// record.
TEST_F(Editor, TheTextImportTakesTheAddressesTheEditorTakes)
{
    // The table gives no expected results. The editor's verdict on each address is the measure,
    // and the import has to agree with it, so a change to the rules on one side alone fails here.
    const char* const addresses[] = {
        "10-0-0-1",  " 10.20.0.2 ", "10.20. 0.3",      "192.168.001.010", "nvr-1.lager.local", "nvr_1",
        "a.b.c.d",   "1.2.3",       "",                "1..2.3",          "256.1.1.1",         "1.2.3.4.5",
        "halle..de", "nvr local",   "nvr.local:30000", "10.0.0.1/24",
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(std::string("\"") + address + "\"");
        // The editor: the address pasted in, then the wizard walked to its end.
        boxes.texts.clear();
        CNewRecorderSheet sheet("Neuer Rekorder");
        bool taken = false;
        QTimer::singleShot(0, &sheet, [&] {
            QTest::keyClicks(sheet.namePage()->name(), "Lager");
            sheet.nextButton()->click();
            // As a paste gives it: the whole text edited at once.
            QLineEdit* field = sheet.addressPage()->address();
            field->setText(QString::fromUtf8(address));
            // QLineEdit::setText() does not emit textEdited, so the signal is sent by hand.
            emit field->textEdited(field->text());
            sheet.nextButton()->click();
            // Reaching page 2 means the address was accepted. The empty address stays on page 1
            // because Next is not available there.
            taken = sheet.GetActiveIndex() == 2;
            if (!taken) {
                sheet.cancelButton()->click();
                return;
            }
            // Three steps, from page 2 to page 5. The Next below then leads to the last page with
            // its Finish button.
            for (int page = 3; page <= 5; ++page)
                sheet.nextButton()->click();
            sheet.passwordPage()->automatic()->setChecked(true);
            sheet.nextButton()->click();
            sheet.finishButton()->click();
        });
        const bool written = sheet.Run(std::string());
        // An accepted address must also end in a written entry, and a refused one in none.
        EXPECT_EQ(written, taken);
        const std::string stored = written ? entry(sheet.entryItem(), "IP") : std::string();
        // The import of the same address in a text line.
        ImportList list;
        int refused = 0;
        // The line carries the name, the address, a 0 and the password, separated by semicolons.
        // The refused lines are counted through the last argument, apart from the records read.
        const int read = ReadImportTextFile(list, std::string("Lager;") + address + ";0;pw", eRI_Add, &refused);
        if (!taken) {
            EXPECT_EQ(read, 0);
            EXPECT_TRUE(list.empty());
            EXPECT_EQ(refused, 1);
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].ip, stored);
        EXPECT_EQ(list[0].name, "Lager");
        EXPECT_EQ(list[0].password, "pw");
        TreeLock lock(CDataTree::instance());
        // Empties the list for the next round, where "Lager" would otherwise be refused as a
        // duplicate. A refused address needs no such step, as cancelling has already removed its
        // entry.
        findNodeByPath(CDataTree::instance().root(), "Programm/RecorderList")->removeAllChildren();
    }
}

// The editor checks a name as the import does: a name over 128 bytes or
// with '%' keeps the wizard on the name page and the edit's OK from
// closing, with the reason; 128 bytes pass.
TEST_F(Editor, TheNamePageRefusesWhatTheImportRefuses)
{
    // Exactly at the limit and accepted; the first case adds one byte and is refused.
    const std::string longest(kMaxRecorderNameBytes, 'x');
    const struct {
        std::string name;
        const char* problem; // a word of the message, or null for none
    } cases[] = {
        {longest + "y", "zu lang"},
        {"Lager%n", "Zeichen"},
        {"100%", "Zeichen"},
        {longest, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check function and the page must agree on every name, so both are asked.
        EXPECT_EQ(RecorderNameProblem(c.name).empty(), c.problem == nullptr);
        boxes.texts.clear();
        CNewRecorderSheet sheet("Neuer Rekorder");
        QTimer::singleShot(0, &sheet, [&] {
            sheet.namePage()->name()->setText(QString::fromStdString(c.name));
            sheet.nextButton()->click();
            EXPECT_EQ(sheet.GetActiveIndex(), c.problem ? 0 : 1);
            // Needed for the accepted name too: the wizard is then on the address page and still
            // running.
            sheet.cancelButton()->click();
        });
        sheet.Run(std::string());
        if (!c.problem) {
            EXPECT_TRUE(boxes.texts.empty());
            continue;
        }
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find(c.problem), std::string::npos) << boxes.texts[0];
    }
    const std::string item = addRecorder("a", "1.2.3.4");
    boxes.texts.clear();
    CNewRecorderSheet sheet("Rekorder bearbeiten");
    bool stayed = false;
    QTimer::singleShot(0, &sheet, [&] {
        sheet.namePage()->name()->setText(QStringLiteral("50%"));
        sheet.okButton()->click();
        // Read between the two presses of OK: after the refused name the sheet must still be open,
        // and the second press closes it.
        stayed = sheet.isVisible();
        sheet.namePage()->name()->setText(QStringLiteral("50 Prozent"));
        sheet.okButton()->click();
    });
    EXPECT_TRUE(sheet.Run(item));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(entry(item, "Name"), "50 Prozent");
}

TEST_F(Editor, CancellingAnEditWritesNothing)
{
    const std::string item = addRecorder("a", "1.2.3.4");
    {
        // The five relays the editor would add first.
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* relays = node("Programm/RecorderList/" + item + "/RelaisList");
        // The next number is the current child count, so the children are numbered from 0 without
        // gaps.
        while (relays->childCount() < 5)
            tree.createNumberedChild(relays, relays->childCount());
    }
    // Taken after the relays are filled up. Opening the editor adds missing ones by itself, and
    // the image would then differ even though the user entered nothing.
    const std::vector<uint8_t> before = imageOf("Programm/RecorderList");
    CNewRecorderSheet sheet("Rekorder bearbeiten");
    QTimer::singleShot(0, &sheet, [&] {
        sheet.namePage()->name()->setText(QStringLiteral("b"));
        sheet.cancelButton()->click();
    });
    EXPECT_FALSE(sheet.Run(item));
    EXPECT_EQ(imageOf("Programm/RecorderList"), before);
}

TEST_F(Editor, StartPagesAndTheEditWrite)
{
    const std::string item = addRecorder("a", "1.2.3.4");
    struct Case {
        int start;
        const char* title;
    };
    // The second argument of prepareRun() is the page to start on. Index 6 is the track page here,
    // while in the wizard the same index is the finish page.
    for (Case c : {Case{3, "Passwort"}, Case{6, "Rekorderspuren"}, Case{1, "IP-Adresse"}}) {
        CNewRecorderSheet sheet("Rekorder bearbeiten");
        ASSERT_TRUE(sheet.prepareRun(item, c.start));
        sheet.show();
        EXPECT_EQ(sheet.GetActivePage()->title(), c.title);
        EXPECT_FALSE(sheet.isWizard());
        sheet.pressCancel();
    }
    CNewRecorderSheet sheet("Rekorder bearbeiten");
    QTimer::singleShot(0, &sheet, [&] {
        // OK follows the name field while it is edited: off when it is empty, on again with the
        // first text.
        sheet.namePage()->name()->clear();
        EXPECT_FALSE(sheet.okButton()->isEnabled());
        QTest::keyClicks(sheet.namePage()->name(), "Neu ");
        EXPECT_TRUE(sheet.okButton()->isEnabled());
        sheet.SetActivePage(3);
        sheet.passwordPage()->automatic()->setChecked(true);
        sheet.passwordPage()->passwordEdit()->setText(QStringLiteral("pw"));
        sheet.okButton()->click();
    });
    EXPECT_TRUE(sheet.Run(item));
    EXPECT_EQ(entry(item, "Name"), "Neu");
    // Automatic with a password is stored as 1. The wizard test ticks the same box without a
    // password and gets 0.
    EXPECT_EQ(entryInt(item, "PasswordMode"), 1);
    EXPECT_EQ(entry(item, "Password"), "pw");
    EXPECT_TRUE(requests.empty());
}

TEST_F(Editor, RelaysAreFilledUpToFive)
{
    const std::string item = addRecorder("a");
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* relays = node("Programm/RecorderList/" + item + "/RelaisList");
        // Two relays exist, so three have to be added. The existing names must keep their places.
        for (const char* name : {"Tor", "Licht"})
            tree.createNumberedChild(relays, relays->childCount())->findChild("Name")->setText(name);
    }
    CNewRecorderSheet sheet("Rekorder bearbeiten");
    ASSERT_TRUE(sheet.prepareRun(item, 5));
    {
        TreeLock lock(CDataTree::instance());
        // Counted before show(), so it is prepareRun() that fills up the list.
        EXPECT_EQ(node("Programm/RecorderList/" + item + "/RelaisList")->childCount(), 5);
    }
    sheet.show();
    EXPECT_EQ(sheet.relaisPage()->nameEdit(1)->text(), QStringLiteral("Licht"));
    sheet.relaisPage()->nameEdit(2)->setText(QStringLiteral("  Pumpe "));
    sheet.pressOk();
    // Completes the split run: finishRun() gets the result the sheet closed with and reports
    // whether the entry was written.
    EXPECT_TRUE(sheet.finishRun(sheet.result()));
    // The fields count from 0 like the children: nameEdit(2) belongs to "00000002", the first of
    // the added relays. Its name is stored without the blanks around it.
    EXPECT_EQ(entry(item, "RelaisList/00000002/Name"), "Pumpe");
}

TEST_F(Editor, DialUpWithoutDevicesIsStoredAsLan)
{
    const std::string item = addRecorder("a");
    CNewRecorderSheet sheet("Rekorder bearbeiten");
    ASSERT_TRUE(sheet.prepareRun(item, 2));
    sheet.show();
    EXPECT_FALSE(sheet.connectionPage()->dialUp()->isEnabled());
    // The dial-up button is disabled and cannot be clicked, so the mode is set in the page
    // directly.
    sheet.connectionPage()->mode = 1;
    sheet.connectionPage()->UpdateData(false);
    sheet.pressOk();
    EXPECT_TRUE(sheet.finishRun(kDialogOk));
    // The chosen mode was 1, yet 0 is stored: without a device the connection falls back to the
    // network.
    EXPECT_EQ(entryInt(item, "RemoteConnection/isActive"), 0);
}

TEST_F(Editor, PasswordFlagsFollowTheChecks)
{
    const std::string item = addRecorder("a");
    setInt("Programm/RecorderList/" + item + "/PasswordMode", 0);
    CNewRecorderSheet sheet("Rekorder bearbeiten");
    ASSERT_TRUE(sheet.prepareRun(item, 3));
    sheet.show();
    CPageRecorderPassword* page = sheet.passwordPage();
    EXPECT_EQ(page->mode, 0);
    EXPECT_FALSE(page->passwordEdit()->isEnabled());
    page->automatic()->click();
    page->extended()->click();
    // The mode is a sum of flags: 1 for automatic and 4 for extended make 5.
    EXPECT_EQ(page->mode, 5);
    EXPECT_TRUE(page->userEdit()->isEnabled());
    page->userEdit()->setText(QStringLiteral("u"));
    page->passwordEdit()->setText(QStringLiteral("p"));
    page->fourEyes()->click();
    // Four eyes adds 2 and takes automatic's 1 away, while extended stays: 5 + 2 - 1 = 6.
    EXPECT_EQ(page->mode, 6);
    EXPECT_FALSE(page->automatic()->isChecked());
    EXPECT_FALSE(page->automatic()->isEnabled());
    // Switching to four eyes also empties the user and the password typed before, so neither is
    // kept.
    EXPECT_TRUE(page->passwordEdit()->text().isEmpty());
    EXPECT_TRUE(page->userEdit()->text().isEmpty());
    sheet.pressCancel();
}

TEST_F(Editor, ATrackLinkIsSetAndRemoved)
{
    const std::string item = addRecorder("a");
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* tracks = node("Programm/RecorderList/" + item + "/TrackList");
        // The IDs 4, 9 and 1 differ from the row numbers 0, 1 and 2, so a link that stored rows
        // instead of IDs would be noticed.
        const std::pair<const char*, int> list[] = {{"Hoch", 4}, {"Niedrig", 9}, {"Andere", 1}};
        for (auto [name, id] : list) {
            CTreeNode* t = tree.createNumberedChild(tracks, tracks->childCount());
            t->findChild("Name")->setText(name);
            t->findChild("TrackID")->setInt(id);
        }
    }
    CNewRecorderSheet sheet("Rekorder bearbeiten");
    ASSERT_TRUE(sheet.prepareRun(item, 6));
    sheet.show();
    CPageRecorderTracks* page = sheet.tracksPage();
    ASSERT_EQ(page->list()->rowCount(), 3);
    EXPECT_FALSE(page->combo()->isEnabled());
    // Until a row is chosen there is no track to link, and the combo box stays off. Row 0 is
    // "Hoch" and has no link yet, so there is nothing to delete.
    page->OnRowClicked(0);
    EXPECT_TRUE(page->combo()->isEnabled());
    EXPECT_FALSE(page->deleteButton()->isEnabled());
    page->OnTrackChosen(page->combo()->findText(QStringLiteral("Niedrig")));
    // The link is in the tree as soon as the track is chosen, before any OK. The clicked row gives
    // the high ID 4, the chosen track the low ID 9.
    EXPECT_EQ(entryInt(item, "TrackLinkList/00000000/TrackIDHigh"), 4);
    EXPECT_EQ(entryInt(item, "TrackLinkList/00000000/TrackIDLow"), 9);
    EXPECT_EQ(page->list()->item(0, 1)->text(), QStringLiteral("Niedrig"));
    // A linked track is no longer offered, so the same choice cannot be made twice.
    EXPECT_EQ(page->combo()->findText(QStringLiteral("Niedrig")), -1);
    EXPECT_TRUE(page->deleteButton()->isEnabled());
    page->deleteButton()->click();
    {
        TreeLock lock(CDataTree::instance());
        // Deleting removes the link's node itself and does not leave an entry with empty IDs.
        EXPECT_EQ(node("Programm/RecorderList/" + item + "/TrackLinkList")->childCount(), 0);
    }
    EXPECT_EQ(page->list()->item(0, 1)->text(), QString());
    sheet.pressCancel();
}

TEST_F(Editor, TheFinishCheckStoresAFailedRequest)
{
    setInt("Programm/Configuration/Misc/isAutoRecorderData", 1);
    // The request will fail, but the entry must still be written; only its isRequested mark stays
    // 0.
    answer = kDialogCancel;
    CNewRecorderSheet sheet("Neuer Rekorder");
    ASSERT_TRUE(sheet.prepareRun(std::string(), 0));
    sheet.show();
    sheet.namePage()->name()->setText(QStringLiteral("x"));
    // Set in the page's member, without going through the field.
    sheet.addressPage()->ip = "h";
    EXPECT_TRUE(sheet.finishRun(CPropertySheet::kWizardFinish));
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(entryInt(sheet.entryItem(), "isRequested"), 0);
    // Unticked: no request.
    CNewRecorderSheet second("Neuer Rekorder");
    ASSERT_TRUE(second.prepareRun(std::string(), 0));
    second.show();
    second.SetActivePage(6);
    // The switch was set to 1 above, so one click unticks it. The tree has the 0 at once, before
    // the wizard is finished.
    second.finishPage()->check()->click();
    EXPECT_EQ(intAt("Programm/Configuration/Misc/isAutoRecorderData"), 0);
    EXPECT_TRUE(second.finishRun(CPropertySheet::kWizardFinish));
    // Still the one request of the first wizard.
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Editor, AnEntryRemovedMeanwhileIsNotWritten)
{
    const std::string item = addRecorder("a", "1.1.1.1");
    CNewRecorderSheet sheet("Rekorder bearbeiten");
    QTimer::singleShot(0, &sheet, [&] {
        sheet.addressPage()->address()->setText(QStringLiteral("2.2.2.2"));
        // The management-server mirror removes the entry meanwhile.
        std::thread remover([&] {
            // Taken on another thread while the sheet is open. If the sheet held the lock for as
            // long as it runs, this would wait for ever, and so would join() below.
            TreeLock lock(CDataTree::instance());
            CTreeNode* list = node("Programm/RecorderList");
            list->removeChild(list->findChild(item.c_str()));
        });
        // Waits for the removal to be complete, so that OK is certain to meet a list without the
        // entry.
        remover.join();
        sheet.okButton()->click();
    });
    // False although OK was pressed, since nothing was written. The list must also stay empty:
    // saving may not bring the removed entry back.
    EXPECT_FALSE(sheet.Run(item));
    EXPECT_EQ(recorderCount(), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Der Rekorder ist nicht mehr in der Liste. Die Aenderungen wurden nicht gespeichert.");
}

} // namespace

}  // namespace recorder_editor_test
