// The recorder import: settings section, text and XML readers, merge,
// the import dialog offscreen and the database import over SQLite.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/text/TranslationTable.h"
#include "RecordingPresenter.h"
#include "core/tree/DataTree.h"
#include "core/tree/NodePool.h"
#include "core/services/EventLogHook.h"
#include "core/tree/RecorderEntry.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeNode.h"
#include "dialogs/config/RecorderChecks.h"
#include "dialogs/config/RecorderImportData.h"
#include "dialogs/config/RecorderImportDlg.h"
#include "platform/kernel/Mutex.h"
#include "support/RecorderTreeFixture.h"
#include "support/TestSupport.h"

namespace recorder_import_test {

namespace {

// `count` new recorders, a line each: "N<i>;10.2.<i / 250>.<i % 250>".
std::string newRecorderLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "N" + std::to_string(i) + ";10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
    return text;
}

using namespace ox;
using Lock = oxp::ScopedLock<CDataTree>;

// ---- settings

struct SettingsCase {
    const char* name;
    const char* text; // null: no oxlen.xml
    int result;
    int32_t kind;
    bool groups;
    bool nat;
    bool syntax;
    const char* missing;
};

#define SECTION(body) "<OXLEN><X/><RECORDER_IMPORT>" body "</RECORDER_IMPORT></OXLEN>"
#define DB_KEYS "<DBCONNECTSTRING>Driver=QSQLITE;Database=/x.db</DBCONNECTSTRING><SQL1>s1</SQL1>" \
                "<SQL2>select * from c where r=%d</SQL2><SQL3>s3</SQL3>"

const SettingsCase kSettings[] = {
    {"no file", nullptr, 0, eRI_FromFile, false, false, false, ""},
    {"not well-formed", "<OXLEN><RECORDER_IMPORT>\n</OXLEN>", -1, eRI_FromFile, false, false, true, ""},
    {"no section", "<OXLEN><OTHER/></OXLEN>", 0, eRI_FromFile, false, false, false, ""},
    {"ja between blanks", SECTION("<USEDB>  ja </USEDB>" DB_KEYS), 1, eRI_FromDatabase, false, false, false, ""},
    {"true is no flag", SECTION("<USEDB>true</USEDB>" DB_KEYS), 0, eRI_FromFile, false, false, false, ""},
    {"nat On", SECTION("<USE_NATNETWORK>On</USE_NATNETWORK><USEDB>0</USEDB>"), 0, eRI_FromFile, false, true, false, ""},
    {"groups without db", SECTION("<USEDB>0</USEDB><USE_USERGROUPS>1</USE_USERGROUPS>"), 0, eRI_FromFile, true, false,
     false, ""},
    {"usedb missing", SECTION("<SQL1>x</SQL1>"), -1, eRI_FromFile, false, false, false, "USEDB"},
    {"sql2 missing", SECTION("<USEDB>YES</USEDB><DBCONNECTSTRING>c</DBCONNECTSTRING><SQL1>a</SQL1><SQL3>b</SQL3>"), -1,
     eRI_FromFile, false, false, false, "SQL2"},
    {"sql2 with %s", SECTION("<USEDB>1</USEDB><DBCONNECTSTRING>c</DBCONNECTSTRING><SQL1>a</SQL1>"
                             "<SQL2>where r='%s'</SQL2><SQL3>b</SQL3>"),
     -1, eRI_FromFile, false, false, false, "SQL2"},
    {"sql2 two ids", SECTION("<USEDB>1</USEDB><DBCONNECTSTRING>c</DBCONNECTSTRING><SQL1>a</SQL1>"
                             "<SQL2>%d %i</SQL2><SQL3>b</SQL3>"),
     -1, eRI_FromFile, false, false, false, "SQL2"},
    {"sql3 missing", SECTION("<USEDB>1</USEDB><DBCONNECTSTRING>c</DBCONNECTSTRING><SQL1>a</SQL1><SQL2>%d</SQL2>"), -1,
     eRI_FromFile, false, false, false, "SQL3"},
    {"sql4 without sql5", SECTION("<USEDB>1</USEDB>" DB_KEYS "<SQL4>u</SQL4>"), -1, eRI_FromFile, false, false, false,
     "SQL5"},
    {"sql4 and sql5", SECTION("<USEDB>1</USEDB>" DB_KEYS "<SQL4>u</SQL4><SQL5>g</SQL5>"), 1, eRI_FromDatabase, false,
     false, false, ""},
};

TEST(RecorderImportSettings, SectionTable)
{
    for (const SettingsCase& c : kSettings) {
        ImportSettings s;
        ImportReport report;
        const std::string text = c.text ? c.text : "";
        EXPECT_EQ(ReadImportSettings(c.text ? &text : nullptr, s, report), c.result) << c.name;
        EXPECT_EQ(s.sourceKind, c.kind) << c.name;
        EXPECT_EQ(s.useUserGroups, c.groups) << c.name;
        EXPECT_EQ(s.useNatNetwork, c.nat) << c.name;
        EXPECT_EQ(report.syntax, c.syntax) << c.name;
        EXPECT_EQ(report.missingKey, c.missing) << c.name;
    }
    ImportSettings s;
    ImportReport report;
    const std::string text = SECTION("<USEDB>1</USEDB>" DB_KEYS);
    ASSERT_EQ(ReadImportSettings(&text, s, report), 1);
    EXPECT_EQ(s.dbConnectString, "Driver=QSQLITE;Database=/x.db");
    EXPECT_EQ(FillRecorderStatement(s.sql2, 42), "select * from c where r=42");
    EXPECT_EQ(FillRecorderStatement("%d%%", 7), "7%");
}

struct Logged {
    Logged()
    {
        setEventLogWriter([this](const char* kind, const char* text) { entries.push_back(std::string(kind) + " " + text); });
    }
    ~Logged() { setEventLogWriter({}); }
    std::vector<std::string> entries;
};

TEST(RecorderImportSettings, ReportsGoToABoxAndTheEventLog)
{
    dialogtest::RecordingPresenter presenter;
    Logged log;
    CDataTree tree;
    CDialogRecorderImport dlg(tree);
    const std::string broken = "<OXLEN>";
    EXPECT_EQ(dlg.readImportSettingsFrom(&broken), -1);
    const std::string noSql2 = SECTION("<USEDB>1</USEDB><DBCONNECTSTRING>c</DBCONNECTSTRING><SQL1>a</SQL1>");
    EXPECT_EQ(dlg.readImportSettingsFrom(&noSql2), -1);
    ASSERT_EQ(presenter.boxes.size(), 2u);
    EXPECT_EQ(presenter.boxes[0].text, "Syntax Fehler in oxlen.xml");
    EXPECT_EQ(presenter.boxes[0].title, "Fehler");
    EXPECT_EQ(presenter.boxes[0].icon, MsgIcon::eWarning);
    EXPECT_EQ(presenter.boxes[1].text, "Fehler in oxlen.xml:\nSQL2 konnte nicht in Sektion RECORDER_IMPORT gefunden werden.");
    EXPECT_EQ(log.entries, (std::vector<std::string>{
                               "ERR Recorder Import - Syntax Fehler in oxlen.xml",
                               "ERR Recorder Import - Fehler in oxlen.xml:SQL2 konnte nicht in Sektion RECORDER_IMPORT "
                               "gefunden werden.",
                           }));
}

// ---- readers

TEST(RecorderImportText, DottedNumbers)
{
    for (const char* good : {"192.168.0.1", "1..2.", "...", "10.0.0.999999"})
        EXPECT_TRUE(isDottedNumber(good)) << good;
    for (const char* bad : {"192.168.1", "a.b.c.d", "1.2.3.4.5", "1.2.3.x", ""})
        EXPECT_FALSE(isDottedNumber(bad)) << bad;
}

TEST(RecorderImportText, LinesBecomeRecordsInDescendingOrder)
{
    ImportList list;
    const std::string text = "Nord;10.0.0.1\r\n"
                             "\n"
                             "Kuppel;10.0.0.2;1;geheim;mehr\n"
                             "ohne Adresse\n"
                             "Lager;10.0.0;Tor;10.0.0.9\n"
                             "Nord;10.0.0.1;0;zwei";
    // The line with the short address is skipped whole.
    EXPECT_EQ(ReadImportTextFile(list, text, eRI_Add), 3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Kuppel");
    EXPECT_EQ(list[0].pelcoDome, 1);
    EXPECT_EQ(list[0].password, "geheim");
    // Equal keys: the later line stands first.
    EXPECT_EQ(list[1].name, "Nord");
    EXPECT_EQ(list[1].password, "zwei");
    EXPECT_EQ(list[1].index, 2);
    EXPECT_EQ(list[2].password, "");
    EXPECT_EQ(list[2].pelcoDome, 0);
    EXPECT_EQ(list[2].userGroups, -1);
    for (const CImportRecorder& r : list)
        EXPECT_EQ(r.action, eRI_Add);
}

struct LineCase {
    const char* what;
    std::string line;
    const char* name; // null: refused
    const char* ip;
};

TEST(RecorderImportText, NamesAndAddressesPassTheEditorsChecks)
{
    const std::string longest(kMaxRecorderNameBytes, 'x');
    const LineCase cases[] = {
        {"blanks around", "  Halle \t;10.0.0.1", "Halle", "10.0.0.1"},
        {"empty", ";10.0.0.1", nullptr, nullptr},
        {"only blanks", "   ;10.0.0.1", nullptr, nullptr},
        {"NUL inside", std::string("A\0B;10.0.0.1", 12), nullptr, nullptr},
        {"tab inside", "A\tB;10.0.0.1", nullptr, nullptr},
        {"escape", "A\x1b[2J;10.0.0.1", nullptr, nullptr},
        {"percent", "Percent%s%n%x;10.0.0.1", nullptr, nullptr},
        {"longest", longest + ";10.0.0.1", longest.c_str(), "10.0.0.1"},
        {"too long", longest + "y;10.0.0.1", nullptr, nullptr},
        {"umlaut", "K\xc3\xbc" "che;10.0.0.1", "K\xc3\xbc" "che", "10.0.0.1"},
        {"huge group", "A;999999999999.1.1.1", nullptr, nullptr},
        {"only dots", "A;...", nullptr, nullptr},
        {"256", "A;10.0.0.256", nullptr, nullptr},
        {"leading zeros", "A;192.168.001.010", "A", "192.168.1.10"},
        // Host names the recorder editor takes are taken here too.
        {"host name", "Halle;nvr-1.lager.local", "Halle", "nvr-1.lager.local"},
        {"host of one label", "Halle;nvr_1", "Halle", "nvr_1"},
        {"host with a port", "Halle;nvr.local:30000", nullptr, nullptr},
        {"host with a blank", "Halle;nvr local", nullptr, nullptr},
        // A refused line is skipped whole: none of its later fields
        // becomes a recorder.
        {"short address", "ShortIp;1.2.3;0;pw", nullptr, nullptr},
        {"empty address", "EmptyAddr;;0;pw", nullptr, nullptr},
        {"address field ends the line", "ShortIp;1.2.3", nullptr, nullptr},
        {"later fields a record", "Bad;1.2;Tor;10.0.0.9;0;pw", nullptr, nullptr},
        {"refused name", ";10.0.0.1;Tor;10.0.0.9", nullptr, nullptr},
    };
    for (const LineCase& c : cases) {
        ImportList list;
        int refused = 0;
        const int read = ReadImportTextFile(list, c.line, eRI_Add, &refused);
        if (!c.name) {
            EXPECT_EQ(read, 0) << c.what;
            EXPECT_TRUE(list.empty()) << c.what;
            EXPECT_EQ(refused, 1) << c.what;
            continue;
        }
        ASSERT_EQ(list.size(), 1u) << c.what;
        EXPECT_EQ(refused, 0) << c.what;
        EXPECT_EQ(list[0].name, c.name) << c.what;
        EXPECT_EQ(list[0].ip, c.ip) << c.what;
    }
    // A refused line does not stop the reading; it counts once.
    ImportList list;
    int refused = 0;
    EXPECT_EQ(ReadImportTextFile(list, ";10.0.0.1\nLager;10.0.0;Tor;10.0.0.9\nB%n;10.0.0.2\nOk;10.0.0.3", eRI_Add, &refused),
              1);
    EXPECT_EQ(refused, 3);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Ok");
    ImportList xml;
    refused = 0;
    EXPECT_EQ(ReadImportXmlFile(xml,
                                "<L><RECORDER NAME=\" \" IP=\"10.0.0.1\"/><RECORDER NAME=\"A\" IP=\"...\"/>"
                                "<RECORDER NAME=\" B \" IP=\"10.0.0.002\"/><RECORDER NAME=\"H\" IP=\"nvr.local\"/></L>",
                                false, &refused),
              2);
    EXPECT_EQ(refused, 2);
    ASSERT_EQ(xml.size(), 2u);
    EXPECT_EQ(xml[1].name, "B");
    EXPECT_EQ(xml[1].ip, "10.0.0.2");
    EXPECT_EQ(xml[0].ip, "nvr.local");
}

TEST(RecorderImportText, Windows1252IsReadWhenNotUtf8)
{
    EXPECT_EQ(ImportFileText("K\xfc" "che"), "K\xc3\xbc" "che");
    EXPECT_EQ(ImportFileText("K\xc3\xbc" "che"), "K\xc3\xbc" "che");
}

TEST(RecorderImportXml, RecordersAndCameras)
{
    const std::string text = "<IMPORT>\n"
                             "<RECORDER NAME=\"A\" IP=\"10.0.0.1\" USERGROUPS=\"0000000100000002\" UserName=\"op\">"
                             "<CAMERA NAME=\"eins\" RECCAMID=\"1\" DOMEID=\"3\" COMPORT=\"2\" PROTOCOL=\"Pelco\"/>"
                             "<OTHER/>"
                             "<CAMERA RECCAMID=\"4\"/>"
                             "<CAMERA NAME=\"null\" RECCAMID=\"0\"/>"
                             "<CAMERA NAME=\"riesig\" RECCAMID=\"100000000\"/>"
                             "</RECORDER>\n"
                             "<!-- note -->"
                             "<RECORDER IP=\"10.0.0.2\" USERGROUPS=\"0000000AFFFFFFFF\"/>"
                             "<RECORDER NAME=\"C\" USERGROUPS=\"12\"/>"
                             "</IMPORT>";
    ImportList list;
    // The last RECORDER has no address: refused, not made a recorder at
    // 0.0.0.0.
    int refused = 0;
    ASSERT_EQ(ReadImportXmlFile(list, text, true, &refused), 2);
    EXPECT_EQ(refused, 1);
    ASSERT_EQ(list.size(), 2u);
    const CImportRecorder& b = list[0]; // 10.0.0.2
    EXPECT_EQ(b.name, "Recorder");
    EXPECT_EQ(b.password, kDefaultRecorderPassword);
    EXPECT_EQ(b.userGroups, static_cast<int64_t>(0x0000000AFFFFFFFFULL));
    EXPECT_EQ(b.index, 2); // its element among all children
    const CImportRecorder& a = list[1];
    EXPECT_EQ(a.userGroups, static_cast<int64_t>(0x0000000100000002ULL));
    EXPECT_EQ(a.userName, "op");
    ASSERT_EQ(a.cameras.size(), 2u); // numbers 0 and 100000000 skipped
    EXPECT_EQ(a.cameras[0].name, "Camera2");
    EXPECT_EQ(a.cameras[0].number, 4);
    EXPECT_EQ(a.cameras[1].domeId, 3);
    EXPECT_EQ(a.cameras[1].comPort, 2);
    EXPECT_EQ(a.cameras[1].action, eRI_Delete);
    ImportList none;
    EXPECT_EQ(ReadImportXmlFile(none, "<IMPORT><RECORDER></IMPORT>", false), -1);
}

// The file is parsed once: well-formed XML is an XML file, anything else
// a text file; an XML file beyond the limits of a parse, or with a bad
// character reference, is refused with its line before its nodes are
// made; a stop ends the reading with nothing kept.
TEST(RecorderImportFile, OneParseDecidesAndBoundsTheCost)
{
    std::string manyElements = "<L>\n<RECORDER NAME=\"A\" IP=\"10.0.0.1\">\n";
    for (size_t i = 0; i < kMaxImportXmlItems; ++i)
        manyElements += "<x/>";
    manyElements += "\n</RECORDER>\n</L>";
    const std::string longValue =
        "<L>\n\n<RECORDER NAME=\"" + std::string(kMaxImportXmlValueBytes + 1, 'n') + "\" IP=\"10.0.0.1\"/></L>";
    std::string deep = "<L>";
    for (int i = 0; i <= kMaxImportXmlDepth; ++i)
        deep += "<d>";
    for (int i = 0; i <= kMaxImportXmlDepth; ++i)
        deep += "</d>";
    deep += "</L>";
    struct Case {
        const char* what;
        std::string text;
        bool stop;
        int32_t kind;
        int count;
        int errorLine;
    };
    const Case cases[] = {
        {"text", "A;10.0.0.1\nB;nvr.local\n", false, eRI_FromFile, 2, 0},
        {"XML", "<L><RECORDER NAME=\"A\" IP=\"10.0.0.1\"/></L>", false, eRI_FromXmlFile, 1, 0},
        {"not well-formed XML is text", "<L><RECORDER NAME=\"A\" IP=\"10.0.0.1\"></L>\nB;10.0.0.2\n", false,
         eRI_FromFile, 1, 0},
        {"one element too many", manyElements, false, eRI_FromXmlFile, kImportXmlTooLarge, 3},
        {"a value too long", longValue, false, eRI_FromXmlFile, kImportXmlTooLarge, 3},
        {"nested too deep", deep, false, eRI_FromXmlFile, kImportXmlTooLarge, 1},
        {"bad reference", "<L>\n<RECORDER NAME=\"&#1;\" IP=\"10.0.0.1\"/></L>", false, eRI_FromXmlFile, -1, 2},
        {"stopped XML", manyElements, true, eRI_FromFile, kImportStopped, 0},
        {"stopped text", "A;10.0.0.1\n", true, eRI_FromFile, kImportStopped, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImportList list;
        std::atomic<bool> stop{c.stop};
        const ImportFileRead read = ReadImportFileText(list, c.text, false, &stop);
        EXPECT_EQ(read.count, c.count);
        EXPECT_EQ(read.errorLine, c.errorLine);
        if (c.count >= 0) {
            EXPECT_EQ(list.size(), static_cast<size_t>(c.count));
        } else {
            EXPECT_TRUE(list.empty());
        }
        EXPECT_EQ(read.sourceKind, c.kind);
    }
}

namespace {

// The process's peak resident memory, and its reset to the present.
int64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

} // namespace

// A 60 MB XML file of one recorder (under the 64 MB cap), once beyond the
// limits of a parse (refused with its line) and once just within them
// (read): the reading takes no more memory than the limits allow, about
// 200 MB besides the file's text (170 to 190 MB here; the bound leaves the
// allocator some room).
TEST(RecorderImportFile, ASixtyMegabyteXmlFileStaysWithinTheStatedMemory)
{
    constexpr size_t kFileBytes = 60u << 20;
    constexpr int64_t kBoundBytes = int64_t{240} << 20;
    const std::string name(120, 'k');
    const struct {
        const char* what;
        std::string camera; // one line, repeated up to the size
        int count;
    } cases[] = {
        {"beyond the limits", "<CAMERA RECCAMID=\"1\"/>\n", kImportXmlTooLarge},
        {"within the limits", "<CAMERA NAME=\"" + name + "\"/>\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "<IMPORT>\n<RECORDER NAME=\"Gross\" IP=\"10.4.0.1\">\n";
        text.reserve(kFileBytes + 64);
        while (text.size() + c.camera.size() + 32 < kFileBytes)
            text += c.camera;
        text += "</RECORDER>\n</IMPORT>\n";
        ASSERT_LT(text.size(), kMaxImportFileBytes);
        ImportList list;
        if (!resetPeakResident())
            GTEST_SKIP() << "the peak of resident memory cannot be reset here";
        const int64_t before = peakResidentBytes();
        const ImportFileRead read = ReadImportFileText(list, text, false, nullptr);
        const int64_t grown = peakResidentBytes() - before;
        EXPECT_EQ(read.sourceKind, eRI_FromXmlFile);
        EXPECT_EQ(read.count, c.count);
        EXPECT_EQ(read.errorLine > 0, c.count == kImportXmlTooLarge) << read.errorLine;
        // A sanitizer build keeps freed memory aside and pads every block.
        if (oxtest::waitFactor() == 1) {
            EXPECT_LE(grown, kBoundBytes) << grown / (1 << 20) << " MB";
        }
        std::printf("%s: %zu MB read, %lld MB more at the peak\n", c.what, text.size() >> 20,
                    static_cast<long long>(grown >> 20));
    }
}

// Refused records are named by their text line or their RECORDER element.
TEST(RecorderImportFile, RefusalsAreNamedByTheirLine)
{
    ImportList text;
    const ImportFileRead lines = ReadImportFileText(text, "A;10.0.0.1\n;10.0.0.2\nB;10.0.0\nC;1.2.3.256\nD;nvr\n", false);
    EXPECT_EQ(lines.count, 2);
    EXPECT_EQ(lines.refused, 3);
    EXPECT_EQ(lines.refusedLines, (std::vector<int>{2, 3, 4}));
    ImportList xml;
    const ImportFileRead elements = ReadImportFileText(
        xml, "<L><RECORDER/><OTHER/><RECORDER NAME=\"A\" IP=\"10.0.0.1\"/><RECORDER NAME=\"%n\" IP=\"10.0.0.2\"/></L>",
        false);
    EXPECT_EQ(elements.count, 1);
    EXPECT_EQ(elements.refused, 2);
    EXPECT_EQ(elements.refusedLines, (std::vector<int>{1, 3}));
}

namespace {

// Counts the bytes the passes over a file's whole text go through (on the
// reading's thread), and asks for the stop once `stopAt` of them are gone
// through; the bytes counted after that are those a stop did not spare.
struct PassMeter {
    PassMeter(size_t stopAt, std::function<void()> askStop) : m_stopAt(stopAt), m_askStop(std::move(askStop))
    {
        SetImportPassHook([this](size_t bytes) {
            if (asked)
                afterStop += bytes;
            total += bytes;
            if (!asked && total >= m_stopAt) {
                asked = true;
                m_askStop();
            }
        });
    }
    ~PassMeter() { SetImportPassHook({}); }
    PassMeter(const PassMeter&) = delete;
    PassMeter& operator=(const PassMeter&) = delete;

    size_t total = 0;
    size_t afterStop = 0;
    bool asked = false;

private:
    size_t m_stopAt;
    std::function<void()> m_askStop;
};

// A text file of at least `bytes`: refused lines, a good one among every
// thousand.
std::string mostlyRefusedLines(size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += i % 1000 == 0 ? "Gut " + std::to_string(i) + ";10.3." + std::to_string(i / 1000 % 250) + ".1;0;pw\n"
                              : "Anl" + std::to_string(i) + ";999." + std::to_string(i % 250) + ".0.1\n";
    return text;
}

} // namespace

// Each pass over a file's whole text looks at the stop after every block:
// a stop asked for at a chosen offset ends the encoding's check, the
// conversion from Windows-1252 and the joining of the lines there, with
// nothing gone through after it. Unstopped, a text file is gone through
// once (joined for the XML parse), not a second time for the line of the
// XML parse's error.
TEST(RecorderImportFile, AStopInAPassOverTheWholeTextEndsItThere)
{
    const std::string lines = mostlyRefusedLines(8 * kImportPassBlockBytes);
    const std::string cp1252 = "M\xe4rz;10.2.0.2\n" + lines;
    const struct {
        const char* what;
        const std::string& text;
        bool records; // read to records, else only to the program's text
    } cases[] = {
        {"the encoding's check", lines, false},
        {"the conversion from Windows-1252", cp1252, false},
        {"the joining of the lines", lines, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> stop{false};
        const PassMeter meter(3 * kImportPassBlockBytes, [&stop] { stop = true; });
        if (c.records) {
            ImportList list;
            EXPECT_EQ(ReadImportFileText(list, c.text, false, &stop).count, kImportStopped);
            EXPECT_TRUE(list.empty());
        } else {
            ImportFileText(c.text, &stop);
        }
        EXPECT_TRUE(meter.asked);
        EXPECT_EQ(meter.afterStop, 0u) << meter.afterStop / kImportPassBlockBytes << " blocks after the stop";
    }
    // A heading in angle brackets: as XML the text is not well-formed
    // only at its end.
    const std::string headed = "<Name>;<Adresse>;<Dome>;<Passwort>\n" + lines;
    const PassMeter meter(SIZE_MAX, [] {});
    ImportList list;
    const ImportFileRead read = ReadImportFileText(list, headed, false);
    EXPECT_EQ(read.sourceKind, eRI_FromFile);
    EXPECT_EQ(read.errorLine, 0);
    EXPECT_GT(read.count, 100);
    EXPECT_EQ(meter.total, headed.size());
}

// ---- merge

class MergeTest : public RecorderTreeFixture {
    std::chrono::steady_clock::time_point m_now;

protected:
    CTreeNode* entry(const char* name, const char* ip, std::initializer_list<std::pair<const char*, int>> cameras = {},
                     const char* password = "pw")
    {
        CTreeNode* e = recorder(name, cameras);
        Lock lock(tree);
        e->child("IP")->setText(ip);
        e->child("Password")->setText(password);
        return e;
    }
    CTreeNode* list() { return findNodeByPath(tree.root(), "Programm/RecorderList"); }
    // A clock that moves on by `step` at each reading; the writing reads it
    // when a slice begins and after each record.
    ImportClock steppingClock(std::chrono::steady_clock::duration step)
    {
        m_now = {};
        return [this, step] { return m_now += step; };
    }
    // A slice holds 1,000 records.
    ImportClock recordClock() { return steppingClock(std::chrono::microseconds(kImportSliceTime) / 1000); }
    // The list as the settings file holds it.
    std::vector<uint8_t> listImage()
    {
        Lock lock(tree);
        std::vector<uint8_t> out;
        EXPECT_TRUE(tree.writeImage(out, list()));
        return out;
    }
    size_t nodesPerEntry()
    {
        Lock lock(tree);
        return CDataTree::itemNodeCount(list());
    }
    size_t nodesPerCamera()
    {
        Lock lock(tree);
        return CDataTree::itemNodeCount(list()->getTemplate()->child("CameraList"));
    }
    std::vector<std::string> names()
    {
        Lock lock(tree);
        std::vector<std::string> out;
        for (int i = 0; i < list()->childCount(); ++i)
            out.push_back(list()->childAt(i)->child("Name")->getText());
        return out;
    }
    // Each camera as "name/active/protocol/id/port".
    std::vector<std::string> cameras(const char* name)
    {
        Lock lock(tree);
        std::vector<std::string> out;
        CTreeNode* e = list()->FindNodeByChildText("Name", name);
        for (int i = 0; e && i < e->child("CameraList")->childCount(); ++i) {
            CTreeNode* c = e->child("CameraList")->childAt(i);
            out.push_back(std::string(c->child("Name")->getText()) + "/" + std::to_string(c->child("Active")->getInt()) +
                          "/" + c->child("SerialCommandFile")->getText() + "/" +
                          std::to_string(c->child("SerialCommandID")->getInt()) + "/" +
                          std::to_string(c->child("RecorderComPort")->getInt()));
        }
        return out;
    }
    ImportCounters merge(ImportList& records, bool fileMode, bool groups = false)
    {
        {
            Lock lock(tree);
            AddTreeEntries(records, list(), !fileMode);
        }
        ImportCounters counters;
        DiffImportRecords(records, counters, fileMode, groups);
        return counters;
    }
    static CImportRecorder rec(const char* name, const char* ip, std::vector<std::pair<int, const char*>> cams = {},
                               const char* password = "pw")
    {
        CImportRecorder r;
        r.name = name;
        r.ip = ip;
        r.password = password;
        r.action = eRI_Add;
        for (const auto& [number, camName] : cams) {
            CImportCamera c;
            c.number = number;
            c.name = camName;
            InsertImportCamera(r.cameras, c);
        }
        return r;
    }
    static std::string actions(const ImportList& list)
    {
        std::string out;
        for (const CImportRecorder& r : list)
            out += r.name + ":" + std::to_string(r.action) + " ";
        return out;
    }
};

TEST_F(MergeTest, EqualImportLeavesNothingAndWritesOnlyTheStamp)
{
    entry("A", "10.0.0.1", {{"k1", 1}});
    ImportList records;
    InsertImportRecord(records, rec("A", "10.0.0.1", {{1, "k1"}}));
    const ImportCounters c = merge(records, false);
    EXPECT_TRUE(records.empty()) << actions(records);
    EXPECT_EQ(c.deletions + c.changes + c.newRecorders, 0);
}

struct DeletionCase {
    bool box;
    std::vector<std::string> left;
};

TEST_F(MergeTest, DeletionsOnlyWithTheBox)
{
    for (const DeletionCase& d : {DeletionCase{false, {"A", "B"}}, DeletionCase{true, {"A"}}}) {
        {
            Lock lock(tree);
            list()->removeAllChildren();
        }
        entry("A", "10.0.0.1");
        entry("B", "10.0.0.2");
        ImportList records;
        InsertImportRecord(records, rec("A", "10.0.0.1"));
        const ImportCounters c = merge(records, true);
        EXPECT_EQ(c.deletions, 1);
        ApplyImportChanges(tree, records, true, {}, d.box);
        EXPECT_EQ(names(), d.left) << d.box;
    }
}

TEST_F(MergeTest, ARenameIsADeletionAndANewRecorder)
{
    entry("Alt", "10.0.0.1");
    ImportList records;
    InsertImportRecord(records, rec("Neu", "10.0.0.1"));
    const ImportCounters c = merge(records, true);
    EXPECT_EQ(c.deletions, 1);
    EXPECT_EQ(c.newRecorders, 1);
    EXPECT_EQ(c.changes, 0);
    ApplyImportChanges(tree, records, true, {}, true);
    EXPECT_EQ(names(), std::vector<std::string>{"Neu"});
}

TEST_F(MergeTest, UserGroupsOffIgnoresMasksAndWritesAll)
{
    entry("A", "10.0.0.1");
    ImportList records;
    CImportRecorder r = rec("A", "10.0.0.1");
    r.userGroups = 5;
    InsertImportRecord(records, r);
    EXPECT_EQ(merge(records, false).changes, 0);
    ImportList again;
    r.password = "neu";
    InsertImportRecord(again, r);
    EXPECT_EQ(merge(again, false).changes, 1);
    ApplyImportChanges(tree, again, false, {}, false);
    Lock lock(tree);
    CTreeNode* e = list()->FindNodeByChildText("Name", "A");
    EXPECT_EQ(e->child("UserGroups")->getInt64(), -1);
    EXPECT_EQ(std::string(e->child("Password")->getText()), "neu");
}

struct CameraCase {
    const char* name;
    std::vector<std::pair<const char*, int>> tree;
    std::vector<std::pair<int, const char*>> imported;
    std::vector<std::string> after;
};

TEST_F(MergeTest, CameraTable)
{
    const CameraCase cases[] = {
        {"8 against 4",
         {{"c1", 1}, {"c2", 1}, {"c3", 1}, {"c4", 1}, {"c5", 1}, {"c6", 1}, {"c7", 1}, {"c8", 1}},
         {{1, "c1"}, {2, "c2"}, {3, "c3"}, {4, "neu4"}},
         {"c1/1//0/0", "c2/1//0/0", "c3/1//0/0", "neu4/1//0/0"}},
        {"1 2 3 against 1 3", {{"c1", 1}, {"c2", 1}, {"c3", 1}}, {{1, "c1"}, {3, "drei"}},
         {"c1/1//0/0", "c2/1//0/0", "drei/1//0/0"}},
        {"add at 5", {{"c1", 1}}, {{1, "c1"}, {5, "fuenf"}},
         {"c1/1//0/0", "/0//0/0", "/0//0/0", "/0//0/0", "fuenf/1//0/0"}},
        // The new camera takes its own number; one filler fills the hole.
        {"1 to 4 plus 1 and 6", {{"c1", 1}, {"c2", 1}, {"c3", 1}, {"c4", 1}}, {{1, "c1"}, {6, "sechs"}},
         {"c1/1//0/0", "c2/1//0/0", "c3/1//0/0", "c4/1//0/0", "/0//0/0", "sechs/1//0/0"}},
    };
    for (const CameraCase& c : cases) {
        {
            Lock lock(tree);
            list()->removeAllChildren();
        }
        CTreeNode* e = recorder("A", {});
        {
            Lock lock(tree);
            e->child("IP")->setText("10.0.0.1");
            e->child("Password")->setText("pw");
            for (const auto& [name, active] : c.tree) {
                CTreeNode* item = tree.createNumberedChild(e->child("CameraList"), 0);
                item->child("Name")->setText(name);
                item->child("Active")->setInt(active);
            }
        }
        ImportList records;
        InsertImportRecord(records, rec("A", "10.0.0.1", c.imported));
        EXPECT_EQ(merge(records, false).changes, 1) << c.name;
        ApplyImportChanges(tree, records, false, {}, false);
        EXPECT_EQ(cameras("A"), c.after) << c.name;
        // The same import again changes nothing.
        ImportList again;
        InsertImportRecord(again, rec("A", "10.0.0.1", c.imported));
        const ImportCounters second = merge(again, false);
        EXPECT_EQ(second.changes + second.deletions + second.newRecorders, 0) << c.name << ": " << actions(again);
        EXPECT_TRUE(again.empty()) << c.name;
        ApplyImportChanges(tree, again, false, {}, true);
        EXPECT_EQ(cameras("A"), c.after) << c.name;
    }
}

TEST_F(MergeTest, NewRecorderGetsFillersAndTheDomeGetsPelco)
{
    ImportList records;
    InsertImportRecord(records, rec("Neu", "10.0.0.5", {{2, "zwei"}, {5, "fuenf"}}));
    EXPECT_EQ(merge(records, false).newRecorders, 1);
    ImportSettings nat;
    nat.useNatNetwork = true;
    ApplyImportChanges(tree, records, false, nat, false);
    EXPECT_EQ(cameras("Neu"), (std::vector<std::string>{"/0//0/0", "zwei/1//0/0", "/0//0/0", "/0//0/0", "fuenf/1//0/0"}));
    {
        Lock lock(tree);
        EXPECT_EQ(list()->FindNodeByChildText("Name", "Neu")->child("isNATNetwork")->getInt(), 1);
    }
    ImportList text;
    ASSERT_EQ(ReadImportTextFile(text, "Kuppel;10.0.0.7;1", eRI_Add), 1);
    merge(text, true);
    ApplyImportChanges(tree, text, true, {}, false);
    EXPECT_EQ(cameras("Kuppel"), std::vector<std::string>{"0/1/Pelco/1/0"});
    Lock lock(tree);
    EXPECT_EQ(std::string(list()->FindNodeByChildText("Name", "Kuppel")->child("Password")->getText()),
              kDefaultRecorderPassword);
}

TEST_F(MergeTest, OnlyTheNamedOfTwoSharingAnAddressIsDeleted)
{
    entry("Erster", "10.0.0.1");
    entry("Zweiter", "10.0.0.1");
    ImportList records;
    InsertImportRecord(records, rec("Erster", "10.0.0.1"));
    EXPECT_EQ(merge(records, true).deletions, 1);
    ApplyImportChanges(tree, records, true, {}, true);
    EXPECT_EQ(names(), std::vector<std::string>{"Erster"});
}

TEST_F(MergeTest, OfTwoNewRecordsWithOneNameOnlyTheLastReadIsAdded)
{
    ImportList records;
    ASSERT_EQ(ReadImportTextFile(records, "Neu;10.0.0.3;0;erst\nNeu;10.0.0.3;0;zuletzt\n", eRI_Add), 2);
    EXPECT_EQ(merge(records, true).newRecorders, 1);
    ApplyImportChanges(tree, records, true, {}, false);
    EXPECT_EQ(names(), std::vector<std::string>{"Neu"});
    Lock lock(tree);
    EXPECT_EQ(std::string(list()->childAt(0)->child("Password")->getText()), "zuletzt");
}

// With a progress the records are written in slices, each under its own
// lock: between them the tree is free, and what another part of the
// program wrote there meanwhile stays.
TEST_F(MergeTest, WritingInSlicesFreesTheTreeBetweenThem)
{
    entry("Alt", "10.0.0.1", {}, "alt");
    entry("Weg", "10.0.0.2");
    const std::string text = "Alt;10.0.0.1;0;neu\n" + newRecorderLines(2500);
    ImportList records;
    ASSERT_EQ(ReadImportTextFile(records, text, eRI_Add), 2501);
    const ImportCounters c = merge(records, true);
    ASSERT_EQ(c.newRecorders, 2500);
    ASSERT_EQ(records.size(), 2502u);
    std::vector<size_t> calls;
    ApplyImportChanges(tree, records, true, {}, true, [&](size_t done, size_t total) {
        EXPECT_EQ(total, records.size());
        EXPECT_FALSE(tree.heldByCurrentThread());
        EXPECT_EQ(tree.lockCount(), 0);
        if (calls.empty()) {
            Lock lock(tree);
            EXPECT_EQ(list()->childCount(), 2 + static_cast<int>(done));
            ox::createRecorderEntry(tree)->child("Name")->setText("Zwischen");
        }
        calls.push_back(done);
    }, {}, recordClock());
    EXPECT_EQ(calls, (std::vector<size_t>{1000, 2000, 2502}));
    const std::vector<std::string> all = names();
    const std::set<std::string> unique(all.begin(), all.end());
    EXPECT_EQ(all.size(), 2502u); // 2500 new, "Alt" and "Zwischen"; "Weg" deleted
    EXPECT_EQ(unique.size(), all.size());
    EXPECT_EQ(unique.count("Zwischen"), 1u);
    EXPECT_EQ(unique.count("Weg"), 0u);
    Lock lock(tree);
    EXPECT_EQ(std::string(list()->FindNodeByChildText("Name", "Alt")->child("Password")->getText()), "neu");
}

// A slice ends once kImportSliceTime has passed after one of its records,
// however many records that is; the record begun is finished, so a slow
// one makes a slice of its own.
TEST_F(MergeTest, ASliceEndsWhenItsTimeIsUp)
{
    const struct {
        const char* what;
        std::chrono::steady_clock::duration perRecord;
        std::vector<size_t> calls;
    } cases[] = {
        {"a fifth of the slice time each", kImportSliceTime / 5, {5, 10}},
        {"two fifths", kImportSliceTime * 2 / 5, {3, 6, 9, 10}},
        {"longer than a slice", 3 * kImportSliceTime, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"no time at all", {}, {10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (int i = 0; i < 10; ++i)
            text += "N" + std::to_string(i) + ";10.2.0." + std::to_string(i) + "\n";
        ImportList records;
        ASSERT_EQ(ReadImportTextFile(records, text, eRI_Add), 10);
        ASSERT_EQ(merge(records, true).newRecorders, 10);
        ASSERT_EQ(records.size(), 10u);
        std::vector<size_t> calls;
        EXPECT_EQ(ApplyImportChanges(tree, records, true, {}, false,
                                     [&](size_t done, size_t) { calls.push_back(done); }, {},
                                     steppingClock(c.perRecord)),
                  ImportResult::eWritten);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(names().size(), 10u);
        tree.deleteRoot();
        SetUp();
    }
}

// Reading and merging with a pacer gives the list and counts of reading
// without one, in slices (each break made with the tree unlocked); a stop
// at a break ends it with nothing appended to the list. The file holds
// equal names and addresses at several lines (their order is the order of
// reading) and entries of the tree at their own addresses.
TEST_F(MergeTest, ReadingAndMergingInSlicesGivesTheSameListAndAStopKeepsNothing)
{
    entry("N7", "10.2.0.7", {}, "alt");
    entry("Weg", "10.0.0.2");
    constexpr int kRecords = 3000;
    std::string text, xml = "<L>";
    for (int i = 0; i < kRecords; ++i) {
        // Every tenth line repeats the address and name of an earlier one.
        const int n = i % 10 == 9 ? i / 3 : i;
        const std::string name = "N" + std::to_string(n);
        const std::string ip = "10.2." + std::to_string(n / 250) + "." + std::to_string(n % 250);
        text += name + ";" + ip + ";0;pw" + std::to_string(i) + "\n";
        xml += "<RECORDER NAME=\"" + name + "\" IP=\"" + ip + "\" PASSWORD=\"pw" + std::to_string(i) +
               "\"><CAMERA NAME=\"c\" RECCAMID=\"" + std::to_string(1 + i % 3) + "\"/></RECORDER>";
    }
    xml += "</L>";
    const auto describe = [](const ImportList& list) {
        std::string out;
        for (const CImportRecorder& r : list)
            out += std::to_string(r.index) + "/" + std::to_string(r.action) + (r.replacesDeleted ? "r" : "") + " ";
        return out + ImportDumpText(list);
    };
    const struct {
        const char* what;
        bool fileMode;
    } cases[] = {{"text", true}, {"XML", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = [&](ImportList& list, ImportPacer* pacer) {
            return c.fileMode ? ReadImportTextFile(list, text, eRI_Add, nullptr, pacer)
                              : ReadImportXmlFile(list, xml, false, nullptr, nullptr, pacer);
        };
        const auto readAndMerge = [&](ImportList& list, ImportCounters& counters, ImportPacer* pacer) {
            if (read(list, pacer) < 0 || !MakeRoomForTreeEntries(tree, list, pacer))
                return false;
            {
                Lock lock(tree);
                AddTreeEntries(list, this->list(), !c.fileMode);
            }
            return DiffImportRecords(list, counters, c.fileMode, false, pacer);
        };
        // Read: descending by address and name, the later read first.
        ImportList readOnly;
        ASSERT_EQ(read(readOnly, nullptr), kRecords);
        for (size_t i = 1; i < readOnly.size(); ++i) {
            const CImportRecorder& a = readOnly[i - 1];
            const CImportRecorder& b = readOnly[i];
            ASSERT_GT(std::tie(a.ip, a.name, a.index), std::tie(b.ip, b.name, b.index)) << i;
        }
        ImportList whole;
        ImportCounters wholeCounts;
        ASSERT_TRUE(readAndMerge(whole, wholeCounts, nullptr));
        ASSERT_GT(wholeCounts.newRecorders, 2000);
        ASSERT_EQ(wholeCounts.deletions, 1);

        size_t breaks = 0;
        ImportPacer pacer(
            [&](size_t, size_t) {
                EXPECT_FALSE(tree.heldByCurrentThread());
                ++breaks;
            },
            {}, recordClock());
        ImportList sliced;
        ImportCounters slicedCounts;
        ASSERT_TRUE(readAndMerge(sliced, slicedCounts, &pacer));
        EXPECT_GT(breaks, 2u);
        EXPECT_EQ(describe(sliced), describe(whole));
        EXPECT_EQ(slicedCounts.newRecorders, wholeCounts.newRecorders);
        EXPECT_EQ(slicedCounts.changes, wholeCounts.changes);
        EXPECT_EQ(slicedCounts.refused, wholeCounts.refused);

        // A stop at each of the reader's first breaks: nothing appended.
        for (const size_t stopAt : {size_t{1}, size_t{3}, breaks / 2}) {
            SCOPED_TRACE(stopAt);
            size_t seen = 0;
            ImportPacer stopping([&](size_t, size_t) { ++seen; }, [&] { return seen >= stopAt; }, recordClock());
            ImportList kept;
            InsertImportRecord(kept, rec("Vorher", "10.9.9.9"));
            const int result = read(kept, &stopping);
            if (result == kImportStopped) {
                EXPECT_EQ(describe(kept), describe({rec("Vorher", "10.9.9.9")}));
            } else {
                // Stopped later, in the merge.
                ImportCounters counters;
                EXPECT_FALSE(MakeRoomForTreeEntries(tree, kept, &stopping) &&
                             DiffImportRecords(kept, counters, c.fileMode, false, &stopping));
            }
            EXPECT_TRUE(stopping.stopped());
            EXPECT_EQ(seen, stopAt);
        }
    }
}

// ---- all or nothing

// "Alt" (cameras 1 and 2) gets a new password and camera 4, 2500 new
// recorders with one camera each come before it in the list's order, and
// "Weg" is deleted with the box.
class AllOrNothingTest : public MergeTest {
protected:
    void SetUp() override
    {
        MergeTest::SetUp();
        entry("Alt", "10.0.0.1", {{"k1", 1}, {"k2", 1}}, "alt");
        entry("Weg", "10.0.0.2");
    }
    ImportList records(bool fileMode)
    {
        ImportList list;
        if (fileMode) {
            const std::string text = "Alt;10.0.0.1;0;neu\n" + newRecorderLines(kNew);
            EXPECT_EQ(ReadImportTextFile(list, text, eRI_Add), kNew + 1);
        } else {
            std::string text = "<L><RECORDER NAME=\"Alt\" IP=\"10.0.0.1\" PASSWORD=\"neu\"><CAMERA NAME=\"k1\" "
                               "RECCAMID=\"1\"/><CAMERA NAME=\"k2\" RECCAMID=\"2\"/><CAMERA NAME=\"vier\" "
                               "RECCAMID=\"4\"/></RECORDER>";
            for (int i = 0; i < kNew; ++i)
                text += "<RECORDER NAME=\"N" + std::to_string(i) + "\" IP=\"10.2." + std::to_string(i / 250) + "." +
                        std::to_string(i % 250) + "\"><CAMERA NAME=\"c\" RECCAMID=\"1\"/></RECORDER>";
            EXPECT_EQ(ReadImportXmlFile(list, text + "</L>", false), kNew + 1);
        }
        const ImportCounters c = merge(list, fileMode);
        EXPECT_EQ(c.newRecorders, kNew);
        EXPECT_EQ(c.changes, 1);
        EXPECT_EQ(c.deletions, 1);
        return list;
    }
    static constexpr int kNew = 2500;
};

// A node that cannot be made ends the import: the entries made are taken
// out again and "Alt" gets its password and cameras back, so the list is
// byte for byte as it was; the same import then goes through whole.
TEST_F(AllOrNothingTest, ANodeThatCannotBeMadeLeavesTheListAsItWas)
{
    const size_t entryNodes = nodesPerEntry();
    const size_t cameraNodes = nodesPerCamera();
    ASSERT_GT(entryNodes, 1u);
    ASSERT_GT(cameraNodes, 1u);
    const size_t newEntry = entryNodes + cameraNodes; // with its one camera
    const struct {
        const char* what;
        bool fileMode;
        bool slices;
        size_t nodesBefore; // made before the one that fails
    } cases[] = {
        {"text, in the first entry's copy", true, true, 5},
        {"text, in the second slice", true, true, 1500 * newEntry + 7},
        {"text, in one slice", true, false, 2000 * newEntry},
        {"XML, in the first entry's camera", false, true, entryNodes + 2},
        {"XML, in the second slice", false, true, 1200 * newEntry},
        {"XML, in the camera the change adds", false, true, kNew * newEntry + cameraNodes + 3},
        {"XML, in the change's filler, one slice", false, false, kNew * newEntry + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportList imported = records(c.fileMode);
        const std::vector<uint8_t> before = listImage();
        const uint64_t failures = tree.nodeFailures();
        tree.failNodeAfter(static_cast<int64_t>(c.nodesBefore));
        const ImportProgress progress = [](size_t, size_t) {};
        EXPECT_EQ(ApplyImportChanges(tree, imported, c.fileMode, {}, true, c.slices ? progress : ImportProgress(),
                                     {}, recordClock()),
                  ImportResult::eNoMemory);
        EXPECT_EQ(tree.nodeFailures(), failures + 1);
        EXPECT_EQ(listImage(), before);
        EXPECT_EQ(names().size(), 2u);
        EXPECT_EQ(ApplyImportChanges(tree, imported, c.fileMode, {}, true, c.slices ? progress : ImportProgress(),
                                     {}, recordClock()),
                  ImportResult::eWritten);
        EXPECT_EQ(names().size(), static_cast<size_t>(kNew + 1));
        {
            Lock lock(tree);
            CTreeNode* alt = list()->FindNodeByChildText("Name", "Alt");
            ASSERT_NE(alt, nullptr);
            EXPECT_EQ(std::string(alt->child("Password")->getText()), "neu");
            EXPECT_EQ(alt->child("CameraList")->childCount(), c.fileMode ? 2 : 4);
        }
        tree.deleteRoot();
        SetUp();
    }
}

// A stop asked for between slices, or after the last one before the
// deletions, leaves the list as it was.
TEST_F(AllOrNothingTest, AStopBetweenSlicesLeavesTheListAsItWas)
{
    for (const bool fileMode : {true, false}) {
        for (const size_t stopAfter : {size_t{1}, size_t{3}}) {
            SCOPED_TRACE(testing::Message() << (fileMode ? "text" : "XML") << ", stop after slice " << stopAfter);
            const ImportList imported = records(fileMode);
            const std::vector<uint8_t> before = listImage();
            std::vector<size_t> done;
            const ImportResult result = ApplyImportChanges(
                tree, imported, fileMode, {}, true, [&](size_t written, size_t) { done.push_back(written); },
                [&] { return done.size() >= stopAfter; }, recordClock());
            EXPECT_EQ(result, ImportResult::eStopped);
            EXPECT_EQ(done.size(), stopAfter);
            EXPECT_EQ(listImage(), before);
            tree.deleteRoot();
            SetUp();
        }
    }
}

// The id table is sized once for the whole import, not grown slice by
// slice: between the slices it keeps its size.
TEST_F(AllOrNothingTest, TheIdTableGrowsOnceForTheWholeImport)
{
    const ImportList imported = records(false);
    std::vector<size_t> tableSizes;
    const ImportProgress progress = [&](size_t, size_t) {
        Lock lock(tree);
        tableSizes.push_back(tree.idTableSlots());
    };
    EXPECT_EQ(ApplyImportChanges(tree, imported, false, {}, true, progress, {}, recordClock()),
              ImportResult::eWritten);
    ASSERT_EQ(tableSizes.size(), 3u);
    EXPECT_EQ(tableSizes.front(), tableSizes.back());
}

// Before the writing the id tables' new memory is made present 2 MiB
// at a time, in slices with the tree unlocked, each told as 0 done and the
// tables still at their old size: they move into it only then, so no step
// pays the first touches of the whole table. A stop then leaves the list
// and the tables as they were.
TEST_F(AllOrNothingTest, TheIdTablesMemoryIsMadePresentInSlicesBeforeTheWriting)
{
    const ImportList imported = records(false);
    const std::vector<uint8_t> before = listImage();
    size_t slotsBefore = 0;
    {
        Lock lock(tree);
        slotsBefore = tree.idTableSlots();
    }
    struct Step {
        size_t done;
        size_t tableSlots;
    };
    std::vector<Step> steps;
    const ImportProgress progress = [&](size_t done, size_t) {
        EXPECT_FALSE(tree.heldByCurrentThread());
        Lock lock(tree);
        steps.push_back({done, tree.idTableSlots()});
    };
    // Each reading of the clock ends a slice. First a stop after the second.
    EXPECT_EQ(ApplyImportChanges(tree, imported, false, {}, true, progress, [&] { return steps.size() >= 2; },
                                 steppingClock(kImportSliceTime)),
              ImportResult::eStopped);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps.back().done, 0u);
    EXPECT_EQ(listImage(), before);
    {
        Lock lock(tree);
        EXPECT_EQ(tree.idTableSlots(), slotsBefore);
    }

    steps.clear();
    EXPECT_EQ(ApplyImportChanges(tree, imported, false, {}, true, progress, {}, steppingClock(kImportSliceTime)),
              ImportResult::eWritten);
    size_t tableSlots = 0;
    {
        Lock lock(tree);
        tableSlots = tree.idTableSlots();
    }
    ASSERT_GT(tableSlots * 16, 2 * ox::kLargePageBytes);
    // The last 2 MiB are followed by the writing at once.
    const size_t populating = tableSlots * 16 / ox::kLargePageBytes - 1;
    ASSERT_GT(steps.size(), populating);
    for (size_t i = 0; i < populating; ++i) {
        EXPECT_EQ(steps[i].done, 0u) << i;
        EXPECT_EQ(steps[i].tableSlots, slotsBefore) << i;
    }
    EXPECT_GT(steps[populating].done, 0u);
    EXPECT_EQ(steps[populating].tableSlots, tableSlots);
    EXPECT_EQ(steps.back().done, imported.size());
    EXPECT_EQ(names().size(), static_cast<size_t>(kNew + 1));
}

// With a progress the memory of the nodes the import makes is made present
// on another thread while the window's slices go on: in the first break the
// node pool gains the slabs for them, and the writing then makes none of
// its own.
TEST_F(AllOrNothingTest, TheNodesMemoryIsMadeReadyMeanwhileOnAnotherThread)
{
    const ImportList imported = records(false);
    const ImportCost cost = EstimateImportCost(tree, imported, false, true);
    const CNodePool& pool = CTreeNode::pool();
    // The empty slabs earlier trees left are taken first, so that every
    // slab the import needs is a new one.
    std::vector<void*> held;
    while (pool.emptySlabCount() > 0)
        held.push_back(CTreeNode::operator new(sizeof(CTreeNode)));
    const size_t slabsBefore = pool.slabCount();
    const size_t needed =
        std::min((cost.nodes + pool.slotsPerSlab() - 1) / pool.slotsPerSlab(), CNodePool::kKeptEmptySlabs);
    ASSERT_GT(needed, 2u);
    size_t slabsReady = 0;
    bool ready = false;
    const ImportProgress progress = [&](size_t, size_t) {
        if (slabsReady != 0)
            return;
        // The caller sits here; the slabs come meanwhile.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pool.slabCount() < slabsBefore + needed && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        slabsReady = pool.slabCount();
        ready = slabsReady >= slabsBefore + needed;
    };
    EXPECT_EQ(ApplyImportChanges(tree, imported, false, {}, true, progress, {}, steppingClock(kImportSliceTime)),
              ImportResult::eWritten);
    EXPECT_TRUE(ready) << slabsReady - slabsBefore << " of " << needed << " slabs";
    EXPECT_EQ(pool.slabCount(), slabsReady);
    EXPECT_EQ(names().size(), static_cast<size_t>(kNew + 1));
    for (void* slot : held)
        CTreeNode::operator delete(slot);
}

// An import whose entries would take more than kMaxImportTreeBytes is
// refused before anything is written; the readers stop after
// kMaxImportRecords records.
TEST_F(MergeTest, AnImportBeyondTheLimitsIsRefusedBeforeWriting)
{
    entry("Alt", "10.0.0.1");
    ImportList few;
    std::string text;
    for (int i = 0; i < 3; ++i)
        text += "<RECORDER NAME=\"N" + std::to_string(i) + "\" IP=\"10.2.0." + std::to_string(i) +
                "\"><CAMERA RECCAMID=\"256\"/></RECORDER>";
    ASSERT_EQ(ReadImportXmlFile(few, "<L>" + text + "</L>", false), 3);
    merge(few, false);
    const ImportCost three = EstimateImportCost(tree, few, false, false);
    EXPECT_EQ(three.entries, 3u);
    EXPECT_EQ(three.nodes, 3 * (nodesPerEntry() + 256 * nodesPerCamera()));
    EXPECT_GE(three.bytes, three.nodes * CTreeNode::pool().slotBytes());
    // Enough records with 256 cameras each to pass the limit (the estimate
    // does not look at the names).
    ASSERT_EQ(three.bytes % 3, 0u);
    const size_t many = kMaxImportTreeBytes / (three.bytes / 3) + 1;
    ASSERT_LT(many, static_cast<size_t>(kMaxImportRecords));
    ImportList list;
    for (size_t i = 0; i < many; ++i) {
        list.push_back(few[0]);
    }
    EXPECT_FALSE(ImportCostAcceptable(EstimateImportCost(tree, list, false, false)));
    list.pop_back();
    EXPECT_TRUE(ImportCostAcceptable(EstimateImportCost(tree, list, false, false)));
    list.push_back(few[0]);
    const std::vector<uint8_t> before = listImage();
    EXPECT_EQ(ApplyImportChanges(tree, list, false, {}, false, [](size_t, size_t) {}), ImportResult::eTooLarge);
    EXPECT_EQ(listImage(), before);

    const auto lines = [](int count) {
        std::string t;
        for (int i = 0; i < count; ++i)
            t += "N" + std::to_string(i) + ";10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) +
                 "." + std::to_string(i % 250) + "\n";
        return t;
    };
    ImportList read;
    EXPECT_EQ(ReadImportTextFile(read, lines(kMaxImportRecords), eRI_Add), kMaxImportRecords);
    ImportList tooMany;
    EXPECT_EQ(ReadImportTextFile(tooMany, lines(kMaxImportRecords + 1), eRI_Add), kImportTooManyRecords);
    EXPECT_TRUE(tooMany.empty());
    std::string elements = "<L>";
    for (int i = 0; i <= kMaxImportRecords; ++i)
        elements += "<RECORDER/>";
    EXPECT_EQ(ReadImportXmlFile(tooMany, elements + "</L>", false), kImportTooManyRecords);
    EXPECT_TRUE(tooMany.empty());
}

TEST_F(MergeTest, NamesStayUnique)
{
    entry("Halle", "10.0.0.1");
    // Another address for a name of the list: refused, nothing added.
    ImportList moved;
    ASSERT_EQ(ReadImportTextFile(moved, "Halle;10.0.0.9;0;pw\n", eRI_Add), 1);
    ImportCounters c = merge(moved, true);
    EXPECT_EQ(c.refused, 1);
    EXPECT_EQ(c.newRecorders, 0);
    ApplyImportChanges(tree, moved, true, {}, false);
    EXPECT_EQ(names(), std::vector<std::string>{"Halle"});
    // Blanks around the stored name make no change.
    ImportList same;
    ASSERT_EQ(ReadImportTextFile(same, "  Halle  ;10.0.0.1;0;pw\n", eRI_Add), 1);
    c = merge(same, true);
    EXPECT_EQ(c.changes + c.newRecorders + c.deletions + c.refused, 0) << actions(same);
    // One new name at two addresses: the line read last is added.
    ImportList twice;
    ASSERT_EQ(ReadImportTextFile(twice, "Neu;10.0.0.5;0;erst\nNeu;10.0.0.4;0;zuletzt\n", eRI_Add), 2);
    c = merge(twice, true);
    EXPECT_EQ(c.newRecorders, 1);
    EXPECT_EQ(c.refused, 1);
    ApplyImportChanges(tree, twice, true, {}, false);
    EXPECT_EQ(names(), (std::vector<std::string>{"Halle", "Neu"}));
    Lock lock(tree);
    EXPECT_EQ(std::string(list()->FindNodeByChildText("Name", "Neu")->child("IP")->getText()), "10.0.0.4");
}

// ---- the dialog// A recorder whose address changed in the file: with "only from import
// file" the entry of the old address goes and the file's record takes its
// place; without it the entry stays and the record is refused (names stay
// unique). The other records are untouched either way.
struct MovedCase {
    bool box;
    int32_t newRecorders;
    int32_t refused;
    const char* addressOfA;
};

TEST_F(MergeTest, AMovedRecorderIsTakenOverOnlyFromTheFile)
{
    for (const MovedCase& m : {MovedCase{true, 2, 0, "10.0.0.9"}, MovedCase{false, 1, 1, "10.0.0.1"}}) {
        {
            Lock lock(tree);
            list()->removeAllChildren();
        }
        entry("A", "10.0.0.1");
        entry("B", "10.0.0.2");
        ImportList records;
        ASSERT_EQ(ReadImportTextFile(records, "A;10.0.0.9;0;neu\nB;10.0.0.2;0;pw\nC;10.0.0.3;0;pw\n", eRI_Add), 3);
        const ImportCounters c = merge(records, true);
        EXPECT_EQ(c.changes, 0) << m.box;
        EXPECT_EQ(c.deletions, 1) << m.box;
        EXPECT_EQ(ShownNewRecorders(c, m.box), m.newRecorders) << m.box;
        EXPECT_EQ(ShownRefused(c, m.box), m.refused) << m.box;
        ApplyImportChanges(tree, records, true, {}, m.box);
        std::vector<std::string> all = names();
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, (std::vector<std::string>{"A", "B", "C"})) << m.box;
        Lock lock(tree);
        CTreeNode* a = list()->FindNodeByChildText("Name", "A");
        ASSERT_NE(a, nullptr) << m.box;
        EXPECT_EQ(std::string(a->child("IP")->getText()), m.addressOfA) << m.box;
        EXPECT_EQ(std::string(a->child("Password")->getText()), m.box ? "neu" : "pw") << m.box;
    }
}

// The file names a recorder at its old and at a new address: the old entry
// matches and stays, the other record is refused in both modes.
TEST_F(MergeTest, ARecorderStillInTheFileAtItsAddressIsNotMoved)
{
    for (bool box : {true, false}) {
        {
            Lock lock(tree);
            list()->removeAllChildren();
        }
        entry("A", "10.0.0.1");
        ImportList records;
        ASSERT_EQ(ReadImportTextFile(records, "A;10.0.0.9;0;pw\nA;10.0.0.1;0;pw\n", eRI_Add), 2);
        const ImportCounters c = merge(records, true);
        EXPECT_EQ(c.deletions, 0) << box;
        EXPECT_EQ(ShownNewRecorders(c, box), 0) << box;
        EXPECT_EQ(ShownRefused(c, box), 1) << box;
        ApplyImportChanges(tree, records, true, {}, box);
        EXPECT_EQ(names(), std::vector<std::string>{"A"}) << box;
        Lock lock(tree);
        EXPECT_EQ(std::string(list()->childAt(0)->child("IP")->getText()), "10.0.0.1") << box;
    }
}

// ---- the dialog

class ImportDialogTest : public MergeTest {
protected:
    void SetUp() override
    {
        MergeTest::SetUp();
        for (int i = 0; i < 10; ++i)
            entry(("R" + std::to_string(i)).c_str(), ("10.0.1." + std::to_string(i)).c_str());
    }
    std::string write(const char* name, const std::string& text)
    {
        const std::string path = dir.file(name);
        std::ofstream(path) << text;
        return path;
    }
    std::string stamp()
    {
        Lock lock(tree);
        return findNodeByPath(tree.root(), "Programm/LastRecorderUpdate")->getText();
    }
    std::unique_ptr<CDialogRecorderImport> dialog(const std::string& file)
    {
        auto dlg = std::make_unique<CDialogRecorderImport>(tree);
        dlg->dumpFolder = dir.path().string();
        dlg->importFilePath = file;
        return dlg;
    }
    // The dialog over the file "liste.csv" of `text`, initialised and shown.
    std::unique_ptr<CDialogRecorderImport> shownOver(const std::string& text)
    {
        auto dlg = dialog(write("liste.csv", text));
        dlg->OnInitDialog();
        dlg->show();
        return dlg;
    }
    // The file of the summary: 8 unchanged, 1 changed, 3 new.
    std::string twelveLines()
    {
        std::string text;
        for (int i = 0; i < 8; ++i)
            text += "R" + std::to_string(i) + ";10.0.1." + std::to_string(i) + ";0;pw\n";
        text += "R8;10.0.1.8;0;anders\n";
        for (int i = 0; i < 3; ++i)
            text += "N" + std::to_string(i) + ";10.0.2." + std::to_string(i) + "\n";
        return write("liste.csv", text);
    }

    oxtest::TempDir dir;
    dialogtest::RecordingPresenter presenter;
    Logged log;
};

// In the English program the dialog's own texts are English.
TEST_F(ImportDialogTest, ItsTextsFollowTheProgramsLanguage)
{
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    auto dlg = dialog(write("empty.txt", ""));
    CTranslationTable::instance().load("Deutsch", nullptr);
    std::vector<std::string> shown;
    for (const QAbstractButton* b : dlg->findChildren<QAbstractButton*>())
        shown.push_back(b->text().toStdString());
    EXPECT_THAT(shown, testing::UnorderedElementsAre("Take over only the recorders of the import file.", "Import",
                                                     "Cancel"));
}

TEST_F(ImportDialogTest, TextFileSummaryAndTheDeletionsBox)
{
    auto dlg = dialog(twelveLines());
    dlg->OnInitDialog();
    const std::string head = "12 Rekorder in der Datei\n10 Rekorder bereits vorhanden\n\n   3 Neue Rekorder\n"
                             "   1 Aenderungen\n";
    EXPECT_EQ(dlg->statusLabel()->text().toStdString(),
              head + "   0 Loeschungen\nSollen die Aenderungen ausgefuehrt werden?");
    EXPECT_TRUE(dlg->importButton()->isEnabled());
    dlg->show();
    QTest::mouseClick(dlg->onlyFromFileBox(), Qt::LeftButton);
    EXPECT_EQ(dlg->statusLabel()->text().toStdString(),
              head + "   1 Loeschungen\nSollen die Aenderungen ausgefuehrt werden?");
    QTest::mouseClick(dlg->onlyFromFileBox(), Qt::LeftButton);
    EXPECT_NE(dlg->statusLabel()->text().toStdString().find("   0 Loeschungen"), std::string::npos);
    for (const char* dump : {"importDB.txt", "importDB+fromtree.txt", "merged.txt"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(dump))) << dump;
    dlg->reject();
    EXPECT_EQ(stamp(), "");
    EXPECT_EQ(names().size(), 10u);
}

TEST_F(ImportDialogTest, RefusedLinesAreCountedInTheSummary)
{
    const std::string text = std::string("R0;10.0.1.0;0;pw\n;10.0.3.1\nA\0B;10.0.3.2\nR1;10.0.3.3\n", 52) +
                             "Neu;10.0.3.4\nC;999999999999.1.1.1\n";
    auto dlg = dialog(write("falsch.csv", text));
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->statusLabel()->text().toStdString(),
              "3 Rekorder in der Datei\n10 Rekorder bereits vorhanden\n\n   1 Neue Rekorder\n   0 Aenderungen\n"
              "   0 Loeschungen\n   4 Zeilen uebersprungen (Zeile 2, 3, 6)\nSollen die Aenderungen ausgefuehrt werden?");
    QTest::mouseClick(dlg->importButton(), Qt::LeftButton);
    EXPECT_EQ(names().size(), 11u);
}

// A long list of skipped lines wraps; the window grows with it, so the
// question under it stands whole in the window.
TEST_F(ImportDialogTest, TheQuestionStaysWholeUnderALongListOfSkippedLines)
{
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "Falsch " + std::to_string(i) + ";10.0." + std::to_string(i) + ";0;pw\n";
    text += "Neu;10.0.3.4\n";
    auto dlg = dialog(write("falsch.csv", text));
    dlg->show();
    dlg->OnInitDialog();
    QApplication::processEvents();
    const QLabel* label = dlg->statusLabel();
    ASSERT_NE(label->text().toStdString().find("(Zeile 1, 2, 3"), std::string::npos);
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    EXPECT_GE(dlg->height(), dlg->layout()->totalHeightForWidth(dlg->width()));
    EXPECT_LE(label->geometry().bottom(), dlg->contentsRect().bottom());
}

// R9 moved to another address: without the box its line is skipped, with
// it the summary shows it as new beside its deletion, and the import moves it.
TEST_F(ImportDialogTest, AMovedRecorderFollowsTheDeletionsBox)
{
    std::string text;
    for (int i = 0; i < 9; ++i)
        text += "R" + std::to_string(i) + ";10.0.1." + std::to_string(i) + ";0;pw\n";
    text += "R9;10.0.5.9;0;pw\nNeu;10.0.2.1\n";
    auto dlg = dialog(write("umzug.csv", text));
    dlg->OnInitDialog();
    const std::string head = "11 Rekorder in der Datei\n10 Rekorder bereits vorhanden\n\n";
    const std::string question = "Sollen die Aenderungen ausgefuehrt werden?";
    EXPECT_EQ(dlg->statusLabel()->text().toStdString(),
              head + "   1 Neue Rekorder\n   0 Aenderungen\n   0 Loeschungen\n   1 Zeilen uebersprungen\n" + question);
    dlg->show();
    QTest::mouseClick(dlg->onlyFromFileBox(), Qt::LeftButton);
    EXPECT_EQ(dlg->statusLabel()->text().toStdString(),
              head + "   2 Neue Rekorder\n   0 Aenderungen\n   1 Loeschungen\n" + question);
    QTest::mouseClick(dlg->importButton(), Qt::LeftButton);
    EXPECT_EQ(names().size(), 11u);
    Lock lock(tree);
    CTreeNode* moved = list()->FindNodeByChildText("Name", "R9");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(std::string(moved->child("IP")->getText()), "10.0.5.9");
}

// Twenty thousand recorders are read and compared at once (the list was
// walked per record before: minutes); five thousand of them are written,
// each under its own item number.
TEST_F(ImportDialogTest, TwentyThousandRecordersAreReadAndWritten)
{
    auto lines = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "Anlage " + std::to_string(i) + ";10.2." + std::to_string(i / 250) + "." +
                    std::to_string(i % 250) + ";0;pw\n";
        return text;
    };
    auto many = dialog(write("gross.csv", lines(20000)));
    many->OnInitDialog();
    EXPECT_NE(many->statusLabel()->text().toStdString().find("20000 Rekorder in der Datei\n10 Rekorder bereits "
                                                              "vorhanden\n\n20000 Neue Rekorder"),
              std::string::npos)
        << many->statusLabel()->text().toStdString();
    constexpr int kWritten = 5000;
    auto dlg = dialog(write("mittel.csv", lines(kWritten)));
    dlg->OnInitDialog();
    QTest::mouseClick(dlg->importButton(), Qt::LeftButton);
    Lock lock(tree);
    ASSERT_EQ(list()->childCount(), kWritten + 10);
    std::set<std::string> items;
    for (int i = 0; i < list()->childCount(); ++i)
        items.insert(list()->childAt(i)->name().c_str());
    EXPECT_EQ(items.size(), static_cast<size_t>(kWritten + 10));
    CTreeNode* last = list()->FindNodeByChildText("Name", "Anlage 4999");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(last->child("IP")->getText()), "10.2.19.249");
}

// "Importieren" shows a bar that follows the writing, and the window's
// events (here a timer) are handled while the records are written.
TEST_F(ImportDialogTest, TheBarFollowsTheWritingAndEventsGoOn)
{
    auto dlg = shownOver(newRecorderLines(3500));
    dlg->sliceClock = recordClock();
    EXPECT_FALSE(dlg->progressBar()->isVisible());
    struct Seen {
        int entries;
        int bar;
        bool shown;
    };
    std::vector<Seen> seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        Lock lock(tree);
        seen.push_back({list()->childCount(), dlg->progressBar()->value(), dlg->progressBar()->isVisible()});
    });
    timer.start(0);
    QTest::mouseClick(dlg->importButton(), Qt::LeftButton);
    timer.stop();
    EXPECT_EQ(names().size(), 3510u);
    // The ten recorders of the tree, missing from the file, come last as
    // deletions that the box left out.
    ASSERT_EQ(dlg->records.size(), 3510u);
    EXPECT_EQ(dlg->progressBar()->maximum(), 3510);
    EXPECT_EQ(dlg->progressBar()->value(), 3510);
    // Ticks came between the slices, each seeing the bar at the entries written.
    std::set<int> between;
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.shown);
        EXPECT_EQ(s.entries, 10 + std::min(s.bar, 3500));
        if (s.entries > 10 && s.entries < 3510)
            between.insert(s.entries);
    }
    EXPECT_EQ(between, (std::set<int>{1010, 2010, 3010}));
}

