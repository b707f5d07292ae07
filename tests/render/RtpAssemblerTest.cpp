// The payload assemblers on crafted packets: results, frames and the rules
// for losses, wraps and rebuilt headers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <vector>

#include "RtpTestMedia.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "render/rtp/FrameAssembler.h"
#include "render/rtp/JpegAssembler.h"
#include "render/rtp/Mpeg4Assembler.h"
#include "render/rtp/MpaAssembler.h"
#include "render/rtp/MpegVideoAssembler.h"

namespace rtp_assembler_test {

using rtptest::Assemble;
using rtptest::AssembleRun;
using rtptest::Media;
using rtptest::MediaPackets;
using rtptest::RtpPacket;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kOk = CFrameAssembler::kFrameComplete;
constexpr int kErr = CFrameAssembler::kFrameError;
constexpr int kMore = CFrameAssembler::kNeedMore;

RtpPacket Packet(Bytes payload, uint16_t sequence, uint32_t timeStamp, bool marker)
{
    RtpPacket p;
    p.payload = std::move(payload);
    p.sequence = sequence;
    p.timeStamp = timeStamp;
    p.marker = marker;
    return p;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Filler(size_t n, uint8_t value = 0x55)
{
    return Bytes(n, value);
}

} // namespace

// ---------------------------------------------------------------- distance

TEST(SequenceDistance, WrapRuleWithShortAndExtendedNumbers)
{
    struct Case {
        int64_t a, b, distance;
    };
    const Case cases[] = {
        {65530, 3, 9},           // six below 65536 to 3, across the wrap
        {3, 65530, 65527},       // the other way the rule does not apply: newer
        {65435, 3, 3 - 65435},   // a at the limit: no wrap
        {65436, 99, 199},        // just inside both limits
        {65436, 100, 100 - 65436},
        {10, 11, 1},
        {11, 10, -1},
        {7, 7, 0},               // equal numbers are never consecutive
        {65530, 65539, 9},       // extended numbers across the same wrap
        {131066, 131075, 9},
        {65539, 65530, -9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SequenceDistance(c.a, c.b), c.distance) << c.a << " -> " << c.b;
}

TEST(PacketList, OrdersByNumberAndDropsDuplicatesAndShortPackets)
{
    struct Case {
        const char* name;
        std::vector<int32_t> numbers;   // added in this order
        std::vector<bool> added;
        std::vector<int32_t> order;     // as kept
        bool consecutive;
    };
    const Case cases[] = {
        {"in order", {100, 101, 102}, {true, true, true}, {100, 101, 102}, true},
        {"one late", {100, 102, 101}, {true, true, true}, {100, 101, 102}, true},
        {"duplicates", {100, 102, 101, 101, 102}, {true, true, true, false, false}, {100, 101, 102}, true},
        {"a gap", {100, 102}, {true, true}, {100, 102}, false},
        {"16-bit across the wrap", {65534, 65535, 0}, {true, true, true}, {65534, 65535, 0}, true},
        // A late 65535 after 0 counts as newer with 16-bit numbers...
        {"16-bit, late across the wrap", {65534, 0, 65535}, {true, true, true}, {65534, 0, 65535}, false},
        // ...and takes its place with extended ones.
        {"extended, late across the wrap", {65534, 65536, 65535}, {true, true, true}, {65534, 65535, 65536}, true},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> payloads(c.numbers.size(), Filler(10));
        std::vector<CBuffer> buffers(c.numbers.size());
        CPacketList list(0, 0, 4);
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            buffers[i].data = payloads[i].data();
            buffers[i].length = 10;
            buffers[i].frameNumber = c.numbers[i];
            EXPECT_EQ(list.add(buffers[i]), c.added[i]) << c.name << " packet " << i;
        }
        std::vector<int32_t> order;
        for (size_t i = 0; i < list.count(); ++i)
            order.push_back(list.at(i).frameNumber);
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(list.consecutive(), c.consecutive) << c.name;
        EXPECT_EQ(list.totalBytes(), 6 * c.order.size()) << c.name;
    }
    // A packet of the payload header alone keeps its place in the numbering
    // (ffmpeg closes a slice with one); one shorter than the header is dropped.
    Bytes tiny = Filler(10);
    CBuffer before, headerOnly, after, shortOne;
    for (CBuffer* b : {&before, &headerOnly, &after, &shortOne})
        b->data = tiny.data();
    before.length = after.length = 10;
    headerOnly.length = 4;
    shortOne.length = 3;
    before.frameNumber = 7;
    headerOnly.frameNumber = 8;
    after.frameNumber = 9;
    CPacketList video(0, 0, 4), whole(0, 0, 0);
    EXPECT_TRUE(video.add(before));
    EXPECT_FALSE(video.add(shortOne));
    EXPECT_TRUE(video.add(headerOnly));
    EXPECT_TRUE(video.add(after));
    EXPECT_TRUE(video.consecutive());
    EXPECT_EQ(video.totalBytes(), 12u);
    headerOnly.length = 0;
    EXPECT_TRUE(whole.add(before));
    EXPECT_TRUE(whole.add(headerOnly));
    EXPECT_TRUE(whole.add(after));
    EXPECT_TRUE(whole.consecutive());
    EXPECT_EQ(whole.totalBytes(), 20u);
}

// ---------------------------------------------------------------- MPEG audio

namespace {

// A Layer II frame: 128 kbit/s, 44100 Hz, no padding, single channel: 417 bytes.
Bytes Layer2Frame(uint8_t fill = 0x55)
{
    Bytes f = Filler(417, fill);
    f[0] = 0xFF;
    f[1] = 0xFD;
    f[2] = 0x80;
    f[3] = 0xC0;
    return f;
}

Bytes MpaPayload(uint16_t fragmentOffset, const Bytes& audio)
{
    return Cat({{0, 0, static_cast<uint8_t>(fragmentOffset >> 8), static_cast<uint8_t>(fragmentOffset)}, audio});
}

} // namespace

TEST(MpaHeaderParser, FindsConfirmedHeadersAndPassesFreeFormat)
{
    const Bytes frame = Layer2Frame();
    Bytes freeFormat = {0xFF, 0xFD, 0x00, 0xC0};
    struct Case {
        const char* name;
        Bytes data;
        int result;
        size_t position;
    };
    const Case cases[] = {
        {"two frames", Cat({frame, frame}), CMpaHeaderParser::kConfirmed, 0},
        {"one frame to the end", frame, CMpaHeaderParser::kPlausible, 0},
        {"free format passed over", Cat({freeFormat, frame, frame}), CMpaHeaderParser::kConfirmed, 4},
        {"three bytes", Bytes{0xFF, 0xFD, 0x80}, CMpaHeaderParser::kNotFound, 0},
        {"bit-rate index 15", Cat({Bytes{0xFF, 0xFD, 0xF0, 0xC0}, Filler(500)}), CMpaHeaderParser::kNotFound, 0},
        {"emphasis 2", Cat({Bytes{0xFF, 0xFD, 0x80, 0xC2}, Filler(500)}), CMpaHeaderParser::kNotFound, 0},
        {"no confirming header", Cat({frame, Filler(100)}), CMpaHeaderParser::kNotFound, 0},
    };
    for (const Case& c : cases) {
        CMpaHeaderParser parser;
        EXPECT_EQ(parser.findFrame(c.data.data(), c.data.size()), c.result) << c.name;
        if (c.result != CMpaHeaderParser::kNotFound) {
            EXPECT_EQ(parser.header().position, c.position) << c.name;
            EXPECT_EQ(parser.header().frameBits, 417 * 8) << c.name;
            EXPECT_EQ(parser.header().layer, 2) << c.name;
            EXPECT_EQ(parser.header().channels, 1) << c.name;
            EXPECT_EQ(parser.header().sampleRate, 44100.0) << c.name;
        }
    }
}

TEST(MpaHeaderParser, ReferenceAcceptsALoneHeaderAtTheStart)
{
    const Bytes frame = Layer2Frame();
    const Bytes two = Cat({frame, frame});
    const Bytes cut = Cat({frame, Filler(100)});
    CMpaHeaderParser parser;
    EXPECT_EQ(parser.findFrame(cut.data(), cut.size()), CMpaHeaderParser::kNotFound);
    EXPECT_EQ(parser.findFrame(two.data(), two.size()), CMpaHeaderParser::kConfirmed);
    EXPECT_TRUE(parser.hasReference());
    EXPECT_EQ(parser.findFrame(cut.data(), cut.size()), CMpaHeaderParser::kPlausible);
    parser.reset();
    EXPECT_EQ(parser.findFrame(cut.data(), cut.size()), CMpaHeaderParser::kNotFound);
}

TEST(MpaAssembler, PacketSequences)
{
    const Bytes frame = Layer2Frame();
    const Bytes head(frame.begin(), frame.begin() + 200);
    const Bytes tail(frame.begin() + 200, frame.end());
    Bytes twelve;
    for (int i = 0; i < 12; ++i)
        twelve.insert(twelve.end(), frame.begin(), frame.end());
    struct Case {
        const char* name;
        std::vector<RtpPacket> packets;
        std::vector<int> results;
        std::vector<Bytes> frames;
        int64_t frameTime = 100;
    };
    const Case cases[] = {
        {"a whole 417-byte frame", {Packet(MpaPayload(0, frame), 1, 100, true)}, {kOk}, {frame}},
        {"header only, nonzero offset, nothing in progress", {Packet(MpaPayload(16, {}), 1, 100, true)}, {kMore}, {}},
        {"under 4 bytes", {Packet({0, 0, 0}, 1, 100, true)}, {kMore}, {}},
        {"no header in the data", {Packet(MpaPayload(0, Filler(40)), 1, 100, true)}, {kErr}, {}},
        {"a frame over two packets",
         {Packet(MpaPayload(0, head), 1, 100, false), Packet(MpaPayload(200, tail), 2, 100, true)},
         {kMore, kOk},
         {frame}},
        {"the second fragment lost",
         {Packet(MpaPayload(0, head), 1, 100, false), Packet(MpaPayload(200, tail), 3, 100, true),
          Packet(MpaPayload(0, frame), 4, 200, true)},
         {kMore, kMore, kOk},
         {frame},
         200},
        {"the second fragment with another time",
         {Packet(MpaPayload(0, head), 1, 100, false), Packet(MpaPayload(200, tail), 2, 101, true)},
         {kMore, kMore},
         {}},
        {"fragments across the sequence wrap",
         {Packet(MpaPayload(0, head), 65535, 100, false), Packet(MpaPayload(200, tail), 0, 100, true)},
         {kMore, kOk},
         {frame}},
        {"more than 4096 bytes in one copy", {Packet(MpaPayload(0, twelve), 1, 100, true)}, {kErr}, {}},
        // A packet of the header alone carries nothing and loses nothing.
        {"header only between two fragments",
         {Packet(MpaPayload(0, head), 1, 100, false), Packet(MpaPayload(0, {}), 2, 100, false),
          Packet(MpaPayload(200, tail), 3, 100, true)},
         {kMore, kMore, kOk},
         {frame}},
        {"header only between whole frames",
         {Packet(MpaPayload(0, frame), 1, 100, true), Packet(MpaPayload(0, {}), 2, 100, true),
          Packet(MpaPayload(0, frame), 3, 100, true)},
         {kOk, kMore, kOk},
         {frame, frame}},
        // A whole frame ends the abandoned spanning one: the next spanning
        // frame gets its own time, not the abandoned frame's.
        {"spanning frame after a whole one",
         {Packet(MpaPayload(0, head), 1, 100, false), Packet(MpaPayload(0, frame), 2, 200, true),
          Packet(MpaPayload(0, head), 3, 300, false), Packet(MpaPayload(200, tail), 4, 300, true)},
         {kMore, kOk, kMore, kOk},
         {frame, frame},
         -1},
    };
    for (const Case& c : cases) {
        CMpaAssembler assembler;
        const AssembleRun run = Assemble(assembler, c.packets);
        EXPECT_EQ(run.results, c.results) << c.name;
        ASSERT_EQ(run.frames.size(), c.frames.size()) << c.name;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(run.frames[i].bytes, c.frames[i]) << c.name;
            if (c.frameTime >= 0) {
                EXPECT_EQ(run.frames[i].timeMs, c.frameTime) << c.name;
            }
        }
        if (c.frameTime < 0) {
            ASSERT_EQ(run.frames.size(), 2u);
            EXPECT_EQ(run.frames[0].timeMs, 200);
            EXPECT_EQ(run.frames[1].timeMs, 300);
            EXPECT_EQ(run.frames[1].frameNumber, run.frames[0].frameNumber + 1);
        }
    }
}

