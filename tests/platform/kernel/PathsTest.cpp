// The data folder and the folders made in it are private to the user, also
// under the usual umask 022 that would leave them readable by everyone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "platform/kernel/Paths.h"
#include "support/TestSupport.h"

namespace paths_test {

namespace {

// Permission bits without the file type; 0 when stat fails, which then fails a comparison with
// 0700.
unsigned modeOf(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The umask for the lifetime of the object.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the old one in the same call. The mask belongs to the
    // whole process, so other threads see it too.
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

TEST(Paths, AFreshDataFolderAndItsParentsAreMadePrivate)
{
    ScopedUmask mask(022);
    oxtest::TempDir dir;
    const std::filesystem::path home = dir.path() / "users" / "wache" / "OxlenME";
    const char* before = std::getenv("OXLEN_HOME");
    // Copied, because the setenv below may invalidate the pointer from getenv.
    const std::string previous = before ? before : "";
    ::setenv("OXLEN_HOME", home.c_str(), 1);
    const std::string folder = oxp::dataFolder();
    if (before)
        ::setenv("OXLEN_HOME", previous.c_str(), 1);
    else
        ::unsetenv("OXLEN_HOME");
    EXPECT_EQ(folder, home.string());
    // None of the three levels existed before, so a parent made with default rights would show
    // here as 0755 (0777 without 022).
    for (const auto& made : {dir.path() / "users", dir.path() / "users" / "wache", home})
        EXPECT_EQ(modeOf(made), 0700u) << made;
}

TEST(Paths, PrivateFoldersKeepTheModeOfFoldersThatExist)
{
    ScopedUmask mask(022);
    oxtest::TempDir dir;
    const std::filesystem::path shared = dir.path() / "shared";
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    // chmod is not subject to the umask, so the mode is exactly 0755.
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    const struct {
        const char* name;
        std::filesystem::path path;
        bool ok;
        unsigned mode;
    } cases[] = {
        {"new below an existing one", shared / "Tracks/", true, 0700},
        {"existing", shared, true, 0755},
        {"again", shared / "Tracks", true, 0700},
        {"below a file", dir.path() / "file" / "Tracks", false, 0},
        {"empty", {}, false, 0},
    };
    // Must exist before the loop: a plain file in the place of a parent makes the "below a file"
    // case impossible to create.
    oxtest::writeFile(dir.file("file"), std::vector<uint8_t>{1});
    // The order of the cases matters: "again" expects the folder that the first case made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        EXPECT_EQ(oxp::makePrivateFolders(c.path.string(), error), c.ok) << error.message();
        EXPECT_EQ(static_cast<bool>(error), !c.ok);
        if (c.ok) {
            EXPECT_EQ(modeOf(c.path), c.mode);
        }
    }
}

}  // namespace paths_test
