// The recorder commands the element carries out itself, against the recorder
// peer: each code reaches the recorder with the words of its snapshot (a
// table), a failed request posts 13, paced serial commands wait 50 ms, and
// commands for the transparent channel wait while it is unset.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SplitTestSupport.h"
#include "core/data/TimeStamp.h"
#include "core/TraceCapture.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/net/SocketPool.h"
#include "protocol/DeviceInfoEntries.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "core/data/ByteStream.h"
#include "peers/recorder/RecorderPeer.h"
#include "peers/recorder/device/RecorderDevice.h"
#include "peers/recorder/playback/PlaybackRecorder.h"
#include "peers/recorder/session/RecorderSession.h"
#include "support/TestSupport.h"

namespace com_element_commands_test {

namespace {

using oxpeer::Bytes;
using oxpeer::Request;

// An empty needle is found in any haystack that is not empty, but not in an empty one. The table
// test therefore skips the check when a case names no bytes.
bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// With nul the terminator is part of the search, which proves that the text ends there and is not
// just the beginning of a longer one.
Bytes textBytes(const std::string& s, bool nul)
{
    Bytes b(s.begin(), s.end());
    if (nul)
        b.push_back(0);
    return b;
}

// Lowest byte first, whatever the host's byte order: 0x20000007 becomes 07 00 00 20.
Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

using splittest::toPeer;

class RecorderCommands : public testing::Test {
protected:
    // The peer must be listening before its port can be asked for. Settling at the end lets the
    // requests of the connect itself arrive, so that they are not counted among those of a test's
    // first command.
    void SetUp() override
    {
        ASSERT_TRUE(rec.start()) << rec.peer.lastError();
        // The element reads the test's own clock. Time stands still until a test changes ms, which
        // makes the waiting times below exact to the millisecond.
        element.setClock([this] { return ms; });
        element.attach(nullptr, nullptr, 2);
        // Mode 2 is the one for which ElementKeepAlive expects no keep-alive, so moving the clock
        // does not bring in extra requests.
        toPeer(element, container, rec.peer.port(), 2, -1);
        ASSERT_TRUE(runUntil([&] { return element.communicator().isSessionReady(); }));
        ASSERT_TRUE(settle());
    }
    // Members go in reverse order of declaration, the element before the container, so the
    // element's socket is taken out of the container while both still exist. The peer stops last.
    void TearDown() override
    {
        element.reset();
        container.RemoveSocket(element.communicator().mainSocket());
        rec.stop();
    }
    bool pass() { return passes.pass(); }
    bool runUntil(const std::function<bool()>& done) { return passes.runUntil(done); }
    bool settle() { return passes.settle(); }
    // Queues `command` and returns the requests it brought; with `target`,
    // after the peer got `count` of `target` and `com` (a command that sends
    // without waiting for an answer is done before the peer reads it).
    std::vector<Request> execute(const CCommandSnapshot& command, uint16_t target = 0, uint16_t com = 0,
                                 size_t count = 1)
    {
        // Everything from this index on belongs to the command. That rests on the peer's list only
        // growing while a test runs.
        const size_t before = rec.peer.requestCount();
        element.takeCommandTexts(command);
        EXPECT_TRUE(element.queueCommand(command, 1, true));
        // An empty queue means only that the element is done with the command. The peer may not
        // have read the bytes yet, which is why a target can be given as well.
        EXPECT_TRUE(runUntil([&] { return !element.hasPendingCommands(); }));
        if (target != 0) {
            EXPECT_TRUE(runUntil([&] {
                const std::vector<Request> all = rec.peer.requests();
                return static_cast<size_t>(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(before),
                                                         all.end(), [&](const Request& r) {
                                                             return r.target == target && r.com == com;
                                                         })) >= count;
            }));
        }
        // Gives surplus requests time to arrive too. Callers compare the exact number, so a
        // command sent twice would otherwise slip through.
        EXPECT_TRUE(settle());
        std::vector<Request> all = rec.peer.requests();
        return std::vector<Request>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    // Keeps the order of arrival, on which the callers rely when they look at the first or the
    // last hit.
    std::vector<Request> requestsOf(uint16_t target, uint16_t com, const std::vector<Request>& from)
    {
        std::vector<Request> out;
        for (const Request& r : from)
            if (r.target == target && r.com == com)
                out.push_back(r);
        return out;
    }
    // Status entries are those of type 0. They count from the last removeAll on, so a test that
    // wants the number for one command has to clear the answers first.
    int statusCount(int32_t id)
    {
        int n = 0;
        for (int i = 0; i < element.answers().count(); ++i)
            n += element.answers().valueAt(i)->type == 0 && element.answers().valueAt(i)->id == id ? 1 : 0;
        return n;
    }

