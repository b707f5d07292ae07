// Picture slot files: rings of slots over numbered data files, made by a
// generator here, opened through their ".cfg" file in all three forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "support/TestSupport.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/formats/SlotFileTrackAccess.h"
#include "tracks/drives/WinFile.h"

namespace slot_file_test {

namespace {

namespace fs = std::filesystem;

// Picture record number n with a little data that depends on n.
std::vector<uint8_t> pictureRecord(int64_t n)
{
    // The picture number, the second, the data length and the fill byte all follow n, so a read
    // from the wrong slot shows up when the bytes are compared. Picture 40000 gets second 40, 100
    // + 2 x 10 = 120 data bytes and fill byte 0xE0.
    recwrite::FixedHeader h;
    h.pictureNumber = static_cast<uint32_t>(n);
    h.second = static_cast<uint8_t>(n % 60);
    std::vector<uint8_t> data(100 + static_cast<size_t>(n % 7) * 10, static_cast<uint8_t>(0xE0 + n % 16));
    return recwrite::withData(recwrite::writeFixedHeader(h), data);
}

// The index is padded to six digits: base "Ring" with index 1 gives "Ring000001.dat".
std::string dataFileName(const std::string& base, int index, const char* suffix = ".dat")
{
    char number[16];
    std::snprintf(number, sizeof number, "%06d", index);
    return base + number + suffix;
}

// Writes picture records into their ring slots: picture n in slot n mod N,
// data file slot / P at (slot mod P) x K KB.
class RingGenerator {
public:
    RingGenerator(std::string base, int32_t kb, int32_t ringSize, const char* suffix = ".dat")
        : m_base(std::move(base)), m_kb(kb), m_ringSize(ringSize), m_suffix(suffix)
    {
    }

    void put(int64_t n)
    {
        const int64_t slot = n % m_ringSize;
        // Integer division counts whole slots only: 2090000 / 64 = 32656. The tests expect the
        // same number from GetSlotsPerFile, so both sides must keep the same rule.
        const int64_t perFile = 2090000 / m_kb;
        const std::string name = dataFileName(m_base, static_cast<int>(slot / perFile), m_suffix);
        const std::vector<uint8_t> record = pictureRecord(n);
        // Opening for both reading and writing keeps the slots already in the file but fails if
        // the file does not exist yet. The second open, for writing alone, then creates it; used
        // for every picture it would truncate the earlier ones away.
        std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
        if (!f.is_open())
            f.open(name, std::ios::out | std::ios::binary);
        // Seeking past the end is allowed and leaves a hole that reads as zeros, so slots can be
        // written in any order. The product is 64 bits wide because slot is.
        f.seekp((slot % perFile) * m_kb * 1024);
        f.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
    // Every slot of data file `index` up to `slots` (so its size counts them).
    void fill(int index, int64_t slots)
    {
        // resize_file throws on a missing file, so put() must have created it first. A record is
        // shorter than its slot, so without this the last slot would be incomplete: 12 slots of 2
        // KB need 24576 bytes. A count below the slots written would cut pictures off.
        fs::resize_file(dataFileName(m_base, index, m_suffix), static_cast<uintmax_t>(slots * m_kb * 1024));
    }

private:
    std::string m_base;
    int32_t m_kb;
    int32_t m_ringSize;
    // Kept as a pointer, not copied, so the text must outlive the generator; the tests pass
    // literals.
    const char* m_suffix;
};

// Builds the 12 bytes of the short form. The write position is stored plus one: 8 means position
// 7, so an unwrapped ring holds pictures 0 to 6. A stored 0 would mean a position before the start
// and is refused.
std::vector<uint8_t> shortForm(int32_t count, uint16_t kb, uint8_t wrapped, uint32_t writePlusOne, uint8_t ringStart)
{
    std::vector<uint8_t> b;
    ox::ByteWriter w(b);
    w.u32(static_cast<uint32_t>(count));
    w.u16(kb);
    w.u8(wrapped);
    w.u32(writePlusOne);
    w.u8(ringStart);
    return b;
}

// Builds the 5 bytes of the minimal form. It carries neither ring size nor slot size, so both must
// come out of the data files, which therefore have to be in place before Open.
std::vector<uint8_t> minimalForm(uint32_t value, uint8_t ringStart)
{
    std::vector<uint8_t> b;
    ox::ByteWriter w(b);
    w.u32(value);
    w.u8(ringStart);
    return b;
}

// The defaults give a form that opens. The refused cases start from them and change a field or
// two, so the refusal comes from that change.
struct ExtendedForm {
    int32_t count = 12;
    uint16_t kb = 2;
    int32_t user = 77;
    int32_t firstValue = 1, secondValue = 2;
    uint32_t word = 0x80000000u;
    std::string name = "Einfahrt";
    std::string controlText; // put into the long text at 130
};

std::vector<uint8_t> extendedForm(const ExtendedForm& e)
{
    // The zero fill ends each text with a zero byte. The helper below checks no lengths, so a text
    // has to end before the offset of the next one.
    std::vector<uint8_t> b(1328, 0);
    auto text = [&](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(at)); };
    text(0, "Anlage Nord");
    text(50, "Rekorder");
    text(80, e.name);
    text(130, e.controlText.empty() ? "Beschreibung" : e.controlText);
    // 18 names of 30 bytes fill offsets 550 to 1089, just before the numbers at 1092.
    for (size_t i = 0; i < 18; ++i)
        text(550 + 30 * i, "Kamera " + std::to_string(i));
    // This writer fills 28 bytes in place instead of appending to the vector: six 4-byte values
    // and two 2-byte values. The order of the calls is the layout.
    ox::ByteWriter w(b.data() + 1092, 28);
    w.i32(e.firstValue);
    w.i32(e.secondValue);
    w.u32(0);
    w.i32(e.count);
    w.u16(0);
    w.u16(e.kb);
    w.i32(e.user);
    w.u32(e.word);
    return b;
}

class SlotFile : public ::testing::Test {
protected:
    // Members are initialised in this order: base needs dir, and cfg needs base.
    oxtest::TempDir dir;
    std::string base = dir.file("Ring");
    std::string cfg = base + ".cfg";

