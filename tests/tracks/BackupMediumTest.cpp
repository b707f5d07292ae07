// The backup medium structures read from memory images: disk labels, track
// records, information blocks, directory copies and the grouping of disks
// into volumes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BackupSetWriter.h"
#include "core/data/Crc.h"
#include "core/data/TimeStamp.h"
#include "support/TestSupport.h"
#include "tracks/drives/BackupMedium.h"

namespace backup_medium_test {

using namespace oxbackup;
namespace bw = backupwrite;

namespace {

// Stands in for a drive by serving reads from a byte vector it owns. A read succeeds completely or
// fails without touching the buffer.
class MemoryDrive : public IBackupDrive {
public:
    explicit MemoryDrive(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool readAt(int64_t position, void* buffer, size_t count) override
    {
        // The count is compared with the bytes left instead of being added to the position, so a
        // huge count cannot wrap around. In a 16384-byte image, 400 bytes at 16000 are refused
        // because only 384 remain.
        if (position < 0 || static_cast<uint64_t>(position) > m_bytes.size() ||
            count > m_bytes.size() - static_cast<size_t>(position))
            return false;
        std::memcpy(buffer, m_bytes.data() + position, count);
        return true;
    }
    int64_t size() const override { return static_cast<int64_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

// Berlin time as a POSIX rule: UTC + 1, and UTC + 2 in summer. Tests that compare label times set
// it for their own duration.
constexpr char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";

int64_t utcMs(int year, int month, int day, int hour, int minute, int second)
{
    CTimeStamp t;
    EXPECT_TRUE(t.setDate(day, month, year, hour, minute, second, 0, true));
    return t.toMs();
}

// A valid label for the first disk of a two-disk volume. The second entry starts at sector 400,
// where the first one's 400 sectors end, and the label's own identifiers repeat those of entry
// one.
bw::Label twoEntryLabel()
{
    bw::Label l;
    l.idA = 0x1111;
    l.idB = 1;
    l.entries = {{1, 0, 0x1111, 1, 512, 0, 400}, {1, 0, 0x2222, 2, 512, 400, 300}};
    return l;
}

// The label sits at byte 8192 of an otherwise zero image of 16384 bytes, which leaves room for its
// full 1024 bytes.
std::vector<uint8_t> labelDisk(const std::vector<uint8_t>& label)
{
    std::vector<uint8_t> disk(16384, 0);
    bw::put(disk, 8192, label);
    return disk;
}

// ---------------------------------------------------------------------------
// Disk labels

struct LabelCase {
    const char* what;
    // Applied to a fresh valid label before it is written, so its checks are computed over the
    // changed values and only the changed property decides the result.
    std::function<void(bw::Label&)> change;
    LabelResult expected;
    int entries; // when labelled
};

class LabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTest, ReadsOrRefuses)
{
    const LabelCase& c = GetParam();
    bw::Label l = twoEntryLabel();
    c.change(l);
    MemoryDrive drive(labelDisk(bw::writeLabel(l)));
    BackupDiskRecord disk;
    EXPECT_EQ(readDiskLabel(drive, 7, disk), c.expected) << c.what;
    // The drive number is filled in even when the label is refused. The other fields are compared
    // only for a labelled disk.
    EXPECT_EQ(disk.driveNumber, 7);
    if (c.expected == LabelResult::eLabelled) {
        EXPECT_EQ(disk.entryCount, c.entries) << c.what;
        EXPECT_EQ(disk.entries.size(), static_cast<size_t>(c.entries)) << c.what;
        EXPECT_EQ(disk.setNameUtf8(), "Sicherung 7") << c.what;
        EXPECT_EQ(disk.idA, l.idA);
        EXPECT_EQ(disk.idB, l.idB);
    }
}

// Entries of `n` for the limits of the entry area; the disk's own entry first.
void manyEntries(bw::Label& l, int n)
{
    // Identifiers stay distinct and the parts adjoin: entry 2 gets 0x1113 and 3 and starts at
    // sector 20.
    l.entries.clear();
    for (int i = 0; i < n; ++i)
        l.entries.push_back({0, 0, static_cast<uint16_t>(0x1111 + i), static_cast<uint16_t>(1 + i), 512,
                             static_cast<uint64_t>(i) * 10, 10});
}

// The limits follow from a label of 1024 bytes with 32-byte entries. In the full form they start
// at byte 64, so 30 entries end at 64 + 30 * 32 = 1024; the short form starts 32 bytes earlier and
// fits 31. The last case fails on size: 2^60 sectors of 512 bytes are 2^69 bytes, more than a
// signed 64-bit offset holds.
const LabelCase kLabelCases[] = {
    {"full form, wide entries", [](bw::Label&) {}, LabelResult::eLabelled, 2},
    {"short form", [](bw::Label& l) { l.shortForm = true; }, LabelResult::eLabelled, 2},
    {"full form, narrow entries of 22 bytes",
     [](bw::Label& l) {
         l.format = 0;
         l.entrySize = 22;
     },
     LabelResult::eLabelled, 2},
    {"narrow entries of 21 bytes",
     [](bw::Label& l) {
         // One byte below the smallest narrow entry, which is 22 bytes. For wide entries the
         // smallest size is 28.
         l.format = 0;
         l.entrySize = 21;
     },
     LabelResult::eNotBackup, 0},
    {"wide entries of 28 bytes", [](bw::Label& l) { l.entrySize = 28; }, LabelResult::eLabelled, 2},
    {"wide entries of 27 bytes", [](bw::Label& l) { l.entrySize = 27; }, LabelResult::eNotBackup, 0},
    {"no entries", [](bw::Label& l) { l.countOverride = 0; }, LabelResult::eNotBackup, 0},
    {"no entry for this disk", [](bw::Label& l) { l.idB = 3; }, LabelResult::eNotBackup, 0},
    {"entry with identifier A of another disk", [](bw::Label& l) { l.idA = 0x2222; }, LabelResult::eNotBackup, 0},
    {"30 entries end at byte 1024", [](bw::Label& l) { manyEntries(l, 30); }, LabelResult::eLabelled, 30},
    {"31 entries run past the label",
     [](bw::Label& l) {
         // Only 30 entries are really written and the count field alone claims one more. A 31st
         // would end at byte 1056.
         manyEntries(l, 30);
         l.countOverride = 31;
     },
     LabelResult::eNotBackup, 0},
    {"short form: 31 entries end at byte 1024",
     [](bw::Label& l) {
         l.shortForm = true;
         manyEntries(l, 31);
     },
     LabelResult::eLabelled, 31},
    {"short form: 32 entries run past the label",
     [](bw::Label& l) {
         l.shortForm = true;
         manyEntries(l, 31);
         // The same trick for the short form: 32 + 32 * 32 = 1056, again 32 bytes past the label.
         l.countOverride = 32;
     },
     LabelResult::eNotBackup, 0},
    {"part beyond any volume",
     [](bw::Label& l) { l.entries[1].firstSector = uint64_t{1} << 60; },
     LabelResult::eNotBackup, 0},
};

INSTANTIATE_TEST_SUITE_P(Backup, LabelTest, ::testing::ValuesIn(kLabelCases),
                         oxtest::CaseNames());

TEST(BackupLabel, EntryWithBrokenCheckMakesNoBackupMedium)
{
    std::vector<uint8_t> label = bw::writeLabel(twoEntryLabel());
    // The second entry starts at 64 + 32, and its sector count is at byte 20 of the entry.
    label[64 + 32 + 20] ^= 0x40; // second entry's sector count
    // Keep the label's own check right, so only the entry's check fails.
    const uint16_t crc = CCrc16(0x8005, 0, 0).compute(label.data() + 2, 1022);
    // The check covers bytes 2 to 1023 and is stored low byte first in the two bytes before them.
    label[0] = static_cast<uint8_t>(crc);
    label[1] = static_cast<uint8_t>(crc >> 8);
    MemoryDrive drive(labelDisk(label));
    BackupDiskRecord disk;
    EXPECT_EQ(readDiskLabel(drive, 0, disk), LabelResult::eNotBackup);
}

TEST(BackupLabel, FieldsAndLocalTime)
{
    oxtest::ScopedTimeZone zone(kBerlin);
    bw::Label l = twoEntryLabel();
    l.setName = "Wochenende \x81"; // CP850 u with diaeresis
    l.year = 2024;
    l.month = 7;
    l.day = 14;
    l.hour = 3;
    l.minute = 4;
    l.second = 5;
    // A sector size that differs from the first entry's shows that each entry's offsets are scaled
    // with its own size: 400 * 4096 = 1638400, not 400 * 512.
    l.entries[1].sectorSize = 4096;
    MemoryDrive drive(labelDisk(bw::writeLabel(l)));
    BackupDiskRecord disk;
    ASSERT_EQ(readDiskLabel(drive, 2, disk), LabelResult::eLabelled);
    EXPECT_TRUE(disk.labelled);
    EXPECT_EQ(disk.setNameUtf8(), "Wochenende \xC3\xBC");
    EXPECT_EQ(disk.labelTime.toMs(), utcMs(2024, 7, 14, 1, 4, 5)); // summer time: UTC + 2
    ASSERT_EQ(disk.entries.size(), 2u);
    EXPECT_EQ(disk.entries[1].idA, 0x2222);
    EXPECT_EQ(disk.entries[1].firstByte, 400 * 4096);
    EXPECT_EQ(disk.entries[1].length, 300 * 4096);
    EXPECT_EQ(disk.entries[1].sectorSize, 4096);
    // The entries describe parts far larger than this image and the label is accepted all the
    // same: reading it does not compare them with the size of the drive.
    EXPECT_EQ(disk.driveSize, 16384);
}

TEST(BackupLabel, WrongMaskGivesAnotherName)
{
    MemoryDrive drive(labelDisk(bw::writeLabel(twoEntryLabel(), kLabelMask ^ 0x20)));
    BackupDiskRecord disk;
    // A wrong mask does not make the label invalid. It is still recognised, and only the decoded
    // name comes out different.
    ASSERT_EQ(readDiskLabel(drive, 0, disk), LabelResult::eLabelled);
    EXPECT_NE(disk.setNameUtf8(), "Sicherung 7");
}

TEST(BackupLabel, UnlabelledDriveIsOneDiskCoveringTheDrive)
{
    std::vector<uint8_t> bytes(kDiskDataStart + 5 * 512, 0x33);
    MemoryDrive drive(bytes);
    BackupDiskRecord disk;
    // An unlabelled drive has no stored time and receives the current one. Taking the clock before
    // and after the call brackets it without assuming how long the call takes.
    const int64_t before = NowMs();
    ASSERT_EQ(readDiskLabel(drive, 4, disk), LabelResult::eUnlabelled);
    EXPECT_FALSE(disk.labelled);
    EXPECT_EQ(disk.entryCount, 1);
    ASSERT_EQ(disk.entries.size(), 1u);
    // The single entry has zero identifiers and spans what lies behind kDiskDataStart, here 5
    // sectors, counted from volume offset 0.
    EXPECT_EQ(disk.entries[0], (BackupLabelEntry{0, 0, 0, 0, 0, 5 * 512, 512}));
    EXPECT_EQ(disk.setNameUtf8(), "");
    EXPECT_GE(disk.labelTime.toMs(), before);
    EXPECT_LE(disk.labelTime.toMs(), NowMs());
}

TEST(BackupLabel, DriveTooSmallForALabelIsNoBackupMedium)
{
    // One byte short of a complete label at 8192. The result is eNotBackup and not eUnlabelled, so
    // such a drive is not offered as one plain disk.
    MemoryDrive drive(std::vector<uint8_t>(8192 + 1023, 0));
    BackupDiskRecord disk;
    EXPECT_EQ(readDiskLabel(drive, 0, disk), LabelResult::eNotBackup);
}

// ---------------------------------------------------------------------------
// Track records and information blocks

TEST(BackupRecord, PictureCountIsSlotsWhenWrappedElseWritePosition)
{
    oxtest::ScopedTimeZone zone(kBerlin);
    bw::Record r;
    r.slotCount = 100;
    r.writePosition = 37;
    r.firstSector = 8;
    r.sectorCount = 800;
    r.name = "Einfahrt";
    // The two values differ only in bit 1, which marks a wrapped track. With it set all 100 slots
    // hold pictures; without it only the 37 before the write position do.
    for (uint32_t flags : {0x21u, 0x23u}) {
        r.flags = flags;
        const auto bytes = bw::writeRecord(r);
        ASSERT_EQ(recordForm(bytes.data()), RecordForm::eOld);
        BackupTrackEntry e;
        ASSERT_TRUE(recordToEntry(bytes.data(), RecordForm::eOld, e));
        EXPECT_EQ(e.pictureCount, (flags & 2) ? 100 : 37);
        EXPECT_EQ(e.firstByte, 8 * 512);
        EXPECT_EQ(e.length, 800 * 512);
        EXPECT_EQ(e.nameUtf8(), "Einfahrt");
        EXPECT_EQ(e.startTimeMs, utcMs(2024, 3, 5, 13, 7, 9));
        EXPECT_EQ(e.rawRecordLength, 96);
        // The entry keeps the record's bytes exactly as they were read, next to the decoded
        // fields.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), e.rawRecord.begin()));
    }
}

TEST(BackupRecord, HeaderBytes)
{
    struct Case {
        uint8_t a, b;
        int flagBit, number, kind;
    };
    // Kind is byteA less one. Bit 7 of byteB is the flag and its low six bits are the number, so
    // 0x85 gives 1 and 5, and bit 6 of 0x40 shows up in neither. With byteA 1 the number reads as
    // 0 although the low bits hold 5.
    const Case cases[] = {{4, 0x85, 1, 5, 3}, {1, 0x85, 1, 0, 0}, {4, 0x3F, 0, 63, 3}, {2, 0x40, 0, 0, 1}};
    for (const Case& c : cases) {
        bw::Record r;
        r.version = 6;
        r.byteA = c.a;
        r.byteB = c.b;
        r.slotCount = 1;
        const auto bytes = bw::writeRecord(r);
        ASSERT_EQ(recordForm(bytes.data()), RecordForm::eNew);
        BackupTrackEntry e;
        ASSERT_TRUE(recordToEntry(bytes.data(), RecordForm::eNew, e));
        EXPECT_EQ(e.flagBit, c.flagBit);
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.byteA, c.a);
        EXPECT_EQ(e.byteB, c.b);
    }
}

TEST(BackupRecord, FormsAndRanges)
{
    struct Case {
        const char* what;
        // Runs before the record is written, so its check matches the changed values.
        std::function<void(bw::Record&)> change;
        // Runs on the finished bytes, so the check no longer matches unless the byte lies outside
        // what it covers.
        std::function<void(std::vector<uint8_t>&)> spoil;
        RecordForm form;
        bool good;
    };
    // Two stages are told apart here. recordForm judges the version and the check, while
    // recordToEntry judges the values, so a count that is too large still has a good form but
    // gives no entry. Version 7 fails in the first stage even with a correct check.
    const Case cases[] = {
        {"version 3", [](bw::Record&) {}, nullptr, RecordForm::eOld, true},
        {"version 4", [](bw::Record& r) { r.version = 4; }, nullptr, RecordForm::eOld, true},
        {"version 5", [](bw::Record& r) { r.version = 5; }, nullptr, RecordForm::eNew, true},
        {"version 3 with a broken byte", [](bw::Record&) {}, [](auto& b) { b[40] ^= 1; }, RecordForm::eBad, false},
        {"version 3, byte 94 is not checked", [](bw::Record&) {}, [](auto& b) { b[94] ^= 1; }, RecordForm::eOld,
         true},
        {"version 5 with a broken byte", [](bw::Record& r) { r.version = 5; }, [](auto& b) { b[90] ^= 1; },
         RecordForm::eBad, false},
        {"version 7 with a right CRC-16", [](bw::Record& r) { r.version = 7; }, nullptr, RecordForm::eBad, false},
        {"slot count 2^31 - 1",
         [](bw::Record& r) {
             r.version = 5;
             // The largest count that fits a signed 32-bit number. The next case is one higher and
             // refused.
             r.slotCount = 0x7FFFFFFF;
         },
         nullptr, RecordForm::eNew, true},
        {"slot count 2^31",
         [](bw::Record& r) {
             r.version = 5;
             r.slotCount = 0x80000000;
         },
         nullptr, RecordForm::eNew, false},
        {"write position 2^31",
         [](bw::Record& r) {
             r.version = 6;
             r.writePosition = 0x80000000;
         },
         nullptr, RecordForm::eNew, false},
        {"version 3 write position 2^31", [](bw::Record& r) { r.writePosition = 0x80000000; }, nullptr,
         RecordForm::eOld, false},
        {"first sector beyond any volume",
         [](bw::Record& r) {
             r.version = 5;
             // At 512 bytes a sector this would be byte 2^69, which no signed 64-bit offset can
             // express.
             r.firstSector = uint64_t{1} << 60;
         },
         nullptr, RecordForm::eNew, false},
    };
    for (const Case& c : cases) {
        bw::Record r;
        r.slotCount = 10;
        r.sectorCount = 80;
        c.change(r);
        auto bytes = bw::writeRecord(r);
        if (c.spoil)
            c.spoil(bytes);
        const RecordForm form = recordForm(bytes.data());
        EXPECT_EQ(form, c.form) << c.what;
        BackupTrackEntry e;
        // Also called for a bad form, where it has to refuse instead of decoding the bytes in some
        // default layout.
        EXPECT_EQ(recordToEntry(bytes.data(), form, e), c.good) << c.what;
    }
}

TEST(BackupInfoBlock, KindsChecksAndSizes)
{
    // Track 0x0002 appears twice with different values, so the lookup below can tell whether the
    // earlier or the later entry wins.
    const std::vector<bw::InfoEntry> entries = {{0x0001, 0x23, 40}, {0x0002, 0x21, 7}, {0x0002, 0x29, 8}};
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        bool usable;
    };
    // Kinds 0 and 7 lie just outside the accepted range. A block of 2048 bytes, four sectors, is
    // the largest accepted, and one sector more is refused even though its contents are valid.
    std::vector<Case> cases = {
        {"kind 1", bw::writeInfoBlock(1, entries), true},
        {"kind 2", bw::writeInfoBlock(2, entries), true},
        {"kind 3, check over 8..511", bw::writeInfoBlock(3, entries), true},
        {"kind 6, check over 8..1019 only", bw::writeInfoBlock(6, entries, 1024, true), true},
        {"kind 7", bw::writeInfoBlock(7, entries), false},
        {"kind 0", bw::writeInfoBlock(0, entries), false},
        {"2048 bytes", bw::writeInfoBlock(3, entries, 2048), true},
        {"2560 bytes", bw::writeInfoBlock(3, entries, 2560), false},
    };
    auto cut = bw::writeInfoBlock(1, entries);
    // One byte below the smallest accepted block of 1024 bytes.
    cut.resize(1023);
    cases.push_back({"1023 bytes", cut, false});
    auto spoiled = bw::writeInfoBlock(1, entries);
    spoiled[100] ^= 1;
    cases.push_back({"kind 1 with a broken byte", spoiled, false});
    spoiled = bw::writeInfoBlock(4, entries);
    spoiled[4] ^= 1;
    cases.push_back({"kind 4 with a broken check", spoiled, false});

