// The datagram stream's sequence filter and heartbeat, short commands, the
// channel query, user commands, server messages and the message ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "talnor/CommandWire.h"

namespace command_wire_test {

using namespace talnor;

namespace {

using Bytes = std::vector<uint8_t>;

// The packets go through one filter in the order given; delivered lists the sequence numbers it
// accepts, without their SSRC.
struct FilterCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> packets;  // SSRC, sequence
    std::vector<uint16_t> delivered;
};

// The cases pin down when a lower number counts as a wrap and not as an old packet. After 40001,
// number 1 is 40000 behind and dropped, while 0 is 40001 behind and taken. A new SSRC drops the
// history: 40000 after 50001 would otherwise be old. The very first packet is taken even if its
// number is 0.
const FilterCase kFilterCases[] = {
    {"RepeatsAndOldOnesDropped", {{1, 10}, {1, 11}, {1, 11}, {1, 5}, {1, 12}}, {10, 11, 12}},
    {"ZeroAfterTheTopIsTaken", {{1, 65534}, {1, 65535}, {1, 0}, {1, 1}}, {65534, 65535, 0, 1}},
    {"OneAfter30000IsOld", {{1, 30000}, {1, 1}, {1, 30001}}, {30000, 30001}},
    {"JustInsideTheWindow", {{1, 40001}, {1, 1}, {1, 0}}, {40001, 0}},
    {"FirstPacketZeroIsTaken", {{1, 0}, {1, 1}}, {0, 1}},
    {"NewSsrcStartsAgain", {{1, 50000}, {1, 50001}, {2, 40000}, {2, 40001}, {2, 40001}}, {50000, 50001, 40000, 40001}},
};

class SequenceFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SequenceFilterTest, DeliversInOrder)
{
    SequenceFilter filter;
    std::vector<uint16_t> delivered;
    for (const auto& [ssrc, seq] : GetParam().packets)
        if (filter.accept(ssrc, seq))
            delivered.push_back(seq);
    EXPECT_EQ(delivered, GetParam().delivered);
}

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Filter, SequenceFilterTest, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandWire, HeartbeatAndItsAnswer)
{
    // The address goes out low byte first, so 0x0100007F gives 127, 0, 0, 1 in bytes 4 to 7. The
    // two numbers follow in bytes 8 and 9, and zeros fill the rest of the 20 bytes.
    const auto b = buildHeartbeat(0x0100007F, 4, 3);
    const Bytes expected{'D', 0, 0, 0, 127, 0, 0, 1, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(b.begin(), b.end()), expected);
    // An answer counts only if it is exactly 20 bytes long and has 1 in byte 16 with 0 in byte 17.
    // The resize below removes the extra byte again, so that the last check fails on byte 17
    // alone.
    Bytes answer(20, 0);
    answer[16] = 1;
    EXPECT_TRUE(heartbeatAnswered(answer.data(), answer.size()));
    EXPECT_FALSE(heartbeatAnswered(answer.data(), 19));
    answer.push_back(0);
    EXPECT_FALSE(heartbeatAnswered(answer.data(), answer.size()));
    answer.resize(20);
    answer[17] = 1;
    EXPECT_FALSE(heartbeatAnswered(answer.data(), answer.size()));
}

TEST(CommandWire, ShortCommandAndChannelQuery)
{
    // The first four bytes are the length of the whole command, low byte first and counting
    // themselves: 13 here and 8 for the query. The command number is in byte 6.
    const auto c = buildShortCommand(kCommandStopUdp, 4, 3, 0x0100007F);
    EXPECT_EQ(Bytes(c.begin(), c.end()), (Bytes{13, 0, 0, 0, '<', 0, 5, 4, 3, 127, 0, 0, 1}));
    const auto q = buildChannelQuery();
    EXPECT_EQ(Bytes(q.begin(), q.end()), (Bytes{8, 0, 0, 0, '<', 0, 10, 0}));
}

