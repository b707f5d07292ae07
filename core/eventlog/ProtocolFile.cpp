/*
 * Keeps an append-only text log of program events and serves its lines to a viewer, newest first.
 * An event enters through the installed writer callback, is formatted into one TAB-separated line,
 * queued, and then appended to disk by whichever call drains the queue. Reading works on a private
 * copy: openSnapshot() copies the log and indexes its line ends, readLine() seeks into that copy
 * and splits one line into the shared field strings, and closeSnapshot() resets it all. Separate
 * mutexes cover the folder and user, the queue, and the log file, so formatting and queueing need
 * no disk access.
 */
#include "core/eventlog/ProtocolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/tree/DataTree.h"
#include "core/tree/TreeValues.h"
#include "core/services/EventLogHook.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Paths.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr char kFieldSeparator = '\t';
// A line built by FormatLogLine starts with the two digits of the day, so it can never be taken
// for a scrambled one.
constexpr char kScrambledMark = '#';

// Swaps each separator or line-end character for one blank. A raw TAB would shift the later fields
// when SplitLogLine reads the line back, and a raw line feed would make two rows of one event.
void appendField(std::string& line, std::string_view field)
{
    for (char c : field)
        line.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
}

// Opens path without waiting and without following a link; only a regular
// file is kept (a FIFO or anything else is closed at once, errno ENXIO).
// The descriptor blocks again as usual once kept.
int openRegular(const std::filesystem::path& path, int flags, ::mode_t mode = 0600)
{
    // O_NOFOLLOW refuses a link only as the last part of the path; links among the folders above
    // it are still followed.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info{};
    // The check runs on the descriptor, not on the path, so it judges the very file that was
    // opened even if the name is given to another file meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        // Set after close(), which may change errno itself; writeQueued() passes this value on
        // through refusal().
        errno = ENXIO;
        return -1;
    }
    return fd;
}

// Copies the file at path into the open descriptor out.
bool copyFileInto(const std::filesystem::path& path, int out)
{
    const int in = openRegular(path, O_RDONLY);
    if (in < 0)
        return false;
    char block[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write() may take fewer bytes than asked, so the rest of the block is offered again from
        // where it stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, block + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        // The break inside the write loop leaves only that loop; this one ends the copy.
        if (!ok)
            break;
    }
    ::close(in);
    return ok;
}

} // namespace

void SplitLogLine(std::string_view line, CTextCodec& codec, std::string (&fields)[kLogFieldCount])
{
    for (std::string& f : fields)
        f.clear();
    // The limit applies to the stored bytes, thus to the scrambled text before it is decoded.
    if (line.size() > kLogLineBytes)
        line = line.substr(0, kLogLineBytes);
    // Declared outside the branch because line becomes a view into it and is still read by the
    // loop below.
    std::string decoded;
    if (!line.empty() && line.front() == kScrambledMark) {
        const std::string scrambled(line.substr(1));
        // The scrambled letters are "a" to "p"; anything else is no scrambled text.
        const bool letters = scrambled.find_first_not_of("abcdefghijklmnop") == std::string::npos;
        const int n = letters ? codec.decode(scrambled.c_str()) : -1;
        if (n >= 0) {
            const char* text = codec.text(false);
            // The count from the codec is only an upper bound; the text also ends at the first
            // zero byte.
            decoded.assign(text, strnlen(text, static_cast<size_t>(n)));
            line = decoded;
        } else {
            Trace("Event log: a scrambled line cannot be decoded, shown as it stands\n");
        }
    }
    // Fields without text stay empty: "a<TAB><TAB>b" gives "a", "", "b" and two more empty
    // strings. The counter is tested before it is used as an index, so it never reaches past the
    // last field.
    int field = 0;
    for (char c : line) {
        if (c == kFieldSeparator) {
            if (++field == kLogFieldCount)
                break;
            continue;
        }
        fields[field].push_back(c);
    }
}

// May be called with blocks cut anywhere, since m_position carries the file offset from call to
// call. For "ab\ncd\nef" the offsets become 0, 3 and 6: two lines, while the unclosed "ef" is not
// counted as one.
void CLogLineIndex::feed(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] == '\n')
            m_offsets.push_back(m_position + i + 1);
    m_position += count;
}

