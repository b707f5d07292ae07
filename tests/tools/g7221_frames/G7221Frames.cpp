/*
 * Produces random coded audio frames together with the coefficients they stand for, so that a
 * decoder's output can be compared with known values. The FrameWriter constructor loads code
 * tables from a text file, and these must be complete before a frame is asked for. randomFrame
 * then repeats tryFrame until an attempt fits the bit budget. An attempt writes region powers and
 * a rate-control value, lets categories() derive how finely each region is coded, and fills the
 * regions with vector codes and signs through a BitWriter. Randomness comes from the caller's
 * engine, so an equal engine state gives an equal frame.
 */
#include "G7221Frames.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace g7221test {

namespace {

// Accepts digits with an optional leading minus. An empty string, a lone minus and a decimal such
// as 1.5 are refused.
bool numeric(const std::string& t)
{
    if (t.empty())
        return false;
    size_t i = (t[0] == '-') ? 1 : 0;
    if (i == t.size())
        return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return false;
    return true;
}

// Table name -> rows of numeric tokens.
std::map<std::string, std::vector<std::vector<std::string>>> readTables(const std::string& file)
{
    std::map<std::string, std::vector<std::vector<std::string>>> tables;
    std::ifstream in(file);
    std::string line, current;
    while (std::getline(in, line)) {
        // A heading names the table for the rows that follow; rows before the first heading are
        // dropped.
        if (line.rfind("## ", 0) == 0) {
            current = line.substr(3);
            continue;
        }
        if (current.empty() || line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::vector<std::string> tokens;
        std::string t;
        bool all = true;
        while (s >> t) {
            all = all && numeric(t);
            tokens.push_back(t);
        }
        // One token that is not a number discards the line, which keeps column titles and prose
        // out of the rows.
        if (all && !tokens.empty())
            tables[current].push_back(tokens);
    }
    return tables;
}

// Matches any name that contains the key and returns the first in the map's sorted order. Callers
// therefore end a numbered key with a space, or "region 1" would also match "region 13". The
// pointer refers into the map and lives only as long as it does.
const std::vector<std::vector<std::string>>* find(const std::map<std::string, std::vector<std::vector<std::string>>>& t,
                                                   const std::string& key)
{
    for (const auto& [name, rows] : t)
        if (name.find(key) != std::string::npos)
            return &rows;
    return nullptr;
}

// Packs bits into 16-bit words, highest bit first, up to a fixed capacity. Bits past the capacity
// are dropped and put() returns false.
class BitWriter {
public:
    explicit BitWriter(int bits) : m_words((bits + 15) / 16, 0), m_capacity(bits) {}
    bool put(const std::string& bits)
    {
        for (char c : bits)
            if (!put(c == '1' ? 1 : 0))
                return false;
        return true;
    }
    bool put(int bit)
    {
        if (m_pos >= m_capacity)
            return false;
        // Position 0 is mask 0x8000 of the first word; position 17 is bit 14 of the second.
        if (bit)
            m_words[m_pos / 16] |= static_cast<uint16_t>(1u << (15 - m_pos % 16));
        ++m_pos;
        return true;
    }
    // The highest bit goes first, so value 5 in 4 bits is written as 0101.
    void putValue(unsigned value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b)
            put((value >> b) & 1);
    }
    int left() const { return m_capacity - m_pos; }
    // Words come out low byte first: 0x8001 gives 01 80. bigEndianWords() turns this into the
    // order in which the bits were put.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        for (uint16_t w : m_words) {
            out.push_back(static_cast<uint8_t>(w & 0xff));
            out.push_back(static_cast<uint8_t>(w >> 8));
        }
        return out;
    }

private:
    std::vector<uint16_t> m_words;
    int m_capacity;
    int m_pos = 0;
};

} // namespace

