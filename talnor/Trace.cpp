/*
 * Prints debugging text; TALNOR_TRACE is looked up once, so changing it after the first call does
 * nothing.
 */
#include "talnor/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace talnor {

void trace(const char* format, ...)
{
    static const bool on = std::getenv("TALNOR_TRACE") != nullptr;
    if (!on)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

} // namespace talnor
