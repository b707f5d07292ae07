// Small helpers shared by the tests: temporary folders and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace oxtest {

// A fresh folder below the system's temporary folder, removed on destruction;
// throws std::filesystem::filesystem_error when none can be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Points OXLEN_HOME at a temporary folder for the lifetime of the object.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Sets the time zone (TZ) for the lifetime of the object, then restores it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// Milliseconds since 1601-01-01 of a UTC calendar time.
int64_t UtcMs1601(int year, int month, int day, int hour, int minute = 0);

std::vector<uint8_t> readFile(const std::string& path);
// The file's bytes as a string (empty when it cannot be read).
std::string readFileString(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);

// Folder of the source tree (for checked-in test data): OXLEN_SOURCE_DIR
// when set, else the folder this build was configured from.
std::filesystem::path sourceDir();
// The standard tables beside the source tree (../shared/standards).
std::filesystem::path standardsDir();
// True when the file exists below standardsDir().
bool haveStandard(const std::string& name);

// True when the environment variable CI is set to a non-empty value other than "0" or "false".
bool underCi();
// What a test that misses a tool or data reports: a fatal failure under CI,
// a skip otherwise.
::testing::TestPartResult::Type missingResult();
const char* missingText();

// Threads of this process with the name (as the kernel shows it, at most 15 characters).
// The resident memory of this process in bytes (0 when it cannot be read).
int64_t residentBytes();

int threadsNamed(const std::string& name);
// Waits until at least one thread has the name and every such thread sleeps
// (blocked in a wait, a poll or a lock); false after `timeoutMs`.
bool waitUntilThreadsSleep(const std::string& name, int timeoutMs = 10000);
// How often the threads with the name went to sleep (their voluntary
// context switches, summed): a thread that was woken and sleeps again has
// added one.
long long threadSleeps(const std::string& name);

// Waits until `ready` holds, asking it again each time a file in `folder`
// is created or written (inotify; the folder is made when missing); false
// when it still does not hold after `timeoutMs` (times waitFactor()).
bool waitForFolderWrites(const std::string& folder, const std::function<bool()>& ready, int timeoutMs);

// True when a program is on the PATH (ffmpeg, openssl, ...).
bool haveProgram(const std::string& name);

// True when a UDP socket is bound to 127.0.0.1:port now.
bool udpBoundOnLoopback(uint16_t port);

// Runs a shell command, returns its exit status; output goes to `output` when given.
int runCommand(const std::string& command, std::string* output = nullptr);

// Runs `body` in a forked child whose files may grow to `bytes` at most (a
// disk that fills up: writes beyond fail with EFBIG); the child's exit code
// is body's result, -1 when it died.
int runWithFileSizeLimit(uint64_t bytes, const std::function<int()>& body);

// Runs an ffmpeg or ffprobe command (the first word) as runCommand does, once
// per build folder: a successful run's output files and standard output are
// kept in OXLEN_BINARY_DIR/ffmpeg-cache under a hash of the command (with
// the paths of `inputs` and `outputs` as their places), the bytes of every
// input, and the program with each library it loads as they are on disk, so
// a changed input or a changed ffmpeg never meets a kept result. A later
// call with the same key copies the kept files into place. Without
// OXLEN_BINARY_DIR the command only runs.
int runCachedCommand(const std::string& command, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs, std::string* output = nullptr);

// How many times a loaded machine stretches a wait: the one-minute load
// average (or the tasks runnable now, when more) over the cores this process
// may use, rounded up, from 1 to 4.
int loadFactor();

// How many times longer the waits for a child program last: more than 1 in
// sanitizer builds, whose programs run several times slower, and times
// loadFactor(). For limits that only bound a failure: the wait itself ends
// on its event.
int waitFactor();

// A program run as a child with the test's environment changed by `env`
// (an empty value removes the variable); its standard output and error go
// to the file `output`. A child that did not end is killed on destruction.
// A sanitizer report in the output fails the running test on destruction:
// a child the test ends with a signal has no exit status to tell of it.
class ChildProcess {
public:
    // extraFd, when given, becomes the child's descriptor 3.
    ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& output, int extraFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    void signal(int sig);
    // The exit status once the child ended by itself; nothing on time-out
    // or when a signal ended it. Time-outs here grow by waitFactor().
    std::optional<int> wait(int timeoutMs = 10000);
    bool running();
    std::string output() const;
    // Waits until the output holds the text after its first `from` bytes;
    // where the text starts goes to `at` when given. The time-out grows by
    // waitFactor().
    bool waitForOutput(const std::string& text, int timeoutMs, size_t from = 0, size_t* at = nullptr) const;

private:
    std::string m_output;
    std::string m_program;
    int m_pid = -1;
    bool m_ended = false;
};

// The sanitizer report in a program's output, from its first line on
// (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer); empty when
// there is none.
std::string sanitizerReport(const std::string& output);

// A parameterised case's name from free text: letters and digits stay, a
// minus before a digit becomes "m", every other run of characters one "_".
std::string caseName(const std::string& text);

// A case name from several parts (texts and numbers), joined with "_".
template <class... Parts>
std::string caseNameOf(const Parts&... parts)
{
    std::ostringstream joined;
    bool first = true;
    auto add = [&](const auto& part) {
        using T = std::decay_t<decltype(part)>;
        if (!first)
            joined << '_';
        first = false;
        if constexpr (std::is_same_v<T, bool>)
            joined << (part ? "true" : "false");
        else if constexpr (std::is_integral_v<T>)
            joined << static_cast<long long>(part);
        else
            joined << part;
    };
    (add(parts), ...);
    return caseName(joined.str());
}

// Name generator for INSTANTIATE_TEST_SUITE_P: a case's `name` or `what`
// member, or else the printed parameter (numbers, booleans, pairs, tuples).
struct CaseNames {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        const T& p = info.param;
        if constexpr (requires { std::string(p.name); })
            return caseName(p.name);
        else if constexpr (requires { std::string(p.what); })
            return caseName(p.what);
        else
            return caseName(::testing::PrintToString(p));
    }
};

} // namespace oxtest

// Ends a test that misses a tool or data it needs (ffmpeg, the standard
// tables, the source folder): under CI it fails, elsewhere it skips; the
// text streamed into it says what is missing.
//     if (!oxtest::haveProgram("ffmpeg")) OXTEST_MISSING() << "ffmpeg is not available";
#define OXTEST_MISSING() \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::oxtest::missingText(), ::oxtest::missingResult())
