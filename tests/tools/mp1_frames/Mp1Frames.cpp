/*
 * Random allocations are drawn for the subbands while their cost in bits is counted against the
 * frame's size; then header, allocations, scale factors and samples go out through BitWriter in
 * that order and zeros fill the rest. One generator seeded from the parameters drives both steps,
 * so equal parameters give equal bytes.
 */
#include "Mp1Frames.h"

#include <random>

namespace oxtest {
namespace {

constexpr int kBitrates[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr int kRates[3] = {44100, 48000, 32000};

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    // Writes the low `bits` bits of value, highest first, and appends a byte when the previous one
    // is full. put(0xFFF, 12) on a fresh writer leaves FF F0 and m_bit at 4.
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit == 0)
                m_out.push_back(0);
            if ((value >> i) & 1)
                m_out.back() |= static_cast<uint8_t>(0x80 >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }

private:
    std::vector<uint8_t>& m_out;
    int m_bit = 0;
};

} // namespace

std::vector<uint8_t> makeMp1Stream(const Mp1StreamParams& p)
{
    std::mt19937 rng(p.seed);
    std::vector<uint8_t> out;
    const int nch = p.mode == 3 ? 1 : 2;
    // Subbands from bound up share allocation and samples between the channels; extension 1 gives
    // 8, and 32 means no sharing.
    const int bound = p.mode == 1 ? 4 * p.modeExtension + 4 : 32;
    const int rate = kRates[p.rateIndex];
    const int bitrate = kBitrates[p.bitrateIndex];
    long rest = 0;  // fractional slots carried from frame to frame
    for (int f = 0; f < p.frames; ++f) {
        // Slots of 4 bytes: 12000 x bitrate / rate, the remainder padded.
        rest += 12000L * bitrate % rate;
        int padding = 0;
        // At 44100 and 384 kbit/s a frame has 104 slots and 21600 left over: rest runs 21600,
        // 43200, then 64800, so the third frame is padded and 20700 stays.
        if (rest >= rate) {
            rest -= rate;
            padding = 1;
        }
        const int frameBytes = (12000 * bitrate / rate + padding) * 4;
        const int budget = frameBytes * 8 - 32 - (p.crc ? 16 : 0);

        int alloc[2][32] = {};
        int bits = 0;
        for (int sb = 0; sb < 32; ++sb)
            bits += sb < bound ? 4 * nch : 4;
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < nch; ++ch) {
                if (sb >= bound && ch == 1) {
                    alloc[1][sb] = alloc[0][sb];
                    if (alloc[0][sb])
                        bits += 6;
                    continue;
                }
                const int a = static_cast<int>(rng() % 15);
                // 6 bits of scale factor per channel and 12 samples of a + 1 bits: a = 3 in one
                // channel costs 54. A draw that does not fit leaves the allocation at 0.
                const int extra = a ? 6 * (sb >= bound ? nch : 1) + 12 * (a + 1) : 0;
                if (bits + extra <= budget) {
                    alloc[ch][sb] = a;
                    bits += extra;
                }
            }
        }

        const size_t start = out.size();
        BitWriter w(out);
        w.put(0xFFF, 12);
        w.put(1, 1);  // MPEG-1
        w.put(3, 2);  // layer I
        w.put(p.crc ? 0 : 1, 1);
        w.put(static_cast<uint32_t>(p.bitrateIndex), 4);
        w.put(static_cast<uint32_t>(p.rateIndex), 2);
        w.put(static_cast<uint32_t>(padding), 1);
        w.put(0, 1);
        w.put(static_cast<uint32_t>(p.mode), 2);
        w.put(static_cast<uint32_t>(p.modeExtension), 2);
        w.put(0, 4);
        if (p.crc)
            w.put(0, 16);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                w.put(static_cast<uint32_t>(alloc[ch][sb]), 4);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch)
                if (alloc[ch][sb])
                    w.put(rng() % 63, 6);
        for (int s = 0; s < 12; ++s)
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                    if (alloc[ch][sb]) {
                        const int nb = alloc[ch][sb] + 1;
                        // The all-ones code is reserved.
                        w.put(rng() % ((1u << nb) - 1), nb);
                    }
        out.resize(start + static_cast<size_t>(frameBytes), 0);
    }
    return out;
}

} // namespace oxtest
