// The wire formats: start request bytes by link mode and form, reply and
// relay-answer parsing.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "talnor/Wire.h"

namespace wire_test {

using namespace talnor;

namespace {

// Lays out a reply as a 4-byte length, low byte first, then kind, result, a zero byte and the
// header length, followed by the header. Both lengths are written as given and not computed, so a
// case can make them disagree with the bytes. A consistent reply with a 40-byte header has length
// 8 + 40 = 48.
std::vector<uint8_t> replyBytes(uint32_t length, int8_t kind, int8_t result, int8_t headerLength,
                                const std::vector<uint8_t>& header)
{
    std::vector<uint8_t> out = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24),
                                uint8_t(kind), uint8_t(result), 0, uint8_t(headerLength)};
    for (uint8_t b : header)
        out.push_back(b);
    return out;
}

// The header is zero except for the version in bytes 8 to 11, low byte first: 0x20040309 becomes
// 09 03 04 20. The size must be at least 12, since the writes are not bounds-checked.
std::vector<uint8_t> streamHeader(size_t size, uint32_t version)
{
    std::vector<uint8_t> h(size, 0);
    for (int i = 0; i < 4; ++i)
        h[8 + size_t(i)] = uint8_t(version >> (8 * i));
    return h;
}

} // namespace

TEST(TalnorWire, LinkModesChooseTheProtocolCode)
{
    struct Case {
        uint8_t linkMode;
        bool relay;
        uint8_t code;
        uint8_t transport;
        bool second;
    };
    // Mode 9 stands for values without a rule of their own and gets code 6, like mode 1. Through a
    // relay the code is 20 in each row and the direct choice moves to the transport, where mode 2
    // gives 0. Mode 4 asks for a second connection only without a relay.
    const Case cases[] = {
        {0, false, 3, 6, false},  {1, false, 6, 6, false}, {2, false, 0, 6, false}, {3, false, 6, 6, false},
        {4, false, 6, 6, true},   {5, false, 14, 6, false}, {6, false, 6, 6, false}, {9, false, 6, 6, false},
        {0, true, 20, 6, false},  {2, true, 20, 0, false}, {4, true, 20, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "link mode " << int(c.linkMode) << (c.relay ? " relay" : ""));
        const LinkChoice l = linkChoice(c.linkMode, c.relay);
        EXPECT_EQ(l.protocolCode, c.code);
        EXPECT_EQ(l.relayTransport, c.transport);
        EXPECT_EQ(l.secondConnection, c.second);
    }
}

TEST(TalnorWire, StartRequestBytes)
{
    StartRequest r;
    r.streamKind = 1;
    r.protocolCode = 20;
    r.channel = 127;
    r.clientIndex = 99;
    // inet_pton stores the address in network order, so its bytes must appear in the request as
    // 10, 1, 2, 3 without swapping.
    ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &r.localAddress), 1);
    // Each position gets its own value, 1 to 48 and 200 to 247, so a shifted or swapped block
    // shows up at its ends.
    for (size_t i = 0; i < 48; ++i) {
        r.user1.data[i] = uint8_t(i + 1);
        r.user2.data[i] = uint8_t(200 + i % 50);
    }
    r.user1.length = 48;
    // A negative length shows that the field is written as 16-bit two's complement: -2 becomes FE
    // FF.
    r.user2.length = -2;
    const auto b = buildStartRequest(r);
    // 13 bytes of head plus two blocks of 48 data bytes and a 2-byte length give 113. The first
    // block's data is at 13 to 60 with its length at 61, the second's at 63 to 110 with its length
    // at 111.
    static_assert(sizeof b == 113);
    const uint8_t head[] = {113, 0, 0, 0, '<', 1, 20, 127, 99, 10, 1, 2, 3};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), b.begin()));
    EXPECT_EQ(b[13], 1);
    EXPECT_EQ(b[60], 48);
    EXPECT_EQ(b[61], 48);
    EXPECT_EQ(b[62], 0);
    EXPECT_EQ(b[63], 200);
    EXPECT_EQ(b[110], 200 + 47 % 50);
    EXPECT_EQ(b[111], 0xFE);
    EXPECT_EQ(b[112], 0xFF);
}

