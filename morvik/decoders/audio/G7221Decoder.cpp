// G.722.1 frame decoding: region power envelope, categorisation with the
// rate-control value, vector-quantised coefficients with noise filling, and
// the plain inverse transform, in the codec's saturating arithmetic.
#include "morvik/decoders/audio/G7221Decoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "morvik/decoders/audio/FixedPoint.h"
#include "morvik/decoders/audio/G7221Tables.h"

namespace g7221 {

using namespace fixedpoint;

namespace {

constexpr int kEnvelopeFirstBits = 5;
constexpr Word16 kEnvelopeAdjustment = 7;   // first region's power = 5-bit value - 7
constexpr Word16 kDifferentialMin = -12;    // differential = code's index - 12
constexpr int kPowerTableOffset = 24;       // standard deviation table index = power + 24
constexpr int kStdTableSize = 64;
constexpr int kVectorMaxDimension = 5;

// Reads a frame's bits, first the highest bit of the first 16-bit word;
// past the frame's end it gives zeros. The frame is copied once in reading
// order, so that a look at the next bits is one load.
class BitReader {
public:
    static constexpr int kMaxBits = 32767; // the decoder's bit count is 16-bit

    // The bit count is rounded up to whole 16-bit words, so the frame must be readable to the end
    // of its last word: 641 bits read 82 bytes. A negative count gives an empty frame.
    BitReader(const uint8_t* frame, int bits) : m_bits(std::clamp(bits, 0, kMaxBits))
    {
        const int words = (m_bits + 15) / 16;
        for (int w = 0; w < words; ++w) {
            // The words come low byte first; swapping each pair puts the high byte in front, so
            // the bits then run straight through m_bytes.
            m_bytes[2 * w] = frame[2 * w + 1];
            m_bytes[2 * w + 1] = frame[2 * w];
        }
        // peek loads four bytes even when it starts in the frame's last byte; the padding makes
        // that load stay in the buffer and read zeros.
        std::memset(m_bytes + 2 * words, 0, kPadBytes);
        // The last word's bits past the frame's end read as zeros.
        for (int b = m_bits; b < 16 * words; ++b)
            m_bytes[b >> 3] = static_cast<uint8_t>(m_bytes[b >> 3] & ~(0x80 >> (b & 7)));
    }
    int next()
    {
        const int bit = static_cast<int>(peek(1));
        ++m_pos;
        return bit;
    }
    // The next n bits (1 to 25), first bit highest; not consumed.
    uint32_t peek(int n) const
    {
        // m_pos may run past m_bits, since next and skip do not stop at the end; this test keeps
        // the load below from going out of the buffer.
        if (m_pos >= m_bits)
            return 0;
        const uint8_t* p = m_bytes + (m_pos >> 3);
        const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        // Up to 7 bits already consumed are pushed out of the top, which leaves 25 usable ones. At
        // position 3 with n = 5 the value goes left by 3, then right by 27. An n of 0 would shift
        // by 32, which is undefined.
        return (v << (m_pos & 7)) >> (32 - n);
    }
    void skip(int n) { m_pos += n; }
    // Negative once reading has gone past the end, so callers compare with <= or < rather than
    // test for zero.
    int left() const { return m_bits - m_pos; }

private:
    static constexpr int kPadBytes = 8;
    int m_bits;
    int m_pos = 0;
    uint8_t m_bytes[(kMaxBits + 15) / 16 * 2 + kPadBytes];
};

// Binary decoding trees of the variable-length codes: node n has children
// 2n and 2n+1 in `next`; a value <= 0 is a leaf holding -value.
struct Tree {
    // Node 0 is the root and is no node's child, so 0 is free to mean a leaf of value 0. Slots
    // that no code fills hold 0 too and therefore decode as value 0.
    std::vector<int16_t> next;
    // The walk of the first kTableBits bits from the root: for each value of
    // them, the leaf reached and its code's length, or (length 0) the node
    // reached after all of them.
    struct Step {
        int16_t target; // leaf value, or node
        uint8_t length; // bits of the code; 0: not ended within kTableBits
    };
    static constexpr int kTableBits = 8;
    std::vector<Step> table;
};

Tree buildTree(const VlcCode* codes, int count)
{
    Tree t;
    // The root's two slots; `nodes` is the number the next new node gets.
    t.next.assign(2, 0);
    int nodes = 1;
    for (int c = 0; c < count; ++c) {
        int node = 0;
        // Follows the code from its highest bit and makes inner nodes as needed. The 2-bit code 10
        // with value 3, put into an empty tree, sets next[1] = 1 and then next[2] = -3.
        for (int b = codes[c].length - 1; b >= 0; --b) {
            const int bit = (codes[c].bits >> b) & 1;
            int16_t& slot = t.next[2 * node + bit];
            if (b == 0) {
                slot = static_cast<int16_t>(-codes[c].value);
            } else {
                // A positive slot is an inner node already made by a code with the same leading
                // bits, and is shared.
                if (slot <= 0) {
                    slot = static_cast<int16_t>(nodes++);
                    t.next.resize(2 * nodes, 0);
                }
                // Read again through t.next because the resize may have moved the vector and left
                // `slot` dangling.
                node = t.next[2 * node + bit];
            }
        }
    }
    t.table.resize(size_t(1) << Tree::kTableBits);
    for (int value = 0; value < (1 << Tree::kTableBits); ++value) {
        int node = 0;
        Tree::Step step{0, 0};
        // A code shorter than kTableBits fills one entry for each setting of the bits behind it: a
        // 3-bit code takes 32 of the 256 entries.
        for (int b = 0; b < Tree::kTableBits; ++b) {
            node = t.next[2 * node + ((value >> (Tree::kTableBits - 1 - b)) & 1)];
            if (node <= 0) {
                step = {static_cast<int16_t>(-node), static_cast<uint8_t>(b + 1)};
                break;
            }
        }
        if (step.length == 0)
            step.target = static_cast<int16_t>(node);
        t.table[size_t(value)] = step;
    }
    return t;
}

// The two walks of a tree: bit by bit (the plain form, which defines the
// results), or kTableBits at a time through the table.
enum class Walk { Bitwise, Table };

// The leaf value of the next code; past the frame's end the bits are zeros.
template <Walk kWalk>
int readCode(BitReader& bits, const Tree& tree)
{
    int node = 0;
    // Both walks give the same value even at the frame's end, because peek supplies the same zeros
    // there as next.
    if constexpr (kWalk == Walk::Table) {
        const Tree::Step step = tree.table[bits.peek(Tree::kTableBits)];
        if (step.length) {
            bits.skip(step.length);
            return step.target;
        }
        // The code is longer than the table's bits; the walk goes on bit by bit from the node they
        // lead to.
        bits.skip(Tree::kTableBits);
        node = step.target;
    }
    do {
        node = tree.next[2 * node + bits.next()];
    } while (node > 0);
    return -node;
}

// As readCode, but false when the code does not end within the frame's bits.
template <Walk kWalk>
bool readCodeWithin(BitReader& bits, const Tree& tree, int* value)
{
    int node = 0;
    if constexpr (kWalk == Walk::Table) {
        const Tree::Step step = tree.table[bits.peek(Tree::kTableBits)];
        // A code not ended within the table needs at least one bit more than the table covers, so
        // 9 is the least length to ask for. With 8 bits left the bitwise walk fails on such a code
        // as well.
        const int length = step.length ? step.length : Tree::kTableBits + 1;
        // On failure this walk consumes nothing while the bitwise one has used up the bits;
        // decodeVectors reads no more after a failure, so the difference does not show.
        if (length > bits.left())
            return false;
        if (step.length) {
            bits.skip(step.length);
            *value = step.target;
            return true;
        }
        bits.skip(Tree::kTableBits);
        node = step.target;
    }
    do {
        if (bits.left() <= 0)
            return false;
        node = tree.next[2 * node + bits.next()];
    } while (node > 0);
    *value = -node;
    return true;
}

// A vector code's magnitudes and its count of non-zero ones (sign bits).
struct Magnitudes {
    int8_t k[kVectorMaxDimension];
    int8_t nonZero;
};

struct Trees {
    Tree power[kRegions - 1];
    Tree vectors[7];
    std::vector<Magnitudes> magnitudes[7]; // by code value, from vectorMagnitudes
};

// Declared ahead because trees() fills its magnitude lists with it.
int vectorMagnitudes(Word16 index, Word16* k, int category);

const Trees& trees()
{
    // Built on first use; the language makes the initialisation of a local static safe against
    // concurrent first calls, and afterwards the tables are only read, so decoders on different
    // threads share them.
    static const Trees t = [] {
        Trees built;
        for (int r = 0; r < kRegions - 1; ++r)
            built.power[r] = buildTree(kDiffPowerCodes[r], 24);
        for (int c = 0; c < 7; ++c)
            built.vectors[c] = buildTree(kVectorCodes[c].codes, kVectorCodes[c].count);
        for (int c = 0; c < 7; ++c) {
            // The list must reach the largest code value, not just the number of codes, because it
            // is indexed by value.
            int largest = 0;
            for (int i = 0; i < kVectorCodes[c].count; ++i)
                largest = std::max<int>(largest, kVectorCodes[c].codes[i].value);
            for (int value = 0; value <= largest; ++value) {
                Word16 k[kVectorMaxDimension] = {};
                Magnitudes m{};
                m.nonZero = static_cast<int8_t>(vectorMagnitudes(static_cast<Word16>(value), k, c));
                for (int j = 0; j < kVectorMaxDimension; ++j)
                    m.k[j] = static_cast<int8_t>(k[j]);
                built.magnitudes[c].push_back(m);
            }
        }
        return built;
    }();
    return t;
}

Word16 nextRandom(NoiseState& s)
{
    // The low 16 bits of the sum are kept, so it wraps instead of saturating.
    Word16 w = extract_l(L_add(s.seed[0], s.seed[3]));
    if (w & 0x8000)
        w = add(w, 1);
    // Moved from the oldest seed down, so that each is copied before it is overwritten. The state
    // carries over to the next call, so the noise depends on how many words were drawn before.
    s.seed[3] = s.seed[2];
    s.seed[2] = s.seed[1];
    s.seed[1] = s.seed[0];
    s.seed[0] = w;
    return w;
}

inline int stdIndex(int i) { return std::clamp(i, 0, kStdTableSize - 1); }

template <Walk kWalk>
void decodeEnvelope(BitReader& bits, Word16* power, Word16* stdDev, Word16* magShift)
{
    Word16 index = 0;
    for (int i = 0; i < kEnvelopeFirstBits; ++i)
        index = static_cast<Word16>((index << 1) | bits.next());
    power[0] = sub(index, kEnvelopeAdjustment);
    const Trees& t = trees();
    for (int r = 1; r < kRegions; ++r) {
        const int code = readCode<kWalk>(bits, t.power[r - 1]);
        // Each region is coded as a difference from the one before: index 12 repeats its power,
        // index 15 adds 3. One wrong code thus shifts the regions after it too. The power is not
        // limited here; stdIndex limits the table lookups.
        power[r] = extract_l(L_add(L_add(power[r - 1], static_cast<Word16>(code)), kDifferentialMin));
    }

    // The magnitude shift keeps the coefficients' sum of standard deviations
    // and the largest power within the transform's range.
    Word16 sum = 0;
    Word16 maxIndex = 0;
    for (int r = 0; r < kRegions; ++r) {
        const int i = stdIndex(power[r] + kPowerTableOffset);
        maxIndex = std::max<Word16>(maxIndex, static_cast<Word16>(power[r] + kPowerTableOffset));
        sum = add(sum, kStandardDeviation[i]);
    }
    Word16 shift = 9;
    // Each pass gives up one bit of shift, halves the sum and takes 2 off the largest index, until
    // the sum is below 8 and the index at most 28. A sum of 20 with index 30 becomes 10 and 28,
    // then 5 and 26, so the shift ends at 7. The lowest possible result is -1.
    while (shift >= 0 && (sub(sum, 8) >= 0 || sub(maxIndex, 28) > 0)) {
        shift = sub(shift, 1);
        sum = shr(sum, 1);
        maxIndex = sub(maxIndex, 2);
    }
    *magShift = shift;
    // Two index steps go with one bit of shift, as in the loop above. The coefficients are thus
    // scaled by the shift, and inverseTransformPlain takes it out of the samples again.
    for (int r = 0; r < kRegions; ++r)
        stdDev[r] = kStandardDeviation[stdIndex(power[r] + kPowerTableOffset + 2 * shift)];
}

Word16 categoryOffset(const Word16* power, Word16 availableBits)
{
    Word16 answer = -32;
    Word16 delta = 32;
    // Binary search in steps of 32, 16, 8, 4, 2 and 1, starting with a test of 0. An offset is
    // accepted while the expected bits still reach the available bits less 32; if none is, the
    // answer stays -32.
    do {
        const Word16 test = add(answer, delta);
        Word16 bits = 0;
        for (int r = 0; r < kRegions; ++r) {
            // Half the distance of the region's power below the offset is its category: offset 0
            // and power -6 give 3, while power 4 gives -2, limited to 0. Stronger regions so get
            // the lower, richer categories.
            const int j = std::clamp<int>(shr(sub(test, power[r]), 1), 0, kCategories - 1);
            bits = add(bits, kExpectedBits[j]);
        }
        if (sub(bits, sub(availableBits, 32)) >= 0)
            answer = test;
        delta = shr(delta, 1);
    } while (delta > 0);
    return answer;
}

// Categories of the regions for the available bits, and the order in which
// the rate-control value moves regions to the next cheaper category.
void categorise(Word16 availableBits, const Word16* power, Word16* categories, Word16* balances)
{
    // Bits beyond kFrameSamples count for five eighths: with 320 samples, 400 bits become 320 + 50
    // = 370.
    if (availableBits > kFrameSamples)
        availableBits = add(shr(extract_l((availableBits - kFrameSamples) * 5), 3), kFrameSamples);

    const Word16 offset = categoryOffset(power, availableBits);
    // Both start from the same categories; maxRate then moves only towards richer ones and minRate
    // only towards cheaper ones.
    Word16 maxRate[kRegions], minRate[kRegions];
    Word16 expected = 0;
    for (int r = 0; r < kRegions; ++r) {
        const Word16 j = static_cast<Word16>(std::clamp<int>(shr(sub(offset, power[r]), 1), 0, kCategories - 1));
        maxRate[r] = minRate[r] = j;
        expected = add(expected, kExpectedBits[j]);
    }

    // Filled outwards from the middle: steps to richer categories go in front, steps to cheaper
    // ones behind. Read from maxPointer on, the entries lead from the richest assignment down to
    // the cheapest, one region at a time.
    Word16 temp[2 * kRateControlValues];
    Word16 maxBits = expected, minBits = expected;
    int maxPointer = kRateControlValues, minPointer = kRateControlValues;
    for (int j = 0; j < kRateControlValues - 1; ++j) {
        // Compares the mean of the two bit counts with the available bits without dividing, so the
        // range between richest and cheapest stays centred on what the frame can hold.
        if (sub(add(maxBits, minBits), shl(availableBits, 1)) <= 0) {
            // Spend more: the lowest region that gains most from a richer category.
            Word16 rawMin = 99;
            int found = -1;
            for (int r = 0; r < kRegions; ++r) {
                if (maxRate[r] > 0) {
                    const Word16 v = sub(sub(offset, power[r]), shl(maxRate[r], 1));
                    // The strict comparison with rising r gives ties to the lowest region; the
                    // search below runs downwards, so there ties go to the highest. Changing
                    // either alters the order of the balances and the categories decoded from
                    // them.
                    if (v < rawMin) {
                        rawMin = v;
                        found = r;
                    }
                }
            }
            if (found < 0)
                found = 0; // nothing left to enrich (only in damaged frames)
            temp[--maxPointer] = static_cast<Word16>(found);
            maxBits = sub(maxBits, kExpectedBits[maxRate[found]]);
            // When the fallback region 0 was taken, the limit leaves its category at 0 and the bit
            // count comes out unchanged, but the pass still adds its entry, so the list has its
            // full length.
            maxRate[found] = static_cast<Word16>(std::max(maxRate[found] - 1, 0));
            maxBits = add(maxBits, kExpectedBits[maxRate[found]]);
        } else {
            // Spend less: the highest region that loses least.
            Word16 rawMax = -99;
            int found = -1;
            for (int r = kRegions - 1; r >= 0; --r) {
                if (minRate[r] < kCategories - 1) {
                    const Word16 v = sub(sub(offset, power[r]), shl(minRate[r], 1));
                    if (v > rawMax) {
                        rawMax = v;
                        found = r;
                    }
                }
            }
            // Nothing is left to make cheaper; region 0 stays at the last category and the entry
            // is still written.
            if (found < 0)
                found = 0;
            temp[minPointer++] = static_cast<Word16>(found);
            minBits = sub(minBits, kExpectedBits[minRate[found]]);
            minRate[found] = static_cast<Word16>(std::min(minRate[found] + 1, kCategories - 1));
            minBits = add(minBits, kExpectedBits[minRate[found]]);
        }
    }
    // The result starts from the richest categories; decodeFrame then applies as many balances as
    // the rate-control value says.
    std::memcpy(categories, maxRate, sizeof(maxRate));
    for (int j = 0; j < kRateControlValues - 1; ++j)
        balances[j] = temp[maxPointer++];
}

// Quantised magnitudes of a vector index (most significant first); returns
// how many are nonzero.
int vectorMagnitudes(Word16 index, Word16* k, int category)
{
    int nonZero = 0;
    Word16 p = index;
    const Word16 base = add(kMaxBin[category], 1);
    const Word16 inverse = kMaxBinPlusOneInverse[category];
    // The index is a number whose digits, in base kMaxBin + 1, are the magnitudes; they are split
    // off from the last place. With base 4 and inverse 8192, index 27 gives quotients 6, 1 and 0,
    // and so magnitudes 1, 2, 3 over three places. Entries of k past the category's dimension are
    // not written.
    for (int j = kVectorDimension[category] - 1; j >= 0; --j) {
        // Division by the base, done as a Q15 multiplication with its reciprocal.
        const Word16 q = mult(p, inverse);
        k[j] = sub(p, extract_l(static_cast<Word32>(q) * base));
        p = q;
        if (k[j] != 0)
            ++nonZero;
    }
    return nonZero;
}

void fillNoise(NoiseState& noise, Word16 stdDev, int factorIndex, Word16* coefs, bool onlyZeros)
{
    const Word16 pos = mult(stdDev, kNoiseFillFactor[factorIndex]);
    const Word16 neg = negate(pos);
    for (int half = 0; half < 2; ++half) {
        // One random word serves ten coefficients and two are drawn per call, however many
        // coefficients are filled, so the noise state moves on by a fixed amount.
        Word16 word = nextRandom(noise);
        for (int j = 0; j < 10; ++j) {
            // Without branches: which coefficients are zero is random.
            Word16& c = coefs[half * 10 + j];
            const int take = int(!onlyZeros) | int(c == 0);
            const int noise = (word & 1) ? pos : neg;
            // -take is all ones or zero, so the exclusive-or yields either the noise or the old
            // coefficient.
            c = static_cast<Word16>(int(c) ^ ((int(c) ^ noise) & -take));
            // A bit of the word is used up only by a coefficient that was filled.
            word = static_cast<Word16>(word >> take);
        }
    }
}

template <Walk kWalk>
void decodeVectors(BitReader& bits, NoiseState& noise, const Word16* stdDev, Word16* categories, Word16* coefs,
                   NoiseFill fill)
{
    const Trees& t = trees();
    bool outOfBits = false;
    for (int region = 0; region < kRegions; ++region) {
        // The balances may have raised a category past the last one; the limit keeps the table
        // indices in range.
        int category = std::clamp<int>(categories[region], 0, kCategories - 1);
        Word16* out = coefs + region * kRegionSize;
        const Word16 sd = stdDev[region];
        if (category < 7) {
            const Tree& tree = t.vectors[category];
            const int dim = kVectorDimension[category];
            Word16* at = out;
            for (int n = 0; n < kVectorsPerRegion[category]; ++n) {
                int code = 0;
                // A code cut off by the frame's end gives up the whole region: the vectors already
                // written are replaced below by noise, or by zeros when filling is off.
                if (!readCodeWithin<kWalk>(bits, tree, &code)) {
                    outOfBits = true;
                    break;
                }
                Word16 k[kVectorMaxDimension];
                int signBits = 0;
                const auto& known = t.magnitudes[category];
                // The precomputed magnitudes replace the digit splitting; a code outside the list
                // still gets it, with the same meaning.
                if (kWalk == Walk::Table && size_t(code) < known.size()) {
                    const Magnitudes& m = known[size_t(code)];
                    for (int j = 0; j < kVectorMaxDimension; ++j)
                        k[j] = m.k[j];
                    signBits = m.nonZero;
                } else {
                    signBits = vectorMagnitudes(static_cast<Word16>(code), k, category);
                }
                // Checked before a sign is read, so no coefficients of a vector with missing signs
                // are written.
                if (bits.left() < signBits) {
                    outOfBits = true;
                    break;
                }
                Word16 signs = 0;
                Word16 bit = 0;
                // Without signs both peek(0) and the shift by signBits - 1 would be undefined;
                // `bit` stays 0 and is not needed.
                if (signBits != 0) {
                    if constexpr (kWalk == Walk::Table) {
                        signs = static_cast<Word16>(bits.peek(signBits));
                        bits.skip(signBits);
                    } else {
                        for (int j = 0; j < signBits; ++j)
                            signs = static_cast<Word16>((signs << 1) | bits.next());
                    }
                    // The mask starts at the sign read first, which belongs to the first non-zero
                    // value.
                    bit = static_cast<Word16>(1 << (signBits - 1));
                }
                for (int j = 0; j < dim; ++j) {
                    // A non-zero value takes the next sign bit (clear: negative);
                    // written without branches, the signs being random.
                    const Word16 v = extract_l(L_shr(static_cast<Word32>(sd) * kCentroid[category][k[j]], 12));
                    // Tested on the scaled value, not on k[j]: a magnitude that scales to 0 leaves
                    // the mask where it is for the next value.
                    const int nonZero = int(v != 0);
                    const int flip = -(nonZero & int((signs & bit) == 0));
                    int negated = -int(v);
                    negated -= int(negated == 32768); // negate() saturates
                    *at++ = static_cast<Word16>(int(v) ^ ((int(v) ^ negated) & flip));
                    bit = static_cast<Word16>(bit >> nonZero);
                }
            }
            // Categories of the later regions become 7, so the loop reads no further bits for
            // them.
            if (outOfBits) {
                // The rest of the frame is noise, this region included.
                for (int r = region + 1; r < kRegions; ++r)
                    categories[r] = 7;
                category = 7;
            }
        }
        // Without filling, the noise state is left alone. Category 7 is cleared explicitly because
        // a region cut short may already hold some vectors.
        if (fill == NoiseFill::Off) {
            if (category == 7)
                std::fill(out, out + kRegionSize, Word16{0});
            continue;
        }
        // Categories 5 and 6 keep their decoded values and get noise in the zeros between them;
        // category 7 has no decoded values and is filled throughout.
        if (category == 5 || category == 6)
            fillNoise(noise, sd, category - 5, out, true);
        else if (category == 7)
            fillNoise(noise, sd, 2, out, false);
    }
}

template <Walk kWalk>
void decodeFrame(const uint8_t* frame, int bitsPerFrame, NoiseState& noise, int16_t* coefs, int16_t* magShift,
                 NoiseFill fill)
{
    BitReader bits(frame, bitsPerFrame);
    Word16 power[kRegions], stdDev[kRegions];
    // The frame's fields are read in their order in the stream: envelope, rate-control value,
    // vectors. categorise needs the bits left after the first two, so the calls cannot be swapped.
    decodeEnvelope<kWalk>(bits, power, stdDev, magShift);

    Word16 control = 0;
    for (int i = 0; i < kRateControlBits; ++i)
        control = static_cast<Word16>((control << 1) | bits.next());

    Word16 categories[kRegions], balances[kRateControlValues - 1];
    categorise(static_cast<Word16>(bits.left()), power, categories, balances);
    // Each step moves one region to the next cheaper category; a control value of 0 keeps the
    // richest assignment.
    for (int i = 0; i < control; ++i) {
        const int r = balances[i];
        categories[r] = add(categories[r], 1);
    }

    // decodeVectors writes only the regions, so coefficients past the last one stay zero.
    std::fill(coefs, coefs + kFrameSamples, int16_t{0});
    decodeVectors<kWalk>(bits, noise, stdDev, categories, coefs, fill);
}

} // namespace

void decodeCoefficients(const uint8_t* frame, int bitsPerFrame, NoiseState& noise, int16_t* coefs,
                        int16_t* magShift, NoiseFill fill)
{
    decodeFrame<Walk::Table>(frame, bitsPerFrame, noise, coefs, magShift, fill);
}

// Shares decodeFrame with decodeCoefficients, differing in how codes, signs and magnitudes are
// read, so it can serve as a reference for the table form given the same starting noise state.
void decodeCoefficientsPlain(const uint8_t* frame, int bitsPerFrame, NoiseState& noise, int16_t* coefs,
                             int16_t* magShift, NoiseFill fill)
{
    decodeFrame<Walk::Bitwise>(frame, bitsPerFrame, noise, coefs, magShift, fill);
}

// ---- inverse transform ----

namespace {

constexpr int kCore = 10;
constexpr int kLengthLog = 6; // 320 = 10 * 2^5

struct RotationTable {
    const int16_t (*pairs)[2];
};

// The callers' spans are 20, 40, 80, 160 and 320; the default stands for 320.
const int16_t (*rotationTable(int span))[2]
{
    switch (span) {
    case 20:
        return kCosMsin2;
    case 40:
        return kCosMsin4;
    case 80:
        return kCosMsin8;
    case 160:
        return kCosMsin16;
    default:
        return kCosMsin32;
    }
}

} // namespace

// Splits the input in five stages, transforms the small blocks and merges them in five stages. The
// input is read only in the first stage and the output written only in the last, so both may be
// the same array.
void dctIv(const int16_t* input, int16_t* output)
{
    Word16 bufA[kFrameSamples], bufB[kFrameSamples], bufC[kFrameSamples];
    const Word16* in = input;
    Word16* out = bufA;

    // Sum/difference butterflies down to 32 blocks of 10; the first stage
    // halves with a dither bit against bias.
    int d = 0;
    for (int level = 0; level <= kLengthLog - 2; ++level) {
        const int span = kFrameSamples >> level;
        const int sets = 1 << level;
        const Word16* ip = in;
        for (int s = 0; s < sets; ++s) {
            // Sums fill the block's first half upwards and differences its second half downwards,
            // until the two pointers meet. At level 1 there are two such blocks of 160.
            Word16* low = out + s * span;
            Word16* high = low + span;
            do {
                const Word16 a = *ip++;
                const Word16 b = *ip++;
                // The sum is formed in 32 bits before halving, so adding b does not saturate. Each
                // output takes its own dither entry, two per pair.
                if (level == 0) {
                    *low++ = extract_l(L_shr(L_add(add(a, kDither[d]), b), 1));
                    ++d;
                    *--high = extract_l(L_shr(L_add(add(a, kDither[d]), -static_cast<Word32>(b)), 1));
                    ++d;
                } else {
                    *low++ = add(a, b);
                    *--high = add(a, negate(b));
                }
            } while (low < high);
        }
        in = out;
        // The stage just written is the next one's input, so the two buffers swap roles.
        out = (out == bufA) ? bufB : bufA;
    }

    // Ten-point transforms.
    for (int block = 0; block < kFrameSamples / kCore; ++block) {
        const Word16* x = in + block * kCore;
        for (int k = 0; k < kCore; ++k) {
            Word32 sum = 0;
            for (int i = 0; i < kCore; ++i)
                sum = L_mac(sum, x[i], kDctCore[i][k]);
            bufC[block * kCore + k] = round16(sum);
        }
    }

    // Rotation butterflies back up to the full length.
    const Word16* rin = bufC;
    // The split stages' data now lives on in bufC alone, so bufA and bufB are free again.
    Word16* rout = bufA;
    // Merges from span 20 up to 320, the reverse of the splitting order.
    for (int level = kLengthLog - 2; level >= 0; --level) {
        const int span = kFrameSamples >> level;
        const int sets = 1 << level;
        Word16* dest = level == 0 ? output : rout;
        const auto* table = rotationTable(span);
        for (int s = 0; s < sets; ++s) {
            const Word16* inLow = rin + s * span;
            const Word16* inHigh = inLow + span / 2;
            Word16* low = dest + s * span;
            Word16* high = low + span;
            const int16_t(*cm)[2] = table;
            // Each pass takes two values from either half and writes two at either end, using two
            // table pairs; a span of 20 takes 5 passes.
            do {
                const Word16 lowEven = *inLow++, lowOdd = *inLow++;
                const Word16 highEven = *inHigh++, highOdd = *inHigh++;
                const Word16 cosEven = cm[0][0], msinEven = cm[0][1];
                const Word16 cosOdd = cm[1][0], msinOdd = cm[1][1];
                cm += 2;
                Word32 sum = L_mac(L_mac(0, cosEven, lowEven), negate(msinEven), highEven);
                const Word16 outLowEven = round16(L_shl(sum, 1));
                sum = L_mac(L_mac(0, msinEven, lowEven), cosEven, highEven);
                const Word16 outHighEven = round16(L_shl(sum, 1));
                // The odd pair is rotated with the signs of the highOdd terms reversed against the
                // even pair, so the two cases cannot be folded into one loop body.
                sum = L_mac(L_mac(0, cosOdd, lowOdd), msinOdd, highOdd);
                const Word16 outLowOdd = round16(L_shl(sum, 1));
                sum = L_mac(L_mac(0, msinOdd, lowOdd), negate(cosOdd), highOdd);
                const Word16 outHighOdd = round16(L_shl(sum, 1));
                *low++ = outLowEven;
                *--high = outHighEven;
                *low++ = outLowOdd;
                *--high = outHighOdd;
            } while (low < high);
        }
        if (level != 0) {
            rin = rout;
            rout = (rout == bufA) ? bufB : bufA;
        }
    }
}

void inverseTransformPlain(const int16_t* coefs, int magShift, int16_t* overlap, int16_t* out)
{
    Word16 samples[kFrameSamples];
    dctIv(coefs, samples);
    // Undoes the scaling decodeEnvelope chose: a positive shift goes right, a negative one left
    // with saturation.
    if (magShift > 0) {
        for (auto& s : samples)
            s = shr(s, static_cast<Word16>(magShift));
    } else if (magShift < 0) {
        for (auto& s : samples)
            s = shl(s, static_cast<Word16>(-magShift));
    }

    constexpr int kHalf = kFrameSamples / 2;
    const Word16* winNew = kWindow;
    const Word16* winOld = kWindow + kFrameSamples;
    // Only the lower half of the samples is used now. The pointer starts in the middle, walks down
    // to the first sample in the first loop and back up in the second, so it must not be reset in
    // between.
    const Word16* newPtr = samples + kHalf;
    const Word16* oldPtr = overlap;
    for (int i = 0; i < kHalf; ++i) {
        // The new samples meet the window from its start and the old ones from its end; their sum
        // is the overlap between two frames.
        Word32 sum = L_mac(0, *winNew++, *--newPtr);
        sum = L_mac(sum, *--winOld, *oldPtr++);
        *out++ = round16(L_shl(sum, 2));
    }
    for (int i = 0; i < kHalf; ++i) {
        Word32 sum = L_mac(0, *winNew++, *newPtr++);
        // In the second half the saved samples are read backwards and subtracted, by way of the
        // negated window.
        sum = L_mac(sum, negate(*--winOld), *--oldPtr);
        *out++ = round16(L_shl(sum, 2));
    }
    // The upper half waits for the next call and is stored last, after the loops have read the old
    // contents. Frames of a stream must therefore pass in order with the same overlap buffer.
    std::memcpy(overlap, samples + kHalf, kHalf * sizeof(Word16));
}

InverseTransform inverseTransformKernel()
{
    static std::once_flag once;
    static InverseTransform chosen = inverseTransformPlain;
    // The choice is made once; call_once returns to other threads only after it is done, so they
    // all read the final pointer. Without SIMD support the plain form stays.
    std::call_once(once, [] {
        if (simdAvailable())
            chosen = inverseTransformSimd;
    });
    return chosen;
}

} // namespace g7221