// Turns the colons of both fields into blanks so that one pattern reads either date form:
// "24:12:2023" and "18:05:09" become "24 12 2023 18 05 09". The numbers are not range-checked
// here; mktime() carries excess values over, so day 32 of a month lands in the next one.
std::optional<int64_t> LogLineTime(const std::string& date, const std::string& time)
{
    std::string joined = date + " " + time;
    for (char& c : joined)
        if (c == ':')
            c = ' ';
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(joined.c_str(), "%2d %2d %4d %2d %2d %2d", &day, &month, &year, &hour, &minute, &second) != 6)
        return std::nullopt;
    std::tm fields{};
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime() find out whether daylight saving time applied at that moment.
    fields.tm_isdst = -1;
    const std::time_t t = std::mktime(&fields);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

std::string LogDateShown(const std::string& date)
{
    std::string blanks = date;
    for (char& c : blanks)
        if (c == ':')
            c = ' ';
    int day = 0, month = 0, year = 0, end = 0;
    // The %n stores how many characters were read, trailing blanks included. "05:03:2024" gives
    // 10, the whole length, and is formatted; "05:03:2024x" also gives 10 but is 11 long, so it is
    // returned unchanged. The day is checked against 31 only, not against the length of its month.
    if (std::sscanf(blanks.c_str(), " %2d %2d %4d %n", &day, &month, &year, &end) != 3 ||
        static_cast<size_t>(end) != blanks.size() || day < 1 || day > 31 || month < 1 || month > 12 || year < 1)
        return date;
    return CTimeStamp::formatDate(day, month, year).str();
}

std::string FormatLogLine(std::time_t when, std::string_view user, std::string_view kind, std::string_view text)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%02d %02d %04d\t%02d:%02d:%02d\t", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line = stamp;
    appendField(line, user);
    line.push_back(kFieldSeparator);
    appendField(line, kind);
    line.push_back(kFieldSeparator);
    appendField(line, text);
    if (line.size() > kLogLineBytes) {
        // line[cut] is the first byte to be dropped. If a two-byte character lies at 4093 and
        // 4094, line[4094] is a continuation byte, cut goes back to 4093, and the character is
        // dropped whole. The line feed is added after the cut, so it does not count towards the
        // limit.
        size_t cut = kLogLineBytes;
        // Never split a UTF-8 character: step back over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
    }
    line.push_back('\n');
    return line;
}

CProtocolFile::CProtocolFile(CDataTree& tree) : m_tree(&tree) {}

CProtocolFile::~CProtocolFile()
{
    closeSnapshot();
}

CProtocolFile& CProtocolFile::instance()
{
    static CProtocolFile file(CDataTree::instance());
    return file;
}

bool CProtocolFile::start()
{
    refreshUser();
    // Something else at the log's place is told at once, not at the first event.
    const std::filesystem::path log = logPath();
    struct stat info{};
    // The exchange stands last in the condition, so the flag is set only when the message is
    // really printed; writeQueued() shares it and then stays silent on the same refusal.
    if (::lstat(log.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !m_refusalTold.exchange(true))
        std::fprintf(stderr, "OxlenME: the event log is not kept: %s %s\n", log.c_str(), refusal(log).c_str());
    m_codec.clear();
    // Both callbacks hold this object's address, so it must outlive them; stop() replaces them
    // with empty ones.
    setEventLogWriter([this](const char* kind, const char* text) { append(kind, text); });
    // The name passed in is stored after refreshUser() and so wins over the one in the tree. With
    // a null pointer the name from the tree stays.
    setEventLogUserRefresher([this](const char* user) {
        refreshUser();
        if (user) {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_user = user;
        }
    });
    return true;
}

void CProtocolFile::stop()
{
    setEventLogWriter({});
    setEventLogUserRefresher({});
}

void CProtocolFile::refreshUser()
{
    std::string folder;
    std::string user;
    {
        // Both values are copied out and the tree lock is released before the state lock is taken,
        // so the two are not nested here.
        TreeLock lock(*m_tree);
        folder = textAt(m_tree->root(), "Programm/Paths/Logfiles");
        user = textAt(m_tree->root(), "Runtime/CurrentUser/Name");
    }
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_folder = folder.empty() ? std::filesystem::path(oxp::dataFolder()) : std::filesystem::path(folder);
    m_user = user;
}

std::filesystem::path CProtocolFile::logPath() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // The folder is still empty until refreshUser() has run, so the data folder also serves for
    // calls made before start().
    return (m_folder.empty() ? std::filesystem::path(oxp::dataFolder()) : m_folder) / kFileName;
}