    // Declared first, so it is in place before the recorder and the element are built and goes
    // after them.
    oxtest::ScopedDataHome home;
    splittest::PlayingRecorder rec;
    CSocketContainer container;
    CComElement element;
    int64_t ms = 1000000;
    // Built from the three members above and therefore declared behind them.
    splittest::ElementPasses passes{container, element, rec.peer};
};

// One row of the table: what goes into the snapshot and what must arrive at the recorder for it.
struct CommandCase {
    const char* name;
    int32_t code;
    // May be null for commands without arguments; the snapshot then carries only its code.
    std::function<void(CCommandSnapshot&)> fill;
    uint16_t target, com;
    // Compared with the last matching request only, which matters where count is more than 1.
    uint32_t lParam;
    Bytes payloadPart;  // bytes the payload must hold (empty: not checked)
    size_t count = 1;   // requests of target and com the command sends
};

// Starts from a fresh snapshot each time, so no words, texts or block of one case leak into the
// next.
CCommandSnapshot snapshotOf(const CommandCase& c)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = c.code;
    if (c.fill)
        c.fill(s);
    return s;
}

// Commands with an on and an off form appear twice, because the form can change the Com (14 and 13
// for recording) or the top bit of lParam. The peer is shared by all rows, so their order counts.
std::vector<CommandCase> commandCases()
{
    CTimeStamp march;
    // Day, month, year, hour, minute, second. The request is expected to carry the same moment as
    // hour 14, minute 7, day 5, month 3, year 2009 - 1900 = 109 and second 9.
    march.setDate(5, 3, 2009, 14, 7, 9, 0, false);
    const int64_t marchMs = march.toMs();
    // The words are packed into lParam or the payload. Monitor 3 and 5 give 5 << 8 | 3 = 0x503.
    // Track 12 with 1 gives 1 << 16 | 12 = 0x1000C, and deactivating sets the top bit on top of
    // that. Value50 with 5 and 0x11 gives 5 << 24 | 0x11. DirectAccess sends 0x100000010 as the
    // bytes 10 00 00 00 01 00 00 00.
    return {
        {"Monitor", 27, [](CCommandSnapshot& s) { s.words[6] = 3, s.words[7] = 5; }, 4, 13, 0x503, {}},
        {"ReadClock", 28, nullptr, 3, 4, 1, {}},
        {"RecorderTime", 29, [marchMs](CCommandSnapshot& s) { s.setValue(marchMs); }, 3, 5, 0,
         {14, 7, 5, 3, 109, 9}},
        {"FileFromRecorder", 30, [](CCommandSnapshot& s) { s.sourcePath = "setup.cfg"; }, 4, 6, 0,
         textBytes("setup.cfg", true)},
        {"RestartMode", 32, [](CCommandSnapshot& s) { s.words[6] = 7; }, 6, 1, 63, le32(0x20000007)},
        {"TrackState", 33, [](CCommandSnapshot& s) { s.words[6] = 9; }, 2, 11, 9, {}, 2},
        {"TrackActivate", 34, [](CCommandSnapshot& s) { s.words[6] = 12, s.words[7] = 1; }, 2, 11, 0x1000C, {}},
        {"TrackDeactivate", 34, [](CCommandSnapshot& s) { s.words[6] = 12; }, 2, 11, 0x8001000C, {}},
        {"DeleteTrack", 35, [](CCommandSnapshot& s) { s.words[6] = 12; }, 2, 7, 12, {}},
        {"NewPassword", 36, [](CCommandSnapshot& s) { s.words[6] = 1, s.newPassword = "neu"; }, 4, 7, 1,
         textBytes("neu", true)},
        {"EnableRecording", 37, [](CCommandSnapshot& s) { s.words[6] = 4, s.words[7] = 1; }, 2, 14, 4, {}},
        {"DisableRecording", 37, [](CCommandSnapshot& s) { s.words[6] = 4; }, 2, 13, 4, {}},
        {"NoArgument39", 39, nullptr, 4, 3, 0, {}},
        {"RelaisOn", 40, [](CCommandSnapshot& s) { s.words[6] = 2, s.words[7] = 1; }, 4, 13, 0x80000201, {}},
        {"RelaisOff", 40, [](CCommandSnapshot& s) { s.words[6] = 2; }, 4, 13, 0x201, {}},
        {"NoArgument41", 41, nullptr, 6, 1, 0, {}},
        {"SerialData", 42, [](CCommandSnapshot& s) { s.words[6] = 2, s.words[8] = 3, s.block = {'A', 'B', 'C'}; },
         1, 7, 0, textBytes("ABC", false)},
        {"SensorPort", 44,
         [](CCommandSnapshot& s) {
             s.words[6] = 1, s.words[7] = 0;
             // The block must have exactly this length; one byte less or more is refused, as
             // BlockCommandsRefuseABlockThatDoesNotFit shows.
             s.block.assign(CSensorConfig::kSerializedBytes, 0);
         },
         3, 7, 0, textBytes("SensorSK6.Com2", false)},
        {"EventList", 46, [](CCommandSnapshot& s) { s.words[CCommandSnapshot::kCameras] = 0x4; }, 2, 1119, 0, {}},
        {"SequencerEntry", 49,
         [](CCommandSnapshot& s) {
             // words[8] is 0 although the block has five bytes, and the text is still expected in
             // full. The serial command above does give its length of 3 there.
             s.words[6] = 2, s.words[8] = 0;
             s.block = {'0', '1', ' ', '0', '3'};
         },
         3, 7, 0, textBytes("01 03", false)},
        {"Key47", 47, [](CCommandSnapshot& s) { s.words[6] = 2, s.words[7] = 3; }, 6, 1, 0x265, {}},
        {"Value48", 48, [](CCommandSnapshot& s) { s.words[6] = 7; }, 6, 1, 63, le32(0x30000007)},
        {"Value50", 50, [](CCommandSnapshot& s) { s.words[6] = 5, s.words[7] = 0x11; }, 6, 1, 63, le32(0x05000011)},
        {"Address", 51,
         [](CCommandSnapshot& s) {
             // Only the address with its terminator is looked for in the payload; the net mask is
             // sent along but not compared.
             s.address = "192.168.77.1";
             s.netMask = "255.255.255.0";
         },
         4, 121, 0, textBytes("192.168.77.1", true)},
        {"DirectAccess", 52, [](CCommandSnapshot& s) { s.setValue(0x100000010LL), s.words[8] = 512; }, 2, 22, 0,
         {0x10, 0, 0, 0, 1, 0, 0, 0}},
        {"StreamStop66", 66, nullptr, 2, 19, 0, {}},
        {"StreamStop67", 67, nullptr, 2, 19, 0, {}},
        {"StreamStop68", 68, nullptr, 2, 19, 0, {}},
        // Last: the recorder does not answer the device transfer, which
        // holds back what is queued behind it.
        {"SubSessionRead", 45, [](CCommandSnapshot& s) { s.words[6] = 1 | 0x31 << 8 | 0x07 << 16; }, 1, 8, 0, {}},
    };
}

TEST_F(RecorderCommands, EachCodeReachesTheRecorderWithItsWords)
{
    // All rows run over one connection, so a command that breaks it makes the rows behind it fail
    // as well.
    for (const CommandCase& c : commandCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<Request> got = execute(snapshotOf(c), c.target, c.com, c.count);
        const std::vector<Request> hits = requestsOf(c.target, c.com, got);
        // Exactly count, not at least: a repeated request is an error too. The ASSERT ends the
        // whole table, as later rows would only inherit the trouble.
        ASSERT_EQ(hits.size(), c.count) << got.size() << " requests in all";
        EXPECT_EQ(hits.back().lParam, c.lParam);
        if (!c.payloadPart.empty()) {
            EXPECT_TRUE(contains(hits.back().payload, c.payloadPart));
        }
        // The peer's empty answer to a file request is no file (13 from the
        // answer); no other command fails.
        if (c.code != 30) {
            EXPECT_EQ(statusCount(13), 0);
        }
        // Clears the 13 that the file request may leave, which would otherwise be counted against
        // the next row.
        element.answers().removeAll();
    }
}

// The recorder dialogs' commands reach the request whose answer brings what
// the dialog waits for: the clock dialog the recorder's time (into KestTime),
// the delete dialog the deleted track (into TrackDeleteResult).
struct DialogCase {
    const char* name;
    int32_t code;
    // Goes into words[6]. The clock command has no track and gets 0, yet its request carries
    // lParam 1.
    int32_t track;
    uint16_t target, com;
    uint32_t lParam;
    int32_t result;  // the id of the (8, id) answer
    // 8 bytes for a time stamp in milliseconds, 4 for a result code. It is checked before the data
    // is read.
    int32_t length;  // its data's
};

TEST_F(RecorderCommands, DialogCommandsBringTheAnswerTheDialogWaitsFor)
{
    // The recorder's clock as the peer answers it.
    const oxpeer::SessionConfig peer;
    // The expected time comes from a freshly built configuration, so the test holds as long as the
    // recorder peer runs with the same default time.
    const uint16_t* d = peer.dateTime;
    CTimeStamp clock;
    clock.setDate(d[0], d[1], d[2], d[3], d[4], d[5], 0, false);
    const DialogCase cases[] = {
        {"ReadClock", moxial::eCmdReadClock, 0, 3, 4, 1, moxial::eResultDateTime, 8},
        {"DeleteTrack", moxial::eCmdDeleteTrack, 12, 2, 7, 12, moxial::eResultCommandDone, 4},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before execute, which already runs passes: the awaited answer can arrive in
        // there and would be lost if the list were cleared afterwards.
        element.answers().removeAll();
        CCommandSnapshot s;
        s.words[CCommandSnapshot::kCode] = c.code;
        s.words[6] = c.track;
        const std::vector<Request> hits = requestsOf(c.target, c.com, execute(s, c.target, c.com));
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].lParam, c.lParam);
        // Often true at once, since execute settles before it returns. The wait covers an answer
        // that comes later than the request's arrival.
        ASSERT_TRUE(runUntil([&] {
            for (int i = 0; i < element.answers().count(); ++i)
                if (element.answers().valueAt(i)->type == moxial::eValueResult &&
                    element.answers().valueAt(i)->id == c.result)
                    return true;
            return false;
        }));
        // Looks at every matching entry rather than the first, so a second answer with other
        // contents would be noticed.
        for (int i = 0; i < element.answers().count(); ++i) {
            const CValueItem* item = element.answers().itemAt(i);
            if (item->value().type != moxial::eValueResult || item->value().id != c.result)
                continue;
            ASSERT_EQ(item->value().length, c.length);
            ox::ByteReader r(item->data(), static_cast<size_t>(item->value().length));
            if (c.result == moxial::eResultDateTime)
                EXPECT_EQ(r.i64(), clock.toMs());
            else
                EXPECT_EQ(r.i32(), moxial::eDoneTrackDeleted);
        }
        EXPECT_EQ(statusCount(moxial::eStatusCommandFailed), 0);
    }
}

