/*
 * Keeps a protocol of one connection in a text file, written through C stdio. open builds a file
 * name from prefix, name and unit and hands it to setLevel, which opens the file, notes a change
 * between two active levels in it and closes it for level None. logEvent and hexDump then format
 * their text and pass it on to write, which drops it while no file is open. The real on/off switch
 * is m_file: setLevel puts m_level back to None whenever it ends without a file.
 */
#include "lib_communication/net/SocketProtocolLog.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/kernel/Paths.h"

namespace {

const char* levelName(int32_t level)
{
    switch (level) {
    case CSocketProtocolLog::LevelNone:
        return "None";
    case CSocketProtocolLog::LevelShort:
        return "Short";
    case CSocketProtocolLog::LevelFull:
        return "Full";
    default:
        return "unknown";
    }
}

// Local date and time with milliseconds: "24.12.2006" and "13:05:09.123".
void localStamp(char (&date)[40], char (&time)[40])
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::snprintf(date, sizeof date, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    // The milliseconds are cut, not rounded: 123987654 ns prints as 123, so the field cannot reach
    // 1000.
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
}

std::string stampText()
{
    char date[40];
    char time[40];
    localStamp(date, time);
    return std::string(date) + " " + time;
}

// A multiple of kRowBytes, so a shortened dump is four complete rows.
constexpr int kShortDumpBytes = 64;
constexpr int kRowBytes = 16;

} // namespace

CSocketProtocolLog::CSocketProtocolLog() : m_prefix("Ox_Socket_Protocol_") {}

CSocketProtocolLog::~CSocketProtocolLog()
{
    // The closing line appears only when the log is destroyed with its file open;
    // setLevel(LevelNone) closes the file without it.
    if (m_file != nullptr) {
        writeText("Closing down.\r\n");
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void CSocketProtocolLog::write(const char* text, size_t length)
{
    // The length test matters to hexDump, which passes a null pointer with length 0 when a raw
    // dump has no data.
    if (m_file != nullptr && length > 0)
        std::fwrite(text, 1, length, m_file);
}

void CSocketProtocolLog::writeText(const char* text)
{
    write(text, std::strlen(text));
}

void CSocketProtocolLog::open(int32_t level, int32_t unit, const char* name)
{
    // None on a closed log changes nothing: no file name is made.
    if (level == LevelNone && m_level == LevelNone && m_file == nullptr)
        return;
    // The name becomes part of a file name in the data folder: no folders.
    std::string base = m_prefix.str();
    // A null name counts as empty. Name "a/b" with unit 7 gives
    // "Ox_Socket_Protocol_a_b_unit_0007.txt". While a file is already open the new name has no
    // effect, because setLevel keeps writing to the open one.
    for (const char* p = name != nullptr ? name : ""; *p != '\0'; ++p)
        base += *p == '/' ? '_' : *p;
    char fileName[260];
    std::snprintf(fileName, sizeof fileName, "%s_unit_%04d.txt", base.c_str(), unit);
    setLevel(level, fileName);
}

void CSocketProtocolLog::setLevel(int32_t level, const char* fileName)
{
    bool announced = false;
    if (m_level != LevelNone) {
        if (level == LevelNone) {
            // m_level is not touched here; the null m_file makes the check further down set it to
            // None.
            if (m_file != nullptr)
                std::fclose(m_file);
            m_file = nullptr;
        } else if (level != m_level) {
            writeText("\r\n###########################################################\r\n");
            char line[64];
            std::snprintf(line, sizeof line, "*** Switch to protocol level %s\r\n", levelName(level));
            writeText(line);
            writeText("###########################################################\r\n\r\n");
            announced = true;
        }
    }
    if (level != LevelNone && m_file == nullptr && fileName != nullptr && *fileName != '\0') {
        const std::string path = fileName[0] == '/' ? std::string(fileName) : oxp::dataFile(fileName);
        // Mode "wb" empties an existing file of the same name, so opening the same unit again
        // starts a new log.
        m_file = std::fopen(path.c_str(), "wb");
    }
    // Reached after closing, after a failed fopen and when no file name was given: without a file
    // the level must read None.
    if (m_file == nullptr) {
        m_level = LevelNone;
        return;
    }
    m_level = level;
    if (announced) {
        char date[40];
        char time[40];
        localStamp(date, time);
        logEvent("Start: %s %s\r\n\r\n", date, time);
    }
}

void CSocketProtocolLog::logEvent(const char* format, ...)
{
    if (m_file == nullptr)
        return;
    char message[4096];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 4095 characters. The leading marks and the time stamp are added
    // afterwards, so the cut cannot remove them.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    const std::string line = std::string("### ") + message + " (" + stampText() + ")\r\n\r\n";
    write(line.data(), line.size());
}

void CSocketProtocolLog::hexDump(const char* label, const void* data, int length)
{
    if (m_file == nullptr)
        return;
    char head[128];
    std::snprintf(head, sizeof head, " %d Bytes (%s):\r\n", length, stampText().c_str());
    writeText(label != nullptr ? label : "");
    writeText(head);

    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data or a length of zero or less dumps no bytes, though the head line still shows the
    // length that was passed in.
    const int available = bytes != nullptr && length > 0 ? length : 0;
    if (m_level == LevelRaw) {
        write(reinterpret_cast<const char*>(bytes), static_cast<size_t>(available));
        writeText("\n");
        return;
    }
    // With 100 bytes at LevelShort, shown is 64: four rows follow, then the note that 36 bytes are
    // left out.
    const int shown = m_level == LevelShort && available > kShortDumpBytes ? kShortDumpBytes : available;
    for (int offset = 0; offset < shown; offset += kRowBytes) {
        const int count = shown - offset < kRowBytes ? shown - offset : kRowBytes;
        char hex[64];
        // A full row takes 11 characters for the offset, 16 x 3 for the bytes and 1 for the gap
        // after the eighth: 60, which fits hex and equals the column width used below.
        int used = std::snprintf(hex, sizeof hex, "<%08X> ", static_cast<unsigned>(offset));
        char text[kRowBytes + 1];
        for (int i = 0; i < count; ++i) {
            const uint8_t b = bytes[offset + i];
            if (i == 8)
                hex[used++] = ' ';
            used += std::snprintf(hex + used, sizeof hex - static_cast<size_t>(used), "%02X ", b);
            // Control bytes become dots; a zero byte would otherwise end the text column early,
            // and a line feed would break the row.
            text[i] = b < 0x20 ? '.' : static_cast<char>(b);
        }
        text[count] = '\0';
        char row[128];
        const int rowLength = std::snprintf(row, sizeof row, "%-60s  %s\r\n", hex, text);
        write(row, static_cast<size_t>(rowLength));
    }
    if (shown < available) {
        char more[64];
        std::snprintf(more, sizeof more, "... [ %d Bytes follwing] ...\r\n", available - shown);
        writeText(more);
    }
    writeText("\r\n");
}
