#include "codecs/mpeg/MpegAudioFrame.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Bitrates in kbit/s by index 0..14: MPEG-1 layers I, II, III, then the lower
// sampling rates' layer I and layers II/III.
constexpr int16_t kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// Indexed by the header's rate code plus 3 for the lower rates: code 1 with lsf set gives entry 4,
// 24000 Hz.
constexpr int32_t kSampleRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// The synthesis window in 16.16 form; D[i] = kWindow[i] / 65536.
constexpr int32_t kWindow[512] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038, 74992, 74856, 74630, 74313, 73908, 73415, 72835, 72169, 71420, 70590, 69679, 68692, 67629, 66494, 65290,
    64019, 62684, 61289, 59838, 58333, 56778, 55178, 53534, 51853, 50137, 48390, 46617, 44821, 43006, 41176, 39336,
    37489, 35640, 33791, 31947, 30112, 28289, 26482, 24694, 22929, 21189, 19478, 17799, 16155, 14548, 12980, 11455,
    9975, 8540, 7154, 5818, 4533, 3300, 2122, 998, -70, -1082, -2037, -2935, -3776, -4561, -5288, -5959,
    6574, 7134, 7640, 8092, 8492, 8840, 9139, 9389, 9592, 9750, 9863, 9935, 9966, 9959, 9916, 9838,
    9727, 9585, 9416, 9219, 8998, 8755, 8491, 8209, 7910, 7597, 7271, 6935, 6589, 6237, 5879, 5517,
    5153, 4788, 4425, 4063, 3705, 3351, 3004, 2663, 2330, 2006, 1692, 1388, 1095, 814, 545, 288,
    45, -185, -402, -605, -794, -970, -1131, -1280, -1414, -1535, -1644, -1739, -1822, -1893, -1952, -2000,
    2037, 2063, 2080, 2087, 2085, 2075, 2057, 2032, 2001, 1962, 1919, 1870, 1817, 1759, 1698, 1634,
    1567, 1498, 1428, 1356, 1283, 1210, 1137, 1064, 991, 919, 848, 779, 711, 645, 581, 519,
    459, 401, 347, 294, 244, 197, 153, 111, 72, 36, 2, -29, -57, -83, -106, -127,
    -146, -163, -177, -189, -200, -208, -215, -221, -224, -227, -228, -228, -227, -225, -222, -218,
    213, 208, 202, 196, 190, 183, 176, 169, 161, 154, 147, 139, 132, 125, 117, 111,
    104, 97, 91, 85, 79, 73, 68, 63, 58, 53, 49, 45, 41, 38, 35, 31,
    29, 26, 24, 21, 19, 17, 16, 14, 13, 11, 10, 9, 8, 7, 7, 6,
    5, 5, 4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
};

// Layer II quantisation classes by their number of steps.
constexpr int32_t kClassLevels[17] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767,
                                      65535};