    for (const Case& c : cases) {
        CBackupInfoBlock block;
        EXPECT_EQ(block.load(c.block.data(), c.block.size()), c.usable) << c.what;
        EXPECT_EQ(block.usable(), c.usable) << c.what;
        uint32_t flags = 0;
        int64_t position = 0;
        // The lookup must fail on a refused block too, so a caller who ignores the result of load
        // finds nothing stale in it.
        EXPECT_EQ(block.find(0x0002, flags, position), c.usable) << c.what;
        if (c.usable) {
            EXPECT_EQ(flags, 0x21u) << c.what; // the first entry of a track counts
            EXPECT_EQ(position, 7) << c.what;
            EXPECT_FALSE(block.find(0x0003, flags, position)) << c.what;
        }
    }
}

TEST(BackupInfoBlock, UpdatesTheRecordAndItsCheck)
{
    // One version for each record form, since both must come out of the update with a valid check.
    for (int version : {3, 5}) {
        bw::Record r;
        r.version = version;
        r.byteA = 2;
        r.byteB = 1;
        r.slotCount = 100;
        r.writePosition = 10;
        auto bytes = bw::writeRecord(r);
        const RecordForm form = recordForm(bytes.data());
        CBackupInfoBlock block;
        // The block's key is byteB in the high byte and byteA in the low one, so 1 and 2 make
        // 0x0102.
        const auto b = bw::writeInfoBlock(3, {{0x0102, 0x23, 64}});
        ASSERT_TRUE(block.load(b.data(), b.size()));
        applyInfoBlock(bytes.data(), form, block);
        // The form is recognised only if the check is right, so this shows that applyInfoBlock
        // recomputed it after changing the values.
        EXPECT_EQ(recordForm(bytes.data()), form) << version;
        BackupTrackEntry e;
        ASSERT_TRUE(recordToEntry(bytes.data(), form, e));
        EXPECT_EQ(e.pictureCount, 100) << version; // wrapped now
        r.flags = 0x23;
        r.writePosition = 64;
        // Comparing with a record written afresh from the new flags and position shows that
        // nothing else in it was touched.
        EXPECT_EQ(bytes, bw::writeRecord(r)) << version;
    }
}

TEST(BackupInfoBlock, NegativeWritePositionIsLeftOut)
{
    bw::Record r;
    r.slotCount = 100;
    r.writePosition = 10;
    auto bytes = bw::writeRecord(r);
    CBackupInfoBlock block;
    // The entry names the right track, so only the position of -5 can be the reason for ignoring
    // it. Its flags are not applied either: the record must stay identical byte for byte.
    const auto b = bw::writeInfoBlock(1, {{0x0001, 0x21, -5}});
    ASSERT_TRUE(block.load(b.data(), b.size()));
    applyInfoBlock(bytes.data(), RecordForm::eOld, block);
    EXPECT_EQ(bytes, bw::writeRecord(r));
}

// ---------------------------------------------------------------------------
// Directory copies

bw::Record trackRecord(const char* name, uint64_t firstSector, uint16_t hasData = 1)
{
    bw::Record r;
    r.byteA = 1;
    r.slotCount = 10;
    // Unwrapped with position 3, such a track counts 3 pictures. Any other count in the tests
    // below must come from an information block, where this track has the key 0x0001.
    r.writePosition = 3;
    r.firstSector = firstSector;
    r.sectorCount = 80;
    r.hasData = hasData;
    r.name = name;
    return r;
}

std::vector<std::string> namesOf(const std::vector<BackupTrackEntry>& tracks)
{
    std::vector<std::string> out;
    for (const auto& t : tracks)
        out.push_back(t.nameUtf8());
    return out;
}

// A disk with different tracks in its two directory copies.
struct TwoCopies {
    // The tracks are named differently in the two copies, so the name that comes back tells which
    // copy was read.
    bw::Directory copy1, copy2;
    bw::MediumHeader header;
    std::vector<uint8_t> info1, info2;
    // This is 128 sectors. Tests that place structures further back must raise it.
    size_t diskBytes = 65536;

