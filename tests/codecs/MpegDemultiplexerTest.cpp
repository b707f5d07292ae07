// The program-stream demultiplexer on streams made by ffmpeg and on crafted
// packs and packets.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegDemultiplexer.h"
#include "codecs/base/StreamBuffer.h"
#include "core/TraceCapture.h"
#include "support/TestSupport.h"

namespace mpeg_demultiplexer_test {

namespace {

// Builds the test streams bit by bit, most significant bit first, as MPEG headers are laid out.
// Whole bytes go to m_bytes and up to seven pending bits wait in m_acc, so a header must add up to
// a multiple of eight bits before raw bytes follow it.
class BitWriter {
public:
    // Takes the low `bits` bits of value and ignores anything above them. For example, put(1, 2)
    // followed by put(0, 6) yields the byte 0x40.
    void put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_acc = (m_acc << 1) | ((value >> i) & 1);
            if (++m_count == 8) {
                m_bytes.push_back(static_cast<uint8_t>(m_acc));
                m_acc = m_count = 0;
            }
        }
    }
    // Appends straight to the vector, past the accumulator, so it must be called on a byte
    // boundary. Bits still pending would otherwise come out after these bytes.
    void bytes(const std::vector<uint8_t>& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    // A 33-bit stamp behind a 4-bit prefix, with its marker bits.
    void stamp(int prefix, uint64_t v)
    {
        // The 33 bits are split 3, 15 and 15, each part closed by a marker bit. With the prefix
        // that makes 40 bits, so a stamp is exactly five bytes and keeps the writer aligned.
        put(prefix, 4);
        put((v >> 30) & 7, 3);
        put(1, 1);
        put((v >> 15) & 0x7FFF, 15);
        put(1, 1);
        put(v & 0x7FFF, 15);
        put(1, 1);
    }
    // Pending bits of an unfinished byte are not included. It returns a reference, so begin() and
    // end() from two separate calls belong to the same vector.
    const std::vector<uint8_t>& data() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_acc = 0;
    int m_count = 0;
};

void pack2(BitWriter& w, uint64_t scr90, uint32_t muxRate = 25200, int stuffing = 0)
{
    w.put(0x000001BA, 32);
    // The two bits 01 mark an MPEG-2 pack, where MPEG-1 has the four bits 0010. The fixed part of
    // the pack, start code included, is 14 bytes.
    w.put(1, 2);
    w.put((scr90 >> 30) & 7, 3);
    w.put(1, 1);
    w.put((scr90 >> 15) & 0x7FFF, 15);
    w.put(1, 1);
    w.put(scr90 & 0x7FFF, 15);
    w.put(1, 1);
    // The 27 MHz extension of the clock stays 0, so the pack's clock is exactly scr90 * 300.
    w.put(0, 9);
    w.put(1, 1);
    w.put(muxRate, 22);
    w.put(3, 2);
    w.put(0x1F, 5);
    // A 3-bit field, so stuffing must be 0 to 7. A larger count would write more 0xFF bytes than
    // the header announces.
    w.put(stuffing, 3);
    for (int i = 0; i < stuffing; ++i)
        w.put(0xFF, 8);
}


std::vector<uint8_t> mpeg1Pack(uint64_t scr90, uint32_t muxRate = 25200)
{
    BitWriter w;
    w.put(0x000001BA, 32);
    // Prefix 2 is the 0010 that marks an MPEG-1 pack. The clock has the same layout as a time
    // stamp, and the whole pack is 12 bytes.
    w.stamp(2, scr90);
    w.put(1, 1);
    w.put(muxRate, 22);
    w.put(1, 1);
    return w.data();
}

// An MPEG-2 PES packet; headerBytes -1: just what the flags need.
void pes2(BitWriter& w, int id, int flags, uint64_t pts90, uint64_t dts90, const std::vector<uint8_t>& payload,
          int headerBytes = -1, int lengthOverride = -1)
{
    // A PTS takes five bytes, PTS with DTS ten. The value 1 announces a DTS without a PTS, which
    // is not allowed; no stamp is written for it, so the flags alone are the error.
    const int need = flags == 2 ? 5 : flags == 3 ? 10 : 0;
    const int h = headerBytes < 0 ? need : headerBytes;
    w.put(0x000001, 24);
    w.put(id, 8);
    // The length counts what follows it: three fixed bytes, the header data and the payload. It
    // uses h, not the bytes really written, so a headerBytes below what the flags need gives a
    // header that contradicts itself.
    w.put(lengthOverride >= 0 ? lengthOverride : 3 + h + static_cast<int>(payload.size()), 16);
    w.put(0x80, 8);
    w.put(flags, 2);
    w.put(0, 6);
    w.put(h, 8);
    int written = 0;
    if (flags == 2 || flags == 3) {
        // The prefix repeats the flags: 2 for a lone PTS, 3 for a PTS with a DTS behind it. The
        // DTS itself has prefix 1.
        w.stamp(flags == 2 ? 2 : 3, pts90);
        written = 5;
    }
    if (flags == 3) {
        w.stamp(1, dts90);
        written = 10;
    }
    // Fills the header up to the announced size with stuffing. With headerBytes 12 and both
    // stamps, two 0xFF bytes follow the ten stamp bytes.
    for (int i = written; i < h; ++i)
        w.put(0xFF, 8);
    w.bytes(payload);
}

void padding(BitWriter& w, int n)
{
    w.put(0x000001BE, 32);
    w.put(n, 16);
    for (int i = 0; i < n; ++i)
        w.put(0xFF, 8);
}

// Owns the bytes together with the buffer and demultiplexer attached to them. Members are
// destroyed in reverse order, so data outlives both of its users.
struct Demux {
    explicit Demux(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        buffer.Attach(data.data(), static_cast<int32_t>(data.size()) + 1);
        demux.Attach(&buffer);
    }
    // The code NextPacket throws, or -1.
    int next()
    {
        // Only DemuxExcept becomes a code. Any other exception leaves the helper and fails the
        // test.
        try {
            demux.NextPacket();
        } catch (const DemuxExcept& e) {
            return e.code;
        }
        return -1;
    }
    std::vector<uint8_t> payload()
    {
        // Rewinding first returns the whole payload however much of it was already read, and lets
        // a test call this repeatedly.
        demux.Rewind();
        std::vector<uint8_t> out(demux.payloadLength());
        demux.Read(out.data(), demux.payloadLength());
        return out;
    }
    std::vector<uint8_t> data;
    CStreamBuffer buffer;
    CMpegDemultiplexer demux;
};

// Stamps have 33 bits, so they start again at 0 after 2^33 ticks of 90 kHz, about 26.5 hours.
constexpr uint64_t kWrap = uint64_t{1} << 33;

} // namespace

