// CSocketProtocolLog: the file text against a golden text, level switches and
// the off state.
#include <filesystem>
#include <gtest/gtest.h>
#include <cstdio>
#include <ctime>

#include "lib_communication/net/SocketProtocolLog.h"
#include "support/TestSupport.h"

namespace socket_protocol_log_test {

namespace {

// Converts byte by byte and keeps carriage returns and zero bytes, so the tests compare exactly
// what is in the file.
std::string readText(const std::filesystem::path& path)
{
    const std::vector<uint8_t> bytes = oxtest::readFile(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// The form of a time stamp: "24.12.2006 13:05:09.123" (d: digit).
constexpr char kStampForm[] = "dd.dd.dddd dd:dd:dd.ddd";
// Without the terminator: 10 characters of date, a space and 12 of time make 23.
constexpr size_t kStampLength = sizeof kStampForm - 1;

// Checks only the form, so 99.99.9999 would pass as a date. `at` must not exceed the text size,
// since the unsigned subtraction would wrap around.
bool isStampAt(const std::string& text, size_t at)
{
    if (text.size() - at < kStampLength)
        return false;
    for (size_t i = 0; i < kStampLength; ++i) {
        const char c = text[at + i];
        if (kStampForm[i] == 'd' ? (c < '0' || c > '9') : c != kStampForm[i])
            return false;
    }
    return true;
}

// Replaces every time stamp by "<T>".
std::string maskStamps(const std::string& text)
{
    std::string masked;
    for (size_t at = 0; at < text.size();) {
        // "(24.12.2006 13:05:09.123)" becomes "(<T>)": the opening bracket is copied alone, then
        // the 23 characters of the stamp are skipped in one go.
        if (isStampAt(text, at)) {
            masked += "<T>";
            at += kStampLength;
        } else {
            masked += text[at++];
        }
    }
    return masked;
}

const std::string kRule = "###########################################################";  // 59

// Walks subfolders too and lists folders as entries, so a stray directory shows up as well as a
// stray file.
std::vector<std::string> filesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    return names;
}

} // namespace

// One file takes an event and three dumps at the levels full, short and raw. The log's scope ends
// before the file is read, because its destruction writes the "Closing down." line.
TEST(SocketProtocolLog, GoldenText)
{
    static_assert(sizeof("###########################################################") == 60);
    oxtest::ScopedDataHome home;
    const auto path = home.path() / "Ox_Socket_Protocol__unit_0003.txt";
    {
        CSocketProtocolLog log;
        log.open(CSocketProtocolLog::LevelFull, 3, "");
        ASSERT_TRUE(log.isOpen());
        EXPECT_EQ(log.level(), 2);
        log.logEvent("Connect to %s:%d", "10.0.0.1", 5000);

        // 20 bytes fill one row of 16 and leave 4 for a second. 0x0A and 0x1F appear as dots in
        // the text column, while 0xE4 is written unchanged.
        const uint8_t sending[] = {'A', 'B', 0x0A, 0x1F, 0xE4, '0', '1', '2', '3', '4',
                                   '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e'};
        static_assert(sizeof sending == 20);
        log.hexDump("Sending", sending, sizeof sending);

        // With nullptr as the name, the log goes on in the same file and announces the new level
        // there.
        log.setLevel(CSocketProtocolLog::LevelShort, nullptr);
        uint8_t received[100];
        // Values 0x20 to 0x83. The short level shows the first 64 in four rows and reports the
        // other 36 as left out.
        for (int i = 0; i < 100; ++i)
            received[i] = static_cast<uint8_t>(0x20 + i);
        log.hexDump("Received", received, sizeof received);

        log.setLevel(CSocketProtocolLog::LevelRaw, nullptr);
        log.hexDump("Raw", "hello", 5);
    }
    // "\xE4" stands as a literal of its own because the hex escape would otherwise swallow the
    // digits after it. The 37 spaces pad the second row: 12 missing bytes at 3 characters each,
    // plus the gap in the middle of a row. The switch banner is closed like an event, hence its
    // second stamp.
    const std::string expected =
        "### Connect to 10.0.0.1:5000 (<T>)\r\n\r\n"
        "Sending 20 Bytes (<T>):\r\n"
        "<00000000> 41 42 0A 1F E4 30 31 32  33 34 35 36 37 38 39 61   AB..\xE4" "0123456789a\r\n"
        "<00000010> 62 63 64 65 " + std::string(37, ' ') + "  bcde\r\n"
        "\r\n"
        "\r\n" + kRule + "\r\n"
        "*** Switch to protocol level Short\r\n" +
        kRule + "\r\n\r\n"
        "### Start: <T>\r\n\r\n (<T>)\r\n\r\n"
        "Received 100 Bytes (<T>):\r\n"
        "<00000000> 20 21 22 23 24 25 26 27  28 29 2A 2B 2C 2D 2E 2F    !\"#$%&'()*+,-./\r\n"
        "<00000010> 30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F   0123456789:;<=>?\r\n"
        "<00000020> 40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F   @ABCDEFGHIJKLMNO\r\n"
        "<00000030> 50 51 52 53 54 55 56 57  58 59 5A 5B 5C 5D 5E 5F   PQRSTUVWXYZ[\\]^_\r\n"
        "... [ 36 Bytes follwing] ...\r\n"
        "\r\n"
        "\r\n" + kRule + "\r\n"
        "*** Switch to protocol level unknown\r\n" +
        kRule + "\r\n\r\n"
        "### Start: <T>\r\n\r\n (<T>)\r\n\r\n"
        "Raw 5 Bytes (<T>):\r\n"
        "hello\n"
        "Closing down.\r\n";
    EXPECT_EQ(maskStamps(readText(path)), expected);
}

TEST(SocketProtocolLog, RowsAtTheRowAndShortLimits)
{
    // Lengths around one row (16) and the short limit (64).
    const struct {
        // Rows are the shown bytes divided by 16, rounded up: 17 gives 2, and 65 gives 5 at the
        // full level. The short level shows at most 64 bytes, so 65 gives 4 rows and 1 byte left
        // out.
        int32_t level;
        int length;
        int rows;
        int leftOut;  // 0: no "follwing" line
    } cases[] = {
        {CSocketProtocolLog::LevelFull, 0, 0, 0},   {CSocketProtocolLog::LevelFull, 15, 1, 0},
        {CSocketProtocolLog::LevelFull, 16, 1, 0},  {CSocketProtocolLog::LevelFull, 17, 2, 0},
        {CSocketProtocolLog::LevelShort, 63, 4, 0}, {CSocketProtocolLog::LevelShort, 64, 4, 0},
        {CSocketProtocolLog::LevelShort, 65, 4, 1}, {CSocketProtocolLog::LevelFull, 65, 5, 0},
    };
    oxtest::ScopedDataHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " length " << c.length);
        std::vector<uint8_t> bytes(static_cast<size_t>(c.length), 0x41);
        {
            CSocketProtocolLog log;
            // Each case opens the same file name; this works because opening starts the file anew,
            // which the check for the header at position 0 confirms.
            log.open(c.level, 1, "rows");
            log.hexDump("Dump", bytes.data(), c.length);
        }
        const std::string text = readText(home.path() / "Ox_Socket_Protocol_rows_unit_0001.txt");
        int rows = 0;
        // Each row starts with "<" on a new line, and the header line stands before the first row,
        // so the search counts every row.
        for (size_t at = text.find("\r\n<"); at != std::string::npos; at = text.find("\r\n<", at + 1))
            ++rows;
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(text.find("Dump " + std::to_string(c.length) + " Bytes ("), 0u);
        const std::string more = "... [ " + std::to_string(c.leftOut) + " Bytes follwing] ...\r\n";
        // Without left-out bytes, the text searched for says 0 bytes, and it must not appear
        // either.
        EXPECT_EQ(text.find(more) != std::string::npos, c.leftOut != 0);
        EXPECT_NE(text.find("\r\n\r\nClosing down.\r\n"), std::string::npos);
    }
}

