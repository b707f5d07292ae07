// A child process in a group of its own, started and stopped: the stand-in
// phone program prints what it was given and ends on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/kernel/ChildProcess.h"
#include "support/TestSupport.h"

namespace child_process_test {

namespace {

// Waits for `text` in the file, at most `ms` milliseconds.
bool fileShows(const std::string& path, const std::string& text, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        if (oxtest::readFileString(path).find(text) != std::string::npos)
            return true;
    return false;
}

TEST(ChildProcess, StartsInItsOwnGroupAndEndsOnStop)
{
    oxtest::TempDir dir;
    const std::string out = dir.file("out.txt");
    oxp::CChildProcess child;
    EXPECT_EQ(child.Stop(), -1) << "nothing runs";
    ASSERT_TRUE(child.Start(OXLEN_PHONE_PROGRAM, {"-a", "b c", "10.0.0.7"}, out));
    ASSERT_TRUE(child.Running());
    const pid_t pid = child.Pid();
    ASSERT_TRUE(fileShows(out, "address 10.0.0.7\n", 10000)) << oxtest::readFileString(out);
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getpgid(pid), getpgid(0));
    EXPECT_EQ(child.Stop(), 0);
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(oxtest::readFileString(out), "options -a b c\naddress 10.0.0.7\nended\n");
    EXPECT_NE(kill(pid, 0), 0) << "the child is gone";
}

TEST(ChildProcess, AMissingProgramDoesNotStartAndTheDestructorStops)
{
    oxtest::TempDir dir;
    oxp::CChildProcess missing;
    EXPECT_FALSE(missing.Start(dir.file("none"), {}));
    EXPECT_FALSE(missing.Running());
    pid_t pid = 0;
    {
        oxp::CChildProcess child;
        ASSERT_TRUE(child.Start(OXLEN_PHONE_PROGRAM, {"x"}, dir.file("out.txt")));
        pid = child.Pid();
        ASSERT_TRUE(fileShows(dir.file("out.txt"), "address x\n", 10000));
    }
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_NE(oxtest::readFileString(dir.file("out.txt")).find("ended"), std::string::npos);
}

// A child that ignores SIGTERM is waited for until the deadline only.
TEST(ChildProcess, AStopHasADeadline)
{
    oxtest::TempDir dir;
    const std::string out = dir.file("out.txt");
    oxp::CChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "trap '' TERM; echo up; exec sleep 60"}, out));
    ASSERT_TRUE(fileShows(out, "up\n", 10000));
    EXPECT_EQ(child.Stop(200), oxp::CChildProcess::kStillRunning);
    EXPECT_TRUE(child.Running());
    EXPECT_EQ(kill(-child.Pid(), SIGKILL), 0);
    EXPECT_EQ(child.Stop(), 128 + SIGKILL);
    EXPECT_FALSE(child.Running());
}

} // namespace

}  // namespace child_process_test
