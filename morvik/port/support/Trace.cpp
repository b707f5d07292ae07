/*
 * Formats printf-style messages straight to standard error; the environment is read once, at the
 * first call, so later changes have no effect.
 */
#include "morvik/port/support/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace morvik {

bool traceEnabled()
{
    static const bool enabled = std::getenv("OXLEN_MORVIK_TRACE") != nullptr;
    return enabled;
}

void trace(const char* format, ...)
{
    if (!traceEnabled())
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

} // namespace morvik
