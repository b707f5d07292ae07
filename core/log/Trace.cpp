/*
 * Formats diagnostic lines on the calling thread, queues them with their time and lets a
 * background thread write them to the trace file in batches. Trace feeds the queue of the one
 * process-wide log, and Run empties it about once a second. Queue and file pointer share one lock.
 * StartTraceLog opens the file before it starts the thread, and StopTraceLog stops the thread
 * before it closes the file. Without an open file nothing is queued.
 */
#include "core/log/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <new>

#include "core/text/FileVersion.h"
#include "core/log/Logging.h"
#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"
#include "core/log/TraceLog.h"
#include "platform/kernel/Paths.h"

namespace {

// Set when the process-wide trace log has been destroyed at exit; later
// lines are dropped.
std::atomic<bool> g_traceLogGone{false};

} // namespace

void Trace(const char* fmt, ...)
{
    // Tested before instance() is called, because the static log must not be used after its
    // destruction.
    if (g_traceLogGone.load(std::memory_order_acquire) || !fmt)
        return;
    // One character more than the limit, for the closing zero; vsnprintf cuts what does not fit.
    char line[CTraceLog::kLineChars + 1];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);

    CTraceLog& log = CTraceLog::instance();
    // This copy is written by the calling thread and carries no time stamp.
    if (log.hasTraceWindow())
        std::fputs(line, stderr);
    log.add(line);
}

CTraceLog::CTraceLog() = default;

CTraceLog::~CTraceLog()
{
    // The thread has to end here: Run uses the queue and the file, which are gone by the time the
    // base class destructor waits.
    StopAndWait(5000);
    Lock();
    // writePending locks again on the same thread, so Lock has to allow nesting; open relies on
    // this too.
    writePending();
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    Unlock();
    // Another instance may be destroyed without silencing Trace.
    if (this == &instance())
        g_traceLogGone.store(true, std::memory_order_release);
}

CTraceLog& CTraceLog::instance()
{
    static CTraceLog log;
    return log;
}

bool CTraceLog::open(const char* path)
{
    Lock();
    // Lines still queued belong to the old file and must reach it before it is closed.
    writePending();
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    bool ok = true;
    if (path) {
        // It holds user names and recorder addresses: private, and never
        // written through a link planted at its place. Opened without
        // waiting (a FIFO there must not hold the start-up) and kept only
        // when it is a regular file; emptied once that is known.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info{};
        // A failed open leaves fd negative and skips the checks, so its errno remains for the
        // caller.
        bool refused = fd >= 0 && ::fstat(fd, &info) != 0;
        if (fd >= 0 && !refused && !S_ISREG(info.st_mode)) {
            refused = true;
            // Opening such a file succeeded and set no error, so one is chosen for the caller's
            // message.
            errno = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
        }
        // The order counts: rights are narrowed first, since the mode given to open applies just
        // to a newly created file, then the content is emptied, then writing is set back to
        // blocking. The first step that fails refuses the file.
        if (fd >= 0 && !refused)
            refused = ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) || ::ftruncate(fd, 0) != 0 ||
                      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0;
        if (refused) {
            // close may overwrite errno, which the caller reads for its message.
            const int error = errno;
            ::close(fd);
            errno = error;
        } else if (fd >= 0) {
            // On success the stream owns the descriptor and fclose closes it; on failure it has to
            // be closed by hand.
            m_file = ::fdopen(fd, "w");
            if (!m_file)
                ::close(fd);
        }
        ok = m_file != nullptr;
    }
    Unlock();
    return ok;
}

bool CTraceLog::hasFile()
{
    Lock();
    const bool open = m_file != nullptr;
    Unlock();
    return open;
}

