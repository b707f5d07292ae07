// The event-log writer: communicators hand it notes for the user's event
// log ("ERR" and similar kinds). Until an event log installs a writer the
// notes go nowhere.
#pragma once

#include <functional>

namespace ox {

using EventLogWriter = std::function<void(const char* kind, const char* text)>;

// Passes one note to the installed writer; does nothing without one.
void writeEventLog(const char* kind, const char* text);
// Installs a writer (an empty function removes it). Thread-safe.
void setEventLogWriter(EventLogWriter writer);

// The event-log reader takes the user who just logged in.
using EventLogUserRefresher = std::function<void(const char* user)>;
// Tells the installed reader; does nothing without one.
void refreshEventLogUser(const char* user);
// Installs a reader (an empty function removes it). Thread-safe.
void setEventLogUserRefresher(EventLogUserRefresher refresher);

}  // namespace ox