    // Writes the configuration, opens the source on it and hands it to the track; an empty name
    // means Ring.cfg. The result is the track's answer alone, so callers can expect success or
    // refusal. The data files must already be there.
    bool open(CSlotFileTrackAccess& t, CWinFile& source, const std::vector<uint8_t>& config,
              const std::string& name = "")
    {
        const std::string file = name.empty() ? cfg : name;
        oxtest::writeFile(file, config);
        EXPECT_TRUE(source.Open(file.c_str(), CDataSource::eModeRead));
        return t.Open(&source, 0);
    }
    // Every picture of the range reads back as written.
    static void expectPictures(CSlotFileTrackAccess& t)
    {
        // The 64-bit counter can step past the largest 32-bit picture number without overflow.
        // With an empty range the loop checks nothing, so callers check the range themselves.
        for (int64_t n = t.GetFirst(); n <= t.GetLast(); ++n) {
            SCOPED_TRACE(n);
            // SetPosition counts from the first picture: in the range 5 to 16, picture 12 is
            // position 7, although it lies in slot 0 of the 12-slot ring.
            t.SetPosition(static_cast<int32_t>(n - t.GetFirst()));
            ASSERT_TRUE(t.ReadPicture());
            const std::vector<uint8_t> expected = pictureRecord(n);
            // The sizes must agree before the bytes are compared, since std::equal reads
            // expected.size() bytes from the track's buffer. A failed ASSERT leaves only this
            // function, not the calling test.
            ASSERT_EQ(static_cast<size_t>(t.GetLength()), expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.GetBuffer()));
            CPictureInfo info;
            ASSERT_EQ(info.parse(t.GetBuffer(), static_cast<size_t>(t.GetLength())), kPictureParsed);
            EXPECT_EQ(info.pictureNumber, static_cast<uint32_t>(n));
            // The header read reuses the buffer and must report 512 bytes, not the length left by
            // ReadPicture.
            ASSERT_TRUE(t.ReadHeader());
            EXPECT_EQ(t.GetLength(), 512);
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 512, t.GetBuffer()));
        }
    }
};