TEST(SocketProtocolLog, OffLogWritesNothing)
{
    oxtest::ScopedDataHome home;
    {
        CSocketProtocolLog log;
        EXPECT_EQ(log.level(), 0);
        // Calls on a log that was never opened must simply be dropped.
        log.logEvent("nothing %d", 1);
        log.hexDump("Sending", "abc", 3);
        // Giving a file name together with the level None must not create the file.
        log.setLevel(CSocketProtocolLog::LevelNone, "Ox_never.txt");
        EXPECT_FALSE(log.isOpen());
        log.open(CSocketProtocolLog::LevelNone, 4, "never");
        EXPECT_FALSE(log.isOpen());
        EXPECT_EQ(log.level(), 0);
    }
    // Looks at the whole data folder, so a file under any name would be noticed.
    EXPECT_TRUE(filesIn(home.path()).empty());
}

TEST(SocketProtocolLog, LevelZeroClosesTheFile)
{
    oxtest::ScopedDataHome home;
    const auto path = home.path() / "Ox_Socket_Protocol_rec_unit_0012.txt";
    CSocketProtocolLog log;
    log.open(CSocketProtocolLog::LevelFull, 12, "rec");
    log.logEvent("first");
    log.setLevel(CSocketProtocolLog::LevelNone, nullptr);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(log.level(), 0);
    log.logEvent("second");
    // Read while the log object still exists: closing by level leaves the file complete, and
    // without the "Closing down." line that destruction writes for an open log.
    EXPECT_EQ(maskStamps(readText(path)), "### first (<T>)\r\n\r\n");

    // Opening again starts a new file, without banner.
    log.open(CSocketProtocolLog::LevelShort, 12, "rec");
    log.logEvent("third");
    log.setLevel(CSocketProtocolLog::LevelShort, nullptr);  // same level: nothing to announce
    log.open(CSocketProtocolLog::LevelNone, 12, "rec");     // opening with None closes too
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(log.level(), 0);
    log.logEvent("fourth");
    // "first" is gone because the second open started the file anew, and "fourth" is missing
    // because the log was closed by then.
    EXPECT_EQ(maskStamps(readText(path)), "### third (<T>)\r\n\r\n");
}

