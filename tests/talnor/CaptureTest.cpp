// Capture files, the decrypt step and the per-client setting exports,
// against the stream-server peer and the decoder-card stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "TalnorTestSupport.h"
#include "morvik/Morvik.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "platform/outside/cardlib/CardLib.h"
#include "support/TestSupport.h"
#include "talnor/Client.h"

namespace capture_test {

using namespace talnortest;

namespace {

std::vector<uint8_t> plainHeader()
{
    morvikstream::HeaderOptions h;
    h.version = 0x20040308;
    h.width = 176;
    h.height = 144;
    return morvikstream::makeHeader(h);
}

struct Received {
    std::mutex lock;
    std::vector<uint8_t> bytes;
};
Received g_received;

void onData(int32_t, const uint8_t* data, int32_t length)
{
    std::lock_guard lock(g_received.lock);
    g_received.bytes.insert(g_received.bytes.end(), data, data + length);
}

size_t receivedBytes()
{
    std::lock_guard lock(g_received.lock);
    return g_received.bytes.size();
}

// The bytes the decrypt step was given and those it handed on.
std::atomic<size_t> g_decryptIn{0}, g_decryptOut{0};

// Hands on the first half of every block.
void firstHalf(int32_t, const uint8_t* data, int32_t length, const uint8_t** out, int32_t* outLength, int32_t)
{
    *out = data;
    *outLength = length / 2;
    g_decryptIn += size_t(length);
    g_decryptOut += size_t(length / 2);
}

class TalnorCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        oxtest::writeFile((home.path() / "OxlenDevices.ini").string(), "[Boards]\nDecoderCard1=4\n");
        CardLib_Reset();
        ASSERT_TRUE(peer.start());
        Talnor_ClientSetNetPort(peer.port(), 6050);
        std::lock_guard lock(g_received.lock);
        g_received.bytes.clear();
    }
    void TearDown() override
    {
        for (int32_t i = 0; i < 200; ++i)
            if (Talnor_ClientGetState(i) != -1)
                Talnor_ClientStop(i);
        Talnor_ClientSetDecryptCallback(nullptr);
        Talnor_ClientAudioMode(1);
        Talnor_ClientReleaseDevice_Card();
        peer.stop();
        Talnor_ClientSetNetPort(5050, 6050);
        CardLib_Reset();
    }
    TalnorClientInfo info(uint64_t window = 1)
    {
        TalnorClientInfo i{};
        i.channel = 3;
        i.linkMode = 1;
        i.serverAddress = "127.0.0.1";
        i.window = window;
        return i;
    }
    // Starts a client whose reply the peer holds until the test lets it go.
    int32_t startHeld(const oxpeer::StreamServerScript& script, const TalnorClientInfo& i,
                      TalnorDataCallback callback = nullptr)
    {
        oxpeer::StreamServerScript s = script;
        s.holdReply = true;
        peer.setScript(s);
        const size_t before = peer.requests().size();
        const int32_t index = Talnor_ClientStart(&i, callback);
        EXPECT_TRUE(waitFor([&] { return peer.requests().size() > before; }));
        return index;
    }
    std::string path(const char* name) { return (home.path() / name).string(); }

    oxtest::ScopedDataHome home;
    oxpeer::StreamServerPeer peer;
};

