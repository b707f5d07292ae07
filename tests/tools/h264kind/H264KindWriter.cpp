#include "tools/h264kind/H264KindWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace h264kind {

namespace {

// The pair and context tables, kept in the form they are published in and parsed once.
const char* const kPairText =
    "0: (0, 0), 1: (1, 0), 2: (0, 1), 3: (0, 2), 4: (1, 1), 5: (2, 0), 6: (3, 0), 7: (2, 1), "
    "8: (1, 2), 9: (0, 3), 10: (0, 4), 11: (1, 3), 12: (2, 2), 13: (3, 1), 14: (4, 0), 15: (5, 0), "
    "16: (4, 1), 17: (3, 2), 18: (2, 3), 19: (1, 4), 20: (0, 5), 21: (1, 5), 22: (2, 4), 23: (3, 3), "
    "24: (4, 2), 25: (5, 1), 26: (5, 2), 27: (4, 3), 28: (3, 4), 29: (2, 5), 30: (3, 5), 31: (4, 4), "
    "32: (5, 3), 33: (5, 4), 34: (4, 5), 35: (5, 5)";

// One row per mode above, -1 to 5, named by its first number; the seven groups after it stand for
// the mode on the left, -1 to 5. A group lists modes by rank, and zeros fill it up where fewer
// than six can be coded: above -1 and left 4 gives 4, 0, 5.
const char* const kContextText[7] = {
    "| -1 | 0 0 0 0 0 0 | 0 4 5 0 0 0 | 0 4 5 0 0 0 | 0 4 5 0 0 0 | 0 4 5 0 0 0 | 4 0 5 0 0 0 | 5 0 4 0 0 0 |",
    "| 0 | 0 2 1 0 0 0 | 0 4 1 3 5 2 | 0 1 4 3 2 5 | 0 1 2 3 4 5 | 3 0 4 1 5 2 | 4 0 3 5 1 2 | 5 4 0 3 1 2 |",
    "| 1 | 1 0 2 0 0 0 | 1 0 4 3 2 5 | 1 0 2 4 3 5 | 1 0 2 3 4 5 | 3 1 0 4 2 5 | 4 0 1 5 3 2 | 0 1 5 4 3 2 |",
    "| 2 | 2 0 1 0 0 0 | 2 3 0 4 1 5 | 2 0 3 1 4 5 | 2 1 0 3 4 5 | 2 3 1 0 5 4 | 2 4 0 3 5 1 | 2 0 1 4 5 3 |",
    "| 3 | 0 1 2 0 0 0 | 3 0 4 2 1 5 | 0 3 2 1 4 5 | 3 0 2 1 4 5 | 3 0 4 2 1 5 | 4 3 0 5 1 2 | 5 3 0 4 1 2 |",
    "| 4 | 0 1 2 0 0 0 | 0 4 3 1 5 2 | 0 4 1 3 2 5 | 0 4 2 1 3 5 | 4 0 3 5 1 2 | 4 0 3 5 1 2 | 4 5 0 3 1 2 |",
    "| 5 | 0 1 2 0 0 0 | 0 4 3 5 1 2 | 0 1 4 3 5 2 | 0 1 3 2 4 5 | 3 0 5 4 1 2 | 4 0 5 3 1 2 | 5 0 4 1 3 2 |",
};

struct ModeTables {
    int pair[36][2];
    int context[7][7][6]; // [above + 1][left + 1][rank]
    ModeTables()
    {
        const char* s = kPairText;
        for (int i = 0; i < 36; ++i) {
            int n, a, b, used;
            // The three numbers must be there and the entry must carry its own index, so a damaged
            // or reordered table stops the program instead of giving wrong codes.
            if (std::sscanf(s, " %d: (%d, %d),%n", &n, &a, &b, &used) < 3 || n != i)
                std::abort();
            pair[i][0] = a;
            pair[i][1] = b;
            s += used;
        }
        for (int row = 0; row < 7; ++row) {
            std::string text = kContextText[row];
            std::replace(text.begin(), text.end(), '|', ' ');
            const char* t = text.c_str();
            int head, used;
            // The row label is read just to step over it; rows are taken in the order they stand
            // in.
            std::sscanf(t, " %d%n", &head, &used);
            t += used;
            for (int col = 0; col < 7; ++col)
                for (int k = 0; k < 6; ++k) {
                    std::sscanf(t, " %d%n", &context[row][col][k], &used);
                    t += used;
                }
        }
    }
};

const ModeTables& Tables()
{
    // A function-local static is built on the first call, so the texts are parsed once, when a
    // mode is first needed.
    static const ModeTables tables;
    return tables;
}

// Coded block pattern columns (intra, inter) by code number, for 4:2:0 chroma.
const uint8_t kCbp[48][2] = {
    {47, 0},  {31, 16}, {15, 1},  {0, 2},   {23, 4},  {27, 8},  {29, 32}, {30, 3},  {7, 5},   {11, 10},
    {13, 12}, {14, 15}, {39, 47}, {43, 7},  {45, 11}, {46, 13}, {16, 14}, {3, 6},   {5, 9},   {10, 31},
    {12, 35}, {19, 37}, {21, 42}, {26, 44}, {28, 33}, {35, 34}, {37, 36}, {42, 40}, {44, 39}, {1, 43},
    {2, 45},  {4, 46},  {8, 17},  {17, 18}, {18, 20}, {20, 24}, {24, 19}, {6, 21},  {9, 26},  {22, 28},
    {25, 23}, {32, 27}, {33, 29}, {34, 30}, {36, 22}, {40, 25}, {38, 38}, {41, 41},
};

// Scans as (row, column) lists.
const uint8_t kZigzag4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Positions are 8 x row + column. Without the double scan, a block is split into four lists that
// take every fourth entry: list 1 begins with positions 1, 2, 24, 11.
const uint8_t kZigzag8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// The first eight entries form one list and the last eight a second one, each with its own end and
// its own run count.
const int kDouble4[16][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3},
                             {1, 0}, {2, 0}, {1, 1}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
// Four sets of two eight-entry lists. Together they visit each of the 64 positions exactly once,
// which must stay so or levels would be lost or written twice.
const int kDouble8[4][16][2] = {
    {{0, 0}, {1, 2}, {0, 5}, {1, 5}, {2, 5}, {2, 6}, {4, 5}, {5, 6},
     {1, 0}, {3, 0}, {4, 1}, {4, 2}, {6, 1}, {5, 3}, {7, 3}, {7, 4}},
    {{0, 1}, {2, 2}, {1, 4}, {0, 6}, {3, 4}, {1, 7}, {4, 6}, {6, 6},
     {2, 0}, {4, 0}, {5, 0}, {3, 3}, {7, 0}, {5, 4}, {6, 4}, {7, 5}},
    {{0, 2}, {1, 3}, {2, 3}, {0, 7}, {4, 4}, {2, 7}, {3, 7}, {5, 7},
     {1, 1}, {3, 1}, {6, 0}, {4, 3}, {7, 1}, {6, 3}, {5, 5}, {7, 6}},
    {{0, 3}, {0, 4}, {2, 4}, {1, 6}, {3, 5}, {3, 6}, {4, 7}, {6, 7},
     {2, 1}, {3, 2}, {5, 1}, {5, 2}, {6, 2}, {7, 2}, {6, 5}, {7, 7}},
};

// Short codes as (level, run) by code length and info / 2.
const int kSingleShort[4][8][2] = {
    {{1, 0}},
    {{1, 1}, {1, 2}},
    {{2, 0}, {1, 3}, {1, 4}, {1, 5}},
    {{3, 0}, {2, 1}, {2, 2}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {4, 0}},
};
const int kDoubleShort[4][8][2] = {
    {{1, 0}},
    {{1, 1}, {2, 0}},
    {{1, 2}, {3, 0}, {4, 0}, {5, 0}},
    {{1, 3}, {1, 4}, {2, 1}, {3, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}},
};
const int kChromaShort[2][2][2] = {{{1, 0}}, {{2, 0}, {1, 1}}};
// For each run, the largest magnitude that the matching short table holds, or 0 if it has none.
// The long codes start right above it, so these three rows must change together with the short
// tables.
const int kT1[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
const int kT2[8] = {9, 3, 1, 1, 1, 0, 0, 0};
const int kT3[4] = {2, 1, 0, 0};

// Gives -1 for 0; 5 gives 2.
int FloorLog2(uint32_t v)
{
    int n = -1;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

} // namespace

void AppendFrame(std::vector<uint8_t>* group, const FrameHeaderFields& h, const std::vector<uint8_t>& payload)
{
    // Writes the low byte first. The fields below add up to the 20 bytes of the header: 2 + 2 + 4
    // + 4 + 1 + 1 + 2 + 4.
    auto put = [group](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            group->push_back(uint8_t(v >> (8 * i)));
    };
    put(uint32_t(h.type), 2);
    put(h.bytes23, 2);
    put(h.firstFieldLength, 4);
    put(uint32_t(h.flags), 4);
    put(uint8_t(h.quantiser), 1);
    put(uint8_t(h.filterMode), 1);
    put(0, 2);
    put(uint32_t(payload.size()), 4);
    group->insert(group->end(), payload.begin(), payload.end());
}

// Writes the lowest `count` bits of `bits`, highest first, and fills each byte from its top bit:
// put(5, 3) on an empty writer leaves 0xA0. A count of 0 writes nothing.
void BitWriter::put(uint32_t bits, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if ((bits >> i) & 1u)
            m_bytes.back() |= uint8_t(0x80u >> (m_bits % 8));
        ++m_bits;
    }
}

// A code is `zeros` zero bits, a 1, and `zeros` bits of info, 2 x zeros + 1 bits in all. Info must
// fit its field, as higher bits are dropped: code(2, 1) gives 00101.
void BitWriter::code(int zeros, uint32_t info)
{
    put(0, zeros);
    put(1, 1);
    put(info, zeros);
}

// Exp-Golomb: the number of zeros comes from value + 1, and info is what remains below its top
// bit. For 4, value + 1 is 5, so z = 2 and info = 1.
void BitWriter::ue(uint32_t value)
{
    const int z = FloorLog2(value + 1);
    code(z, value + 1 - (1u << z));
}

// Positive values take the odd numbers and the others the even ones: 0, 1, -1, 2, -2 become 0, 1,
// 2, 3, 4.
void BitWriter::se(int32_t value)
{
    ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * value));
}

