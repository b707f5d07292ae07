/*
 * Turns the settings of a backup job into keys of the data tree and back, and works out when a job
 * runs next. StoreBackupJob() writes a new or existing job under the tree's lock, with the
 * recorder's data copied in by WriteDevice(); ReadBackupJob() derives the modes again from the
 * stored numbers, so the two must change together. NewBackupJobSettings() gives the starting
 * values of a new job. NextRegularExecution() keeps the local time of day when the zone's offset
 * changes, using AddIntervalLocal() for steps over such a change. The remaining functions make
 * texts to show.
 */
#include "core/tree/AutoBackupJob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"

namespace ox::autobackup {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// CTimeStamp keeps microseconds: the local offset is only asked for times
// that fit there.
constexpr int64_t kOffsetLimitMs = kInt64Max / 1000;

// A sum can only overflow when both numbers have the same sign, so the sign of b tells which end
// was passed.
int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? kInt64Max : kInt64Min;
    return r;
}

int64_t LocalOffsetAt(int64_t ms)
{
    if (ms > kOffsetLimitMs)
        ms = kOffsetLimitMs;
    else if (ms < -kOffsetLimitMs)
        ms = -kOffsetLimitMs;
    return CTimeStamp(ms).localOffsetMs();
}

// A null start gives null, so look-ups can be chained without a test at each step; the setters
// below then do nothing. They also skip a missing key and never create one.
CTreeNode* At(CTreeNode* start, const char* path)
{
    return start ? findNodeByPath(start, path) : nullptr;
}

void SetInt(CTreeNode* folder, const char* path, int32_t value, CTreeObserver* exclude)
{
    if (CTreeNode* n = At(folder, path))
        n->setIntNotify(value, exclude);
}

void SetInt64(CTreeNode* folder, const char* path, int64_t value, CTreeObserver* exclude)
{
    if (CTreeNode* n = At(folder, path))
        n->setInt64Notify(value, exclude);
}

void SetText(CTreeNode* folder, const char* path, const char* text, CTreeObserver* exclude)
{
    if (CTreeNode* n = At(folder, path))
        n->setTextNotify(text, exclude);
}

// Copies a text key from one folder to another.
void CopyText(CTreeNode* from, CTreeNode* to, const char* key, CTreeObserver* exclude)
{
    if (CTreeNode* src = At(from, key))
        SetText(to, key, src->getText(), exclude);
}

std::string JoinFileName(const BackupJobSettings& s)
{
    return s.path + "." + s.extension;
}

// Writes the recorder keys and its dial-up settings into the job.
void WriteDevice(CDataTree& tree, CTreeNode* job, CTreeNode* recorder, const BackupJobSettings& s,
                 CTreeObserver* exclude)
{
    SetText(job, "Device/Name", s.recorderName.c_str(), exclude);
    if (CTreeNode* ip = At(recorder, "IP"))
        SetText(job, "Device/IP", ip->getText(), exclude);
    SetText(job, "Device/Password", s.password.c_str(), exclude);
    SetInt(job, "Device/TrackID", s.trackId, exclude);
    SetInt(job, "Device/Filter", s.cameraMask, exclude);
    CTreeNode* jobRemote = At(job, "Device/RemoteConnection");
    CTreeNode* jobDevices = At(jobRemote, "DeviceList");
    // Done before the early returns below, so it also happens when the recorder has no
    // RemoteConnection or no DeviceList of its own.
    if (jobDevices)
        jobDevices->clearLists(exclude);
    CTreeNode* remote = At(recorder, "RemoteConnection");
    if (!remote) {
        SetInt(jobRemote, "isActive", 0, exclude);
        return;
    }
    if (CTreeNode* active = At(remote, "isActive"))
        SetInt(jobRemote, "isActive", active->getInt(), exclude);
    for (const char* key : {"TelephonNumber", "UserName", "UserPassword"})
        CopyText(remote, jobRemote, key, exclude);
    CTreeNode* devices = At(remote, "DeviceList");
    if (!devices || !jobDevices)
        return;
    for (int i = 0; i < devices->childCount(); ++i) {
        CTreeNode* src = devices->childAt(i);
        CTreeNode* dst = tree.createNumberedChild(jobDevices, i, exclude);
        if (!dst)
            continue;
        CopyText(src, dst, "Name", exclude);
        CopyText(src, dst, "Type", exclude);
    }
}

} // namespace

