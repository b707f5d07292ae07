// The temporary folders of the test support, its source folder and its
// report of a missing tool.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

namespace {

// Sets an environment variable for its lifetime.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

// A kept run serves only the same command on the same input bytes: each
// change of either runs the tool again, a failure is never kept, and a
// served run puts its outputs in place and gives its standard output.
TEST(CachedCommand, ServesOnlyTheSameCommandOnTheSameInput)
{
    oxtest::TempDir build, work;
    const ScopedVariable binary("OXLEN_BINARY_DIR", build.path().string());
    // The tool counts its runs, prints a line and copies its input
    // upper-cased; with "fail" it fails after writing its output.
    const std::string tool = work.file("tool"), runs = work.file("runs");
    oxtest::writeFile(tool, "#!/bin/sh\necho run >> '" + runs + "'\necho printed \"$1\"\n"
                            "tr a-z A-Z < \"$2\" > \"$3\"\n[ \"$1\" = fail ] && exit 3\nexit 0\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const std::string in = work.file("in.txt"), out = work.file("out.txt");
    const auto ranTimes = [&] {
        const std::string text = oxtest::readFileString(runs);
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto call = [&](const std::string& word, std::string* printed = nullptr) {
        return oxtest::runCachedCommand(tool + " " + word + " '" + in + "' '" + out + "'", {in}, {out}, printed);
    };
    struct Step {
        const char* what;
        const char* input;
        const char* word;
        int status;
        long runsAfter;
    } steps[] = {
        {"first run", "abc", "go", 0, 1},
        {"same command and input", "abc", "go", 0, 1},
        {"changed input", "abd", "go", 0, 2},
        {"the first input again", "abc", "go", 0, 2},
        {"changed command", "abc", "again", 0, 3},
        {"a failure", "abc", "fail", 3, 4},
        {"the failure again: not kept", "abc", "fail", 3, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        oxtest::writeFile(in, std::string(step.input));
        std::filesystem::remove(out);
        std::string printed;
        EXPECT_EQ(call(step.word, &printed), step.status);
        EXPECT_EQ(ranTimes(), step.runsAfter);
        EXPECT_EQ(printed, std::string("printed ") + step.word + "\n");
        if (step.status == 0) {
            std::string upper = step.input;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            EXPECT_EQ(oxtest::readFileString(out), upper);
        }
    }
}

// Without a build folder the command only runs.
TEST(CachedCommand, RunsEveryTimeWithoutABuildFolder)
{
    oxtest::TempDir work;
    const ScopedVariable binary("OXLEN_BINARY_DIR", "");
    const std::string out = work.file("out.txt");
    for (int i = 0; i < 2; ++i) {
        std::string printed;
        EXPECT_EQ(oxtest::runCachedCommand("echo x >> '" + out + "'; echo y", {}, {out}, &printed), 0);
        EXPECT_EQ(printed, "y\n");
    }
    EXPECT_EQ(oxtest::readFileString(out), "x\nx\n");
}

// A child's sanitizer report fails the test that ran it, whether the child
// ended by itself or the test's destruction of it killed it; a child's
// ordinary output does not.
TEST(ChildProcess, ASanitizerReportInTheOutputFailsTheTest)
{
    struct Case {
        const char* name;
        const char* output;
        bool ends;
        const char* reported;  // nullptr: no failure
    };
    const Case cases[] = {
        {"clean", "listening on 127.0.0.1:4000\nbye\n", true, nullptr},
        {"address", "step 1\n==71==ERROR: AddressSanitizer: heap-use-after-free on address 0x6\n", true,
         "==71==ERROR: AddressSanitizer: heap-use-after-free"},
        {"leak", "saved\n==72==ERROR: LeakSanitizer: detected memory leaks\n", true,
         "==72==ERROR: LeakSanitizer: detected memory leaks"},
        {"undefined", "codecs/Idct.cpp:41:17: runtime error: signed integer overflow\n", true,
         "codecs/Idct.cpp:41:17: runtime error: signed integer overflow"},
        {"killed", "==73==ERROR: AddressSanitizer: SEGV on unknown address\n", false,
         "==73==ERROR: AddressSanitizer: SEGV"},
        {"word alone", "no runtime error here; AddressSanitizer is on\n", true, nullptr},
    };
    oxtest::TempDir work;
    for (const Case& c : cases) {
        const std::string said = work.file("said.txt"), out = work.file("out.txt");
        oxtest::writeFile(said, c.output);
        // A child the test does not wait for stays until destruction kills it.
        const std::string script = std::string("cat '") + said + "'" + (c.ends ? "" : "; echo shown; exec sleep 600");
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter catcher(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            oxtest::ChildProcess child({"/bin/sh", "-c", script}, {}, out);
            if (c.ends)
                EXPECT_EQ(child.wait(), std::optional<int>(0));
            else
                EXPECT_TRUE(child.waitForOutput("shown", 10000));
        }
        ASSERT_EQ(results.size(), c.reported ? 1 : 0) << c.name;
        if (c.reported) {
            const std::string message = results.GetTestPartResult(0).message();
            EXPECT_NE(message.find(c.reported), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find("/bin/sh"), std::string::npos) << c.name << ": " << message;
            EXPECT_EQ(message.find("step 1"), std::string::npos) << c.name << ": the lines before the report";
        }
    }
}

}  // namespace test_support_test