TEST_F(RecorderCommands, UploadSendsTheFileUnderTheTargetName)
{
    const std::string path = ::testing::TempDir() + "oxlen-upload.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 16 characters without a terminator or line end, which is the size looked for in the request
    // below.
    std::fputs("INHALT-DER-DATEI", f);
    std::fclose(f);
    CCommandSnapshot s;
    s.words[0] = 31;
    s.sourcePath = path;
    s.targetPath = "remote.bin";
    // The file must stay on disk until execute returns, because the element is given only its
    // path.
    const std::vector<Request> hits = requestsOf(4, 5, execute(s, 4, 5));
    // Removed before the first ASSERT, so that a failing test leaves no file behind.
    std::remove(path.c_str());
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(contains(hits[0].payload, textBytes("remote.bin", true)));
    EXPECT_TRUE(contains(hits[0].payload, le32(16))) << "the file's size";
}

// Written to the split folder, these codes carry only the common words: no
// key holds their data, so they are refused and the connection stays.
TEST_F(RecorderCommands, CommandsWithoutTheirDataAreRefusedNotSentEmpty)
{
    // One capture spans all three codes. The message contains the code, so each count still stands
    // for a single command.
    TraceCapture trace;
    for (int32_t code : {44, 45, 49}) {
        SCOPED_TRACE(code);
        CCommandSnapshot s;
        s.words[0] = code;
        // Without a target, execute waits only until the element has dropped the command. It still
        // expects queueCommand to accept it, so the refusal shows in the trace and the missing
        // request, not in a return value.
        EXPECT_TRUE(execute(s).empty());
        // Unlike a block that does not fit, missing data is no failed command: no 13 is posted and
        // the passes go on.
        EXPECT_EQ(statusCount(13), 0);
        EXPECT_EQ(trace.count("Befehl " + std::to_string(code) + " ohne Daten wird nicht gesendet\n"), 1);
    }
    EXPECT_TRUE(element.communicator().isConnectionOpen());
}

