// File mode: stream files from the stream writer opened, played, indexed
// and checked.
#include <gtest/gtest.h>

#include <pthread.h>
#include <zlib.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

#include "MorvikTestSupport.h"
#include "morvik/port/play/PlayPort.h"
#include "support/TestSupport.h"

namespace file_mode_test {

using namespace morviktest;
using morvikstream::GroupSpec;

namespace {

constexpr int32_t kPort = 50;

// Overwrites four existing bytes, lowest first: 0x20040309 becomes 09 03 04 20. The vector must
// already reach to at + 4, as nothing is appended here.
void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Ends a file with an empty group and `tail` bytes of garbage: the group in
// front of damage is not played, and the index build never searches the
// last bytes that do not fill its window.
void endFile(StreamWriter& w, size_t tail)
{
    GroupSpec g;
    g.type = 0x1003;
    g.frameNumber = w.nextFrameNumber();
    w.group(g);
    w.garbage(tail);
}

// `groups` groups of one picture, a key group every `keyEvery`, 25 fps.
StreamWriter makeFile(int groups, int keyEvery = 5, size_t tail = 5000, const HeaderOptions& h = HeaderOptions{})
{
    StreamWriter w(h);
    for (int i = 0; i < groups; ++i)
        w.simpleGroup(i % keyEvery == 0 ? 0x1001 : 0x1003, 1, 700);
    endFile(w, tail);
    return w;
}

// Writes to the same name within one directory replace the earlier file, so a path already handed
// out then leads to the new content.
std::string writeTemp(oxtest::TempDir& dir, const std::vector<uint8_t>& bytes, const char* name = "stream.mvk")
{
    const std::string path = dir.file(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and can't
    // stand in a function that returns a string.
    EXPECT_TRUE(f);
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// Leaves the port closed and without a file-reference callback, also when an ASSERT ends a test
// early. The order matters: the callback can't be changed while a file is open, so the close has
// to come first.
class FileGuard {
public:
    explicit FileGuard(int32_t port) : m_port(port) {}
    ~FileGuard()
    {
        Vubo_Strova_CloseFile(m_port);
        Vubo_Strova_SetFileRefCallBack(m_port, nullptr, 0);
    }

private:
    int32_t m_port;
};

// Counts the decode thread's reads that find the end of the file, through the
// port's file functions; the POSIX ones are back at the end of the scope.
// Declared before the FileGuard: functions change only while no file is open.
class EndReads {
public:
    explicit EndReads(int32_t port) : m_port(port)
    {
        // The registered read function gets no port or user pointer, so counter and original
        // function are static and one object at a time can be in use. s_read has to be set before
        // the registration, after which read() may be called.
        s_count = 0;
        const morvik::FileFunctions f = morvik::FileFunctions::posix();
        s_read = f.read;
        EXPECT_EQ(Vubo_Strova_RegisterFileFun(port, f.open, f.close, read, f.seek), 1);
    }
    ~EndReads()
    {
        const morvik::FileFunctions f = morvik::FileFunctions::posix();
        Vubo_Strova_RegisterFileFun(m_port, f.open, f.close, f.read, f.seek);
    }
    EndReads(const EndReads&) = delete;
    EndReads& operator=(const EndReads&) = delete;
    static int count() { return s_count.load(); }

private:
    static int32_t read(intptr_t handle, void* destination, uint32_t count, uint32_t* bytesRead)
    {
        const int32_t ok = s_read(handle, destination, count, bytesRead);
        // A Linux thread name takes at most 16 bytes with its terminating zero, so this buffer
        // holds any name whole.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // The index thread reads the same file to its end, and its reads must not count as the
        // parser looking again. The name tells the threads apart. A failed read counts like one of
        // zero bytes, and bytesRead is tested before it is followed.
        if ((!ok || (bytesRead && *bytesRead == 0)) && std::string_view(name) == "MorvikDecode")
            ++s_count;
        return ok;
    }
    static inline std::atomic<int> s_count{0};
    static inline MorvikFileRead s_read = nullptr;
    int32_t m_port;
};

// The callback runs on the library's index thread, hence the atomics. g_testThread is a plain
// variable: the test that compares it sets it before opening the file, and so before that thread
// can report.
std::atomic<int> g_refCalls{0};
std::atomic<bool> g_refOnOtherThread{false};
std::thread::id g_testThread;
void onFileRef(int32_t, uintptr_t)
{
    ++g_refCalls;
    g_refOnOtherThread = std::this_thread::get_id() != g_testThread;
}

// Asks twice: a null buffer gets the size, then a buffer of that size gets the entries. With no
// index, or when the second call fails, the result is empty.
std::vector<uint8_t> refValue(int32_t port)
{
    uint32_t size = 0;
    Vubo_Strova_GetRefValue(port, nullptr, &size);
    std::vector<uint8_t> out(size);
    if (Vubo_Strova_GetRefValue(port, out.data(), &size) != 1)
        out.clear();
    return out;
}

// The writer's key groups as index entries (position, stamp, frame number).
std::vector<uint8_t> expectedIndex(const StreamWriter& w)
{
    std::vector<uint8_t> out;
    const auto& groups = w.groups();
    for (const auto& g : groups) {
        // The closing group that endFile() adds has no pictures and so no serials; it must not
        // appear in the index.
        if (g.type != 0x1001 || g.serials.empty())
            continue;
        const size_t at = out.size();
        out.resize(at + 12);
        putLe32(out, at, uint32_t(g.offset));
        // Positions count from the start of the file, but stamps and frame numbers from the first
        // group. In a makeFile() file group 5 gives its offset, then 10, then 5.
        putLe32(out, at + 4, uint32_t(g.stamp - groups[0].stamp));
        putLe32(out, at + 8, uint32_t(g.frameNumber - groups[0].frameNumber));
    }
    return out;
}

} // namespace

TEST(MorvikFile, OpenRefusalsAndLimits)
{
    oxtest::TempDir dir;
    FileGuard guard(kPort);
    EXPECT_EQ(Vubo_Strova_OpenFile(kPort, nullptr), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(Vubo_Strova_OpenFile(kPort, dir.file("missing.mvk").c_str()), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_FILE);

    // Exactly 4096 bytes are refused, 4097 go on.
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 3; ++i)
        w.simpleGroup(0x1001, 1, 300);
    // The resize below must lengthen the file with zeros. If the three groups were larger, it
    // would cut into them instead.
    ASSERT_LT(w.bytes().size(), 4096u);
    std::vector<uint8_t> bytes = w.bytes();
    bytes.resize(4096, 0);
    EXPECT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, bytes).c_str()), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_FILE);
    // A refused open leaves the port closed, so the next attempt needs no CloseFile in between.
    EXPECT_FALSE(morvik::portAt(kPort).isOpen());
    bytes.push_back(0);
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, bytes).c_str()), 1);
    EXPECT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, bytes).c_str()), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    EXPECT_EQ(Vubo_Strova_CloseFile(kPort), 1);
    // Closing a port that is already closed succeeds, which lets a guard close again without harm.
    EXPECT_EQ(Vubo_Strova_CloseFile(kPort), 1);

    // Unknown versions tell older files apart.
    struct Case {
        uint32_t version;
        int32_t subNumber;
        int32_t error;
    };
    // Both files have a version that the library doesn't know. The subNumber decides between the
    // two errors: 1 marks the older key kind, 0 leaves the file unknown.
    for (const Case& c : {Case{0x20010101, 1, MORVIK_ERR_FILE_OLD_KEY}, Case{0x20010101, 0, MORVIK_ERR_FILE_UNKNOWN}}) {
        HeaderOptions h;
        h.version = c.version;
        StreamWriter old(h);
        GroupSpec g;
        g.subNumber = c.subNumber;
        g.frames.push_back({0x1003, 1, 0, old.payload(200)});
        old.group(g);
        // Lifts the file above the 4096-byte limit, so that the refusal comes from the version and
        // not from the size.
        old.garbage(5000);
        EXPECT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, old.bytes()).c_str()), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), c.error);
    }
}

