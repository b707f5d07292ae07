// The DCFM splitter: packets of video and audio behind 12-byte heads.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/DcfmSplitter.h"
#include "video/GuardedPlane.h"

namespace dcfm_splitter_test {

namespace {

struct Packet {
    uint8_t codec, stream;
    std::vector<uint8_t> extra, payload;
};

// Lays the packets out one after another, each as head, extra header, payload. The extra length is
// kept in 16 bits, so an extra header must stay below 65536 bytes.
std::vector<uint8_t> gop(const std::vector<Packet>& packets)
{
    std::vector<uint8_t> out;
    for (const Packet& p : packets) {
        const uint32_t n = static_cast<uint32_t>(p.payload.size());
        const uint16_t e = static_cast<uint16_t>(p.extra.size());
        // Both lengths are big-endian: a payload of 300 bytes ends the head with 0, 0, 1, 44.
        // Bytes 4 to 7 are nonzero filler, so a splitter that took them for part of a length would
        // give wrong results.
        const uint8_t head[12] = {p.codec, p.stream, static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e),
                                  0xAA, 0xBB, 0xCC, 0xDD, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                  static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        out.insert(out.end(), head, head + 12);
        out.insert(out.end(), p.extra.begin(), p.extra.end());
        out.insert(out.end(), p.payload.begin(), p.payload.end());
    }
    return out;
}

// The data in guarded memory, so a read past it faults.
struct Guarded {
    // The single row is exactly as long as the data. Empty data still gets a row of one byte,
    // while size stays 0 and is what the tests pass on.
    explicit Guarded(const std::vector<uint8_t>& bytes)
        : plane(std::max<int>(1, static_cast<int>(bytes.size())), 1, std::max<int>(1, static_cast<int>(bytes.size())))
    {
        std::copy(bytes.begin(), bytes.end(), plane.first());
        size = static_cast<uint32_t>(bytes.size());
    }
    oxtest::GuardedPlane plane;
    uint32_t size;
};

std::vector<uint8_t> bytesOf(const uint8_t* p, uint32_t n)
{
    return {p, p + n};
}

} // namespace

TEST(DcfmSplitter, CodecBytesGiveTheKinds)
{
    const int kinds[][2] = {{3, 1}, {4, 10}, {5, 4}, {0, 0}, {1, 0}, {2, 0}, {6, 0}, {255, 0}};
    for (const auto& k : kinds)
        EXPECT_EQ(CDcfmSplitter::KindOfCodec(static_cast<uint8_t>(k[0])), k[1]) << k[0];
}

TEST(DcfmSplitter, SplitsEachSide)
{
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<uint8_t> video, audio;
        int videoKind, audioKind;
    };
    // Stream 0 is video and stream 1 is audio. The first packet of a side sets its codec, and
    // later packets of that side with another codec byte are dropped.
    const Case cases[] = {
        {"video, audio, video",
         {{3, 0, {}, {1, 2, 3}}, {5, 1, {}, {9, 9}}, {3, 0, {}, {4, 5}}},
         {1, 2, 3, 4, 5},
         {9, 9},
         1,
         4},
        {"second video codec left out",
         {{3, 0, {}, {1}}, {4, 0, {}, {7, 7}}, {3, 0, {}, {2}}},
         {1, 2},
         {},
         1,
         0},
        {"extra header skipped",
         {{4, 0, {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8}, {5, 6, 7}}},
         {5, 6, 7},
         {},
         10,
         0},
        {"other stream numbers ignored",
         {{5, 2, {}, {8}}, {0, 0, {}, {1}}, {5, 1, {}, {2, 3}}, {5, 7, {}, {9}}},
         {1},
         {2, 3},
         0,
         4},
        {"first codec byte wins, even 0", {{0, 0, {}, {1}}, {3, 0, {}, {2}}}, {1}, {}, 0, 0},
        {"empty payloads", {{3, 0, {}, {}}, {3, 0, {}, {1}}}, {1}, {}, 1, 0},
    };
    for (const Case& c : cases) {
        const Guarded data(gop(c.packets));
        CDcfmSplitter s;
        // One splitter handles both sides in turn, so the zero checks also prove that each call
        // clears what the call before it found on the other side.
        s.Split(data.plane.first(), data.size, true);
        EXPECT_EQ(bytesOf(s.videoData(), s.videoBytes()), c.video) << c.name;
        EXPECT_EQ(s.audioBytes(), 0u) << c.name;
        EXPECT_EQ(s.videoKind(), c.videoKind) << c.name;
        s.Split(data.plane.first(), data.size, false);
        EXPECT_EQ(s.videoBytes(), 0u) << c.name;
        EXPECT_EQ(bytesOf(s.audioData(), s.audioBytes()), c.audio) << c.name;
        // Without audio the table's audioKind is only a placeholder, so it is not compared.
        if (!c.audio.empty()) {
            EXPECT_EQ(s.audioKind(), c.audioKind) << c.name;
        }
        EXPECT_EQ(s.lastData(), data.plane.first());
    }
}

