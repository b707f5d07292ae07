// The H.261 decoder on seeded random streams of every macroblock kind, against
// recorded checksums of its pictures: the bit reader, the transform and its
// shortcuts, the reconstruction and the frame store keep every decoded byte.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "H261TestStream.h"
#include "codecs/h261/H261Codec.h"
#include "codecs/h261/H261Tables.h"

namespace h261_recorded_decode_test {

namespace {

using oxtest::BitWriter;

// The code's value sits in the low `length` bits of `bits`, the form BitWriter::put takes for a
// value and its width.
struct Code {
    uint32_t bits = 0;
    int length = 0;
};

// Symbol -> code, read back from one of the decoder's lookup tables.
std::map<int, Code> CodesOf(const int16_t* table, int width)
{
    // The table is indexed by the next `width` bits, so a code of length L fills 2^(width - L)
    // neighbouring entries. The first entry met yields the code by shifting the spare bits away:
    // in a 4-bit table, code 01 fills entries 4 to 7, and 4 >> 2 gives 1 with length 2.
    std::map<int, Code> codes;
    for (int i = 0; i < (1 << width); ++i) {
        const int symbol = h261::VlcSymbol(table[i]), length = h261::VlcLength(table[i]);
        // Positions that start no code hold the illegal symbol at the table's width.
        if ((symbol == h261::kSymIllegal && length == width) || codes.count(symbol))
            continue;
        codes[symbol] = {uint32_t(i) >> (width - length), length};
    }
    return codes;
}

// The cases below fill this struct by position, so the order of the fields matters. An all-intra
// picture ignores both skip percentages.
struct StreamMix {
    bool cifFirst = true;
    bool intraFirst = true;  // the first picture codes every macroblock intra
    int intraPercent = 10;   // later pictures
    int skipPercent = 15;    // macroblocks left out
    int gobSkipPercent = 0;  // whole GOBs left out
    int maxLevel = 12;       // beyond the codes' levels: escapes
    bool switchFormat = false;
};

// Writes random pictures and cuts them into packets at every start code.
class RandomStream {
public:
    // One seed gives one fixed stream. Adding, removing or reordering a random draw anywhere in
    // this class changes the streams, and the recorded sums no longer apply.
    explicit RandomStream(uint32_t seed)
        : m_rng(seed), m_mba(CodesOf(h261::GetTables().mba, h261::kMbaBits)),
          m_mtype(CodesOf(h261::GetTables().mtype, h261::kMtypeBits)),
          m_mvd(CodesOf(h261::GetTables().mvd, h261::kMvdBits)),
          m_cbp(CodesOf(h261::GetTables().cbp, h261::kCbpBits)),
          m_tcoeff(CodesOf(h261::GetTables().tcoeff, h261::kTcoeffBits))
    {
    }

    void Picture(bool cif, bool allIntra, const StreamMix& mix)
    {
        // The cut comes before the start code is written, so the new packet begins at its first
        // bit and the previous packet is known to end a picture.
        Cut(true);
        m_w.put(1, 16);
        m_w.put(0, 4);
        m_w.put(uint32_t(m_temporal++ & 31), 5);
        m_w.put(cif ? 0x04 : 0x00, 6);
        m_w.put(0, 1);
        for (int gn = 1; gn <= 12; ++gn) {
            // QCIF uses only GOB numbers 1, 3 and 5; CIF uses all twelve.
            if (!cif && (gn % 2 == 0 || gn > 5))
                continue;
            if (!allIntra && Percent(mix.gobSkipPercent))
                continue;
            Cut(false);
            m_w.put(1, 16);
            m_w.put(uint32_t(gn), 4);
            m_w.put(uint32_t(Uniform(1, 31)), 5);
            m_w.put(0, 1);
            Gob(allIntra, mix);
        }
    }

