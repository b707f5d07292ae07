// CSocketProtocolLog: a text file per connection unit with time-stamped event
// lines and hex dumps of the bytes sent and received. Off (level None) until
// its owner opens it; while off every write does nothing. The files live in
// the data folder.
//
// Thread rule: not synchronised; a log belongs to one connection and is
// written by the thread that services it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/text/RefString.h"

class CSocketProtocolLog {
public:
    enum Level : int32_t {
        LevelNone = 0,
        LevelShort = 1,  // dumps show at most the first 64 bytes
        LevelFull = 2,
        LevelRaw = 3,  // dumps write the bytes unformatted
    };

    CSocketProtocolLog();
    ~CSocketProtocolLog();
    CSocketProtocolLog(const CSocketProtocolLog&) = delete;
    CSocketProtocolLog& operator=(const CSocketProtocolLog&) = delete;

    // Opens "Ox_Socket_Protocol_<name>_unit_<unit, 4 digits>.txt" in the data
    // folder at the given level.
    void open(int32_t level, int32_t unit, const char* name);
    // Switches the level; opens fileName (a bare name goes into the data
    // folder) when no file is open, level 0 closes the file.
    void setLevel(int32_t level, const char* fileName);
    void logEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void hexDump(const char* label, const void* data, int length);

    int32_t level() const { return m_level; }
    bool isOpen() const { return m_file != nullptr; }

private:
    void write(const char* text, size_t length);
    void writeText(const char* text);

    int32_t m_level = LevelNone;
    FILE* m_file = nullptr;  // null while the level is None
    CRefString m_prefix;
};
