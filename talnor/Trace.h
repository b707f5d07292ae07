// Debugging lines of the library: written to standard error when the
// environment variable TALNOR_TRACE is set, else dropped.
#pragma once

namespace talnor {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace talnor