    // One RTP packet per start-code segment; the marker on each picture's last.
    std::vector<std::vector<uint8_t>> Packets(bool intraBit)
    {
        // Closes the last segment. Its picture flag gives the final packet the marker, as if
        // another picture followed.
        Cut(true);
        std::vector<std::vector<uint8_t>> packets;
        const std::vector<uint8_t> bytes = m_w.bytes();
        uint16_t seq = 0;
        for (size_t i = 0; i + 1 < m_cuts.size(); ++i) {
            const size_t a = m_cuts[i].bit, b = m_cuts[i + 1].bit;
            if (a == b)
                continue;
            // Cuts need not fall on byte boundaries, so the header says how many bits to ignore at
            // each end. For a segment from bit 32 to bit 77, sbit is 0 and ebit 3, and bytes 4 to
            // 9 are sent; the next segment has sbit 5 and sends byte 9 again.
            const uint32_t h = oxtest::rfc2032Header(int(a % 8), int((8 - b % 8) % 8), intraBit, 0, 0, 0, 0, 0);
            std::vector<uint8_t> payload(4 + (b + 7) / 8 - a / 8);
            for (int k = 0; k < 4; ++k)
                payload[size_t(k)] = uint8_t(h >> (24 - 8 * k));
            std::copy(bytes.begin() + long(a / 8), bytes.begin() + long((b + 7) / 8), payload.begin() + 4);
            packets.push_back(oxtest::rtpPacket(payload, m_cuts[i + 1].picture, seq++));
        }
        return packets;
    }

private:
    struct CutAt {
        size_t bit;
        bool picture; // a picture starts here (the one before ends)
    };

    // The engine's output is fixed on every platform; the library's distributions are not.
    int Uniform(int lo, int hi) { return lo + int(m_rng() % uint32_t(hi - lo + 1)); }
    bool Percent(int p) { return Uniform(0, 99) < p; }
    void Put(const Code& c) { m_w.put(c.bits, c.length); }
    // Two cuts at the same bit merge and keep the picture flag if either had it, so the stored
    // positions strictly rise.
    void Cut(bool picture)
    {
        const size_t bit = size_t(m_w.bitCount());
        if (!m_cuts.empty() && m_cuts.back().bit == bit)
            m_cuts.back().picture |= picture;
        else
            m_cuts.push_back({bit, picture});
    }

    void Gob(bool allIntra, const StreamMix& mix)
    {
        // The macroblock types as flag words.
        static const int kInter[] = {0x03, 0x0B, 0x04, 0x07, 0x0F, 0x14, 0x17, 0x1F};
        // Addresses are coded as the distance from the last macroblock written, the first one from
        // 0: sending only 1 and 4 writes increments 1 and 3.
        int last = 0;
        for (int mba = 1; mba <= 33; ++mba) {
            if (!allIntra && Percent(mix.skipPercent))
                continue;
            Put(m_mba.at(mba - last));
            last = mba;
            const bool intra = allIntra || Percent(mix.intraPercent);
            const int type = intra ? (Percent(20) ? 0x29 : 0x21) : kInter[Uniform(0, 7)];
            Put(m_mtype.at(type));
            if (type & h261::kMquant)
                m_w.put(uint32_t(Uniform(1, 31)), 5);
            // Two differences, horizontal then vertical. They are drawn without tracking the
            // resulting vector, because the decoder wraps the sum into -16..15: 15 + 3 becomes
            // -14.
            if (type & h261::kMvd) {
                // Mostly small vectors, sometimes the extremes.
                for (int k = 0; k < 2; ++k)
                    Put(m_mvd.at(Percent(70) ? Uniform(-3, 3) : Uniform(-16, 15)));
            }
            // Types without a coded block pattern but with coefficients send all six blocks. A
            // pattern of 0 has no code, hence the draw from 1.
            int cbp = 63;
            if (type & h261::kCbp) {
                cbp = Uniform(1, 63);
                Put(m_cbp.at(cbp));
            }
            if (!(type & h261::kTcoeff))
                continue;
            // The highest pattern bit stands for the first block: 33 sends the first and the
            // sixth.
            for (int b = 0; b < 6; ++b)
                if (cbp & (0x20 >> b))
                    Block(type & h261::kIntra, mix.maxLevel);
        }
    }

