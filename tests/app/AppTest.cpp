// The application object in the test process: its start-up and shut-down
// with a recording presenter, its observers and its settings saves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "app/external/InstanceInfo.h"
#include "app/frame/MainFrame.h"
#include "app/OxlenApp.h"
#include "codecs/output/OutputSwitches.h"
#include "core/services/ApplicationServices.h"
#include "core/tree/SettingsSave.h"
#include "core/data/CpuFeatures.h"
#include "core/log/DebugSwitches.h"
#include "core/tree/DataTree.h"
#include "core/services/EventLogHook.h"
#include "core/files/AtomicFile.h"
#include "core/text/FileVersion.h"
#include "core/services/MessagePresenter.h"
#include "core/text/OptionParser.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "lib_communication/split/CommunicationThread.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/SharedMapping.h"
#include "windowing/QtWindowPoster.h"
#include "support/TestSupport.h"
#include "support/qt/QtGermanTexts.h"

namespace app_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;
using Clock = std::chrono::steady_clock;

std::string text(const char* path)
{
    TreeLock lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path);
    return n ? n->getText() : "<none>";
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (done())
            return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts another application object with no options.
bool startPlain(COxlenApp& other)
{
    COptionParser::instance().clear();
    const char* args[] = {"OxlenME"};
    return other.InitInstance(1, args);
}

void setTreeText(const char* path, const char* value)
{
    TreeLock lock(CDataTree::instance());
    findNodeByPath(CDataTree::instance().root(), path)->setText(value);
}

// Sets environment variables (null: unset) and restores them at the end.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_old.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_old)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_old;
};

class App : public oxtest::AppFixture {
protected:
    std::string settingsFile() const { return (home.path() / "ProgramData.bin").string(); }
};

} // namespace

TEST_F(App, FailureMessagesReachThePresenter)
{
    oxtest::TempDir other;
    const std::string file = other.file("not-a-folder");
    oxtest::writeFile(file, std::string("x"));
    ::setenv("OXLEN_HOME", file.c_str(), 1);
    EXPECT_FALSE(start());
    EXPECT_TRUE(app.startFailed());
    EXPECT_EQ(app.ExitInstance(), 1);
    ::setenv("OXLEN_HOME", home.path().c_str(), 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("cannot be used"), std::string::npos) << boxes.texts[0];
}

// The event log of the data folder gets the start line after the log-in,
// the protocol messages with the user of the last log-in, and the end line.
TEST_F(App, ProtocolMessagesGoToTheEventLog)
{
    const std::string logFile = (home.path() / "LogFile.txt").string();
    auto lines = [&] {
        std::vector<std::string> out;
        std::string all = oxtest::readFileString(logFile);
        for (size_t start = 0, end = 0; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(all.substr(start, end - start));
        return out;
    };
    ASSERT_TRUE(start());
    ASSERT_NE(app.mainFrame(), nullptr);
    EXPECT_EQ(&GetSplitContainer(), &app.splitContainer());
    // The start line follows the (automatic) log-in.
    EXPECT_TRUE(lines().empty());
    app.mainFrame()->OnLoginRequest(1);
    ASSERT_EQ(lines().size(), 1u);
    // The start line ends with the program's version.
    EXPECT_NE(lines()[0].find("\tAdministrator\tINF\t" + std::string(Translate("Programmstart-")) + OxlenVersionText()),
              std::string::npos)
        << lines()[0];
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        findNodeByPath(tree.root(), "Runtime/CurrentUser/Name")->setText("Eva");
    }
    refreshEventLogUser("Eva");
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        findNodeByPath(tree.root(), "Instance/Runtime/Protocoll/Typ")->setText("ERR");
        findNodeByPath(tree.root(), "Instance/Runtime/Protocoll/Message")->setTextNotify("Kamera 3 ausgefallen");
        tree.flushChanges();
    }
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[1].find("\tEva\tERR\tKamera 3 ausgefallen"), std::string::npos) << lines()[1];
    EXPECT_EQ(text("Instance/Runtime/Protocoll/Message"), "");
    EXPECT_EQ(app.ExitInstance(), 0);
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_NE(lines()[2].find("\tINF\t" + std::string(Translate("Programmende"))), std::string::npos) << lines()[2];
}