TEST(MorvikFile, PlaysBackWithTimesIndexAndOneEndMessage)
{
    oxtest::TempDir dir;
    PostedMessages posted;
    HostGuard host(posted);
    const StreamWriter w = makeFile(41); // ends with a key group
    const std::string path = writeTemp(dir, w.bytes());
    EndReads endReads(kPort);
    FileGuard guard(kPort);
    g_refCalls = 0;
    g_testThread = std::this_thread::get_id();
    // Both registrations come before the open. The reference callback is refused afterwards, as
    // the second attempt below shows, and a file opened without it would have no callback to
    // report to.
    ASSERT_EQ(Vubo_Strova_SetFileRefCallBack(kPort, onFileRef, 7), 1);
    ASSERT_EQ(Vubo_Strova_SetFileEndMsg(kPort, 9, 0x777), 1);
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, path.c_str()), 1);
    EXPECT_EQ(Vubo_Strova_SetFileRefCallBack(kPort, onFileRef, 7), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    ASSERT_TRUE(waitFor([] { return g_refCalls.load() == 1; }));
    EXPECT_TRUE(g_refOnOtherThread.load());
    const auto& groups = w.groups();
    const auto& lastKey = groups[40];
    // Whole seconds: the last key group has stamp 80 and a second has 64 units, so 80 / 64 gives
    // 1.
    EXPECT_EQ(Vubo_Strova_GetFileTime(kPort), uint32_t(lastKey.stamp - groups[0].stamp) / 64);
    EXPECT_EQ(Vubo_Strova_GetFileTotalFrames(kPort), 41u);
    EXPECT_EQ(refValue(kPort), expectedIndex(w));
    uint32_t stamp = 0, frame = 0, version = 0;
    ASSERT_EQ(Vubo_Strova_GetFileSpecialAttr(kPort, &stamp, &frame, &version), 1);
    // This stamp is the last key group's own, not its distance from the first group as in the file
    // time.
    EXPECT_EQ(stamp, uint32_t(lastKey.stamp));
    EXPECT_EQ(version, 0x20040309u);
    EXPECT_EQ(Vubo_Strova_GetFileSpecialAttr(kPort, nullptr, &frame, &version), 0);

    Collector c;
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    ASSERT_TRUE(c.waitPictures(41));
    std::vector<uint32_t> serials;
    // The first four bytes of a decoded picture carry the serial number that the writer gave it.
    // Comparing the two lists shows that no picture was lost, repeated or put out of order.
    for (const auto& p : c.picturesCopy())
        serials.push_back(le32(p.bytes.data()));
    std::vector<uint32_t> written;
    for (const auto& g : groups)
        written.insert(written.end(), g.serials.begin(), g.serials.end());
    EXPECT_EQ(serials, written);
    ASSERT_TRUE(waitFor([&] { return posted.count(0x777) == 1; }));
    // Waiting for a fixed time would prove little. Three more reads at the end of the file by the
    // decode thread show that the parser did come back, and the count of messages must still be 1.
    const int looked = EndReads::count();
    ASSERT_TRUE(waitFor([&] { return EndReads::count() >= looked + 3; })); // the parser looks again
    EXPECT_EQ(posted.count(0x777), 1u);
    EXPECT_EQ(Vubo_Strova_GetFileTotalFrames(kPort), 41u);
}