    // Positions (in scan order) of one block's coefficients: a first
    // coefficient alone, the first column or row of the block only, sparse
    // or dense ones.
    std::vector<int> Positions(bool intra)
    {
        const uint8_t* zigzag = h261::GetTables().zigzag;
        const int kind = Uniform(0, 5);
        std::vector<int> out;
        // Position 0 of an intra block is the fixed-length first coefficient, which Block writes
        // itself.
        const int first = intra ? 1 : 0;
        for (int pos = first; pos < 64; ++pos) {
            const int idx = zigzag[pos];
            bool take = false;
            switch (kind) {
            case 0: take = pos == 0; break;
            // Indices run down the columns, so 0 to 7 are the first column and the multiples of 8
            // the first row.
            case 1: take = idx < 8 && Percent(60); break;
            case 2: take = idx % 8 == 0 && Percent(60); break;
            case 3: take = Percent(8); break;
            case 4: take = Percent(45); break;
            default: take = pos < 10 && Percent(50); break;
            }
            if (take)
                out.push_back(pos);
        }
        // An inter block needs at least one coefficient: the end-of-block code 10 at its start
        // would be read as a first coefficient of +1.
        if (!intra && out.empty())
            out.push_back(Uniform(0, 5));
        return out;
    }

    void Block(bool intra, int maxLevel)
    {
        if (intra) {
            const int dc = Uniform(1, 255);
            // H.261 forbids 0 and 128 as the intra first coefficient, so the draw starts at 1 and
            // 128 becomes 127.
            m_w.put(uint32_t(dc == 128 ? 127 : dc), 8);
        }
        int pos = intra ? 1 : 0;
        bool firstSymbol = true;
        for (const int target : Positions(intra)) {
            // The run counts the zeros skipped since the last coefficient, which needs ascending
            // positions: inter targets 3 and 5 give runs 3 and 1.
            const int run = target - pos;
            int level = Percent(75) ? Uniform(1, 3) : Uniform(1, maxLevel);
            level = std::min(level, 127);
            if (Percent(50))
                level = -level;
            // The run fills the low five bits and the level the next five: run 2 with level -1
            // gives 2 | 31 << 5 = 994. Longer runs or larger levels would overlap or wrap, so the
            // range test below comes before the lookup.
            const int symbol = run | (level & 31) << 5;
            if (!intra && firstSymbol && run == 0 && (level == 1 || level == -1)) {
                m_w.put(level < 0 ? "11" : "10"); // the short first code of a block
            } else if (run < 32 && level >= -15 && level <= 15 && m_tcoeff.count(symbol)) {
                Put(m_tcoeff.at(symbol));
            } else {
                // The escape carries a 6-bit run and an 8-bit two's complement level, -20 being
                // 0xEC. The clamp to 127 above keeps the level within that byte and away from
                // -128.
                Put(m_tcoeff.at(h261::kTcoeffEscape));
                m_w.put(uint32_t(run), 6);
                m_w.put(uint32_t(level) & 0xFF, 8);
            }
            firstSymbol = false;
            pos = target + 1;
        }
        Put(m_tcoeff.at(h261::kTcoeffEob));
    }