TEST(MpaAssembler, EndOfStreamGivesAnEmptyFrameAndForgetsTheReference)
{
    CMpaAssembler assembler;
    const Bytes frame = Layer2Frame();
    Bytes payload = MpaPayload(0, Cat({frame, frame}));
    CBuffer packet, output;
    packet.data = payload.data();
    packet.length = static_cast<int32_t>(payload.size());
    packet.frameNumber = 5;
    packet.timeMs = 90;
    EXPECT_EQ(assembler.addPacket(packet, output), kOk);
    EXPECT_EQ(output.length, 834);
    EXPECT_EQ(output.format, &assembler.format());
    CBuffer end;
    end.flags = CBuffer::kEndOfStream;
    EXPECT_EQ(assembler.addPacket(end, output), kOk);
    EXPECT_EQ(output.length, 0);
    EXPECT_EQ(output.flags, CBuffer::kEndOfStream);
    FreeBlock(output.data);
}

// ---------------------------------------------------------------- JPEG

namespace {

constexpr uint8_t kWidth8 = 44, kHeight8 = 36;

Bytes JpegHeader(uint32_t fragmentOffset, uint8_t type, uint8_t q, uint8_t w8 = kWidth8, uint8_t h8 = kHeight8)
{
    return {0, static_cast<uint8_t>(fragmentOffset >> 16), static_cast<uint8_t>(fragmentOffset >> 8),
            static_cast<uint8_t>(fragmentOffset), type, q, w8, h8};
}

// Entropy data of one fragment: no 0xFF, so no marker can appear by chance.
Bytes Scan(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((seed + i * 7) % 250);
    return b;
}

std::vector<RtpPacket> ThreeFragments(uint8_t q, Bytes tables = {})
{
    return {Packet(Cat({JpegHeader(0, 1, q), tables, Scan(100, 1)}), 10, 9000, false),
            Packet(Cat({JpegHeader(100, 1, q), Scan(100, 2)}), 11, 9000, false),
            Packet(Cat({JpegHeader(200, 1, q), Scan(100, 3)}), 12, 9000, true)};
}

} // namespace