// A file tail one byte short of a group and frame header posts the end of
// data once, however often the parser looks.
TEST(MorvikFile, ShortTailPostsEndOfDataOnce)
{
    oxtest::TempDir dir;
    PostedMessages posted;
    HostGuard host(posted);
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 8; ++i)
        w.simpleGroup(0x1001, 1, 700);
    std::vector<uint8_t> bytes = w.bytes();
    // A group header has 48 bytes and a frame header 20, so 48 + 20 - 1 gives 67.
    const std::vector<uint8_t> tail(67, 0x11);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    EndReads endReads(kPort);
    FileGuard guard(kPort);
    ASSERT_EQ(Vubo_Strova_SetFileEndMsg(kPort, 9, 0x778), 1);
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, bytes).c_str()), 1);
    Collector c;
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    ASSERT_TRUE(c.waitPictures(7)); // the group in front of the tail is not played
    // Waits for one or more, so that a second message shows up as a wrong count below and not as a
    // timeout here.
    ASSERT_TRUE(waitFor([&] { return posted.count(0x778) >= 1; }));
    const int looked = EndReads::count();
    ASSERT_TRUE(waitFor([&] { return EndReads::count() >= looked + 3; })); // the parser looks again
    EXPECT_EQ(posted.count(0x778), 1u);
}

TEST(MorvikFile, GivenHeaderReadsTheFileFromItsFirstByte)
{
    oxtest::TempDir dir;
    const StreamWriter w = makeFile(10);
    // The same stream without its header. With the header given beforehand, the library must take
    // the file's first byte as group data; skipping 40 bytes as usual would lose the start of the
    // first group, which the check of the first serial would show.
    const std::vector<uint8_t> body(w.bytes().begin() + morvikstream::kHeaderBytes, w.bytes().end());
    FileGuard guard(kPort);
    ASSERT_EQ(Vubo_Strova_InputFileHead(kPort, w.bytes().data(), 40), 1);
    EXPECT_EQ(Vubo_Strova_InputFileHead(kPort, w.bytes().data(), 40), 0); // once
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, body).c_str()), 1);
    Collector c;
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    ASSERT_TRUE(c.waitPictures(10));
    EXPECT_EQ(le32(c.picturesCopy()[0].bytes.data()), w.groups()[0].serials[0]);
}

