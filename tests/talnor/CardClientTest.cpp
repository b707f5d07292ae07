// Decoder-card clients against the stream-server peer and the decoder-card
// stand-in, whose call log shows the card side: the card index's shared
// channel handle, the card exports' refusals and input in whole words.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "TalnorTestSupport.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "platform/outside/cardlib/CardLib.h"
#include "support/TestSupport.h"
#include "talnor/Talnor.h"

namespace card_client_test {

using namespace talnortest;

namespace {

// The first call, with no buffer, gives the length of the log. The string gets one byte more for
// the terminator, and pop_back removes that byte again, so callers see the text alone.
std::string callLog()
{
    std::string text(size_t(CardLib_CallLog(nullptr, 0)) + 1, '\0');
    CardLib_CallLog(text.data(), int32_t(text.size()));
    text.pop_back();
    return text;
}

// Returns the lines that begin with the prefix, in log order. rfind with position 0 can match only
// at the start of a line. A prefix without its parenthesis also takes longer names:
// "HW_OpenStream" would count HW_OpenStreamEx lines too, so tests that must tell the two apart
// pass "HW_OpenStream(".
std::vector<std::string> logLines(const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(callLog());
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

std::vector<uint8_t> cardHeader()
{
    morvikstream::HeaderOptions h;
    h.version = 0x20040308;
    h.width = 176;
    h.height = 144;
    return morvikstream::makeHeader(h);
}

// The data callback appends here while the test polls the size, so every access to bytes takes the
// lock.
struct Captured {
    std::mutex lock;
    std::vector<uint8_t> bytes;
};
Captured g_card;

// The client index is ignored, so blocks from several clients end up in one vector in order of
// arrival. With more than one capturing client a test can check totals and byte values, but not
// the order.
void onCardData(int32_t, const uint8_t* data, int32_t length)
{
    std::lock_guard lock(g_card.lock);
    g_card.bytes.insert(g_card.bytes.end(), data, data + length);
}

class TalnorCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        oxtest::writeFile((home.path() / "OxlenDevices.ini").string(), "[Boards]\nDecoderCard1=4\n");
        // The tests expect exact numbers of log lines and fixed handles, so each one starts from a
        // reset card.
        CardLib_Reset();
        ASSERT_TRUE(peer.start());
        Talnor_ClientSetNetPort(peer.port(), 6050);
        Talnor_ClientSetWait(2000, 2);
        std::lock_guard lock(g_card.lock);
        g_card.bytes.clear();
    }
    void TearDown() override
    {
        // A failed ASSERT can leave clients running. The loop covers both index ranges, software
        // from 0 to 99 and card from 100 to 199, where state -1 marks an empty entry. Clients are
        // stopped before the device is released and the peer goes away, since they use both.
        for (int32_t i = 0; i < 200; ++i)
            if (Talnor_ClientGetState(i) != -1)
                Talnor_ClientStop(i);
        Talnor_ClientReleaseDevice_Card();
        peer.stop();
        // The port is set without naming a client, so it would outlast this fixture. It no longer
        // leads anywhere once the peer has stopped.
        Talnor_ClientSetNetPort(5050, 6050);
        CardLib_Reset();
    }
    // Link mode 1 is the plain case, and the sound test passes 4. The display parameters get the
    // values 1, 2, 3 and so on, so that no two neighbouring bytes are equal.
    TalnorCardClientInfo cardInfo(uint8_t linkMode = 1)
    {
        TalnorCardClientInfo i{};
        i.channel = 2;
        i.linkMode = linkMode;
        i.serverAddress = "127.0.0.1";
        for (size_t b = 0; b < sizeof i.displayParameters; ++b)
            i.displayParameters[b] = uint8_t(b + 1);
        return i;
    }
    // With the reply held, clients occupy their indices but receive no header or stream. Tests of
    // indices, handles and refusals then don't depend on when data arrives.
    void holdReplies()
    {
        oxpeer::StreamServerScript s;
        s.holdReply = true;
        s.header = cardHeader();
        peer.setScript(s);
    }