// m_ok is set only on the last line, so a missing or misshapen table that causes an early return
// never marks the writer as usable.
FrameWriter::FrameWriter(const std::string& tableFile)
{
    const auto t = readTables(tableFile);
    for (int r = 1; r < 14; ++r) {
        const auto* rows = find(t, "differential_region_power_codes, region " + std::to_string(r) + " ");
        if (rows == nullptr || rows->size() != 24)
            return;
        m_power[r].resize(24);
        // Column 2 is the index of the code and column 0 its bits, so the rows may stand in any
        // order.
        for (const auto& row : *rows)
            m_power[r][std::stoi(row[2])].bits = row[0];
    }
    const auto* cat = find(t, "category parameters");
    const auto* centroids = find(t, "mlt_quant_centroid");
    const auto* sd = find(t, "int_region_standard_deviation_table");
    if (cat == nullptr || cat->size() != 8 || centroids == nullptr || centroids->size() != 8 || sd == nullptr)
        return;
    for (int c = 0; c < 8; ++c) {
        const auto& row = (*cat)[c];
        m_dimension[c] = std::stoi(row[1]);
        m_vectorsPerRegion[c] = std::stoi(row[2]);
        m_maxBin[c] = std::stoi(row[3]);
        m_expectedBits[c] = std::stoi(row[5]);
        for (int k = 0; k < 16; ++k)
            m_centroid[c][k] = std::stoi((*centroids)[c][k]);
    }
    int i = 0;
    for (const auto& row : *sd)
        for (const auto& v : row)
            if (i < 64)
                m_stdDev[i++] = std::stoi(v);
    // Only categories 0 to 6 have codes. A region in category 7 sends no vectors.
    for (int c = 0; c < 7; ++c) {
        const auto* rows = find(t, "mlt_sqvh_code_category_" + std::to_string(c) + " ");
        if (rows == nullptr)
            return;
        for (const auto& row : *rows) {
            if (row[2] != row[3])
                continue; // a duplicate code the decoder reads as another vector
            Code code;
            code.bits = row[0];
            for (size_t j = 4; j < row.size(); ++j) {
                code.magnitudes.push_back(std::stoi(row[j]));
                // Each nonzero magnitude later costs one sign bit, so this count is part of the
                // code's price.
                code.nonZero += code.magnitudes.back() != 0;
            }
            if (static_cast<int>(code.magnitudes.size()) != m_dimension[c])
                return;
            m_vectors[c].push_back(code);
        }
    }
    m_ok = true;
}

// Categorisation: a common offset found by halving search so that the
// expected bits stay just under the budget, then fifteen steps that move
// single regions one category richer or poorer; the rate-control value
// undoes that many of the richer steps.
void FrameWriter::categories(const int* power, int availableBits, int* cats, int* order) const
{
    // Only five eighths of the bits above 320 count: 400 becomes 320 + 50 = 370.
    if (availableBits > 320)
        availableBits = 320 + (availableBits - 320) * 5 / 8;
    // A higher power gives a lower, richer category. With offset 0, power -6 gives 3 and power 10
    // is clamped to 0.
    auto categoryFor = [](int offset, int p) { return std::clamp((offset - p) >> 1, 0, 7); };
    int offset = -32;
    // Steps of 32, 16, 8, 4, 2 and 1 from -32 can reach each offset up to 31. A step is kept while
    // the expected bits are still at least the budget less 32.
    for (int delta = 32; delta > 0; delta /= 2) {
        const int test = offset + delta;
        int bits = 0;
        for (int r = 0; r < 14; ++r)
            bits += m_expectedBits[categoryFor(test, power[r])];
        if (bits >= availableBits - 32)
            offset = test;
    }
    int richer[14], poorer[14];
    int expected = 0;
    for (int r = 0; r < 14; ++r) {
        richer[r] = poorer[r] = categoryFor(offset, power[r]);
        expected += m_expectedBits[richer[r]];
    }
    int richBits = expected, poorBits = expected;
    std::vector<int> richSteps, poorSteps;
    for (int step = 0; step < 15; ++step) {
        // Compares the mean of both totals with the budget without dividing. With a budget of 300,
        // totals of 310 and 280 give 590 <= 600, so a region is made richer.
        if (richBits + poorBits <= 2 * availableBits) {
            int best = -1, bestValue = 0;
            for (int r = 0; r < 14; ++r) {
                if (richer[r] == 0)
                    continue;
                const int v = offset - power[r] - 2 * richer[r];
                // The strict comparison leaves a tie with the lowest region. The poorer search
                // runs downwards, so its ties go to the highest; changing either would change the
                // order list.
                if (best < 0 || v < bestValue) {
                    best = r;
                    bestValue = v;
                }
            }
            // When no region can move, region 0 is recorded with an unchanged category, so the
            // fifteen steps still yield fifteen entries.
            best = std::max(best, 0);
            richBits += m_expectedBits[std::max(richer[best] - 1, 0)] - m_expectedBits[richer[best]];
            richer[best] = std::max(richer[best] - 1, 0);
            richSteps.push_back(best);
        } else {
            int best = -1, bestValue = 0;
            for (int r = 13; r >= 0; --r) {
                if (poorer[r] == 7)
                    continue;
                const int v = offset - power[r] - 2 * poorer[r];
                if (best < 0 || v > bestValue) {
                    best = r;
                    bestValue = v;
                }
            }
            best = std::max(best, 0);
            poorBits += m_expectedBits[std::min(poorer[best] + 1, 7)] - m_expectedBits[poorer[best]];
            poorer[best] = std::min(poorer[best] + 1, 7);
            poorSteps.push_back(best);
        }
    }
    // The order: the richer steps last-first, then the poorer steps.
    int n = 0;
    // The categories returned have all the richer steps applied, so undoing them has to start with
    // the last. Richer steps 3, 5 and a poorer step 13 give the order 5, 3, 13.
    for (auto it = richSteps.rbegin(); it != richSteps.rend(); ++it)
        order[n++] = *it;
    for (int r : poorSteps)
        order[n++] = r;
    std::copy(richer, richer + 14, cats);
}