TEST(SocketProtocolLog, FailedOpenLeavesTheLogOff)
{
    oxtest::ScopedDataHome home;
    CSocketProtocolLog log;
    // The folder "missing" doesn't exist and is not created, so opening the file fails.
    log.setLevel(CSocketProtocolLog::LevelFull, (home.path() / "missing" / "x.txt").c_str());
    EXPECT_FALSE(log.isOpen());
    // The level falls back to 0 instead of keeping the requested one, so level and open state
    // agree.
    EXPECT_EQ(log.level(), 0);
    log.logEvent("dropped");
}

TEST(SocketProtocolLog, FilesStayInTheDataFolder)
{
    oxtest::ScopedDataHome home;
    {
        CSocketProtocolLog log;
        // The slashes become underscores, which turns the name into a single file name part; the
        // dots stay, as they do no harm without a separator.
        log.open(CSocketProtocolLog::LevelFull, 7, "../up/and/away");
        ASSERT_TRUE(log.isOpen());
    }
    EXPECT_EQ(filesIn(home.path()), std::vector<std::string>{"Ox_Socket_Protocol_.._up_and_away_unit_0007.txt"});
}

TEST(SocketProtocolLog, LongEventIsCut)
{
    oxtest::ScopedDataHome home;
    {
        CSocketProtocolLog log;
        log.open(CSocketProtocolLog::LevelFull, 0, "long");
        // Longer than the 4095 characters that are kept of a message. The "### " prefix and the
        // stamp are added outside this limit, so a cut event still ends in the normal form.
        const std::string message(5000, 'm');
        log.logEvent("%s", message.c_str());
    }
    const std::string text = maskStamps(readText(home.path() / "Ox_Socket_Protocol_long_unit_0000.txt"));
    EXPECT_EQ(text, "### " + std::string(4095, 'm') + " (<T>)\r\n\r\nClosing down.\r\n");
}

TEST(SocketProtocolLog, StampIsTheLocalDateAndTime)
{
    oxtest::ScopedDataHome home;
    // The stamp must lie between this reading and the one after the log is closed.
    const time_t before = time(nullptr);
    {
        CSocketProtocolLog log;
        log.open(CSocketProtocolLog::LevelFull, 1, "stamp");
        log.logEvent("x");
    }
    const time_t after = time(nullptr);
    const std::string text = readText(home.path() / "Ox_Socket_Protocol_stamp_unit_0001.txt");
    // The stamp follows " (", hence the offset of 2 used from here on.
    const size_t open = text.find(" (");
    ASSERT_NE(open, std::string::npos) << text;
    ASSERT_TRUE(isStampAt(text, open + 2)) << text;
    tm fields{};
    ASSERT_EQ(std::sscanf(text.c_str() + open + 2, "%d.%d.%d %d:%d:%d", &fields.tm_mday, &fields.tm_mon,
                          &fields.tm_year, &fields.tm_hour, &fields.tm_min, &fields.tm_sec),
              6);
    // tm counts months from 0 and years from 1900, so 24.12.2006 becomes month 11 and year 106.
    fields.tm_mon -= 1;
    fields.tm_year -= 1900;
    // A negative value lets mktime find out itself whether daylight saving time applies; a fixed 0
    // could shift the result by an hour in summer.
    fields.tm_isdst = -1;
    const time_t stamped = mktime(&fields);
    // One second of slack on either side, since the milliseconds are not read and time() counts
    // whole seconds.
    EXPECT_GE(stamped, before - 1);
    EXPECT_LE(stamped, after + 1);
}

}  // namespace socket_protocol_log_test