void BitWriter::alignZero()
{
    while (m_bits % 8)
        put(0, 1);
}

void BitWriter::clear()
{
    // Both must be reset together, since put() decides from the bit count whether to append a
    // byte.
    m_bytes.clear();
    m_bits = 0;
}

// Finds the code of a level that follows `run` zeros, and returns false, with the outputs
// untouched, if there is none. Example for the single mapping: level -7 after run 2 is not in the
// short table; e = 7 - 2 = 5, so z = 5 + 2 = 7, high = 5 - 4 = 1 and info = 32 + 4 + 1 = 37.
bool EncodeLevelRun(Mapping mapping, int32_t level, int32_t run, int* zeros, uint32_t* info)
{
    if (level == 0 || run < 0)
        return false;
    const uint32_t sign = level < 0 ? 1u : 0u;
    const int32_t magnitude = std::abs(level);
    // Short codes first.
    const int shortZeros = mapping == Mapping::ChromaDc ? 2 : 4;
    // With z zeros, info has z bits: the lowest is the sign and the rest picks one of 2^(z - 1)
    // entries, which is why k stops there and the zero filling of the tables is not reached.
    for (int z = 1; z <= shortZeros; ++z)
        for (int k = 0; k < (1 << (z - 1)); ++k) {
            const int* e = mapping == Mapping::Single   ? kSingleShort[z - 1][k]
                           : mapping == Mapping::Double ? kDoubleShort[z - 1][k]
                                                        : kChromaShort[z - 1][k];
            if (e[0] == magnitude && e[1] == run) {
                *zeros = z;
                *info = uint32_t(2 * k) | sign;
                return true;
            }
        }
    // Long codes: level = base[run] + info / 2^(s) + 2^(z - z0) (- 1 for the double mapping).
    int runBits, lowBits, z0, bias;
    const int* base;
    if (mapping == Mapping::Single) {
        runBits = 4, lowBits = 5, z0 = 5, bias = 0, base = kT1;
    } else if (mapping == Mapping::Double) {
        runBits = 3, lowBits = 4, z0 = 4, bias = 1, base = kT2;
    } else {
        runBits = 2, lowBits = 3, z0 = 3, bias = 0, base = kT3;
    }
    // The run must fit its field in info: below 16 for single, 8 for double and 4 for chroma DC.
    if (run >= (1 << runBits))
        return false;
    const int32_t e = magnitude - base[run] + bias; // = info / 2^lowBits + 2^(z - z0)
    if (e < 1)
        return false;
    const int z = z0 + FloorLog2(uint32_t(e));
    // Lengths up to shortZeros belong to the short table, so a long code there would clash with
    // another pair. The upper limit keeps info within 16 bits.
    if (z <= shortZeros || z > 16)
        return false;
    // high takes z - z0 bits. As lowBits equals z0 in all three mappings, high, run and sign fill
    // the z bits of info exactly.
    const uint32_t high = uint32_t(e - (1 << (z - z0)));
    *zeros = z;
    *info = (high << lowBits) | (uint32_t(run) << 1) | sign;
    return true;
}

