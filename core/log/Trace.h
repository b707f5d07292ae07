// The trace log: diagnostic lines with a time stamp, written to the trace file
// by the trace thread when the option "trace" is given; dropped otherwise.
// With the option "wndtrace" every line also goes at once to standard error. The trace thread itself is CTraceLog (core/log/TraceLog.h).
#pragma once

#include <string>

// Any thread may call it. Lines are cut to 2048 characters and get no line
// end of their own: formats end with "\n".
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Why the trace file at path cannot be written (it is a link, a FIFO, a
// directory or no regular file; else the error of its opening, errno).
std::string TraceFileRefusal(const char* path, int error);
// Why `path` is no regular file to open (a link, FIFO, directory, other
// kind), or the open's `error`; `readToo` when it is read as well as written.
std::string RegularFileRefusal(const char* path, int error, bool readToo);

// Start-up: opens the trace file named by the option "trace" (a relative path
// lies in the data folder), starts the trace thread below normal priority,
// turns on the copy to standard error for "wndtrace", configures log4cxx
// (ConfigureLogging with the program's folder) and writes the first line,
// "OxlenME startup." with the version.
void StartTraceLog();
// Exit: stops the trace thread, writes what is left and closes the file.
void StopTraceLog();
// Writes the queued lines now (used before the process ends abruptly).
void FlushTraceLog();
