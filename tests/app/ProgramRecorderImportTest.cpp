// The real program on an X server: the configuration's recorder page imports
// an XML file with cameras 1 and 6 into a recorder with cameras 1 to 4, as a
// user does it (hot key, tab, "Import", the file dialog, "Importieren").
// Camera 6 stands at 6 with one filler at 5, checked in the saved settings
// file; the same import again reports no change. Every wait is bounded; the
// test takes some 10 to 20 s for the program's start and the dialogs.
#include "tests/app/ProgramFixture.h"

namespace oxprog {
namespace program_recorder_import_test {
namespace {

// "name/active" of each camera of the recorder `name` in the settings tree.
std::vector<std::string> camerasOf(const char* name)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    std::vector<std::string> out;
    CTreeNode* list = findNodeByPath(CDataTree::instance().root(), "Programm/RecorderList");
    CTreeNode* entry = list ? list->FindNodeByChildText("Name", name) : nullptr;
    CTreeNode* cameras = entry ? entry->child("CameraList") : nullptr;
    for (int i = 0; cameras && i < cameras->childCount(); ++i) {
        CTreeNode* c = cameras->childAt(i);
        out.push_back(std::string(c->child("Name")->getText()) + "/" + std::to_string(c->child("Active")->getInt()));
    }
    return out;
}


// The window's answers to pings while a test runs: each ping's send time
// on the steady clock and how long the answer took.
class WindowPings {
public:
    WindowPings(const std::string& display, const std::string& window, const std::string& output)
        : m_output(output),
          m_pinger(std::vector<std::string>{OXLEN_TEST_BINARY_DIR "/tests/app/oxlen_xwindow", "ping", window},
                   std::map<std::string, std::string>{{"DISPLAY", display}}, output)
    {
    }
    // Ends the pinging (it also ends with the window).
    void stop()
    {
        if (m_pinger.running())
            m_pinger.signal(SIGTERM);
        m_pinger.wait(5000);
    }
    // The longest wait of the pings that were waiting at some time in
    // [from, to) (a wait that spans steps counts in each), in ms; and their
    // number. A ping left open at the end counts with its wait so far.
    std::pair<double, int> longest(Clock::time_point from, Clock::time_point to) const
    {
        const auto ms = [](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
        };
        std::istringstream in(oxtest::readFileString(m_output));
        double worst = 0;
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            double sent = 0, wait = 0;
            if (std::sscanf(line.c_str(), "%lf %lf", &sent, &wait) == 2 && sent < ms(to) && sent + wait >= ms(from)) {
                worst = std::max(worst, wait);
                ++count;
            }
        }
        return {worst, count};
    }

    // Waits until a ping sent at or after `from` is answered, reading the
    // pinger's lines as it writes them; false after timeoutMs.
    bool answeredAfter(Clock::time_point from, int timeoutMs) const
    {
        const double fromMs = std::chrono::duration<double, std::milli>(from.time_since_epoch()).count();
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t mark = 0, at = 0;
        for (;; mark = at + 1) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !m_pinger.waitForOutput("\n", static_cast<int>(left), mark, &at))
                return false;
            const std::string line = m_pinger.output().substr(mark, at - mark);
            double sent = 0, wait = 0;
            char rest[8] = {};
            if (std::sscanf(line.c_str(), "%lf %lf %7s", &sent, &wait, rest) == 2 && sent >= fromMs)
                return true;
        }
    }

private:
    std::string m_output;
    Child m_pinger;
};

class ProgramRecorderImport : public Program {
protected:
    XProgram run;
    std::string& x = run.x;
    std::string& display = run.display;
    std::unique_ptr<Child>& app = run.app;

