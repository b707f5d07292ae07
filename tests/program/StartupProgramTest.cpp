// The OxlenME program as a whole: it starts against the management-server
// peer, mirrors, and ends through its shut-down on SIGTERM or SIGINT with
// its settings saved; a pending settings file is taken at start; a settings
// import that cannot be taken ends the start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <csignal>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "lib_communication/mgmt/TreeSpace.h"
#include "peers/mgmt-server/MgmtServerPeer.h"
#include "peers/mgmt-server/TreeMirror.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"

namespace startup_program_test {

using namespace oxpeer;
using Clock = std::chrono::steady_clock;
using TreeLock = oxp::ScopedLock<CDataTree>;

namespace {

// Long enough for a whole program start; waitFor and the polling loops below multiply it by
// waitFactor().
constexpr int kStartTimeoutMs = 20000;

// OxlenME run as a child with its own data folder; stdout and stderr go to
// a file there. No screen and no sound card: the program draws offscreen,
// where its message boxes go to standard error, and plays into memory.
class Program : public oxtest::ChildProcess {
public:
    // The output goes to `outputFolder` (the data folder when empty).
    // `soundDevice` names the sound output ("memory": the in-memory sink).
    // `locale`, when given, is the user's LANG (LC_ALL and LC_MESSAGES removed).
    Program(const std::filesystem::path& home, const std::vector<std::string>& arguments,
            const std::filesystem::path& outputFolder = {}, const std::string& soundDevice = "memory",
            const std::string& locale = {})
        : ChildProcess(withProgram(arguments), environment(home, soundDevice, locale),
                       ((outputFolder.empty() ? home : outputFolder) / "output.txt").string())
    {
    }
    // Gives the base class's wait the start-up time-out as its default, so the tests need not name
    // one.
    bool waitForOutput(const std::string& text, int timeoutMs = kStartTimeoutMs) const
    {
        return ChildProcess::waitForOutput(text, timeoutMs);
    }

private:
    // Builds the variables the child gets. In the POSIX locale lookup LC_ALL and LC_MESSAGES
    // outrank LANG and count as unset when empty; left as they are in the test's own environment,
    // they could hide the locale asked for.
    static std::map<std::string, std::string> environment(const std::filesystem::path& home,
                                                          const std::string& soundDevice, const std::string& locale)
    {
        std::map<std::string, std::string> env = {
            {"OXLEN_HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"}, {"OXLEN_SOUND_DEVICE", soundDevice}};
        if (!locale.empty()) {
            env["LANG"] = locale;
            env["LC_ALL"] = "";
            env["LC_MESSAGES"] = "";
        }
        return env;
    }
    // The program's path comes first, as a command line expects, followed by the test's options.
    static std::vector<std::string> withProgram(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> args{OXLEN_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return args;
    }
};

// A settings tree from the built-in script with a settings file merged.
struct Settings {
    // Declared before space, which holds a reference to it: members are built in this order and
    // destroyed in reverse.
    CDataTree tree;
    CTreeSpace space{tree};