TEST(JpegAssembler, ThreeFragmentsGiveOnePictureBehindTheHeader)
{
    CJpegAssembler assembler;
    const AssembleRun run = Assemble(assembler, ThreeFragments(50));
    EXPECT_EQ(run.results, (std::vector<int>{kMore, kMore, kOk}));
    ASSERT_EQ(run.frames.size(), 1u);
    const Bytes& f = run.frames[0].bytes;
    ASSERT_EQ(f.size(), kJfifHeaderBytes + 300 + 2);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    // The luminance table of Q 50 is the standard one, in zigzag order.
    const Bytes lumaStart = {16, 11, 12, 14, 12, 10, 16, 14};
    EXPECT_EQ(Bytes(f.begin() + 25, f.begin() + 33), lumaStart);
    const Bytes chromaStart = {17, 18, 18, 24, 21, 24, 47, 26};
    EXPECT_EQ(Bytes(f.begin() + 94, f.begin() + 102), chromaStart);
    // SOF0: 288 lines of 352 pixels, 4:2:0.
    const Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x20, 0x01, 0x60, 0x03, 0x00, 0x22};
    EXPECT_EQ(Bytes(f.begin() + 590, f.begin() + 602), sof);
    EXPECT_EQ(Bytes(f.begin() + kJfifHeaderBytes, f.begin() + kJfifHeaderBytes + 100), Scan(100, 1));
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);
    EXPECT_TRUE(run.frames[0].flags & CBuffer::kSync);
    EXPECT_EQ(run.frames[0].timeMs, 9000);
}

TEST(JpegAssembler, QuantisationTablesByQ)
{
    uint8_t q0[64], q1[64], q50[64], q99[64];
    JpegQuantTable(0, false, q0);
    JpegQuantTable(1, false, q1);
    JpegQuantTable(50, false, q50);
    JpegQuantTable(99, false, q99);
    EXPECT_EQ(0, std::memcmp(q0, q1, 64));   // Q 0 is treated as 1
    EXPECT_EQ(q1[0], 255);                   // 16 * 5000 / 100 limited to 255
    EXPECT_EQ(q50[0], 16);
    EXPECT_EQ(q50[63], 99);
    EXPECT_EQ(q99[0], 1);                    // (16 * 2 + 50) / 100 = 0, limited to 1
}

TEST(JpegAssembler, TablesFromThePacketWithQOf100AndAbove)
{
    Bytes luma(64), chroma(64);
    for (int i = 0; i < 64; ++i) {
        luma[i] = static_cast<uint8_t>(i + 1);
        chroma[i] = static_cast<uint8_t>(200 - i);
    }
    struct Case {
        const char* name;
        uint8_t q;
        Bytes tables;
        bool passes;
        Bytes expectChroma;
    };
    const Case cases[] = {
        {"two tables", 100, Cat({{0, 0, 0, 128}, luma, chroma}), true, chroma},
        {"one table for both", 255, Cat({{0, 0, 0, 64}, luma}), true, luma},
        {"16-bit tables", 255, Cat({{0, 1, 0, 128}, luma, luma}), false, {}},
        {"length past the payload", 255, Cat({{0, 0, 0x10, 0}, luma}), false, {}},
        {"no tables", 255, Bytes{0, 0, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        CJpegAssembler assembler;
        const AssembleRun run = Assemble(assembler, ThreeFragments(c.q, c.tables));
        ASSERT_EQ(run.frames.size(), c.passes ? 1u : 0u) << c.name;
        if (!c.passes) {
            EXPECT_EQ(run.results.front(), kErr) << c.name;
            continue;
        }
        const Bytes& f = run.frames[0].bytes;
        EXPECT_EQ(f.size(), kJfifHeaderBytes + 300 + 2) << c.name;
        EXPECT_EQ(Bytes(f.begin() + 25, f.begin() + 89), luma) << c.name;
        EXPECT_EQ(Bytes(f.begin() + 94, f.begin() + 158), c.expectChroma) << c.name;
        EXPECT_EQ(Bytes(f.begin() + kJfifHeaderBytes, f.begin() + kJfifHeaderBytes + 100), Scan(100, 1)) << c.name;
    }
}

TEST(JpegAssembler, LossesAndBadPictures)
{
    const std::vector<RtpPacket> three = ThreeFragments(50);
    struct Case {
        const char* name;
        std::vector<RtpPacket> packets;
        std::vector<int> results;
        size_t frameBytes; // 0: no picture
    };
    const Case cases[] = {
        {"fragment 1 lost", {three[0], three[2]}, {kMore, kMore}, 0},
        {"fragment 0 lost", {three[1], three[2]}, {kMore, kMore}, 0},
        {"fragment 1 twice", {three[0], three[1], three[1], three[2]}, {kMore, kMore, kMore, kMore}, 0},
        {"width / 8 = 0 in the marker packet",
         {three[0], three[1], Packet(Cat({JpegHeader(200, 1, 50, 0, kHeight8), Scan(100, 3)}), 12, 9000, true)},
         {kMore, kMore, kMore},
         0},
        // The data ended with the packet before: the picture is whole.
        {"marker packet without data",
         {three[0], three[1], Packet(JpegHeader(200, 1, 50), 12, 9000, true)},
         {kMore, kMore, kOk},
         kJfifHeaderBytes + 200 + 2},
        {"a packet without data amid the fragments",
         {three[0], Packet(JpegHeader(100, 1, 50), 11, 9000, false), Packet(three[1].payload, 12, 9000, false),
          Packet(three[2].payload, 13, 9000, true)},
         {kMore, kMore, kMore, kOk},
         kJfifHeaderBytes + 300 + 2},
        {"a picture of no data at all", {Packet(JpegHeader(0, 1, 50), 10, 9000, true)}, {kErr}, 0},
        {"overlapping fragments: the highest end counts",
         {three[0], Packet(Cat({JpegHeader(50, 1, 50), Scan(100, 2)}), 11, 9000, true)},
         {kMore, kOk},
         kJfifHeaderBytes + 150 + 2},
        {"a hole between two fragments",
         {three[0], Packet(Cat({JpegHeader(200, 1, 50), Scan(100, 3)}), 11, 9000, true)},
         {kMore, kMore},
         0},
        {"fragments out of order cover the picture",
         {three[0], Packet(three[2].payload, 11, 9000, false), Packet(three[1].payload, 12, 9000, true)},
         {kMore, kMore, kOk},
         kJfifHeaderBytes + 300 + 2},
        {"fragment ending past 4 MiB",
         {three[0], Packet(Cat({JpegHeader((4u << 20) - 50, 1, 50), Scan(100, 2)}), 11, 9000, true)},
         {kMore, kErr},
         0},
        {"new time drops the old picture",
         {three[0], three[1], Packet(Cat({JpegHeader(0, 1, 50), Scan(60, 4)}), 13, 12600, true)},
         {kMore, kMore, kOk},
         kJfifHeaderBytes + 60 + 2},
        {"short main header", {Packet({0, 0, 0}, 1, 0, true)}, {kErr}, 0},
        {"fragments across the wrap",
         {Packet(three[0].payload, 65535, 9000, false), Packet(three[1].payload, 0, 9000, false),
          Packet(three[2].payload, 1, 9000, true)},
         {kMore, kMore, kOk},
         kJfifHeaderBytes + 300 + 2},
    };
    for (const Case& c : cases) {
        CJpegAssembler assembler;
        const AssembleRun run = Assemble(assembler, c.packets);
        EXPECT_EQ(run.results, c.results) << c.name;
        ASSERT_EQ(run.frames.size(), c.frameBytes ? 1u : 0u) << c.name;
        if (c.frameBytes) {
            EXPECT_EQ(run.frames[0].bytes.size(), c.frameBytes) << c.name;
        }
    }
}

TEST(JpegAssembler, OwnHeadersAndRestartMarkers)
{
    // A picture that brings its own SOI is passed as it is, with EOI added.
    const Bytes own = Cat({{0xFF, 0xD8}, Scan(50, 9)});
    CJpegAssembler plain;
    AssembleRun run = Assemble(plain, {Packet(Cat({JpegHeader(0, 1, 50), own}), 1, 0, true)});
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0].bytes, Cat({own, {0xFF, 0xD9}}));

    // Type 65: the restart header is skipped and becomes a DRI segment.
    CJpegAssembler restart;
    const Bytes restartHeader = {0x00, 0x20, 0xFF, 0xFF};
    run = Assemble(restart, {Packet(Cat({JpegHeader(0, 65, 50), restartHeader, Scan(80, 5)}), 1, 0, false),
                             Packet(Cat({JpegHeader(80, 65, 50), restartHeader, Scan(20, 6)}), 2, 0, true)});
    ASSERT_EQ(run.frames.size(), 1u);
    const Bytes& f = run.frames[0].bytes;
    const size_t header = kJfifHeaderBytes + kDriSegmentBytes;
    ASSERT_EQ(f.size(), header + 100 + 2);
    const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x20};
    EXPECT_EQ(Bytes(f.begin() + 590, f.begin() + 596), dri);
    EXPECT_EQ(f[596 + 11], 0x22); // type 65 is type 1 with restart markers: 4:2:0
    EXPECT_EQ(Bytes(f.begin() + header, f.begin() + header + 80), Scan(80, 5));
    EXPECT_EQ(Bytes(f.begin() + header + 80, f.begin() + header + 100), Scan(20, 6));
}