const char* ResultCodeText(int32_t code)
{
    // The code is the index, so the order must follow the result codes. More texts than
    // kResultCodeCount do not compile; fewer would leave null entries. The German texts are the
    // keys Translate() looks up, so a changed text loses its translation.
    static constexpr const char* kTexts[kResultCodeCount] = {
        "OK",
        "Verbindungsabbruch",
        "Schreibfehler",
        "Spur existiert nicht",
        "Anmeldung fehlgeschlagen",
        "Die Spur war leer",
        "Backup abgebrochen",
        "Unbekannter Fehler!",
        "Fehler bei RAS-Zugriff",
    };
    if (code < 0 || code >= kResultCodeCount)
        return Translate("Unbekannter Status");
    return Translate(kTexts[code]);
}

// For recorder "A" and track 3 named "B" the label is "A:B" and the track text "B". If the
// recorder, the track or its name is not found, they are "A <3>" and "<3>". Either output may be
// null.
void MakeJobLabel(const CTreeNode* recorderList, const char* recorderName, int32_t trackId, std::string* label,
                  std::string* trackText)
{
    const char* name = recorderName ? recorderName : "";
    const CTreeNode* recorder = nullptr;
    for (int i = 0; recorderList && i < recorderList->childCount(); ++i) {
        const CTreeNode* item = recorderList->childAt(i);
        const CTreeNode* itemName = item->child("Name");
        if (itemName && std::strcmp(itemName->getText(), name) == 0) {
            recorder = item;
            name = itemName->getText();
            break;
        }
    }
    std::string trackName;
    if (const CTreeNode* tracks = recorder ? recorder->child("TrackList") : nullptr) {
        for (int i = 0; i < tracks->childCount(); ++i) {
            const CTreeNode* track = tracks->childAt(i);
            const CTreeNode* id = track->child("TrackID");
            if (id && id->getInt() == trackId) {
                trackName = textAt(track, "Name");
                break;
            }
        }
    }
    char idText[16];
    std::snprintf(idText, sizeof idText, "<%d>", static_cast<int>(trackId));
    if (label)
        *label = trackName.empty() ? std::string(name) + " " + idText : std::string(name) + ":" + trackName;
    if (trackText)
        *trackText = trackName.empty() ? std::string(idText) : trackName;
}

// Keeps the local time of day. One day added to 12:00 across a change of +1 h lands on 13:00 local
// time; delta is 3600000, less than the interval, so it is taken off and 12:00 remains. When the
// interval is no longer than delta, the correction is left out, as the result would not get past
// timeMs.
int64_t AddIntervalLocal(int64_t timeMs, int64_t intervalMs)
{
    int64_t r = SaturatingAdd(timeMs, intervalMs);
    const int64_t delta = LocalOffsetAt(r) - LocalOffsetAt(timeMs);
    if (delta < intervalMs)
        r = SaturatingAdd(r, -delta);
    return r;
}