// A capture file started before the reply holds the header and then every
// block; a second one after a stop starts with the header and Morvik's
// last key data.
TEST_F(TalnorCapture, FileHoldsHeaderThenBlocksThenKeyDataOnALaterCapture)
{
    const auto file = pictureStream(12);
    TALNOR_NEED(file);
    oxpeer::StreamServerScript s;
    s.header.assign(file.begin(), file.begin() + 40);
    s.stream.assign(file.begin() + 40, file.end());
    s.blockBytes = 999;
    const int32_t index = startHeld(s, info());
    ASSERT_GE(index, 0);
    const std::string first = path("first.cap");
    ASSERT_EQ(Talnor_ClientStartCaptureFile(index, first.c_str()), 1);
    peer.releaseReplies();
    ASSERT_TRUE(decodedAtLeast(index, 12));
    ASSERT_TRUE(waitFor([&] { return oxtest::readFile(first).size() == file.size(); }));
    EXPECT_EQ(oxtest::readFile(first), file);

    ASSERT_EQ(Talnor_ClientStopCapture(index), 1);
    ASSERT_GT(Vubo_Strova_GetLastKeyDataSize(index), 0u);
    const size_t key = Vubo_Strova_GetLastKeyDataSize(index);
    const std::string second = path("second.cap");
    ASSERT_EQ(Talnor_ClientStartCaptureFile_Other(index, second.c_str()), 1);
    const auto bytes = oxtest::readFile(second);
    ASSERT_EQ(bytes.size(), 40 + key);
    EXPECT_TRUE(std::equal(s.header.begin(), s.header.end(), bytes.begin()));
    // The key data is the last key group of the stream.
    EXPECT_NE(std::search(file.begin() + 40, file.end(), bytes.begin() + 40, bytes.end()), file.end());
    EXPECT_EQ(Talnor_ClientStop(index), 1);
    EXPECT_EQ(Talnor_ClientStartCaptureFile(index, path("third.cap").c_str()), 0); // empty index
    EXPECT_EQ(Talnor_ClientStartCaptureFile(-1, path("third.cap").c_str()), 0);
}

// A decrypt step that hands on half of each block: Morvik gets the halves,
// capture the blocks as received.
TEST_F(TalnorCapture, DecryptFeedsTheShorterBlockAndCaptureTheOriginal)
{
    g_decryptIn = 0;
    g_decryptOut = 0;
    ASSERT_EQ(Talnor_ClientSetDecryptCallback(firstHalf), 1);
    oxpeer::StreamServerScript s;
    s.header = plainHeader();
    for (int n = 0; n < 8000; ++n)
        s.stream.push_back(uint8_t(n * 5));
    s.blockBytes = 1000;
    const TalnorClientInfo i = info();
    const int32_t index = startHeld(s, i, onData);
    ASSERT_GE(index, 0);
    ASSERT_EQ(Talnor_ClientSetPlayDelay(index, 600), 1); // buffer everything, play nothing
    ASSERT_EQ(Talnor_ClientStartCapture(index), 1);
    peer.releaseReplies();
    ASSERT_TRUE(waitFor([&] { return receivedBytes() == 40 + s.stream.size(); }));
    {
        std::lock_guard lock(g_received.lock);
        std::vector<uint8_t> expected = s.header;
        expected.insert(expected.end(), s.stream.begin(), s.stream.end());
        EXPECT_EQ(g_received.bytes, expected);
    }
    // A block is captured before it is decrypted and fed: wait until the
    // step had every block and Morvik holds all it handed on. Every block fed
    // was half of one received; whatever the block sizes, the total is at most half.
    ASSERT_TRUE(waitFor([&] { return g_decryptIn.load() == s.stream.size(); }));
    ASSERT_TRUE(waitFor([&] { return size_t(Vubo_Strova_GetSourceBufferRemain(index)) == g_decryptOut.load(); }))
        << Vubo_Strova_GetSourceBufferRemain(index) << " of " << g_decryptOut.load();
    EXPECT_LE(g_decryptOut.load(), s.stream.size() / 2);
    EXPECT_GE(g_decryptOut.load(), s.stream.size() / 2 - 512);
    EXPECT_EQ(Talnor_ClientStop(index), 1);
    // Start-up clears the step.
    ASSERT_EQ(Talnor_ClientStartup(0x400, 77), 1);
    EXPECT_EQ(talnor::settings().decrypt.load(), nullptr);
    Talnor_ClientCleanup();
}

std::atomic<int32_t> g_largestBlock{0};

void onDataNotingTheLargest(int32_t channel, const uint8_t* data, int32_t length)
{
    int32_t largest = g_largestBlock.load();
    while (length > largest && !g_largestBlock.compare_exchange_weak(largest, length)) {
    }
    onData(channel, data, length);
}

// A decrypt step that holds the receive thread in the first full block until
// its client is asked to stop, then counts the blocks that still come (the
// step sees every block, with capture on or off).
std::atomic<int32_t> g_holdIndex{-1};
std::atomic<bool> g_heldFull{false};
std::atomic<int> g_blocksAfterStop{0};

void holdAFullBlock(int32_t, const uint8_t* data, int32_t length, const uint8_t** out, int32_t* outLength, int32_t)
{
    *out = data;
    *outLength = length;
    if (g_heldFull.load()) {
        ++g_blocksAfterStop;
        return;
    }
    if (length != 40960)
        return;
    const auto client = talnor::clientTable().at(g_holdIndex.load());
    if (!client)
        return;
    g_heldFull = true;
    while (!client->stopRequested())
        std::this_thread::yield();
}