    oxtest::ScopedDataHome home;
    oxpeer::StreamServerPeer peer;
};

// 100 card clients fill the card indices; software starts still work. The
// device initialises once.
TEST_F(TalnorCards, HundredCardClientsFillTheTable)
{
    EXPECT_EQ(Talnor_ClientInitDevice_Card(0), 4);
    EXPECT_EQ(Talnor_ClientInitDevice_Card(0), -1);
    holdReplies();
    const TalnorCardClientInfo i = cardInfo();
    // Every start names card index 0, yet each client gets an index of its own, from 100 up to
    // 199. The next start finds the range full.
    for (int32_t n = 0; n < 100; ++n)
        ASSERT_EQ(Talnor_ClientStart_Card(&i, 0, nullptr), 100 + n);
    EXPECT_EQ(Talnor_ClientStart_Card(&i, 0, nullptr), -1);
    EXPECT_EQ(logLines("HW_ChannelOpen").size(), 1u); // one handle for the card index
    TalnorClientInfo soft{};
    soft.channel = 1;
    soft.linkMode = 1;
    soft.serverAddress = "127.0.0.1";
    // A full card range must not use up software indices, which are handed out below 100.
    const int32_t software = Talnor_ClientStart(&soft, nullptr);
    EXPECT_GE(software, 0);
    EXPECT_LT(software, 100);
}

// Two clients on one card index share its handle; the channel closes only
// with the last of them.
TEST_F(TalnorCards, SharedHandleClosesWithItsLastClient)
{
    ASSERT_EQ(Talnor_ClientInitDevice_Card(0), 4);
    holdReplies();
    const TalnorCardClientInfo i = cardInfo();
    const int32_t a = Talnor_ClientStart_Card(&i, 1, nullptr);
    const int32_t b = Talnor_ClientStart_Card_Other(&i, 1, nullptr);
    ASSERT_EQ(a, 100);
    ASSERT_EQ(b, 101);
    int32_t handle = -1;
    ASSERT_EQ(Talnor_ClientGetDevice_Card(1, &handle), 0);
    // The handle follows the card index, not the order of opening: this is the first channel
    // opened, and card index 1 still gives handle 2.
    EXPECT_EQ(handle, 2);
    EXPECT_EQ(logLines("HW_ChannelOpen").size(), 1u);
    EXPECT_EQ(Talnor_ClientStop(a), 1);
    EXPECT_TRUE(logLines("HW_ChannelClose").empty());
    EXPECT_EQ(Talnor_ClientAudioVolume_Card(b, 7), 0); // the channel still answers
    EXPECT_EQ(Talnor_ClientStop(b), 1);
    EXPECT_EQ(logLines("HW_ChannelClose"), std::vector<std::string>{"HW_ChannelClose(2)"});
    // The next client opens it again.
    ASSERT_EQ(Talnor_ClientStart_Card(&i, 1, nullptr), 100);
    // The log keeps the earlier open, so a second line proves that the handle was really opened
    // anew and not reused after its close.
    EXPECT_EQ(logLines("HW_ChannelOpen").size(), 2u);
}

// Refusals of the card exports and starts.
TEST_F(TalnorCards, ExportRefusals)
{
    // Without an initialised device no channel opens: no client remains.
    const TalnorCardClientInfo i = cardInfo();
    holdReplies();
    EXPECT_EQ(Talnor_ClientStart_Card(&i, 0, nullptr), -1);
    // The failed start must give its entry back, or index 100 would stay taken by a client without
    // a channel.
    EXPECT_EQ(Talnor_ClientGetState(100), -1);
    EXPECT_EQ(Talnor_ClientRefreshSurface_Card(), -1);
    EXPECT_EQ(Talnor_ClientReleaseDevice_Card(), -1);
    ASSERT_EQ(Talnor_ClientInitDevice_Card(0), 4);
    EXPECT_EQ(Talnor_ClientRefreshSurface_Card(), 0);
    // Card indices outside 0..99.
    EXPECT_EQ(Talnor_ClientStart_Card(&i, 100, nullptr), -1);
    EXPECT_EQ(Talnor_ClientStart_Card(&i, -1, nullptr), -1);
    int32_t handle = -1;
    EXPECT_EQ(Talnor_ClientGetDevice_Card(100, &handle), -1);
    EXPECT_EQ(Talnor_ClientResetDSP_Card(100), -1);
    uint8_t serial[16] = {};
    EXPECT_EQ(Talnor_ClientGetSerialNo_Card(100, serial), -1);
    // Index 3 is in range and has no client, so the serial number doesn't depend on a running one.
    EXPECT_EQ(Talnor_ClientGetSerialNo_Card(3, serial), 0);

    const int32_t card = Talnor_ClientStart_Card(&i, 0, nullptr);
    ASSERT_EQ(card, 100);
    TalnorClientInfo soft{};
    soft.channel = 1;
    soft.linkMode = 1;
    soft.serverAddress = "127.0.0.1";
    const int32_t software = Talnor_ClientStart(&soft, nullptr);
    ASSERT_GE(software, 0);
    const uint8_t parameters[28] = {};
    struct Case {
        int32_t index;
        int32_t expected;
    };
    // The refused indices are a software client, an empty card entry, one past the table and a
    // negative one. Only the running card client gets 0.
    for (const Case c : {Case{software, -1}, Case{150, -1}, Case{200, -1}, Case{-1, -1}, Case{card, 0}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(Talnor_ClientResetPara_Card(c.index, parameters), c.expected);
        EXPECT_EQ(Talnor_ClientAudioVolume_Card(c.index, 3), c.expected);
    }
    // No picture yet (the reply is held): no picture file.
    EXPECT_EQ(Talnor_ClientCapPicFile_Card(card, (home.path() / "p.bmp").c_str()), -1);
    EXPECT_EQ(Talnor_ClientAudioStart_Card(software, 1), -1);
    EXPECT_EQ(Talnor_ClientAudioStop_Card(card), 0); // sound was off
}

// A TCP stream reaches the card in whole 4-byte words; the capture gets
// the same blocks; after play the picture can be saved.
TEST_F(TalnorCards, TcpInputInWholeWords)
{
    ASSERT_EQ(Talnor_ClientInitDevice_Card(0), 4);
    oxpeer::StreamServerScript s;
    s.header = cardHeader();
    // 5003 bytes are 1250 whole words and three bytes over, so the end of the stream can't form a
    // last word.
    for (int n = 0; n < 5003; ++n)
        s.stream.push_back(uint8_t(n * 11));
    // 777 is 194 words and one byte, so the sent blocks end inside a word and the left-over bytes
    // have to be carried into the next input.
    s.blockBytes = 777;
    s.holdReply = true;
    peer.setScript(s);
    const TalnorCardClientInfo i = cardInfo();
    const int32_t card = Talnor_ClientStart_Card(&i, 2, onCardData);
    ASSERT_EQ(card, 100);
    // Capture is switched on while the reply is still held. Started later, it could miss the
    // header or the first blocks.
    ASSERT_EQ(Talnor_ClientStartCapture(card), 1);
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 1; }));
    EXPECT_EQ(peer.requests()[0].clientIndex, 100);
    peer.releaseReplies();
    // Adds up the lengths of all logged inputs and checks that each is a multiple of 4. waitFor
    // calls it repeatedly, and each call reads the whole log afresh. The total of 5000 is stream
    // data alone, without the 40-byte header.
    auto fed = [&] {
        size_t total = 0;
        for (const auto& line : logLines("HW_InputData(")) {
            int handle = 0, length = 0;
            std::sscanf(line.c_str(), "HW_InputData(%d, %d)", &handle, &length);
            EXPECT_EQ(length % 4, 0) << line;
            total += size_t(length);
        }
        return total;
    };
    ASSERT_TRUE(waitFor([&] { return fed() == 5000; })); // the last three bytes wait for a fourth
    const auto opens = logLines("HW_OpenStream(");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(logLines("HW_SetDisplayPara").size(), 1u);
    EXPECT_EQ(logLines("HW_Play").size(), 1u);
    {
        // Capture is compared without another wait, so a block must have reached it by the time
        // the card logs that block. The three bytes held back are missing here too.
        std::lock_guard lock(g_card.lock);
        std::vector<uint8_t> expected = s.header;
        expected.insert(expected.end(), s.stream.begin(), s.stream.begin() + 5000);
        EXPECT_EQ(g_card.bytes, expected);
    }
    const std::string picture = (home.path() / "card.bmp").string();
    EXPECT_EQ(Talnor_ClientCapPicFile_Card(card, picture.c_str()), 0);
    // A BMP file's two headers take 14 + 40 = 54 bytes, so a larger file has pixel data as well.
    EXPECT_GT(oxtest::readFile(picture).size(), 54u);
    EXPECT_EQ(Talnor_ClientStop(card), 1);
    EXPECT_EQ(logLines("HW_Stop").size(), 1u);
    EXPECT_EQ(logLines("HW_CloseStream(").size(), 1u);
}

} // namespace

