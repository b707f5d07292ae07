// The real OxlenDiskAccess program serving CDeviceFile and CPhysicalDrive.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/outside/diskaccess/DiskAccessProtocol.h"
#include "support/TestSupport.h"
#include "tracks/drives/DeviceFile.h"
#include "tracks/drives/PhysicalDrive.h"

// POSIX leaves this declaration to the program. start() passes it to execve, so the service runs
// with the environment the test process has at that moment.
extern char** environ;

namespace disk_access_service_test {

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kShareAll = oxdisk::kShareRead | oxdisk::kShareWrite | oxdisk::kShareDelete;

std::vector<uint8_t> imageBytes(size_t n)
{
    // A linear congruential generator with a fixed seed, so the bytes are the same on every run
    // and a shorter image is a prefix of a longer one: imageBytes(512) equals the first sector of
    // the 300-sector image.
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the byte comes from bits
        // 16 to 23.
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// The service program as a child process.
class ServiceProcess {
public:
    // Ends a child that is still running when a failed ASSERT leaves the test early. After a
    // finished stop() or waitExit() m_pid is -1 and no signal is sent.
    ~ServiceProcess() { stop(SIGTERM); }

    // Starts the program; with a user id (needs root) it runs as that user.
    bool start(const std::vector<std::string>& args, int asUser = -1)
    {
        // The argument array is built before the fork and points into program and copy, which both
        // stay alive until execve has read them.
        std::vector<char*> argv;
        std::string program = OXLEN_DISKACCESS_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only standard output is silenced; error messages of the service still show up in the
            // test output.
            int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0)
                ::dup2(devNull, 1);
            // The group has to change first: once setuid has given up root, setgid would no longer
            // be permitted.
            if (asUser >= 0 && (::setgid(static_cast<gid_t>(asUser)) != 0 || ::setuid(static_cast<uid_t>(asUser)) != 0))
                _exit(3);
            ::execve(program.c_str(), argv.data(), environ);
            // _exit skips the exit handlers and buffers copied from the test process. The codes 3
            // and 4 keep a failed user switch or a failed execve apart from the codes 1 and 2 that
            // the tests expect of the program itself.
            _exit(4);
        }
        // True only says that the fork worked. A program that cannot be executed shows up later,
        // in waitReady() or waitExit().
        return m_pid > 0;
    }
    // Waits until the socket takes connections; false when the program ended.
    bool waitReady(const std::string& socket)
    {
        // 500 tries with 10 ms between them give the service about five seconds.
        for (int i = 0; i < 500; ++i) {
            int fd = oxdisk::connectUnix(socket);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            int status = 0;
            // waitpid hands out an exit status only once, so the status reaped here is kept in
            // m_status, where stop() and waitExit() can still find it.
            if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_status = status;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Sends the signal and waits for the end; the exit status, or -1.
    int stop(int signal)
    {
        // No child is left to signal, so the answer comes from the status that waitReady() saved,
        // or is -1 without one. A status reaped by stop() itself is not saved, so a second stop()
        // gives -1.
        if (m_pid <= 0)
            return m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
        ::kill(m_pid, signal);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            // Polling with WNOHANG keeps a hanging service from blocking the whole test run. A
            // child ended by a signal has no exit code and gives -1, which is also what
            // stop(SIGKILL) returns.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // SIGKILL cannot be caught or ignored, so the blocking waitpid after it can be relied on
        // to return.
        ADD_FAILURE() << "the service did not end";
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }
    // Exit status once ended within the time, else -2.
    int waitExit()
    {
        for (int i = 0; i < 500 && m_pid > 0; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // -2 means the child still runs; m_pid is kept, so the destructor ends it.
        return m_pid > 0 ? -2 : (m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1);
    }

private:
    // Above 0 only while there is a child not yet reaped. The checks before kill() matter, because
    // kill(-1, ...) would signal every process this user may signal.
    pid_t m_pid = -1;
    // The raw status from waitpid, not the exit code; -1 until waitReady() sees the program end.
    int m_status = -1;
};

class DiskAccessServiceTest : public ::testing::Test {
protected:
    // The order of the members counts: the paths below are built from home and dir, and service
    // comes last so that it is destroyed first, ending the program before its folders go.
    oxtest::ScopedDataHome home;
    oxtest::TempDir dir;
    std::vector<uint8_t> image = imageBytes(300 * 512);
    std::string imagePath = dir.file("disk.img");
    std::string otherPath = dir.file("other.img");
    std::string ini = (home.path() / "OxlenDevices.ini").string();
    std::string socket = dir.file("svc.sock");
    ServiceProcess service;

    void SetUp() override
    {
        oxtest::writeFile(imagePath, image);
        oxtest::writeFile(otherPath, imageBytes(512));
        oxtest::writeFile(ini, "[Drives]\n0=" + imagePath + "\n");
        // The service starts with only drive 0 listed. other.img exists but is left out of the
        // list, which the access tests depend on.
        ASSERT_TRUE(service.start({"--socket=" + socket, "--devices=" + ini}));
        ASSERT_TRUE(service.waitReady(socket));
        // The path is static state of CDeviceFile, shared by all drives in this process, so it is
        // set only once the socket is known to answer.
        CDeviceFile::setServicePath(socket);
        CDeviceFile::resetService();
    }
    void TearDown() override
    {
        // Without this the static client state would carry over into the next test of the process.
        CDeviceFile::resetService();
        CDeviceFile::setServicePath("");
    }

    std::vector<uint8_t> readWholeDrive()
    {
        // Any failure returns an empty vector, which cannot equal the image, so callers need no
        // separate error check.
        CPhysicalDrive d;
        if (!d.open(0))
            return {};
        std::vector<uint8_t> all(static_cast<size_t>(d.getSize()));
        // Reads of odd sizes at odd places, through the sector cache.
        size_t at = 0;
        size_t step = 1;
        while (at < all.size()) {
            // The step grows 1, 10, 37, 118, 361, 1090, so the reads start at 0, 1, 11, 48, 166
            // and 527. The fifth already crosses the sector border at 512. The last read is cut to
            // what is left.
            size_t n = std::min(step, all.size() - at);
            if (!d.read(all.data() + at, static_cast<int64_t>(n)))
                return {};
            at += n;
            step = step * 3 + 7;
        }
        return all;
    }
};

TEST_F(DiskAccessServiceTest, SameBytesThroughTheServiceAndDirectly)
{
    {
        // Outlives the drive inside readWholeDrive(), so that the shared connection can still be
        // asked about after that drive is gone.
        CDeviceFile keepsTheConnection;
        auto viaService = readWholeDrive();
        EXPECT_TRUE(CDeviceFile::isServiceConnected());
        EXPECT_TRUE(CDeviceFile::isServiceOn());
        EXPECT_EQ(viaService, image);
    }

    // With no socket at this path the client switches the service off and opens the image itself,
    // which has to give the same bytes.
    CDeviceFile::setServicePath(dir.file("nothing.sock"));
    CDeviceFile::resetService();
    auto direct = readWholeDrive();
    EXPECT_FALSE(CDeviceFile::isServiceOn());
    EXPECT_EQ(direct, image);
}

TEST_F(DiskAccessServiceTest, SocketIsPrivate)
{
    struct stat st{};
    // lstat looks at the name itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Connecting to a Unix socket takes write permission on Linux, so mode 0600 leaves it to the
    // owner and root.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiskAccessServiceTest, OnlyListedDrivesAndOnlyForReading)
{
    CDeviceFile f;
    // The test has just written other.img and could read it directly, so EACCES here comes from
    // the drive list and not from file permissions.
    EXPECT_FALSE(f.open(otherPath, oxdisk::kAccessRead, kShareAll, oxdisk::kOpenExisting, 0));
    EXPECT_EQ(f.getLastError(), static_cast<uint32_t>(EACCES));
    // The drive is listed and reading is allowed; the added write access alone gets it refused.
    EXPECT_FALSE(f.open(imagePath, oxdisk::kAccessRead | oxdisk::kAccessWrite, kShareAll, oxdisk::kOpenExisting, 0));
    EXPECT_EQ(f.getLastError(), static_cast<uint32_t>(EACCES));
    // A disposition other than kOpenExisting is answered as a bad argument, not as a missing
    // right.
    EXPECT_FALSE(f.open(imagePath, oxdisk::kAccessRead, kShareAll, 2, 0));
    EXPECT_EQ(f.getLastError(), static_cast<uint32_t>(EINVAL));
    // A drive listed after the start is served at once.
    oxtest::writeFile(ini, "[Drives]\n0=" + imagePath + "\n1=" + otherPath + "\n");
    ASSERT_TRUE(f.open(otherPath, oxdisk::kAccessRead, kShareAll, oxdisk::kOpenExisting, oxdisk::kFlagUnbuffered));
    uint32_t sectorBytes = 0;
    uint64_t sectors = 0;
    // other.img holds 512 bytes, so exactly one sector is reported.
    ASSERT_TRUE(f.getGeometry(sectorBytes, sectors));
    EXPECT_EQ(sectorBytes, 512u);
    EXPECT_EQ(sectors, 1u);
    EXPECT_TRUE(f.close());
    // Refused opens are ordinary replies and leave the service on, unlike a lost connection.
    EXPECT_TRUE(CDeviceFile::isServiceOn());
}

TEST_F(DiskAccessServiceTest, OtherUsersCannotReachTheSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Even with the folder open to all, the socket's mode keeps others out.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Giving up root cannot be undone, so a child does it. Its exit code carries the result, since
    // a failed expectation inside it would not reach the parent: 0 for the expected refusal, 1 for
    // any other outcome, 2 if the user could not be changed.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(2);
        int fd = oxdisk::connectUnix(socket);
        // errno is read right after connectUnix, before another call can change it.
        _exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A client of another user that can reach the socket is turned away by its
// credentials. As root: the service runs as one user allowing a second, and
// the client runs as the service's own user.
TEST_F(DiskAccessServiceTest, OtherUsersAreTurnedAwayByTheirCredentials)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    constexpr int kServiceUser = 65534;
    // The service runs without root here and must be able to create its socket in this folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string guarded = dir.file("guarded.sock");
    ServiceProcess other;
    ASSERT_TRUE(other.start({"--socket=" + guarded, "--devices=" + ini, "--allow-uid=65533"}, kServiceUser));
    ASSERT_TRUE(other.waitReady(guarded));
    const std::vector<uint8_t> body = oxdisk::encodeOpenBody(oxdisk::OpenRequest{imagePath});
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As the owner of the socket this client passes its 0600 mode, so only the credential
        // check is left to turn it away.
        if (::setgid(kServiceUser) != 0 || ::setuid(kServiceUser) != 0)
            _exit(2);
        int fd = oxdisk::connectUnix(guarded);
        if (fd < 0)
            _exit(3);
        const uint8_t op[4] = {124, 0, 0, 0};
        oxdisk::sendAll(fd, op, 4);
        oxdisk::sendAll(fd, body.data(), body.size());
        uint8_t reply[12];
        // A client that was let in would receive a reply. Only a connection closed by the service
        // gives 0; a timeout counts as a failure too.
        _exit(oxdisk::recvAll(fd, reply, 12, 5000) == oxdisk::IoResult::eClosed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Turning a client away must not end or break the service, so it still stops with code 0.
    EXPECT_EQ(other.stop(SIGTERM), 0);
}

TEST_F(DiskAccessServiceTest, OtherUsersAreTurnedAway)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root is always let in";
    const std::string guarded = dir.file("guarded.sock");
    ServiceProcess other;
    // The service runs as the test's own user, so the socket's mode lets the client connect; the
    // allowed id is deliberately one higher than the client's.
    ASSERT_TRUE(other.start({"--socket=" + guarded, "--devices=" + ini, "--allow-uid=" + std::to_string(::geteuid() + 1)}));
    ASSERT_TRUE(other.waitReady(guarded));
    CDeviceFile::setServicePath(guarded);
    CDeviceFile::resetService();
    CPhysicalDrive d;
    // The image is readable by this user, yet the open has to fail: a refusal must not lead to
    // direct access the way a missing socket does.
    EXPECT_FALSE(d.open(0));
    EXPECT_EQ(other.stop(SIGTERM), 0);
}

TEST_F(DiskAccessServiceTest, ServiceThatDiesGivesErrorsNotCrashes)
{
    CPhysicalDrive d;
    ASSERT_TRUE(d.open(0));
    std::vector<uint8_t> got(4096);
    ASSERT_TRUE(d.read(got.data(), 4096));
    service.stop(SIGKILL);
    // Moves to byte 51200, far from the 4096 bytes already read, so that the sector cache cannot
    // answer the next read.
    ASSERT_TRUE(d.setPosition(100 * 512, CPhysicalDrive::eFromStart));
    EXPECT_FALSE(d.read(got.data(), 4096));
    // The next request cannot reach it and switches the service off.
    EXPECT_FALSE(d.read(got.data(), 4096));
    EXPECT_FALSE(CDeviceFile::isServiceOn());
    d.close();
}

TEST_F(DiskAccessServiceTest, TermSignalEndsTheServiceCleanly)
{
    {
        CPhysicalDrive d;
        ASSERT_TRUE(d.open(0));
    }
    // An uncaught SIGTERM would end the process by signal and give -1, so 0 proves that the
    // service handled it and exited by itself.
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// A client that asks for a large read and never takes the reply fills the
// socket; the stop signal still ends the service.
TEST_F(DiskAccessServiceTest, TermSignalEndsTheServiceWhileAReplyWaits)
{
    const std::string big = dir.file("big.img");
    {
        oxtest::writeFile(big, std::string());
        // Growing the empty file with truncate gives it the full size without writing the data;
        // the gap reads as zeros.
        ASSERT_EQ(::truncate(big.c_str(), oxdisk::kMaxReadBytes), 0);
    }
    oxtest::writeFile(ini, "[Drives]\n0=" + big + "\n");
    // Speaks the protocol directly, because CDeviceFile would take the reply that has to stay in
    // the socket.
    const int fd = oxdisk::connectUnix(socket);
    ASSERT_GE(fd, 0);
    auto request = [&](uint32_t opcode, const std::vector<uint8_t>& body) {
        uint8_t word[4];
        oxdisk::writeU32Le(word, opcode);
        return oxdisk::sendAll(fd, word, sizeof word) == oxdisk::IoResult::eOk &&
               oxdisk::sendAll(fd, body.data(), body.size()) == oxdisk::IoResult::eOk;
    };
    ASSERT_TRUE(request(oxdisk::kOpOpen, oxdisk::encodeOpenBody(oxdisk::OpenRequest{big})));
    uint8_t head[oxdisk::kReplyBytes];
    ASSERT_EQ(oxdisk::recvAll(fd, head, sizeof head, 5000), oxdisk::IoResult::eOk);
    const oxdisk::Reply opened = oxdisk::decodeReply(head);
    ASSERT_EQ(opened.error, 0u);
    // The body of a read is two little-endian 32-bit words: the value from the open reply, then
    // the byte count.
    std::vector<uint8_t> read(8);
    oxdisk::writeU32Le(read.data(), opened.value);
    oxdisk::writeU32Le(read.data() + 4, oxdisk::kMaxReadBytes);
    ASSERT_TRUE(request(oxdisk::kOpRead, read));
    // The reply has begun to arrive: the service is sending, and the socket
    // cannot take all of it.
    int waiting = 0;
    for (int i = 0; i < 500 && waiting == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        // FIONREAD counts the bytes waiting without taking them, so the socket stays full.
        ASSERT_EQ(::ioctl(fd, FIONREAD, &waiting), 0);
    }
    ASSERT_GT(waiting, 0);
    EXPECT_EQ(service.stop(SIGTERM), 0);
    ::close(fd);
}

TEST_F(DiskAccessServiceTest, SecondServiceOnTheSameSocketRefuses)
{
    ServiceProcess second;
    ASSERT_TRUE(second.start({"--socket=" + socket, "--devices=" + ini}));
    // Code 1 is a failure to start; bad options give 2.
    EXPECT_EQ(second.waitExit(), 1);
    // The first one still serves.
    EXPECT_EQ(readWholeDrive(), image);
}

TEST_F(DiskAccessServiceTest, BadOptionsAreRefused)
{
    // A negative or too large user id would wrap around to another user.
    for (const char* option : {"--allow-uid=abc", "--allow-uid=-2", "--allow-uid=4294967296", "--allow-uid="}) {
        // Cut to 32 bits, 4294967296 (2^32) would become 0, which is root, and -2 would become
        // 4294967294.
        SCOPED_TRACE(option);
        ServiceProcess bad;
        ASSERT_TRUE(bad.start({option}));
        EXPECT_EQ(bad.waitExit(), 2);
    }
}

} // namespace

}  // namespace disk_access_service_test