// The dialog shows itself, modal, while it reads and merges the file, and
// the window's events (here a timer) go on between the slices. Cancel,
// Escape and the close box then stop the reading: nothing is kept, the
// list stays and the dialog closes without a question.
TEST_F(ImportDialogTest, TheReadingGoesInSlicesAndCanBeStopped)
{
    enum class Stop { eNone, eCancel, eEscape, eCloseBox };
    const struct {
        const char* what;
        Stop stop;
    } cases[] = {
        {"read to the question", Stop::eNone},
        {"Cancel", Stop::eCancel},
        {"Escape", Stop::eEscape},
        {"the close box", Stop::eCloseBox},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = listImage();
        auto dlg = dialog(write("liste.csv", newRecorderLines(3500)));
        dlg->sliceClock = recordClock();
        int readingTicks = 0;
        bool modal = false;
        std::string question;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!dlg->isVisible())
                return;
            if (dlg->importButton()->isEnabled()) {
                question = dlg->statusLabel()->text().toStdString();
                QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
                return;
            }
            if (++readingTicks > 1)
                return;
            modal = QApplication::activeModalWidget() == dlg.get();
            switch (c.stop) {
            case Stop::eNone: break;
            case Stop::eCancel: QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton); break;
            case Stop::eEscape: QTest::keyClick(dlg.get(), Qt::Key_Escape); break;
            case Stop::eCloseBox: dlg->close(); break;
            }
        });
        timer.start(0);
        EXPECT_EQ(dlg->DoModal(), kDialogCancel);
        timer.stop();
        EXPECT_TRUE(modal);
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(listImage(), before);
        EXPECT_TRUE(presenter.boxes.empty());
        if (c.stop == Stop::eNone) {
            EXPECT_GT(readingTicks, 1);
            EXPECT_NE(question.find("3500 Neue Rekorder"), std::string::npos) << question;
            EXPECT_EQ(dlg->records.size(), 3510u);
        } else {
            // The file is read on a worker thread: ticks go on until it
            // has seen the stop.
            EXPECT_GE(readingTicks, 1);
            EXPECT_EQ(question, "");
            EXPECT_TRUE(dlg->records.empty());
        }
    }
}

