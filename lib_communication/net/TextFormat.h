// printf-style formatting into a std::string (at most 511 bytes).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string formatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string formatText(const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}
