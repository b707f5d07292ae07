/*
 * Drives a track file reader and writer through whole life cycles: tests store synthetic numbered
 * picture records, close or save the track, reopen the file and compare each record read back with
 * a freshly built copy. Other tests rewrite bytes of the finished file, or build header blocks and
 * chunk areas by hand, to pin down which layouts are refused and which are accepted. The file
 * tests share one temporary path per test, so the writer has to be saved or closed before its
 * bytes are inspected, patched or reopened. Later groups cover tracks that grow slot sizes, their
 * conversion to one size, recovery from a stale header, and state passed between a writer and a
 * reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataSourceMemory.h"
#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/TraceCapture.h"
#include "support/TestSupport.h"
#include "tracks/formats/LocalTrackAccessKest.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/drives/WinFile.h"

namespace local_track_access_kest_test {

namespace {

using Kest = CLocalTrackAccessKest;

// A picture record numbered i, one second after picture i - 1, with
// dataBytes of data that depend on i.
std::vector<uint8_t> picture(int i, size_t dataBytes, int secondsOffset = 0)
{
    recwrite::FixedHeader h;
    const int t = i + secondsOffset;
    h.pictureNumber = static_cast<uint32_t>(i);
    // Time starts at 08:00:00 and carries from seconds into minutes and hours, so picture 75 is
    // stamped 08:01:15. Writing rising numbers therefore gives a track in time order.
    h.hour = static_cast<uint8_t>(8 + t / 3600);
    h.minute = static_cast<uint8_t>((t / 60) % 60);
    h.second = static_cast<uint8_t>(t % 60);
    h.millisecond = 0;
    std::vector<uint8_t> data(dataBytes);
    // Values wrap at 256; picture 1 begins 31, 38, 45. Pictures whose numbers differ by less than
    // 256 never share a first data byte, so a mixed-up slot shows in the data as well as in the
    // header.
    for (size_t k = 0; k < dataBytes; ++k)
        data[k] = static_cast<uint8_t>(i * 31 + k * 7);
    // A record is 512 header bytes, a 4-byte data length and the data, so 300 data bytes make 816
    // in all. Several tests pass that total to WritePicture as a literal, which has to change
    // together with the data size.
    return recwrite::withData(recwrite::writeFixedHeader(h), data);
}

// A record that does not parse yields 0xFFFFFFFF, a number no test writes, so a comparison with an
// expected picture number fails instead of passing by chance.
uint32_t pictureNumberIn(const CTrackAccess& t)
{
    CPictureInfo info;
    if (info.parse(t.GetBuffer(), static_cast<size_t>(t.GetLength())) != kPictureParsed)
        return 0xFFFFFFFF;
    return info.pictureNumber;
}

// Takes GetLength() bytes, not the buffer's capacity, so comparing with picture() also checks that
// slot padding was left out. It reflects whatever the last read left in the track's buffer.
std::vector<uint8_t> bufferOf(const CTrackAccess& t)
{
    return std::vector<uint8_t>(t.GetBuffer(), t.GetBuffer() + t.GetLength());
}

// kb is the slot size, and a slot also has to hold the 516 bytes in front of the data: a 1 KB slot
// takes at most 508 data bytes. The extended flag moves the first slot from byte 512 to byte 2048.
TrackCreateParams params(int kb, int slots, bool ring = false, bool extended = true)
{
    TrackCreateParams p;
    p.blockSizeKb = kb;
    p.pictureCount = slots;
    p.reservedValue = 0xFFFFFF;
    p.ring = ring ? 1 : 0;
    p.extendedHeader = extended ? 1 : 0;
    p.formatCode = ox::fourCC("WLET");
    return p;
}

class KestTest : public ::testing::Test {
protected:
    oxtest::TempDir dir;
    // Initialised from dir, so it has to stay declared after it. The base name matters too: the
    // header tests expect "Track01" as the stored track name.
    std::string path = dir.file("Track01.trk");

    // Creates a track file and leaves it open for appending in `t`.
    void create(Kest& t, CWinFile& file, const TrackCreateParams& p)
    {
        // Later calls on the track take no source, so the file has to outlive it. Tests declare
        // the file first; C++ then destroys the track before the file at the end of the scope.
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeCreate));
        ASSERT_TRUE(t.Create(&file, p));
    }
    // Read mode is the default; tests that append or finish after reopening have to ask for
    // read-write mode.
    void reopen(Kest& t, CWinFile& file, int32_t mode = CDataSource::eModeRead)
    {
        ASSERT_TRUE(file.Open(path.c_str(), mode));
        ASSERT_TRUE(t.Open(&file, 0));
    }
    std::vector<uint8_t> fileBytes() { return oxtest::readFile(path); }
    // Rewrites the whole file, growing it with zeros if the patch reaches past the end. No
    // checksum is recomputed, so a patch over checked header bytes has to carry a matching check
    // byte. Call it after the writer has closed, because closing saves the header again.
    void patchFile(size_t at, const std::vector<uint8_t>& bytes)
    {
        auto all = fileBytes();
        if (all.size() < at + bytes.size())
            all.resize(at + bytes.size(), 0);
        std::memcpy(all.data() + at, bytes.data(), bytes.size());
        oxtest::writeFile(path, all);
    }
};

// ---- fixed and ring tracks ----

struct FillCase {
    // results holds the return value of five writes into four slots, and wrappedOut5 what the
    // fifth write reports through its wrapped argument.
    bool ring;
    int32_t results[5];
    int32_t wrappedOut5;
};

// googletest finds this by argument-dependent lookup when it prints a failing parameter, so it has
// to stay in the same namespace as the struct. The same holds for the other PrintTo overloads.
void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << (c.ring ? "ring" : "fixed");
}

class KestFill : public KestTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(KestFill, FourSlotTrack)
{
    const FillCase& c = GetParam();
    CWinFile file;
    Kest t;
    create(t, file, params(1, 4, c.ring));
    for (int i = 0; i < 4; ++i) {
        int32_t wrapped = -1, written = -1;
        // The temporary vector lives until the end of the full expression, so its data pointer
        // stays valid for the whole call.
        EXPECT_EQ(t.WritePicture(picture(i, 300).data(), 816, false, &wrapped, &written), c.results[i]) << i;
        EXPECT_EQ(written, 1);
        EXPECT_EQ(wrapped, 0);
    }
    EXPECT_TRUE(t.IsWrapped());
    // A full ring holds back its oldest slot while it is open for writing, since the next write
    // replaces it: after pictures 0 to 3 it offers 1 to 3 and goes on at 4. A full fixed track has
    // nowhere to go on, so its position returns to 0.
    if (c.ring) {
        EXPECT_EQ(t.GetFirst(), 1);
        EXPECT_EQ(t.GetLast(), 3);
        EXPECT_EQ(t.GetCurrent(), 4);
        EXPECT_TRUE(t.CanAppend());
    } else {
        EXPECT_EQ(t.GetCurrent(), 0);
        EXPECT_FALSE(t.CanAppend());
    }
    // Both outputs start at -1 so that an untouched one is noticed. The ring overwrites picture 0
    // and reports one wrapped and one written; the fixed track writes nothing and reports 0 for
    // both.
    int32_t wrapped = -1, written = -1;
    EXPECT_EQ(t.WritePicture(picture(4, 300).data(), 816, false, &wrapped, &written), c.results[4]);
    EXPECT_EQ(wrapped, c.wrappedOut5);
    EXPECT_EQ(written, c.ring ? 1 : 0);
    if (c.ring) {
        EXPECT_EQ(t.GetFirst(), 2);
        EXPECT_EQ(t.GetLast(), 4);
        EXPECT_EQ(t.GetCurrent(), 5);
    }
    t.Close();

    // Read back: every listed picture is the one written with its number.
    CWinFile in;
    Kest r;
    reopen(r, in);
    EXPECT_TRUE(r.IsWrapped());
    EXPECT_EQ(r.IsRing(), c.ring);
    // The reopened ring counts all four slots, unlike the writer, which had just reported 2 to 4.
    // Five pictures in four slots leave numbers 1 to 4, while the fixed track still has 0 to 3.
    const int32_t firstExpected = c.ring ? 1 : 0;
    ASSERT_EQ(r.GetPictureCount(), 4);
    for (int32_t n = 0; n < r.GetPictureCount(); ++n) {
        // Positions count from the first available picture, not from slot 0, so position 0 of the
        // ring is picture 1.
        ASSERT_TRUE(r.SetPosition(n));
        ASSERT_TRUE(r.ReadPicture());
        EXPECT_EQ(bufferOf(r), picture(firstExpected + n, 300)) << n;
    }
}

// On the fixed track the fourth picture is stored and still returns 9, because it took the last
// slot; the fifth returns 9 with nothing written. Only the written count tells the two apart.
INSTANTIATE_TEST_SUITE_P(Cases, KestFill,
                         ::testing::Values(FillCase{false, {0, 0, 0, 9, 9}, 0}, FillCase{true, {0, 0, 0, 0, 0}, 1}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(c.ring ? "ring" : "linear", c.wrappedOut5); });

class KestHeaderKind : public KestTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KestHeaderKind, AppendedPicturesReadBackAfterReopen)
{
    const bool extended = GetParam();
    {
        CWinFile file;
        Kest t;
        create(t, file, params(2, 10, false, extended));
        // Sizes run from 616 to 1616 bytes, all within a 2 KB slot, so records of different
        // lengths have to come back without padding.
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(t.WritePicture(picture(i, 100 + 200 * i).data(), 616 + 200 * i, false, nullptr, nullptr), 0);
        EXPECT_TRUE(t.IsDirty());
        // Saved explicitly, although leaving the scope would save too, so that the change of the
        // dirty flag can be observed.
        ASSERT_TRUE(t.SaveState());
        EXPECT_FALSE(t.IsDirty());
        EXPECT_EQ(t.GetDataStart(), extended ? 2048 : 512);
    }
    auto bytes = fileBytes();
    ASSERT_GE(bytes.size(), 512u);
    // The first word counts the header bytes that follow it, so slots start at its value plus 4:
    // 2044 gives 2048 and 508 gives 512.
    EXPECT_EQ(ox::ByteReader(bytes.data(), 4).i32(), extended ? 2044 : 508);
    // The header is at 4: block size, slot count, flags, write position.
    ox::ByteReader h(bytes.data() + 4, 96);
    h.seek(8);
    EXPECT_EQ(h.u16(), 2);
    EXPECT_EQ(h.u32(), 10u);
    // Offset 22 is the flag word. TimeDisorderIsNotedAndStored expects 0xA1 here instead of 0x21,
    // so bit 0x80 marks pictures out of time order. Write position 6 follows at offset 26.
    h.seek(22);
    EXPECT_EQ(h.u32(), 0x21u);
    EXPECT_EQ(h.u32(), 6u);
    EXPECT_EQ(h.u32(), 5u);
    EXPECT_EQ(h.fixedString(16), "Track01");
    // The version number of this header layout; a version 5 header keeps its own at offset 4
    // instead.
    h.seek(84);
    EXPECT_EQ(h.u16(), 3);
    // The track number, -1 for a track created without one. It comes back through both the entry
    // and GetUserData.
    h.seek(90);
    EXPECT_EQ(h.i32(), -1);

    CWinFile in;
    Kest r;
    reopen(r, in);
    EXPECT_EQ(r.GetHeaderVersion(), 3);
    EXPECT_EQ(r.GetEntry().GetName(), "Track01");
    EXPECT_EQ(r.GetEntry().GetNumber(), -1);
    EXPECT_EQ(r.GetUserData(), -1);
    EXPECT_EQ(r.GetFirst(), 0);
    EXPECT_EQ(r.GetLast(), 5);
    EXPECT_EQ(r.GetCurrent(), 6);
    EXPECT_TRUE(r.CanAppend());
    for (int i = 0; i < 6; ++i) {
        r.SetPosition(i);
        ASSERT_TRUE(r.ReadPicture());
        EXPECT_EQ(bufferOf(r), picture(i, 100 + 200 * i));
        // Reading only the header after the whole picture shortens the valid length to the 512
        // fixed bytes, whatever the size of the data.
        ASSERT_TRUE(r.ReadHeader());
        EXPECT_EQ(r.GetLength(), 512);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KestHeaderKind, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Extended" : "Plain"; });

TEST_F(KestTest, AppendingAfterReopenContinuesTheTrack)
{
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, 8));
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(t.WritePicture(picture(i, 200).data(), 716, false, nullptr, nullptr), 0);
    } // closing saves
    {
        CWinFile file;
        Kest t;
        // The write position comes from the saved header, so the next picture goes into slot 3 and
        // leaves the first three alone.
        reopen(t, file, CDataSource::eModeReadWrite);
        ASSERT_TRUE(t.CanAppend());
        for (int i = 3; i < 5; ++i)
            ASSERT_EQ(t.WritePicture(picture(i, 200).data(), 716, false, nullptr, nullptr), 0);
    }
    CWinFile in;
    Kest r;
    reopen(r, in);
    ASSERT_EQ(r.GetPictureCount(), 5);
    for (int i = 0; i < 5; ++i) {
        r.SetPosition(i);
        ASSERT_TRUE(r.ReadPicture());
        EXPECT_EQ(pictureNumberIn(r), static_cast<uint32_t>(i));
    }
}

TEST_F(KestTest, PictureLargerThanTheSlotIsRefused)
{
    CWinFile file;
    Kest t;
    create(t, file, params(1, 4));
    const auto big = picture(0, 600); // 1116 bytes in a 1 KB slot
    // With the grow argument false the slot size is fixed, so the picture is refused outright and
    // the last index stays at -1, as on an empty track.
    EXPECT_EQ(t.WritePicture(big.data(), static_cast<int32_t>(big.size()), false, nullptr, nullptr), eTrackNoRoom);
    EXPECT_EQ(t.GetLast(), -1);
    // A null buffer or a negative length counts as a failed write, which callers can tell from a
    // picture that merely does not fit.
    EXPECT_EQ(t.WritePicture(nullptr, 10, false, nullptr, nullptr), eTrackWriteFailed);
    EXPECT_EQ(t.WritePicture(big.data(), -1, false, nullptr, nullptr), eTrackWriteFailed);
}

TEST_F(KestTest, CreateRefusesNonsenseParameters)
{
    MemoryDataSource m;
    ASSERT_TRUE(m.Open("x.trk", CDataSource::eModeCreate));
    Kest t;
    EXPECT_FALSE(t.Create(nullptr, params(1, 4)));
    // The slot size is stored in 16 bits, so 1 to 65535 KB is accepted and 65536 is not. At least
    // one slot is required as well.
    EXPECT_FALSE(t.Create(&m, params(0, 4)));
    EXPECT_FALSE(t.Create(&m, params(65536, 4)));
    EXPECT_FALSE(t.Create(&m, params(1, 0)));
    EXPECT_TRUE(t.Create(&m, params(65535, 1)));
}

// ---- the header ----

TEST_F(KestTest, HeaderCheckCoversBytes0To93)
{
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, 4));
    }
    const auto original = fileBytes();
    // Byte 95 holds a CRC-8 over bytes 0 to 93. Flipping a bit in either spoils the match, while
    // byte 94 is outside the sum and is the one change that still opens. Each round starts from
    // the untouched bytes, so a single bit differs.
    for (size_t at : {0, 1, 2, 8, 10, 14, 22, 26, 30, 34, 50, 84, 90, 93, 94, 95}) {
        auto bytes = original;
        bytes[4 + at] ^= 0x10;
        oxtest::writeFile(path, bytes);
        CWinFile in;
        Kest r;
        ASSERT_TRUE(in.Open(path.c_str(), CDataSource::eModeRead));
        EXPECT_EQ(r.Open(&in, 0), at == 94) << "byte " << at;
    }
}

TEST_F(KestTest, NegativeHeaderLengthAndShortFilesAreRefused)
{
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, 4));
    }
    // Little-endian -1 in the length word, which would put the first slot at byte 3.
    patchFile(0, {0xFF, 0xFF, 0xFF, 0xFF});
    CWinFile in;
    Kest r;
    ASSERT_TRUE(in.Open(path.c_str(), CDataSource::eModeRead));
    EXPECT_FALSE(r.Open(&in, 0));
    EXPECT_FALSE(r.Open(nullptr, 0));

    MemoryDataSource m;
    // One byte less than the 512 bytes that the length word and a plain header take up.
    m.bytes.assign(511, 0);
    ASSERT_TRUE(m.Open("short", CDataSource::eModeRead));
    EXPECT_FALSE(r.Open(&m, 0));
    // A failed open leaves the source to its owner.
    EXPECT_TRUE(m.isOpen());
}

// Relates a source name to the two forms it takes: the CP850 bytes kept in the header and the
// UTF-8 text the entry returns.
struct NameCase {
    const char* sourceName;
    const char* stored; // CP850 bytes
    const char* entry;  // UTF-8
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.sourceName;
}

class KestNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(KestNames, NameIsTheBaseNameCutTo15)
{
    const NameCase& c = GetParam();
    MemoryDataSource m;
    ASSERT_TRUE(m.Open(c.sourceName, CDataSource::eModeCreate));
    Kest t;
    ASSERT_TRUE(t.Create(&m, params(1, 4, false, false)));
    EXPECT_EQ(t.GetEntry().GetName(), c.entry);
    // The name field starts at header offset 34, behind the 4-byte length word, and is 16 bytes
    // wide, so a name cut to 15 leaves one byte over.
    ox::ByteReader h(m.bytes.data() + 4 + 34, 16);
    EXPECT_EQ(h.fixedString(16), c.stored);
}

// Everything up to the last slash, backslash or colon goes first, then the cut to 15, then the
// last extension. "ABCDEFGHIJ.trk_long" becomes "ABCDEFGHIJ.trk_" and then "ABCDEFGHIJ"; in
// "Cam.1.dat" only ".dat" goes. A leading dot does not start an extension, and a character CP850
// lacks becomes one question mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, KestNames,
    ::testing::Values(NameCase{"/home/rec/tracks/Front door.trk", "Front door", "Front door"},
                      NameCase{"C:\\Rec\\Cam.1.dat", "Cam.1", "Cam.1"},
                      NameCase{"d:Yard", "Yard", "Yard"},
                      // cut to 15 before the extension is looked for
                      NameCase{"ABCDEFGHIJKLMNOPQRS.trk", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
                      NameCase{"ABCDEFGHIJ.trk_long", "ABCDEFGHIJ", "ABCDEFGHIJ"},
                      NameCase{".hidden", ".hidden", ".hidden"},
                      NameCase{"Tür.trk", "T\x81r", "Tür"},
                      NameCase{"雪.trk", "?", "?"}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(info.index, c.entry); });

// A version 5 header block (with the length word), CRC-16 set.
std::vector<uint8_t> version5Block(uint64_t slots, uint64_t writePosition, uint32_t flags, uint16_t kb)
{
    // Version 5 places its fields differently from version 3 and uses 64-bit counts: slots at
    // offset 12 and write position at 36. Only the first two bytes, returned as header bytes A and
    // B, keep their place.
    std::vector<uint8_t> block(512, 0);
    ox::ByteWriter(block.data(), 4).i32(508);
    uint8_t* h = block.data() + 4;
    h[0] = 7;
    h[1] = 9;
    ox::ByteWriter(h + 4, 2).u16(5);
    ox::ByteWriter(h + 12, 8).u64(slots);
    ox::ByteWriter(h + 36, 8).u64(writePosition);
    ox::ByteWriter(h + 44, 4).u32(flags);
    ox::ByteWriter(h + 52, 2).u16(kb);
    ox::ByteWriter(h + 60, 4).i32(42);
    std::memcpy(h + 76, "Garage", 6);
    // Computed last because it covers bytes 4 to 95, which take in every field set above except
    // the first two bytes.
    ox::ByteWriter(h + 2, 2).u16(CCrc16(0x8005, 0, 0).compute(h + 4, 92));
    return block;
}

TEST_F(KestTest, Version5HeaderIsReadButNotUpdated)
{
    // Write position 2 of 4 slots is what makes the reader report two pictures.
    auto bytes = version5Block(4, 2, 0x21, 1);
    for (int i = 0; i < 2; ++i) {
        auto p = picture(i, 200);
        // Fills the 716-byte record up to its 1 KB slot so that the next one starts at a slot
        // boundary.
        p.resize(1024);
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    oxtest::writeFile(path, bytes);
    CWinFile file;
    Kest t;
    reopen(t, file, CDataSource::eModeReadWrite);
    EXPECT_EQ(t.GetHeaderVersion(), 5);
    EXPECT_EQ(t.GetHeaderByteA(), 7);
    EXPECT_EQ(t.GetHeaderByteB(), 9);
    EXPECT_EQ(t.GetTrackNumber(), 42);
    EXPECT_EQ(t.GetEntry().GetNumber(), 42);
    EXPECT_EQ(t.GetEntry().GetName(), "Garage");
    EXPECT_EQ(t.GetPictureCount(), 2);
    t.SetPosition(1);
    ASSERT_TRUE(t.ReadPicture());
    EXPECT_EQ(pictureNumberIn(t), 1u);
    // Refused although the source is open for writing: a track with this header version can be
    // read but its state is not written back.
    EXPECT_FALSE(t.SaveState());
}

TEST_F(KestTest, Version5CountsAbove31BitsAreRefused)
{
    TraceCapture trace;
    // A slot count of 2^31 is the smallest value that no longer fits a signed 32-bit integer.
    oxtest::writeFile(path, version5Block(0x80000000ull, 0, 0x21, 1));
    CWinFile file;
    Kest t;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
    EXPECT_FALSE(t.Open(&file, 0));
    EXPECT_EQ(trace.count("CLocalTrackAccessKest::readTrackHdr5 Integer range exceeded!!!!"), 1);

    // The refused open left the source open, so the second attempt reads the new bytes through it.
    // This time the write position is too large, at 2^32. The trace keeps accumulating, so a count
    // of 2 means one further message.
    oxtest::writeFile(path, version5Block(4, 0x1'00000000ull, 0x21, 1));
    EXPECT_FALSE(t.Open(&file, 0));
    EXPECT_EQ(trace.count("readTrackHdr5 Integer range exceeded"), 2);
}

// Bytes that pass as a version 5 header with a slot count of 2^31 and as a
// valid version 3 header: byte 4 = 5 and byte 15 = 0x80 lie in fields the
// version 3 reader ignores; bytes 2-3 (the CRC-16) and 94 are chosen so that
// both checks pass.
TEST_F(KestTest, RefusedVersion5FallsBackToVersion3)
{
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, 4, false, false));
        ASSERT_EQ(t.WritePicture(picture(0, 100).data(), 616, false, nullptr, nullptr), 0);
    }
    auto bytes = fileBytes();
    uint8_t* h = bytes.data() + 4;
    h[4] = 5;
    h[15] = 0x80;
    const CCrc8 crc8(0x85, 0, 0);
    const CCrc16 crc16(0x8005, 0, 0);
    // CRC-16 over 4..95 for every pair of bytes 94 and 95.
    std::vector<uint16_t> crcOfTail(65536);
    // The two checks depend on each other: the CRC-16 covers byte 95, which holds the CRC-8, and
    // the CRC-8 covers bytes 2 and 3, which hold the CRC-16. Tabulating the CRC-16 for every tail
    // lets the search below look values up instead of recomputing them.
    for (int pair = 0; pair < 65536; ++pair) {
        h[94] = static_cast<uint8_t>(pair >> 8);
        h[95] = static_cast<uint8_t>(pair);
        crcOfTail[static_cast<size_t>(pair)] = crc16.compute(h + 4, 92);
    }
    bool found = false;
    // Each candidate CRC-16 value x fixes bytes 2 and 3 and with them the CRC-8. Byte 94, which
    // the CRC-8 ignores, is then tried in all 256 values until the tabulated CRC-16 equals x. That
    // gives about 16.7 million combinations for a 16-bit match.
    for (int x = 0; x < 65536 && !found; ++x) {
        h[2] = static_cast<uint8_t>(x);
        h[3] = static_cast<uint8_t>(x >> 8);
        const uint8_t check = crc8.compute(h, 94);
        for (int b94 = 0; b94 < 256; ++b94)
            if (crcOfTail[static_cast<size_t>(b94 << 8 | check)] == x) {
                h[94] = static_cast<uint8_t>(b94);
                h[95] = check;
                found = true;
                break;
            }
    }
    ASSERT_TRUE(found);
    oxtest::writeFile(path, bytes);

    TraceCapture trace;
    CWinFile in;
    Kest r;
    reopen(r, in);
    // Shows that the version 5 reader got past its checksum and stopped at the count; without this
    // the test could pass merely because the block was never taken for version 5.
    EXPECT_EQ(trace.count("readTrackHdr5 Integer range exceeded"), 1);
    EXPECT_EQ(r.GetHeaderVersion(), 3);
    EXPECT_EQ(r.GetSlotCount(), 4);
    ASSERT_EQ(r.GetPictureCount(), 1);
    r.SetPosition(0);
    ASSERT_TRUE(r.ReadPicture());
    EXPECT_EQ(bufferOf(r), picture(0, 100));
}

TEST_F(KestTest, Version3CountsAbove31BitsAreRefused)
{
    // Offset 10 is the slot count and offset 26 the write position. Each round creates a new file,
    // so only one of them is out of range.
    for (size_t field : {10, 26}) {
        {
            CWinFile file;
            Kest t;
            create(t, file, params(1, 4));
        }
        auto bytes = fileBytes();
        uint8_t* h = bytes.data() + 4;
        ox::ByteWriter(h + field, 4).u32(0x80000000u);
        // The check byte is renewed so that the refusal comes from the range of the count and not
        // from a checksum mismatch.
        h[95] = CCrc8(0x85, 0, 0).compute(h, 94);
        oxtest::writeFile(path, bytes);
        CWinFile in;
        Kest r;
        ASSERT_TRUE(in.Open(path.c_str(), CDataSource::eModeRead));
        EXPECT_FALSE(r.Open(&in, 0)) << field;
    }
}

TEST_F(KestTest, RecordLongerThanItsSlotIsRefused)
{
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, 4));
        // 512 header bytes, 4 length bytes and 508 data bytes fill the 1024-byte slot to its last
        // byte. The claim of 509 patched into slot 1 would need 1025.
        ASSERT_EQ(t.WritePicture(picture(0, 508).data(), 1024, false, nullptr, nullptr), 0);
        ASSERT_EQ(t.WritePicture(picture(1, 100).data(), 616, false, nullptr, nullptr), 0);
    }
    // Slot 0 at 2048: data length 508 fits exactly; slot 1 claims 509.
    patchFile(2048 + 1024 + 512, {0xFD, 0x01, 0, 0});
    CWinFile in;
    Kest r;
    reopen(r, in);
    r.SetPosition(0);
    ASSERT_TRUE(r.ReadPicture());
    EXPECT_EQ(r.GetLength(), 1024);
    r.SetPosition(1);
    EXPECT_FALSE(r.ReadPicture());
    // The header alone still reads.
    EXPECT_TRUE(r.ReadHeader());
}

// ---- chunk area ----

// The chunk block {"DATA" {chunks}}.
std::vector<uint8_t> dataBlock(const std::vector<uint8_t>& chunks)
{
    // The block starts with its tag and the byte count of the chunks behind it; the count leaves
    // out these 8 bytes.
    std::vector<uint8_t> out;
    ox::ByteWriter w(out);
    w.u32(ox::fourCC("DATA"));
    w.u32(static_cast<uint32_t>(chunks.size()));
    w.bytes(chunks.data(), chunks.size());
    return out;
}

// Appends tag, length and data with no padding, so a chunk of odd length puts the next tag at an
// odd offset.
void addChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& data)
{
    ox::ByteWriter w(out);
    w.bytes(tag, 4);
    w.u32(static_cast<uint32_t>(data.size()));
    w.bytes(data.data(), data.size());
}

// A run is 8 bytes: its slot size in KB, then the number of its first picture. Here each run
// starts one picture after the previous one.
std::vector<uint8_t> runsData(int count, int32_t kb = 2)
{
    std::vector<uint8_t> d;
    ox::ByteWriter w(d);
    for (int i = 0; i < count; ++i) {
        w.i32(kb);
        w.i32(i);
    }
    return d;
}

// The count comes first and is independent of the texts given, so a case can claim more items than
// it holds. An item is four 32-bit numbers and a text that the caller has to end with a zero byte
// itself.
std::vector<uint8_t> itemsData(uint32_t count, const std::vector<std::string>& texts)
{
    std::vector<uint8_t> d;
    ox::ByteWriter w(d);
    w.u32(count);
    for (size_t i = 0; i < texts.size(); ++i) {
        w.i32(100 + static_cast<int32_t>(i));
        w.i32(1);
        w.i32(2);
        w.i32(3);
        w.bytes(texts[i].data(), texts[i].size());
    }
    return d;
}

struct ChunkCase {
    const char* name;
    std::vector<uint8_t> block;
    bool opens;
};

void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class KestChunkArea : public KestTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(KestChunkArea, ChunkAreaIsCheckedAgainstItsChunks)
{
    const ChunkCase& c = GetParam();
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, 4));
    }
    auto block = c.block;
    // Zeros replace what Create left in the chunk area up to byte 2040, short of the first slot at
    // 2048. The header check needs no update, as it stops long before this area.
    block.resize(1528, 0);
    patchFile(512, block);
    CWinFile in;
    Kest r;
    ASSERT_TRUE(in.Open(path.c_str(), CDataSource::eModeRead));
    EXPECT_EQ(r.Open(&in, 0), c.opens) << c.name;
}

std::vector<ChunkCase> chunkCases()
{
    std::vector<ChunkCase> cases;
    auto with = [](std::initializer_list<std::pair<const char*, std::vector<uint8_t>>> chunks) {
        std::vector<uint8_t> body;
        for (const auto& [tag, data] : chunks)
            addChunk(body, tag, data);
        return dataBlock(body);
    };
    // 64 is the highest number of runs accepted. 65 runs take 536 bytes with both chunk heads and
    // would fit the area, so it is the count that is refused, not the size.
    cases.push_back({"64 runs", with({{"OFFS", runsData(64)}}), true});
    cases.push_back({"65 runs", with({{"OFFS", runsData(65)}}), false});
    cases.push_back({"run of 0 KB", with({{"OFFS", runsData(1, 0)}}), false});
    // The strings are built with explicit lengths because a plain literal would lose its closing
    // zero. The case "text past the chunk" leaves that zero out on purpose.
    cases.push_back({"items", with({{"SITS", itemsData(2, {std::string("a\0", 2), std::string("bc\0", 3)})}}), true});
    cases.push_back({"item count past the chunk", with({{"SITS", itemsData(3, {std::string("a\0", 2)})}}), false});
    cases.push_back({"huge item count", with({{"SITS", itemsData(0xFFFFFFFF, {})}}), false});
    cases.push_back({"text past the chunk", with({{"SITS", itemsData(1, {"abc"})}}), false});
    // The unknown chunk has 3 data bytes, so the reader finds the next one only by stepping over
    // exactly the stated length.
    cases.push_back({"other tags skipped", with({{"ABCD", {1, 2, 3}}, {"SITS", itemsData(0, {})}}), true});
    std::vector<uint8_t> other = dataBlock({});
    other[0] = 'X';
    // An area without the expected tag counts as having no chunks, and the track still opens.
    cases.push_back({"not a DATA block", other, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, KestChunkArea, ::testing::ValuesIn(chunkCases()),
                         oxtest::CaseNames());

TEST_F(KestTest, SearchItemsRoundTrip)
{
    TrackCreateParams p = params(1, 4);
    // Item texts go in as CP850 bytes, while the cursor returns UTF-8. The hex escape ends after
    // 81 because r is not a hex digit.
    p.searchItems.push_back({11, {1, 2, 3}, "T\x81r"}); // CP850 "Tür"
    p.searchItems.push_back({12, {4, 5, 6}, "Kasse"});
    {
        CWinFile file;
        Kest t;
        create(t, file, p);
        CListCursor cursor;
        t.DescribeTo(cursor);
        EXPECT_EQ(cursor.GetOption1(), 1);
        EXPECT_EQ(cursor.GetOption2(), 1);
        ASSERT_EQ(cursor.GetCount(), 2);
        EXPECT_EQ(cursor.GetAt(0)->GetText(), "Tür");
    }
    CWinFile in;
    Kest r;
    reopen(r, in);
    CListCursor cursor;
    r.DescribeTo(cursor);
    EXPECT_EQ(cursor.GetOwner(), &r.GetEntry());
    ASSERT_EQ(cursor.GetCount(), 2);
    EXPECT_EQ(cursor.GetAt(0)->GetIdentifier(), 11);
    EXPECT_EQ(cursor.GetAt(0)->GetOffset(), 1);
    EXPECT_EQ(cursor.GetAt(0)->GetWidth(), 2);
    EXPECT_EQ(cursor.GetAt(0)->GetKind(), 3);
    EXPECT_EQ(cursor.GetAt(0)->GetText(), "Tür");
    EXPECT_EQ(cursor.GetAt(1)->GetText(), "Kasse");

    // Without items the cursor has no rows and option 1 is clear.
    MemoryDataSource m;
    Kest plain;
    ASSERT_TRUE(m.Open("p", CDataSource::eModeCreate));
    ASSERT_TRUE(plain.Create(&m, params(1, 4)));
    CListCursor empty;
    plain.DescribeTo(empty);
    EXPECT_EQ(empty.GetOption1(), 0);
    EXPECT_EQ(empty.GetCount(), 0);
}

TEST_F(KestTest, TooManySearchItemsStillKeepTheRuns)
{
    TrackCreateParams p = params(1, 4);
    // Each item needs 16 bytes of numbers and 21 of text, so 100 items take 3700 bytes, more than
    // the 1536 between byte 512 and byte 2048. The items are then dropped altogether, while the
    // run list, without which grown slots could not be located, is kept.
    for (int i = 0; i < 100; ++i)
        p.searchItems.push_back({i, {0, 0, 0}, std::string(20, 'x')});
    {
        CWinFile file;
        Kest t;
        create(t, file, p);
        const auto big = picture(0, 2000);
        ASSERT_EQ(t.WritePicture(big.data(), static_cast<int32_t>(big.size()), true, nullptr, nullptr), 0);
    }
    CWinFile in;
    Kest r;
    reopen(r, in);
    EXPECT_EQ(r.GetRunCount(), 1);
    EXPECT_TRUE(r.GetSearchItems().empty());
}

// ---- growing and finishing ----

// KB of picture i of the growing track used below.
size_t growDataBytes(int i)
{
    // Slot sizes follow from adding the 516 bytes in front of the data and rounding up: 1500 gives
    // 2016 bytes and 2 KB, 3500 gives 4016 and 4 KB, 5600 gives 6116 and 6 KB.
    if (i < 40)
        return 1500; // 2 KB
    if (i < 80)
        return 3500; // 4 KB
    if (i < 90)
        return 2500; // 3 KB, stored in 4 KB slots
    return 5600;     // 6 KB
}

class KestGrowing : public KestTest {
protected:
    static constexpr int kPictures = 100;

    void writeGrowingTrack(Kest& t, CWinFile& file)
    {
        // Starts with a single 1 KB slot. The first picture already outgrows it, so the first run
        // begins at picture 0 with 2 KB, and the slot count rises with every write.
        create(t, file, params(1, 1));
        for (int i = 0; i < kPictures; ++i) {
            const auto p = picture(i, growDataBytes(i));
            int32_t written = 0;
            ASSERT_EQ(t.WritePicture(p.data(), static_cast<int32_t>(p.size()), true, nullptr, &written), 0) << i;
            ASSERT_EQ(written, 1);
        }
        // Pictures 80 to 89 need only 3 KB but stay in the 4 KB run: a run is added when a picture
        // is too large for the current slots, never for a smaller one.
        ASSERT_EQ(t.GetRunCount(), 3);
        EXPECT_EQ(t.GetRun(0).blockSizeKb, 2);
        EXPECT_EQ(t.GetRun(0).firstPicture, 0);
        EXPECT_EQ(t.GetRun(1).blockSizeKb, 4);
        EXPECT_EQ(t.GetRun(1).firstPicture, 40);
        EXPECT_EQ(t.GetRun(2).blockSizeKb, 6);
        EXPECT_EQ(t.GetRun(2).firstPicture, 90);
        EXPECT_EQ(t.GetSlotCount(), kPictures);
    }
    void expectEveryPicture(int count)
    {
        CWinFile in;
        Kest r;
        reopen(r, in);
        ASSERT_EQ(r.GetPictureCount(), count);
        for (int i = 0; i < count; ++i) {
            r.SetPosition(i);
            ASSERT_TRUE(r.ReadPicture()) << i;
            ASSERT_EQ(bufferOf(r), picture(i, growDataBytes(i))) << i;
        }
    }
};

TEST_F(KestGrowing, GrowAddsRunsAndEnlargesTheBuffer)
{
    CWinFile file;
    Kest t;
    create(t, file, params(1, 1));
    const auto small = picture(0, 300);
    // The picture fits the original 1 KB slot, so growing is allowed but not needed and no run is
    // recorded.
    ASSERT_EQ(t.WritePicture(small.data(), 816, true, nullptr, nullptr), 0);
    EXPECT_EQ(t.GetRunCount(), 0);
    const auto p = picture(1, 3000 - 516);
    ASSERT_EQ(p.size(), 3000u);
    ASSERT_EQ(t.WritePicture(p.data(), 3000, true, nullptr, nullptr), 0);
    // The picture stored before the first run keeps its 1 KB slot.
    ASSERT_EQ(t.GetRunCount(), 2);
    EXPECT_EQ(t.GetRun(0).blockSizeKb, 1);
    EXPECT_EQ(t.GetRun(0).firstPicture, 0);
    EXPECT_EQ(t.GetRun(1).blockSizeKb, 3);
    EXPECT_EQ(t.GetRun(1).firstPicture, 1);
    // The picture buffer grew along with the slots, to 3 KB, so that it can hold the largest
    // record.
    EXPECT_EQ(t.GetCapacity(), 3072);
    EXPECT_EQ(t.GetBlockSizeKb(), 3);
    t.SetPosition(0);
    ASSERT_TRUE(t.ReadPicture());
    EXPECT_EQ(bufferOf(t), small);
    t.SetPosition(1);
    ASSERT_TRUE(t.ReadPicture());
    EXPECT_EQ(bufferOf(t), p);
}

TEST_F(KestGrowing, SixtyFifthRunIsRefused)
{
    CWinFile file;
    Kest t;
    create(t, file, params(1, 1));
    // Every picture is 1 KB larger than the one before and therefore starts a run of its own,
    // which reaches the limit of 64 that the chunk reader also enforces.
    for (int i = 0; i < 64; ++i) {
        const auto p = picture(i, static_cast<size_t>(i + 1) * 1024); // KB i + 2
        ASSERT_EQ(t.WritePicture(p.data(), static_cast<int32_t>(p.size()), true, nullptr, nullptr), 0) << i;
    }
    EXPECT_EQ(t.GetRunCount(), 64);
    const auto p = picture(64, 65 * 1024);
    EXPECT_EQ(t.WritePicture(p.data(), static_cast<int32_t>(p.size()), true, nullptr, nullptr), eTrackNoRoom);
    EXPECT_EQ(t.GetRunCount(), 64);
}

TEST_F(KestGrowing, FinishedTrackReadsBackPictureForPicture)
{
    {
        CWinFile file;
        Kest t;
        writeGrowingTrack(t, file);
        ASSERT_TRUE(t.BeginFinish());
        EXPECT_FALSE(t.IsFinished());
        int steps = 0;
        // Finishing is spread over calls, so the caller repeats the step until the track says it
        // is done. The bound of 100 steps turns a lack of progress into a failure instead of an
        // endless loop.
        while (!t.IsFinished()) {
            ASSERT_TRUE(t.FinishStep());
            ASSERT_LT(++steps, 100);
        }
        EXPECT_EQ(t.GetRunCount(), 0);
        EXPECT_TRUE(t.IsWrapped());
        EXPECT_FALSE(t.IsDirty());
        EXPECT_EQ(t.GetBlockSizeKb(), 6);
    }
    {
        CWinFile in;
        Kest r;
        reopen(r, in);
        EXPECT_TRUE(r.IsFinished());
        EXPECT_EQ(r.GetBlockSizeKb(), 6);
        EXPECT_EQ(r.GetFirst(), 0);
        EXPECT_EQ(r.GetLast(), kPictures - 1);
        EXPECT_FALSE(r.CanAppend());
    }
    // Every slot now has the largest size.
    EXPECT_GE(fileBytes().size(), 2048u + (kPictures - 1) * 6144 + 516);
    expectEveryPicture(kPictures);
}

TEST_F(KestGrowing, FinishingMovesOneBatchPerCall)
{
    CWinFile file;
    Kest t;
    create(t, file, params(1, 1));
    for (int i = 0; i < 101; ++i) {
        const auto p = picture(i, i < 100 ? 1500 : 3500);
        ASSERT_EQ(t.WritePicture(p.data(), static_cast<int32_t>(p.size()), true, nullptr, nullptr), 0);
    }
    TraceCapture trace;
    ASSERT_TRUE(t.BeginFinish());
    // The newest run stays; then 100 pictures in batches of 32.
    const int expected[] = {100, 99, 67, 35, 3};
    // Step one deals with picture 100; the next ones start at 99, 67, 35 and 3, the last moving
    // just four. Working from the end down means that a picture going to a larger slot further on
    // cannot overwrite one still waiting.
    for (int call = 0; call < 5; ++call) {
        EXPECT_FALSE(t.IsFinished());
        ASSERT_TRUE(t.FinishStep());
    }
    EXPECT_TRUE(t.IsFinished());
    EXPECT_EQ(trace.count("Finishing track @"), 5);
    // The newline is part of the pattern so that the search for 3 does not also match 35.
    for (int n : expected)
        EXPECT_EQ(trace.count(" - " + std::to_string(n) + "\n"), 1) << n;
}

TEST_F(KestGrowing, FinishCutShortReadsBackAndCanBeCompleted)
{
    {
        CWinFile file;
        Kest t;
        writeGrowingTrack(t, file);
        ASSERT_TRUE(t.BeginFinish());
        // Newest run, then one batch of the 4 KB run: pictures 58..89 moved.
        ASSERT_TRUE(t.FinishStep());
        // Pictures 40 to 57 are still in 4 KB slots and 0 to 39 in 2 KB slots when the track
        // closes, so the saved runs have to describe a half-converted file correctly.
        ASSERT_TRUE(t.FinishStep());
        ASSERT_FALSE(t.IsFinished());
    } // closed at shut-down
    expectEveryPicture(kPictures);
    {
        CWinFile file;
        Kest t;
        reopen(t, file, CDataSource::eModeReadWrite);
        EXPECT_FALSE(t.IsFinished());
        // Conversion resumes from the stored runs; nothing has to be kept in memory from the
        // interrupted attempt.
        ASSERT_TRUE(t.BeginFinish());
        int steps = 0;
        while (!t.IsFinished()) {
            ASSERT_TRUE(t.FinishStep());
            ASSERT_LT(++steps, 100);
        }
    }
    expectEveryPicture(kPictures);
    CWinFile in;
    Kest r;
    reopen(r, in);
    EXPECT_TRUE(r.IsFinished());
}

TEST_F(KestGrowing, FinishNeedsANamedSource)
{
    MemoryDataSource m;
    Kest t;
    // Without a source there is nothing to finish, and the call reports failure.
    EXPECT_FALSE(t.BeginFinish());
    ASSERT_TRUE(m.Open("grow.trk", CDataSource::eModeCreate));
    ASSERT_TRUE(t.Create(&m, params(1, 1)));
    const auto p = picture(0, 3000);
    ASSERT_EQ(t.WritePicture(p.data(), static_cast<int32_t>(p.size()), true, nullptr, nullptr), 0);
    const int opensBefore = m.opens;
    ASSERT_TRUE(t.BeginFinish());
    // The source was closed and opened again, in mode 1, with its own name.
    EXPECT_EQ(m.opens, opensBefore + 1);
    EXPECT_EQ(m.GetMode(), CDataSource::eModeReadWrite);
    EXPECT_STREQ(m.GetName(), "grow.trk");
}

// ---- a recording whose program was killed ----

struct KilledCase {
    const char* name;
    int savedAfter;      // pictures written when the header was last saved
    int total;           // pictures written before the kill
    int cutInLast;       // the file ends this many bytes into the last slot (0: whole)
    int last;            // the last picture read back
};

void PrintTo(const KilledCase& c, std::ostream* os)
{
    *os << c.name;
}

class KestKilled : public KestTest, public ::testing::WithParamInterface<KilledCase> {};

// The header counts the pictures of its last save; the reader takes every
// whole picture the file holds after them, and none that the kill cut short.
TEST_P(KestKilled, EveryWholePictureOfTheFileIsTaken)
{
    const KilledCase& c = GetParam();
    std::vector<uint8_t> savedHeader;
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, 20));
        for (int i = 0; i < c.total; ++i) {
            // Takes the header as it stood before picture i was written, when exactly savedAfter
            // pictures were counted.
            if (i == c.savedAfter) {
                ASSERT_TRUE(t.SaveState());
                const auto bytes = fileBytes();
                savedHeader.assign(bytes.begin(), bytes.begin() + 512);
            }
            ASSERT_EQ(t.WritePicture(picture(i, 200).data(), 716, false, nullptr, nullptr), eTrackWriteOk) << i;
        }
        // If savedAfter equals total, the loop ends before its save is reached, so the header is
        // taken here instead.
        if (savedHeader.empty()) {
            ASSERT_TRUE(t.SaveState());
            const auto bytes = fileBytes();
            savedHeader.assign(bytes.begin(), bytes.begin() + 512);
        }
    }
    // The file as the kill left it: the header of the last save, the slots
    // written since, the last one cut where asked.
    auto bytes = fileBytes();
    // Closing the writer saved an up-to-date header; putting the older one back recreates a file
    // whose last slots are not yet counted.
    std::memcpy(bytes.data(), savedHeader.data(), savedHeader.size());
    const size_t dataStart = size_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24) + 4;
    // With 7 pictures and a cut at 616 the file ends at 2048 + 6 * 1024 + 616 = 8808, which is 100
    // bytes short of the last 716-byte record. Without a cut the file may already end with the
    // last record instead of its full slot, hence the minimum.
    const size_t end = c.cutInLast > 0 ? dataStart + size_t(c.total - 1) * 1024 + size_t(c.cutInLast)
                                       : std::min(bytes.size(), dataStart + size_t(c.total) * 1024);
    // Keeps the resize a pure shortening; a larger value would append zeros that were never
    // written.
    ASSERT_LE(end, bytes.size());
    bytes.resize(end);
    oxtest::writeFile(path, bytes);

    CWinFile file;
    Kest t;
    reopen(t, file);
    EXPECT_EQ(t.GetFirst(), 0);
    EXPECT_EQ(t.GetLast(), c.last);
    for (int32_t n = 0; n <= c.last; ++n) {
        ASSERT_TRUE(t.SetPosition(n));
        ASSERT_TRUE(t.ReadPicture()) << n;
        EXPECT_EQ(bufferOf(t), picture(n, 200)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KestKilled,
                         ::testing::Values(KilledCase{"whole pictures after the save", 3, 7, 0, 6},
                                           KilledCase{"the last record cut in its data", 3, 7, 616, 5},
                                           KilledCase{"the last record cut in its length", 3, 7, 514, 5},
                                           KilledCase{"the last record cut in its header", 3, 7, 300, 5},
                                           KilledCase{"nothing written after the save", 7, 7, 0, 6},
                                           KilledCase{"no save but the first", 0, 5, 0, 4}),
                         [](const ::testing::TestParamInfo<KilledCase>& info) {
                             // googletest accepts only letters, digits and underscores in test
                             // names, so the spaces are replaced. The cast matters because isalnum
                             // is undefined for negative char values.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// ---- state recovery ----

// A file that, like a backup medium, may hold pictures beyond its header.
class RecoveringFile : public CWinFile {
public:
    bool NeedsStateRecovery() override { return true; }
};

// first and last are track positions, while firstPicture is the number stored in the picture found
// there; the two differ once a ring has wrapped.
struct RecoveryCase {
    const char* name;
    bool ring;
    int slots;
    int savedAfter;    // pictures written when the header was saved
    int total;         // pictures written in all
    int first, last;   // expected after recovery
    int firstPicture;  // number of the picture at first
};

void PrintTo(const RecoveryCase& c, std::ostream* os)
{
    *os << c.name;
}

class KestRecovery : public KestTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(KestRecovery, HeaderOlderThanItsSlotsIsBroughtUpToDate)
{
    const RecoveryCase& c = GetParam();
    std::vector<uint8_t> oldHeader;
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, c.slots, c.ring));
        for (int i = 0; i < c.total; ++i) {
            if (i == c.savedAfter) {
                ASSERT_TRUE(t.SaveState());
                auto bytes = fileBytes();
                oldHeader.assign(bytes.begin(), bytes.begin() + 512);
            }
            const int32_t result = t.WritePicture(picture(i, 200).data(), 716, false, nullptr, nullptr);
            // The write that takes the last slot of a fixed track stores its picture and returns
            // eTrackFull, so that result is accepted for this one index.
            ASSERT_TRUE(result == eTrackWriteOk || (result == eTrackFull && i == c.slots - 1)) << i;
        }
    }
    patchFile(0, oldHeader);
    {
        // A plain file takes the whole pictures after its save too, but
        // never follows a ring past its end.
        CWinFile plain;
        Kest stale;
        reopen(stale, plain);
        EXPECT_LE(stale.GetPictureCount(), c.last - c.first + 1);
    }
    TraceCapture trace;
    RecoveringFile file;
    Kest r;
    ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
    ASSERT_TRUE(r.Open(&file, 0));
    EXPECT_EQ(trace.count("restore Track State:"), 1);
    EXPECT_EQ(r.GetFirst(), c.first) << c.name;
    EXPECT_EQ(r.GetLast(), c.last) << c.name;
    for (int32_t n = 0; n < r.GetPictureCount(); ++n) {
        r.SetPosition(n);
        ASSERT_TRUE(r.ReadPicture());
        EXPECT_EQ(pictureNumberIn(r), static_cast<uint32_t>(c.firstPicture + n));
    }
}

// In the five-slot ring, pictures 5 to 8 have replaced 0 to 3, and slot 4 still holds picture 4.
// Recovery follows the rising numbers through slots 0 to 3 and stops there, giving 0 to 3 with
// picture 5 first. The 400-slot ring had wrapped before its save, so the 50 later pictures shift
// its window to 100 to 499.
INSTANTIATE_TEST_SUITE_P(Cases, KestRecovery,
                         ::testing::Values(RecoveryCase{"growing", false, 10, 3, 7, 0, 6, 0},
                                           RecoveryCase{"filled", false, 6, 2, 6, 0, 5, 0},
                                           // the stale view wraps during recovery
                                           RecoveryCase{"ring wrapped after the save", true, 5, 2, 9, 0, 3, 5},
                                           RecoveryCase{"ring wrapped before the save", true, 400, 450, 500, 100, 499,
                                                        100}),
                         oxtest::CaseNames());

// ---- state shared between objects ----

TEST_F(KestTest, TimeDisorderIsNotedAndStored)
{
    {
        CWinFile file;
        Kest t;
        create(t, file, params(1, 8));
        ASSERT_EQ(t.WritePicture(picture(5, 200).data(), 716, false, nullptr, nullptr), 0);
        ASSERT_EQ(t.WritePicture(picture(6, 200).data(), 716, false, nullptr, nullptr), 0);
        EXPECT_TRUE(t.IsTimeOrdered());
        // Picture 2 is stamped 08:00:02, four seconds before the one written last. It is stored
        // all the same, and the track only loses its time-ordered state.
        ASSERT_EQ(t.WritePicture(picture(2, 200).data(), 716, false, nullptr, nullptr), 0);
        EXPECT_FALSE(t.IsTimeOrdered());
        EXPECT_EQ(t.GetCurrent(), 3);
    }
    auto bytes = fileBytes();
    EXPECT_EQ(ox::ByteReader(bytes.data() + 4 + 22, 4).u32(), 0xA1u);
    CWinFile in;
    Kest r;
    reopen(r, in);
    EXPECT_FALSE(r.IsTimeOrdered());
    EXPECT_EQ(r.GetPictureCount(), 3);
}

TEST_F(KestTest, ReaderFollowsTheWriter)
{
    CWinFile wfile;
    Kest w;
    create(w, wfile, params(1, 1));
    // Puts a header that counts no pictures on disk, so the reader starts from an empty track and
    // learns of later pictures through AddProgress alone.
    ASSERT_TRUE(w.SaveState());
    CWinFile rfile;
    Kest r;
    reopen(r, rfile);
    EXPECT_EQ(r.GetPictureCount(), 0);
    for (int i = 0; i < 3; ++i) {
        const auto p = picture(i, i == 2 ? 2500 : 300);
        int32_t written = 0;
        ASSERT_EQ(w.WritePicture(p.data(), static_cast<int32_t>(p.size()), true, nullptr, &written), 0);
        // The reader has its own file handle and takes counts, slots and runs from the writer
        // object. The third picture, 3016 bytes, starts a 3 KB run, which the reader has to take
        // over to find that slot.
        r.AddProgress(0, written, w);
        EXPECT_TRUE(r.IsModified());
        r.ClearModified();
    }
    EXPECT_EQ(r.GetPictureCount(), 3);
    EXPECT_EQ(r.GetRunCount(), w.GetRunCount());
    EXPECT_EQ(r.GetSlotCount(), 3);
    for (int i = 0; i < 3; ++i) {
        r.SetPosition(i);
        ASSERT_TRUE(r.ReadPicture()) << i;
        EXPECT_EQ(bufferOf(r), picture(i, i == 2 ? 2500 : 300));
    }

    Kest copy;
    // The receiving track has no source open, so only the bookkeeping is transferred.
    w.CopyStateTo(copy);
    EXPECT_EQ(copy.GetFirst(), w.GetFirst());
    EXPECT_EQ(copy.GetLast(), w.GetLast());
    EXPECT_EQ(copy.GetSlotCount(), w.GetSlotCount());
    EXPECT_EQ(copy.GetRunCount(), w.GetRunCount());
}

TEST_F(KestTest, RestartAndPreallocate)
{
    CWinFile file;
    Kest t;
    create(t, file, params(1, 6));
    ASSERT_EQ(t.WritePicture(picture(0, 200).data(), 716, false, nullptr, nullptr), 0);
    ASSERT_TRUE(t.SaveState());
    // All six slots count as written afterwards, although one picture was stored. A second call
    // finds no slot left and returns false.
    ASSERT_TRUE(t.Preallocate());
    EXPECT_EQ(t.GetCurrent(), 6);
    EXPECT_EQ(t.GetLast(), 5);
    EXPECT_FALSE(t.Preallocate());
    // Empties the track logically: the last index returns to -1, and the change stays dirty until
    // it is saved.
    ASSERT_TRUE(t.Restart());
    EXPECT_EQ(t.GetFirst(), 0);
    EXPECT_EQ(t.GetCurrent(), 0);
    EXPECT_EQ(t.GetLast(), -1);
    EXPECT_TRUE(t.IsDirty());
}

TEST_F(KestTest, TrackInsideALargerMedium)
{
    // Header at 4 behind a length word, slots from 100, as on backup media.
    MemoryDataSource m;
    m.headerOffset = 4;
    m.dataOffset = 100;
    std::vector<uint8_t> header(96, 0);
    ox::ByteWriter w(header.data(), header.size());
    // Follows the version 3 layout field by field: slot size at offset 8, slot count at 10, flags
    // at 22, write position at 26 and name at 34. The zero runs step over the bytes in between.
    w.u8(3); // byte A
    w.u8(0x81);
    w.zeros(6);
    w.u16(1);
    w.u32(4);
    w.zeros(8);
    w.u32(0x21);
    w.u32(2);
    w.u32(5);
    w.fixedString("Backup", 16);
    header[84] = 3;
    ox::ByteWriter(header.data() + 90, 4).i32(17);
    header[95] = CCrc8(0x85, 0, 0).compute(header.data(), 94);
    m.bytes.assign(100, 0);
    // The length word of 96 agrees with the data offset: 4 + 96 = 100, where the first slot
    // begins.
    ox::ByteWriter(m.bytes.data(), 4).u32(96);
    std::memcpy(m.bytes.data() + 4, header.data(), 96);
    for (int i = 0; i < 2; ++i) {
        auto p = picture(i, 300);
        p.resize(1024);
        m.bytes.insert(m.bytes.end(), p.begin(), p.end());
    }
    ASSERT_TRUE(m.Open("0", CDataSource::eModeRead));
    Kest t;
    ASSERT_TRUE(t.Open(&m, 0));
    EXPECT_EQ(t.GetHeaderByteA(), 3);
    EXPECT_EQ(t.GetHeaderByteB(), 0x81);
    EXPECT_EQ(t.GetTrackNumber(), 17);
    EXPECT_EQ(t.GetDataStart(), 100);
    ASSERT_EQ(t.GetPictureCount(), 2);
    t.SetPosition(1);
    ASSERT_TRUE(t.ReadPicture());
    EXPECT_EQ(bufferOf(t), picture(1, 300));
    t.Close();
    // After a successful open, closing the track also closes the source, whereas a refused open
    // leaves it open.
    EXPECT_FALSE(m.isOpen());

    // Create on such a store writes only the 96-byte header.
    MemoryDataSource c;
    c.headerOffset = 4;
    ASSERT_TRUE(c.Open("Inner.trk", CDataSource::eModeCreate));
    ASSERT_TRUE(t.Create(&c, params(1, 4, false, false)));
    // A file of its own is padded to 512 bytes or more; here nothing but the header may be
    // written, since other data can surround it.
    EXPECT_EQ(c.bytes.size(), 96u);
    // The name is at 34 and not at 4 + 34, because these bytes have no length word in front of the
    // header.
    EXPECT_EQ(ox::ByteReader(c.bytes.data() + 34, 16).fixedString(16), "Inner");
    t.Close();
}

} // namespace

}  // namespace local_track_access_kest_test