TEST(MorvikFile, KeyFrameLookupsAndIndexImport)
{
    oxtest::TempDir dir;
    const StreamWriter w = makeFile(30); // key groups at frames 0, 5, ... 25
    FileGuard guard(kPort);
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, w.bytes()).c_str()), 1);
    MorvikFramePosition pos{};
    // An open file is not enough for a lookup; it needs the index. The size query below fails as
    // well, but still overwrites the 100 with 0.
    EXPECT_EQ(Vubo_Strova_GetKeyFramePos(kPort, 0, 1, &pos), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    uint32_t size = 100;
    EXPECT_EQ(Vubo_Strova_GetRefValue(kPort, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(Vubo_Strova_CreateRef(kPort), 1);
    ASSERT_EQ(Vubo_Strova_CreateRef(kPort), 1); // already complete

    const auto& g = w.groups();
    struct Case {
        const char* name;
        bool next;
        uint32_t value;
        uint32_t kind;
        int32_t frame; // expected key group's frame number
    };
    // Lookups by frame (kind 1) or time (kind 2) stay within the file: a target beyond the end
    // gives the last key group in both directions. With an unknown kind the value has no
    // influence, and the answer is the first entry or, for the next lookup, the last.
    const Case cases[] = {
        {"at or before frame 12", false, 12, 1, 10},
        {"at or before frame 15", false, 15, 1, 15},
        {"at or after frame 12", true, 12, 1, 15},
        {"time 0", false, 0, 2, 0},
        {"time beyond the end", false, 100000, 2, 25},
        {"next beyond the end", true, 100000, 2, 25},
        {"next of frame beyond", true, 1000, 1, 25},
        {"unknown kind: first", false, 12, 7, 0},
        {"unknown kind next: last", true, 12, 7, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pos = MorvikFramePosition{};
        // A value that no lookup should return, so the test sees that the call writes the field
        // and doesn't leave it as it was.
        pos.lostBytes = 99;
        const int32_t r = c.next ? Vubo_Strova_GetNextKeyFramePos(kPort, c.value, c.kind, &pos)
                                 : Vubo_Strova_GetKeyFramePos(kPort, c.value, c.kind, &pos);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(pos.frameNumber, c.frame);
        EXPECT_EQ(pos.filePosition, int32_t(g[size_t(c.frame)].offset));
        // Stamps run at 64 to the second and the division drops the rest: frame 25 has stamp 50,
        // and 50 * 1000 / 64 gives 781 ms.
        EXPECT_EQ(pos.timeMs, int32_t((g[size_t(c.frame)].stamp - g[0].stamp) * 1000 / 64));
        EXPECT_EQ(pos.lostBytes, 0);
    }
    EXPECT_EQ(Vubo_Strova_GetKeyFramePos(kPort, 0, 1, nullptr), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);

    // Export: one byte short gives the exact size.
    const std::vector<uint8_t> index = refValue(kPort);
    // Six key groups, at frames 0, 5, 10, 15, 20 and 25, with 12 bytes for each entry.
    ASSERT_EQ(index.size(), 6u * 12u);
    std::vector<uint8_t> shortBuf(index.size() - 1);
    size = uint32_t(shortBuf.size());
    EXPECT_EQ(Vubo_Strova_GetRefValue(kPort, shortBuf.data(), &size), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(size, index.size());
    // An import can't replace a complete index. The file has to be closed and opened again first.
    EXPECT_EQ(Vubo_Strova_SetRefValue(kPort, index.data(), 36), 0); // complete already
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);

    // Import into a fresh open.
    ASSERT_EQ(Vubo_Strova_CloseFile(kPort), 1);
    EXPECT_EQ(Vubo_Strova_SetRefValue(kPort, index.data(), 36), 0); // not open
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, w.bytes()).c_str()), 1);
    // 30 bytes are two and a half entries. The length has to be a multiple of 12, and the 36 bytes
    // below are three entries.
    EXPECT_EQ(Vubo_Strova_SetRefValue(kPort, index.data(), 30), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(Vubo_Strova_SetRefValue(kPort, nullptr, 36), 0);
    ASSERT_EQ(Vubo_Strova_SetRefValue(kPort, index.data(), 36), 1);
    EXPECT_EQ(refValue(kPort), std::vector<uint8_t>(index.begin(), index.begin() + 36));
    // The lookup sees the imported entries alone. The file has key groups up to frame 25, but
    // frame 10 is the last one imported and so the answer for frame 100.
    ASSERT_EQ(Vubo_Strova_GetKeyFramePos(kPort, 100, 1, &pos), 1);
    EXPECT_EQ(pos.frameNumber, 10); // the third imported entry
}

namespace {
struct CheckReport {
    int32_t frame;
    int32_t previous;
    int32_t lostFrames;
    int32_t lostBytes;
    int32_t video;
    std::vector<uint16_t> time;
};
// Filled by the check callback and read by the test body; both take g_reportLock, as the callback
// may run on another thread.
std::mutex g_reportLock;
std::vector<CheckReport> g_reports;
void onCheck(int32_t, const MorvikFramePosition* r, int32_t video, uintptr_t)
{
    std::lock_guard lock(g_reportLock);
    // The report is copied field by field, so nothing kept here points into the library's data
    // after the callback returns. A report without a time leaves the vector empty.
    CheckReport c{r->frameNumber, r->previousFrameNumber, r->lostFrames, r->lostBytes, video, {}};
    if (r->errorTime)
        c.time.assign(r->errorTime, r->errorTime + 6);
    g_reports.push_back(c);
}

// Puts each group's CRC-32 (its frame headers and payloads) into its check word.
void sealGroups(StreamWriter& w, std::vector<uint8_t>& bytes, const std::vector<size_t>& wrong)
{
    const auto& g = w.groups();
    for (size_t i = 0; i < g.size(); ++i) {
        // The sum starts after the 48-byte group header. The check word lies at 40, inside that
        // header, so writing it doesn't change the sum it holds.
        const size_t begin = g[i].offset + 48;
        size_t end = begin;
        // Walk the frames: 20-byte headers with the payload length at 16.
        const int frames = int(bytes[g[i].offset + 16] | bytes[g[i].offset + 17] << 8) - 0x1000;
        for (int f = 0; f < frames; ++f)
            end += 20 + le32(bytes.data() + end + 16);
        // Uses zlib's crc32 and not the library's own function, so an error in the latter can't
        // hide by appearing on both sides.
        uint32_t crc = uint32_t(crc32(0, bytes.data() + begin, uInt(end - begin)));
        // Flipping one bit makes sure that the stored word differs from the right one.
        if (std::find(wrong.begin(), wrong.end(), i) != wrong.end())
            crc ^= 1;
        putLe32(bytes, g[i].offset + 40, crc);
    }
}
} // namespace

TEST(MorvikFile, GroupCheckReportsGapsAndBadCrcs)
{
    oxtest::TempDir dir;
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t flags;
        bool crcReported;
    };
    // Six values packed into one word, in fields of 4, 5, 5, 6 and 6 bits below the topmost one,
    // which starts at bit 26. The report has to return them unpacked as 7, 3, 14, 9, 30, 5.
    const uint32_t timeWord = 7u << 26 | 3u << 22 | 14u << 17 | 9u << 12 | 30u << 6 | 5u;
    // Gaps are reported in all three cases. CRCs are checked when the header has flag value 2 or
    // the version is 0x20020308; in the last case the same wrong words must go unnoticed.
    for (const Case& c : {Case{"flag bit 1", 0x20040309, 2, true}, Case{"version 0x20020308", 0x20020308, 0, true},
                          Case{"no CRC in this version", 0x20040309, 0, false}}) {
        SCOPED_TRACE(c.name);
        HeaderOptions h;
        h.version = c.version;
        h.flags = c.flags;
        StreamWriter w(h);
        for (int i = 0; i < 20; ++i) {
            // Group 5 has number 5, so 6 would follow. Skipping three makes group 6 carry number
            // 9, and the later groups keep that shift of 3.
            if (i == 6)
                w.skipFrames(3); // a gap of three frames
            if (i == 10)
                w.garbage(100); // 100 lost bytes
            // These extra bytes also lie between two groups, but the reader must recognise them as
            // a header and not report them as lost.
            if (i == 14)
                w.raw(morvikstream::makeHeader(h)); // a second stream header: no loss
            GroupSpec g;
            g.frameNumber = w.nextFrameNumber();
            g.stamp = i * 2;
            g.type = i % 4 == 0 ? 0x1001 : 0x1003;
            g.special3 = int32_t(timeWord);
            if (c.version == 0x20020308)
                g.sizeWord = 0x1001;
            g.frames.push_back({uint16_t(g.type == 0x1001 ? 0x1003 : 0x1004), uint32_t(i), 0, w.payload(300)});
            w.group(g);
            w.skipFrames(1); // numbers follow on
        }
        endFile(w, 5000);
        std::vector<uint8_t> bytes = w.bytes();
        // Runs after the file is complete, since it needs the final offsets of the groups. Groups
        // 3 and 17 get wrong words.
        sealGroups(w, bytes, {3, 17});
        {
            // The lock is kept to this block. onCheck() takes the same mutex, and holding it
            // across CreateRef() would block the build on its first report.
            std::lock_guard lock(g_reportLock);
            g_reports.clear();
        }
        FileGuard guard(kPort);
        ASSERT_EQ(Vubo_Strova_SetVerifyCallBack(kPort, 0, 100000, onCheck, 0), 1);
        ASSERT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, bytes).c_str()), 1);
        EXPECT_EQ(Vubo_Strova_SetVerifyCallBack(kPort, 0, 1, onCheck, 0), 0);
        ASSERT_EQ(Vubo_Strova_CreateRef(kPort), 1);
        std::lock_guard lock(g_reportLock);
        std::vector<CheckReport> gaps, crcs;
        // Gap and CRC reports arrive through the same callback. One that names lost frames or
        // bytes is a gap, the rest are CRC errors; the conditional picks the vector that gets the
        // entry.
        for (const auto& r : g_reports)
            (r.lostFrames || r.lostBytes ? gaps : crcs).push_back(r);
        ASSERT_EQ(gaps.size(), 2u);
        EXPECT_EQ(gaps[0].frame, 9);
        // For a gap this field holds the number that should have come next: 6 was expected, 9
        // came, and 9 - 6 are the three lost frames.
        EXPECT_EQ(gaps[0].previous, 6);
        EXPECT_EQ(gaps[0].lostFrames, 3);
        EXPECT_EQ(gaps[0].lostBytes, 0);
        EXPECT_EQ(gaps[0].time, (std::vector<uint16_t>{7, 3, 14, 9, 30, 5}));
        EXPECT_EQ(gaps[1].frame, 13);
        EXPECT_EQ(gaps[1].lostFrames, 0);
        // Group 10 carries number 13 because of the earlier shift. The numbers run on without a
        // break, so lost bytes are reported with no lost frames.
        EXPECT_EQ(gaps[1].lostBytes, 100);
        if (c.crcReported) {
            ASSERT_EQ(crcs.size(), 2u);
            // In a CRC report the field names the damaged group itself: group 3 has number 3, and
            // group 17 has 17 + 3 = 20.
            EXPECT_EQ(crcs[0].previous, 3);
            EXPECT_EQ(crcs[1].previous, 20);
            EXPECT_EQ(crcs[0].video, 1);
        } else {
            EXPECT_TRUE(crcs.empty());
        }
        Vubo_Strova_CloseFile(kPort);
    }
}

