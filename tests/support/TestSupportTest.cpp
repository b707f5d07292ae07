// The temporary folders of the test support.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace {
// Sets TMPDIR for the lifetime of the object, then restores it.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const char* folder)
    {
        if (const char* old = std::getenv("TMPDIR")) {
            m_had = true;
            m_old = old;
        }
        ::setenv("TMPDIR", folder, 1);
    }
    ~ScopedTmpDir()
    {
        if (m_had)
            ::setenv("TMPDIR", m_old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    bool m_had = false;
    std::string m_old;
};
}  // namespace

TEST(TempDir, MakesAndRemovesItsFolder)
{
    std::filesystem::path made;
    {
        oxtest::TempDir dir;
        made = dir.path();
        EXPECT_TRUE(std::filesystem::is_directory(made));
    }
    EXPECT_FALSE(std::filesystem::exists(made));
}

// A temporary folder that cannot hold new folders fails at once instead of
// trying other names for ever.
TEST(TempDir, ThrowsWhenNoFolderCanBeMade)
{
    ScopedTmpDir tmp("/proc");
    EXPECT_THROW(oxtest::TempDir{}, std::filesystem::filesystem_error);
}