// The download lacks its only path, the upload just the second one. A source alone is not enough
// to send the upload, so no request may go out with an empty target name.
TEST_F(RecorderCommands, PathCommandsWithoutTheirPathsSendNothing)
{
    CCommandSnapshot download;
    download.words[0] = 30;
    EXPECT_TRUE(requestsOf(4, 6, execute(download)).empty());
    CCommandSnapshot upload;
    upload.words[0] = 31;
    upload.sourcePath = "only-source";
    EXPECT_TRUE(requestsOf(4, 5, execute(upload)).empty());
}

TEST_F(RecorderCommands, AFailedRequestPostsThirteenAndFailsThePass)
{
    // A camera text command without its UTC data cannot be built.
    CCommandSnapshot utc;
    utc.words[0] = 79;
    // Queued directly and not through execute, which expects the command to complete and its
    // passes to succeed.
    element.queueCommand(utc, 1, true);
    bool failed = false;
    // The failure comes within a pass, not when queueing. The loop stops at the first failed pass,
    // so the single 13 counted below belongs to it.
    for (int i = 0; i < 20 && !failed; ++i)
        failed = !pass();
    EXPECT_TRUE(failed);
    EXPECT_EQ(statusCount(13), 1);
}

// Commands whose data travels in the snapshot's block refuse a block that
// does not fit: status 13 and a failed pass.
TEST_F(RecorderCommands, BlockCommandsRefuseABlockThatDoesNotFit)
{
    struct Case {
        const char* name;
        int32_t code;
        int32_t word6;
        // Used both as the size of the block and as words[8], so the two agree and only the length
        // itself is wrong.
        size_t blockBytes;
    };
    // For code 45 the low byte of words[6] is the kind and the next one the address: 2 | 0x31 << 8
    // = 0x3102 is a write to 0x31, and 7 is a kind that does not exist.
    const Case cases[] = {
        {"sensor configuration one byte short", 44, 0, CSensorConfig::kSerializedBytes - 1},
        {"sensor configuration one byte long", 44, 0, CSensorConfig::kSerializedBytes + 1},
        {"device image write without its image", 45, 2 | 0x31 << 8, 0},
        {"transfer of an unknown kind", 45, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCommandSnapshot s;
        s.words[0] = c.code;
        s.words[6] = c.word6;
        s.words[8] = static_cast<int32_t>(c.blockBytes);
        s.block.assign(c.blockBytes, 0);
        // Clears what the connect or the case before left, so that exactly one 13 can be expected.
        element.answers().removeAll();
        element.queueCommand(s, 1, true);
        bool failed = false;
        for (int i = 0; i < 20 && !failed; ++i)
            failed = !pass();
        EXPECT_TRUE(failed);
        EXPECT_EQ(statusCount(13), 1);
        // The array resets a failed element: connect again for the next case.
        element.reset();
        toPeer(element, container, rec.peer.port(), 2, -1);
        ASSERT_TRUE(runUntil([&] { return element.communicator().isSessionReady(); }));
        // The new connection's own requests and answers have to be through before the next case
        // queues its command.
        ASSERT_TRUE(settle());
    }
}

// Two serial commands are queued back to back while the clock stands still. The first leaves at
// once, the second is held by the clock alone.
TEST_F(RecorderCommands, PacedSerialCommandsGoOutOncePer50Ms)
{
    CCommandSnapshot serial;
    serial.words[0] = 42;
    serial.words[1] = 10;
    serial.words[6] = 2;
    serial.words[8] = 1;
    serial.block = {'X'};
    const size_t before = rec.peer.requestCount();
    element.takeCommandTexts(serial);
    element.queueCommand(serial, 1, true);
    serial.block = {};
    element.queueCommand(serial, 1, true);
    // Counts afresh at each call, and only serial requests that came after the commands were
    // queued.
    auto sent = [&] {
        std::vector<Request> all = rec.peer.requests();
        return requestsOf(1, 7, std::vector<Request>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()))
            .size();
    };
    ASSERT_TRUE(runUntil([&] { return sent() == 1; }));
    // Thirty passes without any time going by: the number of passes must not release the second
    // command.
    for (int i = 0; i < 30; ++i)
        pass();
    EXPECT_EQ(sent(), 1u) << "the second waits";
    EXPECT_TRUE(element.hasPendingCommands());
    // At 49 ms it still waits, and the one millisecond added below makes it 50. The limit is
    // inclusive, unlike those of the keep-alive and the camera release, which need one millisecond
    // more.
    ms += 49;
    for (int i = 0; i < 10; ++i)
        pass();
    EXPECT_EQ(sent(), 1u);
    ms += 1;
    ASSERT_TRUE(runUntil([&] { return sent() == 2; }));
}