// Returns the row whose column holds cbp, or -1 if there is none. The same pattern has different
// codes by kind: 0 is code 0 for inter and code 3 for intra.
int CbpCode(int cbp, bool intra)
{
    for (int k = 0; k < 48; ++k)
        if (kCbp[k][intra ? 0 : 1] == cbp)
            return k;
    return -1;
}

// Lists the modes that can follow these neighbours, best rank first. The filling zeros of a
// context fall away as duplicates. Both arguments must lie between -1 and 5.
std::vector<int8_t> H264KindWriter::CodableModes(int8_t above, int8_t left)
{
    std::vector<int8_t> modes;
    for (int r = 0; r < 6; ++r) {
        const int8_t m = int8_t(Tables().context[above + 1][left + 1][r]);
        if (std::find(modes.begin(), modes.end(), m) == modes.end())
            modes.push_back(m);
    }
    return modes;
}

void H264KindWriter::beginPicture(const PictureParams& params)
{
    m_p = params;
    // Whole macroblocks only: a remainder below 16 samples is dropped, so 136 lines give 8 rows.
    m_mbW = params.width / 16;
    m_mbH = params.height / 16;
    const size_t count = size_t(m_mbW) * size_t(m_mbH);
    m_next = 0;
    m_pendingSkips = 0;
    m_bits.clear();
    m_written.clear();
    m_pVectors.assign(count, Vec{});
    m_bForward.assign(count, Vec{});
    m_bBackward.assign(count, Vec{});
    // Macroblocks that write no modes keep 0 here, so an intra neighbour sees them as mode 0,
    // while a place outside the picture reads as -1.
    m_modes.assign(count * 16, 0);
    // Kept from picture to picture on purpose, as B pictures need the vectors of the anchor before
    // them; a change of size starts them again at zero.
    if (m_anchorVectors.size() != count)
        m_anchorVectors.assign(count, {0, 0});
}