// A long stream arrives whole and in order, in blocks of at most one read
// (40,960 bytes); a stop asked for while a full block is handled ends the
// client before another read, though more of the stream is waiting.
TEST_F(TalnorCapture, LongStreamArrivesWholeAndAStopEndsItBetweenReads)
{
    oxpeer::StreamServerScript s;
    s.header = plainHeader();
    s.stream.resize(3u << 20);
    for (size_t n = 0; n < s.stream.size(); ++n)
        s.stream[n] = uint8_t(n * 7 + n / 251);
    s.blockBytes = 64 * 1024;
    g_largestBlock = 0;
    int32_t index = startHeld(s, info(0), onDataNotingTheLargest);
    ASSERT_GE(index, 0);
    ASSERT_EQ(Talnor_ClientStartCapture(index), 1);
    peer.releaseReplies();
    ASSERT_TRUE(waitFor([&] { return receivedBytes() == s.header.size() + s.stream.size(); }));
    {
        std::lock_guard lock(g_received.lock);
        std::vector<uint8_t> expected = s.header;
        expected.insert(expected.end(), s.stream.begin(), s.stream.end());
        EXPECT_TRUE(g_received.bytes == expected);
    }
    EXPECT_LE(g_largestBlock.load(), 40960);
    EXPECT_EQ(Talnor_ClientStop(index), 1);

    g_heldFull = false;
    g_blocksAfterStop = 0;
    ASSERT_EQ(Talnor_ClientSetDecryptCallback(holdAFullBlock), 1);
    peer.holdReplies(); // released once the held client's index is known
    index = startHeld(s, info(0));
    ASSERT_GE(index, 0);
    g_holdIndex = index;
    peer.releaseReplies();
    ASSERT_TRUE(waitFor([] { return g_heldFull.load(); }));
    EXPECT_EQ(Talnor_ClientStop(index), 1);
    EXPECT_EQ(g_blocksAfterStop.load(), 0);
}