TEST(MpegDemultiplexer, CraftedStreamsAndTheirErrors)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int firstCode;  // -1: a packet
        // Checked only when firstCode is -1; the 0 in the other cases is a filler.
        int secondCode; // after a first packet
    };
    std::vector<Case> cases;
    cases.push_back({"no pack header", std::vector<uint8_t>(300, 0x47), 5, 0});
    cases.push_back({"empty", {}, 5, 0});
    {
        BitWriter w;
        pack2(w, 900, 0);
        pes2(w, 0xE0, 0, 0, 0, {1});
        cases.push_back({"mux rate 0", w.data(), 7, 0});
    }
    {
        std::vector<uint8_t> b = mpeg1Pack(900);
        // The packet holds two bytes. 0x0E stands where a header without stamps must have 0x0F.
        const uint8_t packet[] = {0, 0, 1, 0xE0, 0, 2, 0x0E, 0x55};
        b.insert(b.end(), packet, packet + sizeof packet);
        cases.push_back({"MPEG-1 header without 0x0F", b, 6, 0});
    }
    {
        BitWriter w;
        pack2(w, 900);
        pes2(w, 0xE0, 1, 0, 0, {1, 2});
        cases.push_back({"MPEG-2 flags 01", w.data(), 6, 0});
    }
    {
        BitWriter w;
        pack2(w, 10 * 90000);
        pes2(w, 0xE0, 2, 4 * 90000, 0, {1});
        cases.push_back({"PTS 6 s below SCR", w.data(), 8, 0});
    }
    {
        BitWriter w;
        pack2(w, 10 * 90000);
        pes2(w, 0xE0, 3, 4 * 90000, 4 * 90000, {1});
        cases.push_back({"PTS 6 s below SCR with DTS", w.data(), 8, 0});
    }
    {
        BitWriter w;
        pack2(w, 3 * 90000);
        // The clock is at 270000 and the PTS 270000 ticks before the wrap, so modulo 2^33 the PTS
        // is 540000 ticks, or 6 s, late. Plain subtraction would put it many hours ahead and miss
        // the error.
        pes2(w, 0xE0, 2, kWrap - 3 * 90000, 0, {1});
        cases.push_back({"PTS 6 s below SCR across the wrap", w.data(), 8, 0});
    }
    {
        BitWriter w;
        pack2(w, kWrap - 90000);
        // The opposite trap: the PTS is 1.5 s ahead of the clock modulo 2^33, although its number
        // is far smaller. The second packet shows that reading goes on normally.
        pes2(w, 0xE0, 2, 45000, 0, {1});
        pes2(w, 0xE0, 0, 0, 0, {2});
        cases.push_back({"PTS past the wrap ahead of SCR", w.data(), -1, -1});
    }
    {
        BitWriter w;
        pack2(w, 90000);
        // Here the PTS is 1.5 s below the clock across the wrap. That much lag is accepted, unlike
        // the 6 s above.
        pes2(w, 0xE0, 3, kWrap - 45000, kWrap - 50000, {1});
        pes2(w, 0xE0, 0, 0, 0, {2});
        cases.push_back({"PTS before the wrap, SCR after it", w.data(), -1, -1});
    }
    {
        BitWriter w;
        pack2(w, 900);
        w.put(0x000001B9, 32);
        cases.push_back({"end code", w.data(), 2, 0});
    }
    {
        BitWriter w;
        pack2(w, 900);
        // A length of 10 leaves 7 bytes after the three fixed ones, fewer than the 9 the header
        // claims.
        pes2(w, 0xE0, 0, 0, 0, {1, 2, 3}, 9, 10);
        cases.push_back({"header data length past the packet", w.data(), 6, 0});
    }
    {
        BitWriter w;
        pack2(w, 900);
        pes2(w, 0xE0, 2, 900, 0, {1, 2, 3}, 3);
        cases.push_back({"header data length too short for the PTS", w.data(), 6, 0});
    }
    {
        BitWriter w;
        pack2(w, 900);
        // Seven bytes would hold the PTS but not the DTS after it, so testing for the PTS alone
        // would not be enough.
        pes2(w, 0xE0, 3, 900, 900, {1, 2, 3}, 7);
        cases.push_back({"header data length too short for PTS and DTS", w.data(), 6, 0});
    }
    {
        std::vector<uint8_t> b = mpeg1Pack(900);
        // The length of 3 runs out inside the four stuffing bytes. A valid 0x0F follows in the
        // data, so the error shows only if the scan is bounded by the packet and not by the
        // buffer.
        const uint8_t packet[] = {0, 0, 1, 0xE0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x55};
        b.insert(b.end(), packet, packet + sizeof packet);
        cases.push_back({"MPEG-1 stuffing past the packet", b, 6, 0});
    }
    {
        std::vector<uint8_t> b = mpeg1Pack(900);
        // 0x40 opens a two-byte buffer size field, but the packet is only one byte long.
        const uint8_t packet[] = {0, 0, 1, 0xE0, 0, 1, 0x40, 0x20, 0x0F};
        b.insert(b.end(), packet, packet + sizeof packet);
        cases.push_back({"MPEG-1 buffer size past the packet", b, 6, 0});
    }
    {
        BitWriter w;
        pack2(w, 900);
        // The header is valid and the payload empty, so there is no byte to take the sub-stream
        // number from.
        pes2(w, 0xBD, 0, 0, 0, {}, 0);
        cases.push_back({"private stream without sub-stream byte", w.data(), 6, 0});
    }
    {
        BitWriter w;
        pack2(w, 900);
        w.put(0x000001E0, 32);
        // The packet promises 20 bytes and the data stops after one. Running out of data gives 2,
        // the same code as the end code, and not the 6 of a malformed header.
        w.put(20, 16);
        w.put(0x80, 8);
        cases.push_back({"packet header cut off", w.data(), 2, 0});
    }
    {
        BitWriter w;
        w.put(0x000001BA, 32);
        // These two bits never fill a byte, so data() returns only the four bytes of the start
        // code.
        w.put(1, 2);
        cases.push_back({"pack header cut off", w.data(), 2, 0});
    }
    {
        BitWriter w;
        pack2(w, 900);
        w.put(0x000001E0, 32);
        w.put(100, 16);
        w.put(0x80, 8);
        w.put(0, 8);
        // 50 header bytes fit within the packet length of 100, so the header is consistent. Only
        // the data ends too early, hence 2 and not 6.
        w.put(50, 8);
        w.bytes({1, 2, 3});
        cases.push_back({"header data past the end of the data", w.data(), 2, 0});
    }
    for (Case& c : cases) {
        Demux d(c.bytes);
        EXPECT_EQ(d.next(), c.firstCode) << c.name;
        if (c.firstCode == -1) {
            EXPECT_EQ(d.next(), c.secondCode) << c.name;
        }
    }
}

