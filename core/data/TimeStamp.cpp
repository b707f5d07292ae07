/*
 * Turns the system clock and calendar fields into microseconds since 1601 and back, and formats
 * them as text. Reading fields adds the zone offset from offsetMsAt to the stamp and splits the
 * sum as if it were UTC; setting local fields goes the other way, through LocalToUtcUs. The date
 * style and the remembered timer period are process-wide atomics, while a stamp holds just its one
 * value.
 */
#include "core/data/TimeStamp.h"

#include <atomic>
#include <cstdlib>
#include <sys/time.h>

#include "core/text/OptionParser.h"

namespace {

constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kUsPerDay = 86400 * kUsPerSecond;

std::atomic<int> g_dateStyle{0};
std::atomic<unsigned> g_timerPeriodMs{0};

// C++ division truncates towards zero, but times before an epoch must round down: floorDiv(-1,
// 86400) is -1, not 0, which puts them in the day before.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // Years run from March here, so a leap day comes last in its year and one formula covers the
    // month lengths. For 1970-01-01, y = 1969, era = 4, yoe = 369, doy = 306 and doe = 135080; 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, so that they do not push a date into the
    // next year: day 135080 of an era gives (135080 - 92 + 3 - 0) / 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March = 0, so 10 and 11 are January and February of the next calendar
    // year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Calendar fields (taken as UTC) as µs since 1601.
int64_t fieldsToUs(int year, int month, int day, int hour, int minute, int second, int ms)
{
    const int64_t days = daysFromCivil(year, month, day);
    const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
    return secs * kUsPerSecond + int64_t(ms) * 1000 + CTimeStamp::kUnixEpochUs;
}

void usToFields(int64_t us, SystemTime& out)
{
    const int64_t sinceUnix = us - CTimeStamp::kUnixEpochUs;
    const int64_t days = floorDiv(sinceUnix, kUsPerDay);
    // As days is rounded down, rest is never negative: one microsecond before 1970 gives day -1
    // and 23:59:59.999.
    int64_t rest = sinceUnix - days * kUsPerDay;
    civilFromDays(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(rest / (3600 * kUsPerSecond));
    rest %= 3600 * kUsPerSecond;
    out.minute = static_cast<int>(rest / (60 * kUsPerSecond));
    rest %= 60 * kUsPerSecond;
    out.second = static_cast<int>(rest / kUsPerSecond);
    out.milliseconds = static_cast<int>((rest % kUsPerSecond) / 1000);
    // 1601-01-01 was a Monday.
    int64_t dow = (floorDiv(us, kUsPerDay) + 1) % 7;
    out.dayOfWeek = static_cast<int>(dow < 0 ? dow + 7 : dow);
}

// On failure offsetMs keeps the caller's value, so currentOffsetMs falls back to 0, which means
// UTC.
bool offsetAtUtcUs(int64_t utcUs, int64_t& offsetMs)
{
    // Seconds first: the epoch's shift cannot overflow at the scale's ends.
    const std::time_t secs =
        static_cast<std::time_t>(floorDiv(utcUs, kUsPerSecond) - CTimeStamp::kUnixEpochUs / kUsPerSecond);
    std::tm tm{};
    if (!localtime_r(&secs, &tm))
        return false;
    offsetMs = int64_t(tm.tm_gmtoff) * 1000;
    return true;
}

int64_t currentOffsetMs()
{
    int64_t offsetMs = 0;
    offsetAtUtcUs(GetPreciseTime(), offsetMs);
    return offsetMs;
}

// Local time minus UTC at a UTC instant; the offset of now when the zone
// rules cannot convert that date.
int64_t offsetMsAt(int64_t utcUs)
{
    int64_t offsetMs = 0;
    if (!offsetAtUtcUs(utcUs, offsetMs))
        offsetMs = currentOffsetMs();
    return offsetMs;
}

CRefString formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
CRefString formatted(const char* fmt, ...)
{
    CRefString s;
    va_list args;
    va_start(args, fmt);
    s.formatV(fmt, args);
    va_end(args);
    return s;
}

} // namespace

// The result equals localUs minus the offset in force at u; the present offset only picks the
// instant to look up. With +1 h in winter and +2 h in summer, a July 12:00 converted in winter
// gives u = 11:00, l2 = 13:00, an error of 1 h and so 10:00 UTC.
int64_t LocalToUtcUs(int64_t localUs, int64_t currentOffsetMs)
{
    const int64_t u = localUs - currentOffsetMs * 1000;
    const int64_t l2 = u + offsetMsAt(u) * 1000;
    const int64_t error = l2 - localUs;
    return u - error;
}

int64_t GetPreciseTime(CTimeStamp* out)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Cuts to whole milliseconds, so the division in NowMs loses nothing. This clock can be set
    // back, so a later reading may be smaller.
    const int64_t ms = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + CTimeStamp::kUnixEpochMs;
    const int64_t us = ms * 1000;
    if (out)
        out->setUs(us);
    return us;
}

int64_t NowMs()
{
    return GetPreciseTime() / 1000;
}