// ---------------------------------------------------------------- MPEG-4

namespace {

class BitWriter {
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    Bytes bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    int m_bit = 0;
};

struct VolFields {
    bool layerId = false;
    bool extendedAspect = false;
    bool volControl = false;
    bool vbv = false;
    uint32_t shape = 0;
    uint32_t resolution = 25;
    bool fixedRate = false;
    uint32_t width = 352;
    uint32_t height = 288;
};

// Visual object sequence, visual object, video object and the layer header.
Bytes Configuration(const VolFields& v, bool withSequence = true)
{
    BitWriter w;
    w.put(0, 1);             // random_accessible_vol
    w.put(1, 8);             // simple object
    w.put(v.layerId, 1);
    if (v.layerId)
        w.put(0x15, 7);
    w.put(v.extendedAspect ? 15 : 1, 4);
    if (v.extendedAspect)
        w.put(0xABCD, 16);
    w.put(v.volControl, 1);
    if (v.volControl) {
        w.put(1, 2);
        w.put(1, 1);
        w.put(v.vbv, 1);
        if (v.vbv)
            for (int i = 0; i < 79; ++i)
                w.put(1, 1);
    }
    w.put(v.shape, 2);
    w.put(1, 1);
    w.put(v.resolution, 16);
    w.put(1, 1);
    w.put(v.fixedRate, 1);
    if (v.fixedRate) {
        int n = 0;
        while ((1u << n) < v.resolution)
            ++n;
        w.put(1, n == 0 ? 1 : n);
    }
    w.put(1, 1);
    w.put(v.width, 13);
    w.put(1, 1);
    w.put(v.height, 13);
    w.put(1, 1);
    w.put(0x3F, 7); // the rest of the layer header
    Bytes head = withSequence ? Bytes{0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09} : Bytes{};
    return Cat({head, {0, 0, 1, 0x00, 0, 0, 1, 0x20}, w.bytes()});
}

Bytes Vop(int type, size_t n = 40)
{
    return Cat({{0, 0, 1, 0xB6, static_cast<uint8_t>(type << 6)}, Scan(n, static_cast<uint8_t>(type))});
}

} // namespace

TEST(Mpeg4Configuration, LayerHeaderFields)
{
    struct Case {
        const char* name;
        VolFields fields;
        bool withSequence;
        bool parses;
    };
    VolFields plain;
    VolFields layerId = plain;
    layerId.layerId = true;
    VolFields aspect = plain;
    aspect.extendedAspect = true;
    VolFields control = plain;
    control.volControl = true;
    VolFields vbv = control;
    vbv.vbv = true;
    VolFields fixed = plain;
    fixed.fixedRate = true;
    VolFields fixedOne = fixed;
    fixedOne.resolution = 1;
    VolFields noResolution = plain;
    noResolution.resolution = 0;
    VolFields shaped = plain;
    shaped.shape = 1;
    VolFields odd = vbv;
    odd.layerId = odd.extendedAspect = odd.fixedRate = true;
    odd.resolution = 30000;
    odd.width = 8191;
    odd.height = 1;
    const Case cases[] = {
        {"plain", plain, true, true},
        {"without the sequence header", plain, false, true},
        {"layer identifier", layerId, true, true},
        {"extended aspect ratio", aspect, true, true},
        {"control parameters", control, true, true},
        {"buffer parameters", vbv, true, true},
        {"fixed rate", fixed, true, true},
        {"fixed rate, resolution 1", fixedOne, true, true},
        {"everything", odd, true, true},
        {"resolution 0", noResolution, true, false},
        {"not rectangular", shaped, true, false},
    };
    for (const Case& c : cases) {
        const Bytes config = Configuration(c.fields, c.withSequence);
        int32_t w = 0, h = 0;
        EXPECT_EQ(ParseMpeg4Configuration(config.data(), config.size(), &w, &h), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(w, static_cast<int32_t>(c.fields.width)) << c.name;
            EXPECT_EQ(h, static_cast<int32_t>(c.fields.height)) << c.name;
        }
        // Every cut of the header is refused without reading past it.
        for (size_t cut = 0; cut + 2 < config.size(); ++cut)
            EXPECT_FALSE(ParseMpeg4Configuration(config.data(), cut, &w, &h)) << c.name << " cut " << cut;
    }
    const Bytes vop = Vop(1);
    int32_t w = 0, h = 0;
    EXPECT_FALSE(ParseMpeg4Configuration(vop.data(), vop.size(), &w, &h));
}

