/*
 * Feeds picture records built byte by byte to CPictureInfo::parse and checks the result code and
 * the fields it leaves behind. Records come from the recwrite writers, some with one byte or
 * length spoiled afterwards, and mostly pass through parseBytes, which hands the parser a heap
 * copy of exactly the frame's size. Times are compared with values built through CTimeStamp, so
 * expectations follow the local time zone of the machine. Many tests parse several records into
 * one CPictureInfo, which works because a parse resets what the one before it read. A test that
 * looks at setupData has to call parse itself and keep its frame alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "core/data/TimeStamp.h"
#include "tracks/records/PictureInfo.h"

namespace picture_info_test {

using namespace recwrite;

namespace {

// Takes the characters without a terminating NUL, so "SNAKE" gives a frame of exactly five bytes.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Parses a temporary heap copy of the frame and returns the result code. The copy is gone on
// return, so whatever a test reads from info afterwards must not depend on the frame's memory.
int parseBytes(CPictureInfo& info, const std::vector<uint8_t>& frame)
{
    // An exact-size copy, so a read past the frame shows under the sanitizers.
    auto* copy = new uint8_t[frame.size() ? frame.size() : 1];
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes. The allocation above still has one byte then, so parse gets a real pointer with size
    // 0.
    if (!frame.empty())
        std::memcpy(copy, frame.data(), frame.size());
    int r = info.parse(copy, frame.size());
    // setupData points into the frame; tests that need it keep their own frame.
    info.setupData = nullptr;
    delete[] copy;
    return r;
}

// Expected time stamp for a local calendar time, in the unit of CTimeStamp::toMs. The check is
// EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a function
// that returns one.
int64_t localMs(int day, int month, int year, int hour, int minute, int second, int ms)
{
    CTimeStamp t;
    EXPECT_TRUE(t.setDate(day, month, year, hour, minute, second, ms, false));
    return t.toMs();
}

FixedHeader versionHeader(uint16_t version)
{
    FixedHeader h;
    h.version = version;
    return h;
}

// Variant 0 gives format word 0x0077 = 119 and variant 1 gives 0x0177 = 375, as the variant byte
// 39 is the high half of the word whose low half is the format code.
std::vector<uint8_t> fixedWithVersion(uint16_t version, uint8_t variant = 0)
{
    FixedHeader h = versionHeader(version);
    h.variant = variant;
    return writeFixedHeader(h);
}

// Flips one bit after the writer has stored its checksum. XOR with 0x40 changes the byte whatever
// its value was, so the frame is sure to differ. The position must lie inside the frame, as it is
// not checked.
std::vector<uint8_t> changedByte(std::vector<uint8_t> frame, size_t at)
{
    frame[at] ^= 0x40;
    return frame;
}

// Starts from the default old header, which parses, so a rejected record is due to the one change
// made. The parameter is a plain function pointer: the lambdas passed in must not capture
// anything.
std::vector<uint8_t> oldWith(void (*change)(OldHeader&))
{
    OldHeader h;
    change(h);
    return writeOldHeader(h);
}

std::vector<uint8_t> extWith(uint8_t formatCode, bool spoil = false)
{
    ExtHeader h;
    h.formatCode = formatCode;
    h.spoilCrc = spoil;
    return writeExtHeader(h);
}

// An INFO block whose second chunk promises more than it holds. The CMID chunk takes 12 bytes
// (tag, length, value), so the next tag goes to offset 12 and its length to offset 16. That length
// says 50, but the chunk data ends at offset 20.
std::vector<uint8_t> infoWithTruncatedChunk()
{
    std::vector<uint8_t> chunks;
    addChunkU32(chunks, "CMID", 7);
    chunks.resize(chunks.size() + 8, 0);
    ox::ByteWriter(chunks.data() + 12, 8).u32(ox::fourCC("CMNM"));
    ox::ByteWriter(chunks.data() + 16, 4).i32(50); // longer than what follows
    return writeInfoBlock(chunks);
}

} // namespace

// One case per header form and result code.
TEST(PictureInfo, ResultCodeOfEveryForm)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int result;
    };
    // Five bytes are one short of the shortest frame accepted: ShortFramesReadMissingBytesAsAbsent
    // parses the same signature from six bytes on.
    std::vector<uint8_t> almostSnake = bytes("SNAKE");
    // One byte less than the 512-byte header, so the form checks that need a whole header cannot
    // apply and the answer is kPictureNoHeader. One more blank turns it into a rejected old
    // header.
    std::vector<uint8_t> fiveHundredEleven(511, 0x20);
    std::vector<uint8_t> fiveHundredTwelve(512, 0x20); // format word 0x2020: old header, fails its checks
    std::vector<uint8_t> emptyInfo = {'I', 'N', 'F', 'O', 0, 0, 0, 0};
    std::vector<uint8_t> chunks;
    addChunkU32(chunks, "CMID", 3);
    // Old header cases sit on both sides of a limit where they can. By default the numbers are 10
    // <= 50 <= 90, so a first number of 51 or a last number of 49 just breaks the order. Changing
    // version byte 501 must give kPictureBadVersion and not a CRC mismatch, so the version is
    // judged first. Version 0 has no checksum over its header, which is why the same change at
    // byte 200 passes there and fails for version 1.
    const Case cases[] = {
        {"five bytes spelling part of SNAKE", almostSnake, kPictureTooShort},
        {"SNAKE frame", writeSnake(1, 2), kPictureParsed},
        {"511 bytes of something else", fiveHundredEleven, kPictureNoHeader},
        {"512 bytes of blanks", fiveHundredTwelve, kPictureOldHeaderInvalid},
        {"fixed header version 0", fixedWithVersion(0), kPictureParsed},
        {"fixed header version 0, variant 1 (375)", fixedWithVersion(0, 1), kPictureParsed},
        {"fixed header version 1", fixedWithVersion(1), kPictureParsed},
        {"fixed header version 1, byte 200 changed", changedByte(fixedWithVersion(1), 200), kPictureCrcMismatch},
        {"fixed header version 1, byte 0 changed", changedByte(fixedWithVersion(1), 0), kPictureCrcMismatch},
        {"fixed header version 1, version byte changed", changedByte(fixedWithVersion(1), 501), kPictureBadVersion},
        {"fixed header version 0, byte 200 changed", changedByte(fixedWithVersion(0), 200), kPictureParsed},
        {"fixed header version 2", fixedWithVersion(2), kPictureBadVersion},
        {"fixed header version 2, variant 1", fixedWithVersion(2, 1), kPictureBadVersion},
        {"old header", writeOldHeader(OldHeader()), kPictureParsed},
        {"old header, month 13", oldWith([](OldHeader& h) { h.month = 13; }), kPictureOldHeaderInvalid},
        {"old header, month 12", oldWith([](OldHeader& h) { h.month = 12; }), kPictureParsed},
        {"old header, first above picture number", oldWith([](OldHeader& h) { h.firstNumber = 51; }),
         kPictureOldHeaderInvalid},
        {"old header, picture number above last", oldWith([](OldHeader& h) { h.lastNumber = 49; }),
         kPictureOldHeaderInvalid},
        {"old header, picture type 2", oldWith([](OldHeader& h) { h.pictureType = 2; }), kPictureOldHeaderInvalid},
        {"old header, year 1969", oldWith([](OldHeader& h) { h.yearSince1900 = 69; }), kPictureOldHeaderInvalid},
        {"old header, year 1970", oldWith([](OldHeader& h) { h.yearSince1900 = 70; }), kPictureParsed},
        {"old header, hour 24", oldWith([](OldHeader& h) { h.hour = 24; }), kPictureOldHeaderInvalid},
        {"old header, minute 60", oldWith([](OldHeader& h) { h.minute = 60; }), kPictureOldHeaderInvalid},
        {"old header, second 60", oldWith([](OldHeader& h) { h.second = 60; }), kPictureOldHeaderInvalid},
        {"old header, day 32", oldWith([](OldHeader& h) { h.day = 32; }), kPictureOldHeaderInvalid},
        {"old header, day and month 0", oldWith([](OldHeader& h) { h.day = 0; h.month = 0; }), kPictureParsed},
        {"extended MPEG-2", extWith('2'), kPictureParsed},
        {"extended MPEG-4", extWith('4'), kPictureParsed},
        {"extended H.264", extWith('h'), kPictureParsed},
        {"extended MJPEG", extWith('j'), kPictureParsed},
        {"extended, CRC spoiled", extWith('h', true), kPictureCrcMismatch},
        {"extended, byte 511 changed", changedByte(extWith('4'), 511), kPictureCrcMismatch},
        {"extended, byte 4 changed (outside its CRC)", changedByte(extWith('4'), 4), kPictureParsed},
        {"INFO block", writeInfoBlock(chunks), kPictureParsed},
        {"INFO block without chunks", emptyInfo, kPictureParsed},
        {"INFO block with a truncated chunk", infoWithTruncatedChunk(), kPictureBadInfoBlock},
    };
    for (const Case& c : cases) {
        // Names the record in a failure message, since the cases share one EXPECT line.
        SCOPED_TRACE(c.name);
        CPictureInfo info;
        EXPECT_EQ(parseBytes(info, c.frame), c.result);
    }
    CPictureInfo info;
    // Called directly because parseBytes never passes a null pointer. The size of 512 shows that
    // the pointer is checked for itself and not just the length.
    EXPECT_EQ(info.parse(nullptr, 512), kPictureNoFrame);
}

// Version 0 carries the full set of fixed fields but no values and no flag bits. The header texts
// come out as UTF-8, while textBlock keeps the record's own bytes.
TEST(PictureInfo, FixedHeaderVersion0Fields)
{
    FixedHeader h;
    h.version = 0;
    h.variant = 1;
    h.deviceName = "Rec\x81"; // CP850 0x81 is u with diaeresis
    h.cameraName = "Eingang";
    h.infoText = "Info line";
    h.freeText = "free \x84text";
    h.modified = 1;
    h.flags = 5;
    h.dataCrc = 0xDEADBEEF;
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, writeFixedHeader(h)), kPictureParsed);
    EXPECT_TRUE(info.hasVersionHeader);
    EXPECT_FALSE(info.isExtended);
    EXPECT_TRUE(info.isVariant1);
    EXPECT_FALSE(info.isVariant0);
    // 375 is 0x0177: variant 1 in the high byte and format code 0x77 in the low byte.
    EXPECT_EQ(info.formatWord, 375);
    EXPECT_EQ(info.formatCode, 0x77);
    EXPECT_EQ(info.version, 0);
    EXPECT_EQ(info.day, 5);
    EXPECT_EQ(info.month, 3);
    // The header stores years since 1900, and the default of 124 gives 2024.
    EXPECT_EQ(info.year, 2024);
    EXPECT_EQ(info.hour, 12);
    EXPECT_EQ(info.second, 1);
    EXPECT_EQ(info.millisecond, 250);
    EXPECT_EQ(info.timeMs, localMs(5, 3, 2024, 12, 0, 1, 250));
    EXPECT_EQ(info.pictureNumber, 100u);
    EXPECT_EQ(info.firstNumber, 1u);
    EXPECT_EQ(info.lastNumber, 200u);
    EXPECT_EQ(info.cameraNumber, 3);
    EXPECT_EQ(info.deviceName, "Rec\xC3\xBC");
    EXPECT_EQ(info.cameraName, "Eingang");
    EXPECT_EQ(info.infoLine, "Info line");
    EXPECT_STREQ(reinterpret_cast<const char*>(info.textBlock.data()), "free \x84text"); // raw CP850
    EXPECT_EQ(info.getExtraData(), info.textBlock.data());
    EXPECT_EQ(info.width, 704);
    EXPECT_EQ(info.height, 576);
    EXPECT_EQ(info.dataCrc, 0xDEADBEEFu);
    EXPECT_TRUE(info.modified);
    EXPECT_TRUE(info.modifiedInHeader);
    EXPECT_EQ(info.flags, 5);
    // The byte 5 has bits 0 and 2 set and is still kept in flags above.
    EXPECT_FALSE(info.flagBit0); // version 0 does not read the flag bits
    EXPECT_EQ(info.valueCount, 0);
}

// A count above 32 is treated as no values at all and not cut down to 32. The writer stores 32
// values in each case and only the count differs, so a reader that ignored the count would show
// up.
TEST(PictureInfo, FixedHeaderVersion1ValuesAndFlags)
{
    struct Case {
        uint16_t count;
        int expected;
    };
    for (Case c : {Case{0, 0}, Case{3, 3}, Case{32, 32}, Case{33, 0}}) {
        SCOPED_TRACE(c.count);
        FixedHeader h;
        for (uint32_t i = 0; i < 32; ++i)
            h.values.push_back(1000 + i);
        // A count of 0 also takes effect here, because the writer treats 0xFFFF and not 0 as "not
        // set".
        h.valueCountOverride = c.count;
        // Binary 101, so bits 0 and 2 are both expected to be read.
        h.flags = 5;
        CPictureInfo info;
        ASSERT_EQ(parseBytes(info, writeFixedHeader(h)), kPictureParsed);
        EXPECT_EQ(info.valueCount, c.expected);
        for (int i = 0; i < c.expected; ++i)
            EXPECT_EQ(info.values[i], 1000u + i);
        EXPECT_TRUE(info.flagBit2);
        EXPECT_TRUE(info.flagBit0);
    }
}

// Only bit 2 of a version-1 header's flags asks the print to leave out its
// table; every other form leaves it clear, and each parse starts it afresh.
TEST(PictureInfo, PrintTableFlagComesFromBit2OfAVersion1Header)
{
    // Flag bytes are picked around bit 2, which has the value 4: 3 sets the two bits below it, and
    // 0xFB sets everything except it.
    auto fixed = [](uint16_t version, uint8_t flags) {
        FixedHeader h = versionHeader(version);
        h.flags = flags;
        return writeFixedHeader(h);
    };
    std::vector<uint8_t> chunks;
    addChunkU32(chunks, "CMID", 3);
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        bool suppressed;
    } cases[] = {
        {"version 1, flags 4", fixed(1, 4), true},
        {"version 1, flags 0xFF", fixed(1, 0xFF), true},
        {"version 1, flags 3", fixed(1, 3), false},
        {"version 1, flags 0xFB", fixed(1, 0xFB), false},
        {"version 0, flags 4", fixed(0, 4), false},
        {"old header", writeOldHeader(OldHeader()), false},
        {"extended", extWith('h'), false},
        {"INFO block", writeInfoBlock(chunks), false},
        {"SNAKE frame", writeSnake(1, 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPictureInfo info;
        // Sets the flag first through a record known to set it. Without this step a case expecting
        // false would pass even if the second parse left the field untouched.
        ASSERT_EQ(parseBytes(info, fixed(1, 4)), kPictureParsed);
        ASSERT_TRUE(info.suppressPrintTable);
        ASSERT_EQ(parseBytes(info, c.frame), kPictureParsed);
        EXPECT_EQ(info.suppressPrintTable, c.suppressed);
        // A copy carries it, as the picture outputs hand their information on.
        CPictureInfo copy;
        copy = info;
        EXPECT_EQ(copy.suppressPrintTable, c.suppressed);
    }
}

// Texts are cut at 31 and 71 CP850 bytes and at the end of their field; the
// cut counts bytes of the record, not of the UTF-8 result.
TEST(PictureInfo, TextLimitsCountCp850Bytes)
{
    FixedHeader h;
    h.version = 0;
    h.cameraName = std::string(40, '\x82');  // e acute: two UTF-8 bytes each
    h.deviceName = std::string(21, 'D');     // fills the field; byte 37 follows
    h.modified = 1;                          // ... and is not part of the name
    h.infoText = std::string(80, 'i');
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, writeFixedHeader(h)), kPictureParsed);
    // 31 characters of two bytes each, so 62 bytes of UTF-8. A cut at 31 bytes after conversion
    // would leave 15 characters and half of another.
    std::string e;
    for (int i = 0; i < 31; ++i)
        e += "\xC3\xA9";
    EXPECT_EQ(info.cameraName, e);
    EXPECT_EQ(info.deviceName, std::string(21, 'D'));
    EXPECT_EQ(info.infoLine, std::string(71, 'i'));

    ExtHeader x;
    x.cameraName = std::string(30, 'c');
    x.deviceName = std::string(22, 'd'); // runs into the camera name field
    ASSERT_EQ(parseBytes(info, writeExtHeader(x)), kPictureParsed);
    EXPECT_EQ(info.cameraName, std::string(30, 'c'));
    EXPECT_EQ(info.deviceName, std::string(22, 'd'));
    // 30 characters came through whole above, and 32 lose the last one, which pins the limit at
    // 31.
    x.cameraName = std::string(32, 'c');
    ASSERT_EQ(parseBytes(info, writeExtHeader(x)), kPictureParsed);
    EXPECT_EQ(info.cameraName, std::string(31, 'c'));
}

// The old form has no version, milliseconds, data checksum or camera name, so these must come out
// as false, 0 or empty and not as bytes that happen to lie there.
TEST(PictureInfo, OldHeaderFields)
{
    OldHeader h;
    h.modified = 2; // only 1 counts
    h.infoText = "old info";
    h.freeText = "old text";
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, writeOldHeader(h)), kPictureParsed);
    EXPECT_FALSE(info.hasVersionHeader);
    EXPECT_TRUE(info.isVariant0);
    EXPECT_TRUE(info.flagBit0);
    EXPECT_FALSE(info.modified);
    EXPECT_EQ(info.millisecond, 0);
    EXPECT_EQ(info.dataCrc, 0u);
    EXPECT_EQ(info.cameraNumber, 2);
    EXPECT_EQ(info.pictureNumber, 50u);
    EXPECT_EQ(info.firstNumber, 10u);
    EXPECT_EQ(info.lastNumber, 90u);
    EXPECT_EQ(info.pictureType, 1);
    // First number 10 is below 65536, so its high half is 0. A larger first number would show up
    // here as a nonzero format word.
    EXPECT_EQ(info.formatWord, 0); // the high half of the first number
    EXPECT_EQ(info.deviceName, "OLDDEV");
    EXPECT_TRUE(info.cameraName.empty());
    EXPECT_EQ(info.infoLine, "old info");
    EXPECT_STREQ(reinterpret_cast<const char*>(info.textBlock.data()), "old text");
    EXPECT_EQ(info.timeMs, localMs(17, 6, 1999, 8, 30, 45, 0));
    // A checksum means nothing without a version header.
    EXPECT_FALSE(info.isModified(1234));

    // The same header with the value 1 in the modified byte, so the rejected 2 above is known to
    // be due to the value and not to the position.
    h.modified = 1;
    ASSERT_EQ(parseBytes(info, writeOldHeader(h)), kPictureParsed);
    EXPECT_TRUE(info.modified);
}

// ---- tagged info list of a version-1 header ----

namespace {
// Puts a tagged list into a version-1 header, where infoKind 2 makes the reader take byte 129 as a
// list and not as text. The bytes include the end item, and together they must stay within the 200
// bytes the header has room for.
std::vector<uint8_t> headerWithList(const ListWriter& list)
{
    FixedHeader h;
    h.infoKind = 2;
    h.infoList = list.bytes();
    return writeFixedHeader(h);
}
}

// The line follows the order of the items in the list, while infoTexts is sorted by tag: 12345
// comes first in the line although 678 is the smaller tag.
TEST(PictureInfo, InfoListLineAndTexts)
{
    ListWriter list;
    list.addText(12345, "AB").addText(678, "CD");
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, headerWithList(list)), kPictureParsed);
    EXPECT_EQ(info.infoLine, "AB CD");
    ASSERT_EQ(info.infoTexts.size(), 2u);
    EXPECT_EQ(info.infoTexts.at(678), "CD");
    EXPECT_EQ(info.infoTexts.at(12345), "AB");
    // Each item is 4 bytes of length and tag plus 2 letters and a NUL, so 7 bytes, and two items
    // make 14. The 4-byte end item is not counted.
    EXPECT_EQ(info.extraSize, 14);
    EXPECT_TRUE(info.hasExtraTags);
    EXPECT_EQ(info.getExtraDataSize(), 14);
    std::vector<uint8_t> raw = list.bytes();
    // Compares 18 bytes, the 14 of the items and the end item behind them, so the end item must
    // still be present in the data handed out.
    EXPECT_EQ(std::memcmp(info.getExtraData(), raw.data(), raw.size()), 0);
    std::map<int, std::string> copy;
    info.CopyTo(copy);
    EXPECT_EQ(copy, info.infoTexts);
}

TEST(PictureInfo, InfoListHiddenTagsDuplicatesAndCut)
{
    ListWriter list;
    // Tag 10010 adds nothing to the line but gets an entry with empty text. The second text of tag
    // 5 does appear in the line, although the map keeps just the first.
    list.addText(10010, "hidden").addText(5, "one").addText(5, "again").addText(6, "\x8E" "rger");
    list.add(7, nullptr, 0); // no data: skipped
    // Longer than the room left, so the line has to end inside this text.
    list.addText(8, std::string(70, 'x'));
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, headerWithList(list)), kPictureParsed);
    // "one again \x8Erger" is 15 CP850 bytes; a blank and 55 x fill it to 71.
    EXPECT_EQ(info.infoLine, "one again \xC3\x84rger " + std::string(55, 'x'));
    EXPECT_EQ(info.infoTexts.at(10010), "");
    EXPECT_EQ(info.infoTexts.at(5), "one"); // the first entry of a tag stays
    EXPECT_EQ(info.infoTexts.at(6), "\xC3\x84rger");
    EXPECT_EQ(info.infoTexts.count(7), 0u);
}

// Station data is nested three deep: tag 10040 holds lists of tag 2020, which hold the station
// number (2042) and coded texts (2173). Two texts of one group are joined into one line with the
// station number in front.
TEST(PictureInfo, StationLines)
{
    ListWriter station;
    station.addU16(2042, 3).addCodeText(2173, 1, "North").addCodeText(2173, 2, "Gate");
    // Codes 1 and 2 end up under key 20000 and codes 6 and 7 under 20005. The third text of a
    // group, code 8, is dropped, and code 11 stands alone, so key 20010 gets no entry.
    station.addCodeText(2173, 6, "East").addCodeText(2173, 7, "Door").addCodeText(2173, 8, "ignored");
    station.addCodeText(2173, 11, "only one text");
    ListWriter stations;
    stations.addList(2020, station);
    ListWriter list;
    list.addList(10040, stations).addText(9, "after");
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, headerWithList(list)), kPictureParsed);
    // The leading blank is expected: a station line brings its own separator even at the start of
    // the line.
    EXPECT_EQ(info.infoLine, " Station 3: North Gate Station 3: East Door after");
    EXPECT_EQ(info.infoTexts.at(20000), "Station 3: North Gate");
    EXPECT_EQ(info.infoTexts.at(20005), "Station 3: East Door");
    EXPECT_EQ(info.infoTexts.count(20010), 0u);
    EXPECT_EQ(info.infoTexts.count(10040), 0u);
}

// The items are read in order, and a text is used only if the station number has already been
// seen. Here the number follows the texts, so neither the line nor the map gets anything.
TEST(PictureInfo, StationTextNeedsStationFirst)
{
    ListWriter station;
    station.addCodeText(2173, 1, "North").addCodeText(2173, 2, "Gate").addU16(2042, 4);
    ListWriter stations;
    stations.addList(2020, station);
    ListWriter list;
    list.addList(10040, stations);
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, headerWithList(list)), kPictureParsed);
    EXPECT_EQ(info.infoLine, "");
    EXPECT_TRUE(info.infoTexts.empty());
}

TEST(PictureInfo, InfoListThatCannotBeAttached)
{
    FixedHeader h;
    h.infoKind = 2;
    h.infoList = {0, 0, 0, 0, 3, 0, 1, 0}; // an item of tag 0 and length 0 first
    CPictureInfo info;
    // A list that cannot be used does not fail the record. The header still parses and just has no
    // texts and no tags.
    ASSERT_EQ(parseBytes(info, writeFixedHeader(h)), kPictureParsed);
    EXPECT_EQ(info.infoLine, "");
    EXPECT_TRUE(info.infoTexts.empty());
    EXPECT_FALSE(info.hasExtraTags);
}

// Called directly on a list of its own, the reader stays inside it.
TEST(PictureInfo, ParseInfoTagsOnShortList)
{
    ListWriter list;
    list.addText(42, "short");
    std::vector<uint8_t> bytes = list.bytes();
    CPictureInfo info;
    ASSERT_TRUE(info.parseInfoTags(bytes.data(), bytes.size()));
    EXPECT_EQ(info.infoLine, "short");
    // "short" with its NUL is 6 bytes, plus 4 of length and tag. The end item is again left out.
    EXPECT_EQ(info.extraSize, 10);
    // An item whose length runs past the list ends it.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 7);
    CPictureInfo other;
    EXPECT_TRUE(other.parseInfoTags(cut.data(), cut.size()));
    EXPECT_EQ(other.infoLine, "");
    EXPECT_FALSE(other.parseInfoTags(nullptr, 0));
}

// ---- extended header ----

TEST(PictureInfo, ExtendedHeaderFields)
{
    ExtHeader h;
    h.formatCode = '4';
    h.variant = 1;
    h.version = 3;
    h.dataCrc = 77;
    h.dataOffset = 1000;
    h.tableOffset = 600;
    h.listOffset = 700;
    h.listLength = 4;
    h.camera = 9;
    h.sourceValue = 0x11223344;
    h.pictureType = 2;
    h.frameCount = 12;
    h.pictureNumber = 5;
    h.auxValue = 99;
    h.gopPosition = 0x0102030405060708ull;
    h.firstNumber = 1;
    h.lastNumber = 9;
    h.dataBase = 0x1122334455667788ull;
    h.dataLength = 300;
    h.values = {4, 5, 6};
    h.setup = {1, 2, 3, 4, 5};
    h.zoneSeconds = -7200;
    std::vector<uint8_t> frame = writeExtHeader(h);
    // Grows the 512-byte header to 1000 bytes so that the list at offset 700 lies inside the
    // frame. The added bytes are not part of the header's checksum. The vector must have its final
    // size before parse, since growing it later could move the memory setupData points to.
    frame.resize(1000, 0);
    // Written low byte first, this value gives 00 00 FF FF.
    ox::ByteWriter(frame.data() + 700, 4).u32(0xFFFF0000u); // end item

    CPictureInfo info;
    // Parsed straight from frame, not through parseBytes, because setupData is compared with an
    // address inside it below.
    ASSERT_EQ(info.parse(frame.data(), frame.size()), kPictureParsed);
    EXPECT_TRUE(info.isExtended);
    EXPECT_TRUE(info.hasVersionHeader);
    EXPECT_TRUE(info.isVariant1);
    EXPECT_EQ(info.version, 3);
    EXPECT_EQ(info.formatCode, '4');
    // Variant 1 above format code '4', which is 0x34.
    EXPECT_EQ(info.formatWord, 0x0134);
    EXPECT_EQ(info.dataCrc, 77u);
    EXPECT_EQ(info.dataOffset, 1000);
    EXPECT_EQ(info.tableOffset, 600);
    EXPECT_EQ(info.listOffset, 700);
    EXPECT_EQ(info.listLength, 4);
    EXPECT_EQ(info.cameraNumber, 9);
    EXPECT_EQ(info.sourceValue, 0x11223344u);
    EXPECT_EQ(info.pictureType, 2);
    EXPECT_EQ(info.frameCount, 12u);
    EXPECT_EQ(info.pictureNumber, 5u);
    EXPECT_EQ(info.auxValue, 99u);
    EXPECT_EQ(info.gopPosition, 0x0102030405060708ull);
    EXPECT_EQ(info.firstNumber, 1u);
    EXPECT_EQ(info.lastNumber, 9u);
    EXPECT_EQ(info.dataBase, 0x1122334455667788ull);
    EXPECT_EQ(info.dataLength, 300u);
    EXPECT_EQ(info.valueCount, 3);
    EXPECT_EQ(info.values[2], 6u);
    EXPECT_EQ(info.zoneSeconds, -7200);
    EXPECT_EQ(info.setupData, frame.data() + 286);
    EXPECT_EQ(info.setupLength, 5);
    EXPECT_EQ(info.deviceName, "EXTDEV");
    EXPECT_EQ(info.cameraName, "ExtCam");
    // Fixed values of the form.
    EXPECT_EQ(info.width, 352);
    EXPECT_EQ(info.height, 288);
    EXPECT_EQ(info.flags, 1);
    EXPECT_TRUE(info.flagBit0);
    EXPECT_FALSE(info.modified);
    // A list of only the end item is no tagged data.
    EXPECT_EQ(info.extraList.length(), 4);
    EXPECT_FALSE(info.hasExtraTags);
    EXPECT_EQ(info.getExtraDataSize(), 4);
    EXPECT_EQ(info.getExtraData(), info.extraList.data());
}

// The override field replaces the data length as soon as it is not 0. At 0 the ordinary length of
// 300 stands.
TEST(PictureInfo, ExtendedDataLengthOverride)
{
    ExtHeader h;
    h.dataLength = 300;
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, writeExtHeader(h)), kPictureParsed);
    EXPECT_EQ(info.dataLength, 300u);
    h.dataLengthOverride = 301;
    ASSERT_EQ(parseBytes(info, writeExtHeader(h)), kPictureParsed);
    EXPECT_EQ(info.dataLength, 301u);
}

TEST(PictureInfo, ExtendedTimeLessZoneAndOneHour)
{
    ExtHeader h;
    h.timeMs1970 = 1709640001250ull;
    h.zoneSeconds = 3600;
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, writeExtHeader(h)), kPictureParsed);
    // The stored time counts milliseconds from 1970 and timeMs counts from 1601, which is
    // 11644473600000 ms earlier. The zone of 3600 seconds and one further hour are taken off:
    // 1709640001250 - 7200000 + 11644473600000 = 13354106401250.
    const int64_t expected = 1709640001250LL - 3600000 - 3600000 + 11644473600000LL;
    EXPECT_EQ(info.timeMs, expected);
    SystemTime st;
    // The calendar fields are checked against a conversion made here, so the test holds in any
    // time zone. Only the milliseconds can be written as a number, because zones do not shift
    // them.
    CTimeStamp(expected).toLocalSystemTime(st);
    EXPECT_EQ(info.year, st.year);
    EXPECT_EQ(info.day, st.day);
    EXPECT_EQ(info.hour, st.hour);
    EXPECT_EQ(info.millisecond, 250);

    // A time no calendar holds keeps its value but no calendar fields.
    h.timeMs1970 = 0x7FFFFFFFFFFFFF00ull;
    ASSERT_EQ(parseBytes(info, writeExtHeader(h)), kPictureParsed);
    EXPECT_EQ(info.year, 0);
    EXPECT_EQ(info.getTimeText(), "");
}

// Fields of an extended header that point outside the frame count as absent.
TEST(PictureInfo, ExtendedListAndSetupCheckedAgainstFrame)
{
    struct Case {
        const char* name;
        uint16_t listOffset, listLength;
        size_t frameSize;
        int expectedListLength;
    };
    // A list counts only if offset plus length does not exceed the frame size: 516 + 4 = 520 just
    // fits, and 517 + 4 = 521 does not, which leaves it empty and not shortened.
    const Case cases[] = {
        {"list inside the frame", 512, 8, 520, 8},
        {"list ending at the frame's end", 516, 4, 520, 4},
        {"list one byte past the end", 517, 4, 520, 0},
        {"list offset past the end", 600, 0, 520, 0},
        {"list offset at the end, empty", 520, 0, 520, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtHeader h;
        h.listOffset = c.listOffset;
        h.listLength = c.listLength;
        std::vector<uint8_t> frame = writeExtHeader(h);
        frame.resize(c.frameSize, 0xAA);
        CPictureInfo info;
        ASSERT_EQ(parseBytes(info, frame), kPictureParsed);
        EXPECT_EQ(info.extraList.length(), c.expectedListLength);
        // Four bytes are just an end item, so tags are assumed only from a longer list. The filler
        // bytes here are no real items, which shows that the length decides.
        EXPECT_EQ(info.hasExtraTags, c.expectedListLength > 4);
    }

    // The setup area holds 72 bytes. A length above that means no setup at all, so 73 gives 0 and
    // not 72.
    for (uint16_t setupLength : {72, 73, 1000}) {
        SCOPED_TRACE(setupLength);
        ExtHeader h;
        h.setup.assign(72, 9);
        h.setupLengthOverride = setupLength;
        CPictureInfo info;
        ASSERT_EQ(parseBytes(info, writeExtHeader(h)), kPictureParsed);
        EXPECT_EQ(info.setupLength, setupLength <= 72 ? setupLength : 0);
    }
}

// ---- SNAKE and INFO ----

TEST(PictureInfo, SnakeFrame)
{
    CPictureInfo info;
    int64_t before = NowMs();
    ASSERT_EQ(parseBytes(info, writeSnake(0x01020304, 0xA0B0C0D0)), kPictureParsed);
    int64_t after = NowMs();
    EXPECT_TRUE(info.isSnake);
    EXPECT_TRUE(info.flagBit0);
    EXPECT_TRUE(info.isVariant0);
    EXPECT_FALSE(info.hasVersionHeader);
    EXPECT_EQ(info.snakeValue1, 0x01020304u);
    EXPECT_EQ(info.snakeValue2, 0xA0B0C0D0u);
    EXPECT_GE(info.timeMs, before);
    EXPECT_LE(info.timeMs, after);
    EXPECT_EQ(info.formatCode, 0x77); // a 13-byte frame has no format word
}

// Short frames: what is not there reads as 0.
TEST(PictureInfo, ShortFramesReadMissingBytesAsAbsent)
{
    struct Case {
        size_t length;
        uint32_t value1, value2;
        uint8_t formatCode;
    };
    std::vector<uint8_t> full = writeSnake(0x11111111, 0x22222222);
    full.resize(40, 0);
    full[38] = 'h';
    full[39] = 1;
    // The values occupy bytes 5 to 8 and 9 to 12, so they need 9 and 13 bytes; a value that is
    // only partly there reads as 0, not as a fragment. The format code sits at byte 38: up to 37
    // bytes it keeps 0x77, at 38 it reads as 0, and from 39 on it is the 'h' in the frame.
    const Case cases[] = {
        {6, 0, 0, 0x77},            {8, 0, 0, 0x77},  {9, 0x11111111, 0, 0x77}, {12, 0x11111111, 0, 0x77},
        {13, 0x11111111, 0x22222222, 0x77}, {37, 0x11111111, 0x22222222, 0x77},
        {38, 0x11111111, 0x22222222, 0},    {39, 0x11111111, 0x22222222, 'h'}, {40, 0x11111111, 0x22222222, 'h'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        CPictureInfo info;
        ASSERT_EQ(parseBytes(info, std::vector<uint8_t>(full.begin(), full.begin() + c.length)), kPictureParsed);
        EXPECT_EQ(info.snakeValue1, c.value1);
        EXPECT_EQ(info.snakeValue2, c.value2);
        EXPECT_EQ(info.formatCode, c.formatCode);
    }
}

// Numbers in chunks can be wider than the fields that receive them, and the low part is kept:
// 0x1234 becomes camera 0x34, 0x00050002 becomes type 2 and 0x100000007 becomes first number 7.
TEST(PictureInfo, InfoBlockFields)
{
    std::vector<uint8_t> chunks;
    const int64_t time = localMs(1, 2, 2023, 3, 4, 5, 600);
    // The TIME chunk is stored in the unit of toMs and taken over unchanged, with no zone or epoch
    // correction as in the extended header.
    addChunkU64(chunks, "TIME", static_cast<uint64_t>(time));
    addChunkU32(chunks, "CMID", 0x1234);
    // The literal is split because "d" is a hex digit and would otherwise be read as part of the
    // escape before it.
    addChunkText(chunks, "CMNM", "Kamera S\xC3\xBC" "d");    // UTF-8: kept
    // A lone 0x84 can only continue a UTF-8 sequence, so the text is not valid UTF-8. In CP850 it
    // is a with diaeresis, which comes out as C3 A4.
    addChunkText(chunks, "DVSN", "Ger\x84t");                 // not UTF-8: read as CP850
    addChunkU32(chunks, "PTYP", 0x00050002);
    addChunkU32(chunks, "VSTD", 1);
    addChunkU64(chunks, "FPNR", 0x100000007ull);
    addChunkU64(chunks, "LPNR", 70);
    addChunkU64(chunks, "APNR", 17);
    addChunk(chunks, "DTYP", "MPG4", 4);
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, writeInfoBlock(chunks)), kPictureParsed);
    EXPECT_EQ(info.timeMs, time);
    EXPECT_EQ(info.year, 2023);
    EXPECT_EQ(info.hour, 3);
    EXPECT_EQ(info.millisecond, 600);
    EXPECT_EQ(info.cameraNumber, 0x34);
    EXPECT_EQ(info.cameraName, "Kamera S\xC3\xBC" "d");
    EXPECT_EQ(info.deviceName, "Ger\xC3\xA4t");
    EXPECT_EQ(info.pictureType, 2);
    EXPECT_EQ(info.firstNumber, 7u);
    EXPECT_EQ(info.lastNumber, 70u);
    EXPECT_EQ(info.pictureNumber, 17u);
    EXPECT_TRUE(info.isMpegFamily);
    EXPECT_TRUE(info.flagBit0);
    EXPECT_TRUE(info.flagBit2);
    EXPECT_EQ(info.width, 768);
    EXPECT_EQ(info.height, 576);
}

// The data type must match in all its characters and in length: "MPG" is too short and "MPG44" too
// long. Chunks that are absent leave the defaults 0xFF for the camera and 0xFFFF for the picture
// type.
TEST(PictureInfo, InfoBlockDefaultsAndDataTypes)
{
    struct Case {
        std::string dataType;
        bool mpeg;
    };
    for (const Case& c : {Case{"MPG2", true}, Case{"MJPG", true}, Case{"DCFM", true}, Case{"H264", false},
                          Case{"MPG", false}, Case{"MPG44", false}}) {
        SCOPED_TRACE(c.dataType);
        std::vector<uint8_t> chunks;
        addChunk(chunks, "DTYP", c.dataType.data(), c.dataType.size());
        // The time takes 8 bytes. With 4 the chunk is passed over without an error and the current
        // time is used, hence the comparison with the clock reading below.
        addChunk(chunks, "TIME", "1234", 4); // wrong size: not taken
        CPictureInfo info;
        int64_t before = NowMs();
        ASSERT_EQ(parseBytes(info, writeInfoBlock(chunks)), kPictureParsed);
        EXPECT_EQ(info.isMpegFamily, c.mpeg);
        EXPECT_GE(info.timeMs, before);
        EXPECT_EQ(info.cameraNumber, 0xFF);
        EXPECT_EQ(info.pictureType, 0xFFFF);
        EXPECT_EQ(info.pictureNumber, 0u);
        EXPECT_TRUE(info.cameraName.empty());
        EXPECT_EQ(info.width, 768);
    }
}

TEST(PictureInfo, InfoBlockLengthCheckedAgainstFrame)
{
    std::vector<uint8_t> chunks;
    addChunkU32(chunks, "CMID", 5);
    addChunkText(chunks, "CMNM", std::string(40, 'n'));
    std::vector<uint8_t> block = writeInfoBlock(chunks);
    CPictureInfo info;

    // The length says more than the frame holds; the whole chunks there count.
    std::vector<uint8_t> longer = block;
    // Overwrites the length word behind "INFO". The reader has to limit it to the bytes that are
    // really there.
    ox::ByteWriter(longer.data() + 4, 4).u32(100000);
    ASSERT_EQ(parseBytes(info, longer), kPictureParsed);
    EXPECT_EQ(info.cameraNumber, 5);
    EXPECT_EQ(info.cameraName, std::string(31, 'n'));

    // Cut inside the name chunk: the chunk is incomplete.
    std::vector<uint8_t> cut(longer.begin(), longer.end() - 10);
    EXPECT_EQ(parseBytes(info, cut), kPictureBadInfoBlock);

    // No room for the length word at all: an empty block.
    EXPECT_EQ(parseBytes(info, bytes("INFO\x01\x02")), kPictureParsed);
}

// ---- the rest of the interface ----

TEST(PictureInfo, ModifiedFlagAndChecksum)
{
    FixedHeader h;
    h.dataCrc = 5;
    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, writeFixedHeader(h)), kPictureParsed);
    EXPECT_FALSE(info.isModified(0));
    EXPECT_FALSE(info.isModified(5));
    EXPECT_TRUE(info.isModified(6));
    info.setModified(true);
    EXPECT_TRUE(info.isModified(0));
    EXPECT_TRUE(info.isModified(5));
    info.setModified(false);
    EXPECT_FALSE(info.isModified(5));

    h.dataCrc = 0;
    ASSERT_EQ(parseBytes(info, writeFixedHeader(h)), kPictureParsed);
    EXPECT_FALSE(info.isModified(6)); // no checksum in the header

    h.modified = 1;
    ASSERT_EQ(parseBytes(info, writeFixedHeader(h)), kPictureParsed);
    // The flag came from the header this time, and setModified(false) does not take it back. With
    // both checksums 0, the header's flag is the only thing that can make isModified true.
    info.setModified(false);
    EXPECT_TRUE(info.modified);
    EXPECT_TRUE(info.isModified(0));
}

// getTimeText needs only timeMs, so no record is parsed first. It also stores its result in
// timeText.
TEST(PictureInfo, TimeText)
{
    CPictureInfo info;
    info.timeMs = localMs(5, 3, 2024, 12, 0, 1, 250);
    // Called on a temporary object yet meant to affect info, so the date format is shared by all
    // time stamps and stays set for tests that run later.
    CTimeStamp().formatDate(1); // day.month.year, whatever another test chose
    EXPECT_EQ(info.getTimeText(), "05.03.2024  12:00:01.250");
    EXPECT_EQ(info.timeText, "05.03.2024  12:00:01.250");
    // A parse leaves the last text alone.
    ASSERT_EQ(parseBytes(info, writeSnake(1, 2)), kPictureParsed);
    EXPECT_EQ(info.timeText, "05.03.2024  12:00:01.250");
}

// Each parse replaces the whole information.
TEST(PictureInfo, ParseStartsAfresh)
{
    ListWriter list;
    list.addText(12345, "AB").addText(678, "CD");
    ExtHeader h;
    std::vector<uint8_t> listBytes = list.bytes();
    h.listOffset = 512;
    // 18 bytes including the end item. The list is appended right behind the 512-byte header,
    // which is where listOffset points.
    h.listLength = static_cast<uint16_t>(listBytes.size());
    h.values = {1, 2};
    std::vector<uint8_t> frame = writeExtHeader(h);
    frame.insert(frame.end(), listBytes.begin(), listBytes.end());

    CPictureInfo info;
    ASSERT_EQ(parseBytes(info, headerWithList(list)), kPictureParsed);
    ASSERT_EQ(parseBytes(info, frame), kPictureParsed);
    EXPECT_TRUE(info.hasExtraTags);
    // The extended header attaches the list without turning it into texts, so anything found here
    // would be left over from the first parse.
    EXPECT_TRUE(info.infoTexts.empty());
    EXPECT_EQ(info.infoLine, "");
    ASSERT_EQ(parseBytes(info, writeSnake(1, 2)), kPictureParsed);
    EXPECT_FALSE(info.isExtended);
    EXPECT_FALSE(info.hasExtraTags);
    EXPECT_EQ(info.extraList.length(), 0);
    EXPECT_EQ(info.valueCount, 0);
    EXPECT_TRUE(info.cameraName.empty());
    // Copies are independent.
    CPictureInfo copy = info;
    copy.infoTexts[1] = "x";
    EXPECT_TRUE(info.infoTexts.empty());
}

}  // namespace picture_info_test