// A large file of a few good lines among very many refused ones: Cancel
// and the close box, at moments spread over the whole reading (on the
// worker thread and after it, on the window's thread), end it soon, with
// no question and the list as it was.
TEST_F(ImportDialogTest, AStopAtAnyMomentOfTheReadingEndsItSoon)
{
    std::string text;
    for (int i = 0; i < 600000; ++i) {
        text += "Anl" + std::to_string(i) + ";999." + std::to_string(i % 250) + ".0.1\n";
        if (i % 120 == 0)
            text += "Gut " + std::to_string(i) + ";10.3." + std::to_string(i / 250 % 250) + "." +
                    std::to_string(i % 250) + ";0;pw\n";
    }
    const std::string path = write("gross.csv", text);
    text = std::string();
    const std::vector<uint8_t> before = listImage();
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    // Read once to the question: how long the reading takes.
    double readingMs = 0;
    {
        auto dlg = dialog(path);
        const auto start = Clock::now();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (dlg->isVisible() && dlg->importButton()->isEnabled()) {
                readingMs = msSince(start);
                QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
            }
        });
        timer.start(1);
        EXPECT_EQ(dlg->DoModal(), kDialogCancel);
        ASSERT_GT(readingMs, 0);
    }
    double worstMs = 0;
    for (int eighth = 1; eighth <= 7; ++eighth) {
        for (const bool closeBox : {false, true}) {
            SCOPED_TRACE(std::to_string(eighth) + "/8 of the reading, " + (closeBox ? "close box" : "Cancel"));
            auto dlg = dialog(path);
            const auto start = Clock::now();
            std::optional<Clock::time_point> asked;
            bool questioned = false;
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [&] {
                if (!dlg->isVisible())
                    return;
                if (dlg->importButton()->isEnabled()) {
                    questioned = true;
                    QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
                    return;
                }
                if (asked || msSince(start) < readingMs * eighth / 8)
                    return;
                asked = Clock::now();
                if (closeBox)
                    dlg->close();
                else
                    QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
            });
            timer.start(1);
            EXPECT_EQ(dlg->DoModal(), kDialogCancel);
            timer.stop();
            if (!asked)
                continue; // the reading was quicker this time
            const double tookMs = msSince(*asked);
            worstMs = std::max(worstMs, tookMs);
            EXPECT_FALSE(questioned);
            EXPECT_FALSE(dlg->isVisible());
            EXPECT_TRUE(dlg->records.empty());
            // Below the reading's own time: not only at its end. The bound is
            // loose for busy machines; where the stop takes effect is pinned
            // by the pass-hook tests.
            EXPECT_LT(tookMs, std::max(1000.0, readingMs / 2));
        }
    }
    EXPECT_EQ(listImage(), before);
    EXPECT_TRUE(presenter.boxes.empty());
    std::printf("reading %.0f ms, longest from a stop to the dialog's end %.0f ms\n", readingMs, worstMs);
}

