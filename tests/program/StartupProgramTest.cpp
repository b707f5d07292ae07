// The OxlenME program as a whole: it starts against the management-server
// peer, mirrors, and ends through its shut-down on SIGTERM or SIGINT with
// its settings saved; a pending settings file is taken at start; a settings
// import that cannot be taken ends the start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/DataTree.h"
#include "core/TreeNode.h"
#include "core/TreeScriptBuiltIn.h"
#include "lib_communication/TreeSpace.h"
#include "peers/mgmt-server/MgmtServerPeer.h"
#include "peers/mgmt-server/TreeMirror.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"

extern char** environ;

using namespace oxpeer;
using Clock = std::chrono::steady_clock;
using TreeLock = oxp::ScopedLock<CDataTree>;

namespace {

constexpr int kStartTimeoutMs = 20000;

// OxlenME run as a child with its own data folder; stdout and stderr go to
// a file there.
class Program {
public:
    Program(const std::filesystem::path& home, const std::vector<std::string>& arguments)
        : m_output((home / "output.txt").string())
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "OXLEN_HOME=", 11) != 0)
                env.emplace_back(*e);
        env.push_back("OXLEN_HOME=" + home.string());
        std::vector<std::string> args{OXLEN_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());

        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, OXLEN_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        // A program that did not end is stopped hard so the test run goes on.
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }
    void signal(int sig) { ::kill(m_pid, sig); }
    // The exit status once the program ended by itself; nullopt on time-out
    // or when a signal ended it.
    std::optional<int> wait(int timeoutMs = 10000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_ended = true;
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    std::string output() const
    {
        const auto bytes = oxtest::readFile(m_output);
        return std::string(bytes.begin(), bytes.end());
    }
    // Waits until the output holds the text.
    bool waitForOutput(const std::string& text, int timeoutMs = kStartTimeoutMs) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::string m_output;
    pid_t m_pid = -1;
    bool m_ended = false;
};

// A settings tree from the built-in script with a settings file merged.
struct Settings {
    CDataTree tree;
    CTreeSpace space{tree};

    explicit Settings(const std::string& file)
    {
        space.addRootFolder("Local", true);
        space.addRootFolder("Programm", true);
        const std::string script(ox::builtInTreeScript());
        EXPECT_TRUE(space.init(true, script.c_str(), nullptr));
        space.loadFile(file.c_str());
    }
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
    std::string text(const std::string& path)
    {
        TreeLock lock(tree);
        CTreeNode* n = node(path);
        return n != nullptr ? n->getText() : "(missing)";
    }
    int value(const std::string& path)
    {
        TreeLock lock(tree);
        CTreeNode* n = node(path);
        return n != nullptr ? n->getInt() : -1;
    }
};

std::vector<Message> messages(const MgmtServerPeer& peer, int32_t command)
{
    std::vector<Message> out;
    for (const Message& m : peer.received())
        if (m.command == command)
            out.push_back(m);
    return out;
}

bool waitFor(const MgmtServerPeer& peer, int32_t command, size_t count = 1, int timeoutMs = kStartTimeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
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

class ProgramTest : public ::testing::Test {
protected:
    oxtest::TempDir home;
    std::string settingsFile() const { return home.file("ProgramData.bin"); }
};

class ProgramStop : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramStop, ConnectsMirrorsAndSavesItsSettingsOnTheSignal)
{
    MgmtServerPeer peer;
    TreeMirror mirror(peer);
    ASSERT_TRUE(peer.start()) << peer.lastError();
    const std::string server = "/server:127.0.0.1." + std::to_string(peer.port());
    Program program(home.path(), {server, "/trace:trace.txt"});
    ASSERT_TRUE(program.started());

