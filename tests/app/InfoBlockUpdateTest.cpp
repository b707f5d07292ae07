// The instance information rewrite: when it writes, and what.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/external/InfoBlockUpdate.h"

namespace info_block_update_test {

namespace {

// The top byte is cast before shifting because it would otherwise be promoted to a signed int,
// where a value of 0x80 or more does not fit after a shift by 24.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Both buffers live through the whole test, so each Run is compared with what the previous one
// left in them.
struct InfoUpdate : ::testing::Test {
    std::array<std::optional<ox::CSplitInfoValues>, 32> splits;
    ox::CCurrentSplitValues current;
    // After the first 4 bytes come arrays of 32 slots, one array per field: four of 4-byte values
    // up to 516, two of 8-byte values up to 1028, one of 4-byte values up to 1156, the addresses
    // at 20 bytes each up to 1796, and a last 8-byte array up to 2052.
    std::vector<uint8_t> body = std::vector<uint8_t>(2052, 0);
    std::vector<uint8_t> header = std::vector<uint8_t>(132, 0);

    // Copies the selected split into current first, with default values for an empty slot, so the
    // index must stay within 0 to 31.
    ox::CInfoUpdateResult Run()
    {
        current.values = splits[static_cast<size_t>(current.index)].value_or(ox::CSplitInfoValues {});
        return ox::UpdateInfoBytes(splits, current, body.data(), header.data());
    }
    static ox::CSplitInfoValues Playback(int32_t echo, int64_t pos)
    {
        ox::CSplitInfoValues v;
        v.state = 1;
        v.mode = 1;
        v.commandEcho = echo;
        v.trackId = 4;
        v.posTime = pos;
        v.ip = "10.1.1.1";
        return v;
    }
};

TEST_F(InfoUpdate, PositionAloneWaitsWhileAnEchoIsPending)
{
    splits[0] = Playback(0, 100);
    splits[1] = Playback(8, 100);
    ASSERT_TRUE(Run().writeBody);
    splits[0]->posTime = 200;
    auto r = Run();
    // The flag reports the new position although nothing is written: the echo 8 in split 1 holds
    // back split 0 as well.
    EXPECT_EQ(r.bodyFlags, ox::kInfoPosTime);
    EXPECT_FALSE(r.writeBody);
    EXPECT_FALSE(r.writeHeader);
    splits[1]->commandEcho = 0;
    splits[0]->posTime = 300;
    r = Run();
    EXPECT_TRUE(r.writeBody); // the echo change itself
    EXPECT_TRUE(r.writeHeader);
    splits[0]->posTime = 400;
    r = Run();
    EXPECT_EQ(r.bodyFlags, ox::kInfoPosTime);
    EXPECT_TRUE(r.writeBody);
}

TEST_F(InfoUpdate, SelectingAnotherSplitPublishesTheHeaderAlone)
{
    splits[0] = Playback(0, 0);
    splits[1] = Playback(0, 0);
    // Sets the starting state. Both splits hold equal values, so the index is the only difference
    // in the next run.
    Run();
    current.index = 1;
    const auto r = Run();
    EXPECT_FALSE(r.writeBody);
    EXPECT_TRUE(r.writeHeader);
    EXPECT_EQ(r.headerFlags, 0x0001u);
    EXPECT_EQ(Le32(header.data() + 4), 1u);
    EXPECT_EQ(Le32(header.data() + 96), 132u);
    EXPECT_EQ(Le32(header.data() + 108), 0xBADCBADCu);
}

TEST_F(InfoUpdate, StateZeroClearsTheEntry)
{
    splits[3] = Playback(0, 77);
    splits[3]->cameraWord = 9;
    Run();
    EXPECT_EQ(Le32(body.data() + 1028 + 12), 9u);
    splits[3] = ox::CSplitInfoValues {};
    const auto r = Run();
    EXPECT_TRUE(r.writeBody);
    // Split 3 lies at 3 × 4 = 12 in the 4-byte arrays, at 24 in the 8-byte arrays and at 60 among
    // the addresses.
    for (size_t at : {4 + 12, 132 + 12, 388 + 12, 1028 + 12}) EXPECT_EQ(Le32(body.data() + at), 0u) << at;
    for (size_t at : {516 + 24, 772 + 24, 1796 + 24}) EXPECT_EQ(Le32(body.data() + at), 0u) << at;
    EXPECT_EQ(body[1156 + 60], 0);
}

TEST_F(InfoUpdate, LongIpIsCutToSixteen)
{
    ox::CSplitInfoValues v;
    v.state = 1;
    v.ip = "123.123.123.1234X"; // 17 characters
    splits[0] = v;
    Run();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body.data() + 1156)), "123.123.123.1234");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header.data() + 44)), "123.123.123.1234");
    // The text starts at 44, so 44 + 16 = 60 is its terminator.
    EXPECT_EQ(header[60], 0);
}

TEST_F(InfoUpdate, LiveSplitsCarryNoPlaybackFields)
{
    splits[0] = Playback(5, 10);
    Run();
    // Echo and position stay set in the values; the mode alone must bring the bytes to zero.
    splits[0]->mode = 0;
    const auto r = Run();
    EXPECT_TRUE(r.headerFlags & 0x0004);
    EXPECT_EQ(Le32(body.data() + 260), 0u);
    EXPECT_EQ(Le32(body.data() + 388), 0u);
    EXPECT_EQ(Le32(header.data() + 20), 0u);
}

} // namespace

}  // namespace info_block_update_test
