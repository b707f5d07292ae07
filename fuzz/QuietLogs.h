// Switches off the loggers a fuzz target's classes write to, once per process.
#pragma once

#include <initializer_list>

#include <log4cxx/logger.h>

inline void QuietLogs(std::initializer_list<const char*> names)
{
    static const bool done = [&] {
        for (const char* name : names)
            log4cxx::Logger::getLogger(name)->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)done;
}