    // The script first creates the nodes, then the file's values are laid over them. A file that
    // does not exist leaves the script's own tree, which is how the tests make a new settings
    // file: change nodes, then call space.save(), which writes to the path given here.
    explicit Settings(const std::string& file)
    {
        space.addRootFolder("Local", true);
        space.addRootFolder("Programm", true);
        const std::string script(ox::builtInTreeScript());
        EXPECT_TRUE(space.init(true, script.c_str(), nullptr));
        space.loadFile(file.c_str());
    }
    // Walks the names between the slashes from the root, so "Local/Server/IP" takes three steps. A
    // name that is not found ends the walk with null, and an empty path gives the root. Takes no
    // lock itself: the caller has to hold the tree's lock as long as it uses the node.
    CTreeNode* node(const std::string& path)
    {
        CTreeNode* n = tree.root();
        std::string rest = path;
        while (n != nullptr && !rest.empty()) {
            const size_t slash = rest.find('/');
            n = n->findChild(rest.substr(0, slash).c_str());
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        }
        return n;
    }
    // A missing node gives "(missing)", so a comparison with an expected text fails with a
    // readable message and not with a null pointer.
    std::string text(const std::string& path)
    {
        TreeLock lock(tree);
        CTreeNode* n = node(path);
        return n != nullptr ? n->getText() : "(missing)";
    }
    // As text(), with -1 for a missing node.
    int value(const std::string& path)
    {
        TreeLock lock(tree);
        CTreeNode* n = node(path);
        return n != nullptr ? n->getInt() : -1;
    }
};

// Picks the messages of one command in the order they were received. The result is the caller's
// own list, so its indices stay put while the peer goes on receiving.
std::vector<Message> messages(const MgmtServerPeer& peer, int32_t command)
{
    std::vector<Message> out;
    for (const Message& m : peer.received())
        if (m.command == command)
            out.push_back(m);
    return out;
}

// The time-out grows by waitFactor(), as the child program's own waits do.
bool waitFor(const MgmtServerPeer& peer, int32_t command, size_t count = 1, int timeoutMs = kStartTimeoutMs)
{
    // The deadline is fixed once, before the loop, so messages that trickle in do not extend it.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs) * oxtest::waitFactor();
    // Counts from the start of the peer, over all connections. A test that runs the program
    // several times therefore asks for one message more in each run.
    while (messages(peer, command).size() < count) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The value bytes the program sent for any node in command 9.
bool sentValue(const MgmtServerPeer& peer, const Bytes& value)
{
    // Chunks are nested here: the payload of a DATA chunk is itself a list of chunks, and the
    // value sits in its CONT chunk. Payloads that do not parse are passed over, and the node the
    // value belongs to is not looked at.
    for (const Message& m : messages(peer, 9)) {
        for (const Chunk& c : m.chunks) {
            std::vector<Chunk> inner;
            if (c.tag != tag("DATA") || !parseChunks(c.data, inner))
                continue;
            for (const Chunk& k : inner)
                if (k.tag == tag("CONT") && k.data == value)
                    return true;
        }
    }
    return false;
}

// Gives each test a data folder of its own, so settings left by one test cannot change the start
// of the next. settingsFile() is where the program saves.
class ProgramTest : public ::testing::Test {
protected:
    oxtest::TempDir home;
    std::string settingsFile() const { return home.file("ProgramData.bin"); }
};

// Runs the same test once for each signal in the list below it.
class ProgramStop : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramStop, ConnectsMirrorsAndSavesItsSettingsOnTheSignal)
{
    // The mirror is attached before the peer starts, so it is in place when the program's first
    // messages arrive.
    MgmtServerPeer peer;
    TreeMirror mirror(peer);
    ASSERT_TRUE(peer.start()) << peer.lastError();
    // Address and port are joined by a dot, as the option expects. The port can be asked for once
    // the peer has started.
    const std::string server = "/server:127.0.0.1." + std::to_string(peer.port());
    Program program(home.path(), {server, "/trace:trace.txt"});
    ASSERT_TRUE(program.started());

    // Hello, version, client info, instance id, registration, flag.
    ASSERT_TRUE(waitFor(peer, 22)) << program.output();
    // Command 22 is the last of the opening messages, so once it has arrived the earlier ones can
    // be counted exactly.
    EXPECT_EQ(messages(peer, 2).size(), 1u);
    // A fresh program has no instance id yet: it sends its client info, is given an id, and sends
    // a second info that carries it.
    ASSERT_EQ(messages(peer, 6).size(), 2u);
    EXPECT_EQ(messages(peer, 6)[0].text(tag("CLAS")), "Oxlen");
    EXPECT_EQ(messages(peer, 6)[1].text(tag("INST")), "MGMT-PEER-0001");

