// The decoder-card channels of network sessions against the decoder-card
// stand-in: without a card every operation finds no channel; the first
// block opens the stream and later ones are fed; closing clears the region
// of output 0; captured pictures reach the bound session.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "media/NetCardChannels.h"
#include "platform/outside/cardlib/CardLib.h"
#include "support/TestSupport.h"

namespace net_card_channels_test {

namespace {

std::vector<std::string> calls()
{
    std::string text(size_t(CardLib_CallLog(nullptr, 0)) + 1, '\0');
    CardLib_CallLog(text.data(), int32_t(text.size()));
    text.pop_back();
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Counts the logged calls that start with the prefix, since rfind from position 0 can match only
// there. A trailing "(" in the prefix keeps out calls whose names merely begin the same way.
size_t countOf(const std::string& prefix)
{
    size_t n = 0;
    for (const auto& line : calls())
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// The smallest stream header these tests feed: 40 bytes, zero but for three fields. The version is
// stored low byte first, so bytes 8 to 11 are 08 03 04 20. Width and height fit one byte each,
// which leaves their high bytes zero.
std::vector<uint8_t> header()
{
    std::vector<uint8_t> h(40, 0);
    const uint32_t version = 0x20040308;
    for (int i = 0; i < 4; ++i)
        h[8 + size_t(i)] = uint8_t(version >> (8 * i));
    h[28] = 176;
    h[30] = 144;
    return h;
}

struct Sink : ox::INetCardPictureSink {
    void onCardPicture(const uint8_t* yv12, int32_t w, int32_t h) override
    {
        // The first two luma bytes, low byte first, are taken as the picture's number, so a test
        // can check order and loss as well as the count.
        numbers.push_back(uint32_t(yv12[0]) | uint32_t(yv12[1]) << 8);
        width = w;
        height = h;
    }
    std::vector<uint32_t> numbers;
    int32_t width = 0;
    int32_t height = 0;
};

class NetCardChannels : public ::testing::Test {
protected:
    void useDevices(const std::string& text)
    {
        // The device list must be on disk before the reset, so that the init that follows works
        // from this test's cards and an empty call log.
        oxtest::writeFile((home.path() / "OxlenDevices.ini").string(), text);
        CardLib_Reset();
    }
    // The library's state outlives a test, so it is reset here, while the temporary data home
    // still exists.
    void TearDown() override { CardLib_Reset(); }
    oxtest::ScopedDataHome home;
};

TEST_F(NetCardChannels, WithoutACardEveryChannelOperationFindsNone)
{
    // A section without entries means no card. init still succeeds, and the channel calls below
    // answer 1, unlike the 2 given for a channel that exists but is not open.
    useDevices("[Boards]\n");
    ox::CNetCardChannels cards;
    EXPECT_EQ(cards.init(), 0);
    EXPECT_EQ(cards.channelCount(), 0);
    EXPECT_TRUE(cards.boards().empty());
    const ox::NetCardParams p{};
    const uint8_t block[4] = {};
    EXPECT_EQ(cards.open(p), 1);
    EXPECT_EQ(cards.bind(p, nullptr), 1);
    EXPECT_EQ(cards.input(0, block, 4), 1);
    EXPECT_EQ(cards.close(0), 1);
}

TEST_F(NetCardChannels, BoardsDisplaysAndRegions)
{
    useDevices("[Boards]\nDecoderCard1=4\n");
    ox::CNetCardChannels cards;
    ASSERT_EQ(cards.init(), 0);
    EXPECT_EQ(cards.channelCount(), 4);
    EXPECT_EQ(cards.displayCount(), 4);
    const auto boards = cards.boards();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].decodeChannels, 4);
    ox::NetCardBoard b;
    EXPECT_TRUE(cards.boardAt(0, b));
    EXPECT_FALSE(cards.boardAt(1, b));
    EXPECT_EQ(countOf("SetDisplayRegion("), 4u);
    EXPECT_EQ(countOf("SetDefaultVideoStandard(2)"), 1u);
    EXPECT_EQ(cards.init(), 0); // once
    EXPECT_EQ(countOf("HW_InitDecDevice"), 1u);
    cards.release();
    EXPECT_EQ(countOf("HW_ReleaseDecDevice"), 1u);
    EXPECT_EQ(cards.channelCount(), 0);
}

TEST_F(NetCardChannels, FirstBlockOpensLaterBlocksFeedCloseClearsTheRegion)
{
    useDevices("[Boards]\nDecoderCard1=4\n");
    ox::CNetCardChannels cards;
    ASSERT_EQ(cards.init(), 0);
    Sink sink;
    // Display 2, region 3, channel 1. The close below therefore clears region mask 1 << 3 = 0x8 on
    // display 2.
    const ox::NetCardParams p{2, 3, 1, 0, 1};
    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(cards.input(1, block, 8), 2); // not open
    ASSERT_EQ(cards.bind(p, &sink), 0);
    EXPECT_EQ(countOf("HW_ChannelOpen(1)"), 1u);
    EXPECT_EQ(countOf("HW_SetStreamOpenMode"), 1u);
    const auto h = header();
    ASSERT_EQ(cards.input(1, h.data(), int32_t(h.size())), 0);
    EXPECT_EQ(countOf("HW_OpenStream("), 1u);
    EXPECT_EQ(countOf("HW_Play"), 1u);
    // The header only opens the stream; it is not passed on as input data.
    EXPECT_EQ(countOf("HW_InputData("), 0u);
    ASSERT_EQ(cards.input(1, block, 8), 0);
    ASSERT_EQ(cards.input(1, block, 8), 0);
    EXPECT_EQ(countOf("HW_InputData("), 2u);
    EXPECT_EQ(countOf("HW_OpenStream("), 1u);
    EXPECT_EQ(sink.numbers, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(sink.width, 176);
    EXPECT_EQ(sink.height, 144);

    // Opening a streaming channel again stops it first.
    ASSERT_EQ(cards.open(p), 0);
    EXPECT_EQ(countOf("HW_Stop"), 1u);
    ASSERT_EQ(cards.close(1), 0);
    // One close in the whole log also shows that the reopening stopped the stream without closing
    // the channel.
    EXPECT_EQ(countOf("HW_ChannelClose"), 1u);
    EXPECT_EQ(countOf("ClearDisplayRegion(2, 0x8)"), 1u); // region 3 of display 2
    EXPECT_EQ(cards.close(1), 0); // closed: left alone
    EXPECT_EQ(countOf("HW_ChannelClose"), 1u);
    EXPECT_EQ(cards.input(1, block, 8), 2);
}

TEST_F(NetCardChannels, UnboundSessionGetsNoPictures)
{
    useDevices("[Boards]\nDecoderCard1=2\n");
    ox::CNetCardChannels cards;
    ASSERT_EQ(cards.init(), 0);
    Sink sink;
    const ox::NetCardParams p{0, 0, 0, 0, 1};
    ASSERT_EQ(cards.bind(p, &sink), 0);
    const auto h = header();
    ASSERT_EQ(cards.input(0, h.data(), int32_t(h.size())), 0);
    const uint8_t block[4] = {};
    ASSERT_EQ(cards.input(0, block, 4), 0);
    cards.unbind(&sink);
    // Unbinding leaves the channel streaming: the block is still accepted, but its picture no
    // longer reaches the sink, whose count stays at 1.
    ASSERT_EQ(cards.input(0, block, 4), 0);
    EXPECT_EQ(sink.numbers.size(), 1u);
}

} // namespace

namespace {

// Talnor's data callback feeds while the session's thread opens and closes
// the channel and pictures come back: the table is shared safely.
TEST_F(NetCardChannels, FeedingWhileOpeningAndClosing)
{
    useDevices("[Boards]\nDecoderCard1=2\n");
    ox::CNetCardChannels cards;
    ASSERT_EQ(cards.init(), 0);
    Sink sink;
    const ox::NetCardParams p{0, 0, 1, 0, 1};
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const auto h = header();
        const uint8_t block[4] = {};
        while (!done.load()) {
            // Each close ends the stream, so after the next bind a header has to go in before
            // blocks are accepted again. Failed inputs are expected here and not checked.
            if (cards.input(1, block, 4) != 0) // closed, or not yet streaming
                cards.input(1, h.data(), int32_t(h.size()));
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(cards.bind(p, &sink), 0);
        // Odd rounds close the channel with the sink already unbound, even rounds with it still
        // bound, so both orders meet the feeder.
        if (round % 2)
            cards.unbind(&sink);
        ASSERT_EQ(cards.close(1), 0);
    }
    done.store(true);
    // The feeder uses the channels by reference, so it has to end before they are released.
    feeder.join();
    cards.release();
}

} // namespace

}  // namespace net_card_channels_test