void CTraceLog::add(const char* line)
{
    // Taken before waiting for the lock, so the stamp tells when the line was made, not when it
    // was queued or written.
    const int64_t ms = NowMs();
    Lock();
    if (m_file) {
        // An exception leaving here would skip Unlock and block later callers.
        try {
            m_pending.push_back(Entry{std::string(line, ::strnlen(line, kLineChars)), ms});
        } catch (const std::bad_alloc&) {
            // Out of memory: this line is dropped.
        }
    }
    Unlock();
}

void CTraceLog::writePending()
{
    Lock();
    // Written under the lock: a thread that calls Trace meanwhile waits for the batch.
    for (const Entry& entry : m_pending) {
        if (m_file)
            std::fputs(formatLine(entry.ms, entry.text.c_str()).c_str(), m_file);
    }
    m_pending.clear();
    // Hands the batch to the system, so it is not lost in the stream's buffer if the process ends
    // abruptly.
    if (m_file)
        std::fflush(m_file);
    Unlock();
}

std::string CTraceLog::formatLine(int64_t ms, const char* text)
{
    SystemTime st;
    CTimeStamp(ms).toLocalSystemTime(st);
    char head[64];
    std::snprintf(head, sizeof head, "%02d.%02d.%02d %02d.%02d.%02d.%3d:  ", st.day, st.month, st.year, st.hour,
                  st.minute, st.second, st.milliseconds);
    return std::string(head) + (text ? text : "");
}

void CTraceLog::Run()
{
    while (!IsStopRequested()) {
        SetAlive(true);
        // Stop wakes this wait early, and the loop condition then sees the request.
        WaitSignal(kPeriodMs);
        writePending();
    }
    SetAlive(false);
    // Catches lines queued after the last round.
    writePending();
}

std::string RegularFileRefusal(const char* path, int error, bool readToo)
{
    struct stat info{};
    // lstat looks at the link itself, where stat would describe its target. For a regular file, or
    // when lstat fails, the text of `error` is used.
    if (::lstat(path, &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return readToo ? "is a link, not a regular file; nothing is read or written through it"
                           : "is a link, not a regular file; nothing is written through it";
        if (S_ISFIFO(info.st_mode))
            return "is a FIFO, not a regular file";
        if (S_ISDIR(info.st_mode))
            return "is a directory, not a regular file";
        if (!S_ISREG(info.st_mode))
            return "is not a regular file";
    }
    return std::string("cannot be opened: ") + std::strerror(error);
}

std::string TraceFileRefusal(const char* path, int error)
{
    return RegularFileRefusal(path, error, false);
}

void StartTraceLog()
{
    CTraceLog& log = CTraceLog::instance();
    log.open(nullptr);
    const COptionParser& options = COptionParser::instance();
    if (options.hasOption("trace")) {
        const std::string value = options.value("trace").str();
        if (!value.empty()) {
            const std::filesystem::path path(value);
            const std::string file = path.is_relative() ? oxp::dataFile(value) : value;
            if (!log.open(file.c_str()))
                std::fprintf(stderr, "OxlenME: option /trace: the trace file %s %s; no trace is written\n",
                             file.c_str(), TraceFileRefusal(file.c_str(), errno).c_str());
        }
    }
    // Set before Start, so the thread begins with this priority.
    log.SetPriority(oxp::ThreadPriority::eBelowNormal);
    log.Start(nullptr);
    // Turned on before the first line below, so that line is copied as well.
    if (options.hasOption("wndtrace"))
        log.setTraceWindow(true);
    ConfigureLogging(oxp::programFolder());
    CFileVersion version;
    Trace("OxlenME startup.%s\n", version.productVersion());
}

void StopTraceLog()
{
    CTraceLog& log = CTraceLog::instance();
    log.Stop(5000);
    // Writes what is still queued, including the lines Stop itself logs, before closing. A thread
    // that outlived the timeout then finds no file.
    log.open(nullptr);
}

void FlushTraceLog()
{
    if (!g_traceLogGone.load(std::memory_order_acquire))
        CTraceLog::instance().writePending();
}