// A group too large for the 768,000-byte check buffer is not checked; the
// check goes on with the next group.
TEST(MorvikFile, GroupTooLargeToCheckIsSkipped)
{
    oxtest::TempDir dir;
    HeaderOptions h;
    h.flags = 2;
    StreamWriter w(h);
    for (int i = 0; i < 4; ++i) {
        GroupSpec g;
        g.frameNumber = w.nextFrameNumber();
        g.stamp = i * 2;
        g.type = i == 0 ? 0x1001 : 0x1003;
        const size_t bytes = i == 1 ? 400000 : 300; // two frames of 400,000 bytes: 800,040 collected
        g.frames.push_back({uint16_t(i == 0 ? 0x1003 : 0x1004), uint32_t(i), 0, w.payload(bytes)});
        if (i == 1)
            g.frames.push_back({0x1005, 9, 0, w.payload(bytes)});
        w.group(g);
        // The large group holds two pictures and uses up numbers 1 and 2, so the next one has
        // number 3. That is the number expected in the single report below.
        w.skipFrames(i == 1 ? 2 : 1);
    }
    endFile(w, 5000);
    std::vector<uint8_t> bytes = w.bytes();
    sealGroups(w, bytes, {1, 2}); // both wrong: only the second can be checked
    {
        std::lock_guard lock(g_reportLock);
        g_reports.clear();
    }
    FileGuard guard(kPort);
    ASSERT_EQ(Vubo_Strova_SetVerifyCallBack(kPort, 0, 100000, onCheck, 0), 1);
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, writeTemp(dir, bytes).c_str()), 1);
    ASSERT_EQ(Vubo_Strova_CreateRef(kPort), 1);
    std::lock_guard lock(g_reportLock);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].previous, 3); // the group after the large one
}