TEST(Mpeg4Assembler, PacketSequences)
{
    const Bytes config = Cat({Configuration(VolFields{}), Vop(0)});
    struct Case {
        const char* name;
        std::vector<RtpPacket> packets;
        std::vector<int> results;
        std::vector<uint32_t> frameFlags;
    };
    const Case cases[] = {
        {"P first: nothing until the configuration",
         {Packet(Vop(1), 1, 100, true), Packet(Vop(1), 2, 200, true), Packet(config, 3, 300, true),
          Packet(Vop(1), 4, 400, true)},
         {kErr, kErr, kOk, kOk},
         {CBuffer::kSync | CBuffer::kNoBSeen, CBuffer::kNoBSeen}},
        {"configuration over two packets",
         {Packet(config, 1, 100, false), Packet(Vop(1), 2, 100, true)},
         {kMore, kOk},
         {CBuffer::kSync | CBuffer::kNoBSeen}},
        {"a B-VOP lost to a missing packet: the next P passes",
         {Packet(config, 1, 100, true), Packet(Vop(2), 2, 200, false), Packet(Scan(30, 1), 4, 200, true),
          Packet(Vop(1), 5, 300, true)},
         {kOk, kMore, kErr, kOk},
         {CBuffer::kSync | CBuffer::kNoBSeen, 0}},
        {"a lost P: everything waits for the next configuration",
         {Packet(config, 1, 100, true), Packet(Vop(1), 2, 200, false), Packet(Scan(30, 1), 4, 200, true),
          Packet(Vop(1), 5, 300, true), Packet(config, 6, 400, true)},
         {kOk, kMore, kErr, kErr, kOk},
         {CBuffer::kSync | CBuffer::kNoBSeen, CBuffer::kSync | CBuffer::kNoBSeen}},
        {"a marker lost: the frame is abandoned and the packet fed again",
         {Packet(config, 1, 100, true), Packet(Vop(1), 2, 200, false), Packet(Vop(1), 4, 300, true)},
         {kOk, kMore, CFrameAssembler::kFeedAgain, kErr},
         {CBuffer::kSync | CBuffer::kNoBSeen}},
        {"a P after a gap in the numbers", {Packet(config, 1, 100, true), Packet(Vop(1), 3, 200, true)},
         {kOk, kErr},
         {CBuffer::kSync | CBuffer::kNoBSeen}},
        {"an I-VOP without configuration", {Packet(config, 1, 100, true), Packet(Vop(0), 2, 200, true)},
         {kOk, kErr},
         {CBuffer::kSync | CBuffer::kNoBSeen}},
        // ffmpeg closes a piece with a packet without data.
        {"a packet without data inside a frame",
         {Packet(config, 1, 100, true), Packet(Vop(1), 2, 200, false), Packet({}, 3, 200, false),
          Packet(Scan(20, 1), 4, 200, true)},
         {kOk, kMore, kMore, kOk},
         {CBuffer::kSync | CBuffer::kNoBSeen, CBuffer::kNoBSeen}},
        {"a packet without data between frames",
         {Packet(config, 1, 100, true), Packet({}, 2, 150, false), Packet(Vop(1), 3, 200, true)},
         {kOk, kMore, kOk},
         {CBuffer::kSync | CBuffer::kNoBSeen, CBuffer::kNoBSeen}},
        {"frames across the wrap",
         {Packet(config, 65534, 100, false), Packet(Scan(20, 1), 65535, 100, true), Packet(Vop(1), 0, 200, false),
          Packet(Scan(20, 2), 1, 200, true)},
         {kMore, kOk, kMore, kOk},
         {CBuffer::kSync | CBuffer::kNoBSeen, CBuffer::kNoBSeen}},
    };
    for (const Case& c : cases) {
        CMpeg4Assembler assembler;
        const AssembleRun run = Assemble(assembler, c.packets);
        EXPECT_EQ(run.results, c.results) << c.name;
        ASSERT_EQ(run.frames.size(), c.frameFlags.size()) << c.name;
        for (size_t i = 0; i < run.frames.size(); ++i)
            EXPECT_EQ(run.frames[i].flags, c.frameFlags[i]) << c.name << " frame " << i;
    }
}

TEST(Mpeg4Assembler, FrameIsThePayloadsInOrderWithTheConfiguredSize)
{
    const Bytes config = Cat({Configuration(VolFields{}), Vop(0, 10)});
    const Bytes rest = Scan(33, 7);
    CMpeg4Assembler assembler;
    CBuffer output;
    Bytes a = config, b = rest;
    CBuffer p1, p2;
    p1.data = a.data();
    p1.length = static_cast<int32_t>(a.size());
    p1.frameNumber = 10;
    p1.timeMs = 3600;
    p2.data = b.data();
    p2.length = static_cast<int32_t>(b.size());
    p2.frameNumber = 11;
    p2.timeMs = 3600;
    p2.receiveTimeMs = 77;
    p2.flags = CBuffer::kRtpMarker;
    EXPECT_EQ(assembler.addPacket(p1, output), kMore);
    EXPECT_EQ(assembler.addPacket(p2, output), kOk);
    ASSERT_EQ(static_cast<size_t>(output.length), config.size() + rest.size());
    EXPECT_EQ(Bytes(output.data, output.data + output.length), Cat({config, rest}));
    EXPECT_EQ(output.capacity, output.length + 8);
    EXPECT_EQ(output.receiveTimeMs, 77);
    const auto* format = static_cast<const CVideoFormat*>(output.format);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->GetCode(), kMediaMpeg4Video);
    EXPECT_EQ(format->width, 352);
    EXPECT_EQ(format->height, 288);
    FreeBlock(output.data);
}

// ffmpeg's MPEG-4 with two B-VOPs between the anchors, one VOP of a single
// packet lost whole at a time (every such VOP in turn): the frames handed
// on are exactly those whose packets and references all came. A lost B-VOP
// costs itself only; what refers to a lost P-VOP is held back, the B-VOPs
// shown before the next I-VOP included.
TEST(Mpeg4Assembler, AVopLostWholeCostsWhatRefersToIt)
{
    const std::vector<RtpPacket>& packets = MediaPackets(Media::Mpeg4B);
    ASSERT_FALSE(packets.empty());
    struct Vop {
        int type = -1; // coding type, -1: none found
        uint32_t time = 0;
        std::vector<size_t> packets;
    };
    std::vector<Vop> vops; // in the order sent
    bool open = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (!open)
            vops.emplace_back();
        open = !packets[i].marker;
        Vop& v = vops.back();
        v.packets.push_back(i);
        v.time = packets[i].timeStamp;
        const Bytes& b = packets[i].payload;
        for (size_t k = 0; v.type < 0 && k + 5 <= b.size(); ++k)
            if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1 && b[k + 3] == 0xB6)
                v.type = b[k + 4] >> 6;
    }
    int cases = 0, bCases = 0;
    for (size_t lost = 0; lost <= vops.size(); ++lost) {
        if (lost < vops.size() && vops[lost].packets.size() != 1)
            continue;
        // Whole: its packets came and so did its references (a P-VOP the
        // anchor before it, a B-VOP the two around it).
        std::vector<uint32_t> whole;
        bool older = false, last = false;
        for (size_t v = 0; v < vops.size(); ++v) {
            bool ok = v != lost;
            if (vops[v].type == CMpeg4Assembler::kVopB) {
                if (ok && older && last)
                    whole.push_back(vops[v].time);
                continue;
            }
            if (vops[v].type != CMpeg4Assembler::kVopI)
                ok = ok && last;
            older = last;
            last = ok;
            if (ok)
                whole.push_back(vops[v].time);
        }
        std::vector<RtpPacket> arrived;
        for (size_t v = 0; v < vops.size(); ++v)
            for (size_t i : vops[v].packets)
                if (v != lost)
                    arrived.push_back(packets[i]);
        CMpeg4Assembler assembler;
        const AssembleRun run = Assemble(assembler, arrived);
        std::vector<uint32_t> out;
        for (const rtptest::Frame& f : run.frames)
            out.push_back(static_cast<uint32_t>(f.timeMs));
        EXPECT_EQ(out, whole) << "VOP " << lost << " of type " << (lost < vops.size() ? vops[lost].type : -1)
                              << " lost";
        ++cases;
        bCases += lost < vops.size() && vops[lost].type == CMpeg4Assembler::kVopB;
    }
    EXPECT_GT(bCases, 3);
    EXPECT_GT(cases - bCases, 4);
}