// What one configuration must yield over a 12-slot ring of 2 KB slots. first and last are both
// inclusive, and user is -1 for the forms that have no such field.
struct FormCase {
    const char* name;
    std::vector<uint8_t> config;
    CSlotFileTrackAccess::Form form;
    int32_t first, last, current;
    int32_t user;
    const char* entryName; // null: the configuration file's name
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlotFileForms : public SlotFile, public ::testing::WithParamInterface<FormCase> {};

TEST_P(SlotFileForms, OpenAndReadEveryPicture)
{
    const FormCase& c = GetParam();
    RingGenerator ring(base, 2, 12);
    for (int64_t n = c.first; n <= c.last; ++n)
        ring.put(n);
    // The minimal form takes its ring size from the file size, so the file has to span all 12
    // slots even when only three pictures were written.
    ring.fill(0, 12);

    CWinFile source;
    CSlotFileTrackAccess t;
    ASSERT_TRUE(open(t, source, c.config));
    EXPECT_EQ(t.GetForm(), c.form);
    EXPECT_EQ(t.GetRingSize(), 12);
    EXPECT_EQ(t.GetSlotKb(), 2);
    // 2090000 / 2 = 1045000 slots, so the 12 of this ring fit into one data file. The capacity
    // below is one slot, 2 x 1024 bytes.
    EXPECT_EQ(t.GetSlotsPerFile(), 1045000);
    EXPECT_EQ(t.GetDataFileCount(), 1);
    EXPECT_EQ(t.GetCapacity(), 2048);
    EXPECT_EQ(t.GetFirst(), c.first);
    EXPECT_EQ(t.GetLast(), c.last);
    EXPECT_EQ(t.GetCurrent(), c.current);
    EXPECT_EQ(t.GetUserData(), c.user);
    EXPECT_EQ(t.GetEntry().GetNumber(), -1);
    EXPECT_EQ(t.GetEntry().GetName(), c.entryName ? std::string(c.entryName) : cfg);
    // The position right after Open lies past the last picture: not read.
    if (c.current > c.last) {
        EXPECT_FALSE(t.ReadPicture());
    }
    expectPictures(t);
    CListCursor cursor;
    t.DescribeTo(cursor);
    EXPECT_EQ(cursor.GetOwner(), &t.GetEntry());
    EXPECT_EQ(cursor.GetCount(), 0);
}

// In the minimal form a 0 steps back from the ring start to its last slot: write position 11 of
// 12, hence pictures 0 to 10. A 4 gives position 3 and pictures 0 to 2. The wrapped byte alone
// does not move the range; only the ring start byte makes it begin at the write position.
const FormCase kForms[] = {
    {"Extended", extendedForm({}), CSlotFileTrackAccess::Form::eExtended, 0, 11, 12, 77, "Einfahrt"},
    {"ShortNotWrapped", shortForm(12, 2, 0, 8, 0), CSlotFileTrackAccess::Form::eShort, 0, 6, 7, -1, nullptr},
    {"ShortWrappedWithoutRingStart", shortForm(12, 2, 1, 8, 0), CSlotFileTrackAccess::Form::eShort, 0, 6, 7, -1,
     nullptr},
    // The ring covers the N pictures from the write position on.
    {"ShortRing", shortForm(12, 2, 1, 6, 1), CSlotFileTrackAccess::Form::eShort, 5, 16, 17, -1, nullptr},
    {"MinimalRing", minimalForm(6, 1), CSlotFileTrackAccess::Form::eMinimal, 5, 16, 17, -1, nullptr},
    {"MinimalFromTheStart", minimalForm(4, 0), CSlotFileTrackAccess::Form::eMinimal, 0, 2, 3, -1, nullptr},
    {"MinimalAtTheRingStart", minimalForm(0, 0), CSlotFileTrackAccess::Form::eMinimal, 0, 10, 11, -1, nullptr},
};
// kForms has to be defined above this line, because objects of one source file are initialised in
// order of definition. The names become part of the test names, so they must be unique and free of
// blanks.
INSTANTIATE_TEST_SUITE_P(Forms, SlotFileForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

TEST_F(SlotFile, NamesInCapitals)
{
    const std::string upperBase = dir.file("RING");
    RingGenerator ring(upperBase, 1, 4, ".DAT");
    for (int64_t n = 0; n < 3; ++n)
        ring.put(n);
    CWinFile source;
    CSlotFileTrackAccess t;
    // A stored 4 is write position 3, so pictures 0 to 2 are expected. On a case-sensitive file
    // system the reader finds them only by looking for ".DAT" beside a ".CFG" file.
    ASSERT_TRUE(open(t, source, shortForm(4, 1, 0, 4, 0), upperBase + ".CFG"));
    EXPECT_EQ(t.GetBaseName(), upperBase);
    EXPECT_EQ(t.GetPictureCount(), 3);
    expectPictures(t);
}

// With K = 64 each data file holds 32656 slots; picture 40000 of a
// 50000-slot ring lies in data file 1 at 7344 x 65536.
TEST_F(SlotFile, LargeSlotsSpreadOverTwoFiles)
{
    RingGenerator ring(base, 64, 50000);
    ring.put(0);
    ring.put(40000);
    CWinFile source;
    CSlotFileTrackAccess t;
    // 50001 is write position 50000, equal to the ring size, which is still accepted. The range is
    // then 0 to 49999, and SetPosition(40000) stays inside it although just two slots were
    // written.
    ASSERT_TRUE(open(t, source, shortForm(50000, 64, 0, 50001, 0)));
    EXPECT_EQ(t.GetSlotsPerFile(), 32656);
    EXPECT_EQ(t.GetDataFileCount(), 2);
    int32_t file = -1;
    int64_t offset = -1;
    ASSERT_TRUE(t.LocateSlot(40000, 65536, file, offset));
    EXPECT_EQ(file, 1);
    EXPECT_EQ(offset, 7344LL * 65536);
    t.SetPosition(40000);
    ASSERT_TRUE(t.ReadPicture());
    const std::vector<uint8_t> expected = pictureRecord(40000);
    ASSERT_EQ(static_cast<size_t>(t.GetLength()), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.GetBuffer()));
}

// The minimal form counts the pictures of full data files and the last one.
TEST_F(SlotFile, MinimalFormCountsOverFullFiles)
{
    // The 40000 here only keeps the generator from wrapping. The reader never sees it and must
    // arrive at its own ring size from the files.
    RingGenerator ring(base, 64, 40000);
    ring.put(0);
    // The picture in slot 1 lets the reader find the slot size: the next picture after slot 0
    // starts at 64 KB.
    ring.put(1);
    ring.put(32656);
    ring.fill(0, 32656); // 2090000 / 64: full (and sparse)
    ring.fill(1, 100);
    CWinFile source;
    CSlotFileTrackAccess t;
    ASSERT_TRUE(open(t, source, minimalForm(32660, 0)));
    EXPECT_EQ(t.GetSlotKb(), 64);
    // 32656 slots of the full file plus 100 of the last one. The stored 32660 is write position
    // 32659, which makes 32658 the last picture.
    EXPECT_EQ(t.GetRingSize(), 32756);
    EXPECT_EQ(t.GetDataFileCount(), 2);
    EXPECT_EQ(t.GetLast(), 32658);
    t.SetPosition(32656);
    ASSERT_TRUE(t.ReadPicture());
    const std::vector<uint8_t> expected = pictureRecord(32656);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.GetBuffer()));
    // A ring that fills its data file exactly needs no second one.
    fs::remove(dataFileName(base, 1));
    CWinFile source2;
    CSlotFileTrackAccess t2;
    // The ring now shrinks to the 32656 slots of data file 0. A stored 1 is write position 0, so
    // this form opens with no picture in its range.
    ASSERT_TRUE(open(t2, source2, minimalForm(1, 0)));
    EXPECT_EQ(t2.GetRingSize(), 32656);
    EXPECT_EQ(t2.GetDataFileCount(), 1);
}