    // The settings file: the recorders `add` puts into the recorder list,
    // and F7 for the configuration.
    void saveRecordersAndF7(const std::function<void(CDataTree&, CTreeNode* list)>& add)
    {
        saveSettings([&add](COxlenApp&) {
            {
                oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
                CDataTree& tree = CDataTree::instance();
                add(tree, findNodeByPath(tree.root(), "Programm/RecorderList"));
            }
            ASSERT_TRUE(CHotKeyTable::instance().SetKey(0, 32711, 0x76, 0));
            CHotKeyTable::instance().Save();
        });
    }
    // The program started in the data folder `data` (its output to
    // `traceName`) and logged in; F7 in its main window opens the
    // configuration, whose recorder page is shown.
    void openRecorderPage(const std::filesystem::path& data, const char* traceName)
    {
        ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data, {"/wndtrace"}, traceName, "Logged in:"));
        std::string window;
        ASSERT_NO_FATAL_FAILURE(findMainWindow(x, window, false));
        ASSERT_EQ(focusWindow(x, window, " key F7"), 0);
        ASSERT_FALSE(xdotoolFirstLine(x, "xdotool search --sync --name '^(Konfiguration|Configuration)$'").empty())
            << app->output();
        // Page 0 general, 1 local tracks, 2 recorders, 3 camera control.
        clickTraced("Sheet tab 2", 0);
    }

    // Clicks the traced place "<what> at" that comes after `from`.
    void clickTraced(const std::string& what, size_t from)
    {
        ASSERT_TRUE(app->waitForOutput(what + " at", 20000, from)) << app->output();
        Rect r{};
        ASSERT_TRUE(findPlace(app->output(), what, r, nullptr, from)) << what;
        ASSERT_EQ(clickAt(x, r), 0);
    }
    // "Import" on the recorder page, `file` typed into the file dialog; the
    // import dialog's question reaches the trace (its line returned) and
    // the screen (screenshot `shot`).
    std::string importFile(const std::string& file, const char* shot)
    {
        const size_t from = app->output().size();
        clickTraced("Sheet button import", 0);
        const std::string chooser = xdotoolFirstLine(x, "xdotool search --sync --name '^Open$'");
        EXPECT_FALSE(chooser.empty()) << app->output();
        const std::string question = "Recorder import: ";
        // The name is typed again when the dialog did not take it.
        for (int attempt = 0; attempt < 6 && !app->waitForOutput(question, 10, from); ++attempt) {
            if (oxtest::runCommand(x + "xdotool getwindowname " + chooser + " >/dev/null 2>&1") != 0)
                break;
            const std::string typing = attempt % 2 == 0 ? " key ctrl+a type '" + file + "'" : std::string();
            focusWindow(x, chooser, typing);
            focusWindow(x, chooser, " key Return");
            app->waitForOutput(question, 3000, from);
        }
        size_t at = 0, end = 0;
        if (!app->waitForOutput(question, 10000, from, &at) || !app->waitForOutput("\n", 10000, at, &end))
            return {};
        const std::string dialog = xdotoolFirstLine(x, "xdotool search --sync --name '^Import$'");
        EXPECT_FALSE(dialog.empty());
        screenUntil(display, home.file(shot), [](const QImage& s) { return !s.isNull(); });
        return app->output().substr(at, end - at);
    }
};

TEST_F(ProgramRecorderImport, CameraSixLandsAtSixAndASecondImportChangesNothingOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    saveRecordersAndF7([](CDataTree& tree, CTreeNode* list) {
        CTreeNode* entry = tree.createNumberedChild(list, 0);
        ASSERT_NE(entry, nullptr);
        entry->findChild("Name")->setText("Halle");
        entry->findChild("IP")->setText("10.0.0.1");
        entry->findChild("Password")->setText("geheim");
        CTreeNode* cameras = entry->findChild("CameraList");
        cameras->removeAllChildren();
        for (const char* name : {"c1", "c2", "c3", "c4"}) {
            CTreeNode* c = tree.createNumberedChild(cameras, 0);
            c->child("Name")->setText(name);
            c->child("Active")->setInt(1);
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = home.file("import.xml");
    {
        std::ofstream out(file);
        out << "<IMPORT><RECORDER NAME=\"Halle\" IP=\"10.0.0.1\" PASSWORD=\"geheim\">"
               "<CAMERA NAME=\"c1\" RECCAMID=\"1\"/><CAMERA NAME=\"sechs\" RECCAMID=\"6\"/>"
               "</RECORDER></IMPORT>\n";
    }
    ASSERT_NO_FATAL_FAILURE(openRecorderPage(data.path(), "import.txt"));

    const std::string first = importFile(file, "import-first.png");
    EXPECT_EQ(first, "Recorder import: 0 new, 1 changes, 0 deletions, 0 skipped") << app->output();
    size_t from = app->output().size();
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool key Return"), 0);
    ASSERT_TRUE(app->waitForOutput("Recorder import written", 20000, from)) << app->output();

    // The camera page lists the active cameras: c1 to c4 and "sechs"; it
    // hides the inactive filler, so the positions are checked in the saved
    // settings below.
    from = app->output().size();
    clickTraced("Sheet tab 3", 0);
    ASSERT_TRUE(app->waitForOutput("Sheet list cameraTree at", 20000, from)) << app->output();
    Rect tree{};
    ASSERT_TRUE(findPlace(app->output(), "Sheet list cameraTree", tree, nullptr, from));
    // A double click on the recorder's row opens its cameras.
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(tree.x + 40) + " " +
                                 std::to_string(tree.y + 8) + " click --repeat 2 1"),
              0);
    screenUntil(display, home.file("import-cameras.png"), [](const QImage& s) { return !s.isNull(); });
    from = app->output().size();
    clickTraced("Sheet tab 2", 0);
    ASSERT_TRUE(app->waitForOutput("Sheet button import at", 20000, from));

    // The same file again: nothing to change.
    const std::string second = importFile(file, "import-second.png");
    EXPECT_EQ(second, "Recorder import: 0 new, 0 changes, 0 deletions, 0 skipped") << app->output();
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool key Escape"), 0);

    // OK keeps the changes; the exit saves the settings file.
    clickTraced("Sheet button ok", 0);
    ASSERT_TRUE(waitWindowsGone(x, "--name '^(Konfiguration|Configuration)$'")) << app->output();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20000), std::optional<int>(0)) << app->output();

    std::vector<std::string> saved;
    saveSettings([&saved](COxlenApp&) { saved = camerasOf("Halle"); });
    EXPECT_EQ(saved, (std::vector<std::string>{"c1/1", "c2/1", "c3/1", "c4/1", "/0", "sechs/1"}));
    const std::string events = oxtest::readFileString((data.path() / "LogFile.txt").string());
    // One import was written; the second was left with Escape.
    const std::string written = "\tAdministrator\tINF\tRecorder import carried out";
    const size_t at = events.find(written);
    EXPECT_NE(at, std::string::npos) << events;
    EXPECT_EQ(events.find(written, at + 1), std::string::npos) << events;
}