TEST_F(RecorderCommands, ChannelCommandsWaitWhileTheChannelIsUnset)
{
    CCommandSnapshot zoom;
    zoom.words[0] = 71;
    // The camera number sits in the upper half of the word: 1 | 3 << 16 = 0x30001.
    zoom.words[6] = 1 | (3 << 16);  // camera 3 through the transparent channel
    zoom.words[8] = 9;
    element.queueCommand(zoom, 1, true);
    // Each of these passes must succeed, because waiting for the channel is not a failure of the
    // element.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pass());
    EXPECT_TRUE(element.hasPendingCommands()) << "waits while unset";
    // From unset to 0 the command is no longer kept but thrown away, without an error and without
    // being sent.
    element.setSerialChannelState(0);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pass());
    EXPECT_FALSE(element.hasPendingCommands()) << "dropped while opening";
    element.setSerialChannelState(1);
    // The command is queued anew. Exactly one request may follow, which shows that the dropped one
    // does not come back when the channel opens.
    const std::vector<Request> got = execute(zoom, 1, 7);
    // Sent chunk by chunk: 32, 1, 9, 213 with kind 1 in one chunk, value + 100.
    const std::vector<Request> hits = requestsOf(1, 7, got);
    ASSERT_EQ(hits.size(), 1u);
    // The fourth data byte fills the sum up to 255: 32 + 1 + 9 + 213. The low digit of the head
    // byte is the number of data bytes less one, 3 for four bytes and 5 for six. The last byte is
    // the sum of all before it modulo 256: 35 + 255 = 290 leaves 34.
    const Bytes chunk = {0x23, 32, 1, 9, 213, static_cast<uint8_t>(0x23 + 32 + 1 + 9 + 213)};
    EXPECT_TRUE(contains(hits[0].payload, chunk));
}