// Bits of one code: grouped classes (3, 5, 9 steps) carry three samples.
constexpr int8_t kClassBits[17] = {5, 7, 3, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The entries not listed are false, so only the classes of 3, 5 and 9 steps are grouped.
constexpr bool kClassGrouped[17] = {true, true, false, true};

// The classes a subband may use, by the rows the allocation tables share:
// each row lists its classes for allocation 1 .. 2^bits - 1.
struct AllocRow {
    int8_t bits;
    // Indexed by allocation minus 1. Short rows leave zeros at the end, which no allocation of
    // that row's width can reach: 2 bits give at most entry 2.
    int8_t classes[15];
};
constexpr AllocRow kRowA = {4, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
constexpr AllocRow kRowB = {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}};
constexpr AllocRow kRowC = {3, {0, 1, 2, 3, 4, 5, 16}};
constexpr AllocRow kRowD = {2, {0, 1, 16}};
constexpr AllocRow kRowE = {4, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
constexpr AllocRow kRowF = {3, {0, 1, 3, 4, 5, 6, 7}};
constexpr AllocRow kRowG = {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
constexpr AllocRow kRowH = {2, {0, 1, 3}};

// The allocation row of subband sb in table t (a, b, c, d, lower rates).
const AllocRow& AllocRowOf(int32_t table, int32_t sb)
{
    switch (table) {
    case 0:
    case 1:
        // Tables 0 and 1 share their rows and differ only in the subband limit, 27 or 30; tables 2
        // and 3 likewise with 8 or 12.
        return sb < 3 ? kRowA : sb < 11 ? kRowB : sb < 23 ? kRowC : kRowD;
    case 2:
    case 3:
        return sb < 2 ? kRowE : kRowF;
    default:
        return sb < 4 ? kRowG : sb < 11 ? kRowF : kRowH;
    }
}

// Indexed by allocation table; subbands from the limit upwards carry no data.
constexpr int32_t kSubbandLimits[5] = {27, 30, 8, 12, 30};

// Process-wide tables, written once on first use.
struct Tables {
    float cosines[64][32];   // matrixing: cos((16 + i)(2k + 1) pi / 64)
    // The matrix rows 0..16 and 33..48 by subband: column c < 17 is row c,
    // 17..19 stay zero, 20..35 are rows 33..48.
    float matrix[32][36] = {};
    float window[512];       // scaled to 16-bit output
    // Index 0 gives 2, index 3 gives 1, and every three steps halve the value.
    float scale[64];         // 2^(1 - i / 3); index 63 gives 0
    float classFactor[17][64];  // scale / steps, the dequantisation product
    // The three steps of each grouped code of 3, 5 and 9 steps.
    uint8_t groups3[32][3];
    uint8_t groups5[128][3];
    // The group tables cover every code the bit width can hold, 1024 for 10 bits, although three
    // samples of 9 steps need only 729. A damaged stream therefore cannot index past the end.
    uint8_t groups9[1024][3];
    // The order matters: matrix is copied from cosines, and classFactor is computed from scale.
    Tables()
    {
        for (int i = 0; i < 64; ++i)
            for (int k = 0; k < 32; ++k)
                cosines[i][k] = static_cast<float>(std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64.0));
        for (int k = 0; k < 32; ++k) {
            for (int i = 0; i <= 16; ++i)
                matrix[k][i] = cosines[i][k];
            for (int i = 33; i <= 48; ++i)
                matrix[k][i - 13] = cosines[i][k];
        }
        for (int i = 0; i < 512; ++i)
            window[i] = static_cast<float>(kWindow[i] * (32768.0 / 65536.0));
        for (int i = 0; i < 63; ++i)
            scale[i] = static_cast<float>(std::pow(2.0, 1.0 - i / 3.0));
        scale[63] = 0.0f;
        for (int c = 0; c < 17; ++c)
            for (int i = 0; i < 64; ++i)
                classFactor[c][i] = static_cast<float>(scale[i] / static_cast<double>(kClassLevels[c]));
        // Takes a code apart as three base-n digits, lowest first. Code 14 with n = 3 gives 2, 1,
        // 1.
        const auto split = [](uint8_t (*groups)[3], int32_t codes, int32_t n) {
            for (int32_t code = 0; code < codes; ++code)
                for (int32_t k = 0, rest = code; k < 3; ++k, rest /= n)
                    groups[code][k] = static_cast<uint8_t>(rest % n);
        };
        split(groups3, 32, 3);
        split(groups5, 128, 5);
        split(groups9, 1024, 9);
    }
};

const Tables& GetTables()
{
    // The language runs a local static's constructor once, even when several threads arrive
    // together.
    static const Tables tables;
    return tables;
}

// Reads the frame body most significant bit first; zeros past the end.
class BitReader {
public:
    BitReader(const uint8_t* data, int32_t bytes) : m_data(data), m_end(data + bytes) {}
    // n bits, 0 to 24.
    uint32_t Get(int n)
    {
        // Tops the cache up a byte at a time. At most 23 bits are waiting when a byte is added, so
        // the unread bits never exceed 31.
        while (m_count < n) {
            // Feeding zeros lets a truncated frame decode to its end without reading outside the
            // body.
            m_cache = (m_cache << 8) | (m_data < m_end ? *m_data++ : 0u);
            m_count += 8;
        }
        m_count -= n;
        // Bits already handed out stay above m_count and are masked off; n = 0 gives a zero mask
        // and the result 0.
        return static_cast<uint32_t>(m_cache >> m_count) & ((1u << n) - 1);
    }

private:
    const uint8_t* m_data;
    const uint8_t* m_end;
    uint64_t m_cache = 0;
    int m_count = 0;
};

// The filter-bank sum as a 16-bit sample (see MpaToSample).
inline int16_t ToSample(float sum)
{
    // The negated test is also true for NaN, which becomes silence; other values caught here
    // saturate at 32767.
    if (!(sum < 32767.0f))
        return sum != sum ? 0 : 32767;
    // Clamped before the cast, since converting an out-of-range float to an integer is undefined.
    if (sum <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(sum);  // truncation toward zero
}

// Runs one row of 32 subband samples of one channel through the filter bank
// into 32 output samples spaced `step` apart. Each sum adds its terms in the
// same order as the direct formulas; the loops run across independent sums
// so they vectorise.
void Synthesize(const float* subbands, float* v, int32_t offset, int16_t* out, int step)
{
    const Tables& t = GetTables();
    // The matrix rows mirror: V[32 - i] = -V[i] and V[96 - i] = V[i], so
    // rows 0..16 and 33..48 are enough.
    float acc[36] = {};
    // Subbands are the outer loop, so each accumulator adds its 32 products in subband order.
    for (int k = 0; k < 32; ++k) {
        const float x = subbands[k];
        const float* c = t.matrix[k];
#pragma GCC unroll 36
        for (int i = 0; i < 36; ++i)
            acc[i] += c[i] * x;
    }
    // offset is a multiple of 64, so the 64 new values do not wrap.
    float* row = v + offset;
    for (int i = 0; i <= 16; ++i)
        row[i] = acc[i];
    // Fills rows 17 to 32 with the sign turned: row 17 comes from 15 and row 32 from 0. Row 16 is
    // its own mirror and is left alone.
    for (int i = 0; i < 16; ++i)
        row[32 - i] = -acc[i];
    for (int i = 33; i <= 48; ++i)
        row[i] = acc[i - 13];
    // Fills rows 49 to 63: 33 goes to 63 and 47 to 49. Row 48 would map onto itself.
    for (int i = 33; i < 48; ++i)
        row[96 - i] = acc[i - 13];
    // Each block of 32 starts at a multiple of 32 and does not wrap either.
    float sums[32] = {};
    for (int i = 0; i < 8; ++i) {
        // v is a ring of 1024 values, and the mask wraps the block start. With offset 960 and i =
        // 1, a starts at 64 and b at 160.
        const float* a = v + ((offset + i * 128) & 1023);
        const float* b = v + ((offset + i * 128 + 96) & 1023);
        const float* wa = t.window + i * 64;
        // Each step takes 64 window values, the first 32 for block a and the next 32 for block b.
        const float* wb = wa + 32;
#pragma GCC unroll 32
        for (int j = 0; j < 32; ++j) {
            sums[j] += a[j] * wa[j];
            sums[j] += b[j] * wb[j];
        }
    }
    // With step equal to the channel count and out shifted by the channel, the channels
    // interleave.
    for (int j = 0; j < 32; ++j)
        out[j * step] = ToSample(sums[j]);
}

// Filters one row for every channel and writes 32 samples per channel.
void SynthesizeRow(float rows[2][32], int32_t channels, MpaSynthesis* s, int16_t* out)
{
    // Moves back one 64-value slot, from 0 to 960, so the new row replaces the oldest. The
    // channels share the offset, so it moves once per row and not once per channel.
    s->offset = (s->offset - 64) & 1023;
    for (int ch = 0; ch < channels; ++ch)
        Synthesize(rows[ch], s->v[ch], s->offset, out + ch, channels);
}

int32_t DecodeLayer1(const MpaHeader& h, BitReader& br, MpaSynthesis* s, int16_t* out)
{
    const Tables& t = GetTables();
    const int32_t nch = h.channels;
    // In joint stereo the extension 0 to 3 puts the bound at subband 4, 8, 12 or 16. Otherwise it
    // is 32 and nothing is shared.
    const int32_t bound = nch == 2 && h.mode == 1 ? 4 * h.modeExtension + 4 : 32;
    uint8_t alloc[2][32] = {};
    uint8_t sf[2][32] = {};
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < nch; ++ch)
                alloc[ch][sb] = static_cast<uint8_t>(br.Get(4));
        } else {
            alloc[0][sb] = alloc[1][sb] = static_cast<uint8_t>(br.Get(4));
        }
    }
    // Scale factors follow all the allocations in the stream, so this needs its own pass. They
    // stay separate per channel even above the bound.
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb])
                sf[ch][sb] = static_cast<uint8_t>(br.Get(6));
    float rows[2][32];
    for (int s12 = 0; s12 < 12; ++s12) {
        for (int sb = 0; sb < 32; ++sb) {
            // Declared outside the channel loop so that channel 1 can reuse the code read for
            // channel 0.
            int32_t code = 0;
            for (int ch = 0; ch < nch; ++ch) {
                const int a = alloc[ch][sb];
                // Allocation 15 is forbidden: the subband stays silent.
                if (a == 0 || a == 15) {
                    rows[ch][sb] = 0.0f;
                    continue;
                }
                // Allocation a means a + 1 bits per sample, so 2 to 15 bits.
                const int nb = a + 1;
                const int32_t steps = (1 << nb) - 1;
                // Above the bound both channels share one sample.
                if (ch == 0 || sb < bound)
                    code = static_cast<int32_t>(br.Get(nb));
                // Centres the code around zero. With a = 1 there are 3 steps, and codes 0, 1 and 2
                // give -2/3, 0 and 2/3 before scaling.
                rows[ch][sb] = static_cast<float>(2 * code - (steps - 1)) / static_cast<float>(steps)
                               * t.scale[sf[ch][sb]];
            }
        }
        SynthesizeRow(rows, nch, s, out + s12 * 32 * nch);
    }
    // Bytes written: 12 rows of 32 samples, two bytes each, so 1536 for stereo.
    return 384 * nch * 2;
}