    TwoCopies()
    {
        copy1.records = {bw::writeRecord(trackRecord("eins", 0))};
        // The copies carry different tags, and both are accepted.
        copy2.tag = "QuilloBackup1";
        copy2.records = {bw::writeRecord(trackRecord("zwei", 0))};
    }
    std::vector<uint8_t> disk() const
    {
        std::vector<uint8_t> d(diskBytes, 0);
        bw::put(d, 2048, bw::writeMediumHeader(header));
        // An information block left empty is not written, so its sectors stay zero and the counts
        // in the directory remain in force.
        if (!info1.empty())
            bw::put(d, header.infoBlock[0] * 512, info1);
        if (!info2.empty())
            bw::put(d, header.infoBlock[1] * 512, info2);
        bw::put(d, header.directory[0] * 512, bw::writeDirectory(copy1));
        bw::put(d, header.directory[1] * 512, bw::writeDirectory(copy2));
        // Brings the image back to its intended size after the writes. A directory placed at
        // sector 5000, byte 2560000, is thereby cut off and lies beyond the drive's end.
        d.resize(diskBytes);
        return d;
    }
};

std::vector<std::string> scanNames(const TwoCopies& disk)
{
    MemoryDrive drive(disk.disk());
    std::vector<BackupTrackEntry> tracks;
    // Success does not mean that tracks were found: with both copies broken the call still returns
    // true and the list is empty.
    EXPECT_TRUE(readTrackDirectory(drive, 0, tracks));
    return namesOf(tracks);
}

using Names = std::vector<std::string>;

TEST(BackupDirectory, CopyOneIsUsedWhenWhole)
{
    TwoCopies d;
    EXPECT_EQ(scanNames(d), Names{"eins"});
}

TEST(BackupDirectory, CopyTwoStandsInForABrokenCopyOne)
{
    struct Case {
        const char* what;
        std::function<void(TwoCopies&)> change;
        Names expected;
    };
    // A copy is used whole or not at all. In the version word the upper half must be 0xFFFF and
    // the lower half a version up to 6; 0 is accepted as well.
    const Case cases[] = {
        {"bad record before the end marker",
         [](TwoCopies& d) {
             auto bad = bw::writeRecord(trackRecord("kaputt", 0));
             bad[50] ^= 1;
             // The broken record follows the good "eins". One bad record is enough to discard the
             // whole copy, including the tracks read before it.
             d.copy1.records.push_back(bad);
         },
         {"zwei"}},
        {"unknown tag", [](TwoCopies& d) { d.copy1.tag = "QuilloBackup3"; }, {"zwei"}},
        {"version 7", [](TwoCopies& d) { d.copy1.versionWord = 0xFFFF0007; }, {"zwei"}},
        {"version word without 0xFFFF", [](TwoCopies& d) { d.copy1.versionWord = 0xFFFE0004; }, {"zwei"}},
        {"no record with data",
         [](TwoCopies& d) { d.copy1.records = {bw::writeRecord(trackRecord("leer", 0, 0))}; }, {"zwei"}},
        {"record without sectors",
         [](TwoCopies& d) {
             bw::Record r = trackRecord("nichts", 0);
             r.sectorCount = 0;
             d.copy1.records = {bw::writeRecord(r)};
         },
         {"zwei"}},
        {"copy one beyond the drive's end", [](TwoCopies& d) { d.header.directory[0] = 5000; }, {"zwei"}},
        {"no end marker before the drive's end",
         [](TwoCopies& d) {
             // Sector 120 leaves 4096 bytes up to the end of the image, and the five records there
             // are not closed by an end marker.
             d.header.directory[0] = 120;
             d.copy1.endMarker = false;
             d.copy1.records.assign(5, bw::writeRecord(trackRecord("eins", 0)));
         },
         {"zwei"}},
        {"both broken",
         [](TwoCopies& d) {
             d.copy1.tag = "x";
             d.copy2.tag = "y";
         },
         {}},
        {"version 6 directory",
         [](TwoCopies& d) {
             d.copy1.tag = "track.inf";
             d.copy1.versionWord = 0xFFFF0006;
         },
         {"eins"}},
        {"version 0 directory", [](TwoCopies& d) { d.copy1.versionWord = 0xFFFF0000; }, {"eins"}},
    };
    for (const Case& c : cases) {
        TwoCopies d;
        c.change(d);
        EXPECT_EQ(scanNames(d), c.expected) << c.what;
    }
}

TEST(BackupDirectory, RecordNumbersCountListedRecordsOnly)
{
    TwoCopies d;
    // The middle record has no data and is left out of the list. It uses up no record number, but
    // it still takes its 96 bytes: "b" gets number 1 while its record lies two records into the
    // directory, at byte 20704.
    d.copy1.records = {bw::writeRecord(trackRecord("a", 0)), bw::writeRecord(trackRecord("leer", 100, 0)),
                       bw::writeRecord(trackRecord("b", 200))};
    MemoryDrive drive(d.disk());
    std::vector<BackupTrackEntry> tracks;
    ASSERT_TRUE(readTrackDirectory(drive, 6, tracks));
    ASSERT_EQ(namesOf(tracks), (Names{"a", "b"}));
    EXPECT_EQ(tracks[0].recordNumber, 0);
    EXPECT_EQ(tracks[1].recordNumber, 1);
    EXPECT_EQ(tracks[1].driveNumber, 6);
    EXPECT_EQ(tracks[1].recordAt, 40 * 512 + 32 + 2 * 96);
}

TEST(BackupDirectory, MediumHeaderDefaultsWhenItsCheckFails)
{
    TwoCopies d;
    // The structures go to sectors 20, 628 and 652, so the usual 128 sectors would be too few.
    d.diskBytes = 660 * 512;
    d.header.directory[0] = 652;
    d.header.directory[1] = 628;
    d.header.infoBlock[0] = 20;
    d.header.infoBlock[1] = 652;
    d.info1 = bw::writeInfoBlock(1, {{0x0001, 0x21, 9}});
    std::vector<uint8_t> disk = d.disk();
    // From here on the sectors named in the header count for nothing. The directory and the
    // information block are found only because they were placed at the sectors the reader falls
    // back to.
    disk[2048 + 100] ^= 1; // the header's check fails
    MemoryDrive drive(disk);
    std::vector<BackupTrackEntry> tracks;
    ASSERT_TRUE(readTrackDirectory(drive, 0, tracks));
    ASSERT_EQ(namesOf(tracks), Names{"eins"});
    // The directory says 3, so the 9 proves that the information block at sector 20 was found and
    // applied.
    EXPECT_EQ(tracks[0].pictureCount, 9);
}

TEST(BackupDirectory, UnreadableMediumHeaderGivesNothing)
{
    // The header needs 512 bytes at 2048 and one is missing. A header that cannot be read fails
    // the call, unlike one whose check is wrong.
    MemoryDrive drive(std::vector<uint8_t>(2048 + 511, 0));
    std::vector<BackupTrackEntry> tracks;
    EXPECT_FALSE(readTrackDirectory(drive, 0, tracks));
    EXPECT_TRUE(tracks.empty());
}

TEST(BackupDirectory, InformationBlockSizes)
{
    struct Case {
        uint32_t sectors;
        int pictures; // 3 from the directory, 40 from the block
    };
    // Two to four sectors are accepted. Other sizes leave the block unused without failing the
    // scan, and the last one would no longer fit 32 bits when multiplied by 512.
    const Case cases[] = {{1, 3}, {2, 40}, {3, 40}, {4, 40}, {5, 3}, {0, 3}, {0x80000000u, 3}};
    for (const Case& c : cases) {
        TwoCopies d;
        d.header.infoBlockSectors = c.sectors;
        d.info1 = bw::writeInfoBlock(5, {{0x0001, 0x21, 40}}, 1024);
        MemoryDrive drive(d.disk());
        std::vector<BackupTrackEntry> tracks;
        ASSERT_TRUE(readTrackDirectory(drive, 0, tracks));
        ASSERT_EQ(tracks.size(), 1u) << c.sectors;
        EXPECT_EQ(tracks[0].pictureCount, c.pictures) << c.sectors;
        // The list keeps the record as stored, and the updated one for reading.
        EXPECT_EQ(tracks[0].storedRecord[26], 3) << c.sectors;
        // Byte 26 is the low byte of the write position, and the values here are small enough to
        // fit in it.
        EXPECT_EQ(tracks[0].rawRecord[26], c.pictures) << c.sectors;
    }
}

TEST(BackupDirectory, EachCopyUsesItsOwnInformationBlock)
{
    TwoCopies d;
    // Rules out copy one, whose block says 5. The expected 6 is available only from the second
    // block, so the blocks are not mixed between the copies.
    d.copy1.tag = "none";
    d.info1 = bw::writeInfoBlock(3, {{0x0001, 0x21, 5}});
    d.info2 = bw::writeInfoBlock(1, {{0x0001, 0x21, 6}});
    MemoryDrive drive(d.disk());
    std::vector<BackupTrackEntry> tracks;
    ASSERT_TRUE(readTrackDirectory(drive, 0, tracks));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].pictureCount, 6);
}

