// The backup target of a split: the automatic file name, the names of the
// parts a split backup writes, the question before existing files are
// overwritten, and whether the target's folder takes a new file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CTimeStamp;

namespace ox {

// "BackupAutoPath" and, with the file name template, the source's name
// (after its last '/' or '\'), then the local time of `now`, cut to 249
// characters, then ".avi" for MPEG or ".trk"; joined with one '/'.
std::string AutoBackupPath(const std::string& autoPath, bool withSource, const std::string& source,
                           const CTimeStamp& now, bool mpeg);

// The files a backup of `needed` bytes in parts of `partSize` bytes may
// write: "<base>_0001<ext>" .. for needed / partSize + 1 parts, the base and
// extension split at the last '.' after the last '/'; the path alone when
// partSize is 0.
std::vector<std::string> BackupPartNames(const std::string& path, int64_t partSize, int64_t needed);

// The question for the existing `names` (at least one), translated.
std::string OverwriteQuestion(const std::vector<std::string>& names);

// A new file of a unique name can be made in the folder of `path` (made
// exclusively and removed again; an existing file is never touched).
bool BackupTargetWritable(const std::string& path);

} // namespace ox
