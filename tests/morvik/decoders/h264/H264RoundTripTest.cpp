// Writer -> parser round trip over random macroblocks of I, P and B pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "morvik/decoders/h264/H264Macroblock.h"
#include "morvik/decoders/h264/ParseHarness.h"
#include "tools/h264kind/H264KindWriter.h"

namespace h264_round_trip_test {

using namespace morvik::h264;
using h264kind::MacroblockDecision;

namespace {

// Draws random macroblock decisions for the writer. All draws come from one seeded generator, so
// their order matters: an added or moved draw changes all that follow.
class RandomMacroblocks {
public:
    explicit RandomMacroblocks(uint32_t seed) : m_rng(seed) {}

    int32_t uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(m_rng); }
    bool chance(int percent) { return uniform(0, 99) < percent; }

    // Returns a level that is not zero: 70 percent have a magnitude of 1 to 3, 25 percent of 1 to
    // 40 and 5 percent of 1 to 2000.
    int16_t level()
    {
        const int r = uniform(0, 99);
        const int32_t magnitude = r < 70 ? uniform(1, 3) : r < 95 ? uniform(1, 40) : uniform(1, 2000);
        return int16_t(chance(50) ? -magnitude : magnitude);
    }

    void fill(int16_t* block, const int* positions, int count, int percent)
    {
        for (int i = 0; i < count; ++i)
            if (chance(percent))
                block[positions[i]] = level();
    }

    MacroblockDecision decide(const h264kind::PictureParams& p, int32_t mb)
    {
        MacroblockDecision d;
        using K = MacroblockDecision;
        if (p.type == h264kind::kI) {
            d.kind = K::Intra;
        } else if (p.type == h264kind::kP) {
            const int r = uniform(0, 9);
            d.kind = r < 3 ? K::Skip : r < 8 ? K::Inter : K::Intra;
            d.pKind = uniform(1, 3);
        } else {
            static const K::Kind kinds[] = {K::Skip, K::Direct, K::Forward, K::Backward, K::Both, K::Intra};
            d.kind = kinds[uniform(0, 5)];
        }
        const int32_t x = (mb % (p.width / 16)) * 16, y = (mb / (p.width / 16)) * 16;
        // Limits a vector component, in quarter samples, so that the block starts between -16 and
        // size + 11. At pos 0, lo is -64; at pos 160 of 176, hi = 4 * 204 - 4 * 176 - 1 = 111. One
        // draw in five takes a limit exactly.
        auto component = [&](int32_t pos, int32_t size) {
            const int32_t lo = std::max(-128, -4 * (pos + 16));
            const int32_t hi = std::min(127, 4 * (size + 28) - 4 * (pos + 16) - 1);
            return chance(20) ? (chance(50) ? lo : hi) : uniform(lo, hi);
        };
        d.forward = {component(x, p.width), component(y, p.height)};
        d.backward = {component(x, p.width), component(y, p.height)};
        for (auto& m : d.modes)
            m = int8_t(uniform(0, 5));
        d.quantiserChange = uniform(-30, 30);
        // A skipped macroblock has no coded blocks, so it returns before cbp and the levels are
        // drawn.
        if (d.kind == K::Skip)
            return d;
        d.cbp = chance(10) ? 0 : uniform(0, 47);
        if ((d.cbp & 15) == 0 && d.cbp >= 16 && chance(50))
            d.cbp |= 1;
        d.cbp = d.cbp >= 48 ? 47 : d.cbp;
        const int density = uniform(5, 100);
        static int all[64];
        for (int i = 0; i < 64; ++i)
            all[i] = i;
        const bool eight = (p.flags & h264kind::kTransform8x8) != 0;
        for (int q = 0; q < 4; ++q) {
            // A quadrant without its cbp bit counts as having no levels, so none may be set there.
            if (!(d.cbp & (1 << q)))
                continue;
            if (eight) {
                fill(d.levels.data() + 64 * q, all, 64, density);
            } else {
                for (int i = 0; i < 4; ++i) {
                    // Turns quadrant and position into the raster index of a 4x4 block: q = 3, i =
                    // 1 gives (2 + 0) * 4 + 2 + 1 = 11. With the 8x8 transform the 64 levels of a
                    // quadrant lie together instead.
                    const int block = (2 * (q / 2) + i / 2) * 4 + 2 * (q % 2) + i % 2;
                    fill(d.levels.data() + 16 * block, all, 16, chance(30) ? 0 : density);
                }
            }
        }
        static const int dc[4] = {0, 16, 32, 48};
        // From 16 up, both chroma components carry the first coefficient of their four blocks;
        // from 32 up also the other 15, which is why those positions start at all + 1.
        if (d.cbp >= 16)
            for (int base : {256, 320})
                fill(d.levels.data() + base, dc, 4, density);
        if (d.cbp >= 32)
            for (int base : {256, 320})
                for (int k = 0; k < 4; ++k)
                    fill(d.levels.data() + base + 16 * k, all + 1, 15, density);
        return d;
    }

private:
    std::mt19937 m_rng;
};

} // namespace