// The close box while the worker reads the file, asked for through the
// window's thread by the reading itself at a chosen offset: nothing of the
// file is gone through after it, no question comes, the list stays.
TEST_F(ImportDialogTest, TheCloseBoxWhileTheWorkerReadsEndsItsPassThere)
{
    const std::string path = write("gross.csv", mostlyRefusedLines(8 * kImportPassBlockBytes));
    const std::vector<uint8_t> before = listImage();
    auto dlg = dialog(path);
    const PassMeter meter(3 * kImportPassBlockBytes, [&dlg] {
        QMetaObject::invokeMethod(dlg.get(), [&dlg] { dlg->close(); }, Qt::BlockingQueuedConnection);
    });
    bool questioned = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (dlg->isVisible() && dlg->importButton()->isEnabled()) {
            questioned = true;
            QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
        }
    });
    timer.start(1);
    EXPECT_EQ(dlg->DoModal(), kDialogCancel);
    timer.stop();
    EXPECT_TRUE(meter.asked);
    EXPECT_EQ(meter.afterStop, 0u) << meter.afterStop / kImportPassBlockBytes << " blocks after the stop";
    EXPECT_FALSE(questioned);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->records.empty());
    EXPECT_EQ(listImage(), before);
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(ImportDialogTest, AFileAbove64MegabytesIsRefusedWithAMessage)
{
    const std::string path = write("riesig.csv", "A;10.0.0.1\n");
    std::filesystem::resize_file(path, kMaxImportFileBytes + 1);
    auto dlg = dialog(path);
    dlg->OnInitDialog();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Die Importdatei ist zu gross (hoechstens 64 MB).");
    EXPECT_FALSE(dlg->importButton()->isEnabled());
    std::filesystem::resize_file(path, kMaxImportFileBytes);
    auto fits = dialog(path);
    fits->OnInitDialog();
    EXPECT_TRUE(fits->importButton()->isEnabled());
}