// Predicts from the left, above and above-right neighbours; the last column uses above-left
// instead, because nothing lies to its right. Macroblocks that stored no vector in this field do
// not count as available.
H264KindWriter::Vec H264KindWriter::predict(const std::vector<Vec>& field, int32_t mb) const
{
    const int32_t row = mb / m_mbW, col = mb % m_mbW;
    Vec none;
    const Vec a = col > 0 ? field[mb - 1] : none;
    const Vec b = row > 0 ? field[mb - m_mbW] : none;
    Vec c = none;
    if (row > 0) {
        if (col + 1 < m_mbW)
            c = field[mb - m_mbW + 1];
        else if (col > 0)
            c = field[mb - m_mbW - 1];
    }
    // A single available neighbour is taken as it is, since a median with two empty ones would
    // mostly lose it. With two or three, each component gets its own median: 2, 7 and 4 give 4.
    const int n = a.available + b.available + c.available;
    Vec p;
    if (n == 1) {
        p = a.available ? a : b.available ? b : c;
    } else if (n > 1) {
        auto med = [](int32_t x, int32_t y, int32_t z) {
            int32_t s[3] = {x, y, z};
            std::sort(s, s + 3);
            return s[1];
        };
        p.h = med(a.h, b.h, c.h);
        p.v = med(a.v, b.v, c.v);
    }
    return p;
}

