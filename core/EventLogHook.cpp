/*
 * Hands event log lines to one replaceable writer, which is copied under the mutex and called
 * after its release, so a writer may itself log or replace the writer without deadlock.
 */
#include "core/EventLogHook.h"

#include <mutex>

namespace ox {
namespace {
std::mutex& writerMutex()
{
    static std::mutex m;  // guards writer()
    return m;
}
EventLogWriter& writer()
{
    static EventLogWriter w;
    return w;
}
}  // namespace

void writeEventLog(const char* kind, const char* text)
{
    EventLogWriter w;
    {
        std::lock_guard<std::mutex> lock(writerMutex());
        w = writer();
    }
    if (w)
        w(kind ? kind : "", text ? text : "");
}

void setEventLogWriter(EventLogWriter w)
{
    std::lock_guard<std::mutex> lock(writerMutex());
    writer() = std::move(w);
}

}  // namespace ox