// ---------------------------------------------------------------------------
// Volumes

BackupDiskRecord setDisk(int drive, uint16_t idA, uint16_t idB, int64_t timeMs = 1000)
{
    BackupDiskRecord d;
    d.driveNumber = drive;
    d.labelled = true;
    d.entryCount = 2;
    d.labelTime = CTimeStamp(timeMs);
    d.idA = idA;
    d.idB = idB;
    // Each disk of the set carries the same table of the whole volume: two parts of 204800 bytes,
    // the second starting where the first ends. The disk's own identifiers select its part.
    d.entries = {{1, 0, 0x1111, 1, 0, 204800, 512}, {1, 0, 0x2222, 2, 204800, 204800, 512}};
    return d;
}

BackupTrackEntry trackOn(int drive, const char* name)
{
    BackupTrackEntry t;
    t.driveNumber = drive;
    std::strncpy(t.name.data(), name, 20);
    return t;
}

TEST(BackupVolumes, DisksOfASetFormOneVolume)
{
    BackupScanResult r;
    r.disks = {setDisk(3, 0x1111, 1), setDisk(4, 0x2222, 2)};
    // Both disks report the same directory. Once they form one volume, only the first disk's
    // tracks are kept, so each track is listed once.
    r.tracks = {trackOn(3, "a"), trackOn(3, "b"), trackOn(4, "a"), trackOn(4, "b")};
    EXPECT_TRUE(buildVolumes(r));
    ASSERT_EQ(r.volumes.size(), 1u);
    const BackupVolumeLayout& v = r.volumes[0];
    EXPECT_TRUE(v.usable);
    EXPECT_EQ(v.deviceText, "3/4");
    EXPECT_EQ(v.total, 409600);
    ASSERT_EQ(v.extents.size(), 2u);
    EXPECT_EQ(v.extents[1].driveNumber, 4);
    // On its own drive a part begins at kDiskDataStart, whereas its place in the volume is the sum
    // of the parts before it, here 204800.
    EXPECT_EQ(v.extents[1].start, kDiskDataStart);
    EXPECT_EQ(v.extents[1].volumeOffset, 204800);
    EXPECT_EQ(v.extents[1].order, 2);
    EXPECT_EQ(r.disks[0].volumeDisks, 2);
    EXPECT_EQ(r.disks[1].volumeIndex, 0);
    ASSERT_EQ(namesOf(r.tracks), (Names{"a", "b"}));
    EXPECT_EQ(r.tracks[0].driveNumber, 3);
    EXPECT_EQ(r.tracks[1].deviceText, "3/4");
    EXPECT_EQ(r.tracks[1].volumeIndex, 0);
}