std::filesystem::path CProtocolFile::snapshotPath() const
{
    return logPath().parent_path() / kSnapshotName;
}

bool CProtocolFile::append(const char* kind, const char* text)
{
    std::string user;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        user = m_user;
    }
    // The time is taken now, so a line whose writing is put off still bears the moment of its
    // event.
    const std::string line = FormatLogLine(std::time(nullptr), user, kind ? kind : "", text ? text : "");
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(line);
    }
    // No disk write while the settings tree is locked.
    if (m_tree->heldByCurrentThread()) {
        // True here means queued, not written; the result of the later write is not passed back.
        m_tree->runAfterUnlock([this] { writeQueued(); });
        return true;
    }
    return writeQueued();
}

bool CProtocolFile::writeQueued()
{
    const std::filesystem::path path = logPath();
    // The file mutex is taken before the queue is emptied. In the other order, two threads could
    // each take a batch and write them in the wrong order.
    std::lock_guard<std::mutex> lock(m_fileMutex);
    std::string lines;
    {
        std::lock_guard<std::mutex> queueLock(m_queueMutex);
        for (const std::string& line : m_queue)
            lines += line;
        // The lines leave the queue before the file is opened, so a batch whose write fails is not
        // tried again by the next call.
        m_queue.clear();
    }
    // Another thread may have taken this caller's line along with its own batch; then nothing is
    // left to do.
    if (lines.empty())
        return true;
    // It names users: never written through a link, and private also when
    // an older program left it readable for others.
    const int fd = openRegular(path, O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0) {
        // Fetched first because it reads errno, which the calls below may change.
        const std::string why = refusal(path);
        Trace("Event log: %s %s\n", path.c_str(), why.c_str());
        // The user is told once, not at every event.
        if (!m_refusalTold.exchange(true))
            std::fprintf(stderr, "OxlenME: the event log is not kept: %s %s\n", path.c_str(), why.c_str());
        return false;
    }
    m_refusalTold.store(false);
    struct stat info{};
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        Trace("Event log: chmod of %s failed: %s\n", path.c_str(), std::strerror(errno));
    // A line cut by a crash is closed first, so that both survive.
    std::string bytes;
    char last = '\n';
    // Reading the last byte is why the log is opened for reading too. If the file ends in "abc"
    // without a line feed, the block written is "\n" followed by the new lines; an empty file gets
    // no extra line feed.
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        bytes.push_back('\n');
    bytes += lines;
    bool ok = true;
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written != static_cast<ssize_t>(bytes.size())) {
        Trace("Event log: write to %s failed: %s\n", path.c_str(), written < 0 ? std::strerror(errno) : "short write");
        ok = false;
    } else if (::fdatasync(fd) != 0) {
        Trace("Event log: sync of %s failed: %s\n", path.c_str(), std::strerror(errno));
        ok = false;
    }
    // close() stands first in the condition so that it runs in any case; its error is traced only
    // if no earlier one was.
    if (::close(fd) != 0 && ok) {
        Trace("Event log: close of %s failed: %s\n", path.c_str(), std::strerror(errno));
        ok = false;
    }
    return ok;
}

bool CProtocolFile::fileExists(const std::filesystem::path& path)
{
    // Nothing is opened: a FIFO standing there must not make the caller wait.
    struct stat info{};
    // lstat() also finds a link whose target is gone. Refused access counts as present, so that
    // openSnapshot() goes on and fails instead of showing an empty log.
    return ::lstat(path.c_str(), &info) == 0 || errno == EACCES || errno == EPERM;
}

std::string CProtocolFile::refusal(const std::filesystem::path& path)
{
    // Depends on errno as the failed call left it, so after a failed open nothing that may change
    // errno should come before this call.
    return RegularFileRefusal(path.c_str(), errno, true);
}