struct AnswerCase {
    const char* name;
    Bytes bytes;
    int channels;  // -1000: refused
};
// The length field may be smaller than the block, whose extra bytes are ignored, but not larger.
// The count is a signed byte, so 0xFF reads as -1; that is why a refusal is written as -1000.
const AnswerCase kAnswerCases[] = {
    {"Sixteen", {6, 0, 0, 0, 0x0A, 16}, 16},
    {"LongerBlock", {6, 0, 0, 0, 0x0A, 8, 0xEE}, 8},
    {"LengthPastBlock", {7, 0, 0, 0, 0x0A, 16}, -1000},
    {"WrongMarker", {6, 0, 0, 0, 0x0B, 16}, -1000},
    {"Short", {6, 0, 0, 0, 0x0A}, -1000},
    {"Negative", {6, 0, 0, 0, 0x0A, 0xFF}, -1},
};
class ChannelAnswerTest : public ::testing::TestWithParam<AnswerCase> {};
TEST_P(ChannelAnswerTest, ReadsTheCount)
{
    const auto r = parseChannelAnswer(GetParam().bytes.data(), GetParam().bytes.size());
    EXPECT_EQ(r ? int(*r) : -1000, GetParam().channels);
}
INSTANTIATE_TEST_SUITE_P(Answers, ChannelAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandWire, UserCommandSizes)
{
    // The payload has 901 bytes so that the call one past the limit still points at real data.
    const Bytes payload(901, 0x5A);
    const Bytes direct = buildUserCommand(payload.data(), 900, 0x0100007F);
    ASSERT_EQ(direct.size(), 911u);
    // 0x8F, 3 is 3 * 256 + 143 = 911, the 11 bytes of header plus 900 of payload.
    EXPECT_EQ(Bytes(direct.begin(), direct.begin() + 11), (Bytes{0x8F, 3, 0, 0, '<', 0, 11, 127, 0, 0, 1}));
    EXPECT_EQ(direct.back(), 0x5A);
    EXPECT_TRUE(buildUserCommand(payload.data(), 901, 0).empty());
    EXPECT_TRUE(buildUserCommand(payload.data(), 0, 0).empty());
    // The relay form has a second address and four more bytes before the payload: 19 bytes of
    // header and one of payload make 20.
    const Bytes relay = buildUserCommandRelay(payload.data(), 1, 0x0100007F, 0x0200007F, 0);
    EXPECT_EQ(relay, (Bytes{20, 0, 0, 0, '<', 0, 11, 127, 0, 0, 1, 127, 0, 0, 2, 0, 0, 0, 0, 0x5A}));
}

// Builds a six-byte header and its payload. A lengthField of 0 stands for the real size; another
// value makes the field disagree with the bytes present.
Bytes UserMessage(size_t payload, uint32_t lengthField = 0)
{
    Bytes b(6 + payload, 0x33);
    const uint32_t length = lengthField ? lengthField : uint32_t(b.size());
    std::memcpy(b.data(), &length, 4);
    b[4] = 'A';
    b[5] = 0;
    return b;
}

struct MessageCase {
    const char* name;
    Bytes bytes;
    bool taken;
    size_t payloadBytes;
};
// An event needs seven bytes and a user message at least one byte of payload, 900 at most. The
// length field sets the payload, not the read: with 12 in the field and 16 bytes read, 12 - 6 = 6
// bytes are taken.
const MessageCase kMessageCases[] = {
    {"EventOfSevenBytes", {7, 0, 0, 0, '<', 9, 36}, true, 0},
    {"EventOfSixBytes", {6, 0, 0, 0, '<', 9}, false, 0},
    {"EventLengthPastRead", {8, 0, 0, 0, '<', 9, 3}, false, 0},
    {"UserWithoutPayload", UserMessage(0), false, 0},
    {"UserOfOneByte", UserMessage(1), true, 1},
    {"UserOf900", UserMessage(900), true, 900},
    {"UserOf901", UserMessage(901), false, 0},
    {"UserLengthShorterThanRead", UserMessage(10, 12), true, 6},
    {"OtherMarker", {7, 0, 0, 0, 'B', 9, 3}, false, 0},
};
class ServerMessageTest : public ::testing::TestWithParam<MessageCase> {};
TEST_P(ServerMessageTest, TakesOnlyWholeMessages)
{
    const auto m = parseServerMessage(GetParam().bytes.data(), GetParam().bytes.size());
    ASSERT_EQ(m.has_value(), GetParam().taken);
    if (m) {
        EXPECT_EQ(m->payload.size(), GetParam().payloadBytes);
    }
}
INSTANTIATE_TEST_SUITE_P(Messages, ServerMessageTest, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageRing, OverwritesTheOldestAndReadsFromTheNext)
{
    MessageRing ring;
    // The ring holds 100 messages, so the 101st replaces the first. The number is stored in two
    // bytes, low byte first, and is put together the same way when read.
    for (int i = 1; i <= 101; ++i) {
        const uint8_t payload[2] = {uint8_t(i), uint8_t(i >> 8)};
        ring.store("127.0.0." + std::to_string(i % 250), payload, sizeof payload);
    }
    uint8_t out[kUserPayloadMaxBytes];
    uint16_t size = 0;
    std::string sender;
    std::vector<int> order;
    // Each read takes a message out, so the loop ends once the ring is empty. The last read fails
    // and must leave sender alone, since it is still compared with the 101st sender below.
    while (ring.read(&sender, out, &size)) {
        ASSERT_EQ(size, 2);
        order.push_back(out[0] | out[1] << 8);
    }
    ASSERT_EQ(order.size(), 100u);
    EXPECT_EQ(order.front(), 2);    // reading starts at the second entry
    EXPECT_EQ(order[98], 100);
    EXPECT_EQ(order.back(), 101);   // the first entry holds the 101st
    EXPECT_EQ(sender, "127.0.0.101");
    EXPECT_FALSE(ring.read(&sender, out, &size));  // empty, and again at once
    EXPECT_FALSE(ring.read(nullptr, out, nullptr));
}

} // namespace

}  // namespace command_wire_test