// ---------------------------------------------------------------- MPEG-1/2

namespace {

struct VideoHeader {
    int tr = 0;
    int type = 1;
    bool s = false, b = true, e = true;
    int fbv = 0, bfc = 0, ffv = 0, ffc = 0;
};

Bytes VideoPayload(const VideoHeader& h, const Bytes& data)
{
    const uint8_t b2 = static_cast<uint8_t>((h.s ? 0x20 : 0) | (h.b ? 0x10 : 0) | (h.e ? 0x08 : 0) | h.type);
    const uint8_t b3 = static_cast<uint8_t>((h.fbv << 7) | (h.bfc << 4) | (h.ffv << 3) | h.ffc);
    return Cat({{static_cast<uint8_t>(h.tr >> 8), static_cast<uint8_t>(h.tr), b2, b3}, data});
}

// Sequence header of 352 x 288, then a GOP header (closed) and a picture.
const Bytes kSequence = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
const Bytes kGop = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40};
Bytes Picture(int tr, int type)
{
    return {0, 0, 1, 0, static_cast<uint8_t>(tr >> 2), static_cast<uint8_t>(((tr & 3) << 6) | (type << 3)), 0xFF,
            0xF8};
}
Bytes Slice(uint8_t row, size_t n)
{
    return Cat({{0, 0, 1, row}, Scan(n, row)});
}

RtpPacket IFrame(uint16_t seq, uint32_t ts, int tr = 0)
{
    VideoHeader h;
    h.tr = tr;
    h.s = true;
    return Packet(VideoPayload(h, Cat({kSequence, kGop, Picture(tr, 1), Slice(1, 30)})), seq, ts, true);
}

} // namespace

TEST(MpegVideoAssembler, FirstFrameNeedsTheSequenceHeader)
{
    VideoHeader p;
    p.type = 2;
    p.tr = 1;
    CMpegVideoAssembler assembler;
    const AssembleRun run = Assemble(
        assembler, {Packet(VideoPayload(p, Cat({Picture(1, 2), Slice(1, 20)})), 1, 100, true), IFrame(2, 200)});
    EXPECT_EQ(run.results, (std::vector<int>{kErr, kOk}));
    ASSERT_EQ(run.frames.size(), 1u);
    // The GOP flags of the first sequence keep only broken_link (here 0).
    Bytes expected = Cat({kSequence, kGop, Picture(0, 1), Slice(1, 30), {0, 0, 0, 0}});
    expected[kSequence.size() + 7] = 0;
    EXPECT_EQ(run.frames[0].bytes, expected);
    EXPECT_EQ(run.frames[0].flags, CBuffer::kSync | CBuffer::kNoBSeen);
    EXPECT_EQ(assembler.format().width, 352);
    EXPECT_EQ(assembler.format().height, 288);
}

TEST(MpegVideoAssembler, SynthesisedPictureHeaders)
{
    struct Case {
        const char* name;
        VideoHeader header;
        Bytes picture;
        uint32_t flags;
    };
    VideoHeader p;
    p.type = 2;
    p.tr = 5;
    p.ffv = 1;
    p.ffc = 3;
    VideoHeader b = p;
    b.type = 3;
    b.tr = 3;
    b.fbv = 1;
    b.bfc = 5;
    b.ffc = 2;
    VideoHeader i;
    i.type = 1;
    i.tr = 6;
    const Case cases[] = {
        {"P", p, {0, 0, 1, 0, 0x01, 0x40 | 0x10, 0, 0x05, 0x80}, 0},
        {"B", b, {0, 0, 1, 0, 0x00, 0xC0 | 0x18, 0, 0x05, 0x68}, CBuffer::kBPicture},
        {"I", i, {0, 0, 1, 0, 0x01, 0x80 | 0x08, 0, 0x00}, CBuffer::kSync | CBuffer::kNoBSeen},
    };
    for (const Case& c : cases) {
        CMpegVideoAssembler assembler;
        // The packet's picture start code is not at its front (user data is).
        const Bytes slice = Cat({{0, 0, 1, 0xB2, 1, 2, 3, 4}, Picture(c.header.tr, c.header.type), Slice(1, 25)});
        const AssembleRun run =
            Assemble(assembler, {IFrame(1, 100), Packet(VideoPayload(c.header, slice), 2, 200, true)});
        EXPECT_EQ(run.results, (std::vector<int>{kOk, kOk})) << c.name;
        ASSERT_EQ(run.frames.size(), 2u) << c.name;
        EXPECT_EQ(run.frames[1].bytes, Cat({c.picture, slice, {0, 0, 0, 0}})) << c.name;
        const uint32_t noB = c.header.type == 3 ? 0 : CBuffer::kNoBSeen;
        EXPECT_EQ(run.frames[1].flags, c.flags | noB) << c.name;
    }
}

TEST(MpegVideoAssembler, GopHeaderInsertedWhenTheReferenceRunsBack)
{
    VideoHeader p;
    p.type = 2;
    p.tr = 3;
    VideoHeader i;
    i.tr = 0;
    const Bytes slice = Slice(1, 20);
    CMpegVideoAssembler assembler;
    const AssembleRun run =
        Assemble(assembler, {IFrame(1, 100), Packet(VideoPayload(p, Cat({Picture(3, 2), slice})), 2, 200, true),
                             Packet(VideoPayload(i, Cat({Picture(0, 1), slice})), 3, 300, true)});
    EXPECT_EQ(run.results, (std::vector<int>{kOk, kOk, kOk}));
    ASSERT_EQ(run.frames.size(), 3u);
    // TR 0 is not above the last I/P reference 3: the stored sequence block
    // and a GOP header go in front (closed as the first GOP header was).
    const Bytes gop = {0, 0, 1, 0xB8, 0x80, 0x08, 0x00, 0x40 | 0x20};
    EXPECT_EQ(run.frames[2].bytes, Cat({kSequence, gop, Picture(0, 1), slice, {0, 0, 0, 0}}));
    EXPECT_EQ(run.frames[1].bytes, Cat({Picture(3, 2), slice, {0, 0, 0, 0}}));
}

TEST(MpegVideoAssembler, GopAndSynthesisedHeaderTogetherFitTheBlock)
{
    // TR runs back and the picture start code is not at the packet's front:
    // sequence block, GOP header and a synthesised picture header all go in.
    VideoHeader p;
    p.type = 2;
    p.tr = 5;
    VideoHeader b;
    b.type = 3;
    b.tr = 1;
    const Bytes data = Cat({{0, 0, 1, 0xB2, 9, 9, 9, 9}, Picture(1, 3), Slice(1, 20)});
    CMpegVideoAssembler assembler;
    const AssembleRun run =
        Assemble(assembler, {IFrame(1, 100), Packet(VideoPayload(p, Cat({Picture(5, 2), Slice(1, 9)})), 2, 200, true),
                             Packet(VideoPayload(b, data), 3, 300, true), Packet(VideoPayload(b, data), 4, 400, true)});
    ASSERT_EQ(run.frames.size(), 4u);
    const Bytes gop = {0, 0, 1, 0xB8, 0x80, 0x08, 0x00, 0x40 | 0x20};
    const Bytes picture = {0, 0, 1, 0, 0x00, 0x40 | 0x18, 0, 0x00, 0x00};
    // The second B (TR 1 again) is not above the last B reference.
    EXPECT_EQ(run.frames[3].bytes, Cat({kSequence, gop, picture, data, {0, 0, 0, 0}}));
}