TEST(BackupVolumes, SetAttachedInOtherOrder)
{
    BackupScanResult r;
    r.disks = {setDisk(2, 0x2222, 2), setDisk(5, 0x1111, 1)};
    // The different names show whose directory is kept: that of the set's first disk, though its
    // drive has the higher number and comes second in the list.
    r.tracks = {trackOn(2, "von 2"), trackOn(5, "von 5")};
    EXPECT_TRUE(buildVolumes(r));
    ASSERT_EQ(r.volumes.size(), 1u);
    EXPECT_EQ(r.volumes[0].deviceText, "5/2");
    EXPECT_EQ(namesOf(r.tracks), Names{"von 5"});
}

TEST(BackupVolumes, DisksThatDoNotBelongTogether)
{
    struct Case {
        const char* what;
        BackupDiskRecord second;
        size_t volumes;
    };
    BackupDiskRecord otherEntries = setDisk(4, 0x2222, 2);
    // One more sector in one entry is enough to make the two tables differ.
    otherEntries.entries[1].length += 512;
    BackupDiskRecord moreEntries = setDisk(4, 0x2222, 2);
    moreEntries.entries.push_back({});
    moreEntries.entryCount = 3;
    // Each of the first five cases alters a single property of a disk that would otherwise match.
    // A shared identifier A or B separates the disks just as a different label time does.
    const Case cases[] = {
        {"other time", setDisk(4, 0x2222, 2, 1001), 2},
        {"same identifier A", setDisk(4, 0x1111, 2), 2},
        {"same identifier B", setDisk(4, 0x2222, 1), 2},
        {"other entries", otherEntries, 2},
        {"other entry count", moreEntries, 2},
        {"a set", setDisk(4, 0x2222, 2), 1},
    };
    for (const Case& c : cases) {
        BackupScanResult r;
        r.disks = {setDisk(3, 0x1111, 1), c.second};
        r.tracks = {trackOn(3, "a"), trackOn(4, "b")};
        buildVolumes(r);
        EXPECT_EQ(r.volumes.size(), c.volumes) << c.what;
        // Two separate volumes keep a track each. A joined set keeps only the track of its first
        // disk.
        EXPECT_EQ(r.tracks.size(), c.volumes == 2 ? 2u : 1u) << c.what;
    }
}