    // A backup application: its item is registered and then mirrored.
    peer.sendFrame(23, treemsg::applications("OxlenAutoBackup", {"backup-1"}));
    // The change sent next concerns the item registered here, so the test must not go on before
    // the registration is in.
    ASSERT_TRUE(mirror.waitForRegistrations(1, kStartTimeoutMs));
    EXPECT_EQ(mirror.registrations()[0].className, "OxlenAutoBackup");
    peer.sendFrame(24, treemsg::applicationChanges({{"OxlenAutoBackup", "backup-1"}}));
    const auto end = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs) * oxtest::waitFactor();
    // Polls for a value of 1 in command 9. The loop may also end by time, so the result is checked
    // once more below it.
    while (!sentValue(peer, treemsg::int32Value(1)) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(sentValue(peer, treemsg::int32Value(1)));

    program.signal(GetParam());
    const std::optional<int> status = program.wait();
    // An empty status means the program was still running when the wait ended, which is a
    // different failure from a non-zero exit.
    ASSERT_TRUE(status.has_value()) << "did not end by itself\n" << program.output();
    EXPECT_EQ(*status, 0) << program.output();
    EXPECT_TRUE(peer.waitForClosed(1));

    // Read after the program has ended, so the last lines are in the file. The relative name from
    // the option is found in the data folder.
    const auto trace = oxtest::readFile(home.file("trace.txt"));
    const std::string traceText(trace.begin(), trace.end());
    EXPECT_NE(traceText.find("OxlenME startup."), std::string::npos);
    EXPECT_NE(traceText.find("Exit initiated."), std::string::npos);
    EXPECT_NE(traceText.find("--- EXIT ---"), std::string::npos);
    EXPECT_NE(traceText.find("mwiX86Flags = "), std::string::npos);
    EXPECT_NE(traceText.find("mw_flags = "), std::string::npos);
    EXPECT_NE(traceText.find("Shut-down step 6: network live source"), std::string::npos);
    EXPECT_NE(traceText.find("Shut-down step 2: 0 stream channels detached"), std::string::npos);

    // Loads what the program saved, as a later start would. Main means the values came from the
    // settings file itself and not from another source.
    Settings saved(settingsFile());
    EXPECT_EQ(saved.space.lastLoadSource(), CTreeSpace::LoadSource::Main);
    EXPECT_EQ(saved.text("Local/ClientInternal/InstanceID"), "MGMT-PEER-0001");
    EXPECT_EQ(saved.text("Local/Server/IP"), "127.0.0.1");
    // Server address, port and the connect mark were given just on the command line, so finding
    // them here shows that the option reaches the saved settings.
    EXPECT_EQ(saved.value("Local/Server/iPort"), peer.port());
    EXPECT_EQ(saved.value("Local/Server/Connect"), 1);
    EXPECT_EQ(saved.value("Programm/iVersion"), 1);
    EXPECT_NE(saved.text("Programm/Configuration/Misc/Language"), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// Without a sound device the start-up warning waits for the user; a
// SIGTERM then closes it and ends the program through its shut-down.
TEST_F(ProgramTest, SignalWhileTheSoundWarningIsUpEndsTheProgramWithItsSettingsSaved)
{
    Program program(home.path(), {"/wndtrace"}, {}, "oxlen-no-such-sound-device");
    ASSERT_TRUE(program.waitForOutput("Warning shown: ")) << program.output();
    // The warning names the sound system, so the user can tell which part failed.
    EXPECT_NE(program.output().find("(ALSA)"), std::string::npos) << program.output();
    // Sent while the warning is still open and nobody is there to answer it; the program has to
    // get past it by itself.
    program.signal(SIGTERM);
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status.has_value()) << "did not end by itself\n" << program.output();
    EXPECT_EQ(*status, 0) << program.output();
    const std::string output = program.output();
    EXPECT_NE(output.find("--- EXIT ---"), std::string::npos) << output;
    // The settings are written even though the start never got beyond the warning.
    Settings saved(settingsFile());
    EXPECT_EQ(saved.space.lastLoadSource(), CTreeSpace::LoadSource::Main);
    EXPECT_EQ(saved.value("Programm/iVersion"), 1);
}

// Threads that post to the main frame while it goes: start, connect and end
// again and again; each run ends cleanly (under ThreadSanitizer a report
// makes the status non-zero).
TEST_F(ProgramTest, StartConnectAndSignalInALoopEndCleanly)
{
    MgmtServerPeer peer;
    TreeMirror mirror(peer);
    ASSERT_TRUE(peer.start()) << peer.lastError();
    const std::string server = "/server:127.0.0.1." + std::to_string(peer.port());
    // The runs share one peer and one data folder. From the second run on the program starts with
    // settings already saved.
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE(run);
        Program program(home.path(), {server});
        // The peer keeps the messages of earlier runs, so run 3 has to wait for the third command
        // 22; waiting for one would return at once with an old message.
        ASSERT_TRUE(waitFor(peer, 22, static_cast<size_t>(run))) << program.output();
        program.signal(SIGTERM);
        // The optional is compared as a whole, so both a hang and a non-zero status fail here.
        // ASSERT stops the loop at the first bad run.
        ASSERT_EQ(program.wait(30000), std::optional<int>(0)) << program.output();
    }
}

TEST_F(ProgramTest, SecondRunSendsItsInstanceIdAtOnce)
{
    MgmtServerPeer peer;
    TreeMirror mirror(peer);
    ASSERT_TRUE(peer.start()) << peer.lastError();
    const std::string server = "/server:127.0.0.1." + std::to_string(peer.port());
    // Both runs use the same data folder, which carries the instance id from the first to the
    // second.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Program program(home.path(), {server});
        ASSERT_TRUE(waitFor(peer, 22, static_cast<size_t>(run))) << program.output();
        program.signal(SIGTERM);
        ASSERT_EQ(program.wait(), std::optional<int>(0)) << program.output();
    }
    // The first run got the id (two client infos); the second knew it.
    const auto infos = messages(peer, 6);
    // Two infos from the first run and one from the second. Index 2 is therefore the second run's
    // sole info, and it already holds the id.
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[2].connection, 2);
    EXPECT_EQ(infos[2].text(tag("INST")), "MGMT-PEER-0001");
}

// The security service keeps the global rights list: the server fills the
// program's list, which the start had cut to the five base rights, and the
// program keeps and saves what it got.
TEST_F(ProgramTest, TheRightsListOfTheServerReachesTheProgram)
{
    // The node's number is taken from a tree built by the same script, so the test does not depend
    // on a fixed number. The inner block ends that tree and its lock before the program starts.
    int32_t rightsId = 0;
    {
        Settings fresh(home.file("none.bin"));
        TreeLock lock(fresh.tree);
        rightsId = fresh.node("Programm/Security/RightsList")->id();
    }
    MgmtServerPeer peer;
    TreeMirror mirror(peer);
    // Set before the peer starts, so the list is ready whenever the program registers the node.
    mirror.setMirroredList(static_cast<uint32_t>(rightsId), treemsg::allRights());
    ASSERT_TRUE(peer.start()) << peer.lastError();
    const std::string server = "/server:127.0.0.1." + std::to_string(peer.port());
    Program program(home.path(), {server, "/wndtrace"});
    // The node number in the text ties the wait to the rights list and not to some other
    // registered node.
    ASSERT_TRUE(program.waitForOutput("Management server: node " + std::to_string(rightsId) + " registered"))
        << program.output();
    // The scripts asked for after the list come back once the list is taken.
    auto sent = [&](int32_t command) {
        // Counts the frames of one command that the peer has sent so far; called again on each
        // round of the loop below.
        size_t n = 0;
        for (const Message& m : peer.sent())
            n += m.command == command ? 1 : 0;
        return n;
    };
    const auto end = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs) * oxtest::waitFactor();
    // One command 11 is expected for each right. The loop stops at that number or at the deadline,
    // and the ASSERT after it tells the two apart.
    while (sent(11) < treemsg::allRights().size() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sent(11), treemsg::allRights().size());
    // Sent behind all the list's frames on the same connection. The command 19 that follows shows
    // that the program has read that far before it is told to end.
    peer.sendFrame(16, treemsg::warning(2));
    ASSERT_TRUE(waitFor(peer, 19)) << program.output();
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait(), std::optional<int>(0)) << program.output();

    Settings saved(settingsFile());
    // Held for the whole walk over the list, since node() takes no lock and the child nodes are
    // used directly.
    TreeLock lock(saved.tree);
    CTreeNode* rights = saved.node("Programm/Security/RightsList");
    ASSERT_NE(rights, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < rights->childCount(); ++i)
        names.push_back(rights->item(i)->name().str());
    // Both lists are sorted because the test asks for the same names, not for the same order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> all = treemsg::allRights();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(names, all);
}

