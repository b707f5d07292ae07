// CTraceLog: the process-wide trace thread behind Trace(). Lines are queued
// with their time and written by the thread once a second in one batch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "core/log/WorkerThread.h"

class CTraceLog : public CWorkerThread {
public:
    static constexpr int kLineChars = 2048;
    static constexpr unsigned kPeriodMs = 1000;

    CTraceLog();
    // Stops the thread, writes the pending lines and closes the file.
    ~CTraceLog() override;

    static CTraceLog& instance();

    // Writes and closes the current file; null: no file (true); otherwise the
    // file is created or truncated and the result tells whether it opened:
    // never through a link, and only a regular file (a FIFO, a directory or
    // anything else is refused at once, errno set).
    bool open(const char* path);
    bool hasFile();
    // Lines go at once to standard error as well (the stand-in for the
    // separate trace window); the file, when open, still gets them.
    void setTraceWindow(bool on) { m_window.store(on); }
    bool hasTraceWindow() const { return m_window.load(); }

    // Queues one formatted line (cut to kLineChars).
    void add(const char* line);
    // Writes the queued lines to the file; the queue is empty afterwards.
    void writePending();

    // "10.12.2026 14.05.07. 42:  text" for a time in ms since 1601 (local time).
    static std::string formatLine(int64_t ms, const char* text);

protected:
    void Run() override;

private:
    struct Entry {
        std::string text;
        int64_t ms;
    };
    std::deque<Entry> m_pending; // guarded by Lock()
    std::FILE* m_file = nullptr; // guarded by Lock()
    std::atomic<bool> m_window{false};
};