// An XML file beyond the limits of a parse is refused with a message that
// names them and the line; the status shows it whole (it wraps), and the
// list stays.
TEST_F(ImportDialogTest, AnXmlFileBeyondTheLimitsIsRefusedWithTheLine)
{
    std::string text = "<L>\n<RECORDER NAME=\"A\" IP=\"10.0.0.1\">\n";
    for (size_t i = 0; i <= kMaxImportXmlItems; ++i)
        text += "<CAMERA/>";
    text += "</RECORDER></L>\n";
    const std::vector<uint8_t> before = listImage();
    auto dlg = dialog(write("viele.xml", text));
    dlg->show();
    dlg->OnInitDialog();
    const std::string message = "Importdatei zu aufwendig (Zeile 3): hoechstens 1000000 Elemente und Attribute, "
                                "Werte bis 65536 Bytes, 32 Ebenen. Rekorderliste unveraendert.";
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, message);
    EXPECT_EQ(dlg->statusLabel()->text().toStdString(), message);
    EXPECT_FALSE(dlg->importButton()->isEnabled());
    EXPECT_EQ(listImage(), before);
    // Not cut: the label is as high as its text needs at its width.
    QLabel* label = dlg->statusLabel();
    EXPECT_TRUE(label->wordWrap());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
}