TEST_F(App, SettingsSaveRequestSavesTheFile)
{
    ASSERT_TRUE(start());
    std::filesystem::remove(settingsFile());
    ASSERT_TRUE(RequestSettingsSave());
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(settingsFile()); }, 5000));
    EXPECT_EQ(app.ExitInstance(), 0);
}

// A save asked for by a window (the configuration's OK) runs on the
// communication thread; when the settings file cannot be written the user
// is told, with the same message the program's end shows.
TEST_F(App, AFailedSaveOfAWindowIsToldAsTheEndTellsIt)
{
    ASSERT_TRUE(start());
    // The temporary file's name is taken by a folder: every write fails.
    const std::string blocker = ox::atomicTempName(settingsFile());
    ASSERT_TRUE(std::filesystem::create_directory(blocker));
    // A change, so that the save has something to write.
    setTreeText("Programm/Configuration/Misc/AutoPreset", "changed");
    ASSERT_TRUE(RequestSettingsSave());
    auto told = [this] {
        std::lock_guard<std::mutex> g(boxes.mutex);
        return boxes.texts;
    };
    EXPECT_TRUE(waitFor([&] { return !told().empty(); }, 10000)) << "the failed save was not told";
    const std::vector<std::string> afterOk = told();
    ASSERT_EQ(afterOk.size(), 1u);
    EXPECT_NE(afterOk[0].find(settingsFile() + ": cannot create " + blocker), std::string::npos) << afterOk[0];
    // The end fails the same way and says the same.
    EXPECT_EQ(app.ExitInstance(), 1);
    const std::vector<std::string> afterExit = told();
    ASSERT_EQ(afterExit.size(), 2u);
    EXPECT_EQ(afterExit[1], afterOk[0]);
    std::filesystem::remove(blocker);
}

TEST_F(App, NoPathsEmptiesThePathSettings)
{
    ASSERT_TRUE(start({"/NoPaths"}));
    EXPECT_NE(text("Programm/Configuration/Mirror/Path"), "");
    EXPECT_NE(text("Runtime/General/ProgramPath"), "");
    ClearPathSettings();
    for (const char* path : {"Programm/Paths/Logfiles", "Runtime/General/ProgramPath",
                             "Programm/Configuration/Misc/Language", "Programm/Configuration/Mirror/Path",
                             "Programm/Configuration/Shoot/Path"})
        EXPECT_EQ(text(path), "") << path;
    EXPECT_EQ(app.ExitInstance(), 0);
}

// The communication thread is waited for without limit at shut-down: the
// settings are on disk before it is even asked to stop, so a thread that
// never ends loses nothing.
TEST_F(App, ExitSavesBeforeTheCommunicationThreadIsAskedToStop)
{
    ASSERT_TRUE(start());
    std::filesystem::remove(settingsFile());
    CCommunicationThread* communication = app.communication();
    ASSERT_NE(communication, nullptr);
    std::atomic<bool> watching{false}, stopSeen{false}, savedBeforeStop{false};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        watching = true;
        while (!done && !communication->IsStopRequested())
            std::this_thread::yield();
        // The thread ends its pass (a poll of at most 10 ms) before the
        // shut-down saves again: a file there now came from the first save.
        savedBeforeStop = std::filesystem::exists(settingsFile());
        stopSeen = communication->IsStopRequested();
    });
    while (!watching)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(app.ExitInstance(), 0);
    done = true;
    watcher.join();
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(savedBeforeStop);
}

// The end makes one image of the settings: after the splits are told to
// stop and the decoders have ended, so that neither a change before the end
// nor the end's own writes make it build the whole image twice.
struct ExitSaveCase {
    const char* name;
    const char* path; // set before the end, or null
    bool inSplit;     // the path is below split 0's node
    // Whether the file's bytes change (unset: the end's own writes decide).
    std::optional<bool> fileChanges;
};

