// Diagnostic lines of the port engine ("PORT:%02d,..."). Dropped unless the
// environment variable OXLEN_MORVIK_TRACE is set; then written to standard
// error.
#pragma once

namespace morvik {

bool traceEnabled();
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace morvik