TEST(DcfmSplitter, PacketsRunningPastTheDataEndTheWalk)
{
    std::vector<uint8_t> good = gop({{3, 0, {}, {1, 2}}});
    struct Case {
        const char* name;
        std::vector<uint8_t> tail;
    };
    std::vector<uint8_t> longPayload = gop({{3, 0, {}, {3, 4, 5, 6}}});
    // The head still promises four payload bytes, but three are left.
    longPayload.resize(longPayload.size() - 1);
    std::vector<uint8_t> longExtra = gop({{3, 0, {1, 2, 3, 4}, {}}});
    // Byte 3 is the low byte of the extra length: 200 bytes are claimed where 4 follow.
    longExtra[3] = 200;
    std::vector<uint8_t> hugePayload = gop({{3, 0, {}, {1}}});
    // Byte 8 is the top byte of the payload length, which becomes 0xFF000001, a negative number if
    // it were held in a signed 32-bit integer.
    hugePayload[8] = 0xFF; // 4 GB
    std::vector<uint8_t> shortHead = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (const Case& c : {Case{"payload", longPayload}, Case{"extra header", longExtra}, Case{"4 GB", hugePayload},
                          Case{"head only", shortHead}}) {
        std::vector<uint8_t> all = good;
        all.insert(all.end(), c.tail.begin(), c.tail.end());
        const Guarded data(all);
        CDcfmSplitter s;
        // There is room for four lengths, so a table holding just {2} shows that the broken packet
        // was not recorded, not that the table was full.
        s.SetLengthTableCapacity(4);
        s.Split(data.plane.first(), data.size, true);
        EXPECT_EQ(bytesOf(s.videoData(), s.videoBytes()), (std::vector<uint8_t>{1, 2})) << c.name;
        EXPECT_EQ(s.videoPacketLengths(), (std::vector<uint32_t>{2})) << c.name;
    }
    // At most 12 bytes: nothing.
    const Guarded twelve(shortHead);
    CDcfmSplitter s;
    s.Split(twelve.plane.first(), 12, true);
    EXPECT_EQ(s.videoBytes(), 0u);
    // A null pointer gives nothing even with a nonzero size.
    s.Split(nullptr, 100, true);
    EXPECT_EQ(s.videoBytes(), 0u);
}

TEST(DcfmSplitter, LengthTableRecordsUpToItsCapacity)
{
    const std::vector<uint8_t> data = gop({{3, 0, {}, {1}}, {3, 0, {}, {2, 2}}, {3, 0, {}, {3, 3, 3}}});
    CDcfmSplitter s;
    s.Split(data.data(), static_cast<uint32_t>(data.size()), true);
    EXPECT_TRUE(s.videoPacketLengths().empty());
    s.SetLengthTableCapacity(2);
    s.Split(data.data(), static_cast<uint32_t>(data.size()), true);
    EXPECT_EQ(s.videoPacketLengths(), (std::vector<uint32_t>{1, 2}));
    // The capacity limits the table alone: all 1 + 2 + 3 payload bytes are still collected.
    EXPECT_EQ(s.videoBytes(), 6u);
}

}  // namespace dcfm_splitter_test