int32_t DecodeLayer2(const MpaHeader& h, BitReader& br, MpaSynthesis* s, int16_t* out)
{
    const Tables& t = GetTables();
    const int32_t nch = h.channels;
    const int32_t limit = h.subbandLimit;
    int32_t bound = nch == 2 && h.mode == 1 ? 4 * h.modeExtension + 4 : limit;
    // A joint bound may exceed the table's limit: extension 3 gives 16, but table 2 ends at
    // subband 8.
    if (bound > limit)
        bound = limit;
    int8_t cls[2][32];  // class per subband, -1 when not transmitted
    uint8_t scfsi[2][32] = {};
    uint8_t sf[2][32][3] = {};
    // Covers all 32 subbands, because those above the limit are never assigned but are still
    // looked up when the samples are read.
    for (int sb = 0; sb < 32; ++sb)
        cls[0][sb] = cls[1][sb] = -1;
    for (int sb = 0; sb < limit; ++sb) {
        const AllocRow& row = AllocRowOf(h.allocTable, sb);
        if (sb < bound) {
            for (int ch = 0; ch < nch; ++ch) {
                const uint32_t a = br.Get(row.bits);
                cls[ch][sb] = a ? row.classes[a - 1] : -1;
            }
        } else {
            const uint32_t a = br.Get(row.bits);
            // Above the bound one allocation serves both channels, while selection codes and scale
            // factors remain per channel.
            cls[0][sb] = cls[1][sb] = a ? row.classes[a - 1] : -1;
        }
    }
    // Allocations, selection codes and scale factors lie in the stream as three separate blocks,
    // so the passes cannot be merged.
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (cls[ch][sb] >= 0)
                scfsi[ch][sb] = static_cast<uint8_t>(br.Get(2));
    for (int sb = 0; sb < limit; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            if (cls[ch][sb] < 0)
                continue;
            uint8_t* f = sf[ch][sb];
            // The selection code says which thirds of the frame share a scale factor: 0 none, 1
            // the first two, 2 all three, 3 the last two.
            switch (scfsi[ch][sb]) {
            case 0:
                f[0] = static_cast<uint8_t>(br.Get(6));
                f[1] = static_cast<uint8_t>(br.Get(6));
                f[2] = static_cast<uint8_t>(br.Get(6));
                break;
            case 1:
                f[0] = f[1] = static_cast<uint8_t>(br.Get(6));
                f[2] = static_cast<uint8_t>(br.Get(6));
                break;
            case 2:
                f[0] = f[1] = f[2] = static_cast<uint8_t>(br.Get(6));
                break;
            default:
                f[0] = static_cast<uint8_t>(br.Get(6));
                f[1] = f[2] = static_cast<uint8_t>(br.Get(6));
                break;
            }
        }
    }
    float rows[3][2][32];
    for (int gr = 0; gr < 12; ++gr) {
        // Twelve groups of three rows fall into three parts of four, each with its own scale
        // factor: groups 4 to 7 use f[1].
        const int part = gr / 4;
        for (int sb = 0; sb < 32; ++sb) {
            int32_t codes[2][3] = {};
            for (int ch = 0; ch < nch; ++ch) {
                const int c = cls[ch][sb];
                if (sb >= limit || c < 0) {
                    rows[0][ch][sb] = rows[1][ch][sb] = rows[2][ch][sb] = 0.0f;
                    continue;
                }
                // A shared subband holds one set of codes. Channel 1 reads no bits but applies its
                // own scale factor below, so the two channels can differ in loudness. Channel 0
                // has already filled codes[0], since both have the same class.
                if (sb >= bound && ch == 1) {
                    codes[1][0] = codes[0][0];
                    codes[1][1] = codes[0][1];
                    codes[1][2] = codes[0][2];
                } else if (kClassGrouped[c]) {
                    // One code carries all three samples: 5 bits for three 3-step values.
                    const uint32_t code = br.Get(kClassBits[c]);
                    const uint8_t* g = c == 0 ? t.groups3[code] : c == 1 ? t.groups5[code] : t.groups9[code];
                    for (int k = 0; k < 3; ++k)
                        codes[ch][k] = g[k];
                } else {
                    for (int k = 0; k < 3; ++k)
                        codes[ch][k] = static_cast<int32_t>(br.Get(kClassBits[c]));
                }
                const int32_t n = kClassLevels[c];
                const float factor = t.classFactor[c][sf[ch][sb][part]];
                // Centres the code as in layer I, with the division by the steps already in
                // factor: for n = 3, codes 0, 1 and 2 give -2, 0 and 2 times factor.
                for (int k = 0; k < 3; ++k)
                    rows[k][ch][sb] = static_cast<float>(2 * codes[ch][k] - (n - 1)) * factor;
            }
        }
        // Rows go out in time order, three per group: group 11 with k = 2 is row 35, the last.
        for (int k = 0; k < 3; ++k)
            SynthesizeRow(rows[k], nch, s, out + (gr * 3 + k) * 32 * nch);
    }
    // Bytes written: 36 rows of 32 samples, so 4608 for stereo.
    return 1152 * nch * 2;
}

} // namespace