// Writes the difference from the prediction, horizontal part first, and stores the vector for the
// macroblocks that follow.
void H264KindWriter::writeVector(std::vector<Vec>& field, int32_t mb, const std::array<int32_t, 2>& target,
                                 std::array<int8_t, 2>* out)
{
    const Vec p = predict(field, mb);
    m_bits.se(target[0] - p.h);
    m_bits.se(target[1] - p.v);
    // Decoders keep the sums as signed bytes.
    const int8_t h = int8_t(uint8_t(target[0]));
    const int8_t v = int8_t(uint8_t(target[1]));
    // Later predictions must start from the wrapped value a decoder holds: a target of 130 is
    // stored and reported as -126.
    field[mb] = Vec{h, v, true};
    (*out)[0] = h;
    (*out)[1] = v;
}

// Gives -1 above and left of the picture, which selects the first row or column of the context
// table.
int8_t H264KindWriter::modeAt(int32_t blockRow, int32_t blockCol) const
{
    if (blockRow < 0 || blockCol < 0)
        return -1;
    return m_modes[size_t(blockRow) * size_t(m_mbW * 4) + size_t(blockCol)];
}

// Writes the modes in pairs, each pair as one number for two ranks. A wanted mode that its context
// lacks is replaced, and w->modes receives the mode really written, so prediction must use that
// and not the decision.
void H264KindWriter::writeModes(const MacroblockDecision& d, WrittenMacroblock* w, int32_t mb)
{
    const int32_t row0 = (mb / m_mbW) * 4, col0 = (mb % m_mbW) * 4;
    const bool eight = (m_p.flags & kTransform8x8) != 0;
    const int size = eight ? 2 : 1;
    // An 8x8 mode fills all four of its 4x4 cells, so the neighbour lookups work the same for both
    // block sizes.
    auto setModes = [&](int r, int c, int8_t m) {
        for (int i = 0; i < size; ++i)
            for (int j = 0; j < size; ++j) {
                m_modes[size_t(row0 + r + i) * size_t(m_mbW * 4) + size_t(col0 + c + j)] = m;
                w->modes[size_t((r + i) * 4 + c + j)] = m;
            }
    };
    auto rankOf = [](const int* ranks, int8_t wanted) {
        for (int r = 0; r < 6; ++r)
            if (ranks[r] == wanted)
                return r;
        return 0; // not codable here: the first mode of the context
    };
    // The (row, column) of the first block of each pair, quadrant by quadrant. This order makes
    // sure that the modes above and to the left are already set when a pair needs them.
    static const int kPairs4[8][2] = {{0, 0}, {1, 0}, {0, 2}, {1, 2}, {2, 0}, {3, 0}, {2, 2}, {3, 2}};
    static const int kPairs8[2][2] = {{0, 0}, {2, 0}};
    const int count = eight ? 2 : 8;
    for (int i = 0; i < count; ++i) {
        const int r = eight ? kPairs8[i][0] : kPairs4[i][0];
        const int c = eight ? kPairs8[i][1] : kPairs4[i][1];
        const int8_t above1 = modeAt(row0 + r - 1, col0 + c);
        const int8_t left1 = modeAt(row0 + r, col0 + c - 1);
        const int* ctx1 = Tables().context[above1 + 1][left1 + 1];
        const int r1 = rankOf(ctx1, d.modes[size_t(r * 4 + c)]);
        const int8_t m1 = int8_t(ctx1[r1]);
        setModes(r, c, m1);
        const int8_t above2 = modeAt(row0 + r - 1, col0 + c + size);
        // The left neighbour of the second block is the first block of the pair, so its context
        // depends on m1 as written.
        const int* ctx2 = Tables().context[above2 + 1][m1 + 1];
        const int r2 = rankOf(ctx2, d.modes[size_t(r * 4 + c + size)]);
        setModes(r, c + size, int8_t(ctx2[r2]));
        // The table holds all 36 rank pairs, so a match is found each time; ranks (2, 1) give code
        // 7.
        int code = -1;
        for (int k = 0; k < 36; ++k)
            if (Tables().pair[k][0] == r1 && Tables().pair[k][1] == r2)
                code = k;
        m_bits.ue(uint32_t(code));
    }
}