// A file of 150,000 records is refused with the limits while it is read:
// nothing is kept of it and nothing is written.
TEST_F(ImportDialogTest, A150000RecordFileIsRefusedWithTheLimits)
{
    std::string text;
    for (int i = 0; i < 150000; ++i)
        text += "Anlage " + std::to_string(i) + ";10." + std::to_string(i / 62500) + "." +
                std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) + ";0;pw\n";
    const std::vector<uint8_t> before = listImage();
    auto dlg = dialog(write("riesig.csv", text));
    dlg->OnInitDialog();
    const std::string limits = "Der Import ist zu gross: hoechstens 50000 Rekorder und 2048 MB Speicher fuer die "
                               "Rekorderliste. Die Rekorderliste ist unveraendert.";
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, limits);
    EXPECT_EQ(dlg->statusLabel()->text().toStdString(), limits);
    EXPECT_FALSE(dlg->importButton()->isEnabled());
    EXPECT_TRUE(dlg->records.empty());
    EXPECT_EQ(log.entries, std::vector<std::string>{"ERR Recorder Import - " + limits});
    EXPECT_EQ(listImage(), before);
}

// A node that cannot be made while "Importieren" writes: the user is told,
// the event log says so and the list stays byte for byte as it was.
TEST_F(ImportDialogTest, AShortageWhileWritingIsReportedAndTheListStays)
{
    auto dlg = shownOver(newRecorderLines(3500) + "R0;10.0.1.0;0;anders\n");
    const std::vector<uint8_t> before = listImage();
    tree.failNodeAfter(static_cast<int64_t>(2500 * (nodesPerEntry() + nodesPerCamera())));
    QTest::mouseClick(dlg->importButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Kein Speicher verfuegbar!\nDie Rekorderliste ist unveraendert.");
    EXPECT_EQ(log.entries, std::vector<std::string>{"ERR Recorder Import - Kein Speicher verfuegbar!"});
    EXPECT_EQ(listImage(), before);
    EXPECT_EQ(stamp(), "");
}

// While the records are written Escape and the close box wait; the
// program's stop (which rejects the modal windows) ends the writing after
// its slice, the list stays as it was and the dialog closes.
TEST_F(ImportDialogTest, TheProgramsStopEndsTheWritingAndTheListStays)
{
    auto dlg = shownOver(newRecorderLines(3500));
    dlg->sliceClock = recordClock();
    const std::vector<uint8_t> before = listImage();
    std::vector<int> seen; // entries at each tick while writing
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!dlg->progressBar()->isVisible())
            return;
        {
            Lock lock(tree);
            seen.push_back(list()->childCount());
        }
        if (seen.size() == 1) {
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
            dlg->close();
        } else if (seen.back() > seen.front() && dlg->isVisible()) {
            dlg->reject();
        }
    });
    timer.start(0);
    QTest::mouseClick(dlg->importButton(), Qt::LeftButton);
    timer.stop();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_GE(seen.size(), 2u);
    // Escape and the close box let the writing go on; the stop came after
    // the second slice at the latest.
    EXPECT_EQ(seen.front(), 1010);
    EXPECT_GT(seen.back(), seen.front());
    EXPECT_LE(seen.back(), 2010);
    EXPECT_EQ(listImage(), before);
    EXPECT_EQ(stamp(), "");
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_TRUE(log.entries.empty());
}

