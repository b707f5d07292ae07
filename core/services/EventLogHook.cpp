/*
 * Holds two process-wide callbacks, the event-log writer and the user refresher, behind one mutex.
 * The setters swap a callback under the lock; the callers copy it under the lock and run the copy
 * after release.
 */
#include "core/services/EventLogHook.h"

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
EventLogUserRefresher& refresher()
{
    static EventLogUserRefresher r;
    return r;
}
}  // namespace

void refreshEventLogUser(const char* user)
{
    EventLogUserRefresher r;
    {
        std::lock_guard<std::mutex> lock(writerMutex());
        r = refresher();
    }
    if (r)
        r(user ? user : "");
}

void setEventLogUserRefresher(EventLogUserRefresher r)
{
    std::lock_guard<std::mutex> lock(writerMutex());
    refresher() = std::move(r);
}

void writeEventLog(const char* kind, const char* text)
{
    EventLogWriter w;
    {
        std::lock_guard<std::mutex> lock(writerMutex());
        // Calling a copy outside the lock lets the writer itself call setEventLogWriter without
        // deadlock. A replaced writer may still be running when the setter returns.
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
