// The server clock in a stream server's text message: a text whose first
// four characters read as the number 1, then any one character, then the
// server's local time "YYYY:MM:DD:hh:mm:ss:mmm".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/data/TimeStamp.h"

namespace ox {

// The server's time (ms since 1601, UTC) from the text; false when the text
// carries no clock or a field is out of range.
inline bool ReadServerClockText(const std::string& text, int64_t& serverMs)
{
    if (text.size() < 6)
        return false;
    const std::string head = text.substr(0, 4);
    char* end = nullptr;
    if (std::strtoul(head.c_str(), &end, 10) != 1 || end == head.c_str())
        return false;
    unsigned v[7] = {};
    if (std::sscanf(text.c_str() + 5, "%04u:%02u:%02u:%02u:%02u:%02u:%03u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &v[6]) != 7)
        return false;
    CTimeStamp server;
    if (!server.setDate(static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[0]), static_cast<int>(v[3]),
                        static_cast<int>(v[4]), static_cast<int>(v[5]), static_cast<int>(v[6]), false))
        return false;
    serverMs = server.toMs();
    return true;
}

} // namespace ox