// "name@address" of every recorder of the saved settings, in list order.
std::vector<std::string> savedRecorders()
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    std::vector<std::string> out;
    CTreeNode* list = findNodeByPath(CDataTree::instance().root(), "Programm/RecorderList");
    for (int i = 0; list && i < list->childCount(); ++i)
        out.push_back(std::string(list->childAt(i)->child("Name")->getText()) + "@" +
                      list->childAt(i)->child("IP")->getText());
    return out;
}

// A text file whose refused lines carry later fields that would pass as a
// recorder, and addresses the editor takes in other forms: the question
// counts each refused line once and shows its list of lines whole
// (screenshot import-skipped.png); only the good lines become recorders,
// their addresses stored as the editor stores them.
TEST_F(ProgramRecorderImport, RefusedLinesAreSkippedWholeAndTheQuestionShowsWhole)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    saveRecordersAndF7([](CDataTree&, CTreeNode*) {});
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = home.file("teils.csv");
    {
        std::ofstream out(file);
        for (int i = 0; i < 30; ++i)
            out << "ShortIp" << i << ";1.2.3;0;pw\n";
        out << "EmptyAddr;;0;pw\nTor;10-0-0-1;0;pw\nHof; 10.20.0.2 ;0;pw\nDach;10.20. 0.3;0;pw\n";
    }
    ASSERT_NO_FATAL_FAILURE(openRecorderPage(data.path(), "skipped.txt"));
    const std::string question = importFile(file, "import-skipped.png");
    EXPECT_EQ(question, "Recorder import: 3 new, 0 changes, 0 deletions, 31 skipped") << app->output();
    const size_t from = app->output().size();
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool key Return"), 0);
    ASSERT_TRUE(app->waitForOutput("Recorder import written", 20000, from)) << app->output();
    clickTraced("Sheet button ok", 0);
    ASSERT_TRUE(waitWindowsGone(x, "--name '^(Konfiguration|Configuration)$'")) << app->output();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20000), std::optional<int>(0)) << app->output();
    std::vector<std::string> saved;
    saveSettings([&saved](COxlenApp&) { saved = savedRecorders(); });
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"Dach@10.20.0.3", "Hof@10.20.0.2", "Tor@10-0-0-1"}));
}