// Writes the nonzero levels of `count` scan positions from `first`, each with the number of zeros
// before it: 3, 0, 0, -1 becomes (3, run 0), (-1, run 2) and the end bit. Throws if a level has no
// code, with the earlier codes already in the buffer.
void H264KindWriter::writeList(Mapping mapping, const int16_t* block, const uint8_t* scan, int first,
                               int count, int maxLevels, std::array<int16_t, 384>* levelsOut, int base)
{
    // Starting right before `first` keeps skipped positions out of the first run; for chroma AC
    // the DC position does not count.
    int previous = first - 1;
    int written = 0;
    for (int i = first; i < first + count; ++i) {
        const int16_t level = block[scan[i]];
        if (level == 0)
            continue;
        if (written == maxLevels)
            throw std::runtime_error("more levels than a list holds");
        int z;
        uint32_t info;
        if (!EncodeLevelRun(mapping, level, i - previous - 1, &z, &info))
            throw std::runtime_error("level without a code");
        m_bits.code(z, info);
        (*levelsOut)[size_t(base + scan[i])] = level;
        previous = i;
        ++written;
    }
    // A lone 1 cannot be mistaken for a level, because each level code starts with at least one
    // zero.
    m_bits.put(1, 1); // ends the list, or is read and ignored after a full one
}