TEST(MorvikFile, CapturePlaysBack)
{
    oxtest::TempDir dir;
    const std::string capture = dir.file("capture.mvk");
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 30; ++i)
        w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 500);
    {
        Collector c;
        PortGuard guard(kPort);
        ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
        // The capture starts before any data is pushed, so that it holds the stream from its first
        // group.
        ASSERT_EQ(Vubo_Strova_StartCapFile(kPort, capture.c_str()), 1);
        ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
        ASSERT_TRUE(push(kPort, w.bytes()));
        ASSERT_TRUE(c.waitPictures(30));
    }
    Collector c;
    FileGuard guard(kPort);
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, capture.c_str()), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    // The last groups lie in the file's final bytes, which the end scan reads too.
    ASSERT_TRUE(c.waitPictures(30));
    // Compares the final picture as well as the count, which shows that the capture kept the
    // stream to its end.
    EXPECT_EQ(le32(c.picturesCopy()[29].bytes.data()), w.groups()[29].serials[0]);
}

// A build on request while the index thread builds waits for it; an import
// during a build is refused. Run under TSan.
TEST(MorvikFile, BuildsOfOnePortAreSerialised)
{
    oxtest::TempDir dir;
    // Two thousand groups give the index thread enough to read that the calls below can meet a
    // build in progress.
    const StreamWriter w = makeFile(2000, 10, 5000);
    const std::string path = writeTemp(dir, w.bytes());
    const std::vector<uint8_t> index = expectedIndex(w);
    for (int round = 0; round < 5; ++round) {
        FileGuard guard(kPort);
        g_refCalls = 0;
        ASSERT_EQ(Vubo_Strova_SetFileRefCallBack(kPort, onFileRef, 0), 1);
        ASSERT_EQ(Vubo_Strova_OpenFile(kPort, path.c_str()), 1);
        // Import and index thread compete, and either may come first. Both outcomes are right, so
        // the checks below depend on which one it was.
        const int32_t imported = Vubo_Strova_SetRefValue(kPort, index.data(), 12);
        if (!imported) {
            EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
        }
        // Succeeds both ways: it waits for a running build, or finds the imported index already in
        // place.
        EXPECT_EQ(Vubo_Strova_CreateRef(kPort), 1);
        if (imported) {
            // The single imported entry stays as it is; neither the index thread nor CreateRef()
            // replaces it with the full list.
            EXPECT_EQ(refValue(kPort), std::vector<uint8_t>(index.begin(), index.begin() + 12));
        } else {
            ASSERT_TRUE(waitFor([] { return g_refCalls.load() >= 1; }));
            EXPECT_EQ(refValue(kPort), index);
        }
        // The index thread reports from itself: once it has ended, no report can follow.
        ASSERT_TRUE(waitFor([] { return oxtest::threadsNamed("MorvikIndex") == 0; })) << round;
        EXPECT_LE(g_refCalls.load(), 1);
    }
}