    // Hello, version, client info, instance id, registration, flag.
    ASSERT_TRUE(waitFor(peer, 22)) << program.output();
    EXPECT_EQ(messages(peer, 2).size(), 1u);
    ASSERT_EQ(messages(peer, 6).size(), 2u);
    EXPECT_EQ(messages(peer, 6)[0].text(tag("CLAS")), "Oxlen");
    EXPECT_EQ(messages(peer, 6)[1].text(tag("INST")), "MGMT-PEER-0001");

    // A backup application: its item is registered and then mirrored.
    peer.sendFrame(23, treemsg::applications("OxlenAutoBackup", {"backup-1"}));
    ASSERT_TRUE(mirror.waitForRegistrations(1, kStartTimeoutMs));
    EXPECT_EQ(mirror.registrations()[0].className, "OxlenAutoBackup");
    peer.sendFrame(24, treemsg::applicationChanges({{"OxlenAutoBackup", "backup-1"}}));
    const auto end = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (!sentValue(peer, treemsg::int32Value(1)) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(sentValue(peer, treemsg::int32Value(1)));

    program.signal(GetParam());
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status.has_value()) << "did not end by itself\n" << program.output();
    EXPECT_EQ(*status, 0) << program.output();
    EXPECT_TRUE(peer.waitForClosed(1));

    const auto trace = oxtest::readFile(home.file("trace.txt"));
    const std::string traceText(trace.begin(), trace.end());
    EXPECT_NE(traceText.find("OxlenME startup."), std::string::npos);
    EXPECT_NE(traceText.find("Exit initiated."), std::string::npos);
    EXPECT_NE(traceText.find("--- EXIT ---"), std::string::npos);

    Settings saved(settingsFile());
    EXPECT_EQ(saved.space.lastLoadSource(), CTreeSpace::LoadSource::Main);
    EXPECT_EQ(saved.text("Local/ClientInternal/InstanceID"), "MGMT-PEER-0001");
    EXPECT_EQ(saved.text("Local/Server/IP"), "127.0.0.1");
    EXPECT_EQ(saved.value("Local/Server/iPort"), peer.port());
    EXPECT_EQ(saved.value("Local/Server/Connect"), 1);
    EXPECT_EQ(saved.value("Programm/iVersion"), 1);
    EXPECT_NE(saved.text("Programm/Configuration/Misc/Language"), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST_F(ProgramTest, SecondRunSendsItsInstanceIdAtOnce)
{
    MgmtServerPeer peer;
    TreeMirror mirror(peer);
    ASSERT_TRUE(peer.start()) << peer.lastError();
    const std::string server = "/server:127.0.0.1." + std::to_string(peer.port());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Program program(home.path(), {server});
        ASSERT_TRUE(waitFor(peer, 22, static_cast<size_t>(run))) << program.output();
        program.signal(SIGTERM);
        ASSERT_EQ(program.wait(), std::optional<int>(0)) << program.output();
    }
    // The first run got the id (two client infos); the second knew it.
    const auto infos = messages(peer, 6);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[2].connection, 2);
    EXPECT_EQ(infos[2].text(tag("INST")), "MGMT-PEER-0001");
}

TEST_F(ProgramTest, PendingSettingsAreTakenAndSavedWithoutAServer)
{
    {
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

    EXPECT_FALSE(std::filesystem::exists(home.file("ProgramData.new")));
    Settings saved(settingsFile());
    EXPECT_EQ(saved.text("Local/ClientInternal/Alias"), "pending-alias");
    EXPECT_EQ(saved.value("Programm/iVersion"), 1);
    EXPECT_EQ(saved.value("Local/Server/Connect"), 0);
}

TEST_F(ProgramTest, SettingsImportThatCannotBeTakenEndsTheStart)
{
    // A link to itself can be neither read nor moved.
    ASSERT_EQ(::symlink("ProgramData.new", home.file("ProgramData.new").c_str()), 0);
    Program program(home.path(), {});
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(program.output().find("Fail to import Configuration!"), std::string::npos) << program.output();
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

} // namespace