namespace {

// Before 1800 every zone keeps one offset.
constexpr int64_t kSteadyOffsetsEndMs = 72683LL * 86400000LL; // 1800-01-01
// Offsets change at most once within this span.
constexpr int64_t kOffsetSpanMs = 86400000LL;

// The first time after `from` whose local offset differs from that at
// `from`, or a time up to which it stays the same.
int64_t SameOffsetUntil(int64_t from)
{
    const int64_t offset = LocalOffsetAt(from);
    // One long jump replaces many daily probes. The margin of one span keeps the returned time
    // more than a day ahead of from.
    if (from < kSteadyOffsetsEndMs - kOffsetSpanMs)
        return kSteadyOffsetsEndMs;
    int64_t hi = SaturatingAdd(from, kOffsetSpanMs);
    if (LocalOffsetAt(hi) == offset)
        return hi;
    int64_t lo = from;
    // Halves the span while lo has the old offset and hi another one. From one day in milliseconds
    // this takes at most 27 rounds and ends with hi as the first millisecond of the new offset.
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (LocalOffsetAt(mid) == offset)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

} // namespace

// The result lies after nowMs, except for a job that does not repeat or at the end of the time
// scale: with nowMs equal to startMs a repeating job already gets the following time.
int64_t NextRegularExecution(int64_t startMs, int64_t intervalMs, bool repeat, int64_t nowMs)
{
    if (!repeat || intervalMs <= 0 || nowMs < startMs)
        return startMs;
    int64_t v = startMs;
    // Steps that end before the next change of the local offset add the
    // interval unchanged, so they are counted at once; a step over a change
    // is taken as AddIntervalLocal takes it.
    while (v <= nowMs) {
        const int64_t until = SameOffsetUntil(v);
        const uint64_t d = static_cast<uint64_t>(intervalMs);
        // Counts the steps that stay before until. With a day ahead and an interval of one hour
        // this is (86400000 - 1) / 3600000 = 23; with a daily interval it is 0 and the step goes
        // through AddIntervalLocal(). Unsigned arithmetic is used because the difference of two
        // int64_t values may not fit one.
        uint64_t n = until > v ? (static_cast<uint64_t>(until) - static_cast<uint64_t>(v) - 1) / d : 0;
        // No more steps than needed to pass nowMs: 25 minutes after v with an interval of 10
        // minutes gives 25 / 10 + 1 = 3 steps, so v ends at 30 minutes.
        n = std::min<uint64_t>(n, (static_cast<uint64_t>(nowMs) - static_cast<uint64_t>(v)) / d + 1);
        if (n > 0) {
            v = static_cast<int64_t>(static_cast<uint64_t>(v) + n * d);
            continue;
        }
        const int64_t next = AddIntervalLocal(v, intervalMs);
        if (next <= v)
            return v; // saturated at the end of the time scale
        v = next;
    }
    return v;
}

// Searches from the end and stops at a separator, so a dot in a folder name does not count:
// "C:\a.b\c" keeps its whole text as path and gets "trk". Both outputs are cleared first, so
// neither may be the string passed as fullName.
void SplitBackupFileName(const std::string& fullName, std::string& path, std::string& extension)
{
    path.clear();
    extension.clear();
    for (size_t i = fullName.size(); i-- > 0;) {
        const char c = fullName[i];
        if (c == '\\' || c == ':' || c == '/')
            break;
        if (c == '.') {
            extension = fullName.substr(i + 1);
            path = fullName.substr(0, i);
            break;
        }
    }
    if (extension.empty())
        extension = "trk";
    if (path.empty())
        path = fullName;
}

// The lock is held from the first look-up through flushChanges(), so a return added in between
// would have to flush and unlock as well. AutoBackupPath is written even when no job is stored and
// the result is false.
bool StoreBackupJob(CDataTree& tree, int32_t instanceItemId, const BackupJobSettings& s, int32_t jobItemId,
                    CTreeObserver* exclude, int32_t* newJobItemId)
{
    tree.lock();
    bool stored = false;
    const std::string fileName = JoinFileName(s);
    SetText(tree.root(), "Programm/Paths/AutoBackupPath", fileName.c_str(), exclude);

    // The recorder is looked up first: a job is never made without one.
    CTreeNode* recorder = s.recorderItemId >= 0 ? tree.findById(s.recorderItemId) : nullptr;
    CTreeNode* job = nullptr;
    if (recorder) {
        if (jobItemId < 0) {
            CTreeNode* instance = tree.findById(instanceItemId);
            CTreeNode* list = At(instance, "JobList");
            job = list ? tree.createNumberedChild(list, list->childCount(), exclude) : nullptr;
            if (job) {
                SetInt64(job, "JobID", NowMs(), exclude);
                SetInt(job, "Name/Cnt", 0, exclude);
            }
        } else if ((job = tree.findById(jobItemId)) != nullptr) {
            // The JobID of an existing job keeps its value but is still reported as changed.
            if (CTreeNode* id = At(job, "JobID"))
                id->notifyChanged(exclude);
        }
    }
    if (job) {
        WriteDevice(tree, job, recorder, s, exclude);

        SetText(job, "Name/BaseName", fileName.c_str(), exclude);
        // The mode itself is not stored; ReadBackupJob() tells it from this number alone, with 0
        // for a single file name. A job that does not repeat gets 0 in any mode.
        int32_t maxCnt = s.fileMode == kFileModeCount ? s.fileCount
                         : s.fileMode == kFileModeAlwaysNew ? kMaxCntAlwaysNew
                                                            : 0;
        if (!s.repeat)
            maxCnt = 0;
        SetInt(job, "Name/MaxCnt", maxCnt, exclude);
        SetInt64(job, "Name/Separate", s.splitSizeBytes, exclude);

        SetInt64(job, "Time/StartTime", s.startMs, exclude);
        SetInt64(job, "Time/RestartAfter", s.repeat ? s.intervalMs : 0, exclude);
        SetInt64(job, "Time/NextExecution", s.nextExecutionMs, exclude);

        SetInt(job, "Backup/bSetLastKnownTime", s.continueFromLast ? 1 : 0, exclude);
        // A start of 0 is what ReadBackupJob() takes as the mark for the whole track.
        SetInt64(job, "Backup/StartTime", s.wholeTrack ? 0 : s.periodStartMs, exclude);
        SetInt64(job, "Backup/StopTime", s.wholeTrack ? 0 : s.periodEndMs, exclude);
        stored = true;
        if (newJobItemId)
            *newJobItemId = job->id();
    }
    tree.flushChanges();
    tree.unlock();
    return stored;
}

// Leaves recorderItemId as it was; StoreBackupJob() needs it, so the caller has to set it. A job
// stored without repetition comes back with an interval of 0.
void ReadBackupJob(const CTreeNode* job, BackupJobSettings& s)
{
    s.startMs = int64At(job, "Time/StartTime");
    s.intervalMs = int64At(job, "Time/RestartAfter");
    s.repeat = s.intervalMs != 0;
    s.nextExecutionMs = int64At(job, "Time/NextExecution");
    s.fileCount = intAt(job, "Name/MaxCnt");
    s.fileMode = s.fileCount == 0 ? kFileModeSame : s.fileCount > kMaxFileCount ? kFileModeAlwaysNew : kFileModeCount;
    s.recorderName = textAt(job, "Device/Name");
    s.password = textAt(job, "Device/Password");
    s.trackId = intAt(job, "Device/TrackID", -1);
    s.cameraMask = intAt(job, "Device/Filter", -1);
    s.continueFromLast = intAt(job, "Backup/bSetLastKnownTime") != 0;
    s.periodStartMs = int64At(job, "Backup/StartTime");
    s.periodEndMs = int64At(job, "Backup/StopTime");
    s.splitSizeBytes = int64At(job, "Name/Separate");
    s.wholeTrack = s.periodStartMs == 0;
    SplitBackupFileName(textAt(job, "Name/BaseName"), s.path, s.extension);
    s.fileChosen = true;
    s.caption = Translate("Bestehenden Auftrag bearbeiten");
}

// The file name comes from the key StoreBackupJob() last wrote. The one-day period is only a
// preset: while wholeTrack is set, both of its ends are stored as 0.
BackupJobSettings NewBackupJobSettings(CDataTree& tree, int64_t referenceMs)
{
    BackupJobSettings s;
    s.caption = Translate("Neuen Auftrag erstellen");
    s.startMs = referenceMs;
    s.nextExecutionMs = referenceMs;
    s.intervalMs = kDayMs;
    s.repeat = false;
    s.fileMode = kFileModeSame;
    s.fileCount = 10;
    s.trackId = -1;
    s.cameraMask = -1;
    s.wholeTrack = true;
    s.continueFromLast = true;
    s.periodStartMs = -kDayMs;
    s.periodEndMs = 0;
    s.splitSizeBytes = 0;
    SplitBackupFileName(textAt(tree.root(), "Programm/Paths/AutoBackupPath"), s.path, s.extension);
    s.fileChosen = false;
    return s;
}

} // namespace ox::autobackup