int GetTimeOfDay(timeval* tv, const void* timeZone)
{
    const int64_t ms = NowMs() - CTimeStamp::kUnixEpochMs;
    if (tv) {
        tv->tv_sec = static_cast<time_t>(ms / 1000);
        tv->tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    return timeZone ? -1 : 0;
}

void BeginTimerPeriod(unsigned periodMs)
{
    if (periodMs == 0)
        return;
    g_timerPeriodMs.store(periodMs);
}

// Begin calls are not counted: one call here clears the period however many came before.
void EndTimerPeriod()
{
    g_timerPeriodMs.store(0);
}

unsigned TimerPeriodMs()
{
    return g_timerPeriodMs.load();
}

unsigned StartupTimerPeriodMs()
{
    constexpr unsigned kDefaultMs = 5;
    const COptionParser& options = COptionParser::instance();
    if (!options.hasOption("TimePeriod"))
        return kDefaultMs;
    const CRefString text = options.value("TimePeriod");
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Refuses text without digits, text with a tail such as "10ms", and values above 1000, where
    // "-1" also ends up because strtoul wraps it. 0 passes, and BeginTimerPeriod ignores it.
    if (end == text.c_str() || *end != '\0' || value > 1000)
        return kDefaultMs;
    return static_cast<unsigned>(value);
}

void CTimeStamp::setNow()
{
    GetPreciseTime(this);
}

bool CTimeStamp::setDate(int day, int month, int year, int hour, int minute, int second, int millisecond, bool utc)
{
    // The month must be tested before the day, because daysInMonth indexes its table with it.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    const int64_t us = fieldsToUs(year, month, day, hour, minute, second, millisecond);
    m_us = utc ? us : LocalToUtcUs(us, currentOffsetMs());
    return true;
}

void CTimeStamp::setFromCTime(std::time_t t)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return;
    setDate(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, 0, false);
}

std::time_t CTimeStamp::toCTime() const
{
    SystemTime rounded;
    // Half a second is added before the split so that a carry reaches the larger fields:
    // 23:59:59.600 becomes 00:00:00 of the next day.
    CTimeStamp r = fromUs(m_us + 500000);
    r.toLocalSystemTime(rounded);
    std::tm tm{};
    tm.tm_year = rounded.year - 1900;
    tm.tm_mon = rounded.month - 1;
    tm.tm_mday = rounded.day;
    tm.tm_hour = rounded.hour;
    tm.tm_min = rounded.minute;
    tm.tm_sec = rounded.second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void CTimeStamp::toLocalSystemTime(SystemTime& out, const CTimeStamp* other) const
{
    const int64_t us = other ? other->m_us : m_us;
    usToFields(us + offsetMsAt(us) * 1000, out);
}

int CTimeStamp::year() const
{
    SystemTime st;
    toLocalSystemTime(st);
    return st.year;
}

int CTimeStamp::month() const
{
    SystemTime st;
    toLocalSystemTime(st);
    return st.month;
}

int CTimeStamp::day() const
{
    SystemTime st;
    toLocalSystemTime(st);
    return st.day;
}

int CTimeStamp::hour() const
{
    SystemTime st;
    toLocalSystemTime(st);
    return st.hour;
}

int CTimeStamp::minute() const
{
    SystemTime st;
    toLocalSystemTime(st);
    return st.minute;
}

int CTimeStamp::second() const
{
    SystemTime st;
    toLocalSystemTime(st);
    return st.second;
}

int CTimeStamp::millisecond() const
{
    SystemTime st;
    toLocalSystemTime(st);
    return st.milliseconds;
}

int CTimeStamp::dayOfWeek() const
{
    SystemTime st;
    toLocalSystemTime(st);
    return st.dayOfWeek;
}

int64_t CTimeStamp::localOffsetMs() const
{
    return offsetMsAt(m_us);
}

void CTimeStamp::toLocal()
{
    m_us += offsetMsAt(m_us) * 1000;
}

void CTimeStamp::toUtc()
{
    m_us = LocalToUtcUs(m_us, currentOffsetMs());
}

int64_t CTimeStamp::elapsedMs(bool restart)
{
    // One reading ends this interval and, with restart, begins the next, so no time is lost
    // between them. The result is negative when the clock was set back past the stamp.
    const int64_t now = GetPreciseTime();
    const int64_t elapsed = (now - m_us) / 1000;
    if (restart)
        m_us = now;
    return elapsed;
}

CRefString CTimeStamp::formatFileName() const
{
    SystemTime st;
    toLocalSystemTime(st);
    // Largest unit first and zero-padded, so names with four-digit years sort by local time.
    return formatted("%04d_%02d_%02d_%02d_%02d_%02d_%03d", st.year, st.month, st.day, st.hour, st.minute, st.second,
                     st.milliseconds);
}

CRefString CTimeStamp::formatTime(bool withMilliseconds) const
{
    SystemTime st;
    toLocalSystemTime(st);
    if (withMilliseconds)
        return formatted("%02d:%02d:%02d.%03d", st.hour, st.minute, st.second, st.milliseconds);
    return formatted("%02d:%02d:%02d", st.hour, st.minute, st.second);
}

CRefString CTimeStamp::formatDate(int style) const
{
    // 0 keeps the current style, so the initial 0 cannot be set again; style 1 gives the same
    // day-first form.
    if (style != 0)
        g_dateStyle.store(style);
    SystemTime st;
    toLocalSystemTime(st);
    return formatDate(st.day, st.month, st.year);
}

CRefString CTimeStamp::formatDate(int day, int month, int year)
{
    if (g_dateStyle.load() == 2)
        return formatted("%02d/%02d/%04d", month, day, year);
    return formatted("%02d.%02d.%04d", day, month, year);
}

int CTimeStamp::dateStyle()
{
    return g_dateStyle.load();
}