// A character reference that is no character is refused with its line.
TEST_F(ImportDialogTest, ABadCharacterReferenceIsRefusedWithItsLine)
{
    auto good = dialog(write("gut.xml", "<L>\n<RECORDER NAME=\"K&#252;che &#x41;\" IP=\"10.0.0.1\"/>\n</L>\n"));
    good->OnInitDialog();
    EXPECT_TRUE(presenter.boxes.empty());
    ASSERT_TRUE(good->importButton()->isEnabled());
    QTest::mouseClick(good->importButton(), Qt::LeftButton);
    EXPECT_EQ(names().size(), 11u);
    {
        Lock lock(tree);
        EXPECT_NE(list()->FindNodeByChildText("Name", "K\xc3\xbc" "che A"), nullptr);
    }
    log.entries.clear();
    const std::vector<uint8_t> before = listImage();
    auto dlg = dialog(write("falsch.xml", "<L>\n<RECORDER NAME=\"A\" IP=\"10.0.0.1\"/>\n"
                                          "<RECORDER\r\n NAME=\"B&#xD800;\" IP=\"10.0.0.2\"/>\n</L>\n"));
    dlg->OnInitDialog();
    const std::string text = "Ungueltige Zeichenreferenz in Zeile 4 der Importdatei.";
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, text);
    EXPECT_EQ(log.entries, std::vector<std::string>{"ERR Recorder Import - " + text});
    EXPECT_FALSE(dlg->importButton()->isEnabled());
    EXPECT_EQ(listImage(), before);
}