TEST(MpegDemultiplexer, PaddingIsSkippedAndPayloadsReadBack)
{
    BitWriter w;
    pack2(w, 900, 25200, 2);
    pes2(w, 0xE0, 2, 9000, 0, {1, 2, 3, 4});
    padding(w, 7);
    pes2(w, 0xC0, 0, 0, 0, {9});
    // Needs ten header bytes but announces 12, so the payload must start after two stuffing bytes.
    pes2(w, 0xE0, 3, 12600, 9000, {5, 6}, 12);
    Demux d(w.data());
    ASSERT_EQ(d.next(), -1);
    EXPECT_TRUE(d.demux.mpeg2());
    EXPECT_EQ(d.demux.streamId(), 0xE0);
    EXPECT_EQ(d.demux.ptsDtsFlags(), 2);
    // Stamps are reported in 27 MHz units: 9000 ticks of 90 kHz become 2700000.
    EXPECT_EQ(d.demux.pts(), 9000 * 300);
    // More than is left copies nothing; bytes one at a time, then the rest.
    uint8_t spare[4] = {7, 7, 7, 7};
    d.demux.Rewind();
    // Four bytes are left, so asking for five must neither write to spare nor move the read
    // position; the next ReadByte still gives the first byte.
    d.demux.Read(spare, 5);
    EXPECT_EQ(spare[0], 7);
    EXPECT_EQ(d.demux.ReadByte(), 1);
    EXPECT_EQ(d.demux.ReadByte(), 2);
    d.demux.Read(spare, 2);
    EXPECT_EQ(spare[0], 3);
    EXPECT_EQ(spare[1], 4);
    // Past the payload: Read copies nothing, ReadByte gives 0.
    d.demux.Read(spare, 1);
    EXPECT_EQ(spare[0], 3);
    EXPECT_EQ(d.demux.ReadByte(), 0);

    // One call steps over the padding packet and lands on the audio packet behind it.
    ASSERT_EQ(d.next(), -1);
    EXPECT_EQ(d.demux.streamId(), 0xC0);
    EXPECT_EQ(d.demux.ptsDtsFlags(), 0);
    ASSERT_EQ(d.next(), -1);
    EXPECT_EQ(d.demux.streamId(), 0xE0);
    EXPECT_EQ(d.demux.ptsDtsFlags(), 3);
    EXPECT_EQ(d.demux.pts(), 12600 * 300);
    EXPECT_EQ(d.demux.dts(), 9000 * 300);
    EXPECT_EQ(d.payload(), (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(d.next(), 2);
}

TEST(MpegDemultiplexer, Mpeg1PacketHeaders)
{
    std::vector<uint8_t> b = mpeg1Pack(4500);
    // Stuffing, buffer size, PTS and DTS.
    BitWriter w;
    w.put(0x000001E0, 32);
    // Two stuffing bytes, two of buffer size, ten of stamps and three of payload make 17.
    w.put(2 + 2 + 10 + 3, 16);
    w.put(0xFFFF, 16);
    // The leading bits 01 tell the buffer size field apart from stuffing and from the stamps.
    w.put(0x4000 | 46, 16);
    w.stamp(3, 9000);
    w.stamp(1, 5400);
    w.bytes({7, 8, 9});
    w.put(0x000001C0, 32);
    // One byte for the 0x0F that stands for "no stamps", and one of payload.
    w.put(1 + 1, 16);
    w.put(0x0F, 8);
    w.bytes({4});
    b.insert(b.end(), w.data().begin(), w.data().end());
    Demux d(b);
    ASSERT_EQ(d.next(), -1);
    EXPECT_FALSE(d.demux.mpeg2());
    EXPECT_EQ(d.demux.scr(), 4500 * 300);
    EXPECT_EQ(d.demux.ptsDtsFlags(), 3);
    EXPECT_EQ(d.demux.pts(), 9000 * 300);
    EXPECT_EQ(d.demux.dts(), 5400 * 300);
    EXPECT_EQ(d.payload(), (std::vector<uint8_t>{7, 8, 9}));
    ASSERT_EQ(d.next(), -1);
    EXPECT_EQ(d.demux.ptsDtsFlags(), 0);
    EXPECT_EQ(d.payload(), (std::vector<uint8_t>{4}));
}

TEST(MpegDemultiplexer, PrivateStreamSubStreams)
{
    BitWriter w;
    pack2(w, 900);
    // The sub-stream number is followed by a frame count and a 16-bit offset. These four bytes are
    // header, so only 0xAA and 0xBB remain as payload.
    pes2(w, 0xBD, 0, 0, 0, {0x80, 2, 0x01, 0x23, 0xAA, 0xBB});
    // This kind has three more header bytes, seven in all. The last two are read as lpcmInfo,
    // 0x4567, and 0x99 is not part of it.
    pes2(w, 0xBD, 0, 0, 0, {0xA1, 3, 0x00, 0x10, 0x99, 0x45, 0x67, 0xCC});
    // Also four header bytes, while for 0x20 below only the number itself is removed.
    pes2(w, 0xBD, 0, 0, 0, {0x88, 1, 2, 3, 0xDD});
    pes2(w, 0xBD, 0, 0, 0, {0x20, 0xEE});
    Demux d(w.data());
    ASSERT_EQ(d.next(), -1);
    EXPECT_EQ(d.demux.subStreamId(), 0x80);
    EXPECT_EQ(d.demux.frameCount(), 2);
    EXPECT_EQ(d.demux.firstAccessUnit(), 0x123);
    EXPECT_EQ(d.payload(), (std::vector<uint8_t>{0xAA, 0xBB}));
    ASSERT_EQ(d.next(), -1);
    EXPECT_EQ(d.demux.subStreamId(), 0xA1);
    EXPECT_EQ(d.demux.lpcmInfo(), 0x4567);
    EXPECT_EQ(d.payload(), (std::vector<uint8_t>{0xCC}));
    ASSERT_EQ(d.next(), -1);
    EXPECT_EQ(d.payload(), (std::vector<uint8_t>{0xDD}));
    ASSERT_EQ(d.next(), -1);
    EXPECT_EQ(d.demux.subStreamId(), 0x20);
    EXPECT_EQ(d.payload(), (std::vector<uint8_t>{0xEE}));
}

TEST(MpegDemultiplexer, ClockGoingBackKeepsTheStampsContinuous)
{
    BitWriter w;
    pack2(w, 10 * 90000, 25200);
    pes2(w, 0xE0, 2, 10 * 90000 + 3600, 0, std::vector<uint8_t>(500, 1));
    pack2(w, 9000, 25200); // the clock starts again near 0
    // Its raw PTS of 12600 is far below the 903600 of the first packet. The demultiplexer has to
    // shift it so that the reported stamps still rise.
    pes2(w, 0xE0, 2, 9000 + 3600, 0, std::vector<uint8_t>(500, 2));
    pack2(w, 9000 + 1800, 25200);
    pes2(w, 0xE0, 2, 9000 + 7200, 0, std::vector<uint8_t>(500, 3));
    Demux d(w.data());
    ASSERT_EQ(d.next(), -1);
    const int64_t first = d.demux.pts();
    ASSERT_EQ(d.next(), -1);
    const int64_t second = d.demux.pts();
    ASSERT_EQ(d.next(), -1);
    const int64_t third = d.demux.pts();
    // Without the shift the second stamp would be nearly 10 s before the first.
    EXPECT_GT(second, first);
    EXPECT_LT(second - first, 27000000); // well under a second on
    // The third pack's clock moves forward normally, so the shift must stay the same and the 3600
    // ticks between the two stamps, 40 ms, must come through exactly.
    EXPECT_EQ(third - second, 3600 * 300);
}

// Streams made by ffmpeg: the payloads of each stream, joined, equal the
// elementary streams ffmpeg copies out, and the time stamps are ffmpeg's.
TEST(MpegDemultiplexer, FfmpegProgramStreams)
{
    // Both programs are needed: ffmpeg makes and splits the streams, ffprobe lists the stamps.
    if (!oxtest::haveProgram("ffmpeg") || !oxtest::haveProgram("ffprobe"))
        OXTEST_MISSING() << "ffmpeg is not available";
    struct Case {
        const char* name;
        const char* video;
        const char* rate;
        const char* extra;
        const char* format;
        const char* videoFormat;
    };
    const Case cases[] = {
        {"mpeg1", "mpeg1video", "44100", "", "mpeg", "mpeg1video"},
        {"vob", "mpeg2video", "48000", "", "vob", "mpeg2video"},
        {"vob-muxrate", "mpeg2video", "48000", "-muxrate 30000000", "vob", "mpeg2video"},
    };
    oxtest::TempDir dir;
    for (const Case& c : cases) {
        const std::string ps = dir.file(std::string(c.name) + ".ps");
        const std::string es = dir.file(std::string(c.name) + ".video");
        const std::string as = dir.file(std::string(c.name) + ".mp2");
        // Picture and sound come from ffmpeg's own generators, so no sample files are needed.
        const std::string make = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=176x144:rate=25 ") +
                                 "-f lavfi -i sine=frequency=440:sample_rate=" + c.rate + " -t 2 -c:v " + c.video +
                                 " -c:a mp2 " + c.extra + " -f " + c.format + " -y '" + ps + "'";
        ASSERT_EQ(oxtest::runCommand(make), 0) << make;
        // Copying without re-encoding keeps the elementary stream bytes as they were muxed, which
        // is what makes the exact comparison below possible.
        ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -i '" + ps + "' -map 0:v -c copy -f " + c.videoFormat +
                                     " -y '" + es + "'"),
                  0);
        ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -i '" + ps + "' -map 0:a -c copy -f mp2 -y '" + as + "'"),
                  0);
        std::string probe;
        ASSERT_EQ(oxtest::runCommand("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + ps +
                                         "'",
                                     &probe),
                  0);
        // ffprobe prints 90 kHz ticks, so they are scaled by 300 to match pts(). Packets without a
        // stamp are left out.
        std::vector<int64_t> ffmpegStamps;
        std::istringstream lines(probe);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "N/A")
                ffmpegStamps.push_back(std::stoll(line) * 300);

        Demux d(oxtest::readFile(ps));
        // The muxer pads its packs: padding packets lie between the packets read.
        int paddingPackets = 0;
        // Scans the raw bytes instead of asking the demultiplexer. Without padding in the file,
        // the check that no padding packet is returned would prove nothing.
        for (size_t i = 0; i + 4 <= d.data.size(); ++i)
            paddingPackets += d.data[i] == 0 && d.data[i + 1] == 0 && d.data[i + 2] == 1 && d.data[i + 3] == 0xBE;
        EXPECT_GT(paddingPackets, 0) << c.name;
        std::map<int, std::vector<uint8_t>> joined;
        std::vector<int64_t> stamps;
        for (;;) {
            const int code = d.next();
            // Code 2 is the only normal way out; any other error fails the assertion below.
            if (code == 2)
                break;
            ASSERT_EQ(code, -1) << c.name;
            const std::vector<uint8_t> p = d.payload();
            joined[d.demux.streamId()].insert(joined[d.demux.streamId()].end(), p.begin(), p.end());
            // Flags 2 and 3 both carry a PTS. For other packets pts() does not belong to this
            // packet, so it is not collected.
            if (d.demux.streamId() == 0xE0 && d.demux.ptsDtsFlags() >= 2)
                stamps.push_back(d.demux.pts());
            ASSERT_NE(d.demux.streamId(), 0xBE);
        }
        EXPECT_EQ(d.demux.mpeg2(), std::string(c.format) == "vob") << c.name;
        EXPECT_EQ(joined[0xE0], oxtest::readFile(es)) << c.name;
        EXPECT_EQ(joined[0xC0], oxtest::readFile(as)) << c.name;
        // Our stamps appear in order among ffmpeg's packet stamps.
        ASSERT_FALSE(stamps.empty());
        // Not every ffmpeg stamp has to occur in ours, so this looks for a subsequence: `at` only
        // moves forward, and a stamp that is wrong or out of order runs it to the end of the list.
        size_t at = 0;
        for (int64_t s : stamps) {
            while (at < ffmpegStamps.size() && ffmpegStamps[at] != s)
                ++at;
            ASSERT_LT(at, ffmpegStamps.size()) << c.name << ": stamp " << s << " not found in order";
        }
    }
}

TEST(MpegDemultiplexer, TraceLinesNameThePlace)
{
    // Has to exist before the demultiplexers run, so that it catches the lines of all three
    // failures.
    TraceCapture trace;
    Demux none(std::vector<uint8_t>(40, 0x11));
    EXPECT_EQ(none.next(), 5);
    BitWriter end;
    pack2(end, 900);
    end.put(0x000001B9, 32);
    Demux ended(end.data());
    EXPECT_EQ(ended.next(), 2);
    BitWriter flags;
    pack2(flags, 900);
    pes2(flags, 0xE0, 1, 0, 0, {1});
    Demux bad(flags.data());
    EXPECT_EQ(bad.next(), 6);
    const std::string text = trace.text();
    // The three tags are searched in the combined text, so their order and the stream each came
    // from are not checked.
    for (const char* line : {"t10", "t12", "t14"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace mpeg_demultiplexer_test
