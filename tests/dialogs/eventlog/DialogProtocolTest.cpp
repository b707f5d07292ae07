/*
 * Tests the event log viewer from reading the log to filtering, deleting, exporting and printing.
 * The fixture points the log path at a temporary home, logs in an administrator with the log's
 * rights, and puts in a scripted print dialog, file chooser and message presenter. Most tests
 * write a log file, build the dialog on the shared log object, call OnInitDialog and then drive
 * the widgets or handlers. Rows are numbered from the newest line, so row 0 is the last line of
 * the file.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QHeaderView>
#include <QTableView>

#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/PlantedFiles.h"
#include "core/eventlog/ProtocolFile.h"
#include "core/security/Security.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "dialogs/eventlog/DialogProtocol.h"
#include "dialogs/ProgramDialogHost.h"
#include "platform/kernel/Mutex.h"
#include "windowing/FileChooser.h"
#include "RecordingPresenter.h"
#include "support/TestSupport.h"

namespace dialog_protocol_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

using dialogtest::RecordingPresenter;

// The print dialog answers with a page range.
class ScriptedHost : public CProgramDialogHost {
public:
    int printSetup(QPrinter& printer) override
    {
        // The dialog sets the printer's last page before asking, so this records how many pages it
        // worked out.
        offeredLast = printer.toPage();
        if (from > 0) {
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(from, to);
        }
        return answer;
    }
    int answer = kDialogOk;
    // 0 leaves the printer's range as the dialog set it; a positive value chooses the pages from
    // to to.
    int from = 0;
    int to = 0;
    int offeredLast = 0;
};

// Pages as pictures, kept by the test after the sink is gone.
struct PrintedPages {
    // Adding at the end of a deque leaves the existing elements where they are, so references to
    // earlier pages stay valid.
    std::deque<QImage> pages;
    QString documentName;
};

class ImageSink : public IPageSink {
public:
    // Keeps only a reference, so the PrintedPages must outlive the sink.
    explicit ImageSink(PrintedPages& out) : m_out(out) {}
    bool begin(const QString& name) override
    {
        m_out.documentName = name;
        return true;
    }
    QPainter* nextPage() override
    {
        // Painting on the previous page has to end before the painter can begin on a new one. On
        // the first call the painter is still inactive.
        if (m_painter.isActive())
            m_painter.end();
        m_out.pages.emplace_back(800, 1134, QImage::Format_RGB32);
        // A new QImage has undefined content; without the white fill the search for ink would find
        // random pixels.
        m_out.pages.back().fill(Qt::white);
        m_painter.begin(&m_out.pages.back());
        // The sink owns the painter and hands out the same one for each page, so the caller must
        // not delete it.
        return &m_painter;
    }
    QSize pageSize() const override { return {800, 1134}; }
    void end() override { m_painter.end(); }

private:
    PrintedPages& m_out;
    QPainter m_painter;
};

// Builds one log line in the file's field order: date, time, user, kind, message, split by tabs.
// The export uses another order, with the kind first.
std::string line(const char* date, const char* time, const char* user, const char* kind, const std::string& message)
{
    return std::string(date) + '\t' + time + '\t' + user + '\t' + kind + '\t' + message + '\n';
}

class ProtocolDialog : public ::testing::Test {
protected:
    // The order matters: the tree must be loaded before its paths can be set, the defaults must
    // exist before the login, and the rights are added to the lists afterwards.
    void SetUp() override
    {
        CDataTree& tree = CDataTree::instance();
        {
            TreeLock lock(tree);
            loadBuiltInTreeScript(tree);
            findNodeByPath(tree.root(), "Programm/Paths/Logfiles")->setText(home.path().c_str());
            tree.createChild(findNodeByPath(tree.root(), "Programm/Security/UserList"), "Eva");
        }
        CSecurity::instance().initDefaults();
        ASSERT_TRUE(CSecurity::instance().login("Administrator", CSecurity::kDefaultPassword));
        // The start-up defaults know only the base rights: the event log's
        // rights are made known and given here.
        {
            TreeLock lock(tree);
            // A right needs an entry in both lists: the rights the program knows and those of the
            // current user.
            for (const char* path : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"})
                for (const char* right : {"Recht - Protokoll loeschen", "Recht - Protokoll drucken", "Recht - Protokoll exportieren"})
                    tree.createChild(findNodeByPath(tree.root(), path), right);
        }
        // The log object is built with the fixture, before anyone is logged in, so it has to take
        // up the user now.
        log.refreshUser();
        setDialogHost(&host);
        setFileChooser(&chooser);
    }
    void TearDown() override
    {
        // Both point at members of the fixture and must be gone before those are destroyed.
        setDialogHost(nullptr);
        setFileChooser(nullptr);
    }
    void writeLog(const std::string& text) { oxtest::writeFile(home.path() / "LogFile.txt", text); }
    // Lines of 2024 (oldest first): INF Otto, WRN Eva, ERR Otto, inf Eva, XYZ Otto.
    void writeSample()
    {
        writeLog(line("01 03 2024", "10:00:00", "Otto", "INF", "eins") + line("02 03 2024", "10:00:00", "Eva", "WRN", "zwei")
                 + line("03 03 2024", "10:00:00", "Otto", "ERR", "drei") + line("04 03 2024", "10:00:00", "Eva", "inf", "vier")
                 + line("05 03 2024", "10:00:00", "Otto", "XYZ", "fuenf"));
    }
    template <class W>
    W* child(CDialogProtocol& d, const char* name)
    {
        W* w = d.findChild<W*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, as ASSERT can't be used in a function that returns a value. A
        // missing widget is reported, and the null pointer is still returned.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Takes the right from the current user only; it stays in the list of known rights.
    void removeRight(const char* right)
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        findNodeByPath(tree.root(), "Runtime/CurrentUser/RightsList")->removeChildByName(right);
    }

    // Declared first and so destroyed last: the directory outlasts the log object that works in
    // it.
    oxtest::ScopedDataHome home;
    CProtocolFile log{CDataTree::instance()};
    RecordingPresenter presenter;
    ScriptedHost host;
    CRecordingFileChooser chooser;
};

TEST_F(ProtocolDialog, RowsNewestFirstWithTheirIcons)
{
    writeSample();
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    EXPECT_EQ(d.shownRows(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    QAbstractItemModel* model = child<QTableView>(d, "list")->model();
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->data(model->index(0, 4)).toString(), QStringLiteral("fuenf"));
    EXPECT_EQ(model->data(model->index(4, 3)).toString(), QStringLiteral("Otto"));
    EXPECT_EQ(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Meldung"));
    // Row 1 ("inf") shows the information icon, row 0 (unknown) the error icon.
    const QImage info = model->data(model->index(1, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    const QImage unknown = model->data(model->index(0, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    const QImage error = model->data(model->index(2, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    // Null images compare equal, so a missing icon has to be ruled out first.
    ASSERT_FALSE(info.isNull());
    EXPECT_NE(info, unknown);
    EXPECT_EQ(unknown, error);
}

// Each column but the last is wide enough for its header and its texts in
// the list's font: nothing is cut off.
TEST_F(ProtocolDialog, ColumnsFitTheirHeaderAndTexts)
{
    writeLog(line("17 01 2024", "21:20:00", "Administrator", "WRN", "Aufzeichnung beendet")
             + line("28.12.2024", "08:08:08", "Otto", "ERR", "x"));
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    d.show();
    QTableView* list = child<QTableView>(d, "list");
    // QTableView declares sizeHintForColumn protected, while it is public in QAbstractItemView;
    // the base pointer makes the call possible.
    QAbstractItemView* view = list;
    for (int c = 0; c + 1 < list->model()->columnCount(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_GE(list->columnWidth(c), list->horizontalHeader()->sectionSizeHint(c));
        EXPECT_GE(list->columnWidth(c), view->sizeHintForColumn(c));
    }
}

// The date column shows the program's date form of the language, not the
// file's "dd mm yyyy".
TEST_F(ProtocolDialog, TheDateColumnShowsTheProgramsDateForm)
{
    writeLog(line("13 12 2026", "21:20:00", "Otto", "INF", "a") + line("kein Datum", "08:08:08", "Otto", "ERR", "b"));
    // The date style is shared by the whole program. It is remembered here and put back at the end
    // so that later tests find it unchanged.
    const int style = CTimeStamp::dateStyle();
    for (const auto& [dateStyle, shown] : {std::pair{2, "12/13/2026"}, std::pair{1, "13.12.2026"}}) {
        // Called for its side effect: it makes the given style the current one, and the returned
        // text isn't needed.
        CTimeStamp().formatDate(dateStyle);
        CDialogProtocol d(log);
        ASSERT_TRUE(d.OnInitDialog());
        QAbstractItemModel* model = child<QTableView>(d, "list")->model();
        ASSERT_EQ(model->rowCount(), 2);
        // A date that can't be read is shown as it stands in the file, whichever style is set.
        EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("kein Datum"));
        EXPECT_EQ(model->data(model->index(1, 1)).toString(), QString::fromLatin1(shown)) << dateStyle;
    }
    CTimeStamp().formatDate(style);
}

TEST_F(ProtocolDialog, KindUserAndPeriodFilters)
{
    writeSample();
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    child<QCheckBox>(d, "info")->setChecked(false);
    // The unknown kind goes at the first change, with the two INF lines.
    EXPECT_EQ(d.shownRows(), (std::vector<int32_t>{2, 3}));
    child<QCheckBox>(d, "info")->setChecked(true);
    QComboBox* user = child<QComboBox>(d, "user");
    ASSERT_EQ(user->itemText(0), QStringLiteral("<Alle>"));
    const int eva = user->findText(QStringLiteral("Eva"));
    ASSERT_GT(eva, 0);
    user->setCurrentIndex(eva);
    // Rows 1 and 3 are Eva's lines "vier" and "zwei"; the user filter works on top of the kinds.
    EXPECT_EQ(d.shownRows(), (std::vector<int32_t>{1, 3}));
    // Entry 0, "<Alle>", lifts the user filter before the period is tested.
    user->setCurrentIndex(0);
    QCheckBox* active = child<QCheckBox>(d, "active");
    QDateTimeEdit* startDate = child<QDateTimeEdit>(d, "startDate");
    EXPECT_FALSE(startDate->isEnabled());
    active->setChecked(true);
    for (const char* name : {"startDate", "startTime", "endDate", "endTime"})
        EXPECT_TRUE(child<QDateTimeEdit>(d, name)->isEnabled()) << name;
    // A start before the oldest line snaps back to it; an end in the future
    // snaps to now.
    startDate->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    EXPECT_EQ(startDate->dateTime(), QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    child<QDateTimeEdit>(d, "endDate")->setDateTime(QDateTime(QDate(2100, 1, 1), QTime(0, 0)));
    EXPECT_LE(d.currentFilter().periodEnd, static_cast<int64_t>(std::time(nullptr)));
    // The dialog took its time a moment before this check, so up to a minute of difference is
    // accepted.
    EXPECT_GE(d.currentFilter().periodEnd, static_cast<int64_t>(std::time(nullptr)) - 60);
    // The corrected start equals the time of the oldest line, and row 4 is still shown, so the
    // limit itself counts as inside. Row 0 is missing because of its unknown kind, not its date.
    EXPECT_EQ(d.shownRows(), (std::vector<int32_t>{1, 2, 3, 4}));
    child<QDateTimeEdit>(d, "endDate")->setDateTime(QDateTime(QDate(2024, 3, 2), QTime(12, 0)));
    // The end at noon on 2 March keeps the lines of 1 and 2 March at 10:00, which are rows 4 and
    // 3.
    EXPECT_EQ(d.shownRows(), (std::vector<int32_t>{3, 4}));
    for (const char* name : {"info", "warning", "error"})
        child<QCheckBox>(d, name)->setChecked(false);
    EXPECT_TRUE(d.shownRows().empty());
}

TEST_F(ProtocolDialog, ButtonsNeedTheirRights)
{
    writeSample();
    {
        CDialogProtocol d(log);
        ASSERT_TRUE(d.OnInitDialog());
        // The dialog is never shown here, so isVisible() would be false for each button.
        // isVisibleTo tells whether it would appear along with the dialog.
        for (const char* name : {"delete", "print", "export"})
            EXPECT_TRUE(child<QPushButton>(d, name)->isVisibleTo(&d)) << name;
    }
    removeRight("Recht - Protokoll loeschen");
    removeRight("Recht - Protokoll exportieren");
    // The rights are checked when a dialog is set up, so a new one is built after the change.
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    EXPECT_FALSE(child<QPushButton>(d, "delete")->isVisibleTo(&d));
    EXPECT_TRUE(child<QPushButton>(d, "print")->isVisibleTo(&d));
    EXPECT_FALSE(child<QPushButton>(d, "export")->isVisibleTo(&d));
}

TEST_F(ProtocolDialog, DeleteAfterTheQuestion)
{
    writeSample();
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    // Hides some rows first, to show that deleting removes the whole log file and not only the
    // rows on view.
    child<QCheckBox>(d, "warning")->setChecked(false);
    presenter.answers = {MsgAnswer::eNo};
    d.OnDelete();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Wollen Sie das Protokoll wirklich loeschen?");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "LogFile.txt"));
    presenter.answers = {MsgAnswer::eYes};
    d.OnDelete();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "LogFile.txt"));
    EXPECT_TRUE(d.shownRows().empty());
    // With no rows left, printing ends in an error message.
    d.OnPrint();
    EXPECT_EQ(presenter.boxes.back().text, "Sie haben keine Protokolleintraege selektiert.");
    EXPECT_EQ(presenter.boxes.back().icon, MsgIcon::eError);
}

TEST_F(ProtocolDialog, ExportWritesTheShownRows)
{
    writeLog(line("01 03 2024", "10:00:00", "Otto", "INF", "eins") + line("02 03 2024", "11:00:00", "Eva", "ERR", "zw\rei"));
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    chooser.pathAnswers = {(home.path() / "export").string()};
    d.OnExport();
    // The chosen name had no extension and got ".txt". Rows follow the display, newest first, and
    // end in "\r\n"; the lone "\r" inside a message is kept.
    EXPECT_EQ(oxtest::readFileString((home.path() / "export.txt").string()),
              "ERR\t02 03 2024\t11:00:00\tEva\tzw\rei\r\nINF\t01 03 2024\t10:00:00\tOtto\teins\r\n");
    EXPECT_TRUE(presenter.boxes.empty());
    // A file that cannot be written: the message, and nothing left behind.
    chooser.pathAnswers = {(home.path() / "missing" / "x.txt").string()};
    d.OnExport();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Die Datei konnte nicht geschrieben werden.");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "missing" / "x.txt"));
}

// A disk that fills up while the export is written: the message, no file
// under the chosen name or a temporary one, and an earlier file kept whole.
TEST_F(ProtocolDialog, ExportToAFullDiskLeavesNoPartialFile)
{
    // Each line is exported as 91 bytes with its "\r\n", so 2000 lines make 182000 bytes, well
    // above the limit of 65536 used below.
    std::string lines;
    for (int i = 0; i < 2000; ++i)
        lines += line("01 03 2024", "10:00:00", "Otto", "INF", std::string(60, 'x'));
    // Written before the limit applies, since the log itself is larger than that.
    writeLog(lines);
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "new file");
        const auto target = home.path() / "full.txt";
        // Clears what an earlier round left, so that "new file" really starts without one.
        std::filesystem::remove(target);
        if (earlier)
            oxtest::writeFile(target.string(), std::string("earlier"));
        chooser.pathAnswers = {target.string()};
        // The message is checked inside the callback, whose 0 or 1 is passed out as the result.
        const int told = oxtest::runWithFileSizeLimit(64 * 1024, [&] {
            d.OnExport();
            return presenter.boxes.size() == 1 && presenter.boxes[0].text == "Die Datei konnte nicht geschrieben werden."
                       ? 0
                       : 1;
        });
        EXPECT_EQ(told, 0) << "the message naming the failure";
        // The target may exist only if it did before; a failed export must not create it.
        EXPECT_EQ(std::filesystem::exists(target), earlier);
        if (earlier) {
            EXPECT_EQ(oxtest::readFileString(target.string()), "earlier");
        }
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
    }
}

// "notes" typed: the export goes to "notes.txt", and a file of that name is
// replaced only when the user says so. The file is the user's alone.
TEST_F(ProtocolDialog, ExportAsksBeforeReplacingTheNameWithItsExtension)
{
    writeLog(line("01 03 2024", "10:00:00", "Otto", "INF", "eins"));
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    const auto notes = home.path() / "notes.txt";
    oxtest::writeFile(notes.string(), std::string("meine Notizen"));
    const std::string record = "INF\t01 03 2024\t10:00:00\tOtto\teins\r\n";
    // The user's answer and what the file must contain afterwards.
    struct Case {
        MsgAnswer answer;
        std::string content;
    };
    // "No" has to come first: it expects the old notes, which the round with "Yes" replaces.
    for (const Case& c : {Case{MsgAnswer::eNo, "meine Notizen"}, Case{MsgAnswer::eYes, record}}) {
        presenter.boxes.clear();
        presenter.answers = {c.answer};
        chooser.pathAnswers = {(home.path() / "notes").string()};
        d.OnExport();
        ASSERT_EQ(presenter.boxes.size(), 1u);
        // The question must name the path with its extension, as that is the file at stake and not
        // the name typed.
        EXPECT_NE(presenter.boxes[0].text.find(notes.string()), std::string::npos) << presenter.boxes[0].text;
        EXPECT_EQ(oxtest::readFileString(notes.string()), c.content);
    }
    EXPECT_EQ(chooser.calls.back().choice.defaultSuffix, "txt");
    EXPECT_EQ(std::filesystem::status(notes).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A page takes a header line and 80 rows, so 161 rows need three pages, the last holding one row.
// Printing pages 2 to 3 must give exactly two pictures.
TEST_F(ProtocolDialog, PrintsPagesTwoToThreeOf161Rows)
{
    std::string lines;
    for (int i = 1; i <= 161; ++i)
        lines += line("01 03 2024", "10:00:00", "Otto", "INF", "Zeile " + std::to_string(i));
    writeLog(lines);
    CDialogProtocol d(log);
    ASSERT_TRUE(d.OnInitDialog());
    PrintedPages printed;
    PrintedPages* sink = &printed;
    // Paints into pictures instead of a printer. The results live in printed, as the sink itself
    // is gone after the printing.
    d.pageSinkFactory = [&](QPrinter&) { return std::make_unique<ImageSink>(printed); };
    host.from = 2;
    host.to = 3;
    d.OnPrint();
    EXPECT_EQ(host.offeredLast, 3);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->documentName, QStringLiteral("Oxlen Druckauftrag"));
    ASSERT_EQ(sink->pages.size(), 2u);
    // The second page holds one row: below the header and that row the page
    // is white.
    auto inkBelow = [](const QImage& page, int y0) {
        for (int y = y0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (page.pixel(x, y) != qRgb(255, 255, 255))
                    return true;
        return false;
    };
    // 81 lines share the height of 1134 pixels, which gives 14 pixels a line.
    const int lineHeight = 1134 / 81;
    // Starts at 79 * 14 = 1106, so ink here means that the full page is used down to its last
    // lines.
    EXPECT_TRUE(inkBelow(sink->pages[0], 79 * lineHeight));
    EXPECT_TRUE(inkBelow(sink->pages[1], lineHeight + 1));
    // Header and one row end at 2 * 14 = 28; the 2 extra pixels leave room for a stroke on the
    // edge.
    EXPECT_FALSE(inkBelow(sink->pages[1], 2 * lineHeight + 2));
    EXPECT_TRUE(presenter.boxes.empty());
}

class ProtocolDialogPlanted : public ProtocolDialog, public ::testing::WithParamInterface<oxtest::PlantedCase> {};

// A FIFO, a directory or a link in place of the log: the viewer shows
// nothing through it and says why events are not kept.
TEST_P(ProtocolDialogPlanted, EndsTheDialogNamingWhatStandsThere)
{
    const std::string path = (home.path() / "LogFile.txt").string();
    const oxtest::PlantedFile planted(GetParam().kind, path, (home.path() / "victim.txt").string(),
                                      line("01 03 2024", "10:00:00", "Otto", "INF", "fremd"));
    ASSERT_TRUE(planted.ok());
    CDialogProtocol d(log);
    // The dialog must end by itself with a cancel; nobody is there to close it.
    EXPECT_EQ(d.DoModal(), kDialogCancel);
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Das Protokoll kann weder gelesen noch geschrieben werden, Ereignisse werden "
                                       "nicht gespeichert:\n" +
                                           path + " " + CProtocolFile::refusal(path));
    // The text above is built with refusal() itself and would match whatever that returns. This
    // line checks independently that the reason fits the kind of file planted.
    EXPECT_NE(presenter.boxes[0].text.find(GetParam().told), std::string::npos);
}

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ProtocolDialogPlanted, ::testing::ValuesIn(oxtest::kPlantedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolDialog, TheProgramHostProvidesTheViewer)
{
    // The real host, not the scripted one of the fixture, because its own list of dialogs is under
    // test.
    CProgramDialogHost programHost;
    EXPECT_TRUE(programHost.Provides(HostDialog::Protocol));
    EXPECT_TRUE(programHost.Provides(HostDialog::SaveFile));
    EXPECT_TRUE(programHost.Provides(HostDialog::UserManagementSheet));
    EXPECT_TRUE(programHost.Provides(HostDialog::Presets));
    EXPECT_TRUE(programHost.Provides(HostDialog::ConfigurationSheet));
}

} // namespace

}  // namespace dialog_protocol_test
