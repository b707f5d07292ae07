/*
 * Exercises the event log from the writing of a line to its display. Lines are appended to
 * LogFile.txt in the folder the tree names; opening a snapshot copies that file to ~LogFileC.txt,
 * and rows are then read from it by number, newest first, until closing removes the copy. The
 * fixture gives each test its own folder, tree and log object. Further tests take the line format,
 * the date and time readers and the line index on their own, and the last ones cover odd files at
 * the log's path, the tree lock and concurrent writers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/services/EventLogHook.h"
#include "core/eventlog/ProtocolFile.h"
#include "core/TextScrambler.h"
#include "core/PlantedFiles.h"
#include "core/data/TimeStamp.h"
#include "core/TreeTestSupport.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"

namespace protocol_file_test {

using namespace ox;

namespace {

// A tree with Programm/Paths/Logfiles and Runtime/CurrentUser/Name.
struct LogTree {
    CDataTree tree;
    CTreeNode* folder = nullptr;
    CTreeNode* user = nullptr;
    // The folder and the user name are the two values the log needs from the tree; both have to be
    // in place before the log object is used.
    explicit LogTree(const std::string& logFolder, const char* userName = "Otto")
    {
        treetest::Builder b{tree};
        CTreeNode* root = b.folder(nullptr, "Root");
        tree.setRoot(root);
        folder = b.text(b.folder(b.folder(root, "Programm"), "Paths"), "Logfiles", logFolder.c_str());
        user = b.text(b.folder(b.folder(root, "Runtime"), "CurrentUser"), "Name", userName);
    }
};

// The order of the members matters: the tree takes its folder from dir, and log holds on to the
// tree. Destruction runs the other way, so the log goes first and the folder last.
struct LogFixture : ::testing::Test {
    oxtest::TempDir dir;
    LogTree tree{dir.path().string()};
    CProtocolFile log{tree.tree};
    void SetUp() override { log.refreshUser(); }
    std::string logFile() const { return dir.file("LogFile.txt"); }
    // readLine loads one row into the log object, and the next call replaces it. The fields are
    // therefore gathered into a vector at once, which lets a test compare several rows.
    std::vector<std::string> row(int32_t r)
    {
        EXPECT_TRUE(log.readLine(r));
        return {log.date(), log.time(), log.user(), log.level(), log.message()};
    }
};

struct FileCase {
    const char* name;
    std::string content;
    // Keeps a missing file apart from one that is there; when false, content is not written at
    // all.
    bool exists;
    // Rows, newest first, as their five fields.
    std::vector<std::vector<std::string>> rows;
};

// 5000 times x and a line feed. The case that uses it expects one row of 4094 bytes: the remaining
// 906 are dropped and do not turn up as a second row.
std::string longLine()
{
    std::string line(5001, 'x');
    line.back() = '\n';
    return line;
}

std::vector<FileCase> fileCases()
{
    // The '#' in front marks a scrambled line. The tabs are scrambled along with the text, so the
    // line has to be turned back before it is split into fields.
    const std::string scrambled = "#" + oxtest::scramble([] {
        const std::string plain = "01 02 2024\t10:00:00\tEva\tWRN\tgeheim";
        return std::vector<uint8_t>(plain.begin(), plain.end());
    }());
    // A line counts once its line feed is there, so the unfinished "two" gives no row. Missing
    // fields come out empty, and a sixth one is dropped. A '#' line that cannot be turned back is
    // split like any other.
    return {
        {"Missing", "", false, {}},
        {"LastLineWithoutLineFeed", "a\tb\tc\tINF\tone\nd\te\tf\tERR\ttwo", true, {{"a", "b", "c", "INF", "one"}}},
        {"CarriageReturnStaysInTheMessage", "a\tb\tc\tINF\tm\r\n", true, {{"a", "b", "c", "INF", "m\r"}}},
        {"EmptyLine", "\n", true, {{"", "", "", "", ""}}},
        {"SixFields", "a\tb\tc\td\te\tf\n", true, {{"a", "b", "c", "d", "e"}}},
        {"TwoFields", "a\tb\n", true, {{"a", "b", "", "", ""}}},
        {"NewestFirst", "1\t\t\t\t\n2\t\t\t\t\n3\t\t\t\t\n", true,
         {{"3", "", "", "", ""}, {"2", "", "", "", ""}, {"1", "", "", "", ""}}},
        {"LongLineReadAs4094Bytes", longLine(), true, {{std::string(4094, 'x'), "", "", "", ""}}},
        {"ScrambledLine", scrambled + "\n", true, {{"01 02 2024", "10:00:00", "Eva", "WRN", "geheim"}}},
        {"BrokenScrambledLineShownAsItStands", "#zz\tb\n", true, {{"#zz", "b", "", "", ""}}},
    };
}

class ProtocolFileCases : public LogFixture, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ProtocolFileCases, SnapshotRowsAndClose)
{
    const FileCase& c = GetParam();
    if (c.exists)
        oxtest::writeFile(logFile(), c.content);
    // Succeeds without a log file too: the viewer then gets an empty list, not an error.
    ASSERT_TRUE(log.openSnapshot());
    ASSERT_EQ(log.lineCount(), static_cast<int32_t>(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); ++r)
        EXPECT_EQ(row(static_cast<int32_t>(r)), c.rows[r]) << "row " << r;
    // Valid rows run from 0 to lineCount() - 1; one past the end is refused.
    EXPECT_FALSE(log.readLine(log.lineCount()));
    // The copy lives only as long as the snapshot, and with no log file none is made.
    EXPECT_EQ(std::filesystem::exists(dir.file("~LogFileC.txt")), c.exists);
    EXPECT_TRUE(log.closeSnapshot());
    EXPECT_EQ(log.lineCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("~LogFileC.txt")));
    EXPECT_FALSE(log.readLine(0));
}

INSTANTIATE_TEST_SUITE_P(Files, ProtocolFileCases, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFixture, AnUnreadableFileCountsAsPresentButFailsTheSnapshot)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    // Mode 0 forbids opening the file but leaves its directory entry, so the two checks differ:
    // the file is present, yet there is nothing to copy and no row.
    oxtest::writeFile(logFile(), "a\tb\tc\tINF\tm\n");
    ::chmod(logFile().c_str(), 0);
    EXPECT_TRUE(CProtocolFile::fileExists(logFile()));
    EXPECT_FALSE(log.openSnapshot());
    EXPECT_EQ(log.lineCount(), 0);
    ::chmod(logFile().c_str(), 0600);
}

// The free function writeEventLog reaches this log between start and stop; what is written after
// the stop is dropped, hence two rows and not three.
TEST_F(LogFixture, WriterAppendsLinesWithTheUserOfTheLastLogIn)
{
    ASSERT_TRUE(log.start());
    writeEventLog("INF", "Programmstart-1.0");
    // The name is written into each line, so the first one keeps "Otto" after the change.
    tree.user->setText("Eva");
    refreshEventLogUser("Eva");
    writeEventLog("E\tR\rR", "zwei\nZeilen");
    log.stop();
    writeEventLog("INF", "after the stop");
    ASSERT_TRUE(log.openSnapshot());
    ASSERT_EQ(log.lineCount(), 2);
    EXPECT_EQ(row(0)[2], "Eva");
    // Tab, carriage return and line feed would split a field or a line, so each is written as a
    // blank and one event stays one line of five fields.
    EXPECT_EQ(row(0)[3], "E R R");
    EXPECT_EQ(row(0)[4], "zwei Zeilen");
    EXPECT_EQ(row(1)[2], "Otto");
    EXPECT_EQ(row(1)[4], "Programmstart-1.0");
    // The time fields read back as about now.
    const auto when = LogLineTime(row(1)[0], row(1)[1]);
    ASSERT_TRUE(when.has_value());
    EXPECT_LE(std::llabs(*when - std::time(nullptr)), 3600);
}

TEST_F(LogFixture, ALineCutByACrashIsClosedBeforeTheNextOne)
{
    // No line feed at the end, as after a crash in mid-write. append has to end this line first;
    // otherwise the new date would be glued to "cut sh" and both events would share one row.
    oxtest::writeFile(logFile(), "a\tb\tc\tINF\tcut sh");
    ASSERT_TRUE(log.append("ERR", "next"));
    ASSERT_TRUE(log.openSnapshot());
    ASSERT_EQ(log.lineCount(), 2);
    EXPECT_EQ(row(1)[4], "cut sh");
    EXPECT_EQ(row(0)[4], "next");
}

TEST(LogLine, IsCutOnACharacterBoundary)
{
    // The two bytes of "ä" straddle the limit: the cut falls before them.
    const size_t head = FormatLogLine(0, "u", "INF", "").size() - 1;
    // head is the length of everything before the message, without the line feed. With head and
    // the letters a, limit - 1 bytes are used, so the first byte of the character would still fit
    // and the second would not.
    const std::string text = std::string(kLogLineBytes - 1 - head, 'a') + "\xC3\xA4" + "tail";
    const std::string line = FormatLogLine(0, "u", "INF", text);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.size() - 1, kLogLineBytes - 1);
    EXPECT_EQ(line[line.size() - 2], 'a');
    // One byte shorter and the character fits whole.
    const std::string fits = FormatLogLine(0, "u", "INF", text.substr(1));
    // With one letter less the character ends exactly on the limit, which does not count the line
    // feed.
    EXPECT_EQ(fits.size() - 1, kLogLineBytes);
    EXPECT_EQ(fits.substr(fits.size() - 3), "\xC3\xA4\n");
}

TEST(LogLine, DateUsesBlanks)
{
    oxtest::ScopedTimeZone utc("UTC");
    // 31 days after 1 January 1970 is 1 February, and 3661 seconds are 1 hour, 1 minute and 1
    // second. The result depends on the local zone, hence UTC above.
    EXPECT_EQ(FormatLogLine(86400 * 31 + 3661, "u", "INF", "m"), "01 02 1970\t01:01:01\tu\tINF\tm\n");
}

struct TimeCase {
    const char* name;
    const char* date;
    const char* time;
    // Empty when the two fields cannot be read as a time.
    std::optional<int64_t> seconds;
};

class LogTimeCases : public ::testing::TestWithParam<TimeCase> {};

TEST_P(LogTimeCases, Reads)
{
    oxtest::ScopedTimeZone utc("UTC");
    EXPECT_EQ(LogLineTime(GetParam().date, GetParam().time), GetParam().seconds);
}

// The day comes first: "02 01 1970" is 2 January, 86400 seconds, plus 1. The 2040 value lies above
// 2147483647 and would not fit in 32 signed bits.
INSTANTIATE_TEST_SUITE_P(Times, LogTimeCases,
                         ::testing::Values(TimeCase{"Blanks", "02 01 1970", "00:00:01", 86401},
                                           TimeCase{"Colons", "02:01:1970", "00:00:01", 86401},
                                           TimeCase{"After2038", "01 01 2040", "00:00:00", 2208988800LL},
                                           TimeCase{"NotANumber", "heute", "00:00:00", std::nullopt},
                                           TimeCase{"TooFewNumbers", "01 01", "10:00", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The date field is shown in the program's one date form of each style; a
// field that is no date stays as written.
struct ShownDateCase {
    const char* name;
    const char* field;
    const char* english; // date style 2
    const char* german;  // date style 1
};

class LogDateCases : public ::testing::TestWithParam<ShownDateCase> {};

TEST_P(LogDateCases, ShownInTheProgramsForm)
{
    // The date style belongs to the whole program, not to one CTimeStamp: it is set through a
    // temporary and still holds afterwards. It is put back at the end so that later tests find it
    // unchanged, and the EXPECT checks in between let a failing case get that far.
    const int style = CTimeStamp::dateStyle();
    CTimeStamp().formatDate(2);
    EXPECT_EQ(LogDateShown(GetParam().field), GetParam().english);
    CTimeStamp().formatDate(1);
    EXPECT_EQ(LogDateShown(GetParam().field), GetParam().german);
    CTimeStamp().formatDate(style);
}

// Day and month are checked, so "01 13 2024" is no date and stays as written, as does a date with
// text behind it.
INSTANTIATE_TEST_SUITE_P(
    Dates, LogDateCases,
    ::testing::Values(ShownDateCase{"Blanks", "13 12 2026", "12/13/2026", "13.12.2026"},
                      ShownDateCase{"Colons", "05:03:2024", "03/05/2024", "05.03.2024"},
                      ShownDateCase{"OneDigits", "1 2 2024", "02/01/2024", "01.02.2024"},
                      ShownDateCase{"NoMonth13", "01 13 2024", "01 13 2024", "01 13 2024"},
                      ShownDateCase{"TrailingText", "01 02 2024 x", "01 02 2024 x", "01 02 2024 x"},
                      ShownDateCase{"Word", "heute", "heute", "heute"}, ShownDateCase{"Empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogIndex, OffsetsAcrossBlocks)
{
    CLogLineIndex index;
    index.feed("ab\nc", 4);
    // This block finishes the line begun in the last one and adds an empty line, so offsets count
    // from the start of the file and not of the block.
    index.feed("\n\n", 2);
    ASSERT_EQ(index.lineCount(), 3);
    EXPECT_EQ(index.offset(0), 0u);
    EXPECT_EQ(index.offset(1), 3u);
    EXPECT_EQ(index.offset(2), 5u);
    // The offset behind the last line is valid too, so a line's length is the difference of two
    // neighbours: 5 - 3 = 2 for "c" and its line feed.
    EXPECT_EQ(index.offset(3), 6u);
}

TEST_F(LogFixture, ThePlantedLinkIsNotFollowedAndBothFilesArePrivate)
{
    // With an empty umask the file gets exactly the mode it is created with, so 0600 has to come
    // from the log itself.
    const ::mode_t old = ::umask(0);
    ASSERT_TRUE(log.append("INF", "eins"));
    ::umask(old);
    struct stat info{};
    ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A link planted under the copy's name, to a file of the user's.
    const std::string victim = dir.file("victim.txt");
    oxtest::writeFile(victim, "unveraendert\n");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("~LogFileC.txt").c_str()), 0);
    ASSERT_TRUE(log.openSnapshot());
    EXPECT_EQ(oxtest::readFileString(victim), "unveraendert\n");
    // lstat looks at the name itself; stat would follow a link and report the victim. A regular
    // file here means that the link was replaced by the copy.
    ASSERT_EQ(::lstat(dir.file("~LogFileC.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(log.lineCount(), 1);
    EXPECT_EQ(row(0)[4], "eins");
    log.closeSnapshot();
    EXPECT_FALSE(std::filesystem::exists(dir.file("~LogFileC.txt")));
}

// A link planted at the log file itself receives nothing, and a log file
// an older program left readable for others becomes private at the next line.
TEST_F(LogFixture, ALinkAtTheLogFileGetsNothingAndAnOpenFileBecomesPrivate)
{
    const std::string victim = dir.file("victim.txt");
    oxtest::writeFile(victim, "unveraendert\n");
    ASSERT_EQ(::symlink(victim.c_str(), logFile().c_str()), 0);
    EXPECT_FALSE(log.append("INF", "eins"));
    EXPECT_EQ(oxtest::readFileString(victim), "unveraendert\n");
    struct stat info{};
    // Unlike the link at the copy's name, this one is left in place and the append fails.
    ASSERT_EQ(::lstat(logFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    ASSERT_EQ(::unlink(logFile().c_str()), 0);
    oxtest::writeFile(logFile(), "a\tb\tc\tINF\talt\n");
    ASSERT_EQ(::chmod(logFile().c_str(), 0644), 0);
    ASSERT_TRUE(log.append("INF", "zwei"));
    ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(log.openSnapshot());
    ASSERT_EQ(log.lineCount(), 2);
    // The old line is still there, so the mode was changed without starting the log afresh.
    EXPECT_EQ(row(0)[4], "zwei");
    EXPECT_EQ(row(1)[4], "alt");
}

class LogPlanted : public LogFixture, public ::testing::WithParamInterface<oxtest::PlantedCase> {};

// A FIFO, a directory or a link at LogFile.txt: the writer and the viewer's
// snapshot never wait, nothing is read or written through it, the viewer
// learns why, and standard error tells once that events are not kept.
TEST_P(LogPlanted, NeitherWaitsNorGoesThroughAndIsToldOnce)
{
    const std::string victim = dir.file("victim.txt");
    // The victim holds a complete log line, so reading through the link would show up as a row.
    const oxtest::PlantedFile planted(GetParam().kind, logFile(), victim, "a\tb\tc\tINF\tfremd\n");
    ASSERT_TRUE(planted.ok());
    bool appended = true;
    ::testing::internal::CaptureStderr();
    // The second append runs because the first returns false, so there are two failures for the
    // one message expected below. Opening a FIFO without a reader for writing can block, hence the
    // time limit.
    ASSERT_TRUE(planted.endsWithin([&] { appended = log.append("INF", "eins") || log.append("INF", "zwei"); }))
        << "the writer waited";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(appended);
    EXPECT_EQ(err, "OxlenME: the event log is not kept: " + logFile() + " " + CProtocolFile::refusal(logFile()) + "\n");
    EXPECT_NE(err.find(GetParam().told), std::string::npos) << err;

    bool exists = false;
    bool snapshot = true;
    ASSERT_TRUE(planted.endsWithin([&] {
        exists = CProtocolFile::fileExists(logFile());
        snapshot = log.openSnapshot();
    })) << "the viewer waited";
    // Whatever stands at the path counts as present; the reason for the refusal comes from
    // snapshotError.
    EXPECT_TRUE(exists);
    EXPECT_FALSE(snapshot);
    EXPECT_EQ(log.lineCount(), 0);
    EXPECT_NE(log.snapshotError().find(GetParam().told), std::string::npos) << log.snapshotError();
    EXPECT_FALSE(std::filesystem::exists(dir.file("~LogFileC.txt")));
    EXPECT_EQ(planted.readerGot(), "");
    if (GetParam().kind == oxtest::Planted::eLink) {
        EXPECT_EQ(oxtest::readFileString(victim), "a\tb\tc\tINF\tfremd\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogPlanted, ::testing::ValuesIn(oxtest::kPlantedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFixture, UnderTheTreeLockLinesWaitForTheUnlockInTheirOrder)
{
    {
        oxp::ScopedLock<CDataTree> outer(tree.tree);
        {
            oxp::ScopedLock<CDataTree> inner(tree.tree);
            EXPECT_TRUE(log.append("INF", "eins"));
        }
        // The inner unlock releases nothing, since the outer lock is still held. append already
        // returns true for a line that is only waiting, and the file appears after the last
        // unlock.
        EXPECT_TRUE(log.append("ERR", "zwei"));
        EXPECT_FALSE(std::filesystem::exists(logFile()));
    }
    EXPECT_TRUE(log.append("INF", "drei"));
    ASSERT_TRUE(log.openSnapshot());
    ASSERT_EQ(log.lineCount(), 3);
    EXPECT_EQ(row(2)[4], "eins");
    EXPECT_EQ(row(1)[4], "zwei");
    EXPECT_EQ(row(0)[4], "drei");
    log.closeSnapshot();
}

// Eight writers append while snapshots are taken and a deletion runs: every
// line read is whole; without a deletion no line is lost.
TEST_F(LogFixture, WritersSnapshotsAndADeletionKeepEveryLineWhole)
{
    constexpr int kWriters = 8;
    constexpr int kLines = 60;
    const std::string tail(100, 'p');
    auto runWriters = [&](bool withDeletion) {
        // The snapshots start once all eight writers are running, so that reading and appending
        // overlap.
        std::atomic<int> started{0};
        std::vector<std::thread> writers;
        // w is captured by value because the loop goes on changing it while the thread runs.
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                ++started;
                for (int i = 0; i < kLines; ++i)
                    EXPECT_TRUE(log.append("INF", ("w" + std::to_string(w) + " " + std::to_string(i) + " " + tail).c_str()));
            });
        while (started < kWriters)
            std::this_thread::yield();
        for (int pass = 0; pass < 3; ++pass) {
            ASSERT_TRUE(log.openSnapshot());
            for (int32_t r = 0; r < log.lineCount(); ++r) {
                ASSERT_TRUE(log.readLine(r));
                ASSERT_EQ(log.level(), "INF") << r;
                ASSERT_EQ(log.message().front(), 'w') << r;
                // The fixed tail shows that a message was neither cut short nor mixed with another
                // writer's.
                ASSERT_EQ(log.message().substr(log.message().size() - tail.size()), tail) << r;
            }
            log.closeSnapshot();
            // Deletes between two snapshots while the writers may still be appending.
            if (withDeletion && pass == 0)
                log.deleteLog();
        }
        for (std::thread& t : writers)
            t.join();
    };
    runWriters(true);
    ASSERT_TRUE(log.openSnapshot());
    const int32_t before = log.lineCount();
    // At most 8 * 60 = 480 lines; how many the deletion took depends on timing, so there is only
    // an upper bound here. The second run deletes nothing and has to add exactly 480.
    EXPECT_LE(before, kWriters * kLines);
    log.closeSnapshot();
    runWriters(false);
    ASSERT_TRUE(log.openSnapshot());
    EXPECT_EQ(log.lineCount(), before + kWriters * kLines);
    log.closeSnapshot();
}

} // namespace

}  // namespace protocol_file_test
