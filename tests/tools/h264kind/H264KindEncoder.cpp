/*
 * Encodes pictures into two streams at once: the frame format of H264KindWriter and a standard
 * H.264 CAVLC twin with the same levels and motion. For each macroblock, encode() chooses a
 * decision from the source pictures, passes it to the writer, and then codes the twin from that
 * decision and the modes and vectors the writer hands back. Predictions come from source samples,
 * not decoded ones. The last two anchor sources, the frame number and the random generator carry
 * over between pictures, so pictures must arrive in coding order, both anchors before the B
 * pictures that use them. The code tables must have loaded before encoding.
 */
#include "tools/h264kind/H264KindEncoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace h264kind {

namespace {

// ------------------------------------------------------------ CAVLC tables

// Rows "code length values..." of the published tables, by table heading.
class StandardTables {
public:
    // A heading line opens a table and the digit rows after it join that table; a line with any
    // other character is skipped. The row "1 1 0 0" becomes code "1" with values {0, 0}. Returns
    // false when the file cannot be opened or no row was kept.
    bool load(const std::string& path)
    {
        std::ifstream in(path);
        if (!in)
            return false;
        std::string line, title;
        while (std::getline(in, line)) {
            if (line.rfind("## ", 0) == 0) {
                title = line.substr(3);
                continue;
            }
            if (title.empty() || line.empty() || line.find_first_not_of("01 0123456789-") != std::string::npos)
                continue;
            std::istringstream row(line);
            Row r;
            int length;
            row >> r.code >> length;
            int v;
            while (row >> v)
                r.values.push_back(v);
            // The stated length must match the number of digits in the code, which drops rows of
            // numbers that are not code rows.
            if (int(r.code.size()) == length)
                m_tables[title].push_back(r);
        }
        return !m_tables.empty();
    }
    // Code of the row of the table starting with 'prefix' whose values are 'values'.
    const std::string& code(const std::string& prefix, const std::vector<int>& values) const
    {
        // Headings match by prefix and the first row with equal values wins. Callers therefore end
        // a prefix with a space where "tzVlcIndex 1" would also match "tzVlcIndex 10". The
        // returned reference lasts because the map does not change after loading.
        for (const auto& [title, rows] : m_tables)
            if (title.rfind(prefix, 0) == 0)
                for (const Row& r : rows)
                    if (r.values == values)
                        return r.code;
        throw std::runtime_error("no code in " + prefix);
    }

private:
    // The code stays text because its leading zeros are part of it.
    struct Row {
        std::string code;
        std::vector<int> values;
    };
    std::map<std::string, std::vector<Row>> m_tables;
};

// Raster index of each scan position: position 2 is index 4, the first sample of the second row.
const uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Rows go by qp % 6, columns by PositionClass: both indices even, both odd, mixed.
const int kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Same row and column order as kNormAdjust, and the two must stay paired: down a column their
// product is nearly constant, as in 13107 x 10 = 131070 and 11916 x 11 = 131076.
const int kQuantMF[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                            {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
// Chroma QP by luma QP: equal up to 29, then falling behind, so 51 gives 39. It holds for the zero
// chroma offset written in headers().
const int kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                           18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                           34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

int PositionClass(int i, int j)
{
    return (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
}

// Forward core transform of a 4x4 residual.
void Forward4x4(const int* x, int* w)
{
    // Works on columns first, then on rows. The result is not normalised: a residual of all ones
    // gives 16 in w[0] and 0 elsewhere, and the multipliers in kQuantMF make up for the gain.
    static const int C[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    int t[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            int s = 0;
            for (int k = 0; k < 4; ++k)
                s += C[i][k] * x[4 * k + j];
            t[4 * i + j] = s;
        }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            int s = 0;
            for (int k = 0; k < 4; ++k)
                s += t[4 * i + k] * C[j][k];
            w[4 * i + j] = s;
        }
}

int Quantise(int w, int mf, int qbits, bool intra)
{
    const int f = (1 << qbits) / (intra ? 3 : 6);
    const int m = int((int64_t(std::abs(w)) * mf + f) >> qbits);
    return w < 0 ? -m : m;
}

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

// Standard intra 4x4 modes of our mode numbers (0 DC, 2 vertical, 4 horizontal).
int StandardMode(int ours) { return ours == 2 ? 0 : ours == 4 ? 1 : 2; }

// A view that does not own its samples. at() clamps the coordinates, so a vector pointing outside
// the picture reads repeated edge samples.
struct Plane {
    const uint8_t* p;
    int w, h;
    int at(int x, int y) const { return p[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]; }
};

// Owns the samples of a 4:2:0 picture, planes in the order Y, U, V; at 16x16 U starts at 256 and V
// at 320. The views point into yuv and must not outlive it.
struct Picture {
    std::vector<uint8_t> yuv;
    int w, h;
    Plane y() const { return {yuv.data(), w, h}; }
    Plane u() const { return {yuv.data() + w * h, w / 2, h / 2}; }
    Plane v() const { return {yuv.data() + w * h * 5 / 4, w / 2, h / 2}; }
};

// Motion of one list in the twin's model.
struct ListMotion {
    // -1 means the list is not used; the vector then stays zero, which is the value the median
    // prediction needs from such a neighbour.
    int refIdx = -1;
    int h = 0, v = 0;
};

// What later macroblocks need from this one: coefficient counts to choose code tables, vectors and
// intra modes for prediction. The defaults fit a macroblock without coefficients or motion.
struct TwinMacroblock {
    bool intra4x4 = false;
    ListMotion l[2];
    std::array<int, 16> totalLuma{};
    std::array<int, 4> totalCb{}, totalCr{};
    std::array<int, 16> modes{}; // standard intra 4x4 modes, raster
};

void AppendNal(std::vector<uint8_t>* out, int refIdc, int type, const BitWriter& rbsp)
{
    // Start code, then the header byte: refIdc 3 with type 7 gives 0x67.
    out->insert(out->end(), {0, 0, 0, 1, uint8_t((refIdc << 5) | type)});
    int zeros = 0;
    for (uint8_t b : rbsp.bytes()) {
        // Keeps start codes out of the payload: 00 00 01 is written as 00 00 03 01. The count
        // restarts after the inserted byte.
        if (zeros >= 2 && b <= 3) {
            out->push_back(3);
            zeros = 0;
        }
        out->push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

void TrailingBits(BitWriter& w)
{
    // The stop bit is written even on a byte boundary, where it adds a whole byte 0x80.
    w.put(1, 1);
    w.alignZero();
}

} // namespace

// The sources, frameNum, anchors, generator and pending user data live across pictures; tw, twin
// and skipRun belong to one picture and are reset by encode().
struct H264KindEncoder::Impl {
    std::vector<uint8_t> embed; // user data for the next I or P picture
    size_t embedAt = 0;
    int W, H, qp, qpc, mbW, mbH;
    std::mt19937 rng;
    StandardTables tables;
    bool loaded = false;
    H264KindWriter writer;
    Picture older, newer; // sources of the two last anchors
    int frameNum = 0;     // of the next reference picture
    int anchors = 0;
    // Factors per position class at this QP, used to bound the levels; at qp 28 class 0 has 16 <<
    // 4 = 256.
    int ourScale[3], ourChromaScale[3];

    // twin state of the picture being written
    BitWriter tw;
    std::vector<TwinMacroblock> twin;
    // Skipped P macroblocks not yet written; the count goes out before the next coded macroblock
    // or at the end of the slice.
    int skipRun = 0;

    // The QP indexes kChromaQp and must lie in 0..51. Width and height should be multiples of 16,
    // since the macroblock counts drop any remainder.
    Impl(int w, int h, int q, uint32_t seed, const std::string& path)
        : W(w), H(h), qp(q), qpc(kChromaQp[q]), mbW(w / 16), mbH(h / 16), rng(seed)
    {
        loaded = tables.load(path);
        for (int i = 0; i < 3; ++i) {
            ourScale[i] = kNormAdjust[qp % 6][i] << (qp / 6);
            ourChromaScale[i] = kNormAdjust[qpc % 6][i] << (qpc / 6);
        }
    }

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void putCode(const std::string& bits)
    {
        for (char c : bits)
            tw.put(c == '1', 1);
    }

    // ---------------------------------------------------------------- CAVLC
    // Writes one block (coefficients in scan order); returns its total number of coefficients.
    int writeBlock(const int* coeff, int maxNum, int nC)
    {
        // Gathers the nonzero levels with their scan positions in rising order; the loops below
        // walk them from the highest position down, as CAVLC requires.
        int pos[16], lev[16], n = 0;
        for (int i = 0; i < maxNum; ++i)
            if (coeff[i]) {
                pos[n] = i;
                lev[n] = coeff[i];
                ++n;
            }
        // Counts the levels of magnitude 1 at the high end, three at most: levels 3, 1, -1 give n
        // = 3 and t1 = 2. These need only a sign bit each.
        int t1 = 0;
        for (int i = n - 1; i >= 0 && t1 < 3 && std::abs(lev[i]) == 1; --i)
            ++t1;
        std::string table;
        if (nC == -1)
            table = "Table 9-5 - coeff_token, column nC = -1";
        else if (nC < 2)
            table = "Table 9-5 - coeff_token, column 0 <= nC < 2";
        else if (nC < 4)
            table = "Table 9-5 - coeff_token, column 2 <= nC < 4";
        else if (nC < 8)
            table = "Table 9-5 - coeff_token, column 4 <= nC < 8";
        else
            table = "Table 9-5 - coeff_token, column 8 <= nC";
        putCode(tables.code(table, {t1, n}));
        if (n == 0)
            return 0;
        for (int i = n - 1; i >= n - t1; --i)
            tw.put(lev[i] < 0 ? 1 : 0, 1);
        int suffixLength = (n > 10 && t1 < 3) ? 1 : 0;
        for (int i = n - 1 - t1; i >= 0; --i) {
            const int level = lev[i];
            // Interleaves the signs: 1, -1, 2, -2 become 0, 1, 2, 3.
            int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
            // With fewer than three trailing ones this level cannot be 1 or -1, or it would have
            // been counted among them, so the codes move down by two and level 2 becomes 0.
            if (i == n - 1 - t1 && t1 < 3)
                levelCode -= 2;
            int prefix, suffixBits = 0, suffix = 0;
            // Without a suffix length, codes 0..13 are the prefix alone, 14..29 take prefix 14
            // with four more bits, and larger ones use the 12-bit escape.
            if (suffixLength == 0) {
                if (levelCode < 14) {
                    prefix = levelCode;
                } else if (levelCode < 30) {
                    prefix = 14;
                    suffixBits = 4;
                    suffix = levelCode - 14;
                } else {
                    prefix = 15;
                    suffixBits = 12;
                    suffix = levelCode - 30;
                }
            } else if (levelCode < (15 << suffixLength)) {
                // With suffixLength 2, code 13 splits into prefix 3 and suffix 1.
                prefix = levelCode >> suffixLength;
                suffixBits = suffixLength;
                suffix = levelCode & ((1 << suffixLength) - 1);
            } else {
                prefix = 15;
                suffixBits = 12;
                suffix = levelCode - (15 << suffixLength);
            }
            // Prefixes above 15 are not written, so the escape has to fit 12 bits. The limit of
            // 2000 on the levels keeps the code at 3999 or less and the suffix at 3969 or less.
            if (suffix >= (1 << 12))
                throw std::runtime_error("level too large for the twin");
            tw.put(0, prefix);
            tw.put(1, 1);
            tw.put(uint32_t(suffix), suffixBits);
            if (suffixLength == 0)
                suffixLength = 1;
            // Suffixes grow with the levels seen; a first level of 4 takes the length from 0 to 1
            // and at once to 2. The decoder adapts in the same way, so the order of these two
            // steps matters.
            if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6)
                ++suffixLength;
        }
        // Zeros below the highest coefficient: positions 0, 3 and 5 give 5 + 1 - 3 = 3. A full
        // block has no room for zeros and the code is left out.
        int zerosLeft = pos[n - 1] + 1 - n;
        if (n < maxNum) {
            if (nC == -1)
                putCode(tables.code("Table 9-9a - total_zeros for chroma DC 2x2 blocks (4:2:0), tzVlcIndex " +
                                        std::to_string(n),
                                    {zerosLeft}));
            else
                putCode(tables.code("Table 9-7/9-8 - total_zeros for 4x4 blocks, tzVlcIndex " + std::to_string(n) +
                                        " ",
                                    {zerosLeft}));
        }
        // For positions 0, 3 and 5 this writes run 1, then run 2. The run of the lowest
        // coefficient is implied by what is left, and nothing more is sent once no zeros remain.
        for (int i = n - 1; i > 0 && zerosLeft > 0; --i) {
            const int run = pos[i] - pos[i - 1] - 1;
            const std::string t = zerosLeft > 6 ? "Table 9-10 - run_before, zerosLeft > 6"
                                                : "Table 9-10 - run_before, zerosLeft " + std::to_string(zerosLeft) + " ";
            putCode(tables.code(t, {run}));
            zerosLeft -= run;
        }
        return n;
    }

    // Takes 4x4 block coordinates over the whole picture: (5, 2) is entry 9 of macroblock 1.
    int lumaTotal(int bx, int by) const
    {
        return twin[size_t((by / 4) * mbW + bx / 4)].totalLuma[size_t((by % 4) * 4 + bx % 4)];
    }
    int chromaTotal(bool cb, int bx, int by) const
    {
        const auto& m = twin[size_t((by / 2) * mbW + bx / 2)];
        return (cb ? m.totalCb : m.totalCr)[size_t((by % 2) * 2 + bx % 2)];
    }
    // Predicts a block's coefficient count from its left and upper neighbours: 3 and 4 give (3 + 4
    // + 1) >> 1 = 4, and one neighbour alone counts as it is. Only picture edges make a neighbour
    // unavailable, as one slice covers the picture.
    template <typename F>
    int neighbourCount(int bx, int by, F total) const
    {
        const bool a = bx > 0, b = by > 0;
        const int nA = a ? total(bx - 1, by) : 0, nB = b ? total(bx, by - 1) : 0;
        return a && b ? (nA + nB + 1) >> 1 : a ? nA : b ? nB : 0;
    }

    void writeResidual(int mb, const MacroblockDecision& d, TwinMacroblock& t)
    {
        const int mx = mb % mbW, my = mb / mbW;
        // Blocks go by 8x8 quadrant, then by 4x4 block within it: quadrant 1, i = 2 is row 1,
        // column 2, block 6.
        for (int b8 = 0; b8 < 4; ++b8)
            for (int i = 0; i < 4; ++i) {
                const int row = 2 * (b8 / 2) + i / 2, col = 2 * (b8 % 2) + i % 2;
                const int block = row * 4 + col;
                // The counts of an uncoded quadrant stay 0, which is what later neighbours must
                // see.
                if (!(d.cbp & (1 << b8)))
                    continue;
                int c[16];
                for (int k = 0; k < 16; ++k)
                    c[k] = d.levels[size_t(16 * block + kZigzag[k])];
                const int bx = 4 * mx + col, by = 4 * my + row;
                const int nC = neighbourCount(bx, by, [&](int x, int y) { return lumaTotal(x, y); });
                // t has to be this macroblock's entry in twin, since lumaTotal reads these counts
                // back for the blocks that follow.
                t.totalLuma[size_t(block)] = writeBlock(c, 16, nC);
            }
        // Chroma pattern 1 or 2: the DC levels of both components come before any AC levels. Each
        // sits at the start of its block of 16, and their counts are not kept for prediction.
        if (d.cbp >= 16)
            for (int base : {256, 320}) {
                int c[4];
                for (int k = 0; k < 4; ++k)
                    c[k] = d.levels[size_t(base + 16 * k)];
                writeBlock(c, 4, -1);
            }
        if (d.cbp >= 32)
            for (int base : {256, 320})
                for (int k = 0; k < 4; ++k) {
                    // Position 0 has already gone out with the DC levels, so the scan starts at
                    // its second position.
                    int c[15];
                    for (int j = 0; j < 15; ++j)
                        c[j] = d.levels[size_t(base + 16 * k + kZigzag[j + 1])];
                    const bool cb = base == 256;
                    const int bx = 2 * mx + k % 2, by = 2 * my + k / 2;
                    const int nC = neighbourCount(bx, by, [&](int x, int y) { return chromaTotal(cb, x, y); });
                    (cb ? t.totalCb : t.totalCr)[size_t(k)] = writeBlock(c, 15, nC);
                }
    }

    // ------------------------------------------------------ motion prediction
    struct Neighbour {
        bool available;
        ListMotion m;
    };
    // A neighbour counts only if it lies inside the picture and precedes mb in raster order. An
    // intra neighbour is available but has refIdx -1.
    Neighbour neighbour(int mb, int dx, int dy, int list) const
    {
        const int x = mb % mbW + dx, y = mb / mbW + dy;
        if (x < 0 || y < 0 || x >= mbW || y * mbW + x >= mb)
            return {false, {}};
        return {true, twin[size_t(y * mbW + x)].l[list]};
    }
    std::pair<int, int> predict(int mb, int list) const
    {
        Neighbour a = neighbour(mb, -1, 0, list), b = neighbour(mb, 0, -1, list), c = neighbour(mb, 1, -1, list);
        // The upper right macroblock is missing in the last column; the upper left one takes its
        // place.
        if (!c.available)
            c = neighbour(mb, -1, -1, list);
        // In the first row the left neighbour stands for all three, so its vector is the
        // prediction.
        if (!b.available && !c.available && a.available)
            b = c = a;
        // Reference indices are only 0 or -1 here. When exactly one neighbour uses this list its
        // vector is taken unchanged; otherwise the median applies, so 4, -2 and 7 give 4.
        const int matches = (a.m.refIdx == 0) + (b.m.refIdx == 0) + (c.m.refIdx == 0);
        if (matches == 1) {
            const ListMotion& m = a.m.refIdx == 0 ? a.m : b.m.refIdx == 0 ? b.m : c.m;
            return {m.h, m.v};
        }
        auto med = [](int p, int q, int r) { return std::max(std::min(p, q), std::min(std::max(p, q), r)); };
        return {med(a.m.h, b.m.h, c.m.h), med(a.m.v, b.m.v, c.m.v)};
    }
    // A skipped P macroblock in the twin has an inferred vector. This tells whether it comes out
    // as zero, which is the motion a Skip decision stands for; when it does not, the caller must
    // write the zero vector explicitly.
    bool skipPredictsZero(int mb) const
    {
        const Neighbour a = neighbour(mb, -1, 0, 0), b = neighbour(mb, 0, -1, 0);
        if (!a.available || !b.available)
            return true;
        if ((a.m.refIdx == 0 && a.m.h == 0 && a.m.v == 0) || (b.m.refIdx == 0 && b.m.h == 0 && b.m.v == 0))
            return true;
        const auto p = predict(mb, 0);
        return p.first == 0 && p.second == 0;
    }
    // Only the difference from the prediction is written, but the full vector is stored, because
    // later macroblocks predict from it.
    void writeMvd(int mb, int list, int h, int v, TwinMacroblock& t)
    {
        const auto p = predict(mb, list);
        tw.se(h - p.first);
        tw.se(v - p.second);
        t.l[list] = {0, h, v};
    }

    // ------------------------------------------------------- decisions
    // Residual of one 4x4 luma block into levels (decoder layout).
    void lumaLevels(const int* residual, int16_t* out, bool intra)
    {
        int w[16];
        Forward4x4(residual, w);
        const int qbits = 15 + qp / 6;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const int cls = PositionClass(i, j);
                // Level times scale must fit 16 bits and the level must fit the twin's escape
                // code. At qp 51 class 1 has scale 5888, which allows levels up to 5.
                const int limit = std::min(2000, 32767 / ourScale[cls]);
                out[4 * i + j] = int16_t(Clamp(Quantise(w[4 * i + j], kQuantMF[qp % 6][cls], qbits, intra), -limit, limit));
            }
    }

    void chromaLevels(const int residual[4][16], int16_t* out, bool intra)
    {
        int w[4][16];
        const int qbits = 15 + qpc / 6;
        for (int b = 0; b < 4; ++b) {
            Forward4x4(residual[b], w[b]);
            // Starts at 1 because the DC of each block goes through the second transform below.
            for (int k = 1; k < 16; ++k) {
                const int i = k / 4, j = k % 4, cls = PositionClass(i, j);
                const int limit = std::min(2000, 16383 / ourChromaScale[cls]);
                out[16 * b + k] = int16_t(Clamp(Quantise(w[b][k], kQuantMF[qpc % 6][cls], qbits, intra), -limit, limit));
            }
        }
        const int c0 = w[0][0], c1 = w[1][0], c2 = w[2][0], c3 = w[3][0];
        // 2x2 transform over the DCs of the four blocks: four equal values of 100 give 400, 0, 0,
        // 0. Its gain is the reason for the extra bit in the shift below.
        const int f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
        // The decoder sums the four scaled DC levels in 16 bits: their
        // magnitudes together stay within 32767 (shrunk alike when over).
        int dc[4], total = 0;
        for (int b = 0; b < 4; ++b) {
            dc[b] = Quantise(f[b], kQuantMF[qpc % 6][0], qbits + 1, intra);
            total += std::abs(dc[b]);
        }
        const int most = std::min(2000, 32767 / ourChromaScale[0]);
        // Scaling down truncates towards zero, so the sum cannot exceed the limit: with most =
        // 1000, levels 900 and 300 become 750 and 250.
        for (int b = 0; b < 4; ++b)
            out[16 * b] = int16_t(total > most ? dc[b] * most / total : dc[b]);
    }

    int sad(const Plane& src, const Plane& ref, int x, int y, int dx, int dy) const
    {
        int s = 0;
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                s += std::abs(src.at(x + j, y + i) - ref.at(x + j + dx, y + i + dy));
        return s;
    }
    // Tries every whole-sample offset within 4 in both directions. The zero vector is measured
    // first and only a strictly smaller sum replaces it, so flat areas keep zero motion.
    std::pair<int, int> search(const Plane& src, const Plane& ref, int x, int y) const
    {
        int best = sad(src, ref, x, y, 0, 0), bx = 0, by = 0;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int s = sad(src, ref, x, y, dx, dy);
                if (s < best) {
                    best = s;
                    bx = dx;
                    by = dy;
                }
            }
        return {bx, by};
    }

    // Fills the levels and pattern of d from the residual of source minus a prediction.
    void residual(MacroblockDecision& d, const Picture& src, int x, int y, const uint8_t* predY, const uint8_t* predU,
                  const uint8_t* predV, bool intra)
    {
        d.levels.fill(0);
        int cbp = 0;
        for (int block = 0; block < 16; ++block) {
            const int by = block / 4, bx = block % 4;
            int r[16];
            for (int i = 0; i < 16; ++i)
                r[i] = src.y().at(x + 4 * bx + i % 4, y + 4 * by + i / 4) - predY[(4 * by + i / 4) * 16 + 4 * bx + i % 4];
            lumaLevels(r, d.levels.data() + 16 * block, intra);
            // Any nonzero level marks its 8x8 quadrant as coded: block 6 sets bit 1.
            for (int i = 0; i < 16; ++i)
                if (d.levels[size_t(16 * block + i)])
                    cbp |= 1 << ((by / 2) * 2 + bx / 2);
        }
        int chroma = 0;
        for (int comp = 0; comp < 2; ++comp) {
            const Plane p = comp ? src.v() : src.u();
            const uint8_t* pred = comp ? predV : predU;
            int r[4][16];
            for (int b = 0; b < 4; ++b)
                for (int i = 0; i < 16; ++i)
                    r[b][i] = p.at(x / 2 + 4 * (b % 2) + i % 4, y / 2 + 4 * (b / 2) + i / 4) -
                              pred[(4 * (b / 2) + i / 4) * 8 + 4 * (b % 2) + i % 4];
            int16_t* out = d.levels.data() + 256 + 64 * comp;
            chromaLevels(r, out, intra);
            // Chroma class over both components: 0 for none, 1 for DC only, 2 as soon as one AC
            // level is nonzero.
            for (int b = 0; b < 4; ++b)
                for (int k = 0; k < 16; ++k)
                    if (out[16 * b + k])
                        chroma = std::max(chroma, k ? 2 : 1);
        }
        if (chroma == 0)
            std::fill(d.levels.begin() + 256, d.levels.end(), 0);
        else if (chroma == 1)
            for (int comp = 0; comp < 2; ++comp)
                for (int b = 0; b < 4; ++b)
                    for (int k = 1; k < 16; ++k)
                        d.levels[size_t(256 + 64 * comp + 16 * b + k)] = 0;
        // Luma quadrants fill bits 0..3 and the chroma class starts at bit 4: quadrants 5 and
        // class 2 give 37.
        d.cbp = cbp | (chroma << 4);
    }

    // Luma from the whole-sample motion (dx, dy); chroma as the decoder
    // forms it from the coded quarter-sample vector (eighth samples in chroma).
    void predictFrom(const Picture& ref, int x, int y, int dx, int dy, const std::array<int32_t, 2>& vector,
                     uint8_t* py, uint8_t* pu, uint8_t* pv) const
    {
        // The fraction of the vector is not applied to luma. This affects only how well the
        // residual fits, as both streams carry the same levels.
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                py[i * 16 + j] = uint8_t(ref.y().at(x + j + dx, y + i + dy));
        const int fx = vector[0] & 7, fy = vector[1] & 7;
        // The shift rounds down and the mask gives the matching positive fraction: -3 becomes -1
        // whole sample plus 5 eighths. The four weights add up to 64, hence the shift by 6.
        const int cx = x / 2 + (vector[0] >> 3), cy = y / 2 + (vector[1] >> 3);
        for (const auto& [plane, out] : {std::pair{ref.u(), pu}, std::pair{ref.v(), pv}})
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    out[i * 8 + j] = uint8_t(((8 - fx) * (8 - fy) * plane.at(cx + j, cy + i) +
                                              fx * (8 - fy) * plane.at(cx + j + 1, cy + i) +
                                              (8 - fx) * fy * plane.at(cx + j, cy + i + 1) +
                                              fx * fy * plane.at(cx + j + 1, cy + i + 1) + 32) >>
                                             6);
    }

    // The decoder's DC prediction of the four 4x4 blocks of one chroma
    // component at (cx, cy), from the source's neighbouring samples.
    static void ChromaDc(const Plane& c, int cx, int cy, uint8_t* pred)
    {
        for (int b = 0; b < 4; ++b) {
            const int xo = 4 * (b % 2), yo = 4 * (b / 2);
            int above = 0, left = 0;
            for (int k = 0; k < 4; ++k) {
                above += c.at(cx + xo + k, cy - 1);
                left += c.at(cx - 1, cy + yo + k);
            }
            bool useAbove = cy > 0, useLeft = cx > 0;
            if (xo != yo && useAbove && useLeft) {
                // Blocks off the diagonal take one side: the top right one
                // the row above, the bottom left one the column on the left.
                useAbove = xo > 0;
                useLeft = xo == 0;
            }
            // Averages eight samples, or four when one side is used; without any neighbour the
            // value is 128.
            const int dc = useAbove && useLeft ? (above + left + 4) >> 3
                           : useAbove          ? (above + 2) >> 2
                           : useLeft           ? (left + 2) >> 2
                                               : 128;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    pred[(yo + i) * 8 + xo + j] = uint8_t(dc);
        }
    }

    MacroblockDecision intraDecision(const Picture& src, int x, int y)
    {
        MacroblockDecision d;
        d.kind = MacroblockDecision::Intra;
        uint8_t py[256], pu[64], pv[64];
        const Plane s = src.y();
        for (int block = 0; block < 16; ++block) {
            const int bx = x + 4 * (block % 4), by = y + 4 * (block / 4);
            const bool above = by > 0, left = bx > 0;
            int best = -1, bestCost = 1 << 30;
            // DC is possible at every position, so best is always set; vertical and horizontal
            // need a neighbour inside the picture.
            for (int mode : {0, 2, 4}) {
                if ((mode == 2 && !above) || (mode == 4 && !left))
                    continue;
                int pred[16];
                int dc = 128, sum = 0;
                if (above && left) {
                    for (int k = 0; k < 4; ++k)
                        sum += s.at(bx + k, by - 1) + s.at(bx - 1, by + k);
                    dc = (sum + 4) >> 3;
                } else if (above || left) {
                    for (int k = 0; k < 4; ++k)
                        sum += above ? s.at(bx + k, by - 1) : s.at(bx - 1, by + k);
                    dc = (sum + 2) >> 2;
                }
                for (int i = 0; i < 16; ++i)
                    pred[i] = mode == 2 ? s.at(bx + i % 4, by - 1) : mode == 4 ? s.at(bx - 1, by + i / 4) : dc;
                int cost = 0;
                for (int i = 0; i < 16; ++i)
                    cost += std::abs(s.at(bx + i % 4, by + i / 4) - pred[i]);
                // A random draw settles ties so that equal modes vary. It also advances the shared
                // generator, so a change here alters every later random choice for the same seed.
                if (cost < bestCost || (cost == bestCost && uniform(0, 1))) {
                    bestCost = cost;
                    best = mode;
                    for (int i = 0; i < 16; ++i)
                        py[(4 * (block / 4) + i / 4) * 16 + 4 * (block % 4) + i % 4] = uint8_t(pred[i]);
                }
            }
            // Stored in raster order; the twin reorders the blocks when it writes them.
            d.modes[size_t(block)] = int8_t(best);
        }
        ChromaDc(src.u(), x / 2, y / 2, pu);
        ChromaDc(src.v(), x / 2, y / 2, pv);
        residual(d, src, x, y, py, pu, pv, true);
        return d;
    }

    // ---------------------------------------------------------- pictures
    void writeSlice(std::vector<uint8_t>* out, int type, int displayIndex)
    {
        (void)out;
        // The fields follow the fixed slice header order, and which of them appear depends on the
        // flags and widths set in headers(); the two must be changed together.
        const bool reference = type != kB;
        tw.ue(0);                                            // first_mb_in_slice
        tw.ue(type == kI ? 7 : type == kP ? 5 : 6);          // slice_type (all slices alike)
        tw.ue(0);                                            // pic_parameter_set_id
        tw.put(uint32_t(frameNum % 16), 4);                  // frame_num
        const bool idr = anchors == 0 && type == kI;
        if (idr)
            tw.ue(0);                                        // idr_pic_id
        // Two counts per picture, kept to 8 bits: display index 130 gives 260 % 256 = 4.
        tw.put(uint32_t((2 * displayIndex) % 256), 8);       // pic_order_cnt_lsb
        if (type == kB)
            tw.put(1, 1);                                    // direct_spatial_mv_pred_flag
        if (type != kI)
            tw.put(0, 1);                                    // num_ref_idx_active_override_flag
        if (type != kI)
            tw.put(0, 1);                                    // ref_pic_list_modification_flag_l0
        if (type == kB)
            tw.put(0, 1);                                    // ref_pic_list_modification_flag_l1
        // B pictures are not references, so they carry no marking fields.
        if (reference) {
            if (idr) {
                tw.put(0, 1);                                // no_output_of_prior_pics_flag
                tw.put(0, 1);                                // long_term_reference_flag
            } else {
                tw.put(0, 1);                                // adaptive_ref_pic_marking_mode_flag
            }
        }
        tw.se(0);                                            // slice_qp_delta
        if (type == kB) {
            tw.ue(1);                                        // no deblocking on B pictures
        } else {
            tw.ue(0);
            tw.se(0);
            tw.se(0);
        }
    }

    void writeTwinMacroblock(int type, int mb, const MacroblockDecision& d, const WrittenMacroblock& w)
    {
        using K = MacroblockDecision;
        TwinMacroblock& t = twin[size_t(mb)];
        // Cleared first, so a macroblock that returns early or has no residual leaves zero counts
        // to its neighbours.
        t = TwinMacroblock{};
        // Left out of the twin only if the inferred vector is zero; otherwise it is coded below as
        // a 16x16 block with a zero vector and no residual.
        if (type == kP && d.kind == K::Skip && skipPredictsZero(mb)) {
            ++skipRun;
            t.l[0] = {0, 0, 0};
            return;
        }
        // P and B slices carry the run before every coded macroblock, even when it is 0.
        if (type != kI) {
            tw.ue(uint32_t(skipRun));
            skipRun = 0;
        }
        bool intra = d.kind == K::Intra;
        if (intra) {
            // The intra type follows the inter types in the numbering: 5 of them in P slices, 23
            // in B slices.
            tw.ue(type == kI ? 0 : type == kP ? 5 : 23);
            t.intra4x4 = true;
            // Raster index by coding order: the third block coded is raster block 4. Left and
            // upper blocks thus have their modes set before they are needed.
            static const int kBlockOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
            const int mx = mb % mbW, my = mb / mbW;
            for (int idx = 0; idx < 16; ++idx) {
                const int raster = kBlockOrder[idx];
                const int bx = 4 * mx + raster % 4, by = 4 * my + raster / 4;
                const int mode = StandardMode(w.modes[size_t(raster)]);
                // A neighbour without intra 4x4 modes counts as DC, mode 2. Blocks of this
                // macroblock are read through twin as well, which is why intra4x4 is set
                // beforehand.
                auto modeAt = [&](int x, int y) {
                    const TwinMacroblock& n = twin[size_t((y / 4) * mbW + x / 4)];
                    return n.intra4x4 ? n.modes[size_t((y % 4) * 4 + x % 4)] : 2;
                };
                int pred = 2;
                if (bx > 0 && by > 0)
                    pred = std::min(modeAt(bx - 1, by), modeAt(bx, by - 1));
                if (mode == pred) {
                    tw.put(1, 1);
                } else {
                    tw.put(0, 1);
                    // The predicted mode is ruled out by the flag, so modes above it move down by
                    // one: with prediction 1, mode 2 is written as 1.
                    tw.put(uint32_t(mode < pred ? mode : mode - 1), 3);
                }
                t.modes[size_t(raster)] = mode;
            }
            tw.ue(0); // intra_chroma_pred_mode: DC
        } else if (type == kP) {
            tw.ue(0); // P_L0_16x16
            writeMvd(mb, 0, d.kind == K::Skip ? 0 : w.forward[0], d.kind == K::Skip ? 0 : w.forward[1], t);
        } else {
            // The twin does not use its own skip or direct types in B pictures. Both are written
            // as bi-predicted 16x16 blocks with the vectors the writer derived, so the motion does
            // not depend on the standard's direct derivation.
            const bool direct = d.kind == K::Skip || d.kind == K::Direct;
            const bool l0 = direct || d.kind == K::Forward || d.kind == K::Both;
            const bool l1 = direct || d.kind == K::Backward || d.kind == K::Both;
            tw.ue(l0 && l1 ? 3 : l0 ? 1 : 2);
            if (l0)
                writeMvd(mb, 0, direct ? w.directForward[0] : w.forward[0], direct ? w.directForward[1] : w.forward[1], t);
            if (l1)
                writeMvd(mb, 1, direct ? w.directBackward[0] : w.backward[0], direct ? w.directBackward[1] : w.backward[1], t);
        }
        const int cbp = d.kind == K::Skip ? 0 : d.cbp;
        int code = -1;
        for (int k = 0; k < 48; ++k)
            if (CbpCode(cbp, intra) == k)
                code = k;
        tw.ue(uint32_t(code));
        // The QP difference is present only when some residual is coded.
        if (cbp) {
            tw.se(0); // mb_qp_delta
            writeResidual(mb, d, t);
        }
    }

    // Four user-data bytes in the parities of a macroblock's chroma AC
    // levels: one nibble per chroma block, the XOR of row + 4 x column over
    // its odd levels; a single level 1 at (n % 4, n / 4) gives nibble n.
    void embedBytes(MacroblockDecision& d)
    {
        // Marks chroma AC as present so that every chroma block is written; the luma pattern is
        // kept.
        d.cbp = (d.cbp & 15) | 32;
        for (int j = 0; j < 4 && embedAt < embed.size(); ++j, ++embedAt)
            for (int half = 0; half < 2; ++half) {
                // Each byte fills two neighbouring blocks, low nibble first, so four bytes use the
                // eight blocks of both components. Blocks after the last byte keep their levels.
                int16_t* block = d.levels.data() + 256 + 32 * j + 16 * half;
                // Clears only the AC levels; index 0 holds the DC and stays.
                std::fill(block + 1, block + 16, int16_t(0));
                const int n = (embed[embedAt] >> (4 * half)) & 15;
                // Nibble 6 puts the level at row 2, column 1, and 2 + 4 x 1 = 6. Nibble 0 needs no
                // level, and writing one would overwrite the DC.
                if (n)
                    block[4 * (n % 4) + n / 4] = 1;
            }
    }

    EncodedPicture encode(int type, const uint8_t* yuv, int displayIndex, int groupSize, int bNumber)
    {

        using K = MacroblockDecision;
        // A copy, because an anchor's source serves as reference after the caller's buffer may be
        // gone.
        Picture src{std::vector<uint8_t>(yuv, yuv + W * H * 3 / 2), W, H};
        PictureParams p;
        p.type = type;
        p.width = W;
        p.height = H;
        p.flags = kSixTap | kStandardScale;
        p.quantiser = qp - 12;
        p.groupSize = groupSize;
        p.bNumber = bNumber;
        writer.beginPicture(p);
        tw.clear();
        twin.assign(size_t(mbW * mbH), TwinMacroblock{});
        skipRun = 0;
        EncodedPicture out;
        writeSlice(&out.twin, type, displayIndex);
        for (int mb = 0; mb < mbW * mbH; ++mb) {
            const int x = 16 * (mb % mbW), y = 16 * (mb / mbW);
            MacroblockDecision d;
            uint8_t py[256], pu[64], pv[64], qy[256], qu[64], qv[64];
            // One draw decides the kind of macroblock: in P and B pictures values below 8 give
            // intra, and the same number selects among the other kinds.
            const int r = uniform(0, 99);
            if (type == kI || r < 8) {
                d = intraDecision(src, x, y);
            } else if (type == kP) {
                const auto [dx, dy] = search(src.y(), newer.y(), x, y);
                if (dx == 0 && dy == 0 && r < 30) {
                    d.kind = K::Skip;
                } else {
                    d.kind = K::Inter;
                    // Adds a random quarter-sample fraction to the whole-sample result, for some
                    // macroblocks only: dx = -2 with fraction 3 gives -5.
                    d.forward = {4 * dx + uniform(0, 3) * (r % 2), 4 * dy + uniform(0, 3) * (r % 3 ? 1 : 0)};
                    predictFrom(newer, x, y, dx, dy, d.forward, py, pu, pv);
                    residual(d, src, x, y, py, pu, pv, false);
                }
            } else {
                const auto [fx, fy] = search(src.y(), older.y(), x, y);
                const auto [bx, by] = search(src.y(), newer.y(), x, y);
                static const K::Kind kinds[] = {K::Skip, K::Direct, K::Forward, K::Backward, K::Both};
                d.kind = kinds[r % 5];
                d.forward = {4 * fx + uniform(0, 3), 4 * fy + uniform(0, 3)};
                d.backward = {4 * bx + uniform(0, 3), 4 * by + uniform(0, 3)};
                if (d.kind != K::Skip) {
                    predictFrom(d.kind == K::Backward ? newer : older, x, y, d.kind == K::Backward ? bx : fx,
                                d.kind == K::Backward ? by : fy, d.kind == K::Backward ? d.backward : d.forward, py,
                                pu, pv);
                    // Two-sided prediction is the rounded average of both references. Direct uses
                    // the searched vectors for its residual, since the derived ones are known only
                    // once the writer has written the macroblock.
                    if (d.kind == K::Both || d.kind == K::Direct) {
                        predictFrom(newer, x, y, bx, by, d.backward, qy, qu, qv);
                        for (int i = 0; i < 256; ++i)
                            py[i] = uint8_t((py[i] + qy[i] + 1) >> 1);
                        for (int i = 0; i < 64; ++i) {
                            pu[i] = uint8_t((pu[i] + qu[i] + 1) >> 1);
                            pv[i] = uint8_t((pv[i] + qv[i] + 1) >> 1);
                        }
                    }
                    residual(d, src, x, y, py, pu, pv, false);
                }
            }
            // Must come before writeMacroblock so that both streams carry the changed levels.
            // Skipped macroblocks have no levels to hold the bytes.
            if (type != kB && d.kind != K::Skip && embedAt < embed.size())
                embedBytes(d);
            const WrittenMacroblock& w = writer.writeMacroblock(d);
            // The twin is coded from the modes the writer returns, so a mode it replaced would
            // leave the residual measured against another prediction.
            if (d.kind == K::Intra && w.modes != [&] {
                    std::array<int8_t, 16> m{};
                    for (int i = 0; i < 16; ++i)
                        m[size_t(i)] = d.modes[size_t(i)];
                    return m;
                }())
                throw std::runtime_error("intra mode not codable");
            writeTwinMacroblock(type, mb, d, w);
        }
        // Bytes that did not fit in this picture are dropped here, not carried over.
        if (type != kB) {
            embed.clear(); // taken by this picture
            embedAt = 0;
        }
        // Skips at the end of the picture have no coded macroblock after them to carry the run.
        if (type == kP && skipRun)
            tw.ue(uint32_t(skipRun));
        TrailingBits(tw);
        const bool reference = type != kB;
        AppendNal(&out.twin, reference ? 3 : 0, anchors == 0 && type == kI ? 5 : 1, tw);

        FrameHeaderFields h;
        h.type = type == kI ? kFrameI : type == kP ? kFrameP : kFrameB;
        h.flags = p.flags;
        h.quantiser = int8_t(p.quantiser);
        h.filterMode = 2;
        AppendFrame(&out.frame, h, writer.finishPicture());
        // The newest anchor moves back before it is replaced. B pictures leave both anchors and
        // the frame number alone.
        if (reference) {
            older = newer;
            newer = src;
            ++anchors;
            frameNum = (frameNum + 1) % 16;
        }
        return out;
    }

    std::vector<uint8_t> headers()
    {
        std::vector<uint8_t> out;
        BitWriter s;
        s.put(77, 8);  // Main profile
        s.put(0, 8);   // constraint flags
        s.put(40, 8);  // level 4.0
        s.ue(0);       // seq_parameter_set_id
        // Four bits of frame_num here and eight of picture order count below; writeSlice writes
        // exactly these widths.
        s.ue(0);       // log2_max_frame_num_minus4
        s.ue(0);       // pic_order_cnt_type
        s.ue(4);       // log2_max_pic_order_cnt_lsb_minus4
        // Two reference pictures, matching older and newer.
        s.ue(2);       // max_num_ref_frames
        s.put(0, 1);   // gaps_in_frame_num_value_allowed_flag
        s.ue(uint32_t(mbW - 1));
        s.ue(uint32_t(mbH - 1));
        s.put(1, 1);   // frame_mbs_only_flag
        s.put(1, 1);   // direct_8x8_inference_flag
        s.put(0, 1);   // frame_cropping_flag
        s.put(0, 1);   // vui_parameters_present_flag
        TrailingBits(s);
        AppendNal(&out, 3, 7, s);
        BitWriter p;
        p.ue(0);       // pic_parameter_set_id
        p.ue(0);       // seq_parameter_set_id
        p.put(0, 1);   // entropy_coding_mode_flag: CAVLC
        p.put(0, 1);   // bottom_field_pic_order_in_frame_present_flag
        p.ue(0);       // num_slice_groups_minus1
        // One reference per list, which is why the macroblocks carry no reference index.
        p.ue(0);       // num_ref_idx_l0_default_active_minus1
        p.ue(0);       // num_ref_idx_l1_default_active_minus1
        p.put(0, 1);   // weighted_pred_flag
        p.put(0, 2);   // weighted_bipred_idc
        // Sets the slice QP, so the slice and macroblock QP differences are written as 0.
        p.se(qp - 26); // pic_init_qp_minus26
        p.se(0);       // pic_init_qs_minus26
        p.se(0);       // chroma_qp_index_offset
        // Makes the deblocking fields in writeSlice part of the slice header.
        p.put(1, 1);   // deblocking_filter_control_present_flag
        p.put(0, 1);   // constrained_intra_pred_flag
        p.put(0, 1);   // redundant_pic_cnt_present_flag
        TrailingBits(p);
        AppendNal(&out, 3, 8, p);
        return out;
    }
};

// A table file that fails to load does not throw here; ok() reports it, and should be asked before
// encode().
H264KindEncoder::H264KindEncoder(int width, int height, int qp, uint32_t seed, const std::string& tablesPath)
    : m(std::make_unique<Impl>(width, height, qp, seed, tablesPath))
{
}

// Defined here because Impl is complete only in this file, as destroying the unique_ptr requires.
H264KindEncoder::~H264KindEncoder() = default;

bool H264KindEncoder::ok() const { return m->loaded; }

std::vector<uint8_t> H264KindEncoder::twinHeaders() { return m->headers(); }

// Replaces any bytes still waiting and starts again from the first one.
void H264KindEncoder::embedUserData(const std::vector<uint8_t>& bytes)
{
    m->embed = bytes;
    m->embedAt = 0;
}

// yuv must hold width x height x 3 / 2 bytes with the planes in Y, U, V order.
EncodedPicture H264KindEncoder::encode(int type, const uint8_t* yuv, int displayIndex, int groupSize, int bNumber)
{
    return m->encode(type, yuv, displayIndex, groupSize, bNumber);
}

} // namespace h264kind
