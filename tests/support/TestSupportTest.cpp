// The temporary folders of the test support, its source folder and its
// report of a missing tool.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace test_support_test {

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

// Sets or (with nullptr) removes an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

void MissingFfmpeg()
{
    OXTEST_MISSING() << "ffmpeg is not available";
}

// What MissingFfmpeg reports, caught before it reaches the running test.
::testing::TestPartResult MissingReport()
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        MissingFfmpeg();
    }
    EXPECT_EQ(results.size(), 1);
    return results.GetTestPartResult(0);
}
}  // namespace

TEST(Missing, FailsUnderCiAndSkipsElsewhere)
{
    struct Case {
        const char* ci;
        bool fails;
    };
    const Case cases[] = {{"true", true}, {"1", true}, {nullptr, false}, {"", false}, {"false", false}, {"0", false}};
    for (const Case& c : cases) {
        ScopedEnv ci("CI", c.ci);
        const ::testing::TestPartResult report = MissingReport();
        const std::string name = c.ci ? c.ci : "(unset)";
        EXPECT_EQ(report.fatally_failed(), c.fails) << name;
        EXPECT_EQ(report.skipped(), !c.fails) << name;
        EXPECT_NE(std::string(report.message()).find("ffmpeg is not available"), std::string::npos) << name;
    }
}

TEST(CaseName, ReadableAndValid)
{
    struct Case {
        std::string text, name;
    };
    const Case cases[] = {
        {"YV12 176x128", "YV12_176x128"}, {"capacity one short", "capacity_one_short"},
        {"-5", "m5"},                     {"(352, 288)", "352_288"},
        {"a - b", "a_b"},                 {"", "empty"},
        {"  ", "empty"},                  {"group type 0x1004", "group_type_0x1004"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oxtest::caseName(c.text), c.name) << c.text;
    EXPECT_EQ(oxtest::caseNameOf("w", 352, "h", -1, true, uint8_t{235}), "w_352_h_m1_true_235");
    struct Named {
        const char* name;
    };
    struct Described {
        const char* what;
    };
    EXPECT_EQ(oxtest::CaseNames()(::testing::TestParamInfo<Named>(Named{"Payload type changed"}, 0)),
              "Payload_type_changed");
    EXPECT_EQ(oxtest::CaseNames()(::testing::TestParamInfo<Described>(Described{"top row"}, 1)), "top_row");
    EXPECT_EQ(oxtest::CaseNames()(::testing::TestParamInfo<int>(-29, 2)), "m29");
    EXPECT_EQ(oxtest::CaseNames()(::testing::TestParamInfo<bool>(true, 3)), "true");
}

TEST(SourceDir, FoundWithoutTheEnvironment)
{
    ScopedEnv unset("OXLEN_SOURCE_DIR", nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(oxtest::sourceDir() / "tests" / "support" / "TestSupport.h"))
        << oxtest::sourceDir();
    EXPECT_EQ(oxtest::standardsDir(), oxtest::sourceDir().parent_path() / "shared" / "standards");
    ScopedEnv other("OXLEN_SOURCE_DIR", "/nowhere");
    EXPECT_EQ(oxtest::sourceDir(), std::filesystem::path("/nowhere"));
}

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

}  // namespace test_support_test