namespace {
std::mutex g_shownLock;
std::vector<std::pair<int32_t, int32_t>> g_shown; // frame number, stamp in ms
void onShown(int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t stampMs, int32_t, int32_t frameNumber)
{
    std::lock_guard lock(g_shownLock);
    g_shown.emplace_back(frameNumber, stampMs);
}
// Hands over what was shown since the last call and empties the list, so a test sees the pictures
// of one seek at a time.
std::vector<std::pair<int32_t, int32_t>> takeShown()
{
    std::lock_guard lock(g_shownLock);
    auto out = g_shown;
    g_shown.clear();
    return out;
}

// A file playing paused on hand-fired render timers, its pictures queued.
class SeekTest : public ::testing::Test {
protected:
    void play(const StreamWriter& w, bool withIndex)
    {
        m_path = writeTemp(m_dir, w.bytes());
        ASSERT_EQ(Vubo_Strova_OpenFile(kPort, m_path.c_str()), 1);
        if (withIndex) {
            // A failed ASSERT leaves play() but not the test that called it; the test goes on with
            // a port that is only partly set up.
            ASSERT_EQ(Vubo_Strova_CreateRef(kPort), 1);
        }
        ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(kPort, onShown), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 1), 1);
        // The flag is set on the port object itself and not through the exported Pause call.
        // TearDown() has to clear it, because the object outlives the file and other tests use the
        // same port.
        morvik::portAt(kPort).paused.store(1);
        auto s = morvik::portAt(kPort).stream();
        // Waits until decoding has filled part of the display queue. Pictures shown before the
        // pause are then thrown away, so that the tests count only what a seek shows.
        ASSERT_TRUE(waitFor([&] { return s->displayQueue.count() >= 3; }));
        takeShown();
    }
    void TearDown() override
    {
        morvik::portAt(kPort).paused.store(0);
        Vubo_Strova_CloseFile(kPort);
    }
    oxtest::TempDir m_dir;
    std::string m_path;
};
} // namespace

TEST_F(SeekTest, StateAndArgumentChecks)
{
    // The port is closed here, and still the negative position gives the argument error: arguments
    // are checked before the state.
    EXPECT_EQ(Vubo_Strova_SetPlayPos(kPort, -0.5f), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(Vubo_Strova_SetPlayPos(kPort, 0.5f), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    EXPECT_EQ(Vubo_Strova_SetPlayedTimeEx(kPort, 0), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    {
        // A second port in stream mode, playing but without a file. Seeks are refused with an
        // error of their own, so a caller can tell the wrong mode from a port that isn't playing.
        PortGuard guard(kPort + 1);
        ASSERT_EQ(open(kPort + 1, HeaderOptions{}), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort + 1, 0), 1);
        EXPECT_EQ(Vubo_Strova_SetPlayPos(kPort + 1, 0.5f), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort + 1), MORVIK_ERR_NEEDS_FILE_MODE);
        EXPECT_EQ(Vubo_Strova_GetPlayPos(kPort + 1), 0.0f);
        EXPECT_EQ(Vubo_Strova_SetPlayedTimeEx(kPort + 1, 0), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort + 1), MORVIK_ERR_NEEDS_FILE_MODE);
    }
    play(makeFile(30), false);
    // Seeking by frame number needs the index, unlike seeking by position or time, which the tests
    // below also use without one.
    EXPECT_EQ(Vubo_Strova_SetCurrentFrameNum(kPort, 3), 0); // no index
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    const float at = Vubo_Strova_GetPlayPos(kPort);
    EXPECT_GT(at, 0.0f);
    EXPECT_LE(at, 1.0f);
}