void onDisplay(int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

// The per-client exports' limits and refusals.
TEST_F(TalnorCapture, ExportTable)
{
    const int32_t software = startHeld({}, info());
    ASSERT_GE(software, 0);
    auto c = talnor::clientTable().at(software);
    ASSERT_TRUE(c);
    EXPECT_EQ(Talnor_ClientSetBufferNum(software, 45), 1);
    EXPECT_EQ(c->displayBuffers.load(), 40);
    EXPECT_EQ(Talnor_ClientSetBufferNum(software, 51), 0);
    EXPECT_EQ(c->displayBuffers.load(), 40);
    EXPECT_EQ(Talnor_ClientSetPlayDelay(software, 601), 0);
    EXPECT_EQ(Talnor_ClientSetPlayDelay(software, 600), 1);
    EXPECT_EQ(Talnor_ClientStopCapture(150), 1); // empty
    EXPECT_EQ(Talnor_ClientStopCapture(200), 0);
    EXPECT_EQ(Talnor_ClientAudioMode(3), 0);
    ASSERT_EQ(Talnor_ClientAudioMode(2), 1);
    EXPECT_EQ(Talnor_ClientAudioStart(software), 0); // shared mode
    EXPECT_EQ(Talnor_ClientAudioStop(), 0);
    EXPECT_EQ(Talnor_ClientAudioStartShare(software), 1);
    EXPECT_TRUE(c->sharedSound.load());
    EXPECT_EQ(Talnor_ClientAudioVolume(0x4000), Vubo_Strova_SetVolume(software, 0x4000));
    EXPECT_EQ(c->volume.load(), 0x4000);
    EXPECT_EQ(Talnor_ClientAudioStopShare(software), 1);
    ASSERT_EQ(Talnor_ClientAudioMode(1), 1);
    EXPECT_EQ(Talnor_ClientAudioStartShare(software), 0); // exclusive mode
    EXPECT_EQ(Talnor_ClientAudioStart(software), 1);
    EXPECT_EQ(talnor::settings().exclusiveSoundClient.load(), software);
    EXPECT_EQ(Talnor_ClientAudioStop(), 1);
    EXPECT_EQ(talnor::settings().exclusiveSoundClient.load(), 30);
    EXPECT_EQ(Talnor_ClientSetCapPicCallBack(software, onDisplay), 1);
    EXPECT_EQ(Talnor_ClientThrowBFrame(software, 2), Vubo_Strova_ThrowBFrameNum(software, 2));
    EXPECT_EQ(c->throwBFrames.load(), 2);

    // Software-only exports refuse a card client; the card answers its own.
    ASSERT_EQ(Talnor_ClientInitDevice_Card(0), 4);
    TalnorCardClientInfo ci{};
    ci.channel = 1;
    ci.linkMode = 1;
    ci.serverAddress = "127.0.0.1";
    const int32_t card = Talnor_ClientStart_Card(&ci, 0, nullptr);
    ASSERT_EQ(card, 100);
    int32_t b = 0, k = 0, sa = 0, h = 0;
    for (const int32_t index : {card, 150, 200, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Talnor_ClientSetQuality(index, 1), 0);
        EXPECT_EQ(Talnor_ClientSetCapPicCallBack(index, onDisplay), 0);
        EXPECT_EQ(Talnor_ClientRegisterDrawFun(index, nullptr, 0), 0);
        EXPECT_EQ(Talnor_ClientSetVideoPara(index, 0, 1, 2, 3, 4), 0);
        EXPECT_EQ(Talnor_ClientGetVideoPara(index, 0, &b, &k, &sa, &h), 0);
        EXPECT_EQ(Talnor_ClientSetDecCallBack(index, nullptr), 0);
        EXPECT_EQ(Talnor_ClientSetDecodeFrameType(index, 1), 0);
        EXPECT_EQ(Talnor_ClientSetGetUserDataCallBack(index, nullptr, 0), 0);
        EXPECT_EQ(Talnor_ClientAudioStart(index), 0);
        EXPECT_EQ(Talnor_ClientAudioStartShare(index), 0);
    }
    EXPECT_EQ(Talnor_ClientGetFrameNum(card), 0u);
    EXPECT_EQ(Talnor_ClientIsSupport(), Vubo_Strova_GetCaps());
}

// In shared mode the volume goes to the first running client, found past
// an empty entry.
TEST_F(TalnorCapture, SharedVolumeSkipsEmptyEntries)
{
    const int32_t first = startHeld({}, info());
    const int32_t second = startHeld({}, info());
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    ASSERT_EQ(Talnor_ClientStop(first), 1);
    ASSERT_EQ(Talnor_ClientAudioMode(2), 1);
    EXPECT_EQ(Talnor_ClientAudioVolume(0x1234), Vubo_Strova_SetVolume(second, 0x1234));
    auto c = talnor::clientTable().at(second);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->volume.load(), 0x1234);
    ASSERT_EQ(Talnor_ClientStop(second), 1);
    EXPECT_EQ(Talnor_ClientAudioVolume(0x1234), 0); // nobody runs
}

// Stops while blocks are being written to the capture file: the file ends
// on a whole block.
TEST_F(TalnorCapture, StopDuringCaptureWritesLeavesWholeBlocks)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        oxpeer::StreamServerScript s;
        s.header = plainHeader();
        s.stream.assign(400000, 0);
        for (size_t n = 0; n < s.stream.size(); ++n)
            s.stream[n] = uint8_t(n / 4000); // 4000-byte blocks of one value
        s.blockBytes = 4000;
        const int32_t index = startHeld(s, info(0));
        ASSERT_GE(index, 0);
        const std::string capture = path("stop.cap");
        ASSERT_EQ(Talnor_ClientStartCaptureFile(index, capture.c_str()), 1);
        peer.releaseReplies();
        ASSERT_TRUE(waitFor([&] { return oxtest::readFile(capture).size() > 40 + 40000; }));
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        const auto bytes = oxtest::readFile(capture);
        ASSERT_GE(bytes.size(), 40u);
        // Blocks arrive as TCP reads, not as sent: whatever was written is a prefix of the stream.
        EXPECT_TRUE(std::equal(bytes.begin() + 40, bytes.end(), s.stream.begin()));
        peer.stop();
        ASSERT_TRUE(peer.start());
        Talnor_ClientSetNetPort(peer.port(), 6050);
    }
}

} // namespace

}  // namespace capture_test
