/*
 * Tests the recorder list page of the configuration sheet against the data tree, driving its
 * buttons, header and cell handlers directly. The fixture replaces what would open another dialog
 * (recorder editor, import, data request, file chooser) with callbacks; these log into edits and
 * requested and take their replies from answers, while boxes collects the message boxes and
 * supplies their answers. A test puts its entries into the tree, calls open() to get the page on a
 * shown sheet, acts on a row and then compares the page, the tree or the logs. The export tests
 * derive from the same fixture and compare the built text with the bytes the page writes to disk.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ConfigSheetFixture.h"
#include "ui/DialogHost.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "dialogs/tools/FileChoice.h"
#include "dialogs/config/NewRecorderSheet.h"
#include "dialogs/config/PageConfigRecorder.h"
#include "dialogs/config/RecorderImport.h"

namespace recorder_list_page_test {

using namespace ox;
using namespace configtest;

namespace {
// Global because the import hook is a plain function without access to the fixture. It keeps its
// value from test to test, so a test that counts runs sets it to 0 first.
int g_importRuns = 0;

// Stands in for the recorder import dialog: adds one entry.
bool StandInImport(QWidget*, CDataTree& tree)
{
    ++g_importRuns;
    TreeLock lock(tree);
    CTreeNode* list = configtest::node("Programm/RecorderList");
    // The child count serves as the next number, so the entry lands behind the existing ones; in
    // an empty list it gets number 0.
    CTreeNode* e = tree.createNumberedChild(list, list->childCount());
    e->findChild("Name")->setText("Importiert");
    return true;
}

class RecorderPage : public ConfigTree {
protected:
    // The hooks go in before any page exists, so that no test reaches a real dialog.
    void SetUp() override
    {
        ConfigTree::SetUp();
        SetRecorderImportRun(StandInImport);
        grant("Recht - Konfigurieren Allgemein");
        // Logs the recorder's name rather than its node name, then hands out the next planned
        // answer. A test that plans none gets kDialogOk for each request.
        SetRecorderDataRequest([this](QWidget*, const std::string& item) {
            requested.push_back(nameOf(item));
            if (answers.empty())
                return kDialogOk;
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
    }
    // The hooks outlive a single test, and some callbacks capture the fixture or a test's local
    // variables. They are cleared here so that none is left pointing at a destroyed object.
    void TearDown() override
    {
        SetRecorderDataRequest(nullptr);
        SetRecorderImportRun(nullptr);
        SetFileChooser(nullptr);
        SetLastImportTextSource(nullptr);
    }
    // Takes the node name of an entry, such as "00000001", and returns the name stored in it. It
    // locks the tree itself.
    static std::string nameOf(const std::string& item)
    {
        TreeLock lock(CDataTree::instance());
        return textAt("Programm/RecorderList/" + item + "/Name");
    }
    // The page on a shown sheet, its editor replaced by a recorder.
    CPageConfigRecorder* open()
    {
        // Kept in a member because the page belongs to the sheet: the pointer that open() returns
        // is good only while this sheet lives.
        sheet = std::make_unique<CConfigurationSheet>("Konfiguration");
        sheet->addPages();
        int index = 0;
        // The page is looked up by its type, so the tests don't depend on the order of the pages.
        // The search relies on addPages() having added a CPageConfigRecorder.
        while (dynamic_cast<CPageConfigRecorder*>(sheet->GetPage(index)) == nullptr)
            ++index;
        sheet->SetActivePage(index);
        sheet->show();
        auto* page = dynamic_cast<CPageConfigRecorder*>(sheet->GetActivePage());
        // An empty item means a new recorder: the callback then adds one called newName, as a
        // confirmed editor would. For an existing item it only notes which page was asked for.
        // True tells the page that the editor was confirmed.
        page->runEditor = [this](const std::string& item, int p) {
            edits.push_back({item.empty() ? "" : nameOf(item), p});
            if (item.empty())
                addRecorder(newName);
            return true;
        };
        return page;
    }
    std::vector<std::string> shownNames(CPageConfigRecorder* page, int column = 0)
    {
        std::vector<std::string> names;
        for (int r = 0; r < page->model()->rowCount(); ++r)
            names.push_back(page->model()->index(r, column).data().toString().toStdString());
        return names;
    }
    // Selects the row before calling the handler, because the direct call bypasses the mouse event
    // that would otherwise move the selection.
    void click(CPageConfigRecorder* page, int row, int column)
    {
        page->list()->selectRow(row);
        page->OnCellClick(row, column);
    }
    void doubleClick(CPageConfigRecorder* page, int row, int column)
    {
        page->list()->selectRow(row);
        page->OnCellDoubleClick(row, column);
    }
    // One call of the editor: the recorder's name, blank for a new one, and the index of the
    // editor page to open at.
    struct Edit {
        std::string name;
        int page;
    };
    std::unique_ptr<CConfigurationSheet> sheet;
    std::vector<Edit> edits;
    std::vector<std::string> requested;
    // Used up from the front, one value per data request.
    std::vector<int> answers;
    std::string newName = "Neu1";
};

TEST_F(RecorderPage, AnEmptyListShowsNothingAndChecksNothing)
{
    CPageConfigRecorder* page = open();
    EXPECT_EQ(page->model()->rowCount(), 0);
    EXPECT_FALSE(page->deleteButton()->isEnabled());
    EXPECT_FALSE(page->editButton()->isEnabled());
    EXPECT_FALSE(page->checkButton()->isEnabled());
    EXPECT_FALSE(page->lastImport()->isVisible());
    // The list check is started by its own button and needs no selection; without entries it must
    // neither request data nor ask a question.
    page->checkListButton()->click();
    EXPECT_TRUE(requested.empty());
    EXPECT_TRUE(boxes.texts.empty());
}

// Two entries cover both sides of the derived columns: password mode 1 shows as "*****" and 3 as
// "VAP", an active remote connection turns "LAN" into "DFUE", and isRequested turns "Nein" into
// "Ja".
TEST_F(RecorderPage, TheColumnsShowTheEntry)
{
    const std::string item = addRecorder("Lager", "10.0.0.5", "wache");
    {
        TreeLock lock(CDataTree::instance());
        node("Programm/RecorderList/" + item + "/PasswordMode")->setInt(1);
        node("Programm/RecorderList/" + item + "/isRequested")->setInt(1);
    }
    const std::string vap = addRecorder("Tor");
    {
        TreeLock lock(CDataTree::instance());
        node("Programm/RecorderList/" + vap + "/PasswordMode")->setInt(3);
        node("Programm/RecorderList/" + vap + "/RemoteConnection/isActive")->setInt(1);
    }
    CPageConfigRecorder* page = open();
    ASSERT_EQ(page->model()->rowCount(), 2);
    std::vector<std::string> first, second;
    for (int c = 0; c < 6; ++c) {
        first.push_back(page->model()->index(0, c).data().toString().toStdString());
        second.push_back(page->model()->index(1, c).data().toString().toStdString());
    }
    // The program without a table shows its own German, also in the CHK column.
    EXPECT_EQ(first, (std::vector<std::string>{"Lager", "10.0.0.5", "wache", "*****", "LAN", "Ja"}));
    EXPECT_EQ(second, (std::vector<std::string>{"Tor", "", "", "VAP", "DFUE", "Nein"}));
    EXPECT_EQ(page->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("IP/DNS Name"));
}

// The second column tells the two "a" entries apart, as each address is unique: "1" was added
// before "0".
TEST_F(RecorderPage, SortingByColumnAndDirection)
{
    addRecorder("b", "3", "x");
    addRecorder("a", "1", "z");
    addRecorder("B", "2", "y");
    addRecorder("a", "0", "w");
    CPageConfigRecorder* page = open();
    // Byte-wise, equal keys in list order.
    EXPECT_EQ(shownNames(page, 1), (std::vector<std::string>{"2", "1", "0", "3"}));
    QHeaderView* header = page->list()->horizontalHeader();
    // The page starts ascending on column 0, so the first click on that header reverses it.
    emit header->sectionClicked(0);
    EXPECT_FALSE(page->ascending());
    // Descending isn't the ascending list read backwards: the two "a" entries keep their list
    // order, "1" before "0", in both directions.
    EXPECT_EQ(shownNames(page, 1), (std::vector<std::string>{"3", "1", "0", "2"}));
    emit header->sectionClicked(0);
    EXPECT_TRUE(page->ascending());
    EXPECT_EQ(shownNames(page), (std::vector<std::string>{"B", "a", "a", "b"}));
    // A click on another column changes the column and flips the direction as well, here from
    // ascending to descending.
    emit header->sectionClicked(2); // by user, descending
    EXPECT_EQ(shownNames(page, 2), (std::vector<std::string>{"z", "y", "x", "w"}));
    emit header->sectionClicked(3); // only the direction
    EXPECT_EQ(page->sortColumn(), 2);
    EXPECT_TRUE(page->ascending());
    // The direction is already ascending, but the rows keep their old order until the list is
    // filled again. The new recorder below causes that, and its blank user name then sorts first.
    EXPECT_EQ(shownNames(page, 2), (std::vector<std::string>{"z", "y", "x", "w"}));
    page->newButton()->click();
    EXPECT_EQ(shownNames(page, 2), (std::vector<std::string>{"", "w", "x", "y", "z"}));
}

TEST_F(RecorderPage, ADoubleClickOnACellOpensTheEditorAtItsPage)
{
    addRecorder("b");
    addRecorder("a");
    CPageConfigRecorder* page = open();
    // The rows are sorted by name, so row 1 is "b" although it was added first.
    click(page, 1, 2);
    EXPECT_TRUE(edits.empty());
    EXPECT_TRUE(page->deleteButton()->isEnabled());
    EXPECT_TRUE(page->checkButton()->isEnabled());
    click(page, 1, 2); // a second click on the selected row only selects
    EXPECT_TRUE(edits.empty());
    doubleClick(page, 1, 2);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].name, "b");
    // Column 2 leads to editor page 3, so the column number can't be used as the page number.
    EXPECT_EQ(edits[0].page, 3);
    click(page, 0, 0); // selects the other row
    EXPECT_EQ(edits.size(), 1u);
    // Pairs of clicked column and expected editor page. Columns 2 and 3 share page 3, and column 4
    // opens page 2.
    const std::pair<int, int> columns[] = {{0, 0}, {1, 1}, {3, 3}, {4, 2}};
    for (auto [column, expected] : columns) {
        doubleClick(page, 0, column);
        EXPECT_EQ(edits.back().name, "a");
        EXPECT_EQ(edits.back().page, expected) << column;
    }
    const size_t before = edits.size();
    doubleClick(page, 0, 5); // "CHK" opens nothing
    EXPECT_EQ(edits.size(), before);
    // The button has no column to go by and opens the selected entry at page 0.
    page->editButton()->click();
    EXPECT_EQ(edits.back().page, 0);
}

// The tree holds b, a, c while the page shows a, b, c. Row 0 must therefore be mapped back to the
// second tree entry; using the row as the list index would delete "b".
TEST_F(RecorderPage, DeleteRemovesTheEntryBehindTheRow)
{
    addRecorder("b");
    addRecorder("a");
    addRecorder("c");
    CPageConfigRecorder* page = open();
    click(page, 0, 0); // "a", the second entry
    boxes.answers = {MsgAnswer::eNo};
    page->deleteButton()->click();
    EXPECT_EQ(recorderCount(), 3);
    boxes.answers = {MsgAnswer::eYes};
    page->deleteButton()->click();
    // Both clicks asked the question; only the one answered with yes removed an entry.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "Soll der gewaehlte Eintrag wirklich geloescht werden?");
    EXPECT_EQ(boxes.boxes[1].title, "Loeschen");
    EXPECT_EQ(shownNames(page), (std::vector<std::string>{"b", "c"}));
    // The deletion leaves no row selected, so the buttons that work on a selection are disabled
    // again.
    EXPECT_FALSE(page->deleteButton()->isEnabled());
    EXPECT_FALSE(page->checkButton()->isEnabled());
}

TEST_F(RecorderPage, CheckingStoresTheAnswer)
{
    const std::string item = addRecorder("a");
    CPageConfigRecorder* page = open();
    click(page, 0, 0);
    answers = {kDialogOk};
    page->checkButton()->click();
    EXPECT_EQ(intAt("Programm/RecorderList/" + item + "/isRequested"), 1);
    // An entry that is already marked is requested again by the single check, and a cancel takes
    // the mark back from 1 to 0.
    answers = {kDialogCancel};
    page->checkButton()->click();
    EXPECT_EQ(intAt("Programm/RecorderList/" + item + "/isRequested"), 0);
    EXPECT_EQ(requested, (std::vector<std::string>{"a", "a"}));
}

TEST_F(RecorderPage, CheckingTheListSkipsCheckedEntriesAndStopsOnRequest)
{
    for (const char* name : {"a", "b", "c", "d", "e"})
        addRecorder(name);
    // Marks "b", the second of the five entries numbered from 0, so the run has one to skip.
    setInt("Programm/RecorderList/00000001/isRequested", 1);
    CPageConfigRecorder* page = open();
    // c fails, d is cancelled and the operator keeps going, e is cancelled
    // and the operator stops.
    answers = {kDialogOk, 0, kDialogCancel, kDialogCancel};
    boxes.answers = {MsgAnswer::eNo, MsgAnswer::eYes};
    page->checkListButton()->click();
    EXPECT_EQ(requested, (std::vector<std::string>{"a", "c", "d", "e"}));
    // Two questions for three entries without success: the 0 for "c" moves on silently, and only a
    // cancel asks whether to stop.
    EXPECT_EQ(boxes.texts, std::vector<std::string>(2, "Wollen Sie das Pruefen der ganzen Liste abbrechen?"));
    const int expected[] = {1, 1, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        char path[64];
        // Eight digits with leading zeros match the numbered nodes, so i = 3 gives "00000003".
        std::snprintf(path, sizeof path, "Programm/RecorderList/%08d/isRequested", i);
        EXPECT_EQ(intAt(path), expected[i]) << i;
    }
}

TEST_F(RecorderPage, TheReconnectOptionIsWrittenOnOk)
{
    CPageConfigRecorder* page = open();
    EXPECT_FALSE(page->reconnect()->isChecked());
    page->reconnect()->click();
    // The click changes only the check box; the tree keeps the old value until the sheet is
    // confirmed with OK.
    EXPECT_EQ(intAt("Programm/Configuration/Misc/ReconnectOnDrop"), 0);
    sheet->pressOk();
    EXPECT_EQ(intAt("Programm/Configuration/Misc/ReconnectOnDrop"), 1);
}

TEST_F(RecorderPage, ImportRefreshesTheListAndTheLastImportText)
{
    std::string last;
    // Captures the variable by reference, so the text set after opening is what the page gets when
    // it asks again after the import.
    SetLastImportTextSource([&] { return last; });
    CPageConfigRecorder* page = open();
    EXPECT_FALSE(page->lastImport()->isVisible());
    last = "13.12.2026 02:00";
    g_importRuns = 0;
    page->importButton()->click();
    EXPECT_EQ(g_importRuns, 1);
    EXPECT_EQ(shownNames(page), std::vector<std::string>{"Importiert"});
    EXPECT_TRUE(page->lastImport()->isVisible());
    EXPECT_EQ(page->lastImport()->text(), QStringLiteral("13.12.2026 02:00"));
}

// ---- Handheld export

class HandheldExport : public RecorderPage {
protected:
    // Fills in three recorders, of which "Ohne" has isZentrix 0 and must not turn up in the
    // export. The first gets the cameras and the last a relay, so each kind of sub-list is checked
    // on its own recorder.
    void fill()
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* list = node("Programm/RecorderList");
        // Returns the node so that cameras and relays can be attached to it afterwards.
        auto add = [&](const char* name, const char* ip, const char* password, int zentrix) {
            CTreeNode* e = tree.createNumberedChild(list, list->childCount());
            e->findChild("Name")->setText(name);
            e->findChild("IP")->setText(ip);
            e->findChild("Password")->setText(password);
            e->findChild("isZentrix")->setInt(zentrix);
            return e;
        };
        CTreeNode* first = add("Halle \xC3\xA4", "10.1.2.3", "geheim", 1);
        add("Ohne", "10.9.9.9", "x", 0);
        CTreeNode* second = add("Tor", "tor.example", "", 1);
        CTreeNode* cams = first->findChild("CameraList");
        // Cameras 0 and 1 don't appear in the expected text but 3 does, so "Tamrin" is left out by
        // its whole name and not as a prefix of "Tamrin2".
        const char* scripts[] = {"", "Tamrin", "Dome", "Tamrin2"};
        for (int i = 0; i < 4; ++i) {
            CTreeNode* cam = tree.createNumberedChild(cams, i);
            cam->findChild("SerialCommandFile")->setText(scripts[i]);
            cam->findChild("RecorderComPort")->setInt(i);
            // Negative numbers show that the sign survives: camera 2 is exported with the ID -2.
            cam->findChild("SerialCommandID")->setInt(-i);
        }
        CTreeNode* relays = second->findChild("RelaisList");
        CTreeNode* r = tree.createNumberedChild(relays, 0);
        // Differs from the node's number 0, so the export has to take the ID from the field.
        r->findChild("ID")->setInt(7);
        r->findChild("Name")->setText("Licht");
        r->findChild("Function")->setInt(2);
        r->findChild("IsInverse")->setInt(1);
        r->findChild("OnOff")->setInt(0);
    }
};

TEST_F(HandheldExport, TheTextAndTheShiftedFile)
{
    fill();
    // Recorder values stand in quotes, camera and relay values don't. The text is still UTF-8
    // here; the conversion to one byte per character belongs to writing the file.
    const std::string expected =
        "<RecorderList>\n"
        "\t<Recorder>\n"
        "\t\t<IP>\"10.1.2.3\"</IP>\n"
        "\t\t<NAME>\"Halle \xC3\xA4\"</NAME>\n"
        "\t\t<PASSWORD>\"geheim\"</PASSWORD>\n"
        "\t\t<CAMERA>\n\t\t\t<IDX>2</IDX>\n\t\t\t<COM>2</COM>\n\t\t\t<ID>-2</ID>\n\t\t\t<SCRIPT>Dome</SCRIPT>\n\t\t</CAMERA>\n"
        "\t\t<CAMERA>\n\t\t\t<IDX>3</IDX>\n\t\t\t<COM>3</COM>\n\t\t\t<ID>-3</ID>\n\t\t\t<SCRIPT>Tamrin2</SCRIPT>\n\t\t</CAMERA>\n"
        "\t</Recorder>\n"
        "\t<Recorder>\n"
        "\t\t<IP>\"tor.example\"</IP>\n"
        "\t\t<NAME>\"Tor\"</NAME>\n"
        "\t\t<RELAIS>\n\t\t\t<ID>7</ID>\n\t\t\t<NAME>Licht</NAME>\n\t\t\t<FUNCTION>2</FUNCTION>\n"
        "\t\t\t<INVERSE>1</INVERSE>\n\t\t\t<ONOFF>0</ONOFF>\n\t\t</RELAIS>\n"
        "\t</Recorder>\n"
        "</RecorderList>\n";
    {
        TreeLock lock(CDataTree::instance());
        // Called with the tree locked by the caller, since it walks the nodes it is given.
        EXPECT_EQ(BuildRecorderExport(node("Programm/RecorderList")), expected);
    }
    const std::string path = (home.path() / "pda.dat").string();
    // Stands in for the save dialog: it fills in the path and returns true, as if the user had
    // confirmed.
    SetFileChooser([&](QWidget*, FileRequest& request) {
        EXPECT_TRUE(request.save);
        request.path = path;
        return true;
    });
    CPageConfigRecorder* page = open();
    page->exportButton()->click();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Rekorderliste wurde exportiert!"});
    // Binary mode, because the shifted bytes are compared one by one and must not go through a
    // line end conversion.
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Windows-1252: the a-umlaut is the one byte 0xE4.
    std::string plain = expected;
    // Swaps the two UTF-8 bytes for the single one, after which positions in plain and in the file
    // agree.
    plain.replace(plain.find("\xC3\xA4"), 2, "\xE4");
    // The extra byte is a zero at the end, shifted like the rest: 0 + 0x50 gives the 0x50 checked
    // below.
    ASSERT_EQ(file.size(), plain.size() + 1);
    // Each byte is raised by 0x50 and cut to eight bits. '<' is 0x3C and becomes 0x8C, while 0xE4
    // + 0x50 = 0x134 wraps to 0x34.
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(file[i]), static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) + 0x50)) << i;
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 0x8C);
    EXPECT_EQ(static_cast<uint8_t>(file[14]), 0x5A); // the first line end
    EXPECT_EQ(static_cast<uint8_t>(file.back()), 0x50);
    // The text carries the recorders' passwords, so the file must be readable and writable by its
    // owner and by no one else.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The list holds a recorder, but none marked isZentrix: the outer tags still come out, with
// nothing between them.
TEST_F(HandheldExport, WithoutZentrixEntriesOnlyTheListTags)
{
    addRecorder("a");
    TreeLock lock(CDataTree::instance());
    EXPECT_EQ(BuildRecorderExport(node("Programm/RecorderList")), "<RecorderList>\n</RecorderList>\n");
}

TEST_F(HandheldExport, ANonWritablePathIsReported)
{
    fill();
    SetFileChooser([&](QWidget*, FileRequest& request) {
        // The directory "missing" is not created, so the file can't be opened for writing.
        request.path = (home.path() / "missing" / "pda.dat").string();
        return true;
    });
    CPageConfigRecorder* page = open();
    page->exportButton()->click();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Das schreiben der Datei schlug fehl!"});
    EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::eError);
    // A cancelled choice writes nothing and says nothing.
    boxes.texts.clear();
    // Returning false is how the chooser reports a cancel.
    SetFileChooser([](QWidget*, FileRequest&) { return false; });
    page->exportButton()->click();
    EXPECT_TRUE(boxes.texts.empty());
}

} // namespace

}  // namespace recorder_list_page_test