TEST_F(SeekTest, PlayPosShowsThePictureOfAPausedPortAtOnce)
{
    const StreamWriter w = makeFile(30); // key groups at 0, 5, ... 25
    play(w, false);
    struct Case {
        float position;
        int32_t frame;
    };
    const auto& g = w.groups();
    // The fraction counts from the start of the whole file, with header and tail. It points at
    // group 12, and the seek goes forward to the next key group, 15.
    const float middle = float(g[12].offset) / float(w.bytes().size());
    // Up to 1.0 the value is a fraction of the file, above that a byte position. So 1.0 shows the
    // last key group, while 2.0 means byte 2 and shows the first.
    for (const Case& c : {Case{1.0f, 25}, Case{2.0f, 0}, Case{0.0f, 0}, Case{middle, 15},
                          Case{float(g[20].offset), 20}}) {
        SCOPED_TRACE(c.position);
        ASSERT_EQ(Vubo_Strova_SetPlayPos(kPort, c.position), 1);
        // Read without waiting: the picture must have been shown by the time SetPlayPos returns.
        const auto shown = takeShown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, c.frame);
    }
}

TEST_F(SeekTest, PlayedTimeWithAndWithoutIndex)
{
    const StreamWriter w = makeFile(60, 5);
    const auto& g = w.groups();
    // Group 55 has stamp 110, and 110 * 1000 / 64 gives 1718 ms.
    const int32_t endMs = (g[55].stamp - g[0].stamp) * 1000 / 64; // the last key group
    for (bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex);
        play(w, withIndex);
        struct Case {
            uint32_t ms;
            int32_t frame;
        };
        // Frame n has stamp 2n; the first picture at or after the target shows.
        for (const Case& c : {Case{0, 0}, Case{400, 13}, Case{1000, 32}, Case{100000, 55}}) {
            SCOPED_TRACE(c.ms);
            ASSERT_EQ(Vubo_Strova_SetPlayedTimeEx(kPort, c.ms), 1);
            const auto shown = takeShown();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].first, c.frame);
            if (c.ms == 100000) {
                EXPECT_EQ(shown[0].second, endMs);
            }
        }
        // The second round opens the file again, which would be refused on an open port.
        Vubo_Strova_CloseFile(kPort);
    }
}

TEST_F(SeekTest, CurrentFrameNumberDecodesToTheTarget)
{
    play(makeFile(30, 5), true);
    // 3, 7 and 29 lie between key groups. For 7 decoding has to begin at key group 5 and run
    // through 6, yet 7 alone may be shown.
    for (int32_t n : {0, 3, 7, 25, 29}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Vubo_Strova_SetCurrentFrameNum(kPort, uint32_t(n)), 1);
        const auto shown = takeShown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, n);
    }
    EXPECT_EQ(Vubo_Strova_SetCurrentFrameNum(kPort, 500), 0); // beyond: no picture
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
}

TEST_F(SeekTest, OneGroupFileSeeksWithoutACrash)
{
    StreamWriter w(HeaderOptions{});
    w.simpleGroup(0x1001, 1, 3000); // one usable group: a file time of 0
    // Without a group behind it the single key group would not be played, as it would stand
    // directly in front of the garbage.
    endFile(w, 5000);
    m_path = writeTemp(m_dir, w.bytes());
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, m_path.c_str()), 1);
    ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(kPort, onShown), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 1), 1);
    morvik::portAt(kPort).paused.store(1);
    EXPECT_EQ(Vubo_Strova_GetFileTime(kPort), 0u);
    // First and last key group are the same one, so the file has no length to relate a target to.
    // Times at and beyond its end, and a position inside it, must still be accepted.
    for (uint32_t ms : {0u, 40u, 5000u})
        EXPECT_EQ(Vubo_Strova_SetPlayedTimeEx(kPort, ms), 1);
    EXPECT_EQ(Vubo_Strova_SetPlayPos(kPort, 0.7f), 1);
}

}  // namespace file_mode_test