TEST_F(ImportDialogTest, ImportingNothingWritesOnlyTheStamp)
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "R" + std::to_string(i) + ";10.0.1." + std::to_string(i) + ";0;pw\n";
    auto dlg = dialog(write("gleich.csv", text));
    dlg->OnInitDialog();
    EXPECT_NE(dlg->statusLabel()->text().toStdString().find("   0 Neue Rekorder\n   0 Aenderungen\n   0 Loeschungen"),
              std::string::npos);
    ASSERT_TRUE(dlg->importButton()->isEnabled());
    QTest::mouseClick(dlg->importButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(stamp().size(), 19u);
    EXPECT_EQ(names().size(), 10u);
    EXPECT_EQ(log.entries, std::vector<std::string>{"INF Recorder Import ausgeführt"});
    EXPECT_FALSE(formatLastRecorderUpdate(tree).empty());
}

// The last import shows in the program's date form of the language, then the
// time; the stored text keeps its own form.
TEST_F(MergeTest, TheLastImportShowsInTheProgramsDateForm)
{
    {
        Lock lock(tree);
        findNodeByPath(tree.root(), "Programm/LastRecorderUpdate")->setText("2026-12-13 14:22:07");
    }
    const int style = CTimeStamp::dateStyle();
    CTimeStamp().formatDate(2);
    EXPECT_EQ(formatLastRecorderUpdate(tree), "12/13/2026 14:22:07");
    CTimeStamp().formatDate(1);
    EXPECT_EQ(formatLastRecorderUpdate(tree), "13.12.2026 14:22:07");
    CTimeStamp().formatDate(style);
}

TEST_F(ImportDialogTest, XmlImportWritesTheThreeDumpsPrivatelyAndTheyGrow)
{
    const std::string file =
        write("liste.xml", "<LIST><RECORDER NAME=\"X\" IP=\"10.9.9.9\" PASSWORD=\"s\"><CAMERA RECCAMID=\"1\"/></RECORDER></LIST>");
    std::vector<uintmax_t> sizes;
    for (int run = 0; run < 2; ++run) {
        auto dlg = dialog(file);
        dlg->OnInitDialog();
        EXPECT_EQ(dlg->settings.sourceKind, eRI_FromXmlFile);
        EXPECT_EQ(dlg->counters.newRecorders, 1);
        sizes.push_back(std::filesystem::file_size(dir.file("merged.txt")));
        dlg->reject();
    }
    EXPECT_EQ(sizes[1], 2 * sizes[0]);
    for (const char* dump : {"importDB.txt", "importDB+fromtree.txt", "merged.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(dump).c_str(), &st), 0) << dump;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << dump;
    }
    const std::string merged = oxtest::readFileString(dir.file("merged.txt"));
    EXPECT_NE(merged.find("ADD:    IP:10.9.9.9 \tPWD:s \tNAME:X \n\tDELETE: ID:1 \tName:Camera0"), std::string::npos)
        << merged;
}

// ---- database

class DatabaseImportTest : public ImportDialogTest {
protected:
    void SetUp() override
    {
        ImportDialogTest::SetUp();
        {
            Lock lock(tree);
            list()->removeAllChildren();
        }
        dbFile = dir.file("anlagen.db");
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(dbFile));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            for (const char* sql : {
                     "create table rec (ID integer, Descriptor text, IP text, Password text, Username text)",
                     "create table cam (recid integer, camid real, name text, reccamid integer, domeid integer, "
                     "ptzcomport integer, Protocol text)",
                     "create table grp (id integer, usersum1 integer, usersum2 integer)",
                     "create table usr (NAME text, PASSWORD text, ID real)",
                     "insert into rec values (7, 'Halle', '10.0.0.7', 'pw7', 'op')",
                     "insert into rec values (9, 'Hof', '10.0.0.9', 'pw9', '')",
                     "insert into cam values (7, 1.0, 'Tor', 1, 4, 1, 'Pelco.ini')",
                     "insert into cam values (7, 2.0, 'Rampe', 2, 5, 2, 'Bosch')",
                     "insert into cam values (9, 3.0, 'Einfahrt', 1, 1, 1, '')",
                     "insert into grp values (1, 1, 0)",
                     "insert into grp values (2, 4, 0)",
                     "insert into usr values ('Meier', 'm', 6.0)",
                     "insert into usr values ('Alt', 'a', 3.0)",
                 })
                ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
        }
        QSqlDatabase::removeDatabase(name);
    }
    std::unique_ptr<CDialogRecorderImport> databaseDialog(bool groups)
    {
        auto dlg = dialog("");
        dlg->settings.sourceKind = eRI_FromDatabase;
        dlg->settings.useUserGroups = groups;
        dlg->settings.dbConnectString = "Driver=QSQLITE; Data Source=" + dbFile;
        dlg->settings.sql1 = "select * from rec order by ID";
        dlg->settings.sql2 = "select * from cam where recid = %d";
        dlg->settings.sql4 = "select * from usr";
        dlg->settings.sql5 = "select * from grp";
        return dlg;
    }
    std::string dbFile;
};

TEST_F(DatabaseImportTest, GivesTheRecordsOfTheEquivalentXmlFile)
{
    auto dlg = databaseDialog(true);
    ASSERT_EQ(dlg->readDatabase(), 2);
    ImportList xml;
    ASSERT_EQ(ReadImportXmlFile(xml,
                                "<L><RECORDER NAME=\"Halle\" IP=\"10.0.0.7\" PASSWORD=\"pw7\" UserName=\"op\" "
                                "USERGROUPS=\"0000000000000005\">"
                                "<CAMERA NAME=\"Tor\" RECCAMID=\"1\" DOMEID=\"4\" COMPORT=\"0\" PROTOCOL=\"Pelco\"/>"
                                "<CAMERA NAME=\"Rampe\" RECCAMID=\"2\" DOMEID=\"5\" COMPORT=\"1\" PROTOCOL=\"Bosch\"/>"
                                "</RECORDER><RECORDER NAME=\"Hof\" IP=\"10.0.0.9\" PASSWORD=\"pw9\" "
                                "USERGROUPS=\"0000000000000000\">"
                                "<CAMERA NAME=\"Einfahrt\" RECCAMID=\"1\" DOMEID=\"1\" COMPORT=\"0\" PROTOCOL=\"\"/>"
                                "</RECORDER></L>",
                                true),
              2);
    ASSERT_EQ(dlg->records.size(), xml.size());
    for (size_t i = 0; i < xml.size(); ++i) {
        const CImportRecorder& d = dlg->records[i];
        const CImportRecorder& x = xml[i];
        EXPECT_EQ(d.name, x.name);
        EXPECT_EQ(d.ip, x.ip);
        EXPECT_EQ(d.password, x.password);
        EXPECT_EQ(d.userName, x.userName);
        EXPECT_EQ(d.userGroups, x.userGroups) << d.name;
        ASSERT_EQ(d.cameras.size(), x.cameras.size());
        for (size_t k = 0; k < x.cameras.size(); ++k) {
            EXPECT_EQ(d.cameras[k].name, x.cameras[k].name);
            EXPECT_EQ(d.cameras[k].number, x.cameras[k].number);
            EXPECT_EQ(d.cameras[k].domeId, x.cameras[k].domeId);
            EXPECT_EQ(d.cameras[k].comPort, x.cameras[k].comPort);
            EXPECT_EQ(d.cameras[k].protocol, x.cameras[k].protocol);
        }
    }
    auto plain = databaseDialog(false);
    ASSERT_EQ(plain->readDatabase(), 2);
    EXPECT_EQ(plain->records[0].userGroups, -1);
    EXPECT_TRUE(plain->groupMasks.empty());
}

TEST_F(DatabaseImportTest, ADatabaseThatIsNoRegularFileIsRefusedBeforeOpening)
{
    const std::string fifo = dir.file("fifo.db");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path().string(), dir.file("fehlt.db")}) {
        presenter.boxes.clear();
        auto dlg = databaseDialog(false);
        dlg->settings.dbConnectString = "Driver=QSQLITE;Database=" + path;
        EXPECT_EQ(dlg->readDatabase(), -1) << path;
        ASSERT_EQ(presenter.boxes.size(), 1u) << path;
        EXPECT_EQ(presenter.boxes[0].text,
                  "Beim Importieren der Recorderliste aus der Datenbank ist ein Fehler aufgetreten");
    }
}

TEST_F(DatabaseImportTest, ANullColumnFailsTheRead)
{
    {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(dbFile));
            ASSERT_TRUE(db.open());
            QSqlQuery(db).exec(QStringLiteral("update cam set name = NULL where camid = 3.0"));
        }
        QSqlDatabase::removeDatabase(name);
    }
    auto dlg = databaseDialog(false);
    EXPECT_EQ(dlg->readDatabase(), -1);
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Beim Importieren der Recorderliste aus der Datenbank ist ein Fehler aufgetreten");
    EXPECT_EQ(log.entries,
              std::vector<std::string>{"ERR Recorder Import - Fehler beim Importieren der Recorderliste aus der Datenbank"});
    auto missing = databaseDialog(false);
    missing->settings.dbConnectString = "Driver=QNOSUCHDRIVER;Database=x";
    EXPECT_EQ(missing->readDatabase(), -1);
}

TEST_F(DatabaseImportTest, UsersKeepExistingOnesAndTheGroup)
{
    {
        Lock lock(tree);
        CTreeNode* users = findNodeByPath(tree.root(), "Programm/Security/UserList");
        CTreeNode* old = tree.createChild(users, "Alt");
        old->child("Password")->setText("bleibt");
        CTreeNode* groups = findNodeByPath(tree.root(), "Programm/Security/GroupList");
        CTreeNode* group = tree.createChild(groups, "DBImportedUsers");
        tree.createChild(group->child("RightsList"), "Recht - Eigenes");
    }
    auto dlg = databaseDialog(true);
    dlg->interactive = false;
    dlg->importUsers();
    Lock lock(tree);
    CTreeNode* users = findNodeByPath(tree.root(), "Programm/Security/UserList");
    ASSERT_NE(users->child("Meier"), nullptr);
    EXPECT_EQ(users->child("Meier")->child("UserGroups")->getInt(), 6);
    EXPECT_NE(users->child("Meier")->child("GroupList")->child("DBImportedUsers"), nullptr);
    EXPECT_EQ(std::string(users->child("Alt")->child("Password")->getText()), "bleibt");
    CTreeNode* group = findNodeByPath(tree.root(), "Programm/Security/GroupList/DBImportedUsers/RightsList");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->childCount(), 1);
    EXPECT_TRUE(presenter.boxes.empty());
}

} // namespace

}  // namespace recorder_import_test
