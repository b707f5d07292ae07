// The shared blocks, checked against their bytes as another process sees
// them: a raw mapping of the same name read with its own offsets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/services/SharedBlocks.h"
#include "platform/kernel/SharedMapping.h"
#include "tests/support/SharedBlockScope.h"

namespace shared_blocks_test {

namespace {

// The top byte is widened to unsigned before its shift, because 0x80 or more shifted by 24 would
// not fit a signed int. Bytes 01 02 03 04 read as 0x04030201.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A raw view of a named block, opened without the production classes.
struct RawBlock {
    // Opening without O_CREAT means a missing block stays missing and leaves data null, which
    // callers assert on. An object of size zero cannot be mapped and ends the same way. The size
    // is taken once here, so a block that is replaced later needs a new RawBlock.
    explicit RawBlock(const std::string& name)
    {
        const std::string object = oxp::sharedObjectName(name);
        int fd = shm_open(object.c_str(), O_RDWR, 0);
        if (fd < 0) return;
        struct stat st {};
        fstat(fd, &st);
        mode = st.st_mode & 0777;
        size = static_cast<size_t>(st.st_size);
        void* v = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping outlives the descriptor, so closing it here leaves nothing but the unmapping
        // to the destructor. The name itself is not unlinked.
        close(fd);
        if (v != MAP_FAILED) data = static_cast<uint8_t*>(v);
    }
    ~RawBlock()
    {
        if (data) munmap(data, size);
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    unsigned mode = 0;
};

// Each test runs in its own data folder, so its blocks are its own.
class SharedBlocks : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test touches blocks outside its
    // own scope.
    void SetUp() override { ASSERT_TRUE(m_scope.ok()); }
    oxtest::SharedBlockScope m_scope;
};

// The number tags a record, so that a test can tell which one ended up in which slot.
ox::CNotificationRecord Record(int code, int number = 0)
{
    ox::CNotificationRecord r;
    r.kind = 1;
    r.code = code;
    r.number = number;
    return r;
}

TEST_F(SharedBlocks, QueueHoldsFiftyAndTheNextLandsAtTheEnd)
{
    ox::COxlenNotification n;
    ASSERT_TRUE(n.Attach(1, 0));
    // Attaching to slot 1 queues an event of its own. Without this removal only 49 of the 50
    // appends below would fit.
    n.RemoveFirst(); // the attach event
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(n.Append(Record(3, i))) << i;
    EXPECT_FALSE(n.Append(Record(3, 50)));
    EXPECT_EQ(n.GetCount(), 50);
    ox::CNotificationRecord first;
    ASSERT_TRUE(n.TakeFirst(first));
    EXPECT_EQ(first.number, 0);
    ASSERT_TRUE(n.Append(Record(9, 77)));
    RawBlock raw("OxPG");
    ASSERT_TRUE(raw.data);
    ASSERT_EQ(raw.size, 16270u);
    EXPECT_EQ(raw.mode, 0600u);
    // The block is a 20-byte head and fifty records of 325 bytes: 20 + 325 * 50 = 16270. The last
    // record therefore starts at 15945, with its code at +4 and its number at +8. The head keeps
    // the count at offset 16.
    const uint8_t* last = raw.data + 20 + 325 * 49;
    EXPECT_EQ(Le32(last + 4), 9u);
    EXPECT_EQ(Le32(last + 8), 77u);
    // Taking one and adding one brings the count back to 50. The remaining records moved down a
    // slot, so the oldest is always at offset 20 and there is no read index to follow.
    EXPECT_EQ(Le32(raw.data + 16), 50u);
    EXPECT_EQ(Le32(raw.data + 20 + 8), 1u); // oldest is now number 1
}

TEST_F(SharedBlocks, PeekBeyondTheCountGivesZero)
{
    ox::COxlenNotification n;
    ASSERT_TRUE(n.Attach(0, 0));
    for (int code : {4, 5, 7}) ASSERT_TRUE(n.Append(Record(code)));
    // Attaching to slot 0 queues no event, so the three codes sit at indexes 0 to 2 and index 1 is
    // the 5.
    EXPECT_EQ(n.PeekEventCode(1), 5);
    EXPECT_EQ(n.PeekEventCode(5), 0);
    EXPECT_EQ(n.PeekEventCode(-1), 0);
}

TEST_F(SharedBlocks, AttachAndDetachWriteTheSlotsAndQueueEventSix)
{
    ox::COxlenNotification program;
    ASSERT_TRUE(program.Attach(0, 0));
    program.SetVersionWord(0x04030201);
    {
        ox::COxlenNotification other;
        ASSERT_TRUE(other.Attach(2, 4242));
        RawBlock raw("OxPG");
        EXPECT_EQ(Le32(raw.data + 8), 4242u);
        EXPECT_EQ(Le32(raw.data + 0), 0x04030201u);
        EXPECT_EQ(program.GetParticipant(2), 4242);
        // Index 3 is no slot and gives -1, which keeps it apart from the 0 of a slot that nobody
        // holds.
        EXPECT_EQ(program.GetParticipant(3), -1);
        ox::CNotificationRecord r;
        // The event was queued by the other object and is taken here through a second mapping, so
        // the queue really is shared. Taking it also empties the queue for the check after the
        // scope.
        ASSERT_TRUE(program.TakeFirst(r));
        EXPECT_EQ(r.kind, 2);
        EXPECT_EQ(r.code, 6);
        EXPECT_EQ(r.trackId, -1);
        EXPECT_EQ(r.recorderName, "");
        other.SetVersionWord(99); // only the program writes it
        EXPECT_EQ(Le32(raw.data), 0x04030201u);
    }
    // Leaving the scope destroyed the other object, and that detaches it: its slot goes back to 0
    // and a second event 6 is queued. The first one was already taken, so index 0 can only be the
    // detach.
    EXPECT_EQ(program.GetParticipant(2), 0);
    EXPECT_EQ(program.PeekEventCode(0), 6);
}

TEST_F(SharedBlocks, CorruptCountTakesNothing)
{
    ox::COxlenNotification n;
    ASSERT_TRUE(n.Attach(0, 0));
    RawBlock raw("OxPG");
    // 51 is the first count above the capacity, and 0xFFFFFFFF would be -1 if read as signed.
    // Using either as an index would leave the block.
    for (uint32_t count : {51u, 999u, 0xFFFFFFFFu}) {
        PutLe32(raw.data + 16, count);
        ox::CNotificationRecord r;
        EXPECT_FALSE(n.TakeFirst(r)) << count;
        EXPECT_FALSE(n.Append(Record(1))) << count;
        EXPECT_EQ(n.GetCount(), 0) << count;
        EXPECT_EQ(n.PeekEventCode(0), 0) << count;
        n.RemoveFirst();
        // RemoveFirst returns nothing, so the raw word is the evidence. A bad count is left as
        // found, neither decremented nor reset.
        EXPECT_EQ(Le32(raw.data + 16), count);
    }
}

TEST_F(SharedBlocks, StaleBlockOfADeadProgramIsCleared)
{
    const pid_t child = fork();
    if (child == 0) {
        // The object is on the heap and never deleted, and _exit runs no destructors, so nothing
        // detaches. The slot keeps the process id of the child and the queue keeps its record.
        auto* n = new ox::COxlenNotification;
        n->Attach(0, static_cast<int32_t>(getpid()));
        n->Append(Record(3));
        _exit(0); // dies holding its slot
    }
    int status = 0;
    // Until it is reaped, the child stays a zombie whose process id still exists. The wait makes
    // the id that of a dead process before the next attach looks at it.
    waitpid(child, &status, 0);
    ox::COxlenNotification n;
    ASSERT_TRUE(n.Attach(1, 5));
    EXPECT_EQ(n.GetParticipant(0), 0);
    EXPECT_EQ(n.GetCount(), 1); // only this attach

    // A living program without a message socket keeps its block.
    ox::COxlenNotification program;
    ASSERT_TRUE(program.Attach(0, static_cast<int32_t>(getpid())));
    n.Detach();
    ox::COxlenNotification again;
    ASSERT_TRUE(again.Attach(2, 6));
    EXPECT_EQ(again.GetParticipant(0), static_cast<int32_t>(getpid()));
    // The three events are the attach to slot 1, its detach and the attach to slot 2. Slot 0 adds
    // none. A clearing in between would have left fewer.
    EXPECT_EQ(again.GetCount(), 3);
}

TEST_F(SharedBlocks, RecordFieldsRoundTripAndMalformedOnesAreBounded)
{
    ox::CNotificationRecord r = Record(12, 3);
    // Text fields keep room for a terminator: 150 bytes are cut to 99 for a field of 100, and the
    // 11 bytes of the track name to 9 for a field of 10.
    r.recorderName = std::string(150, 'r');
    r.trackName = "Track\xC3\xA4xyzw"; // the two-byte character would straddle the cut
    r.hasSplit = 1;
    r.split = 7;
    r.SetArgInt(236, 12);
    r.time = 0x0102030405060708;
    r.flag = 1;
    uint8_t bytes[325];
    r.Serialize(bytes);
    const auto back = ox::CNotificationRecord::Parse(bytes, sizeof bytes);
    EXPECT_EQ(back.recorderName, std::string(99, 'r'));
    EXPECT_EQ(back.trackName, "Track\xC3\xA4xy");
    EXPECT_EQ(back.SplitIndex(), 7);
    EXPECT_EQ(back.ArgInt(236), 12);
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(back.flag, 1);

    // Unterminated texts end at their field; a split out of range is none.
    std::memset(bytes, 'x', sizeof bytes);
    // These two bytes are the split's presence mark and its value. The mark is set, so the -1
    // comes from 100 being out of range and not from an absent split.
    bytes[122] = 1;
    bytes[123] = 100;
    const auto bad = ox::CNotificationRecord::Parse(bytes, sizeof bytes);
    EXPECT_EQ(bad.recorderName.size(), 100u);
    EXPECT_EQ(bad.trackName.size(), 10u);
    EXPECT_EQ(bad.ArgText().size(), 100u);
    EXPECT_EQ(bad.SplitIndex(), -1);
    EXPECT_EQ(bad.ArgInt(310), 0);
    // Five bytes hold just the first byte of the code at offset 4. The missing bytes count as
    // zero, which gives 0x78 and not 0x78787878.
    const auto shortRecord = ox::CNotificationRecord::Parse(bytes, 5);
    EXPECT_EQ(shortRecord.code, 0x78);
}

TEST_F(SharedBlocks, CutUtf8StopsAtACharacterBoundary)
{
    // The limit counts bytes. With \xC3\xA4 at bytes 2 and 3, a limit of 3 would keep half a
    // character, so the cut moves back to 2. The last case has a four-byte character first and a
    // limit of 2, so nothing remains.
    struct Case {
        std::string text;
        size_t max;
        std::string want;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"ab\xC3\xA4", 3, "ab"},
        {"a\xE2\x82\xAC", 3, "a"},
        {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80z", 2, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ox::CutUtf8(c.text, c.max), c.want) << c.text;
}

TEST_F(SharedBlocks, InfoBlockStartsWithItsMagicAndSizes)
{
    ox::COxlenInfoBlock info;
    EXPECT_EQ(info.HeaderSize(), 132);
    EXPECT_EQ(info.BodySize(), 2052);
    RawBlock raw("OxlenInfo");
    ASSERT_EQ(raw.size, 2184u);
    // The header stores its own size at offset 96 and the magic at 108. The body follows at 132
    // and begins with its own size, and 132 + 2052 gives the 2184 of the block.
    EXPECT_EQ(Le32(raw.data + 96), 132u);
    EXPECT_EQ(Le32(raw.data + 108), 0xBADCBADCu);
    EXPECT_EQ(Le32(raw.data + 132), 2052u);

    // With a null buffer the header is read into a pending copy inside the object. The next call
    // changes its first word, and the null write puts it back, which is why the magic survives.
    // That write uses the copy up, so a second one needs a new read first.
    info.ReadHeader(nullptr);
    info.SetPendingHeaderWord(5);
    info.WriteHeader(nullptr);
    EXPECT_EQ(Le32(raw.data), 5u);
    EXPECT_EQ(Le32(raw.data + 108), 0xBADCBADCu);
    info.WriteHeader(nullptr); // no pending copy: zeros
    EXPECT_EQ(Le32(raw.data + 108), 0u);
}

TEST_F(SharedBlocks, OldOrBadHeadersAreRead108Bytes)
{
    struct Case {
        bool magic;
        uint32_t size;
        int wantHeader;
        int wantBody;
    } cases[] = {
        {false, 132, 108, 0},
        // A bad size counts as 108; the body word there is the magic, too big.
        {true, 5000, 108, 0},
        {true, 0, 108, 0},
        {true, 120, 120, 2052},
    };
    for (const Case& c : cases) {
        {
            // Unlinking gives each case a new block. The constructor below must find these words
            // in an existing block, or it would fill in its own header.
            oxp::NamedMapping::unlink("OxlenInfo");
            oxp::NamedMapping raw;
            ASSERT_TRUE(raw.openOrCreate("OxlenInfo", 2184));
            PutLe32(raw.data() + 96, c.size);
            PutLe32(raw.data() + 108, c.magic ? 0xBADCBADCu : 0);
            const int at = c.wantHeader;
            PutLe32(raw.data() + at, 2052);
        }
        ox::COxlenInfoBlock info;
        EXPECT_EQ(info.HeaderSize(), c.wantHeader) << c.size;
        EXPECT_EQ(info.BodySize(), c.wantBody) << c.size;
        uint8_t header[132] = {};
        std::memset(header, 0xAB, sizeof header);
        PutLe32(header + 108, 0);
        info.WriteHeader(header); // no magic: 108 bytes
        RawBlock raw("OxlenInfo");
        EXPECT_EQ(raw.data[107], 0xAB);
        EXPECT_NE(raw.data[108], 0xAB);
    }
}

TEST_F(SharedBlocks, BodyLargerThanTheBlockIsNotUsed)
{
    // 2070 would fit the block but not a caller's 2052-byte body.
    const struct {
        // The size the body claims in its first word. 0x80000000 is negative as a signed number,
        // so a check against the upper limit alone would let it through.
        uint32_t said;
        int want;
    } cases[] = {{999999, 0}, {2070, 0}, {0x80000000u, 0}, {2052, 2052}, {100, 100}};
    for (const auto& c : cases) {
        {
            oxp::NamedMapping::unlink("OxlenInfo");
            oxp::NamedMapping raw;
            ASSERT_TRUE(raw.openOrCreate("OxlenInfo", 2184));
            PutLe32(raw.data() + 96, 132);
            PutLe32(raw.data() + 108, 0xBADCBADCu);
            PutLe32(raw.data() + 132, c.said);
        }
        ox::COxlenInfoBlock info;
        EXPECT_EQ(info.BodySize(), c.want) << c.said;
        std::vector<uint8_t> body(2052, 1);
        info.ReadBody(body.data());
        // The first byte of a body is the low byte of its size: 2052 is 0x804 and gives 4, while
        // 100 gives 100. A refused body leaves the buffer untouched, so the filler 1 remains.
        EXPECT_EQ(body[0], c.want ? (c.said & 0xFF) : 1) << c.said;
    }
}

TEST_F(SharedBlocks, RecorderListExampleBytes)
{
    ox::CRecorderListEntry r;
    r.name = "Gate";
    r.hybrid = true;
    r.ip = "10.0.0.5";
    r.tracks = {"T1", "T2"};
    r.camerasActive = {true, false, true};
    const auto bytes = ox::BuildRecorderList({r});
    // The head is the word 1 and the number of entries. Zero-terminated texts follow. The camera
    // text packs the count into the top byte and one bit for each active camera below it: three
    // cameras with 0 and 2 active give 3 * 2^24 + 5 = 50331653. The closing empty text belongs to
    // the entry, as an empty list is the 8-byte head alone.
    std::vector<uint8_t> want = {1, 0, 0, 0, 1, 0, 0, 0};
    for (const char* t : {"Gate$$", "10.0.0.5", "T1", "T2", "##50331653", ""})
        want.insert(want.end(), t, t + std::strlen(t) + 1);
    EXPECT_EQ(bytes, want);

    ox::CListBlockPublisher publisher("OxRL", "OxRLM");
    ASSERT_TRUE(publisher.PublishBytes(bytes));
    RawBlock raw("OxRL");
    ASSERT_EQ(raw.size, want.size());
    EXPECT_EQ(std::memcmp(raw.data, want.data(), want.size()), 0);
    // A second publish of another size replaces the block.
    ASSERT_TRUE(publisher.PublishBytes(ox::BuildRecorderList({})));
    // The first view keeps the size it saw when it was opened, so the new size needs a view opened
    // after the second publish.
    RawBlock again("OxRL");
    EXPECT_EQ(again.size, 8u);
}

TEST_F(SharedBlocks, EmptyPresetListIsOneAndZero)
{
    EXPECT_EQ(ox::BuildPresetList({}), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ox::BuildPresetList({"A", "Bc"}), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'B', 'c', 0}));
}

TEST_F(SharedBlocks, MailboxCarries833BytesAndNoMore)
{
    // Of the 849 bytes, 16 are the head, which leaves 833 for a message. Two objects on one name
    // stand in for the two sides.
    ox::CSharedMailbox ours("ZentrixGSM", 849);
    ox::CSharedMailbox theirs("ZentrixGSM", 849);
    std::vector<uint8_t> message(833);
    // The step of 7 runs through all 256 byte values before it repeats, so shifted or partly
    // copied data would not compare equal.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
    EXPECT_FALSE(theirs.Send(message.data(), 834));
    ASSERT_TRUE(theirs.Send(message.data(), 833));
    EXPECT_EQ(ours.GetLength(), 833);
    std::vector<uint8_t> got(900, 0);
    int length = 0;
    ASSERT_TRUE(ours.Receive(got.data(), static_cast<int>(got.size()), length));
    ASSERT_EQ(length, 833);
    EXPECT_TRUE(std::equal(message.begin(), message.end(), got.begin()));
    // Receiving empties the mailbox by setting its length to 0.
    EXPECT_EQ(ours.GetLength(), 0);
    ours.SetFlag(3);
    EXPECT_EQ(theirs.GetFlag(), 3);

    // A length word beyond the payload or the caller's buffer is cut.
    RawBlock raw("ZentrixGSM");
    PutLe32(raw.data, 100000);
    std::vector<uint8_t> small(10);
    ASSERT_TRUE(ours.Receive(small.data(), 10, length));
    EXPECT_EQ(length, 10);
    // The receive above reset the length word, so it has to be spoiled again. The first time the
    // 10-byte buffer was the tighter limit; now the buffer has 900 bytes and the payload limit of
    // 833 decides.
    PutLe32(raw.data, 100000);
    ASSERT_TRUE(ours.Receive(got.data(), static_cast<int>(got.size()), length));
    EXPECT_EQ(length, 833);
}

TEST_F(SharedBlocks, WriteAndReadStayInsideTheBlock)
{
    ox::CSharedMemory block("TestBlock", 16);
    const uint8_t src[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // Only bytes 12 to 15 exist from this offset, so 4 of the 32 are written. The next write
    // starts past the end and changes nothing.
    block.Write(src, 12, 32);
    block.Write(src, 17, 4);
    uint8_t dst[8];
    block.Read(dst, 12, 8);
    // The target array was never initialised, so its last four zeros come from Read, which fills
    // what lies beyond the block.
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    ox::CSharedMemory none("TestNone", 0);
    EXPECT_FALSE(none.IsMapped());
    oxp::NamedMapping::unlink("TestBlock");
    oxp::NamedMapping::unlink("TestBlockMutex");
}

TEST_F(SharedBlocks, MutexOfADeadOwnerIsRecovered)
{
    const pid_t child = fork();
    if (child == 0) {
        // The child leaves through _exit without unlocking, so it dies as the owner.
        oxp::NamedMutex m("TestMutex");
        m.lock();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    oxp::NamedMutex m("TestMutex");
    bool died = false;
    ASSERT_TRUE(m.lock(&died));
    EXPECT_TRUE(died);
    // The same thread already holds the mutex, so a plain one would block here forever. The call
    // also has to set the flag back to false, since it still holds true from the first lock. Two
    // locks then need two unlocks.
    ASSERT_TRUE(m.lock(&died)); // recursive
    EXPECT_FALSE(died);
    m.unlock();
    m.unlock();
}

TEST_F(SharedBlocks, MessagesReachTheSocketOfAProcess)
{
    oxp::MessageSocket socket;
    ASSERT_TRUE(socket.open());
    EXPECT_TRUE(oxp::postProcessMessage(getpid(), 2, 3, 0));
    // The last value starts at 9 so that the expected 0 shows it was really written.
    uint32_t code = 0, w = 0, l = 9;
    ASSERT_TRUE(socket.receive(code, w, l));
    EXPECT_EQ(code, 2u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(l, 0u);
    // A post reports failure when no process socket can be reached under the id, and an id of 0 is
    // refused as well.
    EXPECT_FALSE(oxp::postProcessMessage(999999, 2, 3, 0));
    EXPECT_FALSE(oxp::postProcessMessage(0, 2, 3, 0));
}

} // namespace

namespace {

// Existing mappings keep their length when the object shrinks; they just lose the pages behind it.
// A failed assertion here leaves this helper but not the calling test.
void Shrink(const std::string& name, off_t size)
{
    const int fd = shm_open(oxp::sharedObjectName(name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

} // namespace

// Another process of the same user truncates a block after it was mapped:
// a touch of the lost part would raise SIGBUS. Every access checks the
// object's size under the block's mutex and skips a shrunken block.
TEST_F(SharedBlocks, ABlockShrunkByAnotherProcessIsSkipped)
{
    // The size each block is cut to, from its own size.
    const struct {
        const char* name;
        off_t (*size)(off_t);
    } cases[] = {{"to nothing", [](off_t) { return off_t{0}; }},
                 {"to one byte", [](off_t) { return off_t{1}; }},
                 {"to one byte less", [](off_t own) { return own - 1; }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ox::COxlenNotification queue;
        // The blocks must be mapped at full size before the cut, since the checks on later
        // accesses are what is tested, not those made when opening.
        ASSERT_TRUE(queue.Attach(0, 0));
        ASSERT_TRUE(queue.Append(Record(3)));
        ox::COxlenInfoBlock info;
        ASSERT_TRUE(info.IsMapped());
        ox::CSharedMailbox mailbox("TestBox", 1000);
        ASSERT_TRUE(mailbox.IsMapped());

        Shrink("OxPG", c.size(ox::COxlenNotification::kBlockSize));
        Shrink("OxlenInfo", c.size(ox::COxlenInfoBlock::kBlockSize));
        Shrink("TestBox", c.size(1000));
        EXPECT_FALSE(queue.Append(Record(4)));
        EXPECT_EQ(queue.GetCount(), 0);
        ox::CNotificationRecord taken;
        EXPECT_FALSE(queue.TakeFirst(taken));
        uint8_t header[ox::COxlenInfoBlock::kHeaderSize];
        // The filler shows that ReadHeader clears the caller's buffer when the block is unusable,
        // rather than leaving it as it was.
        std::memset(header, 0xAA, sizeof header);
        info.ReadHeader(header);
        EXPECT_EQ(header[0], 0) << "read as zeros";
        std::vector<uint8_t> body(ox::COxlenInfoBlock::kBodySize, 7);
        // This call reports nothing; surviving it is the check. The same holds for the detach
        // below, which has to cope with a lost slot.
        info.WriteBody(body.data());
        EXPECT_FALSE(mailbox.Send("abc", 3));
        mailbox.SetFlag(1);
        EXPECT_EQ(mailbox.GetFlag(), 0);
        queue.Detach();
        // The next round needs blocks of full size, and opening the old names would find the
        // shrunken ones. The mailbox mutex was not cut, so it can stay until the loop is done.
        for (const char* name : {"OxPG", "OxlenInfo", "TestBox"})
            oxp::NamedMapping::unlink(name);
    }
    oxp::NamedMapping::unlink("TestBoxMutex");
}

namespace {

// Gives -1 when the object cannot be opened, so one comparison by the caller covers both a missing
// and a tiny object.
off_t ObjectSize(const std::string& name)
{
    const int fd = shm_open(oxp::sharedObjectName(name).c_str(), O_RDWR, 0);
    struct stat st {};
    const bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0) close(fd);
    return ok ? st.st_size : -1;
}

} // namespace

// Another process truncates the object of a block's mutex: locking it would
// raise SIGBUS. The lock is refused (the block is then not used), the
// unlock of a lock taken before the cut touches nothing, and a trace says so.
TEST_F(SharedBlocks, AMutexShrunkByAnotherProcessRefusesTheLock)
{
    const struct {
        const char* name;
        off_t (*size)(off_t);
    } cuts[] = {{"to nothing", [](off_t) { return off_t{0}; }},
                {"to one byte", [](off_t) { return off_t{1}; }},
                {"to one byte less", [](off_t own) { return own - 1; }}};
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        ox::COxlenInfoBlock info;
        ASSERT_TRUE(info.IsMapped());
        ox::CSharedMailbox mailbox("TestBox", 1000);
        ASSERT_TRUE(mailbox.IsMapped());
        ox::CListBlockPublisher list("TestList", "TestListMutex");
        ASSERT_TRUE(list.PublishBytes({1, 0, 0, 0}));
        // This mutex is locked before the cut, to cover an owner whose mutex shrinks while it is
        // held.
        oxp::NamedMutex held("TestMutex");
        ASSERT_TRUE(held.lock());

        for (const char* name : {"OxlenInfoMutex", "TestBoxMutex", "TestListMutex", "TestMutex"}) {
            const off_t own = ObjectSize(name);
            // Above one byte, each of the three cuts really makes the object smaller, including
            // the one to a single byte.
            ASSERT_GT(own, 1) << name;
            Shrink(name, c.size(own));
        }
        uint8_t header[ox::COxlenInfoBlock::kHeaderSize];
        std::memset(header, 0xAA, sizeof header);
        // The blocks still have their full size here. The zeros and refusals that follow can only
        // come from the lock.
        info.ReadHeader(header);
        EXPECT_EQ(header[0], 0) << "read as zeros";
        std::vector<uint8_t> body(ox::COxlenInfoBlock::kBodySize, 7);
        info.WriteBody(body.data());
        EXPECT_FALSE(mailbox.Send("abc", 3));
        mailbox.SetFlag(1);
        EXPECT_EQ(mailbox.GetFlag(), 0);
        EXPECT_FALSE(list.PublishBytes({2, 0, 0, 0}));
        EXPECT_FALSE(held.intact());
        // The lock is refused even to the thread that took it before the cut, where a recursive
        // lock would otherwise succeed.
        EXPECT_FALSE(held.lock());
        held.unlock();
        // The notice is given on the first call alone, so a caller that asks at each refused lock
        // can report the loss once without repeating it.
        EXPECT_TRUE(held.firstShrinkNotice());
        EXPECT_FALSE(held.firstShrinkNotice()) << "noticed once";
        // The cut mutexes have to go as well as the blocks, or the next round would start with
        // locks that are already refused.
        for (const char* name : {"OxlenInfo", "OxlenInfoMutex", "TestBox", "TestBoxMutex", "TestList",
                                 "TestListMutex", "TestMutex"})
            oxp::NamedMapping::unlink(name);
    }
}

}  // namespace shared_blocks_test