// SIGTERM while the import dialog asks whether to write 5,000 recorders,
// and while "Importieren" writes them, once while the id tables' memory is
// made ready and once in the writing's slices: the writing stops after its
// slice, the entries written are taken out again, and the program ends
// normally with the recorder list as it was.
TEST_F(ProgramRecorderImport, ASigtermWhileWritingEndsTheProgramAndLeavesTheList)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const struct {
        const char* what;
        const char* signalAfter; // the trace line the signal follows; null: the question
    } cases[] = {
        {"the question", nullptr},
        {"tables made ready", "Recorder import: writing 5010 records"},
        {"entries written", "Recorder import: id tables ready for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        oxtest::ScopedDataHome data;
        saveRecordersAndF7([](CDataTree& tree, CTreeNode* list) {
            for (int i = 0; i < 10; ++i) {
                CTreeNode* entry = tree.createNumberedChild(list, 0);
                ASSERT_NE(entry, nullptr);
                entry->findChild("Name")->setText(("R" + std::to_string(i)).c_str());
                entry->findChild("IP")->setText(("10.0.1." + std::to_string(i)).c_str());
            }
        });
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> before;
        saveSettings([&before](COxlenApp&) { before = savedRecorders(); });
        ASSERT_EQ(before.size(), 10u);
        const std::string file = home.file("viele.csv");
        {
            std::ofstream out(file);
            for (int i = 0; i < 5000; ++i)
                out << "Anlage " << i << ";10.2." << i / 250 << "." << i % 250 << ";0;pw\n";
        }
        ASSERT_NO_FATAL_FAILURE(openRecorderPage(data.path(), "stop.txt"));
        const std::string question = importFile(file, "import-stop.png");
        EXPECT_EQ(question, "Recorder import: 5000 new, 0 changes, 0 deletions, 0 skipped") << app->output();
        const size_t from = app->output().size();
        if (c.signalAfter) {
            ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool key Return"), 0);
            ASSERT_TRUE(app->waitForOutput(c.signalAfter, 20000, from)) << app->output();
        }
        const auto signalled = Clock::now();
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(20000), std::optional<int>(0)) << app->output();
        std::printf("SIGTERM %s%s%s to the program's end: %.0f ms\n", c.signalAfter ? "after \"" : "at ",
                    c.signalAfter ? c.signalAfter : "the question", c.signalAfter ? "\"" : "",
                    std::chrono::duration<double, std::milli>(Clock::now() - signalled).count());
        if (c.signalAfter) {
            EXPECT_NE(app->output().find("Recorder import stopped: the recorder list is unchanged", from),
                      std::string::npos)
                << app->output();
        }
        EXPECT_EQ(app->output().find("Recorder import written", from), std::string::npos) << app->output();
        std::vector<std::string> after;
        saveSettings([&after](COxlenApp&) { after = savedRecorders(); });
        EXPECT_EQ(after, before);
        run = XProgram();
    }
}


// While a large XML file is read (parsed on a worker thread), the close
// box of the import dialog and SIGTERM each stop the reading: the dialog
// closes (the program ends) and the recorder list stays as it was.
TEST_F(ProgramRecorderImport, TheCloseBoxAndSigtermStopTheReading)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string file = home.file("gross.xml");
    {
        // Within the limits of a parse: 900,000 cameras without a number,
        // which are all skipped.
        std::ofstream out(file);
        out << "<IMPORT>\n<RECORDER NAME=\"Gross\" IP=\"10.4.0.1\">\n";
        for (int i = 0; i < 900000; ++i)
            out << "<CAMERA/>" << (i % 8 == 7 ? "\n" : "");
        out << "</RECORDER>\n</IMPORT>\n";
    }
    for (const bool closeBox : {true, false}) {
        SCOPED_TRACE(closeBox ? "close box" : "SIGTERM");
        oxtest::ScopedDataHome data;
        saveRecordersAndF7([](CDataTree& tree, CTreeNode* list) {
            CTreeNode* entry = tree.createNumberedChild(list, 0);
            ASSERT_NE(entry, nullptr);
            entry->findChild("Name")->setText("Halle");
            entry->findChild("IP")->setText("10.0.0.1");
        });
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> before;
        saveSettings([&before](COxlenApp&) { before = savedRecorders(); });
        ASSERT_NO_FATAL_FAILURE(openRecorderPage(data.path(), closeBox ? "close.txt" : "term.txt"));
        const size_t from = app->output().size();
        clickTraced("Sheet button import", 0);
        const std::string chooser = xdotoolFirstLine(x, "xdotool search --sync --name '^Open$'");
        ASSERT_FALSE(chooser.empty()) << app->output();
        const std::string reads = "Recorder import reads " + file;
        for (int attempt = 0; attempt < 6 && !app->waitForOutput(reads, 10, from); ++attempt) {
            if (oxtest::runCommand(x + "xdotool getwindowname " + chooser + " >/dev/null 2>&1") != 0)
                break;
            const std::string typing = attempt % 2 == 0 ? " key ctrl+a type '" + file + "'" : std::string();
            focusWindow(x, chooser, typing);
            focusWindow(x, chooser, " key Return");
            app->waitForOutput(reads, 3000, from);
        }
        ASSERT_TRUE(app->waitForOutput(reads, 10000, from)) << app->output();
        const auto asked = Clock::now();
        if (closeBox) {
            const std::string dialog = xdotoolFirstLine(x, "xdotool search --sync --name '^Import$'");
            ASSERT_FALSE(dialog.empty());
            ASSERT_EQ(oxtest::runCommand(x + OXLEN_TEST_BINARY_DIR "/tests/app/oxlen_xwindow close " + dialog), 0);
            EXPECT_TRUE(waitWindowsGone(x, "--onlyvisible --name '^Import$'")) << app->output();
            std::printf("close box to the dialog's close: %.0f ms\n",
                        std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        const auto signalled = Clock::now();
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(20000), std::optional<int>(0)) << app->output();
        std::printf("SIGTERM %s to the program's end: %.0f ms\n", closeBox ? "after the close" : "while reading",
                    std::chrono::duration<double, std::milli>(Clock::now() - signalled).count());
        EXPECT_NE(app->output().find("Recorder import stopped while reading: the recorder list is unchanged", from),
                  std::string::npos)
            << app->output();
        EXPECT_EQ(app->output().find("Recorder import: ", from), std::string::npos) << app->output();
        std::vector<std::string> after;
        saveSettings([&after](COxlenApp&) { after = savedRecorders(); });
        EXPECT_EQ(after, before);
        run = XProgram();
    }
}