namespace {

// Link mode 4: sound from the second connection reaches the card only while
// the client's sound is on, and never the capture.
TEST_F(TalnorCards, SecondConnectionSoundOnlyWhileOnNeverCaptured)
{
    ASSERT_EQ(Talnor_ClientInitDevice_Card(0), 4);
    oxpeer::StreamServerScript s;
    s.header = cardHeader();
    // Picture bytes are 0x11 and sound bytes 0x22, so a sound block that strayed into the capture
    // shows up by its value.
    s.stream.assign(4000, 0x11);
    s.audio.assign(8000, 0x22);
    s.blockBytes = 800;
    s.holdReply = true;
    peer.setScript(s);
    const TalnorCardClientInfo i = cardInfo(4);
    const int32_t loud = Talnor_ClientStart_Card(&i, 0, onCardData);
    const int32_t quiet = Talnor_ClientStart_Card(&i, 1, onCardData);
    ASSERT_EQ(loud, 100);
    ASSERT_EQ(quiet, 101);
    ASSERT_EQ(Talnor_ClientStartCapture(loud), 1);
    ASSERT_EQ(Talnor_ClientStartCapture(quiet), 1);
    // Sound is switched on before the replies are released. Any sound that arrived earlier would
    // be dropped, and the total could then never reach 8000.
    Talnor_ClientAudioStart_Card(loud, 0); // sound on (the card may refuse before its stream opens)
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 2; }));
    peer.releaseReplies();
    // Adds up the sound bytes logged for one handle. Card index 0 has handle 1, the loud client,
    // and card index 1 has handle 2, the quiet one.
    auto audioFor = [&](int handle) {
        size_t total = 0;
        for (const auto& line : logLines("HW_InputAudioData(")) {
            int h = 0, length = 0;
            std::sscanf(line.c_str(), "HW_InputAudioData(%d, %d)", &h, &length);
            total += h == handle ? size_t(length) : 0;
        }
        return total;
    };
    ASSERT_TRUE(waitFor([&] { return audioFor(1) == 8000; }));
    // Both clients capture into the same vector: two headers of 40 bytes and two streams of 4000
    // make 8080.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(g_card.lock);
        return g_card.bytes.size() == 2 * (40 + 4000);
    }));
    EXPECT_EQ(audioFor(2), 0u);
    // Link mode 4 opens the stream with the Ex call, once for each client, where the TCP test in
    // link mode 1 uses HW_OpenStream. The close calls at the end must match.
    EXPECT_EQ(logLines("HW_OpenStreamEx(").size(), 2u);
    {
        std::lock_guard lock(g_card.lock);
        EXPECT_EQ(std::count(g_card.bytes.begin(), g_card.bytes.end(), 0x22), 0);
    }
    EXPECT_EQ(Talnor_ClientStop(loud), 1);
    EXPECT_EQ(Talnor_ClientStop(quiet), 1);
    EXPECT_EQ(logLines("HW_CloseStreamEx(").size(), 2u);
}

} // namespace

}  // namespace card_client_test