TEST(MpegVideoAssembler, PrefixPacketStandsBeforeTheNextFrame)
{
    VideoHeader h;
    h.type = 0;
    const Bytes prefixData = Cat({{0, 0, 1, 0xB6}, Scan(96, 3)});
    ASSERT_EQ(prefixData.size(), 100u);
    CMpegVideoAssembler assembler;
    const AssembleRun run =
        Assemble(assembler, {Packet(VideoPayload(h, prefixData), 1, 50, true), IFrame(2, 100), IFrame(3, 200)});
    EXPECT_EQ(run.results, (std::vector<int>{kMore, kOk, kOk}));
    ASSERT_EQ(run.frames.size(), 2u);
    const Bytes& f = run.frames[0].bytes;
    ASSERT_GT(f.size(), 104u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 100), prefixData);
    EXPECT_EQ(Bytes(f.begin() + 100, f.begin() + 104), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(f.begin() + 104, f.begin() + 108), (Bytes{0, 0, 1, 0xB3}));
    EXPECT_EQ(run.frames[1].bytes[3], 0xB3); // used once
}

TEST(MpegVideoAssembler, LostPacketDropsPicturesUntilTheNextI)
{
    VideoHeader first;
    first.type = 2;
    first.tr = 3;
    first.e = false;
    VideoHeader middle = first;
    middle.b = false;
    VideoHeader last = middle;
    last.e = true;
    VideoHeader b;
    b.type = 3;
    b.tr = 1;
    VideoHeader i;
    i.tr = 6;
    VideoHeader nextP = first;
    nextP.tr = 4;
    nextP.e = true;
    const std::vector<RtpPacket> packets = {
        IFrame(9, 100),
        Packet(VideoPayload(first, Cat({Picture(3, 2), Slice(1, 20)})), 10, 200, false),
        Packet(VideoPayload(middle, Scan(20, 1)), 11, 200, false),
        // 12 lost
        Packet(VideoPayload(last, Scan(20, 3)), 13, 200, true),
        Packet(VideoPayload(b, Cat({Picture(1, 3), Slice(1, 20)})), 14, 300, true),
        Packet(VideoPayload(nextP, Cat({Picture(4, 2), Slice(1, 20)})), 15, 400, true),
        Packet(VideoPayload(i, Cat({Picture(6, 1), Slice(1, 20)})), 16, 500, true),
    };
    CMpegVideoAssembler assembler;
    const AssembleRun run = Assemble(assembler, packets);
    EXPECT_EQ(run.results, (std::vector<int>{kOk, kMore, kMore, kMore, kMore, kMore, kOk}));
    ASSERT_EQ(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[1].timeMs, 500);
    EXPECT_TRUE(run.frames[1].flags & CBuffer::kSync);
}

// ffmpeg's payload headers of small B pictures say type 0 and temporal
// reference 0: the picture header in the data names the picture. Every frame
// of ffmpeg's stream is flagged by its own picture header, and a B picture
// after a lost anchor is dropped whatever its payload header says.
TEST(MpegVideoAssembler, PictureTypeComesFromThePictureHeader)
{
    const auto typeOf = [](const std::vector<uint8_t>& b, size_t from) {
        for (size_t i = from; i + 6 <= b.size(); ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0)
                return (b[i + 5] >> 3) & 7;
        return 0;
    };
    const std::vector<RtpPacket>& packets = MediaPackets(Media::Mpeg2);
    int zeroHeaders = 0;
    for (const RtpPacket& p : packets)
        zeroHeaders += p.payload.size() > 4 && (p.payload[2] & 7) == 0 && typeOf(p.payload, 4) == 3;
    CMpegVideoAssembler assembler;
    const AssembleRun run = Assemble(assembler, packets);
    ASSERT_EQ(run.frames.size(), 25u);
    int bs = 0;
    for (size_t f = 0; f < run.frames.size(); ++f) {
        const int type = typeOf(run.frames[f].bytes, 0);
        EXPECT_EQ((run.frames[f].flags & CBuffer::kBPicture) != 0, type == 3) << "frame " << f;
        EXPECT_EQ((run.frames[f].flags & CBuffer::kSync) != 0, type == 1) << "frame " << f;
        bs += type == 3;
    }
    EXPECT_GT(bs, 0);
    std::printf("%d of ffmpeg's packets name a B picture 0\n", zeroHeaders);

    // I, a P picture with a packet lost, then a B picture whose payload
    // header says type 0: dropped, as the P picture's other pictures are.
    VideoHeader first;
    first.type = 2;
    first.tr = 3;
    first.e = false;
    VideoHeader last = first;
    last.b = false;
    last.e = true;
    VideoHeader zero;
    zero.type = 0;
    zero.tr = 0;
    VideoHeader i;
    i.tr = 6;
    const std::vector<RtpPacket> lossy = {
        IFrame(9, 100),
        Packet(VideoPayload(first, Cat({Picture(3, 2), Slice(1, 20)})), 10, 200, false),
        // 11 lost
        Packet(VideoPayload(last, Scan(20, 3)), 12, 200, true),
        Packet(VideoPayload(zero, Cat({Picture(1, 3), Slice(1, 20)})), 13, 300, true),
        Packet(VideoPayload(i, Cat({Picture(6, 1), Slice(1, 20)})), 14, 500, true),
    };
    CMpegVideoAssembler second;
    const AssembleRun after = Assemble(second, lossy);
    ASSERT_EQ(after.frames.size(), 2u);
    EXPECT_EQ(after.frames[1].timeMs, 500);
    EXPECT_TRUE(after.frames[1].flags & CBuffer::kSync);
}