bool CProtocolFile::openSnapshot()
{
    // The index only grows by feed(), so the old one must be emptied before a new copy is read.
    closeSnapshot();
    const std::filesystem::path log = logPath();
    const std::filesystem::path copy = snapshotPath();
    m_snapshotError.clear();
    // Success without a copy: m_snapshot stays null and the line count 0, so readLine() refuses
    // every row.
    if (!fileExists(log))
        return true;
    struct stat info{};
    if (::lstat(log.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        m_snapshotError = log.string() + " " + refusal(log);
        Trace("Event log: %s\n", m_snapshotError.c_str());
        return false;
    }
    int out = -1;
    {
        // Held for the copying only, which keeps a write of this object from landing halfway
        // through it. The indexing below reads the private copy, so events can be appended
        // meanwhile.
        std::lock_guard<std::mutex> lock(m_fileMutex);
        // Whatever stands under the copy's name goes (a link itself, not its
        // target); the copy is a new file that follows no link.
        if (::unlink(copy.c_str()) != 0 && errno != ENOENT)
            Trace("Event log: removal of the old copy %s failed: %s\n", copy.c_str(), std::strerror(errno));
        out = ::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            Trace("Event log: creation of the copy %s failed: %s\n", copy.c_str(), std::strerror(errno));
            return false;
        }
        if (!copyFileInto(log, out)) {
            Trace("Event log: copy of %s failed: %s\n", log.c_str(), std::strerror(errno));
            ::close(out);
            ::unlink(copy.c_str());
            return false;
        }
    }
    // Copying left the offset at the end of the file, hence the rewind. Once fdopen() succeeds the
    // stream owns the descriptor and fclose() closes it; if it fails, the descriptor must still be
    // closed here.
    m_snapshot = ::lseek(out, 0, SEEK_SET) == 0 ? ::fdopen(out, "rb") : nullptr;
    if (!m_snapshot) {
        Trace("Event log: open of the copy %s failed: %s\n", copy.c_str(), std::strerror(errno));
        ::close(out);
        ::unlink(copy.c_str());
        return false;
    }
    char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, m_snapshot)) > 0)
        m_index.feed(block, n);
    if (std::ferror(m_snapshot)) {
        Trace("Event log: read of the copy %s failed\n", copy.c_str());
        closeSnapshot();
        return false;
    }
    // Rows are int32; a log of more lines shows its newest ones.
    m_lineCount = m_index.lineCount() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m_index.lineCount());
    return true;
}

bool CProtocolFile::readLine(int32_t row)
{
    // The fields of the last row stay loaded, so asking for the same row again costs no disk
    // access.
    if (row == m_currentRow && m_currentRow >= 0)
        return true;
    if (!m_snapshot || row < 0 || row >= m_lineCount)
        return false;
    const int64_t line = m_index.lineCount() - row - 1;
    if (fseeko(m_snapshot, static_cast<off_t>(m_index.offset(line)), SEEK_SET) != 0) {
        Trace("Event log: seek to line %lld failed: %s\n", static_cast<long long>(line), std::strerror(errno));
        return false;
    }
    std::string bytes;
    bytes.reserve(256);
    int c = 0;
    // The size is tested before the next byte is fetched, so an overlong line is cut at the limit
    // and its rest is never read; the next call seeks anew.
    while (bytes.size() < kLogLineBytes && (c = std::fgetc(m_snapshot)) != EOF && c != '\n')
        bytes.push_back(static_cast<char>(c));
    SplitLogLine(bytes, m_codec, m_fields);
    m_currentRow = row;
    return true;
}

bool CProtocolFile::closeSnapshot()
{
    // Without an open stream no file is removed, so repeated calls, also from the destructor, do
    // no harm.
    if (m_snapshot) {
        std::fclose(m_snapshot);
        m_snapshot = nullptr;
        std::error_code error;
        std::filesystem::remove(snapshotPath(), error);
        if (error)
            Trace("Event log: removal of the copy failed: %s\n", error.message().c_str());
    }
    m_index = CLogLineIndex();
    m_lineCount = 0;
    // Otherwise readLine() would answer the same row of the next snapshot with the fields of this
    // one.
    m_currentRow = -1;
    return true;
}

void CProtocolFile::deleteLog()
{
    const std::filesystem::path log = logPath();
    // Keeps the deletion from falling into a running append or copy. The next event creates the
    // log anew, as writeQueued() opens it with O_CREAT.
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (::unlink(log.c_str()) != 0 && errno != ENOENT)
        Trace("Event log: deletion of %s failed: %s\n", log.c_str(), std::strerror(errno));
}

} // namespace ox
