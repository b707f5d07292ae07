// Automatic backup jobs: result texts, labels, local-time intervals, storing
// and reading back job items, in the Berlin time zone.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/tree/AutoBackupJob.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "tests/support/TestSupport.h"

namespace auto_backup_job_test {

using namespace ox::autobackup;

namespace {

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kMinuteMs = 60000;


// The next execution by stepping one interval at a time.
int64_t NextByStepping(int64_t v, int64_t d, int64_t now)
{
    // Serves as the slow reference. The result is strictly later than now, so a start equal to now
    // moves on by one step. The interval must be positive, as a zero step would loop for ever.
    while (v <= now)
        v = AddIntervalLocal(v, d);
    return v;
}

class BerlinTest : public ::testing::Test {
protected:
    // As a fixture member the zone is in place before SetUp and the test body run, and is released
    // after them.
    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
};

struct CodeCase {
    int32_t code;
    const char* text;
};
// The last two entries lie on either side of the known range and share one fallback text, which
// differs from the text of code 7.
const CodeCase kCodes[] = {
    {0, "OK"},
    {1, "Verbindungsabbruch"},
    {2, "Schreibfehler"},
    {3, "Spur existiert nicht"},
    {4, "Anmeldung fehlgeschlagen"},
    {5, "Die Spur war leer"},
    {6, "Backup abgebrochen"},
    {7, "Unbekannter Fehler!"},
    {8, "Fehler bei RAS-Zugriff"},
    {9, "Unbekannter Status"},
    {-1, "Unbekannter Status"},
};

TEST(AutoBackupJob, ResultCodeTexts)
{
    for (const CodeCase& c : kCodes)
        EXPECT_STREQ(ResultCodeText(c.code), c.text) << "code " << c.code;
}

struct IntervalCase {
    const char* name;
    int64_t start;
    int64_t interval;
    int64_t expected;
};

TEST_F(BerlinTest, AddIntervalLocalAcrossChanges)
{
    // The times are given in UTC, so the expected values do not depend on the local conversion
    // under test: 08:00 in Berlin is 07:00 UTC in winter and 06:00 UTC in summer. Going back is
    // not held to local time: 08:00 CEST minus one day is expected at 07:00 CET, a plain 24 h
    // earlier.
    const IntervalCase cases[] = {
        // 08:00 CET on the day before the spring change -> 08:00 CEST, 23 h later.
        {"daily spring", oxtest::UtcMs1601(2024, 3, 30, 7), kDayMs, oxtest::UtcMs1601(2024, 3, 31, 6)},
        // 08:00 CEST on the day before the autumn change -> 08:00 CET, 25 h later.
        {"daily autumn", oxtest::UtcMs1601(2024, 10, 26, 6), kDayMs, oxtest::UtcMs1601(2024, 10, 27, 7)},
        // 01:30 CET + 1 h is 03:30 CEST: one hour of absolute time.
        {"hourly spring", oxtest::UtcMs1601(2024, 3, 31, 0, 30), kHourMs, oxtest::UtcMs1601(2024, 3, 31, 1, 30)},
        {"daily no change", oxtest::UtcMs1601(2024, 6, 1, 6), kDayMs, oxtest::UtcMs1601(2024, 6, 2, 6)},
        {"zero interval", oxtest::UtcMs1601(2024, 3, 31, 0, 30), 0, oxtest::UtcMs1601(2024, 3, 31, 0, 30)},
        {"negative day back over spring", oxtest::UtcMs1601(2024, 3, 31, 6), -kDayMs, oxtest::UtcMs1601(2024, 3, 30, 6)},
    };
    for (const IntervalCase& c : cases)
        EXPECT_EQ(AddIntervalLocal(c.start, c.interval), c.expected) << c.name;
}

TEST_F(BerlinTest, NextExecutionMatchesSteppingWithoutTheSteps)
{
    const int64_t now = oxtest::UtcMs1601(2024, 11, 5, 12, 34);
    // The expected field is unused here and left at 0, since the stepped result is the reference.
    // The first case crosses five clock changes between October 2022 and November 2024.
    const IntervalCase cases[] = {
        {"daily two years back", oxtest::UtcMs1601(2022, 10, 1, 6), kDayMs, 0},
        {"weekly five years back", oxtest::UtcMs1601(2019, 5, 6, 20), 7 * kDayMs, 0},
        {"hourly over autumn change", oxtest::UtcMs1601(2024, 10, 1, 3, 15), kHourMs, 0},
        {"quarter hour over spring change", oxtest::UtcMs1601(2024, 3, 20, 3, 15), 15 * kMinuteMs, 0},
        {"odd interval", oxtest::UtcMs1601(2024, 2, 1, 0, 0), 7 * kHourMs + 13 * kMinuteMs, 0},
    };
    for (const IntervalCase& c : cases)
        EXPECT_EQ(NextRegularExecution(c.start, c.interval, true, now), NextByStepping(c.start, c.interval, now))
            << c.name;
}

TEST_F(BerlinTest, NextExecutionKeepsTheGridOfSteppingAcrossBothChanges)
{
    struct Span {
        const char* name;
        int64_t start;
        int64_t now;
    };
    // 08:00 local two days before each change, now 08:02 local the day after.
    const Span spans[] = {
        {"spring", oxtest::UtcMs1601(2026, 3, 28, 7), oxtest::UtcMs1601(2026, 3, 30, 6, 2)},
        {"autumn", oxtest::UtcMs1601(2026, 10, 24, 6), oxtest::UtcMs1601(2026, 10, 26, 7, 2)},
        {"spring, a year back", oxtest::UtcMs1601(2025, 3, 28, 7), oxtest::UtcMs1601(2026, 3, 30, 6, 2)},
    };
    // Each step starts from the previous result, so a shift at the clock change carries into all
    // later runs. The computed answer has to land on that shifted grid for each interval.
    for (const Span& span : spans)
        for (int64_t minutes : {7, 45, 50, 90, 120, 180})
            EXPECT_EQ(NextRegularExecution(span.start, minutes * kMinuteMs, true, span.now),
                      NextByStepping(span.start, minutes * kMinuteMs, span.now))
                << span.name << ", every " << minutes << " min";
    // After the spring change, in local time.
    const int64_t start = oxtest::UtcMs1601(2026, 3, 28, 7);
    const int64_t now = oxtest::UtcMs1601(2026, 3, 30, 6, 2);
    // Fixed values guard against both methods being wrong in the same way. Every 45 minutes, the
    // 63rd run falls 47 h 15 min after the start, at 06:15 UTC. Every 180 minutes, the run is due
    // 49 h after the start, which is no multiple of 3 h: dividing the elapsed time by the interval
    // would give 07:00 UTC instead of 08:00.
    const struct {
        int64_t minutes;
        int64_t expected;
    } local[] = {
        {45, oxtest::UtcMs1601(2026, 3, 30, 6, 15)},  // 08:15
        {90, oxtest::UtcMs1601(2026, 3, 30, 7)},      // 09:00
        {120, oxtest::UtcMs1601(2026, 3, 30, 7)},     // 09:00
        {180, oxtest::UtcMs1601(2026, 3, 30, 8)},     // 10:00
    };
    for (const auto& c : local)
        EXPECT_EQ(NextRegularExecution(start, c.minutes * kMinuteMs, true, now), c.expected) << c.minutes;
}

TEST_F(BerlinTest, NextExecutionEdgeCases)
{
    const int64_t now = oxtest::UtcMs1601(2024, 11, 5, 12, 34);
    // Twenty years of minutes (and of milliseconds) are counted, not stepped.
    const int64_t old = oxtest::UtcMs1601(2004, 11, 5, 12, 34) + 17;
    const int64_t byMinute = NextRegularExecution(old, kMinuteMs, true, now);
    // The extra 17 ms put the start off the full minute, so the next run is due 17 ms after now,
    // inside these bounds.
    EXPECT_GT(byMinute, now);
    EXPECT_LE(byMinute, now + kMinuteMs);
    // Clock changes move the grid by whole hours, which are whole minutes too, so no remainder may
    // appear.
    EXPECT_EQ((byMinute - old) % kMinuteMs, 0);
    const int64_t byMs = NextRegularExecution(old, 1, true, now);
    EXPECT_EQ(byMs, now + 1);

    struct Case {
        const char* name;
        int64_t start;
        int64_t interval;
        bool repeat;
        int64_t expected;
    };
    // Without repetition, or with an interval of zero or less, the start comes back unchanged even
    // when it is long past. A start equal to now counts as used up, so the next run is a day
    // later.
    const Case cases[] = {
        {"not repeating", old, kDayMs, false, old},
        {"start ahead", now + kHourMs, kDayMs, true, now + kHourMs},
        {"start equals now", now, kDayMs, true, now + kDayMs},
        {"interval zero", old, 0, true, old},
        {"interval negative", old, -kMinuteMs, true, old},
        {"start at the scale's beginning", INT64_MIN, kDayMs, true, 0},
    };
    for (const Case& c : cases) {
        const int64_t got = NextRegularExecution(c.start, c.interval, c.repeat, now);
        // An expected 0 marks the case without an exact value. From INT64_MIN the difference to
        // now does not fit in 64 bits, so only a range is checked: after now, and at most one day
        // plus an hour for a clock change.
        if (c.expected == 0) {
            EXPECT_GT(got, now) << c.name;
            EXPECT_LE(got, now + kDayMs + kHourMs) << c.name;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

TEST(AutoBackupJob, SplitFileName)
{
    struct Case {
        const char* full;
        const char* path;
        const char* extension;
    };
    // Only a dot after the last separator starts an extension, and both slash and backslash count
    // as separators. The last dot decides, so "a.b.mp4" splits into "a.b" and "mp4". A missing or
    // empty extension becomes "trk".
    const Case cases[] = {
        {"/backup/night.trk", "/backup/night", "trk"},
        {"/backup/night", "/backup/night", "trk"},
        {"/backup.dir/file", "/backup.dir/file", "trk"},
        {"D:\\backup.dir\\file", "D:\\backup.dir\\file", "trk"},
        {"a.b.mp4", "a.b", "mp4"},
        {"name.", "name", "trk"},
        {"", "", "trk"},
    };
    for (const Case& c : cases) {
        std::string path, extension;
        SplitBackupFileName(c.full, path, extension);
        EXPECT_EQ(path, c.path) << c.full;
        EXPECT_EQ(extension, c.extension) << c.full;
    }
}

// A tree with one recorder (two tracks, one dial-up device) and one backup
// instance.
class AutoBackupTreeTest : public BerlinTest {
protected:
    void SetUp() override
    {
        // The paths looked up below come from this script. A failed ASSERT here ends SetUp, and
        // the test body is then not run on a half-built tree.
        ASSERT_GT(ox::loadBuiltInTreeScript(tree), 0);
        recorders = at("Programm/RecorderList");
        recorder = tree.createChild(recorders, "00000000");
        ASSERT_NE(recorder, nullptr);
        recorder->child("Name")->setText("Lager");
        recorder->child("IP")->setText("10.0.0.7");
        addTrack("Halle", 3);
        addTrack("Tor", 5);
        // Dial-up data is set on the recorder only; the tests then expect to find it copied into
        // the stored jobs.
        CTreeNode* remote = recorder->child("RemoteConnection");
        remote->child("isActive")->setInt(1);
        remote->child("TelephonNumber")->setText("0301234");
        CTreeNode* device = tree.createNumberedChild(remote->child("DeviceList"), 0);
        device->child("Name")->setText("Modem");
        device->child("Type")->setText("modem");
        instance = tree.createChild(at("VOVOri/AutoBackup"), "00000000");
        ASSERT_NE(instance, nullptr);
        jobs = instance->child("JobList");
    }

    CTreeNode* at(const char* path) { return findNodeByPath(tree.root(), path); }
    void addTrack(const char* name, int32_t id)
    {
        CTreeNode* list = recorder->child("TrackList");
        // The child count serves as the next number, so the tracks become items 0 and 1. Their
        // TrackID values, 3 and 5, are independent of that numbering.
        CTreeNode* track = tree.createNumberedChild(list, list->childCount());
        track->child("Name")->setText(name);
        track->child("TrackID")->setInt(id);
    }
    BackupJobSettings settings()
    {
        // Describes a valid job that does not repeat; each test changes just the fields it is
        // about. The recorder is given both by name and by item id, and storing fails when the id
        // finds no item.
        BackupJobSettings s = NewBackupJobSettings(tree, oxtest::UtcMs1601(2024, 5, 1, 6));
        s.recorderName = "Lager";
        s.recorderItemId = recorder->id();
        s.password = "geheim";
        s.trackId = 5;
        s.cameraMask = 0x15;
        s.path = "/srv/backup/lager";
        s.extension = "trk";
        s.fileChosen = true;
        return s;
    }
    // The path must exist in the job, as the node found is used without a null check.
    int64_t key64(CTreeNode* job, const char* path) { return findNodeByPath(job, path)->getInt64(); }
    int32_t key(CTreeNode* job, const char* path) { return findNodeByPath(job, path)->getInt(); }

    // The node pointers below point into this tree, so they are usable only while it lives.
    CDataTree tree;
    CTreeNode* recorders = nullptr;
    CTreeNode* recorder = nullptr;
    CTreeNode* instance = nullptr;
    CTreeNode* jobs = nullptr;
};

TEST_F(AutoBackupTreeTest, JobLabels)
{
    struct Case {
        const char* recorder;
        int32_t track;
        const char* label;
        const char* trackText;
    };
    // When both recorder and track are found, the label joins their names with a colon. If either
    // is unknown, the track number in angle brackets takes the place of the name, as for track 9,
    // which "Lager" does not have.
    const Case cases[] = {
        {"Lager", 5, "Lager:Tor", "Tor"},
        {"Lager", 3, "Lager:Halle", "Halle"},
        {"Lager", 9, "Lager <9>", "<9>"},
        {"lager", 5, "lager <5>", "<5>"}, // names compare case-sensitively
        {"Buero", 3, "Buero <3>", "<3>"},
    };
    for (const Case& c : cases) {
        std::string label, trackText;
        MakeJobLabel(recorders, c.recorder, c.track, &label, &trackText);
        EXPECT_EQ(label, c.label) << c.recorder << " " << c.track;
        EXPECT_EQ(trackText, c.trackText) << c.recorder << " " << c.track;
    }
    std::string label;
    // A null recorder list leaves nothing to look up, so the number form is used. The track text
    // output may be null when it is not wanted.
    MakeJobLabel(nullptr, "Lager", 5, &label, nullptr);
    EXPECT_EQ(label, "Lager <5>");
}

TEST_F(AutoBackupTreeTest, StoreAndReadBack)
{
    BackupJobSettings s = settings();
    s.repeat = true;
    s.intervalMs = kDayMs;
    s.fileMode = kFileModeCount;
    s.fileCount = 7;
    s.wholeTrack = false;
    // Period bounds are negative offsets in milliseconds, here -172800000 and -3600000.
    s.periodStartMs = -2 * kDayMs;
    s.periodEndMs = -kHourMs;
    s.splitSizeBytes = 650LL * 1048576;
    s.nextExecutionMs = oxtest::UtcMs1601(2024, 5, 2, 6);
    // Taken before storing, as the lower bound for the JobID checked below.
    const int64_t before = NowMs();
    int32_t id = -1;
    // An id of -1 asks for a new job item, whose id comes back through the last argument.
    ASSERT_TRUE(StoreBackupJob(tree, instance->id(), s, -1, nullptr, &id));
    ASSERT_EQ(jobs->childCount(), 1);
    CTreeNode* job = jobs->childAt(0);
    EXPECT_EQ(job->id(), id);
    EXPECT_EQ(std::string(job->name().c_str()), "00000000");
    EXPECT_GE(key64(job, "JobID"), before);
    EXPECT_STREQ(findNodeByPath(job, "Device/IP")->getText(), "10.0.0.7");
    // Path and extension are joined again with a dot. The same name also goes to the program-wide
    // path, from which the next new job takes its default.
    EXPECT_STREQ(findNodeByPath(job, "Name/BaseName")->getText(), "/srv/backup/lager.trk");
    EXPECT_STREQ(at("Programm/Paths/AutoBackupPath")->getText(), "/srv/backup/lager.trk");
    EXPECT_EQ(key(job, "Device/RemoteConnection/isActive"), 1);
    EXPECT_STREQ(findNodeByPath(job, "Device/RemoteConnection/TelephonNumber")->getText(), "0301234");
    CTreeNode* devices = findNodeByPath(job, "Device/RemoteConnection/DeviceList");
    ASSERT_EQ(devices->childCount(), 1);
    EXPECT_STREQ(devices->childAt(0)->child("Type")->getText(), "modem");

    // Starts from default values, so the settings checked below show what was read from the job
    // item.
    BackupJobSettings back;
    ReadBackupJob(job, back);
    EXPECT_EQ(back.startMs, s.startMs);
    EXPECT_EQ(back.intervalMs, kDayMs);
    EXPECT_TRUE(back.repeat);
    EXPECT_EQ(back.nextExecutionMs, s.nextExecutionMs);
    EXPECT_EQ(back.fileMode, kFileModeCount);
    EXPECT_EQ(back.fileCount, 7);
    EXPECT_EQ(back.recorderName, "Lager");
    EXPECT_EQ(back.password, "geheim");
    EXPECT_EQ(back.trackId, 5);
    EXPECT_EQ(back.cameraMask, 0x15);
    EXPECT_TRUE(back.continueFromLast);
    EXPECT_FALSE(back.wholeTrack);
    EXPECT_EQ(back.periodStartMs, -2 * kDayMs);
    EXPECT_EQ(back.periodEndMs, -kHourMs);
    EXPECT_EQ(back.splitSizeBytes, 650LL * 1048576);
    EXPECT_EQ(back.path, "/srv/backup/lager");
    EXPECT_EQ(back.extension, "trk");
    EXPECT_TRUE(back.fileChosen);
    EXPECT_EQ(back.caption, "Bestehenden Auftrag bearbeiten");

    // Editing rewrites the same item; the dial-up list is rebuilt, not grown.
    back.recorderItemId = recorder->id();
    // Storing needs a recorder item that can be found, which is why its id is filled in before the
    // settings that were read back are stored.
    back.trackId = 3;
    ASSERT_TRUE(StoreBackupJob(tree, instance->id(), back, id));
    EXPECT_EQ(jobs->childCount(), 1);
    EXPECT_EQ(key(job, "Device/TrackID"), 3);
    // Both job and devices were fetched before the edit, so the edit has to keep these items and
    // replace only what lies below the device list.
    EXPECT_EQ(devices->childCount(), 1);
}

TEST_F(AutoBackupTreeTest, FileModesAndRepeat)
{
    struct Case {
        const char* name;
        int32_t mode;
        int32_t count;
        bool repeat;
        int32_t maxCnt;
        int64_t restartAfter;
        int32_t modeBack;
    };
    // The file mode is stored only through MaxCnt: 0 for the same file, the count itself for
    // several files, and a special value for always new. A job that runs once stores 0 whatever
    // mode was chosen, so it reads back as the same file.
    const Case cases[] = {
        {"same file", kFileModeSame, 10, true, 0, kDayMs, kFileModeSame},
        {"five files", kFileModeCount, 5, true, 5, kDayMs, kFileModeCount},
        {"largest count", kFileModeCount, kMaxFileCount, true, kMaxFileCount, kDayMs, kFileModeCount},
        {"always new", kFileModeAlwaysNew, 10, true, kMaxCntAlwaysNew, kDayMs, kFileModeAlwaysNew},
        {"once with five files", kFileModeCount, 5, false, 0, 0, kFileModeSame},
        {"once always new", kFileModeAlwaysNew, 5, false, 0, 0, kFileModeSame},
    };
    for (const Case& c : cases) {
        BackupJobSettings s = settings();
        s.fileMode = c.mode;
        s.fileCount = c.count;
        s.repeat = c.repeat;
        // Set for the jobs that run once too, to show that RestartAfter becomes 0 because of the
        // repeat flag and not because of a missing interval.
        s.intervalMs = kDayMs;
        int32_t id = -1;
        // Each pass adds another job to the list, so the job is looked up by its own id and not by
        // position.
        ASSERT_TRUE(StoreBackupJob(tree, instance->id(), s, -1, nullptr, &id)) << c.name;
        CTreeNode* job = tree.findById(id);
        EXPECT_EQ(key(job, "Name/MaxCnt"), c.maxCnt) << c.name;
        EXPECT_EQ(key64(job, "Time/RestartAfter"), c.restartAfter) << c.name;
        EXPECT_EQ(key(job, "Name/Cnt"), 0) << c.name;
        BackupJobSettings back;
        ReadBackupJob(job, back);
        EXPECT_EQ(back.fileMode, c.modeBack) << c.name;
        EXPECT_EQ(back.repeat, c.repeat) << c.name;
    }
    // A mirrored MaxCnt above the largest count reads back as always new.
    CTreeNode* job = jobs->childAt(0);
    // Reading must treat larger values as always new too, and not test for the exact constant.
    findNodeByPath(job, "Name/MaxCnt")->setInt(kMaxCntAlwaysNew + 5);
    BackupJobSettings back;
    ReadBackupJob(job, back);
    EXPECT_EQ(back.fileMode, kFileModeAlwaysNew);
}

TEST_F(AutoBackupTreeTest, WholeTrackAndZeroPeriodStart)
{
    // The period start is set on purpose although the whole track is wanted: both stored times
    // must still be 0.
    BackupJobSettings s = settings();
    s.wholeTrack = true;
    s.periodStartMs = -kDayMs;
    int32_t id = -1;
    ASSERT_TRUE(StoreBackupJob(tree, instance->id(), s, -1, nullptr, &id));
    EXPECT_EQ(key64(tree.findById(id), "Backup/StartTime"), 0);
    EXPECT_EQ(key64(tree.findById(id), "Backup/StopTime"), 0);

    s.wholeTrack = false;
    s.periodStartMs = 0; // 0 days, 0 hours, 0 minutes
    // The end is a real offset, so the zero start alone decides what is read back.
    s.periodEndMs = -kHourMs;
    ASSERT_TRUE(StoreBackupJob(tree, instance->id(), s, id));
    BackupJobSettings back;
    ReadBackupJob(tree.findById(id), back);
    EXPECT_EQ(back.periodStartMs, 0);
    // A stored start of 0 also stands for the whole track, so the choice of a period starting at 0
    // is lost on reading back.
    EXPECT_TRUE(back.wholeTrack);
}

TEST_F(AutoBackupTreeTest, RecorderWithoutDialUpFolderClearsIt)
{
    BackupJobSettings s = settings();
    int32_t id = -1;
    ASSERT_TRUE(StoreBackupJob(tree, instance->id(), s, -1, nullptr, &id));
    EXPECT_EQ(key(tree.findById(id), "Device/RemoteConnection/isActive"), 1);
    // The job already holds the dial-up data from the first store, so storing it again has to
    // clear the old values, not merely skip the copy.
    ASSERT_TRUE(recorder->removeChildByName("RemoteConnection"));
    ASSERT_TRUE(StoreBackupJob(tree, instance->id(), s, id));
    CTreeNode* job = tree.findById(id);
    EXPECT_EQ(key(job, "Device/RemoteConnection/isActive"), 0);
    EXPECT_EQ(findNodeByPath(job, "Device/RemoteConnection/DeviceList")->childCount(), 0);
}

TEST_F(AutoBackupTreeTest, NoJobWithoutItsRecorderOrInstance)
{
    struct Case {
        const char* name;
        int32_t recorderItemId;
        int32_t instanceItemId;
    };
    // A 0 in this table means that the valid id is used, so each case breaks just one of the two
    // ids.
    const Case cases[] = {
        {"recorder never resolved", -1, 0},
        {"recorder item vanished", 999999, 0},
        {"instance vanished", 0, 999999},
    };
    for (const Case& c : cases) {
        BackupJobSettings s = settings();
        if (c.recorderItemId != 0)
            s.recorderItemId = c.recorderItemId;
        const int32_t instanceId = c.instanceItemId != 0 ? c.instanceItemId : instance->id();
        EXPECT_FALSE(StoreBackupJob(tree, instanceId, s, -1)) << c.name;
        // The refusal must leave no half-filled job item behind.
        EXPECT_EQ(jobs->childCount(), 0) << c.name;
    }
    // An edit of a job item that vanished writes nothing either.
    EXPECT_FALSE(StoreBackupJob(tree, instance->id(), settings(), 999999));
}

TEST_F(AutoBackupTreeTest, NewJobSettings)
{
    // The stored path is split into path and extension for the new job. It is only a suggestion,
    // so fileChosen stays false.
    at("Programm/Paths/AutoBackupPath")->setText("/srv/b/nacht.dat");
    const BackupJobSettings s = NewBackupJobSettings(tree, 1234);
    EXPECT_EQ(s.caption, "Neuen Auftrag erstellen");
    EXPECT_EQ(s.startMs, 1234);
    EXPECT_EQ(s.nextExecutionMs, 1234);
    EXPECT_EQ(s.intervalMs, kDayMs);
    EXPECT_FALSE(s.repeat);
    EXPECT_EQ(s.fileMode, kFileModeSame);
    EXPECT_EQ(s.fileCount, 10);
    // No track is selected yet, while -1 as a camera mask has all bits set.
    EXPECT_EQ(s.trackId, -1);
    EXPECT_EQ(s.cameraMask, -1);
    EXPECT_TRUE(s.wholeTrack);
    EXPECT_TRUE(s.continueFromLast);
    // The period is preset to the last day even though wholeTrack is on, so these bounds take
    // effect only once wholeTrack is switched off.
    EXPECT_EQ(s.periodStartMs, -kDayMs);
    EXPECT_EQ(s.periodEndMs, 0);
    EXPECT_EQ(s.path, "/srv/b/nacht");
    EXPECT_EQ(s.extension, "dat");
    EXPECT_FALSE(s.fileChosen);
}

} // namespace

}  // namespace auto_backup_job_test
