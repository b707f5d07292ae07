// Writing files so that a crash or a full disk never leaves a cut-short file:
// the bytes go to "<path>.tmp", are flushed to the disk (mode 0600), the
// previous file is kept as "<path>~" when asked, and the temporary file is
// renamed over the target. A reader therefore sees either the old file or the
// new one, whole.
#pragma once

#include <cstddef>
#include <string>

namespace ox {

enum class BackupMode { None, KeepPrevious };

// The points a write passes, for tests that simulate a crash there.
enum class AtomicFileStep {
    TempWritten, // the temporary file is complete on disk, nothing renamed
    BackupKept,  // "<path>~" holds the previous file, the target is unchanged
};
using AtomicFileHook = void (*)(AtomicFileStep step, const char* path);
// Called at every step of every write (null: none). Set before other
// threads write files.
void setAtomicFileHook(AtomicFileHook hook);

std::string atomicTempName(const std::string& path);
std::string backupName(const std::string& path);

// Removes what an interrupted write of path left behind; true when a
// temporary file of the content was among it (the run before ended
// uncleanly).
bool removeLeftovers(const std::string& path);

// Writes data as the new content of path. False with a reason in `error`;
// the previous file is untouched then and the temporary file removed.
bool writeFileAtomically(const std::string& path, const void* data, size_t size, BackupMode backup,
                         std::string* error = nullptr);

// Puts source in the place of path by renaming it (never by copying), after
// flushing it to disk; the previous file becomes "<path>~" when asked. False
// with a reason when source cannot be moved; nothing is changed then.
bool replaceFileWith(const std::string& path, const std::string& source, BackupMode backup,
                     std::string* error = nullptr);

// A file another writer (stdio, a library) writes under atomicTempName(path)
// in the target's folder; commit makes it mode 0600 and renames it over the
// target once whole. Without a commit, or when the commit fails, the
// temporary file is removed: a failed write leaves no file that looks whole
// and keeps what the target held before. A target that is not a regular
// file (a device, a FIFO) is written in place: it is never replaced.
class TempFileWrite {
public:
    explicit TempFileWrite(std::string path);
    ~TempFileWrite();
    TempFileWrite(const TempFileWrite&) = delete;
    TempFileWrite& operator=(const TempFileWrite&) = delete;

    const std::string& tempPath() const { return m_temp; }
    // False with a reason when the temporary file cannot be put in place.
    bool commit(std::string* error = nullptr);

private:
    std::string m_path;
    std::string m_temp;
    bool m_done = false;
    bool m_inPlace = false;
};

} // namespace ox