// What a loss leaves whole comes out; a packet of the payload header alone
// (ffmpeg closes a slice that ends at a packet's end with one) loses nothing.
// ffmpeg stamps every I and P picture of a raw stream with the same time.
TEST(MpegVideoAssembler, WholePicturesAroundLossesAndEmptyPackets)
{
    const auto header = [](int type, int tr, bool begin, bool end) {
        VideoHeader h;
        h.type = type;
        h.tr = tr;
        h.b = begin;
        h.e = end;
        return h;
    };
    VideoHeader iFirst = header(1, 0, true, false);
    iFirst.s = true;
    const VideoHeader emptyEnd = header(1, 0, false, true);
    const VideoHeader sliceOnly = header(1, 0, true, true);
    const VideoHeader pFirst = header(2, 3, true, false);
    const VideoHeader pRest = header(2, 3, false, true);
    const VideoHeader bPicture = header(3, 1, true, false);
    const VideoHeader iLater = header(1, 2, true, false);
    const RtpPacket iStart = Packet(VideoPayload(iFirst, Cat({kSequence, kGop, Picture(0, 1), Slice(1, 30)})), 1,
                                    100, false);
    const RtpPacket iEmpty = Packet(VideoPayload(emptyEnd, {}), 2, 100, false);
    const RtpPacket iSlice = Packet(VideoPayload(sliceOnly, Slice(2, 30)), 3, 100, true);
    // A later I picture over two packets, stamped as the anchors before it.
    const auto laterI = [&](uint16_t seq) {
        return std::vector<RtpPacket>{
            Packet(VideoPayload(iLater, Cat({kGop, Picture(2, 1), Slice(1, 30)})), seq, 100, false),
            Packet(VideoPayload(sliceOnly, Slice(2, 30)), static_cast<uint16_t>(seq + 1), 100, true)};
    };
    struct Case {
        const char* name;
        std::vector<RtpPacket> packets;
        size_t frames;
        bool lastIsLaterI; // the last frame out is the later I picture
    };
    std::vector<Case> cases = {
        {"a packet without data closes a slice", {iStart, iEmpty, iSlice}, 1, false},
        {"a packet without data between pictures",
         {IFrame(1, 100), Packet(VideoPayload(emptyEnd, {}), 2, 100, false), IFrame(3, 200)},
         2,
         false},
    };
    // A B picture loses its marker: the I picture after it is whole.
    Case markerLost{"the marker of a B picture lost",
                    {IFrame(1, 100), Packet(VideoPayload(bPicture, Cat({Picture(1, 3), Slice(1, 20)})), 2, 300, false)},
                    2,
                    true};
    for (const RtpPacket& p : laterI(4))
        markerLost.packets.push_back(p);
    cases.push_back(markerLost);
    // A P picture loses its first packet: the rest of it is passed over, and
    // the next I picture, stamped as that P picture, is whole.
    Case firstLost{"the first packet of a P picture lost",
                   {IFrame(1, 100), Packet(VideoPayload(pRest, Scan(20, 3)), 3, 100, true),
                    Packet(VideoPayload(bPicture, Cat({Picture(1, 3), Slice(1, 20)})), 4, 300, true)},
                   2,
                   true};
    for (const RtpPacket& p : laterI(5))
        firstLost.packets.push_back(p);
    cases.push_back(firstLost);
    // A P picture loses its marker and the next I picture follows at once
    // with the same time stamp.
    Case sameStamp{"an I picture right after a P picture without its end",
                   {IFrame(1, 100), Packet(VideoPayload(pFirst, Cat({Picture(3, 2), Slice(1, 20)})), 2, 100, false)},
                   2,
                   true};
    for (const RtpPacket& p : laterI(4))
        sameStamp.packets.push_back(p);
    cases.push_back(sameStamp);
    for (const Case& c : cases) {
        CMpegVideoAssembler assembler;
        const AssembleRun run = Assemble(assembler, c.packets);
        ASSERT_EQ(run.frames.size(), c.frames) << c.name;
        if (c.lastIsLaterI) {
            EXPECT_TRUE(run.frames.back().flags & CBuffer::kSync) << c.name;
            const Bytes& b = run.frames.back().bytes;
            const Bytes picture = Picture(2, 1);
            EXPECT_NE(std::search(b.begin(), b.end(), picture.begin(), picture.end()), b.end()) << c.name;
        }
    }
    // The slices of a picture closed by a packet without data, whole.
    CMpegVideoAssembler assembler;
    const AssembleRun run = Assemble(assembler, {iStart, iEmpty, iSlice});
    ASSERT_EQ(run.frames.size(), 1u);
    Bytes expected = Cat({kSequence, kGop, Picture(0, 1), Slice(1, 30), Slice(2, 30), {0, 0, 0, 0}});
    expected[kSequence.size() + 7] = 0;
    EXPECT_EQ(run.frames[0].bytes, expected);
}

// Losses between two frames in a GOP of small pictures, sent in decoding
// order: I0 P3 B1 B2 P6 B4, then the next GOP's I. Whole pictures missing
// between a picture's end and the next picture's header may have held an
// anchor: what follows is held back until the I picture, none shown damaged.
// A picture whose first packet is lost (its rest comes) costs itself only.
TEST(MpegVideoAssembler, PicturesLostBetweenFrames)
{
    struct Sent {
        int type, tr;
        uint32_t time;
        int packets;
    };
    const std::vector<Sent> sent = {{1, 0, 100, 1}, {2, 3, 200, 1}, {3, 1, 300, 2}, {3, 2, 400, 1},
                                    {2, 6, 500, 1}, {3, 4, 600, 1}, {1, 2, 700, 1}};
    struct Case {
        const char* name;
        std::vector<int> lost; // packets, counted in the order sent
        std::vector<int64_t> shown;
    };
    const Case cases[] = {
        {"none", {}, {100, 200, 300, 400, 500, 600, 700}},
        {"a P picture whole", {1}, {100, 700}},
        {"a B picture whole, not known to be one", {4}, {100, 200, 300, 700}},
        {"the first packet of a B picture", {2}, {100, 200, 400, 500, 600, 700}},
    };
    for (const Case& c : cases) {
        std::vector<RtpPacket> packets;
        int counted = 0;
        for (const Sent& picture : sent) {
            for (int i = 0; i < picture.packets; ++i, ++counted) {
                if (std::find(c.lost.begin(), c.lost.end(), counted) != c.lost.end())
                    continue;
                const auto sequence = static_cast<uint16_t>(10 + counted);
                const bool last = i + 1 == picture.packets;
                if (counted == 0) {
                    packets.push_back(IFrame(sequence, picture.time));
                    continue;
                }
                VideoHeader h;
                h.type = picture.type;
                h.tr = picture.tr;
                const Bytes head = i > 0 ? Bytes{} : picture.type == 1 ? Cat({kGop, Picture(picture.tr, 1)})
                                                                       : Picture(picture.tr, picture.type);
                packets.push_back(Packet(VideoPayload(h, Cat({head, Slice(static_cast<uint8_t>(i + 1), 20)})),
                                         sequence, picture.time, last));
            }
        }
        CMpegVideoAssembler assembler;
        const AssembleRun run = Assemble(assembler, packets);
        std::vector<int64_t> shown;
        for (const rtptest::Frame& f : run.frames)
            shown.push_back(f.timeMs);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST(MpegVideoAssembler, WrapWithinAFrameAndRejectedTime)
{
    VideoHeader first;
    first.type = 1;
    first.tr = 0;
    first.s = true;
    first.e = false;
    VideoHeader next = first;
    next.s = false;
    next.b = false;
    VideoHeader end = next;
    end.e = true;
    const Bytes data = Cat({kSequence, kGop, Picture(0, 1), Slice(1, 20)});
    std::vector<RtpPacket> packets;
    uint16_t seq = 65530;
    packets.push_back(Packet(VideoPayload(first, data), seq++, 100, false));
    for (int k = 0; k < 8; ++k)
        packets.push_back(Packet(VideoPayload(next, Scan(10, static_cast<uint8_t>(k))), seq++, 100, false));
    packets.push_back(Packet(VideoPayload(end, Scan(10, 9)), seq, 100, true));
    ASSERT_EQ(seq, 3);
    CMpegVideoAssembler wrapped;
    AssembleRun run = Assemble(wrapped, packets);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.results.back(), kOk);

    // Without a picture start, a packet's time is rejected: its other packets
    // are consumed quietly.
    CMpegVideoAssembler rejected;
    run = Assemble(rejected, {packets[1], packets[2], packets[9]});
    EXPECT_EQ(run.results, (std::vector<int>{kErr, kMore, kMore}));
}

}  // namespace rtp_assembler_test
