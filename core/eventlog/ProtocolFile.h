// CProtocolFile: the user's event log "LogFile.txt" in the log folder
// (Programm/Paths/Logfiles; empty means the data folder). It appends the
// program's events (the installed event-log writer) and lets the viewer read
// a snapshot copy "~LogFileC.txt": lines indexed once, rows counted from the
// newest, five TAB-separated fields per line.
//
// A line: "dd mm yyyy<TAB>hh:mm:ss<TAB>user<TAB>kind<TAB>message\n" in local
// time. The snapshot functions run on the GUI thread; append() on any thread,
// also with the settings-tree lock held: it takes only the queue, file and
// state mutexes, never the tree lock, and under the tree lock it only queues
// the line, written in order once the lock is released. The log and its
// copy are private to the user (0600).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/TextCodec.h"

class CDataTree;

namespace ox {

// Bytes of a line that are used; the rest of a longer line is ignored.
constexpr size_t kLogLineBytes = 4094;

enum LogField { kLogDate, kLogTime, kLogUser, kLogKind, kLogMessage, kLogFieldCount };

// The five fields of a line (a '#' line decoded with the codec first; one
// the codec cannot decode is split as it stands). At a fifth TAB the line
// ends.
void SplitLogLine(std::string_view line, CTextCodec& codec, std::string (&fields)[kLogFieldCount]);

// Offsets of the first byte of every line closed by a line feed, plus the
// offset after the last line feed (count + 1 entries, the first 0).
class CLogLineIndex {
public:
    CLogLineIndex() { m_offsets.push_back(0); }
    // The next bytes of the file.
    void feed(const char* bytes, size_t count);
    int64_t lineCount() const { return static_cast<int64_t>(m_offsets.size()) - 1; }
    uint64_t offset(int64_t line) const { return m_offsets[static_cast<size_t>(line)]; }

private:
    std::vector<uint64_t> m_offsets;
    uint64_t m_position = 0;
};

// A line's point in time from its date ("dd mm yyyy" or with ':') and time
// ("hh:mm:ss") fields, local time, as seconds since 1970; nothing when they
// do not read as six numbers.
std::optional<int64_t> LogLineTime(const std::string& date, const std::string& time);
// A line's date field as the program shows dates (CTimeStamp::formatDate's
// form); a field that does not read as a date is shown as it stands.
std::string LogDateShown(const std::string& date);

// The line the writer appends for an event at `when` (local time): TAB, CR
// and LF inside a field become blanks; cut at kLogLineBytes on a UTF-8
// boundary; ended by a line feed.
std::string FormatLogLine(std::time_t when, std::string_view user, std::string_view kind, std::string_view text);

class CProtocolFile {
public:
    static constexpr const char* kFileName = "LogFile.txt";
    static constexpr const char* kSnapshotName = "~LogFileC.txt";

    explicit CProtocolFile(CDataTree& tree);
    ~CProtocolFile();
    CProtocolFile(const CProtocolFile&) = delete;
    CProtocolFile& operator=(const CProtocolFile&) = delete;

    // The one object of the program, over CDataTree::instance().
    static CProtocolFile& instance();

    // Reads the folder and user, empties the codec and installs the event-log
    // writer and the user refresher (which takes the user it is given, an
    // empty name when nobody logged in). True.
    bool start();
    // Removes the writer and the refresher.
    void stop();
    // Reads the log folder and the current user (Runtime/CurrentUser/Name)
    // from the tree, under the tree lock, then stores them under the state
    // lock.
    void refreshUser();

    // Appends one event (the writer): the line is queued, and the queue is
    // written in order by one write on an O_APPEND descriptor under the file
    // mutex, then fdatasync; while the calling thread holds the tree lock the
    // writing waits for its release (true then). A file that does not end in
    // a line feed gets one first. False, traced, when it cannot be written;
    // a log that is no regular file (a link, a FIFO, a directory) is never
    // opened for good nor written through, and standard error says so once
    // until a line is written again.
    bool append(const char* kind, const char* text);

    // True when anything stands at path (nothing is opened) or looking is
    // refused for want of rights.
    static bool fileExists(const std::filesystem::path& path);
    // Why the log at path cannot be read or written: it is a link, a FIFO, a
    // directory or no regular file; else the error of its opening (errno).
    static std::string refusal(const std::filesystem::path& path);

    // Copies the log under the file mutex into a new file (an old copy, or
    // anything planted under its name, is removed, never followed) and
    // indexes the copy. A missing log is an empty snapshot. False, traced,
    // when the copy fails. Only a regular file is read, never through a link
    // nor waiting on a FIFO; when the log is none, snapshotError() says so.
    bool openSnapshot();
    // Set by openSnapshot when the log is no regular file (empty otherwise).
    const std::string& snapshotError() const { return m_snapshotError; }
    int32_t lineCount() const { return m_lineCount; }
    // Loads the fields of row (0 = newest line). False without a snapshot or
    // outside the rows.
    bool readLine(int32_t row);
    const std::string& date() const { return m_fields[kLogDate]; }
    const std::string& time() const { return m_fields[kLogTime]; }
    const std::string& user() const { return m_fields[kLogUser]; }
    const std::string& level() const { return m_fields[kLogKind]; }
    const std::string& message() const { return m_fields[kLogMessage]; }
    // Closes and deletes the copy, empties the index. True.
    bool closeSnapshot();
    // Deletes the log file under the file mutex; a failure is traced only.
    void deleteLog();

    std::filesystem::path logPath() const;
    std::filesystem::path snapshotPath() const;

private:
    CDataTree* m_tree;
    mutable std::mutex m_stateMutex; // guards m_folder and m_user; taken after the tree lock, never before
    std::filesystem::path m_folder;
    std::string m_user;
    std::mutex m_fileMutex; // guards the log file: appends, the copy and the deletion
    std::mutex m_queueMutex; // guards m_queue; taken alone or inside the file mutex
    std::vector<std::string> m_queue; // lines not yet written, oldest first
    std::atomic<bool> m_refusalTold{false}; // the user was told the log cannot be written
    // Writes the queued lines in order; false when they cannot be written.
    bool writeQueued();
    // The snapshot (GUI thread only).
    std::FILE* m_snapshot = nullptr;
    CLogLineIndex m_index;
    int32_t m_lineCount = 0;
    int32_t m_currentRow = -1;
    std::string m_fields[kLogFieldCount];
    CTextCodec m_codec;
    std::string m_snapshotError;
};

} // namespace ox