int32_t MpaBitrate(int32_t lsf, int32_t layer, int32_t index)
{
    // Index 0 names no fixed bitrate and 15 is forbidden; both give 0, as does an unknown layer.
    if (index <= 0 || index >= 15 || layer < 1 || layer > 3)
        return 0;
    int row;
    if (!lsf)
        row = layer - 1;
    else
        row = layer == kMpaLayer1 ? 3 : 4;
    return kBitrates[row][index];
}

bool ParseMpaHeader(uint32_t word, MpaHeader* h)
{
    if ((word >> 20) != 0xFFF)
        return false;
    // Filled locally and copied out only at the end, so a rejected word leaves *h untouched.
    MpaHeader r;
    // The bit is set for MPEG-1, so lsf is its inverse.
    r.lsf = (word & (1u << 19)) ? 0 : 1;
    r.mpeg25 = 0;
    // The field counts backwards: 3 is layer I, 2 is II, 1 is III, and the reserved 0 becomes 4,
    // which is rejected below.
    r.layer = 4 - static_cast<int32_t>((word >> 17) & 3);
    // Inverted too: a clear bit means that a check word follows the header.
    r.crc = (word & (1u << 16)) ? 0 : 1;
    r.bitrateIndex = static_cast<int32_t>((word >> 12) & 15);
    const int32_t rateCode = static_cast<int32_t>((word >> 10) & 3);
    r.padding = static_cast<int32_t>((word >> 9) & 1);
    r.privateBit = static_cast<int32_t>((word >> 8) & 1);
    r.mode = static_cast<int32_t>((word >> 6) & 3);
    r.modeExtension = static_cast<int32_t>((word >> 4) & 3);
    r.copyright = static_cast<int32_t>((word >> 3) & 1);
    r.original = static_cast<int32_t>((word >> 2) & 1);
    r.emphasis = static_cast<int32_t>(word & 3);
    // Reserved values are refused, which also weeds out chance sync patterns in a byte-wise
    // search.
    if (rateCode == 3 || r.layer == 4 || r.bitrateIndex == 0 || r.bitrateIndex == 15)
        return false;
    r.rateIndex = rateCode + 3 * r.lsf;
    r.sampleRate = kSampleRates[r.rateIndex];
    r.channels = r.mode == 3 ? 1 : 2;
    const int32_t bitrate = MpaBitrate(r.lsf, r.layer, r.bitrateIndex);
    if (r.layer == kMpaLayer1)
        r.frameBytes = (12000 * bitrate / r.sampleRate + r.padding) * 4 - 4;
    else if (r.layer == kMpaLayer2)
        r.frameBytes = 144000 * bitrate / r.sampleRate + r.padding - 4;
    else
        r.frameBytes = 144000 * bitrate / (r.sampleRate << r.lsf) + r.padding - 4;
    if (r.frameBytes <= 0)
        return false;
    if (r.layer == kMpaLayer2) {
        if (r.lsf) {
            r.allocTable = 4;
        } else {
            // The table depends on the rate per channel: 192 kbit/s stereo is 96 each, which
            // selects table 1 at 44100 Hz but table 0 at 48000 Hz. The last branch is left for
            // 32000 Hz at 48 kbit/s or less.
            const int32_t perChannel = bitrate / r.channels;
            if ((r.sampleRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80))
                r.allocTable = 0;
            else if (r.sampleRate != 48000 && perChannel >= 96)
                r.allocTable = 1;
            else if (r.sampleRate != 32000 && perChannel <= 48)
                r.allocTable = 2;
            else
                r.allocTable = 3;
        }
        r.subbandLimit = kSubbandLimits[r.allocTable];
    }
    // Not capped at the subband limit; DecodeLayer2 works out its own bound with the cap.
    r.jointBound = r.mode == 1 ? 4 * r.modeExtension + 4 : (r.layer == kMpaLayer2 ? r.subbandLimit : 32);
    *h = r;
    return true;
}

