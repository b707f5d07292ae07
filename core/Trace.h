// The trace log: diagnostic lines with a time stamp, written to the trace file
// by the trace thread when the option "trace" is given; dropped otherwise.
#pragma once

void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