// A text file of 20,000 new recorders imported as a user does it, then OK
// and the program's end, while the main window is pinged through the X
// server: every step ends, the list holds the records, and the longest
// answer of each step is printed (the speed is not asserted here).
TEST_F(ProgramRecorderImport, TwentyThousandRecordersFromReadToExitWithTheWindowPinged)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    saveRecordersAndF7([](CDataTree&, CTreeNode*) {});
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = home.file("zwanzigtausend.csv");
    {
        std::ofstream out(file);
        for (int i = 0; i < 20000; ++i)
            out << "Anlage " << i << ";10.3." << i / 250 << "." << i % 250 << ";0;pw\n";
    }
    ASSERT_NO_FATAL_FAILURE(openRecorderPage(data.path(), "twenty.txt"));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(x, window, false));
    WindowPings pings(display, window, home.file("pings.txt"));
    std::vector<std::pair<const char*, Clock::time_point>> steps;
    steps.emplace_back("read and merge", Clock::now());
    const std::string question = importFile(file, "import-twenty.png");
    EXPECT_EQ(question, "Recorder import: 20000 new, 0 changes, 0 deletions, 0 skipped") << app->output();
    steps.emplace_back("question", Clock::now());
    size_t from = app->output().size();
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool key Return"), 0);
    steps.emplace_back("write", Clock::now());
    ASSERT_TRUE(app->waitForOutput("Recorder import written", 60000, from)) << app->output();
    steps.emplace_back("end of the write", Clock::now());
    from = app->output().size();
    clickTraced("Sheet button ok", 0);
    steps.emplace_back("OK", Clock::now());
    ASSERT_TRUE(waitWindowsGone(x, "--name '^(Konfiguration|Configuration)$'", 60)) << app->output();
    // The window answers again before the program is asked to end.
    steps.emplace_back("after the OK", Clock::now());
    EXPECT_TRUE(pings.answeredAfter(steps.back().second, 30000));
    steps.emplace_back("exit", Clock::now());
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(60000), std::optional<int>(0)) << app->output();
    steps.emplace_back("", Clock::now());
    pings.stop();
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        const auto [worst, count] = pings.longest(steps[i].second, steps[i + 1].second);
        std::printf("%-18s %7.0f ms, longest answer %6.1f ms of %d pings\n", steps[i].first,
                    std::chrono::duration<double, std::milli>(steps[i + 1].second - steps[i].second).count(), worst,
                    count);
    }
    size_t saved = 0;
    saveSettings([&saved](COxlenApp&) { saved = savedRecorders().size(); });
    EXPECT_EQ(saved, 20000u);
}

} // namespace
}  // namespace program_recorder_import_test
} // namespace oxprog