// Pan and tilt address the camera first (the stored address, as 77) unless
// answers are still pending; each answer counts one down.
TEST_F(RecorderCommands, PanTiltSendsTheStoredAddressOnlyWhenNothingIsPending)
{
    // Without an open channel the commands below would wait or be dropped, as
    // ChannelCommandsWaitWhileTheChannelIsUnset shows.
    element.setSerialChannelState(1);
    CCommandSnapshot address;
    address.words[0] = 77;
    address.words[6] = 1 | (3 << 16);
    address.words[8] = 120;
    ASSERT_EQ(requestsOf(1, 7, execute(address, 1, 7)).size(), 1u);
    // An address sent on its own does not count as pending; the counter stays at -1, which like 0
    // means that nothing is outstanding.
    EXPECT_EQ(element.pendingSerial(), -1);
    // The copy keeps words[6] and with it camera 3, so pan and address speak of the same camera.
    CCommandSnapshot pan = address;
    pan.words[0] = 70;
    pan.words[8] = 0;
    pan.words[9] = 1;
    // 77 with p1 0: 2, 3, 0, 21, 0, 229 in one chunk of kind 1.
    const Bytes addressChunk = {0x25, 2, 3, 0, 21, 0, 229, static_cast<uint8_t>(0x25 + 2 + 3 + 21 + 229)};
    // One pan command brings two requests, the address first. Only the pan counts as pending, so
    // the counter goes from -1 to 1 and not to 2.
    std::vector<Request> first = requestsOf(1, 7, execute(pan, 1, 7, 2));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(contains(first[0].payload, addressChunk));
    EXPECT_EQ(element.pendingSerial(), 1);
    // One answer is still open, so the pan travels alone and raises the counter to 2.
    std::vector<Request> second = requestsOf(1, 7, execute(pan, 1, 7));
    ASSERT_EQ(second.size(), 1u) << "no address while one is pending";
    EXPECT_EQ(element.pendingSerial(), 2);
    // Puts an answer (17, 22) into the list by hand and lets one pass count it. It has to be taken
    // out afterwards, or the next pass would count the same answer again.
    auto answer = [&] {
        element.answers().removeAll();
        element.answers().add(17, 22, 0, nullptr);
        ASSERT_TRUE(pass());
        element.answers().removeAll();
    };
    answer();
    EXPECT_EQ(element.pendingSerial(), 1);
    // Moves the clock so that the idle time checked below can come only from the pass that brought
    // the counter to 0, not from the one before.
    ms += 7;
    answer();
    EXPECT_EQ(element.pendingSerial(), 0);
    EXPECT_EQ(element.serialIdleSince(), ms);
    // One answer more than there were commands. A counter below zero would look like the -1 that
    // stands for no pan since the last release.
    answer();
    EXPECT_EQ(element.pendingSerial(), 0) << "never below zero";
    EXPECT_EQ(requestsOf(1, 7, execute(pan, 1, 7, 2)).size(), 2u) << "the address again once nothing is pending";
}

