// The recorder peer program a person points the client at: started as a
// process of its own, it greets, lets the client log in and answers the
// start-up requests, a live start and stop, and is told when the session ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/net/SocketContainer.h"
#include "protocol/ValueList.h"
#include "support/TestSupport.h"

// Drives a real communicator against the peer over loopback TCP. PeerProcess owns the child and
// sends its output to a file, which the test reads both to learn the port and to see which
// requests arrived. Client and test share one thread: pollUntil alternates a socket poll with a
// communicator step until a condition holds, so the client moves on only while it runs. The order
// is spawn, read the port, connect, start and stop live, disconnect, then SIGTERM and the exit
// code.
extern char** environ;

namespace recorder_peer_program_test {

namespace {

using Clock = std::chrono::steady_clock;

// The peer program with its output in a file.
class PeerProcess {
public:
    PeerProcess(const std::string& output, const std::vector<std::string>& arguments) : m_output(output)
    {
        std::vector<std::string> args{OXLEN_RECORDER_PEER_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // These pointers go into the strings of args, so args is complete before the loop and must
        // outlive the spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the order they are added: descriptor 1 is opened on the file, then 2
        // is duplicated from it. Both share one file offset, so errors and normal output do not
        // overwrite each other.
        posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // After a failed spawn the pid is unspecified, so it is set back to -1, the value
        // started() and the destructor test for.
        if (posix_spawn(&m_pid, OXLEN_RECORDER_PEER_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Covers a test that leaves early on a failed ASSERT. The wait after the kill reaps the child;
    // once stop() has reaped it, the pid may belong to another process and is not signalled.
    ~PeerProcess()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }
    std::string output() const
    {
        const auto bytes = oxtest::readFile(m_output);
        return std::string(bytes.begin(), bytes.end());
    }
    // Searches the whole file from its start, so text logged earlier matches at once. The client
    // is not polled meanwhile.
    bool waitForOutput(const std::string& text, int timeoutMs = 5000) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (output().find(text) == std::string::npos) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Needs a started child, since kill with pid -1 addresses every process the user may signal.
    // Gives nullopt both for a timeout and for an end by signal; after a timeout m_ended stays
    // false and the destructor kills the child.
    std::optional<int> stop(int timeoutMs = 5000)
    {
        ::kill(m_pid, SIGTERM);
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

private:
    std::string m_output;
    pid_t m_pid = -1;
    bool m_ended = false;
};

TEST(RecorderPeerProgram, ServesAWholeSession)
{
    oxtest::ScopedDataHome home;
    PeerProcess peer((home.path() / "peer.txt").string(), {"--port", "0"});
    ASSERT_TRUE(peer.started());
    const std::string listening = "listening on 127.0.0.1:";
    ASSERT_TRUE(peer.waitForOutput(listening)) << peer.output();
    const std::string out = peer.output();
    // stoi stops at the first character that is no digit, so what follows the port in the log does
    // not matter.
    const int port = std::stoi(out.substr(out.find(listening) + listening.size()));
    ASSERT_GT(port, 0);

    CSocketContainer container;
    CValueList results;
    CKestCommunicator comm;
    int failedSteps = 0;
    auto pollUntil = [&](const std::function<bool()>& done) {
        const auto end = Clock::now() + std::chrono::milliseconds(5000);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            container.poll(false, true);
            // A failed step is counted and polling goes on; the count is checked once before the
            // disconnect.
            if (!comm.sendReceive())
                ++failedSteps;
        }
        return true;
    };
    auto drained = [&] { return comm.pendingAnswers() == 0; };
    // The client is polled while the peer's log is awaited.
    auto logged = [&](const char* text) {
        return pollUntil([&] { return peer.output().find(text) != std::string::npos; });
    };
    comm.setPort(static_cast<uint16_t>(port));
    container.AddSocket(comm.mainSocket());
    ASSERT_TRUE(comm.connect("127.0.0.1", "", "geheim", "", "", &results, 0));

    // Greeted, logged in, the start-up requests answered.
    ASSERT_TRUE(pollUntil([&] { return comm.isSessionReady(); })) << peer.output();
    EXPECT_TRUE(comm.isLoggedIn());
    EXPECT_GT(comm.protocolLevel(), 0);
    EXPECT_NE(peer.output().find("T(4) Cmd(1)"), std::string::npos) << "no log-in\n" << peer.output();

    ASSERT_TRUE(comm.startLive(0, 1, 2, false, 0, false, 0, false, false));
    ASSERT_TRUE(logged("T(2) Cmd(9)")) << peer.output();
    // The log shows only that the request arrived; its answer must be taken in too before the next
    // command.
    ASSERT_TRUE(pollUntil(drained));
    ASSERT_TRUE(comm.stopLive(false));
    ASSERT_TRUE(logged("T(2) Cmd(3)")) << peer.output();
    ASSERT_TRUE(pollUntil(drained));
    EXPECT_EQ(failedSteps, 0);

    comm.disconnect();
    container.RemoveSocket(comm.mainSocket());
    // Nothing polls the client any more, so the message must have left during the calls above.
    EXPECT_TRUE(peer.waitForOutput("T(1) Cmd(3)")) << "the end of session was not sent\n" << peer.output();
    EXPECT_EQ(peer.stop(), std::optional<int>(0)) << peer.output();
    EXPECT_NE(peer.output().find("recorder peer stopped"), std::string::npos);
}

} // namespace

}  // namespace recorder_peer_program_test