TEST(BackupVolumes, SameDiskTwiceIsNotASet)
{
    BackupScanResult r;
    // Drives 1 and 2 hold the same disk. The first of them is paired with the second disk on drive
    // 3, and the duplicate becomes a volume of its own.
    r.disks = {setDisk(1, 0x1111, 1), setDisk(2, 0x1111, 1), setDisk(3, 0x2222, 2)};
    r.tracks = {trackOn(1, "a"), trackOn(2, "a"), trackOn(3, "a")};
    buildVolumes(r);
    ASSERT_EQ(r.volumes.size(), 2u);
    EXPECT_EQ(r.volumes[0].deviceText, "1/3");
    EXPECT_EQ(r.volumes[1].deviceText, "2");
}

TEST(BackupVolumes, OrderAgainstVolumeOffsetsLeavesTheSetOut)
{
    BackupScanResult r;
    r.disks = {setDisk(1, 0x1111, 1), setDisk(2, 0x2222, 2), setDisk(7, 0, 0)};
    // Both records are changed alike, because tables that differ would keep the disks from being
    // grouped at all and the order would never be tested.
    for (auto* d : {&r.disks[0], &r.disks[1]}) {
        d->entries[0].firstByte = 204800; // disk 1 after disk 2
        d->entries[1].firstByte = 0;
    }
    r.disks[2].entries = {{0, 0, 0, 0, 0, 4096, 512}};
    r.disks[2].entryCount = 1;
    r.tracks = {trackOn(1, "a"), trackOn(7, "b")};
    EXPECT_FALSE(buildVolumes(r));
    ASSERT_EQ(r.volumes.size(), 2u);
    // The contradictory set stays in the list as an unusable volume and loses its tracks. The call
    // returns false, yet the independent disk on drive 7 is still built and keeps its track.
    EXPECT_FALSE(r.volumes[0].usable);
    EXPECT_TRUE(r.volumes[1].usable);
    EXPECT_EQ(namesOf(r.tracks), Names{"b"});
    EXPECT_EQ(r.tracks[0].deviceText, "7");
}

TEST(BackupVolumes, TrackOfAnUnknownDriveIsDropped)
{
    BackupScanResult r;
    r.disks = {setDisk(1, 0x1111, 1)};
    // No disk record exists for drive 9, so there is no volume this track could belong to.
    r.tracks = {trackOn(9, "a")};
    buildVolumes(r);
    EXPECT_TRUE(r.tracks.empty());
}

} // namespace

}  // namespace backup_medium_test