int32_t FindLayer2Header(const uint8_t* bytes, int32_t length, MpaHeader* header)
{
    // Stops while four bytes remain, so the word below never reads past the end.
    for (int32_t i = 0; i + 4 <= length; ++i) {
        if (bytes[i] != 0xFF)
            continue;
        const uint32_t word = (static_cast<uint32_t>(bytes[i]) << 24) | (static_cast<uint32_t>(bytes[i + 1]) << 16)
                              | (static_cast<uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
        MpaHeader h;
        // Other layers are skipped as well, and *header is written only on a match.
        if (ParseMpaHeader(word, &h) && h.layer == kMpaLayer2) {
            *header = h;
            return i;
        }
    }
    return -1;
}

int32_t RawLayer2FrameLength(const uint8_t* bytes, int32_t length)
{
    static constexpr int32_t kRates[4] = {44100, 48000, 32000, -1};
    // The length is tested before any byte is read. The mask ignores the check-word bit, so 0xFC
    // and 0xFD both pass as MPEG-1 layer II.
    if (length < 3 || bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xFC)
        return 0;
    const int32_t index = bytes[2] >> 4;
    // Distinct from the 0 above: -1 means the sync matched but the header gives no usable length.
    if (index == 0 || index == 15)
        return -1;
    const int32_t rate = kRates[(bytes[2] >> 2) & 3];
    if (rate < 0)
        return -1;
    const int32_t bitrate = MpaBitrate(0, kMpaLayer2, index) * 1000;
    // The whole frame, header included, unlike frameBytes. A third byte of 0xA4 means 192 kbit/s,
    // 48000 Hz and no padding, so 576.
    return 144 * bitrate / rate + ((bytes[2] >> 1) & 1);
}

int16_t MpaToSample(float sum)
{
    return ToSample(sum);
}

void MpaSynthesis::Clear()
{
    // v holds the past rows that still sound in the next output; clearing it stops them from
    // leaking into unrelated data.
    std::memset(v, 0, sizeof(v));
    offset = 0;
}

int32_t DecodeMpaFrame(const MpaHeader& header, const uint8_t* body, int32_t bodyBytes, MpaSynthesis* synthesis,
                       int16_t* out)
{
    // A negative length becomes an empty body. It reads as zeros, so every allocation is 0 and no
    // new sound enters the filter.
    BitReader br(body, bodyBytes > 0 ? bodyBytes : 0);
    if (header.layer == kMpaLayer1)
        return DecodeLayer1(header, br, synthesis, out);
    if (header.layer == kMpaLayer2)
        return DecodeLayer2(header, br, synthesis, out);
    // Layers without a decoder here write nothing and leave the filter state as it was.
    return -1;
}