    std::mt19937 m_rng;
    std::map<int, Code> m_mba, m_mtype, m_mvd, m_cbp, m_tcoeff;
    BitWriter m_w;
    std::vector<CutAt> m_cuts;
    int m_temporal = 0;
};

// FNV-1a, 64 bits. Passing the previous result as `h` continues the hash, so one sum covers many
// pictures and depends on their order.
uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

struct Recorded {
    const char* name;
    uint32_t seed;
    bool intraBit; // the intra-only decoder variant
    int pictures;
    StreamMix mix;
    uint64_t pictureSum; // every decoded picture, in order
    uint64_t rgbSum;     // the rendered picture after the last one
};

TEST(H261Decoder, RandomStreamsGiveTheRecordedPictures)
{
    const Recorded cases[] = {
        {"CIF, intra then predicted", 1, false, 10, {},
         0x49709d7c6d79c98bull, 0xc9e0f0523461606eull},
        {"CIF, no intra picture first", 2, false, 8, {true, false, 5, 30, 20, 12, false},
         0x923053f544d80a9dull, 0x2aff25ae6902059full},
        {"QCIF, predicted", 3, false, 10, {false, true, 10, 15, 0, 12, false},
         0x7a6b3406ede9b450ull, 0xe2f24b4b6e1f1c03ull},
        {"large levels and escapes", 4, false, 6, {true, true, 30, 10, 0, 127, false},
         0xfcc9bed34c09cce4ull, 0x6f306ee0ec154f4eull},
        {"intra-only variant", 5, true, 8, {true, false, 40, 20, 10, 12, false},
         0xc5b5fc79c0331920ull, 0x393e12cca6297a14ull},
        {"format changes", 6, false, 9, {true, true, 10, 20, 10, 20, true},
         0x399422debaf44360ull, 0xe2c807e309600d6cull},
    };
    for (const Recorded& c : cases) {
        SCOPED_TRACE(c.name);
        RandomStream s(c.seed);
        bool cif = c.mix.cifFirst;
        for (int p = 0; p < c.pictures; ++p) {
            // The format flips before pictures 2, 5 and 8. Only picture 0 can be all intra, so the
            // first picture after a change also holds predicted macroblocks.
            if (c.mix.switchFormat && p % 3 == 2)
                cif = !cif;
            s.Picture(cif, p == 0 && c.mix.intraFirst, c.mix);
        }
        int64_t now = 0;
        CH261Codec codec([&now] { return now; });
        codec.SetRenderInterval(0);
        uint64_t sum = 0xCBF29CE484222325ull;
        int ends = 0;
        for (const auto& packet : s.Packets(c.intraBit)) {
            codec.StorePacket(packet.data(), int(packet.size()));
            ASSERT_TRUE(codec.Process());
            // The top bit of the second RTP byte is the marker. The reference picture is hashed
            // only after a packet that ends a picture, once per picture.
            if (!(packet[1] & 0x80))
                continue;
            ++ends;
            const CH261PictureDecoder* b = codec.Decoder().Bitstream();
            // Luma plus two quarter-size chroma planes: 352 * 288 * 3 / 2 = 152064 bytes for CIF.
            // The size is read anew each time because the format may change.
            sum = Fnv(sum, b->Reference(), size_t(b->Width() * b->Height() * 3 / 2));
        }
        EXPECT_EQ(ends, c.pictures);
        const CH261PictureDecoder* b = codec.Decoder().Bitstream();
        // With no complaint from the decoder, a differing sum points to the decoded pixels rather
        // than to a rejected stream.
        EXPECT_EQ(b->Diagnostics(), 0) << b->LastDiagnostic();
        EXPECT_EQ(b->SyntaxErrors(), 0);
        const uint64_t rgb = Fnv(0xCBF29CE484222325ull, reinterpret_cast<const uint8_t*>(codec.Picture()),
                                 size_t(codec.PictureWidth() * codec.PictureHeight() * 4));
        // On a mismatch the computed sum is printed in hex, the form in which the table holds it.
        EXPECT_EQ(sum, c.pictureSum) << std::hex << "0x" << sum;
        EXPECT_EQ(rgb, c.rgbSum) << std::hex << "0x" << rgb;
    }
}

} // namespace

}  // namespace h261_recorded_decode_test
