// The real program against what another local process can do: shared mutex
// objects cut short by another process, and files and folders others could
// read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/kernel/SharedMapping.h"
#include "tests/app/ProgramFixture.h"

using namespace oxprog;

namespace {

// Cuts the shared object `name` of the data folder in use to nothing, as
// another process of the same user can.
::testing::AssertionResult cutSharedObject(const std::string& name)
{
    const std::string object = oxp::sharedObjectName(name);
    const int fd = shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0)
        return ::testing::AssertionFailure() << object << " does not exist";
    struct stat st {};
    const bool cut = fstat(fd, &st) == 0 && st.st_size > 0 && ftruncate(fd, 0) == 0;
    close(fd);
    if (!cut)
        return ::testing::AssertionFailure() << object << " was not cut";
    return ::testing::AssertionSuccess();
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

constexpr char kRefused[] = "its mutex object was made smaller";

} // namespace

// Another process cuts the mutex objects of the running program's shared
// blocks: each lock is refused with a trace instead of ending the program
// with SIGBUS, events still arrive, and SIGTERM ends it with status 0 and
// its settings saved.
TEST_F(Program, SharedMutexesCutByAnotherProcessLeaveTheProgramRunning)
{
    oxtest::ScopedDataHome data;
    Child app({programPath(), "/wndtrace"}, env({{"OXLEN_HOME", data.path().string()}}), log("cut.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    const std::string peer = "OXLEN_HOME='" + data.path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;

    // Each stage cuts objects, then sends events that make the program lock
    // them: a layout writes the information block, a participant of kind 2
    // makes it publish the recorder and preset lists, and any event takes
    // the queue's mutex.
    const struct {
        const char* name;
        std::vector<const char*> objects;
        const char* events;
        size_t refusals; // locks refused after this stage, at least
    } stages[] = {
        {"information block", {"OxlenInfoMutex"}, "12:0::::BUTTONSPLITONE", 1},
        {"lists", {"OxRLM", "OxSHM_PRESETLIST_MUTEX"}, "--kind 2 12:0::::BUTTONSPLITFOUR", 3},
        {"event queue", {"OxPGMutex"}, "12:0::::BUTTONSPLITNINE", 4},
    };
    for (const auto& s : stages) {
        SCOPED_TRACE(s.name);
        for (const char* object : s.objects)
            ASSERT_TRUE(cutSharedObject(object));
        ASSERT_EQ(oxtest::runCommand(peer + " " + s.events + " > /dev/null"), 0);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (count(app.output(), kRefused) < s.refusals && app.running() && Clock::now() < end)
            app.waitForOutput(kRefused, 200, app.output().rfind(kRefused) + 1);
        ASSERT_TRUE(app.running()) << app.output();
        EXPECT_GE(count(app.output(), kRefused), s.refusals) << app.output();
    }
    // The first two stages' events were carried out.
    EXPECT_NE(app.output().find("Layout 0: split area"), std::string::npos) << app.output();

    const std::filesystem::path settings = data.path() / "ProgramData.bin";
    std::error_code ignored;
    std::filesystem::remove(settings, ignored);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    EXPECT_TRUE(std::filesystem::exists(settings)) << "settings saved at the end";
    EXPECT_GT(std::filesystem::file_size(settings, ignored), 0u);
}

// Under the usual umask 022, in a data folder that does not exist yet, the
// program makes the folder, its parent and Tracks/ readable by the user only,
// and its settings file too.
TEST_F(Program, AFreshDataFolderIsPrivateUnderUmask022)
{
    const mode_t previous = ::umask(022);
    const std::filesystem::path data = home.path() / "site" / "OxlenME";
    Child app({programPath(), "/wndtrace"}, env({{"OXLEN_HOME", data.string()}}), log("modes.txt"));
    ::umask(previous);
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    app.signal(SIGTERM);
    ASSERT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    const struct {
        std::filesystem::path path;
        unsigned mode;
    } made[] = {{home.path() / "site", 0700}, {data, 0700}, {data / "Tracks", 0700}, {data / "ProgramData.bin", 0600}};
    for (const auto& m : made) {
        struct stat st {};
        ASSERT_EQ(::stat(m.path.c_str(), &st), 0) << m.path;
        EXPECT_EQ(st.st_mode & 0777, m.mode) << m.path;
    }
}