// Once every pan and tilt answer is in, the camera addressed last is let go
// (77 with 120) 350 ms later, once.
TEST_F(RecorderCommands, TheLastCameraIsReleasedOnce350MsAfterItsAnswers)
{
    // The first half only brings the element into the state to test: a camera addressed, one pan
    // sent and its answer counted.
    element.setSerialChannelState(1);
    CCommandSnapshot address;
    address.words[0] = 77;
    address.words[6] = 1 | (3 << 16);
    execute(address, 1, 7);
    CCommandSnapshot pan = address;
    pan.words[0] = 70;
    execute(pan, 1, 7, 2);  // the address again, then the pan
    ASSERT_EQ(element.pendingSerial(), 1);
    element.answers().removeAll();
    element.answers().add(17, 22, 0, nullptr);
    ASSERT_TRUE(pass());
    element.answers().removeAll();
    ASSERT_EQ(element.pendingSerial(), 0);
    // What went out in a pass at `elapsedMs`, once `expected` requests reached the peer.
    auto sentAfter = [&](int64_t elapsedMs, size_t expected) {
        // The clock is set relative to the moment the last answer was counted, not moved on from
        // its present value, so each call names its distance exactly.
        ms = element.serialIdleSince() + elapsedMs;
        const size_t before = rec.peer.requestCount();
        EXPECT_TRUE(pass());
        // With 0 expected this is true at once. The settling after it then gives an unwanted
        // request the chance to show up.
        EXPECT_TRUE(runUntil([&] { return rec.peer.requestCount() >= before + expected; }));
        EXPECT_TRUE(settle());
        const std::vector<Request> all = rec.peer.requests();
        return requestsOf(1, 7, std::vector<Request>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
    };
    // At exactly 350 ms nothing goes out yet; 351 is the first value at which the release is sent.
    // The counter stays at 0 until then.
    EXPECT_TRUE(sentAfter(350, 0).empty()) << "not before 350 ms have passed";
    EXPECT_EQ(element.pendingSerial(), 0);
    const int64_t idleSince = element.serialIdleSince();
    const std::vector<Request> release = sentAfter(351, 1);
    ASSERT_EQ(release.size(), 1u);
    // 77 with p1 120 to camera 3: 2, 3, 0, 21, 120, 109 in one chunk of kind 1.
    const Bytes chunk = {0x25, 2, 3, 0, 21, 120, 109, static_cast<uint8_t>(0x25 + 2 + 3 + 21 + 120 + 109)};
    EXPECT_TRUE(contains(release[0].payload, chunk));
    // The release takes the counter from 0 back to -1. That difference keeps the release from
    // going out a second time, which the last check confirms after 1000 ms.
    EXPECT_EQ(element.pendingSerial(), -1);
    ms = idleSince + 1000;
    EXPECT_TRUE(sentAfter(1000, 0).empty()) << "released once";
}

// The keep-alive (command 38, a Target 2 Com 6 below level 20): switched
// off by the connect itself, it goes out once per interval after command 57,
// and never on server-relayed links.
TEST(ElementKeepAlive, OncePerIntervalAfterCommand57AndNotOnRelayedLinks)
{
    // One direct and one relayed link, each with a recorder, a container and an element of its
    // own, so that no setting carries over.
    struct Case {
        int32_t mode;
        bool keepsAlive;
    };
    for (const Case c : {Case{0, true}, Case{2, false}}) {
        SCOPED_TRACE(c.mode);
        oxtest::ScopedDataHome home;
        splittest::PlayingRecorder rec;
        ASSERT_TRUE(rec.start()) << rec.peer.lastError();
        CSocketContainer container;
        CComElement element;
        int64_t ms = 5000;
        element.setClock([&ms] { return ms; });
        element.attach(nullptr, nullptr, 2);
        toPeer(element, container, rec.peer.port(), c.mode, -1);
        splittest::ElementPasses passes{container, element, rec.peer};
        ASSERT_TRUE(passes.runUntil([&] { return element.communicator().isSessionReady(); }));
        ASSERT_TRUE(passes.settle());
        // The Ident of 0 is part of the match, so other requests with the same Target and Com are
        // not taken for keep-alives.
        auto keepAlives = [&] {
            size_t n = 0;
            for (const Request& r : rec.peer.requests())
                n += r.target == 2 && r.com == 6 && r.ident == 0 ? 1 : 0;
            return n;
        };
        // Taken after the connect has settled; the checks below count only what is added to it.
        const size_t before = keepAlives();
        EXPECT_FALSE(element.keepAliveEnabled()) << "the connect switched it off";
        CCommandSnapshot interval;
        interval.words[0] = 57;
        // The interval in milliseconds, with the 1 in words[7] to switch it on.
        interval.words[6] = 1000;
        interval.words[7] = 1;
        ASSERT_TRUE(element.queueCommand(interval, 1, true));
        ASSERT_TRUE(passes.runUntil([&] { return !element.hasPendingCommands(); }));
        ASSERT_TRUE(passes.settle());
        // Setting the interval does not send a keep-alive by itself; the first one is due only
        // after a full interval.
        EXPECT_EQ(keepAlives(), before);
        // Exactly 1000 ms is not enough. The keep-alive goes out once more than the interval has
        // passed, at 1001.
        ms += 1000;
        ASSERT_TRUE(passes.settle());
        EXPECT_EQ(keepAlives(), before) << "not before the interval has passed";
        // A keep-alive that goes out is waited for until the peer has it.
        const auto keptAlive = [&](size_t count) {
            // On the relayed link there is nothing to wait for, so it returns true at once. The
            // settling and the exact count after each call then prove that nothing was sent.
            return !c.keepsAlive || passes.runUntil([&] { return keepAlives() >= before + count; });
        };
        ms += 1;
        EXPECT_TRUE(keptAlive(1));
        ASSERT_TRUE(passes.settle());
        EXPECT_EQ(keepAlives(), before + (c.keepsAlive ? 1 : 0));
        // Another 1001 ms, measured from the first keep-alive. The total of two shows that it
        // repeats and that each interval brings only one.
        ms += 1001;
        EXPECT_TRUE(keptAlive(2));
        ASSERT_TRUE(passes.settle());
        EXPECT_EQ(keepAlives(), before + (c.keepsAlive ? 2 : 0));
        // Same order as in the fixture: the element is declared after the container and goes
        // first, so its socket must be out of the container by then.
        element.reset();
        container.RemoveSocket(element.communicator().mainSocket());
        rec.stop();
    }
}

// The socket pool's thread serves the element's connection while the
// element runs live, takes pictures and sends commands.
TEST(PooledElement, LivePicturesAndCommandsThroughThePool)
{
    oxtest::ScopedDataHome home;
    splittest::PlayingRecorder rec;
    ASSERT_TRUE(rec.start("3.15.2")) << rec.peer.lastError();
    CSocketPool pool;
    // The slots are created before the thread that serves them is started.
    ASSERT_TRUE(pool.create(CSocketPool::kSlotCount));
    ASSERT_TRUE(pool.Start(CSocketPool::kThreadName));
    CSocketContainer container;
    {
        CComElement element;
        element.attach(nullptr, nullptr, 2);
        // The pooled socket is attached before the connection is opened, so the whole session runs
        // through the pool from its first request.
        ASSERT_TRUE(element.communicator().attachPooledSocket(&pool, 2));
        toPeer(element, container, rec.peer.port(), 0, 1);
        int pictures = 0;
        std::vector<int> seen;
        bool commandSent = false;
        const size_t before = rec.peer.requestCount();
        // Real time and not a test clock, since the pool's thread works on its own. The limit only
        // ends a test that would otherwise hang; normally the loop stops after three pictures and
        // the command.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < end && (pictures < 3 || !commandSent)) {
            container.poll(false, true);
            ASSERT_TRUE(element.run());
            // Empties the list in every round. Entries of type 1 are the pictures.
            while (const CValueItem* item = element.answers().first()) {
                pictures += item->value().type == 1 ? 1 : 0;
                if (item->value().type != 1)
                    seen.push_back(item->value().type * 1000 + item->value().id);
                element.answers().removeFirst();
            }
            // There is no decoder in this test, so it reports itself ready after every round.
            element.setDecoderReady(true);
            // Waits for the first picture, so the command is sent while the live stream is
            // running, and commandSent keeps it to a single one.
            if (pictures > 0 && !element.hasPendingCommands() && !commandSent) {
                CCommandSnapshot relay;
                relay.words[0] = 40;
                relay.words[6] = 2;
                element.queueCommand(relay, 1, true);
                commandSent = true;
            }
            // Gives the pool's thread time to work instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(pictures, 3) << testing::PrintToString(seen) << " level " << element.communicator().protocolLevel();
        ASSERT_TRUE(commandSent);
        // Any request satisfies this, those of the live stream included. Whether the relay command
        // arrived is decided by the loop below.
        ASSERT_TRUE(rec.peer.waitForRequests(before + 1, 2000));
        bool relaySeen = false;
        auto endRelay = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!relaySeen && std::chrono::steady_clock::now() < endRelay) {
            // The same 0x201 the RelaisOff row of the command table expects: relay 2 with words[7]
            // not set.
            for (const Request& r : rec.peer.requests())
                relaySeen = relaySeen || (r.target == 4 && r.com == 13 && r.lParam == 0x201);
            // The element has to keep running here, because the command may still be in its queue
            // when the first loop ends.
            container.poll(false, true);
            element.run();
        }
        EXPECT_TRUE(relaySeen);
        EXPECT_TRUE(element.communicator().isPooled());
        // Done inside the inner block, so the element is gone before the pool's thread is stopped.
        element.reset();
        container.RemoveSocket(element.communicator().mainSocket());
    }
    // Fails if the thread does not end within five seconds, for instance because it is stuck on a
    // connection.
    EXPECT_TRUE(pool.Stop(5000));
    rec.stop();
}

}  // namespace

}  // namespace com_element_commands_test