// Order in the stream: quantiser change, luma quadrants, chroma DC, then chroma AC. Bits 0 to 3 of
// cbp select the quadrants; from 16 up chroma DC is written, and from 32 up AC as well.
void H264KindWriter::writeResidual(const MacroblockDecision& d, WrittenMacroblock* w)
{
    m_bits.se(d.quantiserChange);
    const bool intra = d.kind == MacroblockDecision::Intra;
    // The choice goes by the quantiser of the picture; a macroblock's own quantiserChange does not
    // alter it.
    const bool doubleScan = intra && m_p.quantiser < 24;
    const bool eight = (m_p.flags & kTransform8x8) != 0;
    uint8_t scanPositions[16];
    for (int q = 0; q < 4; ++q) {
        if (!(d.cbp & (1 << q)))
            continue;
        const int qRow = 2 * (q / 2), qCol = 2 * (q % 2);
        if (eight) {
            // With the 8x8 transform, levels lie in runs of 64 per quadrant, in raster order
            // within the block.
            const int base = 64 * q;
            const int16_t* block = d.levels.data() + base;
            for (int k = 0; k < 4; ++k) {
                if (doubleScan) {
                    for (int i = 0; i < 16; ++i)
                        scanPositions[i] = uint8_t(8 * kDouble8[k][i][0] + kDouble8[k][i][1]);
                    writeList(Mapping::Double, block, scanPositions, 0, 8, 8, &w->levels, base);
                    writeList(Mapping::Double, block, scanPositions, 8, 8, 8, &w->levels, base);
                } else {
                    for (int i = 0; i < 16; ++i)
                        scanPositions[i] = kZigzag8[k + 4 * i];
                    writeList(Mapping::Single, block, scanPositions, 0, 16, 16, &w->levels, base);
                }
            }
            // Here a coded quadrant marks all four of its 4x4 blocks, even if some lists were
            // empty; with the double scan the bits stay as they are.
            if (!doubleScan)
                for (int i = 0; i < 4; ++i)
                    w->codedMask |= uint16_t(1u << ((qRow + i / 2) * 4 + qCol + i % 2));
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            // 4x4 blocks are numbered in raster order over the macroblock, not by quadrant: q = 1
            // and i = 2 give block 6, whose levels start at 96.
            const int blockIndex = (qRow + i / 2) * 4 + qCol + i % 2;
            const int base = 16 * blockIndex;
            const int16_t* block = d.levels.data() + base;
            if (doubleScan) {
                for (int k = 0; k < 16; ++k)
                    scanPositions[k] = uint8_t(4 * kDouble4[k][0] + kDouble4[k][1]);
                writeList(Mapping::Double, block, scanPositions, 0, 8, 8, &w->levels, base);
                writeList(Mapping::Double, block, scanPositions, 8, 8, 8, &w->levels, base);
            } else {
                writeList(Mapping::Single, block, kZigzag4, 0, 16, 16, &w->levels, base);
            }
            bool any = false;
            for (int k = 0; k < 16; ++k)
                any = any || block[k] != 0;
            if (any)
                w->codedMask |= uint16_t(1u << blockIndex);
        }
    }
    // The DC level is the first of the 16 levels of each of the four blocks in a chroma plane.
    static const uint8_t kDc[4] = {0, 16, 32, 48};
    if (d.cbp >= 16)
        for (int base : {256, 320})
            writeList(Mapping::ChromaDc, d.levels.data() + base, kDc, 0, 4, 5, &w->levels, base);
    if (d.cbp >= 32)
        for (int base : {256, 320})
            for (int k = 0; k < 4; ++k)
                writeList(Mapping::Single, d.levels.data() + base + 16 * k, kZigzag4, 1, 15, 15,
                          &w->levels, base + 16 * k);
    if (m_p.type != kB) {
        // One byte per pair of chroma blocks; per block bit j is the parity of
        // the levels whose index row + 4 x column has bit j set.
        auto nibble = [&](int base) {
            // XOR of the indices of the odd levels: odd levels at indices 4 and 9 give 13. It
            // reads the levels written, so AC levels left out for a cbp below 32 do not count, and
            // the DC level, at index 0, changes nothing.
            int n = 0;
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col)
                    if (w->levels[size_t(base + 4 * row + col)] & 1)
                        n ^= row + 4 * col;
            return n;
        };
        w->hasUserData = true;
        int k = 0;
        for (int base : {256, 288, 320, 352})
            w->userData[size_t(k++)] = uint8_t(nibble(base) | nibble(base + 16) << 4);
    }
}