TEST(TalnorWire, RepliesReadByTheirLength)
{
    const auto good = streamHeader(40, 0x20040309);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ReplyParse parse;
        size_t consumed;
        bool headerOk;
    };
    const auto whole = replyBytes(48, 7, 0, 40, good);
    // Three bytes behind the reply belong to the stream, so consumed must stay at 48 for the
    // caller to find them.
    auto withTail = [](std::vector<uint8_t> v) {
        v.insert(v.end(), {1, 2, 3});
        return v;
    };
    // Total lengths of 8 to 209 are accepted, and 7 and 210 are the first values outside. The
    // header length is judged separately, so a reply can parse and still have a bad header: it
    // must be 40 to 100 and fit the reply. A length of 47 with a 40-byte header fails because 8 +
    // 40 is 48.
    const Case cases[] = {
        {"three bytes", {48, 0, 0}, ReplyParse::eNeedMore, 0, false},
        {"half a reply", std::vector<uint8_t>(whole.begin(), whole.begin() + 20), ReplyParse::eNeedMore, 0, false},
        {"whole", replyBytes(48, 7, 0, 40, good), ReplyParse::eOk, 48, true},
        {"stream bytes behind", withTail(replyBytes(48, 7, 0, 40, good)), ReplyParse::eOk, 48, true},
        {"length 7", replyBytes(7, 7, 0, 0, {}), ReplyParse::eBadLength, 0, false},
        {"length 8", replyBytes(8, 13, 0, 0, {}), ReplyParse::eOk, 8, false},
        {"length 209", replyBytes(209, 7, 0, 100, std::vector<uint8_t>(201, 0)), ReplyParse::eOk, 209, true},
        {"length 210", replyBytes(210, 7, 0, 100, std::vector<uint8_t>(202, 0)), ReplyParse::eBadLength, 0, false},
        {"header longer than the reply", replyBytes(47, 7, 0, 40, std::vector<uint8_t>(good.begin(), good.end() - 1)),
         ReplyParse::eOk, 47, false},
        {"header length 39", replyBytes(47, 7, 0, 39, std::vector<uint8_t>(good.begin(), good.end() - 1)),
         ReplyParse::eOk, 47, false},
        {"header length 101", replyBytes(109, 7, 0, 101, std::vector<uint8_t>(101, 0)), ReplyParse::eOk, 109, false},
        {"header length 100", replyBytes(108, 7, 0, 100, streamHeader(100, 0x20040309)), ReplyParse::eOk, 108, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r;
        // The start value 99 matches no case, so the check also proves that parseReply sets
        // consumed to 0 when it takes nothing.
        size_t consumed = 99;
        EXPECT_EQ(parseReply(c.bytes.data(), c.bytes.size(), r, consumed), c.parse);
        EXPECT_EQ(consumed, c.consumed);
        if (c.parse == ReplyParse::eOk) {
            EXPECT_EQ(headerLengthValid(r), c.headerOk);
        }
    }
}

TEST(TalnorWire, HeaderVersions)
{
    EXPECT_FALSE(headerVersionValid(streamHeader(40, 0x20020203)));
    EXPECT_TRUE(headerVersionValid(streamHeader(40, 0x20020204)));
    // Eleven bytes end just before the last version byte, at offset 11, so the size alone must
    // cause the refusal.
    EXPECT_FALSE(headerVersionValid(std::vector<uint8_t>(11, 0xFF)));
}

TEST(TalnorWire, RelayStepAndAnswer)
{
    uint32_t device = 0;
    uint32_t second = 0;
    ASSERT_EQ(inet_pton(AF_INET, "192.168.7.8", &device), 1);
    ASSERT_EQ(inet_pton(AF_INET, "10.0.0.2", &second), 1);
    const auto step = buildRelayStep(device, second, 0);
    // The length 13 comes first, then both addresses in network order, then the third argument as
    // one byte.
    const uint8_t expected[] = {13, 0, 0, 0, 192, 168, 7, 8, 10, 0, 0, 2, 0};
    static_assert(sizeof expected == 13);
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), step.begin()));

    // The buffer is 128 bytes whatever the length field claims. The stream header starts at byte
    // 8, which puts its version at 8 + 8 = 16.
    auto answer = [](uint32_t length, uint8_t result, uint8_t headerLength, uint32_t version) {
        std::vector<uint8_t> a(128, 0);
        a[0] = uint8_t(length);
        a[1] = uint8_t(length >> 8);
        a[4] = 99; // the kind is not examined
        a[5] = result;
        a[7] = headerLength;
        for (int i = 0; i < 4; ++i)
            a[16 + size_t(i)] = uint8_t(version >> (8 * i));
        return a;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        RelayAnswer result;
    };
    // Each failing row differs from the good one in a single field, so the result names the check
    // that caught it.
    const Case cases[] = {
        {"good", answer(128, 0, 40, 0x20040309), RelayAnswer::eOk},
        {"length 127", answer(127, 0, 40, 0x20040309), RelayAnswer::eBadLength},
        {"refused", answer(128, 1, 40, 0x20040309), RelayAnswer::eRefused},
        {"header 39", answer(128, 0, 39, 0x20040309), RelayAnswer::eBadHeaderLength},
        {"header 101", answer(128, 0, 101, 0x20040309), RelayAnswer::eBadHeaderLength},
        {"old header", answer(128, 0, 40, 0x20020203), RelayAnswer::eOldHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> header;
        EXPECT_EQ(parseRelayAnswer(c.bytes.data(), c.bytes.size(), header), c.result);
        if (c.result == RelayAnswer::eOk) {
            // The header is cut to the 40 bytes its length byte announces, not to the 120 bytes
            // that follow the prefix.
            EXPECT_EQ(header.size(), 40u);
        }
    }
    std::vector<uint8_t> header;
    // Here the length field says 128 but only 127 bytes are handed over, so the received size must
    // be checked as well as the field.
    const auto short127 = answer(128, 0, 40, 0x20040309);
    EXPECT_EQ(parseRelayAnswer(short127.data(), 127, header), RelayAnswer::eBadLength);
}

TEST(TalnorWire, AudioRequestAndAddresses)
{
    const auto a = buildAudioRequest(5);
    const uint8_t expected[] = {8, 0, 0, 0, '<', 3, 19, 5};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), a.begin()));
    uint32_t v = 0;
    EXPECT_TRUE(parseIpv4("127.0.0.1", v));
    // The result is in network order, ready to be copied into a request.
    EXPECT_EQ(v, htonl(0x7F000001));
    EXPECT_FALSE(parseIpv4("localhost", v));
    EXPECT_FALSE(parseIpv4("1.2.3", v));
    EXPECT_FALSE(parseIpv4(nullptr, v));
}

}  // namespace wire_test
