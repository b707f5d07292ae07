// CTimeStamp: the program's one time value, signed 64-bit microseconds since
// 1601-01-01 00:00 UTC, with calendar conversions and text formats; and the
// clock that every stamp of "now" comes from.
//
// Whether a stamp holds UTC or local wall time is the holder's business:
// toLocal()/toUtc() convert in place; the calendar accessors and formats take
// the value as UTC and show local time.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/text/RefString.h"

struct timeval;

// Calendar fields of a stamp (month 1..12, day of week 0 = Sunday).
struct SystemTime {
    int year = 0;
    int month = 0;
    int dayOfWeek = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

class CTimeStamp {
public:
    // Microseconds between 1601-01-01 and 1970-01-01.
    static constexpr int64_t kUnixEpochUs = 11644473600000000LL;
    static constexpr int64_t kUnixEpochMs = 11644473600000LL;

    CTimeStamp() = default;
    explicit CTimeStamp(int64_t ms) : m_us(ms * 1000) {}
    static CTimeStamp fromUs(int64_t us)
    {
        CTimeStamp t;
        t.m_us = us;
        return t;
    }

    int64_t toUs() const { return m_us; }
    void setUs(int64_t us) { m_us = us; }
    int64_t toMs() const { return m_us / 1000; }
    void setMs(int64_t ms) { m_us = ms * 1000; }
    void setNow();

    // Value from calendar fields, taken as UTC when `utc` is set, else as
    // local wall time. False (value unchanged) when a field is out of range.
    bool setDate(int day, int month, int year, int hour, int minute, int second, int millisecond, bool utc);
    // The local calendar fields of a C time, milliseconds 0, as local time.
    void setFromCTime(std::time_t t);
    // The C time of the local calendar fields rounded to the nearest second,
    // daylight saving left to the C library.
    std::time_t toCTime() const;

    // Local calendar fields of `other` when given, else of this stamp.
    void toLocalSystemTime(SystemTime& out, const CTimeStamp* other = nullptr) const;
    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int millisecond() const;
    int dayOfWeek() const;

    // Local time minus UTC at this instant.
    int64_t localOffsetMs() const;
    void toLocal();
    void toUtc();

    // Milliseconds from this stamp to now; with `restart` the stamp becomes now.
    int64_t elapsedMs(bool restart = false);

    int64_t operator-(const CTimeStamp& other) const { return m_us - other.m_us; }
    auto operator<=>(const CTimeStamp& other) const = default;

    // "2024_03_05_14_07_09_042" of the local time.
    CRefString formatFileName() const;
    // "14:07:09.042" with milliseconds, "14:07:09" without.
    CRefString formatTime(bool withMilliseconds) const;
    // A non-zero style becomes the process-wide date style first; style 2
    // gives "03/05/2024", any other "05.03.2024".
    CRefString formatDate(int style) const;
    // A calendar date in the process-wide date style, as formatDate gives it.
    static CRefString formatDate(int day, int month, int year);
    static int dateStyle();

private:
    int64_t m_us = 0;
};

// Turns a local wall time (µs since 1601, as if it were UTC) into UTC, where
// `currentOffsetMs` is the zone's offset at the present moment: the value is
// shifted by that offset, then corrected by the offset the zone rules give for
// the date reached. setDate and toUtc call it with the offset of now; in the
// hour a daylight-saving change skips or repeats, the result therefore
// depends on the season of now.
int64_t LocalToUtcUs(int64_t localUs, int64_t currentOffsetMs);

// Now, in whole milliseconds, as microseconds since 1601; also stored in `out`.
int64_t GetPreciseTime(CTimeStamp* out = nullptr);
// Now in milliseconds since 1601.
int64_t NowMs();
// Now since 1970 in seconds and microseconds (whole milliseconds). Returns -1
// when `timeZone` is given (not supported), else 0.
int GetTimeOfDay(timeval* tv, const void* timeZone);

// The system timer resolution. Linux timers need no request: the period is
// only remembered. Period 0 does nothing.
void BeginTimerPeriod(unsigned periodMs);
void EndTimerPeriod();
// The remembered period, 0 when none is set.
unsigned TimerPeriodMs();
// The start-up option "TimePeriod" in milliseconds, 5 when absent or invalid.
unsigned StartupTimerPeriodMs();