// Writes the next macroblock: skip run, type, vectors or modes, coded block pattern, residual. The
// returned reference holds until the next call, as the list may move when it grows.
const WrittenMacroblock& H264KindWriter::writeMacroblock(const MacroblockDecision& d)
{
    const int32_t mb = m_next++;
    WrittenMacroblock w;
    using K = MacroblockDecision;
    const bool skipped = d.kind == K::Skip;
    if (m_p.type != kI) {
        if (skipped) {
            ++m_pendingSkips;
        } else {
            m_bits.ue(uint32_t(m_pendingSkips));
            m_pendingSkips = 0;
        }
    }
    const bool direct = m_p.type == kB && (skipped || d.kind == K::Direct);
    if (!skipped) {
        if (m_p.type == kI)
            m_bits.ue(0);
        else if (m_p.type == kP)
            m_bits.ue(d.kind == K::Intra ? 5u : uint32_t(d.pKind - 1));
        else
            m_bits.ue(d.kind == K::Intra     ? 23u
                      : d.kind == K::Direct  ? 0u
                      : d.kind == K::Forward ? 1u
                      : d.kind == K::Backward ? 2u
                                              : 3u);
    }
    if (d.kind == K::Intra) {
        w.kind = 9;
        w.direction = -1;
    } else if (m_p.type == kP) {
        w.kind = int16_t(skipped ? 0 : d.pKind);
        w.direction = 0;
        w.result = skipped ? 0 : 1;
    } else {
        w.kind = direct ? 0 : 1;
        w.direction = d.kind == K::Forward ? 0 : d.kind == K::Backward ? 1 : 2;
    }
    if (direct) {
        const int32_t g = m_p.groupSize, n = m_p.bNumber;
        // Without either of the two filter flags, direct vectors are rounded to even values
        // towards zero: 5 becomes 4 and -5 becomes -4.
        const bool makeEven = (m_p.flags & (kSixTap | kFourTap)) == 0;
        for (int c = 0; c < 2; ++c) {
            const int32_t v = m_anchorVectors[size_t(mb)][size_t(c)];
            // The anchor vector is split by the picture's place in the group: with g = 3, n = 1
            // and v = 9, forward is 3 and backward -6. A group size of 0 gives zero vectors
            // instead of a division by zero.
            int32_t f = g ? n * v / g : 0;
            int32_t b = g ? (n - g) * v / g : 0;
            if (makeEven) {
                f = f / 2 * 2;
                b = b / 2 * 2;
            }
            w.directForward[size_t(c)] = int8_t(f);
            w.directBackward[size_t(c)] = int8_t(b);
        }
    }
    // A skipped macroblock counts as a neighbour with a zero vector; left unset, it would change
    // the predictions of those after it.
    if (m_p.type == kP && skipped)
        m_pVectors[size_t(mb)] = Vec{0, 0, true};
    if (!skipped && d.kind != K::Intra && !direct) {
        if (m_p.type == kP) {
            writeVector(m_pVectors, mb, d.forward, &w.forward);
        } else {
            // Each direction predicts from its own field, so a forward vector never serves a
            // backward prediction. If both are written, forward comes first.
            if (d.kind == K::Forward || d.kind == K::Both)
                writeVector(m_bForward, mb, d.forward, &w.forward);
            if (d.kind == K::Backward || d.kind == K::Both)
                writeVector(m_bBackward, mb, d.backward, &w.backward);
        }
    }
    if (d.kind == K::Intra)
        writeModes(d, &w, mb);
    if (!skipped) {
        const int code = CbpCode(d.cbp, d.kind == K::Intra);
        if (code < 0)
            throw std::runtime_error("coded block pattern without a code");
        m_bits.ue(uint32_t(code));
        w.cbp = d.cbp;
        // With an empty pattern neither the quantiser change nor user data is written.
        if (d.cbp)
            writeResidual(d, &w);
    }
    m_written.push_back(w);
    return m_written.back();
}

std::vector<uint8_t> H264KindWriter::finishPicture()
{
    // Skips at the end have no coded macroblock after them, so their count is written here; a
    // picture of skips alone is just this number and the padding.
    if (m_pendingSkips > 0)
        m_bits.ue(uint32_t(m_pendingSkips));
    m_pendingSkips = 0;
    m_bits.alignZero();
    if (m_p.type != kB)
        for (size_t i = 0; i < m_pVectors.size(); ++i)
            m_anchorVectors[i] = {int8_t(m_p.type == kP ? m_pVectors[i].h : 0),
                                  int8_t(m_p.type == kP ? m_pVectors[i].v : 0)};
    return m_bits.bytes();
}

} // namespace h264kind