class SavingApp : public App, public ::testing::WithParamInterface<ExitSaveCase> {};

TEST_P(SavingApp, TheEndMakesOneImageWithTheLastValues)
{
    const ExitSaveCase& c = GetParam();
    ASSERT_TRUE(start());
    ASSERT_TRUE(app.treeSpace().save());
    const std::string before = oxtest::readFileString(settingsFile());
    if (c.path) {
        TreeLock lock(CDataTree::instance());
        CTreeNode* n =
            findNodeByPath(c.inSplit ? app.splitContainer().GetSplitNode(0) : CDataTree::instance().root(), c.path);
        ASSERT_NE(n, nullptr) << c.path;
        if (c.inSplit)
            n->setInt(7);
        else
            n->setText("changed at the end");
    }
    const uint64_t images = app.treeSpace().imagesMade();
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.treeSpace().imagesMade() - images, 1u);
    const std::string after = oxtest::readFileString(settingsFile());
    if (c.fileChanges) {
        EXPECT_EQ(after != before, *c.fileChanges);
    }
    EXPECT_FALSE(after.empty());
}

INSTANTIATE_TEST_SUITE_P(Exit, SavingApp,
                         ::testing::Values(ExitSaveCase{"NothingChanged", nullptr, false, std::nullopt},
                                           ExitSaveCase{"ASettingChanged", "Programm/Configuration/Misc/AutoPreset",
                                                        false, true},
                                           ExitSaveCase{"ASplitsCommandSet", "Command", true, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(App, SwitchesOfTheCommandLine)
{
    const struct {
        std::vector<const char*> args;
        bool post, cvbs, deinterlace, object, mpeg, fps;
        int count;
    } cases[] = {
        {{"/MPEGPostProcessing", "/CVBSInsertions:3", "/ForceDeinterlace", "/object", "/ShowFPS"},
         true, true, true, true, false, true, 3},
        {{"/mpegdebug", "/CVBSInsertions"}, false, true, false, false, true, false, 0},
    };
    for (const auto& c : cases) {
        SetOutputSwitch(OutputSwitch::CvbsInsertions, false);
        SetCvbsInsertionCount(-1);
        COxlenApp one;
        COptionParser::instance().clear();
        std::vector<const char*> args = {"OxlenME"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(one.InitInstance(static_cast<int>(args.size()), args.data()));
        EXPECT_EQ(OutputSwitchOn(OutputSwitch::MpegPostProcessing), c.post);
        EXPECT_EQ(OutputSwitchOn(OutputSwitch::CvbsInsertions), c.cvbs);
        EXPECT_EQ(CvbsInsertionCount(), c.count);
        EXPECT_EQ(OutputSwitchOn(OutputSwitch::ForceDeinterlace), c.deinterlace);
        EXPECT_EQ(DebugSwitchOn(DebugSwitch::Object), c.object);
        EXPECT_EQ(DebugSwitchOn(DebugSwitch::MpegDebug), c.mpeg);
        EXPECT_EQ(DebugSwitchOn(DebugSwitch::ShowFps), c.fps);
        EXPECT_EQ(one.ExitInstance(), 0);
    }
}

TEST_F(App, AStartupPresetThatDoesNotExistIsForgotten)
{
    const struct {
        const char* preset;
        bool made; // a preset of that name exists
    } cases[] = {{"Nachtschicht", false}, {"Tagschicht", true}};
    for (const auto& c : cases) {
        {
            COxlenApp first;
            ASSERT_TRUE(startPlain(first));
            setTreeText("Programm/Configuration/Misc/AutoPreset", c.preset);
            {
                CDataTree& tree = CDataTree::instance();
                TreeLock lock(tree);
                if (c.made) {
                    ASSERT_NE(tree.createChildByPath("Programm/PreSetsList", c.preset), nullptr);
                }
            }
            ASSERT_EQ(first.ExitInstance(), 0);
        }
        COxlenApp second;
        ASSERT_TRUE(startPlain(second));
        EXPECT_EQ(text("Programm/Configuration/Misc/AutoPreset"), c.made ? c.preset : "") << c.preset;
        EXPECT_EQ(second.ExitInstance(), 0);
    }
}

// German, from a German environment or kept in the settings (as the
// configuration stores it when chosen), shows the program's own texts in the
// menus and messages, and Qt's German texts in the toolkit's own dialogs;
// English does not fill them in. An English environment shows English.
TEST_F(App, GermanFromTheEnvironmentOrTheSettingShowsTheProgramsOwnTexts)
{
    if (!oxtest::haveQtGerman())
        OXTEST_MISSING() << "Qt's German texts are not installed (Debian package qt6-translations-l10n)";
    ScopedEnv env({{"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "de_DE.UTF-8"}});
    auto expectTexts = [](COxlenApp& a, const char* program, const char* action, const char* refused,
                          const char* cancel) {
        ASSERT_NE(a.mainFrame(), nullptr);
        EXPECT_EQ(a.mainFrame()->programMenu()->title().toStdString(), program);
        EXPECT_EQ(a.mainFrame()->splitMenu()->title().toStdString(), action);
        EXPECT_STREQ(Translate("Die Verbindungsanfrage wurde abgelehnt."), refused);
        EXPECT_EQ(oxtest::qtCancelText(), cancel);
    };
    {
        COxlenApp first;
        ASSERT_TRUE(startPlain(first));
        EXPECT_EQ(text("Programm/Configuration/Misc/Language"), "German");
        expectTexts(first, "Programm", "Aktion", "Die Verbindungsanfrage wurde abgelehnt.", "Abbrechen");
        ASSERT_EQ(first.ExitInstance(), 0);
    }
    ::setenv("LANG", "en_GB.UTF-8", 1);
    {
        COxlenApp second;
        ASSERT_TRUE(startPlain(second));
        EXPECT_EQ(text("Programm/Configuration/Misc/Language"), "German");
        expectTexts(second, "Programm", "Aktion", "Die Verbindungsanfrage wurde abgelehnt.", "Abbrechen");
        setTreeText("Programm/Configuration/Misc/Language", "");
        ASSERT_EQ(second.ExitInstance(), 0);
    }
    COxlenApp third;
    ASSERT_TRUE(startPlain(third));
    EXPECT_EQ(text("Programm/Configuration/Misc/Language"), "English");
    expectTexts(third, "Program", "Action", "The connection request was refused.", "Cancel");
    EXPECT_EQ(third.ExitInstance(), 0);
}

// The split status observer asks for the instance information from the
// communication thread: the rewrite, which reads the split windows, runs
// on the GUI thread, and several requests before it count as one.
TEST_F(App, InfoBlockUpdateAskedOnAWorkerRunsOnTheGuiThread)
{
    ASSERT_TRUE(start());
    ASSERT_NE(app.instanceInfo(), nullptr);
    auto splitState = [&](int split) {
        std::vector<uint8_t> body(COxlenInfoBlock::kBodySize, 0);
        app.instanceInfo()->ReadBody(body.data());
        const size_t at = 4 + 4 * static_cast<size_t>(split);
        return body[at] | body[at + 1] << 8;
    };
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* state = findNodeByPath(app.splitContainer().GetSplitNode(3), "State");
        ASSERT_NE(state, nullptr);
        state->setInt(1);
    }
    std::thread worker([] {
        for (int i = 0; i < 3; ++i)
            ApplicationServices().UpdateInfoBlock();
    });
    worker.join();
    EXPECT_EQ(splitState(3), 0) << "the worker only posts";
    EXPECT_TRUE(waitFor([&] { return splitState(3) == 1; }, 5000));
    // A backup that ends while the GUI thread changes the selection: under
    // ThreadSanitizer no split window is read off the GUI thread.
    std::atomic<bool> done{false};
    std::thread backupEnds([&done] {
        for (int i = 0; i < 200; ++i)
            ApplicationServices().UpdateInfoBlock();
        done = true;
    });
    for (int i = 0; !done; ++i) {
        app.splitContainer().SelectSplit(i % 4);
        QCoreApplication::processEvents();
    }
    backupEnds.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(app.ExitInstance(), 0);
}

// A start that fails after the settings file was loaded saves nothing at
// exit: the user's file keeps its bytes.
TEST_F(App, AStartThatFailsAfterTheSettingsAreLoadedLeavesTheFileAsItWas)
{
    {
        COxlenApp first;
        ASSERT_TRUE(startPlain(first));
        setTreeText("Programm/Configuration/Misc/AutoPreset", "the user's own");
        ASSERT_EQ(first.ExitInstance(), 0);
    }
    const std::vector<uint8_t> before = oxtest::readFile(settingsFile());
    ASSERT_FALSE(before.empty());
    COxlenApp failing;
    bool loadedFirst = false;
    failing.unitCheck = [&] {
        loadedFirst = text("Programm/Configuration/Misc/AutoPreset") == "the user's own";
        // The tree now differs from the file: a save would change its bytes.
        setTreeText("Programm/Configuration/Misc/AutoPreset", "");
        return false;
    };
    EXPECT_FALSE(startPlain(failing));
    EXPECT_TRUE(loadedFirst);
    EXPECT_EQ(failing.ExitInstance(), 1);
    EXPECT_EQ(oxtest::readFile(settingsFile()), before);
}

namespace {

// The shared objects of this data folder in /dev/shm.
std::vector<std::string> sharedObjectsOfTheDataFolder()
{
    const std::string prefix = oxp::sharedObjectName("").substr(1);
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            out.push_back(name);
    }
    return out;
}

} // namespace

// Blocks a killed run left, and blocks the program did not make itself, are
// removed at exit by the instance that holds the single-instance lock; a
// second instance leaves them to it.
TEST_F(App, TheInstanceHolderRemovesEveryBlockOfItsDataFolder)
{
    {
        oxp::NamedMapping stale;
        ASSERT_TRUE(stale.openOrCreate("ZentrixGSM", 64));
        oxp::NamedMutex staleMutex("ZentrixGSMMutex");
        ASSERT_TRUE(staleMutex.valid());
    }
    ASSERT_GE(sharedObjectsOfTheDataFolder().size(), 2u);
    ASSERT_TRUE(start());
    {
        COxlenApp second;
        EXPECT_FALSE(startPlain(second));
        EXPECT_TRUE(second.secondInstance());
        second.ExitInstance();
    }
    EXPECT_FALSE(sharedObjectsOfTheDataFolder().empty()) << "the second instance removes nothing";
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(sharedObjectsOfTheDataFolder(), std::vector<std::string>{});
}

TEST(ProcessorFeatures, TraceLinesShowTheWordsAndTheirBits)
{
    const struct {
        uint32_t word;
        const char* expected;
    } cases[] = {
        {0, "mwiX86Flags = 0 (CHECK=0 CPUID=0 F1=0 FPU=0 MMX=0 SSE=0 MMX2=0 SSE2=0)\n"
            "mw_flags = 0 (MMX=0 3DNOW=0 MMX2=0 SSE=0 SSE2=0)\n"},
        {CPU_PROBED | CPU_HAS_CPUID | CPU_HAS_LEAF1 | CPU_FPU | CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_AVX2,
         "mwiX86Flags = 447 (CHECK=1 CPUID=1 F1=1 FPU=1 MMX=1 SSE=1 MMX2=0 SSE2=1)\n"
         "mw_flags = 29 (MMX=1 3DNOW=0 MMX2=1 SSE=1 SSE2=1)\n"},
        {CPU_PROBED | CPU_MMX | CPU_AMD_MMX_EXT,
         "mwiX86Flags = 81 (CHECK=1 CPUID=0 F1=0 FPU=0 MMX=1 SSE=0 MMX2=1 SSE2=0)\n"
         "mw_flags = 5 (MMX=1 3DNOW=0 MMX2=1 SSE=0 SSE2=0)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessorFeatureTrace(c.word), c.expected) << c.word;
}

}  // namespace app_test
