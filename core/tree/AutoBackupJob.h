// Automatic backup jobs and results: the keys of a job item, the texts by
// which jobs and results are shown, and the interval arithmetic in local time.
// Toolkit-free; the backup window, job editor and timeline build on it.
#pragma once

#include <cstdint>
#include <string>

class CDataTree;
class CTreeNode;
class CTreeObserver;

namespace ox::autobackup {

// Outcome of a run, as the backup instance writes it into a result item.
enum ResultCode : int32_t {
    kResultOk = 0,
    kResultConnectionLost = 1,
    kResultWriteError = 2,
    kResultNoTrack = 3,
    kResultLoginFailed = 4,
    kResultTrackEmpty = 5,
    kResultCancelled = 6,
    kResultUnknownError = 7,
    kResultDialUpError = 8,
};
inline constexpr int32_t kResultCodeCount = 9;

// Name/MaxCnt: 0 = always the same file, 1..kMaxFileCount files, above = always new.
enum FileMode : int32_t { kFileModeSame = 0, kFileModeCount = 1, kFileModeAlwaysNew = 2 };
inline constexpr int32_t kMaxFileCount = 0x3FFFFFFF;
inline constexpr int32_t kMaxCntAlwaysNew = 0x40000000;

inline constexpr int64_t kDayMs = 86400000;

// What the job editor holds and StoreBackupJob writes.
struct BackupJobSettings {
    std::string caption;
    std::string recorderName;
    std::string password;
    std::string trackName;
    int32_t trackId = -1;        // -1: not resolved yet
    int32_t recorderItemId = -1; // id of the Programm/RecorderList item; -1: none
    int32_t cameraMask = -1;     // bit i = i-th camera; -1 all
    std::string path;
    std::string extension;
    bool fileChosen = false;
    int32_t fileMode = kFileModeSame;
    int32_t fileCount = 0;
    bool repeat = false;
    int64_t intervalMs = 0;
    int64_t startMs = 0;
    int64_t nextExecutionMs = 0;
    int64_t periodStartMs = 0; // <= 0: offset from the execution; > 0: absolute
    int64_t periodEndMs = 0;
    bool wholeTrack = false;
    bool continueFromLast = false;
    int64_t splitSizeBytes = 0; // 0: not split
};

// The translated text of a result code; "Unbekannter Status" for others.
const char* ResultCodeText(int32_t code);

// Label "recorder:track" of a job, or "recorder <id>" when the recorder or
// its track is not found; the track text is the track name or "<id>".
// recorderList is Programm/RecorderList (may be null).
void MakeJobLabel(const CTreeNode* recorderList, const char* recorderName, int32_t trackId, std::string* label,
                  std::string* trackText);

// t + d, corrected by the change of the local offset between t and the
// result when that change is smaller than d, so a daily job keeps its
// wall-clock hour. Saturates instead of overflowing.
int64_t AddIntervalLocal(int64_t timeMs, int64_t intervalMs);

// The first regular execution after nowMs of a job that starts at startMs and
// repeats every intervalMs; startMs when it does not repeat, lies ahead, or
// the interval is 0 or less. Counts the intervals by division, so an old
// start costs a few steps.
int64_t NextRegularExecution(int64_t startMs, int64_t intervalMs, bool repeat, int64_t nowMs);

// Splits "path.ext" at the last point after the last folder separator; an
// empty extension becomes "trk", an empty path the whole name.
void SplitBackupFileName(const std::string& fullName, std::string& path, std::string& extension);

// Writes the job: jobItemId -1 creates a new item (JobID = now, Cnt 0) in the
// JobList of the instance item instanceItemId. False, with nothing created
// or written, when the instance, the job item or the recorder item
// (settings.recorderItemId) does not exist. Takes the tree lock; changes are
// delivered to every observer but `exclude`. newJobItemId receives the id of
// the written job item.
bool StoreBackupJob(CDataTree& tree, int32_t instanceItemId, const BackupJobSettings& settings, int32_t jobItemId,
                    CTreeObserver* exclude = nullptr, int32_t* newJobItemId = nullptr);

// Fills settings from a job item (caller holds the tree lock).
void ReadBackupJob(const CTreeNode* job, BackupJobSettings& settings);

// Settings of a new job starting at referenceMs (caller holds the tree lock).
BackupJobSettings NewBackupJobSettings(CDataTree& tree, int64_t referenceMs);

} // namespace ox::autobackup
