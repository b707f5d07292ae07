/*
 * Checks the trace log from the format of a single line up to the program's start with the options
 * /trace and /wndtrace. Trace() hands a line to the CTraceLog instance, and the tests read it back
 * from the trace file or from captured standard error. That instance, the option parser and the
 * log4cxx configuration are shared by the whole process, so a test that opens a file, turns on the
 * trace window or parses options has to undo it for the next one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <log4cxx/logmanager.h>

#include "PlantedFiles.h"
#include "TraceCapture.h"
#include "core/text/FileVersion.h"
#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "support/TestSupport.h"
#include "core/log/TraceLog.h"
#include "platform/kernel/Event.h"

namespace trace_test {

namespace {

// Sets the time zone to UTC while it lives, so that the expected date strings do not depend on the
// zone of the machine.
class ScopedUtc : public oxtest::ScopedTimeZone {
public:
    ScopedUtc() : oxtest::ScopedTimeZone("UTC") {}
};

std::vector<std::string> linesOf(const std::string& path)
{
    // getline drops the line ends: "a\nb\n" and "a\nb" both give two lines, so a missing last line
    // end does not show in the result.
    auto bytes = oxtest::readFile(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Day.month.year hour.minute.second.millisecond (blank-padded), two blanks:
// 'd' a digit, 'b' a digit or a blank, anything else itself.
constexpr char kLineHead[] = "dd.dd.dddd dd.dd.dd.bbd:  ";

// The milliseconds are padded with blanks to three places, not with zeros: 42 becomes " 42" and 0
// becomes "  0". The text is appended as it is, so the line end in the result is the caller's own.
TEST(TraceLog, LineFormat)
{
    ScopedUtc utc;
    struct Case {
        int day, month, year, hour, minute, second, ms;
        const char* expected;
    } cases[] = {
        {10, 12, 2026, 14, 5, 7, 42, "10.12.2026 14.05.07. 42:  text\n"},
        {1, 2, 2024, 0, 0, 0, 0, "01.02.2024 00.00.00.  0:  text\n"},
        {31, 12, 1999, 23, 59, 59, 999, "31.12.1999 23.59.59.999:  text\n"},
        {5, 6, 2030, 7, 8, 9, 5, "05.06.2030 07.08.09.  5:  text\n"},
    };
    for (const auto& c : cases) {
        CTimeStamp t;
        ASSERT_TRUE(t.setDate(c.day, c.month, c.year, c.hour, c.minute, c.second, c.ms, true));
        EXPECT_EQ(CTraceLog::formatLine(t.toMs(), "text\n"), c.expected);
    }
}

// The length of the time head of a line, or 0 when the line does not start
// with one.
size_t headLength(const std::string& text)
{
    // sizeof counts the closing NUL of the pattern, hence the -1; the head is 26 characters long.
    const size_t length = sizeof kLineHead - 1;
    if (text.size() < length)
        return 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        const char want = kLineHead[i];
        if (want == 'd' ? !digit : want == 'b' ? !(digit || c == ' ') : c != want)
            return 0;
    }
    return length;
}

// The limit counts the line end. 2047 letters and "\n" make 2048 characters and stay whole; 3000
// letters lose everything after the 2048th, the line end too. The next trace, "end", therefore
// continues on the same line of the file, with a time head of its own in the middle, and the file
// has two lines instead of three.
TEST(TraceLog, LongLinesAreCutTo2048Characters)
{
    TraceCapture trace;
    Trace("%s\n", std::string(2047, 'a').c_str()); // 2048 characters: kept whole
    Trace("%s\n", std::string(3000, 'b').c_str()); // cut: loses its line end
    Trace("end\n");
    // Called for its effect, since the result is dropped: the lines are read from the file itself
    // next.
    trace.text();
    const auto lines = linesOf(trace.path());
    ASSERT_EQ(lines.size(), 2u);
    const size_t head = headLength(lines[0]);
    ASSERT_GT(head, 0u);
    EXPECT_EQ(lines[0].substr(head), std::string(2047, 'a'));
    ASSERT_EQ(headLength(lines[1]), head);
    // The character after the 2048 letters is compared with itself, so this line checks just the
    // letters. That the text is cut exactly there follows below, where a time head has to begin at
    // that place.
    EXPECT_EQ(lines[1].substr(head, 2049), std::string(2048, 'b') + lines[1][head + 2048]);
    const std::string rest = lines[1].substr(head + 2048);
    ASSERT_EQ(headLength(rest), head);
    EXPECT_EQ(rest.substr(head), "end");
}

// A line traced while no file is open is lost for good: it is not kept for the file opened
// afterwards.
TEST(TraceLog, WithoutFileEveryLineIsDropped)
{
    CTraceLog::instance().open(nullptr);
    EXPECT_FALSE(CTraceLog::instance().hasFile());
    Trace("dropped\n");
    TraceCapture trace;
    Trace("kept\n");
    EXPECT_EQ(trace.count("dropped"), 0);
    EXPECT_EQ(trace.count("kept\n"), 1);

    // The log does not create missing folders. After the failed opening it has no file, and
    // tracing and writing must still come through without one.
    oxtest::TempDir dir;
    EXPECT_FALSE(CTraceLog::instance().open((dir.path() / "missing" / "t.txt").c_str()));
    EXPECT_FALSE(CTraceLog::instance().hasFile());
    Trace("nowhere\n");
    CTraceLog::instance().writePending();
}

// The trace names users and recorder addresses: its file is made private,
// also when it was there readable for others, and a link planted at its
// place receives nothing.
TEST(TraceLog, TheFileIsPrivateAndALinkIsNotFollowed)
{
    oxtest::TempDir dir;
    CTraceLog& log = CTraceLog::instance();
    const std::string path = (dir.path() / "t.txt").string();
    struct stat info{};
    {
        // With a umask of 0 nothing is masked off, so the 0600 must come from the log itself. A
        // umask of 077 would turn even 0666 into 0600 and hide a mistake.
        const ::mode_t old = ::umask(0);
        ASSERT_TRUE(log.open(path.c_str()));
        ::umask(old);
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        log.open(nullptr);
    }
    // The mode given to an opening call counts for a new file only. A file that is already there
    // with 0644 has to be narrowed to 0600 separately.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(log.open(path.c_str()));
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    log.open(nullptr);

    const std::string victim = (dir.path() / "victim.txt").string();
    oxtest::writeFile(victim, "unveraendert\n");
    const std::string link = (dir.path() / "link.txt").string();
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // The opening must fail as a whole. Were the link followed, the trace would be written into
    // the victim, which is why its content is compared at the end.
    EXPECT_FALSE(log.open(link.c_str()));
    EXPECT_FALSE(log.hasFile());
    Trace("nowhere\n");
    log.writePending();
    EXPECT_EQ(oxtest::readFileString(victim), "unveraendert\n");
}

// A user who asks for a file gets it also with the trace window.
TEST(TraceLog, TraceWindowGetsEveryLineAtOnceAndTheFileToo)
{
    TraceCapture trace;
    CTraceLog::instance().setTraceWindow(true);
    ::testing::internal::CaptureStderr();
    Trace("to the window %d\n", 7);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The switch belongs to the shared instance; left on, it would send the lines of later tests
    // to standard error as well.
    CTraceLog::instance().setTraceWindow(false);
    // The window gets the bare text without the time head, hence the exact comparison; in the file
    // the same text is searched for behind its head.
    EXPECT_EQ(err, "to the window 7\n");
    EXPECT_EQ(trace.count("to the window 7\n"), 1);
}

// Runs once for each entry of kPlantedCases. The entry gives the kind of thing planted, the test's
// name and the words the refusal must contain.
class TracePlanted : public ::testing::TestWithParam<oxtest::PlantedCase> {};

// A FIFO, a directory or a link at the trace file's place: the opening never
// waits, nothing reaches them, and the refusal names what stands there.
TEST_P(TracePlanted, IsRefusedAtOnceAndGetsNothing)
{
    oxtest::TempDir dir;
    const std::string path = dir.file("t.txt");
    const std::string victim = dir.file("victim.txt");
    const oxtest::PlantedFile planted(GetParam().kind, path, victim, "unveraendert\n");
    ASSERT_TRUE(planted.ok());
    CTraceLog& log = CTraceLog::instance();
    bool opened = true;
    int error = 0;
    // Opening a FIFO for writing normally blocks until a reader comes, so the opening runs under a
    // time limit and a hang becomes a failed test.
    ASSERT_TRUE(planted.endsWithin([&] {
        opened = log.open(path.c_str());
        // errno belongs to the thread and is overwritten by later calls, so it is saved right
        // behind the opening, in the same lambda.
        error = errno;
    })) << "the opening waited";
    EXPECT_FALSE(opened);
    EXPECT_FALSE(log.hasFile());
    Trace("nowhere\n");
    log.writePending();
    EXPECT_EQ(planted.readerGot(), "");
    if (GetParam().kind == oxtest::Planted::eLink) {
        EXPECT_EQ(oxtest::readFileString(victim), "unveraendert\n");
    }
    EXPECT_NE(TraceFileRefusal(path.c_str(), error).find(GetParam().told), std::string::npos)
        << TraceFileRefusal(path.c_str(), error);
    log.open(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TracePlanted, ::testing::ValuesIn(oxtest::kPlantedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceLog, ThreadWritesOnceASecondAndAtStop)
{
    TraceCapture trace;
    CTraceLog& log = CTraceLog::instance();
    ASSERT_TRUE(log.Start(nullptr));
    Trace("first batch\n");
    // Written by the thread within its period, without a flush of ours.
    bool written = false;
    // Waits up to about three seconds, 300 times 10 ms, for a line that is due within one, and
    // leaves the loop as soon as the line is there.
    for (int i = 0; i < 300 && !written; ++i) {
        oxp::sleepMs(10);
        auto bytes = oxtest::readFile(trace.path());
        written = std::string(bytes.begin(), bytes.end()).find("first batch\n") != std::string::npos;
    }
    EXPECT_TRUE(written);
    EXPECT_TRUE(log.IsAlive());
    // The stop comes right behind this line, most likely before the next periodic write, so the
    // stop itself has to bring the line to the file.
    Trace("queued just before the stop\n");
    EXPECT_TRUE(log.Stop(5000));
    EXPECT_FALSE(log.IsAlive());
    auto bytes = oxtest::readFile(trace.path());
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("queued just before the stop\n"), std::string::npos);
}

// A worker that traces from its own thread.
class TracingWorker : public CWorkerThread {
public:
    // The thread must end here, before `done` is destroyed and the object shrinks to its base
    // class, because Run() uses both.
    ~TracingWorker() override { StopAndWait(5000); }
    // Manual reset: once set it stays set, so a wait that begins after the last line still
    // returns.
    oxp::Event done{oxp::EventReset::eManual};

protected:
    void Run() override
    {
        for (int i = 1; i <= 3; ++i)
            Trace("worker line %d\n", i);
        done.set();
        // The thread stays alive after its lines, so that its exit line is written on the test's
        // Stop() and not at a chance moment.
        while (!IsStopRequested())
            WaitSignal(kInfinite);
    }
};

struct StartCase {
    const char* name;
    bool absolute; // else relative: taken in the data folder
};
// GoogleTest finds this overload by its name and uses it to print the parameter in messages.
void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceStartUp : public ::testing::TestWithParam<StartCase> {
protected:
    // Runs also when an ASSERT leaves the test early, so the parsed option does not reach the next
    // test.
    void TearDown() override
    {
        COptionParser::instance().clear();
        log4cxx::LogManager::resetConfiguration();
    }
};

TEST_P(TraceStartUp, WithTraceTheWorkersLinesFollowTheStartUpLine)
{
    oxtest::ScopedDataHome home;
    oxtest::TempDir elsewhere;
    const std::string path = GetParam().absolute ? elsewhere.file("my trace.txt") : (home.path() / "t.txt").string();
    // The absolute path holds a blank and is therefore quoted in the option. The relative one must
    // end up in the data folder, where `path` expects it.
    const std::string option = GetParam().absolute ? "/trace:\"" + path + "\"" : std::string("/trace:t.txt");
    COptionParser::instance().clear();
    COptionParser::instance().parse(option.c_str());

    StartTraceLog();
    {
        // The worker lives in a block of its own: it must be gone before StopTraceLog(), or its
        // exit line would come too late for the file.
        TracingWorker worker;
        ASSERT_TRUE(worker.Start("Tracer"));
        ASSERT_TRUE(worker.done.wait(10000));
        EXPECT_TRUE(worker.Stop(5000));
    }
    StopTraceLog();

    const auto lines = linesOf(path);
    // The complete content in its order; a missing, additional or swapped line fails the test.
    const std::vector<std::string> texts = {std::string("OxlenME startup.") + OxlenVersionText(), "worker line 1",
                                            "worker line 2", "worker line 3", "Instance Tracer exited.",
                                            "Instance (n/a) exited."};
    // An ASSERT, because the loop below indexes `lines` by the size of `texts`.
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const size_t head = headLength(lines[i]);
        ASSERT_GT(head, 0u) << lines[i];
        EXPECT_EQ(lines[i].substr(head), texts[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TraceStartUp, ::testing::Values(StartCase{"Relative", false}, StartCase{"Absolute", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceStartUpWithout, NoOptionWritesNoFile)
{
    oxtest::ScopedDataHome home;
    COptionParser::instance().clear();
    COptionParser::instance().parse("/other:1");
    StartTraceLog();
    Trace("nobody sees this\n");
    EXPECT_FALSE(CTraceLog::instance().hasFile());
    StopTraceLog();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        files.push_back(entry.path().string());
    // The message is built only when the check fails, that is when the list has a first element.
    EXPECT_TRUE(files.empty()) << files.front();
    COptionParser::instance().clear();
    log4cxx::LogManager::resetConfiguration();
}

TEST(TraceStartUpWithout, AFifoAtTheTracePathIsToldOnceAndTheStartGoesOn)
{
    oxtest::ScopedDataHome home;
    const std::string path = (home.path() / "t.txt").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    COptionParser::instance().clear();
    COptionParser::instance().parse("/trace:t.txt");
    ::testing::internal::CaptureStderr();
    StartTraceLog();
    Trace("nowhere\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    StopTraceLog();
    // Comparing the whole output proves two things: the refusal is told a single time, and the
    // traced line does not turn up on standard error instead.
    EXPECT_EQ(err, "OxlenME: option /trace: the trace file " + path +
                       " is a FIFO, not a regular file; no trace is written\n");
    COptionParser::instance().clear();
    log4cxx::LogManager::resetConfiguration();
}

TEST(TraceStartUpWithout, WndTraceSendsTheLinesToStandardError)
{
    oxtest::ScopedDataHome home;
    COptionParser::instance().clear();
    COptionParser::instance().parse("/wndtrace");
    ::testing::internal::CaptureStderr();
    StartTraceLog();
    Trace("seen at once\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    StopTraceLog();
    // StopTraceLog() is not relied on to switch the window off; the test does it itself for those
    // that follow.
    CTraceLog::instance().setTraceWindow(false);
    EXPECT_NE(err.find(std::string("OxlenME startup.") + OxlenVersionText() + "\n"), std::string::npos);
    EXPECT_NE(err.find("seen at once\n"), std::string::npos);
    COptionParser::instance().clear();
    log4cxx::LogManager::resetConfiguration();
}

} // namespace

}  // namespace trace_test