TEST_F(ProgramTest, PendingSettingsAreTakenAndSavedWithoutAServer)
{
    {
        // Prepares the settings as an import would leave them. The block closes the tree and its
        // lock before the program takes the file.
        Settings pending(home.file("ProgramData.new"));
        TreeLock lock(pending.tree);
        pending.node("Local/ClientInternal/Alias")->setText("pending-alias");
        ASSERT_TRUE(pending.space.save());
    }
    ASSERT_TRUE(std::filesystem::exists(home.file("ProgramData.new")));
    Program program(home.path(), {"/wndtrace"});
    ASSERT_TRUE(program.waitForOutput("Start-up complete.")) << program.output();
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait(), std::optional<int>(0)) << program.output();

    // Once taken, the pending file is gone, so the next start cannot apply it a second time.
    EXPECT_FALSE(std::filesystem::exists(home.file("ProgramData.new")));
    Settings saved(settingsFile());
    EXPECT_EQ(saved.text("Local/ClientInternal/Alias"), "pending-alias");
    EXPECT_EQ(saved.value("Programm/iVersion"), 1);
    // Without a /server option the connect mark stays off in what is saved.
    EXPECT_EQ(saved.value("Local/Server/Connect"), 0);
}

TEST_F(ProgramTest, SettingsImportThatCannotBeTakenEndsTheStart)
{
    // A link to itself can be neither read nor moved.
    ASSERT_EQ(::symlink("ProgramData.new", home.file("ProgramData.new").c_str()), 0);
    Program program(home.path(), {});
    // No signal is sent: the program has to end on its own, with status 1.
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(program.output().find("Fail to import Configuration!"), std::string::npos) << program.output();
    // A start that fails at the import leaves no settings file behind, so it cannot pass for a
    // finished one.
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

// ---- settings files that cannot be used, and saves that fail ----

// Files beside the settings file whose names start with `prefix`.
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    // Looks at the folder's own entries, not below them. rfind with position 0 can match at the
    // very start alone, which makes it a test for the prefix.
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(entry.path());
    return out;
}