// Returns false when the random choices lead to a frame that cannot be completed. The engine has
// moved on by then, so another call makes different choices; out may be partly filled.
bool FrameWriter::tryFrame(std::mt19937& rng, int bitsPerFrame, int maxPower, Frame& out) const
{
    BitWriter w(bitsPerFrame);
    int power[14];
    // Both ends are included. Taking the remainder directly makes the values depend on the engine
    // alone and not on a library's distribution.
    auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    power[0] = uniform(-6, maxPower);
    // The power is sent with 7 added in 5 bits, so maxPower may be at most 24, which gives 31.
    w.putValue(static_cast<unsigned>(power[0] + 7), 5);
    for (int r = 1; r < 14; ++r) {
        // A difference must lie in -12 to 11 to have one of the 24 codes; adding 12 turns it into
        // the index 0 to 23.
        power[r] = uniform(std::max(-6, power[r - 1] - 12), std::min(maxPower, power[r - 1] + 11));
        w.put(m_power[r][power[r] - power[r - 1] + 12].bits);
    }
    // Magnitude shift and the standard deviations it scales.
    int sum = 0, maxIndex = 0;
    for (int r = 0; r < 14; ++r) {
        sum += m_stdDev[power[r] + 24];
        maxIndex = std::max(maxIndex, power[r] + 24);
    }
    int shift = 9;
    // Lowers the shift until the halved sum is below 8 and the top index is at most 28, or the
    // shift reaches -1. A sum of 100 with index 30 goes through 50, 25 and 12 to 6 and ends at
    // shift 5.
    while (shift >= 0 && (sum >= 8 || maxIndex > 28)) {
        --shift;
        sum >>= 1;
        maxIndex -= 2;
    }
    int sd[14];
    for (int r = 0; r < 14; ++r) {
        // One step of the shift moves the table index by two: power -6 with shift 5 reads entry
        // 28.
        const int i = power[r] + 24 + 2 * shift;
        sd[r] = (i >= 0 && i < 64) ? m_stdDev[i] : -1;
        if (sd[r] < 0)
            return false;
    }

    const int control = uniform(0, 15);
    w.putValue(static_cast<unsigned>(control), 4);
    int cats[14], order[15];
    // The budget is what remains after the powers and the 4 control bits, so both must be written
    // before this call.
    categories(power, w.left(), cats, order);
    for (int i = 0; i < control; ++i)
        cats[order[i]] = std::min(cats[order[i]] + 1, 7);

    // Smallest cost of a vector per category, for the budget check.
    int minCost[7];
    for (int c = 0; c < 7; ++c) {
        minCost[c] = 1 << 30;
        for (const Code& code : m_vectors[c])
            minCost[c] = std::min(minCost[c], static_cast<int>(code.bits.size()) + code.nonZero);
    }
    // Holds the least number of bits that the vectors still to come will need.
    int restMinimum = 0;
    for (int r = 0; r < 14; ++r)
        if (cats[r] < 7)
            restMinimum += minCost[cats[r]] * m_vectorsPerRegion[cats[r]];
    if (restMinimum > w.left())
        return false;

    out.coefs.fill(0);
    for (int r = 0; r < 14; ++r) {
        const int c = cats[r];
        if (c == 7)
            continue;
        for (int v = 0; v < m_vectorsPerRegion[c]; ++v) {
            // This vector's own share is released first. A choice is then accepted only if the
            // remaining vectors can still have their cheapest codes.
            restMinimum -= minCost[c];
            // Magnitudes whose reconstruction is nonzero, within what is left.
            const Code* chosen = nullptr;
            for (int attempt = 0; attempt < 8 && chosen == nullptr; ++attempt) {
                const Code& code = m_vectors[c][rng() % m_vectors[c].size()];
                const int cost = static_cast<int>(code.bits.size()) + code.nonZero;
                bool reconstructible = true;
                for (int k : code.magnitudes)
                    reconstructible = reconstructible && (k == 0 || (sd[r] * m_centroid[c][k]) >> 12 != 0);
                if (reconstructible && cost + restMinimum <= w.left())
                    chosen = &code;
            }
            // After eight misses the cheapest codes are searched in order. Their bits are already
            // reserved, so only the scaling can rule them out.
            if (chosen == nullptr) {
                for (const Code& code : m_vectors[c])
                    if (static_cast<int>(code.bits.size()) + code.nonZero == minCost[c]) {
                        bool reconstructible = true;
                        for (int k : code.magnitudes)
                            reconstructible = reconstructible && (k == 0 || (sd[r] * m_centroid[c][k]) >> 12 != 0);
                        if (reconstructible) {
                            chosen = &code;
                            break;
                        }
                    }
            }
            if (chosen == nullptr)
                return false;
            w.put(chosen->bits);
            // Each region covers 20 coefficients: region 2, vector 3 with dimension 2 starts at 40
            // + 6 = 46.
            const int first = r * 20 + v * m_dimension[c];
            for (size_t j = 0; j < chosen->magnitudes.size(); ++j) {
                const int k = chosen->magnitudes[j];
                int value = (sd[r] * m_centroid[c][k]) >> 12;
                if (k != 0) {
                    const int positive = static_cast<int>(rng() & 1);
                    value = positive ? value : -value;
                }
                out.coefs[first + j] = static_cast<int16_t>(value);
            }
            // Sign bits after the code, in coefficient order, 1 for positive.
            for (size_t j = 0; j < chosen->magnitudes.size(); ++j)
                if (chosen->magnitudes[j] != 0)
                    w.put(out.coefs[first + j] > 0 ? 1 : 0);
        }
    }
    // Unused bits are filled with ones up to the full frame size.
    while (w.left() > 0)
        w.put(1);
    out.bytes = w.bytes();
    out.magnitudeShift = shift;
    out.rateControl = control;
    // These are the categories after the rate-control steps, the ones the vectors were coded with.
    std::copy(cats, cats + 14, out.categories.begin());
    return true;
}

// There is no limit on the attempts, so the tables must be loaded and the frame size and maxPower
// must allow some frame to fit. Coefficients of a failed attempt do not remain, because tryFrame
// clears them before filling.
Frame FrameWriter::randomFrame(std::mt19937& rng, int bitsPerFrame, int maxPower) const
{
    Frame f;
    while (!tryFrame(rng, bitsPerFrame, maxPower, f)) {
    }
    return f;
}

// Swaps the bytes of each pair: 01 80 becomes 80 01. With an odd size the last output byte stays
// 0.
std::vector<uint8_t> bigEndianWords(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(bytes.size());
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out[i] = bytes[i + 1];
        out[i + 1] = bytes[i];
    }
    return out;
}

} // namespace g7221test
