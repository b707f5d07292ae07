/*
 * Checks the small records that describe a recorder's tracks, cameras, search fields and sensor
 * ports, and the containers that hold or walk them. The record tests set fields, then read them
 * back through the getters, with out-of-range indexes and refused input among the cases. The
 * sensor configuration is also written to bytes and read back, which fixes its layout. The list
 * tests depend on call order: entries are added first, and reading closes the list to further
 * additions until it is cleared. The cursor test then runs one cursor over a plain array and over
 * such a list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/data/ByteStream.h"
#include "protocol/DeviceInfoEntries.h"

namespace device_info_entries_test {

TEST(DeviceInfoEntries, TrackEntrySetAndDestroy)
{
    CTrackEntry t;
    EXPECT_EQ(t.GetNumber(), 0);
    EXPECT_EQ(t.GetCameraMask(), 0);
    EXPECT_EQ(t.GetName(), "");

    ASSERT_TRUE(t.Set(7, "Track 7", 0));
    EXPECT_EQ(t.GetCameraMask(), -1); // 0 means all cameras
    ASSERT_TRUE(t.Set(8, "Track 8", 0x5));
    EXPECT_EQ(t.GetNumber(), 8);
    EXPECT_EQ(t.GetCameraMask(), 0x5);
    EXPECT_EQ(t.GetName(), "Track 8");

    // The fields are given non-zero values first, so that the zeros read after Destroy come from
    // the clearing and not from a fresh entry.
    t.SetEighthWord(32);
    t.SetNinthWord(0x80000001u);
    t.SetFlag(1);
    t.SetSectionMasks(1, 2, 4);
    t.Destroy();
    EXPECT_EQ(t.GetName(), "");
    EXPECT_EQ(t.GetNumber(), 0);
    EXPECT_EQ(t.GetEighthWord(), 0);
    EXPECT_EQ(t.GetNinthWord(), 0u);
    EXPECT_EQ(t.GetFlag(), 0);
    EXPECT_EQ(t.GetSecondMask(), 0u);
}

// CameraEntryReset relies on one of these defaults: a stream block whose bit rate was set to 5
// must come back as 1000.
TEST(DeviceInfoEntries, StreamParamsDefaults)
{
    CStreamParams p;
    EXPECT_EQ(p.formatCode, ePicCif);
    EXPECT_EQ(p.contentKind, 2);
    EXPECT_EQ(p.constantBitRate, 1);
    EXPECT_EQ(p.bitRate, 1000u);
    EXPECT_EQ(p.subKey1, 12);
    EXPECT_EQ(p.subKey2, 12);
    EXPECT_EQ(p.subKey3, 12);
    EXPECT_EQ(p.subKey11, 25);
    EXPECT_EQ(p.subKey12, 2);
    EXPECT_EQ(p.pictureRate, 2);
}

// Reset does not zero everything: the mapped index goes to -100 and the track type to -1, while
// the stream blocks return to their own defaults.
TEST(DeviceInfoEntries, CameraEntryReset)
{
    CCameraEntry c;
    c.SetName("Hof");
    c.SetFlags(0xFF);
    c.SetText("a");
    c.SetOptionByte(2);
    c.GetStreamParams(1).bitRate = 5;
    c.SetSTrackType(40);
    c.Reset();
    EXPECT_EQ(c.GetName(), "");
    EXPECT_EQ(c.GetFlags(), 0);
    EXPECT_EQ(c.GetMappedIndex(), -100);
    EXPECT_EQ(c.GetText(), "");
    EXPECT_EQ(c.GetOptionByte(), 0);
    EXPECT_EQ(c.GetStreamParams(1).bitRate, 1000u);
    EXPECT_EQ(c.GetSTrackType(), -1);
}

TEST(DeviceInfoEntries, CameraStreamBlocksAreClamped)
{
    // Each block gets its own bit rate, 100, 101 or 102, so the value read back tells which block
    // an index reached. Index -100 lands on block 0 and index 7 on block 2; callers get a valid
    // block, not an error.
    CCameraEntry c;
    for (int i = 0; i < 3; ++i)
        c.GetStreamParams(i).bitRate = 100u + static_cast<uint32_t>(i);
    struct Case {
        int index;
        uint32_t bitRate;
    } cases[] = {{-100, 100}, {-1, 100}, {0, 100}, {1, 101}, {2, 102}, {3, 102}, {7, 102}};
    for (const auto& k : cases)
        EXPECT_EQ(c.GetStreamParams(k.index).bitRate, k.bitRate) << k.index;
}

TEST(DeviceInfoEntries, CameraStreamFlagMirrorsIntoFlags)
{
    CCameraEntry c;
    c.SetFlags(CCameraEntry::eFlagKind2);
    // The value 3 is stored as given, but in the flags it shows up as the single eFlagStream bit.
    // Setting it back to 0 removes that bit alone and leaves eFlagKind2 standing.
    c.SetStreamFlag(3);
    EXPECT_EQ(c.GetStreamFlag(), 3);
    EXPECT_EQ(c.GetFlags(), CCameraEntry::eFlagKind2 | CCameraEntry::eFlagStream);
    c.SetStreamFlag(0);
    EXPECT_EQ(c.GetFlags(), CCameraEntry::eFlagKind2);
}

// Once a type is assigned, 31 and 4 do not displace 40, but 41 does, and 31 gives way to either 40
// or 4. The result therefore depends on the order in which types are offered.
TEST(DeviceInfoEntries, CameraSearchTrackType)
{
    struct Case {
        bool assigned; // flags bit 2 before the call
        int32_t stored;
        int32_t offered;
        int32_t expected;
    } cases[] = {
        {true, 40, 31, 40},  // a per-camera type is kept against the shared one
        {true, 40, 4, 40},
        {true, 31, 40, 40},  // the shared type gives way
        {true, 31, 4, 4},
        {true, 40, 41, 41},
        {false, 40, 31, 31}, // nothing assigned yet: any type is stored
        {false, -1, 4, 4},
    };
    for (const auto& k : cases) {
        CCameraEntry c;
        // In the rows with assigned false the stored number is not applied; it only appears in the
        // failure message. The entry then takes 31 or 4 as its first type.
        if (k.assigned)
            c.SetSTrackType(k.stored);
        EXPECT_EQ(c.GetFlags() & CCameraEntry::eFlagSTrackType, k.assigned ? CCameraEntry::eFlagSTrackType : 0u);
        c.SetSTrackType(k.offered);
        EXPECT_EQ(c.GetSTrackType(), k.expected) << k.stored << " " << k.offered;
        // The bit is set after the first assignment and stays set when a later offer is turned
        // down.
        EXPECT_TRUE(c.GetFlags() & CCameraEntry::eFlagSTrackType);
    }
}

// A type counts as usable when it is above 0 and either the option byte is 2 or eFlagKind2 is set.
// Type 40 with option 1 and no flag fails, and so does type 0 with option 2.
TEST(DeviceInfoEntries, CameraTypeUsable)
{
    struct Case {
        int32_t type; // -2: never assigned
        uint8_t option;
        uint32_t flags;
        bool usable;
    } cases[] = {
        {40, 2, 0, true},  {40, 0, CCameraEntry::eFlagKind2, true}, {40, 0, 0, false},
        {40, 1, 0, false}, {0, 2, 0, false},  {-1, 2, 0, false}, {-2, 2, 0, false},
    };
    for (const auto& k : cases) {
        CCameraEntry c;
        c.SetFlags(k.flags);
        c.SetOptionByte(k.option);
        // For -2 the setter is skipped, because calling it would mark the type as assigned
        // whatever number it was given.
        if (k.type != -2)
            c.SetSTrackType(k.type);
        EXPECT_EQ(c.IsTypeUsable(), k.usable) << k.type << " " << int(k.option) << " " << k.flags;
    }
}

TEST(DeviceInfoEntries, CameraLargestFormatAndRate)
{
    CCameraEntry c;
    c.GetStreamParams(0).formatCode = ePicCif2;
    c.GetStreamParams(0).pictureRate = 6;
    c.GetStreamParams(1).formatCode = ePicCif4;
    c.GetStreamParams(1).pictureRate = 25;
    c.GetStreamParams(2).formatCode = ePicCifQ;
    c.GetStreamParams(2).pictureRate = 3;
    // One stream: block 0 alone counts.
    EXPECT_EQ(c.GetLargestFormat(), ePicCif2);
    // With several streams switched off, block 0's rate of 6 is returned although block 1 holds
    // 25. After SetMultiStream(1) the largest of 6, 25 and 3 counts.
    EXPECT_EQ(c.GetLargestTenthParam(), 6);
    c.SetMultiStream(1);
    EXPECT_EQ(c.GetLargestFormat(), ePicCif4);
    EXPECT_EQ(c.GetLargestTenthParam(), 25);
}

TEST(DeviceInfoEntries, SearchItemTextIsConvertedFromCp850)
{
    CSearchItem item;
    // "Tür" in CP850, with the NUL the recorder sends and bytes after it.
    const char bytes[] = "T\x81r\0junk";
    // The length passed is 8, leaving out only the literal's own terminator, so the inner NUL and
    // "junk" are within it. The text still ends at the first NUL, and byte 0x81 becomes the two
    // bytes C3 BC.
    ASSERT_TRUE(item.Set(2109, 10, 20, 1, bytes, sizeof bytes - 1));
    EXPECT_EQ(item.GetText(), "T\xC3\xBCr");
    EXPECT_EQ(item.GetIdentifier(), 2109);
    EXPECT_EQ(item.GetOffset(), 10);
    EXPECT_EQ(item.GetWidth(), 20);
    EXPECT_EQ(item.GetKind(), 1);
    // Replacing by a longer text: UTF-8 grows past the CP850 length.
    const char longer[] = "\x8E\x99\x9A\xE1";
    // No NUL lies within these four bytes, so the length alone ends the text. Four CP850 letters
    // become eight UTF-8 bytes; a buffer sized by the input length would be too small.
    ASSERT_TRUE(item.Set(1, 0, 4, 0, longer, 4));
    EXPECT_EQ(item.GetText(), "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F");
    // A null pointer is accepted as empty text even with a length of 5, and it replaces the
    // earlier text.
    ASSERT_TRUE(item.Set(1, 0, 4, 0, nullptr, 5));
    EXPECT_EQ(item.GetText(), "");
    item.Set(1, 0, 4, 0, "x", 1);
    item.ReleaseOwnedObject();
    EXPECT_EQ(item.GetText(), "");
}

TEST(DeviceInfoEntries, SensorConfigPorts)
{
    CSensorConfig s;
    std::vector<uint8_t> block(CSensorConfig::kPortBlockBytes);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i + 1);
    // Ports 0 and 3 are the ends of the valid range; -1 and 4 lie just outside. Writes to those
    // two are ignored, and reads give 0 for the byte and null for the block, so callers must check
    // the block pointer.
    for (int port : {-1, 0, 3, 4}) {
        s.SetPortByte(port, 1);
        s.SetPortBlock(port, block);
    }
    EXPECT_EQ(s.GetPortByte(-1), 0);
    EXPECT_EQ(s.GetPortByte(0), 1);
    EXPECT_EQ(s.GetPortByte(1), 0);
    EXPECT_EQ(s.GetPortByte(3), 1);
    EXPECT_EQ(s.GetPortByte(4), 0);
    EXPECT_EQ(s.GetPortBlock(4), nullptr);
    EXPECT_EQ(std::memcmp(s.GetPortBlock(3), block.data(), block.size()), 0);
    EXPECT_EQ(s.GetPortBlock(1)[0], 0);

    // A block of the wrong size is ignored.
    std::vector<uint8_t> shortBlock(80, 0xEE);
    s.SetPortBlock(1, shortBlock);
    EXPECT_EQ(s.GetPortBlock(1)[0], 0);

    s.Reset();
    EXPECT_EQ(s.GetPortByte(0), 0);
    EXPECT_EQ(s.GetPortBlock(3)[83], 0);
}

// The layout is three 32-bit values, lowest byte first, then four port bytes from offset 12 and
// four blocks of 84 bytes from offset 16: 16 + 4 * 84 = 352.
TEST(DeviceInfoEntries, SensorConfigBlockLayout)
{
    CSensorConfig s;
    s.SetValueA(0x11223344);
    s.SetValueB(7);
    s.SetChannelIndex(2);
    s.SetPortByte(1, 1);
    std::vector<uint8_t> block(CSensorConfig::kPortBlockBytes, 0xAB);
    s.SetPortBlock(2, block);

    std::vector<uint8_t> bytes;
    ox::ByteWriter w(bytes);
    s.WriteTo(w);
    ASSERT_EQ(bytes.size(), 352u);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    EXPECT_EQ(bytes[4], 7);
    EXPECT_EQ(bytes[8], 2);
    EXPECT_EQ(bytes[12 + 1], 1);
    EXPECT_EQ(bytes[16 + 2 * 84], 0xAB);
    // Port 2's block starts at 16 + 2 * 84 = 184, so byte 183 is the last of port 1's block, which
    // was not set.
    EXPECT_EQ(bytes[16 + 2 * 84 - 1], 0);

    CSensorConfig back;
    ox::ByteReader r(bytes);
    ASSERT_TRUE(back.ReadFrom(r));
    EXPECT_EQ(back.GetValueA(), 0x11223344u);
    EXPECT_EQ(back.GetPortByte(1), 1);
    EXPECT_EQ(back.GetPortBlock(2)[83], 0xAB);

    // One byte short: refused, and nothing half-read stays.
    ox::ByteReader shortReader(bytes.data(), bytes.size() - 1);
    // The object still holds the values of the successful read, so the zeros below show that a
    // failed read clears it instead of keeping the old content.
    EXPECT_FALSE(back.ReadFrom(shortReader));
    EXPECT_EQ(back.GetValueA(), 0u);
    EXPECT_EQ(back.GetPortBlock(2)[0], 0);
}

TEST(DeviceInfoEntries, LazyListOrderAndFreeze)
{
    CLazyList<CRelayEntry> list;
    for (int n : {7, 3, 9})
        ASSERT_TRUE(list.Add(std::make_unique<CRelayEntry>(n, 0, 0, 0, 0)));
    // A null entry is refused and takes no place in the list. This has to be tried before
    // GetCount, which freezes the list and would refuse any entry.
    EXPECT_FALSE(list.Add(nullptr));
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.Get(0)->GetNumber(), 7);
    EXPECT_EQ(list.Get(1)->GetNumber(), 3);
    EXPECT_EQ(list.Get(2)->GetNumber(), 9);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.Get(3), nullptr);
    // Find looks an entry up by its number, not its place, and returns the same object that Get
    // gives.
    EXPECT_EQ(list.Find(9), list.Get(2));
    EXPECT_EQ(list.Find(5), nullptr);
    // Read by index: frozen until cleared.
    EXPECT_FALSE(list.Add(std::make_unique<CRelayEntry>(1, 0, 0, 0, 0)));
    EXPECT_EQ(list.GetCount(), 3);
    list.Clear();
    EXPECT_TRUE(list.Add(std::make_unique<CRelayEntry>(1, 0, 0, 0, 0)));
    EXPECT_EQ(list.GetCount(), 1);
}

// Looking is enough to freeze, even when nothing is found: index 5 and number 5 both miss in a
// list whose single entry has number 1. Each case takes a new list because a freeze lasts until
// Clear.
TEST(DeviceInfoEntries, LazyListEveryReadFreezes)
{
    struct Case {
        const char* name;
        void (*read)(CLazyList<CRelayEntry>&);
    } cases[] = {
        {"count", [](CLazyList<CRelayEntry>& l) { l.GetCount(); }},
        {"index", [](CLazyList<CRelayEntry>& l) { l.Get(5); }},
        {"find", [](CLazyList<CRelayEntry>& l) { l.Find(5); }},
    };
    for (const auto& c : cases) {
        CLazyList<CRelayEntry> list;
        EXPECT_TRUE(list.Add(std::make_unique<CRelayEntry>(1, 0, 0, 0, 0)));
        c.read(list);
        EXPECT_FALSE(list.Add(std::make_unique<CRelayEntry>(2, 0, 0, 0, 0))) << c.name;
    }
}

TEST(DeviceInfoEntries, ListCursorOverRowsAndList)
{
    const CSearchItem rows[] = {{2109, 0, 8, 1, "Name"}, {2110, 8, 4, 1, "Ort"}};
    CTrackEntry track;
    CListCursor cursor;
    cursor.SetOwner(&track, 1, 1);
    cursor.Init(rows, 2);
    EXPECT_EQ(cursor.GetOwner(), &track);
    EXPECT_EQ(cursor.GetCount(), 2);
    // The cursor hands out the address of the caller's own row, not a copy, so the array must
    // outlive its use through the cursor.
    EXPECT_EQ(cursor.GetAt(1), &rows[1]);
    EXPECT_EQ(cursor.GetAt(2), nullptr);
    EXPECT_EQ(cursor.GetAt(-1), nullptr);

    CLazyList<CSearchItem> list;
    list.Add(std::make_unique<CSearchItem>(1, 0, 1, 0, "a"));
    list.Add(std::make_unique<CSearchItem>(2, 1, 1, 0, "b"));
    // Attaching a list takes the place of the array rows. The list is passed by address and, by
    // the time it has been counted, is frozen, so it must be filled beforehand.
    cursor.AttachList(&list);
    EXPECT_EQ(cursor.GetCount(), 2);
    EXPECT_TRUE(list.IsFrozen());
    EXPECT_EQ(cursor.GetAt(1)->GetText(), "b");
    EXPECT_EQ(cursor.GetAt(2), nullptr);

    cursor.Reset();
    EXPECT_EQ(cursor.GetOwner(), nullptr);
    EXPECT_EQ(cursor.GetCount(), 0);
    EXPECT_EQ(cursor.GetAt(0), nullptr);
    EXPECT_EQ(cursor.GetOption1(), 1); // the option bytes stay

    // Missing rows count as none.
    cursor.Init(nullptr, 4);
    // The null pointer wins over the given count of 4, so a loop up to GetCount does not run at
    // all.
    EXPECT_EQ(cursor.GetCount(), 0);
    EXPECT_EQ(cursor.GetAt(0), nullptr);
}

}  // namespace device_info_entries_test