size_t countOf(const std::string& text, const std::string& what)
{
    // The search goes on one character after each hit, so overlapping hits would count too. The
    // texts counted in these tests do not overlap themselves.
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Runs the program until its start-up is complete, then ends it with SIGTERM.
std::optional<int> runOnce(const std::filesystem::path& home, std::string& output,
                           std::vector<std::string> arguments = {"/wndtrace"})
{
    // The default /wndtrace goes with the wait for the start-up line; callers that pass their own
    // options include it too.
    Program program(home, arguments);
    // No status means the program did not start or did not finish starting. The output is filled
    // in on this path as well, so the caller can show why.
    if (!program.started() || !program.waitForOutput("Start-up complete.")) {
        output = program.output();
        return std::nullopt;
    }
    program.signal(SIGTERM);
    const std::optional<int> status = program.wait();
    // Fetched after the program has ended, so messages written during the shut-down are included.
    output = program.output();
    return status;
}

// One kind of unusable file. make() puts it at the given path before the program starts.
struct UnusableFileCase {
    const char* name;
    const char* kind;  // the suffix the kept file gets
    std::function<void(const std::string& path)> make;
    bool regular;  // the kept file is a regular file whose bytes are checked
};

class UnusableSettingsFile : public ProgramTest, public ::testing::WithParamInterface<UnusableFileCase> {};

TEST_P(UnusableSettingsFile, IsKeptAsideAndTheUserIsTold)
{
    const UnusableFileCase& c = GetParam();
    for (const std::string& name : {std::string("ProgramData.bin"), std::string("ProgramData.bin~")}) {
        SCOPED_TRACE(name);
        // Each round starts from an empty folder. Otherwise settings saved in the first round
        // would be loaded in the second and hide the unusable file.
        std::filesystem::remove_all(home.path());
        std::filesystem::create_directories(home.path());
        const std::string path = home.file(name);
        c.make(path);
        // Read now because the program moves the file away. The FIFO is left out: opening one
        // without a writer would block the test.
        const std::vector<uint8_t> before = c.regular ? oxtest::readFile(path) : std::vector<uint8_t>{};
        const auto sizeBefore = c.regular ? std::filesystem::file_size(path) : 0;

        std::string output;
        const std::optional<int> status = runOnce(home.path(), output);
        ASSERT_EQ(status, std::optional<int>(0)) << output;
        EXPECT_NE(output.find("The settings file " + path + " cannot be used"), std::string::npos) << output;

        // The dot after the name keeps the two rounds apart: "ProgramData.bin.damaged-" does not
        // match a file kept from "ProgramData.bin~".
        const auto kept = filesStartingWith(home.path(), name + "." + c.kind + "-");
        ASSERT_EQ(kept.size(), 1u) << output;
        // The message has to give the kept file's full path, so the user can find it.
        EXPECT_NE(output.find(kept[0].string()), std::string::npos) << output;
        if (c.regular) {
            EXPECT_EQ(std::filesystem::file_size(kept[0]), sizeBefore);
            // Bytes are compared below 1 MiB, as for the 5020 bytes of the damaged file. For the
            // oversized one the size has to do.
            if (sizeBefore < (1u << 20)) {
                EXPECT_EQ(oxtest::readFile(kept[0].string()), before);
            }
        } else {
            EXPECT_TRUE(std::filesystem::is_fifo(kept[0]));
        }
        // The saved settings are sound again.
        Settings saved(settingsFile());
        EXPECT_EQ(saved.space.lastLoadSource(), CTreeSpace::LoadSource::Main);
        EXPECT_EQ(saved.value("Programm/iVersion"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableSettingsFile,
    ::testing::Values(
        UnusableFileCase{"Damaged", "damaged",
                         [](const std::string& path) {
                             oxtest::writeFile(path, std::string(5000, 'x') + "the user's own bytes");
                         },
                         true},
        UnusableFileCase{"LargerThanTheLimit", "unreadable",
                         [](const std::string& path) {
                             oxtest::writeFile(path, std::string("the user's own bytes"));
                             // Grows the short file to one byte over the limit, the smallest size
                             // that has to be refused.
                             std::filesystem::resize_file(path, CTreeSpace::kMaxFileBytes + 1);
                         },
                         true},
        UnusableFileCase{"Fifo", "unreadable",
                         [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, AFileWithoutReadRightsIsKeptAside)
{
    oxtest::writeFile(settingsFile(), std::string("the user's own bytes"));
    // Mode 0 takes read and write rights away from the owner as well.
    ASSERT_EQ(::chmod(settingsFile().c_str(), 0), 0);
    // Root may read the file whatever its mode; the case cannot be set up for such a user and is
    // skipped.
    if (::access(settingsFile().c_str(), R_OK) == 0)
        GTEST_SKIP() << "the rights do not bind this user";
    std::string output;
    ASSERT_EQ(runOnce(home.path(), output), std::optional<int>(0)) << output;
    EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
    const auto kept = filesStartingWith(home.path(), "ProgramData.bin.unreadable-");
    ASSERT_EQ(kept.size(), 1u);
    ::chmod(kept[0].c_str(), 0600);
    // The chmod above lets the test open the kept file, which may still carry the mode that
    // stopped the program.
    const auto bytes = oxtest::readFile(kept[0].string());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the user's own bytes");
}

// A folder the program cannot write to, made so also for root where the
// file system allows it; false when it cannot be made.
bool makeReadOnly(const std::filesystem::path& folder)
{
    ::chmod(folder.c_str(), 0555);
    const std::string probe = (folder / "probe").string();
    // Tries to create a file, since mode bits say little about what root may do. The probe is
    // removed again, so the folder's content stays as it was.
    auto writable = [&] {
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    };
    // For an ordinary user the mode 0555 is enough. Root passes over it, so the immutable
    // attribute is tried next, which binds root too.
    if (!writable())
        return true;
    const std::string command = "chattr +i '" + folder.string() + "' 2>/dev/null";
    // chattr may be missing or refused by the file system, so both its status and a second probe
    // count.
    return std::system(command.c_str()) == 0 && !writable();
}

// Has to be called after makeReadOnly whatever that returned: the mode has been changed even when
// the folder stayed writable, and an immutable folder could not be cleaned up.
void makeWritable(const std::filesystem::path& folder)
{
    const std::string command = "chattr -i '" + folder.string() + "' 2>/dev/null";
    // May fail when the attribute was never set or chattr is not there; the chmod below still
    // restores the rights.
    [[maybe_unused]] const int ignored = std::system(command.c_str());
    ::chmod(folder.c_str(), 0700);
}

TEST_F(ProgramTest, ASaveThatFailsAtExitIsToldAndEndsWithAnError)
{
    Program program(home.path(), {"/wndtrace"});
    ASSERT_TRUE(program.waitForOutput("Start-up complete.")) << program.output();
    // Done after the start-up, so the program starts normally and just the save at exit meets the
    // read-only folder. The output file in that folder is already open and can still be written.
    if (!makeReadOnly(home.path())) {
        // Even when the test is skipped the program is ended first and the folder's rights are
        // restored.
        program.signal(SIGTERM);
        program.wait();
        makeWritable(home.path());
        GTEST_SKIP() << "no read-only folder can be made here";
    }
    program.signal(SIGTERM);
    const std::optional<int> status = program.wait();
    // Comes before the checks: a failed ASSERT returns at once and would leave the folder
    // read-only.
    makeWritable(home.path());
    ASSERT_TRUE(status.has_value()) << program.output();
    EXPECT_NE(*status, 0);
    const std::string output = program.output();
    EXPECT_NE(output.find("OxlenME: The settings could not be saved!"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    // Tried before the threads stop and again at the end; told once.
    EXPECT_EQ(countOf(output, "not written"), 2u) << output;
    EXPECT_EQ(countOf(output, "OxlenME: The settings could not be saved!"), 1u) << output;
}

TEST_F(ProgramTest, ASettingsFileThatIsAFolderCannotBeSavedAndEndsWithAnError)
{
    // A folder with the settings file's name can neither be read as settings nor be replaced by a
    // saved file.
    std::filesystem::create_directories(settingsFile());
    std::string output;
    const std::optional<int> status = runOnce(home.path(), output);
    ASSERT_TRUE(status.has_value()) << output;
    // The start goes through, but the failed save turns the status non-zero.
    EXPECT_NE(*status, 0) << output;
    EXPECT_NE(output.find("cannot be used (a folder)"), std::string::npos) << output;
    EXPECT_NE(output.find("The settings could not be saved!"), std::string::npos) << output;
    // The folder is left where it was, not moved aside as an unusable file would be.
    EXPECT_TRUE(std::filesystem::is_directory(settingsFile()));
}

TEST_F(ProgramTest, ADataFolderThatIsAFileIsNamed)
{
    // Two ways to fail: the data folder's path is a file itself, or one of the folders above it
    // is.
    for (const std::string& folder : {home.file("plain"), home.file("plain/below")}) {
        SCOPED_TRACE(folder);
        oxtest::writeFile(home.file("plain"), std::string("a file"));
        // The output has to go to another folder here, as nothing can be created under the path
        // the program is given.
        Program program(folder, {}, home.path());
        const std::optional<int> status = program.wait();
        ASSERT_TRUE(status.has_value()) << program.output();
        EXPECT_EQ(*status, 1);
        const std::string output = program.output();
        EXPECT_NE(output.find("The data folder " + folder + " cannot be used"), std::string::npos) << output;
        // The bad folder is reported by itself: no follow-up message about the pending settings
        // file in it may appear.
        EXPECT_EQ(output.find("ProgramData.new"), std::string::npos) << output;
    }
}

// The messages before the settings name a language speak the user's: the
// data folder that is a file and the settings file that is damaged, with
// their reasons, in German under LANG=de_DE and in English under en_GB.
TEST_F(ProgramTest, StartUpMessagesSpeakTheLanguageOfTheEnvironment)
{
    const std::string folder = home.file("plain");
    const std::string damaged = home.file("data/ProgramData.bin");
    // The whole sentences are compared, reason included, so a reason left in the other language
    // fails the test. The 5020 bytes are 5000 times x plus the 20 characters after them.
    const struct {
        const char* locale;
        std::string folderMessage;
        std::string settingsMessage;
    } cases[] = {
        {"de_DE.UTF-8",
         "OxlenME: Fehler: Der Datenordner " + folder + " kann nicht benutzt werden: er ist kein Ordner.",
         "OxlenME: Die Einstellungsdatei " + damaged +
             " kann nicht benutzt werden (kein vollstaendiges Baumabbild (5020 Bytes))."},
        {"en_GB.UTF-8", "OxlenME: Error: The data folder " + folder + " cannot be used: it is not a folder.",
         "OxlenME: The settings file " + damaged + " cannot be used (not a whole tree image (5020 bytes))."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        oxtest::writeFile(folder, std::string("a file"));
        {
            // The data folder is a plain file, so there are no settings to name a language and the
            // locale has to decide.
            Program program(folder, {}, home.path(), "memory", c.locale);
            ASSERT_EQ(program.wait(), std::optional<int>(1)) << program.output();
            EXPECT_NE(program.output().find(c.folderMessage), std::string::npos) << program.output();
        }
        // The run for the previous locale saved its settings here. Without this they would still
        // lie beside the damaged file in the next run.
        std::filesystem::remove_all(home.file("data"));
        std::filesystem::create_directories(home.file("data"));
        oxtest::writeFile(damaged, std::string(5000, 'x') + "the user's own bytes");
        Program program(home.file("data"), {"/wndtrace"}, {}, "memory", c.locale);
        ASSERT_TRUE(program.waitForOutput("Start-up complete.")) << program.output();
        program.signal(SIGTERM);
        ASSERT_EQ(program.wait(), std::optional<int>(0)) << program.output();
        EXPECT_NE(program.output().find(c.settingsMessage), std::string::npos) << program.output();
    }
}

TEST_F(ProgramTest, OptionsThatCannotBeUsedAreNamedOnStderr)
{
    struct Case {
        // The option as given on the command line; told is the text expected after the program's
        // name.
        std::string argument;
        std::string told;
    };
    // In turn: a letter after the port, a port one above 65535, no dot between address and port,
    // and a trace file in a folder that does not exist.
    const Case cases[] = {
        {"/server:127.0.0.1.30000x", "option /server:127.0.0.1.30000x ignored"},
        {"/server:127.0.0.1.65536", "option /server:127.0.0.1.65536 ignored"},
        {"/server:nodot", "option /server:nodot ignored"},
        {"/trace:" + home.file("missing/trace.txt"),
         "option /trace: the trace file " + home.file("missing/trace.txt") +
             " cannot be opened: No such file or directory; no trace is written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        std::string output;
        // A status of 0 is part of the check: an option that cannot be used is reported, but the
        // program starts and ends as usual.
        ASSERT_EQ(runOnce(home.path(), output, {"/wndtrace", c.argument}), std::optional<int>(0)) << output;
        EXPECT_NE(output.find("OxlenME: " + c.told), std::string::npos) << output;
    }
}

} // namespace

TEST_F(ProgramTest, StartUpPresetFromTheSettingsFileSetsItsLayout)
{
    {
        Settings pending(home.file("ProgramData.new"));
        TreeLock lock(pending.tree);
        // Names the preset to apply at start; the text has to match the name of the child created
        // in the list below.
        pending.node("Programm/Configuration/Misc/AutoPreset")->setText("Start");
        CTreeNode* preset = pending.tree.createChild(pending.node("Programm/PreSetsList"), "Start");
        ASSERT_NE(preset, nullptr);
        // The SplitMode node is there as soon as the preset has been created. The 8 is the number
        // expected again in the "Layout 8" line.
        preset->findChild("SplitMode")->setInt(8);
        ASSERT_TRUE(pending.space.save());
    }
    Program program(home.path(), {"/wndtrace"});
    ASSERT_TRUE(program.waitForOutput("Start-up preset \"Start\"")) << program.output();
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait(), std::optional<int>(0)) << program.output();
    const std::string output = program.output();
    const size_t layout = output.find("Layout 8: split area");
    ASSERT_NE(layout, std::string::npos) << output;
    // Compares positions in the output: the layout has to be set before the preset is reported as
    // done.
    EXPECT_LT(layout, output.find("Start-up preset \"Start\""));
    // Searching from the layout line on leaves out splits reported for an earlier layout.
    EXPECT_NE(output.find("Split 31 at", layout), std::string::npos);
}

}  // namespace startup_program_test
