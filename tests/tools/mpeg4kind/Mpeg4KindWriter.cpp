/*
 * Writes bits most significant first into a growing byte vector and builds code numbers,
 * coefficient lists and framed groups on top of that. A list walks its scan, turns each nonzero
 * coefficient into a level and the run of zeros before it, asks CodeOfLevelRun for the code number
 * and writes it with ue. That lookup inverts LevelRunOfCode: the first call tabulates both
 * mappings once for the whole process. A pair without a code makes the list throw
 * std::runtime_error, leaving the bits already written in place.
 */
#include "tools/mpeg4kind/Mpeg4KindWriter.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace mpeg4kind {

const uint8_t kWriterSingleScan[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kWriterDoubleScan[16] = {0, 1, 2, 6, 10, 3, 7, 11, 4, 8, 5, 9, 12, 13, 14, 15};

void BitWriter::bits(uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if ((value >> i) & 1)
            m_bytes.back() |= uint8_t(0x80 >> (m_bits % 8));
        ++m_bits;
    }
}

// The value k + 1 has z + 1 significant bits, and its top bit is the one written alone. For k = 4,
// k + 1 is 5 and z is 2, giving 00101.
void BitWriter::ue(uint32_t k)
{
    int z = 0;
    while ((k + 1) >> (z + 1))
        ++z;
    bits(0, z);
    bits(1, 1);
    bits(k + 1 - (1u << z), z);
}

void BitWriter::se(int v)
{
    ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v));
}

namespace {

// (level, run) pairs of the short codes by row and info / 2.
const int kInterRows[4][8][2] = {
    {{1, 0}},
    {{1, 1}, {1, 2}},
    {{2, 0}, {1, 3}, {1, 4}, {1, 5}},
    {{3, 0}, {2, 1}, {2, 2}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {4, 0}},
};
const int kIntraRows[4][8][2] = {
    {{1, 0}},
    {{1, 1}, {2, 0}},
    {{1, 2}, {3, 0}, {4, 0}, {5, 0}},
    {{1, 3}, {1, 4}, {2, 1}, {3, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}},
};
// Indexed by run: the highest level the short table holds for that run, 0 where it holds none. The
// long codes continue from there.
const int kInterBase[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
const int kIntraBase[8] = {9, 3, 1, 1, 1, 0, 0, 0};

using PairMap = std::map<std::pair<int, int>, uint32_t>;

const PairMap& CodesOf(LevelMap map)
{
    static PairMap maps[2];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int m = 0; m < 2; ++m)
            for (uint32_t k = 65535; k >= 1; --k) {
                int level, run;
                LevelRunOfCode(m ? LevelMap::Intra : LevelMap::Inter, k, &level, &run);
                maps[m][{level, run}] = k; // descending: the smallest code stays
            }
    });
    return maps[map == LevelMap::Intra];
}

void WriteList(BitWriter* w, LevelMap map, const uint8_t* scan, const int* coef, int first, int last)
{
    // p is the position after the last nonzero coefficient, so pos - p is the run. Values at
    // positions 0 and 3 give runs 0 and 2.
    int p = first;
    for (int pos = first; pos <= last; ++pos) {
        const int v = coef[scan[pos]];
        if (!v)
            continue;
        const uint32_t k = CodeOfLevelRun(map, v, pos - p);
        if (!k)
            throw std::runtime_error("level/run pair without a code");
        w->ue(k);
        p = pos + 1;
    }
    if (p <= last)
        w->ue(0);
}

} // namespace

void LevelRunOfCode(LevelMap map, uint32_t k, int* level, int* run)
{
    int b = 0;
    while ((k + 1) >> (b + 1))
        ++b;
    const int len = 2 * b + 1;
    const int info = int(k + 1 - (1u << b));
    int l, r;
    if (len <= 9) {
        const int row = std::max(0, len / 2 - 1);
        const int* e = map == LevelMap::Inter ? kInterRows[row][info / 2] : kIntraRows[row][info / 2];
        l = e[0];
        r = e[1];
    } else if (map == LevelMap::Inter) {
        // Code 31 has b = 5 and info = 0, so run 0 gets level 4 + 0 + 1 = 5, one above the short
        // table's 4.
        r = (info / 2) % 16;
        l = kInterBase[r] + info / 32 + (1 << (len / 2 - 5));
    } else {
        r = (info / 2) % 8;
        l = kIntraBase[r] + info / 16 + (1 << (len / 2 - 4)) - 1;
    }
    *level = (info % 2) ? -l : l;
    *run = r;
}

uint32_t CodeOfLevelRun(LevelMap map, int level, int run)
{
    const PairMap& m = CodesOf(map);
    const auto it = m.find({level, run});
    return it == m.end() ? 0 : it->second;
}

void BitWriter::interList(const int coef[16])
{
    WriteList(this, LevelMap::Inter, kWriterSingleScan, coef, 0, 15);
}

void BitWriter::intraList(const int coef[16])
{
    WriteList(this, LevelMap::Intra, kWriterDoubleScan, coef, 0, 7);
    WriteList(this, LevelMap::Intra, kWriterDoubleScan, coef, 8, 15);
}

std::vector<uint8_t> MakeGroup(const std::vector<std::vector<uint8_t>>& payloads)
{
    std::vector<uint8_t> g;
    for (const auto& p : payloads) {
        uint8_t header[20] = {};
        const uint32_t n = uint32_t(p.size());
        // The length is stored low byte first: 513 becomes 1, 2, 0, 0.
        for (int i = 0; i < 4; ++i)
            header[16 + i] = uint8_t(n >> (8 * i));
        g.insert(g.end(), header, header + 20);
        g.insert(g.end(), p.begin(), p.end());
    }
    return g;
}

} // namespace mpeg4kind
