// The backup target of a split: the automatic file name, the names of the
// parts a split backup writes, the question before existing files are
// overwritten, and whether the target's folder takes a new file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CTimeStamp;

namespace ox {

// "BackupAutoPath" and, with the file name template, the source's name
// (after its last '/' or '\'), then the local time of `now`, cut to 249
// characters, then ".avi" for MPEG or ".trk"; joined with one '/'.
std::string AutoBackupPath(const std::string& autoPath, bool withSource, const std::string& source,
                           const CTimeStamp& now, bool mpeg);

// The smallest part size a backup is split into (the splitting dialog's
// minimum); 0 means one file.
inline constexpr int64_t kMinBackupPartSize = 1048576;
inline bool BackupPartSizeAllowed(int64_t partSize)
{
    return partSize == 0 || partSize >= kMinBackupPartSize;
}

// Of the files a backup of `needed` bytes in parts of `partSize` bytes may
// write, "<base>_0001<ext>" .. for needed / partSize + 1 parts (the base and
// extension split at the last '.' after the last '/'; the path alone when
// partSize is 0), those that `exists`, in order: the parts are written one
// after the other, so the first missing part ends the list.
std::vector<std::string> BackupPartNames(const std::string& path, int64_t partSize, int64_t needed,
                                         const std::function<bool(const std::string&)>& exists);

// The question for the existing `names` (at least one), translated.
std::string OverwriteQuestion(const std::vector<std::string>& names);

// The bytes free to the user on the filesystem of the target's folder; -1
// without a folder (no '/', or only a leading one) or when it cannot be
// asked.
int64_t BackupFreeBytes(const std::string& path);

// The warning before a backup that may need more than the `free` bytes of
// its target, translated.
std::string FreeSpaceWarning(int64_t free, int64_t needed);

// A new file of a unique name can be made in the folder of `path` (made
// exclusively and removed again; an existing file is never touched).
bool BackupTargetWritable(const std::string& path);

} // namespace ox
