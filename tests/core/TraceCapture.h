// Test helper: points the trace log at a file in a temporary folder and reads
// back what was traced.
#pragma once

#include <string>

#include "core/log/TraceLog.h"
#include "support/TestSupport.h"

class TraceCapture {
public:
    TraceCapture() : m_path(m_dir.file("trace.txt")) { CTraceLog::instance().open(m_path.c_str()); }
    ~TraceCapture() { CTraceLog::instance().open(nullptr); }

    // Everything traced so far (pending lines are written first).
    std::string text()
    {
        CTraceLog::instance().writePending();
        auto bytes = oxtest::readFile(m_path);
        return std::string(bytes.begin(), bytes.end());
    }
    int count(const std::string& needle)
    {
        const std::string all = text();
        int n = 0;
        for (size_t pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1))
            ++n;
        return n;
    }
    const std::string& path() const { return m_path; }

private:
    oxtest::TempDir m_dir;
    std::string m_path;
};