// One setup that Open must turn down. reserved goes to Open as its second argument, and makeData
// false leaves the folder without data files.
struct RefusedCase {
    const char* name;
    std::vector<uint8_t> config;
    std::string fileName; // relative to the folder; empty: Ring.cfg
    int32_t reserved;
    bool makeData;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

// The common start, shortForm(12, 2, 0, 3, 0), means write position 2 and pictures 0 and 1, which
// are the two the test writes. The stored write positions 0 and 14 stand for -1 and 13, on either
// side of the accepted range for 12 slots.
std::vector<RefusedCase> refusedCases()
{
    std::vector<uint8_t> thirteen = shortForm(12, 2, 0, 3, 0);
    thirteen.push_back(0);
    ExtendedForm control;
    control.controlText = std::string("Zeile\x01");
    ExtendedForm bigSlots;
    bigSlots.kb = 129;
    ExtendedForm badWord;
    badWord.word = 1;
    ExtendedForm valuesDown;
    valuesDown.firstValue = 5;
    valuesDown.secondValue = 4;
    return {
        {"NotCfg", shortForm(12, 2, 0, 3, 0), "Ring.cgf", 0, true},
        {"OnlyTheExtension", shortForm(12, 2, 0, 3, 0), ".cfg", 0, true},
        {"ReservedNotZero", shortForm(12, 2, 0, 3, 0), "", 1, true},
        {"RingStartWithoutWrapped", shortForm(12, 2, 0, 3, 1), "", 0, true},
        {"SlotSizeZero", shortForm(12, 0, 0, 3, 0), "", 0, true},
        {"RingWithoutSlots", shortForm(0, 2, 0, 1, 0), "", 0, true},
        {"NegativeRing", shortForm(-5, 2, 0, 1, 0), "", 0, true},
        {"TooManyDataFiles", shortForm(0x7FFFFFFF, 128, 0, 1, 0), "", 0, true},
        {"ThirteenBytes", thirteen, "", 0, true},
        {"WritePositionBeforeTheStart", shortForm(12, 2, 0, 0, 0), "", 0, true},
        {"WritePositionPastTheRing", shortForm(12, 2, 0, 14, 0), "", 0, true},
        {"NoDataFile", shortForm(12, 2, 0, 3, 0), "", 0, false},
        {"MinimalWithoutDataFile", minimalForm(3, 0), "", 0, false},
        {"ExtendedTextWithControlCharacter", extendedForm(control), "", 0, true},
        {"ExtendedSlotsTooLarge", extendedForm(bigSlots), "", 0, true},
        {"ExtendedWordUnknown", extendedForm(badWord), "", 0, true},
        {"ExtendedValuesFalling", extendedForm(valuesDown), "", 0, true},
        {"SixBytes", std::vector<uint8_t>(6, 1), "", 0, true},
        {"Empty", {}, "", 0, true},
    };
}

class SlotFileRefused : public SlotFile, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SlotFileRefused, DoesNotOpen)
{
    const RefusedCase& c = GetParam();
    if (c.makeData) {
        RingGenerator ring(base, 2, 12);
        ring.put(0);
        ring.put(1);
    }
    const std::string name = c.fileName.empty() ? cfg : dir.file(c.fileName);
    // Written and opened here rather than through open(), which would pass 0 as the reserved
    // argument and could not try the nonzero case.
    oxtest::writeFile(name, c.config);
    CWinFile source;
    ASSERT_TRUE(source.Open(name.c_str(), CDataSource::eModeRead));
    CSlotFileTrackAccess t;
    EXPECT_FALSE(t.Open(&source, c.reserved));
    // After a refusal the caller still has an open source, and the track keeps no data files.
    EXPECT_TRUE(source.IsOpen());
    EXPECT_EQ(t.GetDataFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Configurations, SlotFileRefused, ::testing::ValuesIn(refusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(SlotFile, MinimalFormNeedsAPictureAtTheStart)
{
    // The file has a plausible size but no picture header at its start, so there is nothing to
    // measure slots from.
    oxtest::writeFile(dataFileName(base, 0), std::vector<uint8_t>(70 * 1024, 0x33));
    CWinFile source;
    CSlotFileTrackAccess t;
    EXPECT_FALSE(open(t, source, minimalForm(1, 0)));
    // A picture in slot 0 only, nothing at any later KB: no slot size.
    RingGenerator ring(base, 2, 12);
    // put() changes the existing file in place: the record covers the start of slot 0 and the 0x33
    // bytes behind it stay.
    ring.put(0);
    CWinFile source2;
    CSlotFileTrackAccess t2;
    EXPECT_FALSE(open(t2, source2, minimalForm(1, 0)));
}

// A slot whose data length runs past the slot is not handed out.
TEST_F(SlotFile, PictureLongerThanItsSlot)
{
    RingGenerator ring(base, 1, 4);
    ring.put(0);
    ring.put(1);
    std::vector<uint8_t> bytes = oxtest::readFile(dataFileName(base, 0));
    // Slot 1 starts at 1024, and its data length stands right behind the 512-byte header. A length
    // of 600 needs at least 512 + 600 = 1112 bytes, more than the 1024 of the slot.
    ox::ByteWriter(bytes.data() + 1024 + 512, 4).u32(600);
    oxtest::writeFile(dataFileName(base, 0), bytes);
    CWinFile source;
    CSlotFileTrackAccess t;
    ASSERT_TRUE(open(t, source, shortForm(4, 1, 0, 3, 0)));
    t.SetPosition(0);
    EXPECT_TRUE(t.ReadPicture());
    t.SetPosition(1);
    EXPECT_FALSE(t.ReadPicture());
    // The header alone lies within the slot, so it can still be read after the whole picture was
    // refused.
    EXPECT_TRUE(t.ReadHeader());
}

} // namespace

}  // namespace slot_file_test