TEST(H264RoundTrip, RandomMacroblocksReadBackAsWritten)
{
    RandomMacroblocks random(20261212);
    const std::pair<int32_t, int32_t> sizes[] = {{16, 16}, {48, 32}, {176, 144}, {64, 48}, {352, 32}};
    int64_t macroblocks = 0;
    int picturesOfType[4] = {};
    for (int sequence = 0; macroblocks < 100000; ++sequence) {
        const auto [w, hgt] = sizes[sequence % 5];
        // Harness and writer both live through 12 pictures, so the state that one picture leaves
        // for the next has to stay in step on both sides.
        h264test::ParseHarness h(w, hgt, 1 << 20);
        h.ps.collectUserData = 1;
        h264kind::H264KindWriter writer;
        for (int picture = 0; picture < 12; ++picture) {
            h264kind::PictureParams p;
            p.type = picture == 0 ? h264kind::kI : std::array{h264kind::kI, h264kind::kP, h264kind::kB}[random.uniform(0, 2)];
            p.width = w;
            p.height = hgt;
            p.flags = random.uniform(0, 15) & (h264kind::kSixTap | h264kind::kFourTap | h264kind::kTransform8x8);
            p.quantiser = random.chance(50) ? random.uniform(-8, 23) : random.uniform(24, 39);
            p.groupSize = random.uniform(1, 3);
            p.bNumber = random.uniform(1, p.groupSize);
            ++picturesOfType[p.type];
            writer.beginPicture(p);
            const int32_t count = (w / 16) * (hgt / 16);
            for (int32_t mb = 0; mb < count; ++mb)
                writer.writeMacroblock(random.decide(p, mb));
            const std::vector<uint8_t> payload = writer.finishPicture();

            h.ps.groupSize = p.groupSize;
            h.ps.bNumber = p.bNumber;
            // Reset for each picture, because userBytes below also counts from 0.
            h.ps.userDataLength = 0;
            h.start(p.type, payload, p.flags, p.quantiser);
            int32_t userBytes = 0;
            for (int32_t mb = 0; mb < count; ++mb) {
                const h264kind::WrittenMacroblock& e = writer.written()[size_t(mb)];
                SCOPED_TRACE(::testing::Message() << "sequence " << sequence << " picture " << picture
                                                  << " type " << p.type << " macroblock " << mb);
                // The reader goes on where the last call stopped, so macroblocks must be parsed in
                // order, and one wrong length upsets those after it.
                ASSERT_EQ(h.parse(mb), e.result);
                ASSERT_EQ(h.mbInfo[size_t(mb)].kind, e.kind);
                ASSERT_EQ(h.mbInfo[size_t(mb)].codedMask, e.codedMask);
                ASSERT_EQ(h.ps.cbp, e.cbp);
                if (p.type != h264kind::kI) {
                    ASSERT_EQ(h.ps.direction, e.direction);
                }
                const size_t v = 2 * size_t(mb);
                if (p.type == h264kind::kB) {
                    ASSERT_EQ(h.bForward[v], e.forward[0]);
                    ASSERT_EQ(h.bForward[v + 1], e.forward[1]);
                    ASSERT_EQ(h.bBackward[v], e.backward[0]);
                    ASSERT_EQ(h.bBackward[v + 1], e.backward[1]);
                    ASSERT_EQ(h.directForward[v], e.directForward[0]);
                    ASSERT_EQ(h.directForward[v + 1], e.directForward[1]);
                    ASSERT_EQ(h.directBackward[v], e.directBackward[0]);
                    ASSERT_EQ(h.directBackward[v + 1], e.directBackward[1]);
                } else {
                    ASSERT_EQ(h.forward[v], e.forward[0]);
                    ASSERT_EQ(h.forward[v + 1], e.forward[1]);
                }
                const int32_t mbW = w / 16;
                for (int i = 0; i < 16; ++i) {
                    // The mode grid has one entry per 4x4 block and w / 4 per row. With w = 48,
                    // macroblock 4 (row 1, column 1) and i = 5 give (4 + 1) * 12 + 4 + 1 = 65.
                    const size_t at = size_t(((mb / mbW) * 4 + i / 4) * (w / 4) + (mb % mbW) * 4 + i % 4);
                    ASSERT_EQ(h.modes[at], e.modes[size_t(i)]) << "block " << i;
                }
                // With cbp 0 no levels belong to the macroblock, so the coefficient array is not
                // compared.
                if (e.cbp != 0) {
                    for (int i = 0; i < kCoefficientCount; ++i)
                        ASSERT_EQ(h.coefficients[size_t(i)], e.levels[size_t(i)]) << "level " << i;
                }
                if (e.hasUserData) {
                    ASSERT_GE(h.ps.userDataLength, userBytes + 4);
                    for (int i = 0; i < 4; ++i)
                        ASSERT_EQ(h.userData[size_t(userBytes + i)], e.userData[size_t(i)]);
                    userBytes += 4;
                }
                ASSERT_EQ(h.ps.userDataLength, userBytes);
                ++macroblocks;
            }
            // The whole payload was read: nothing is left but the byte-alignment bits.
            EXPECT_LE(ReaderBitPosition(&h.ps.reader), payload.size() * 8);
            // Fewer than 8 bits may remain: for a 10-byte payload the position must be 73 to 80.
            EXPECT_GT(ReaderBitPosition(&h.ps.reader) + 8, payload.size() * 8);
        }
    }
    // Makes sure that the random draws really covered P and B pictures.
    EXPECT_GT(picturesOfType[h264kind::kB], 50);
    EXPECT_GT(picturesOfType[h264kind::kP], 50);
}

}  // namespace h264_round_trip_test
