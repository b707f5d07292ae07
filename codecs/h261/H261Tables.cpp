// The H.261 code tables, written as the code bits of each symbol and expanded
// into direct-lookup tables.
#include "codecs/h261/H261Tables.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace h261 {
namespace {

// Turns the H.261 variable-length codes, kept as strings of 0 and 1, into flat tables in which one
// index made of the next bits of the stream finds both the symbol and the code's length. Build
// first marks every position of a table illegal, then Put copies each code's entry to all
// positions that begin with that code. It also fills in the scan order and the scale factors that
// the inverse transforms apply to coefficients. GetTables runs Build on its first call and hands
// out the same tables from then on.
struct Code {
    const char* bits;
    int symbol;
};

// Macroblock address increments 1..33, stuffing and the start code.
const Code kMbaCodes[] = {
    {"1", 1},           {"011", 2},         {"010", 3},         {"0011", 4},        {"0010", 5},
    {"00011", 6},       {"00010", 7},       {"0000111", 8},     {"0000110", 9},     {"00001011", 10},
    {"00001010", 11},   {"00001001", 12},   {"00001000", 13},   {"00000111", 14},   {"00000110", 15},
    {"0000010111", 16}, {"0000010110", 17}, {"0000010101", 18}, {"0000010100", 19}, {"0000010011", 20},
    {"0000010010", 21}, {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24}, {"00000100000", 25},
    {"00000011111", 26}, {"00000011110", 27}, {"00000011101", 28}, {"00000011100", 29}, {"00000011011", 30},
    {"00000011010", 31}, {"00000011001", 32}, {"00000011000", 33}, {"00000001111", kMbaStuffing},
    {"0000000000000001", kMbaStartCode},
};

// Macroblock types as flag words.
const Code kMtypeCodes[] = {
    {"0001", 0x21},     {"0000001", 0x29}, {"1", 0x03},   {"00001", 0x0B}, {"000000001", 0x04},
    {"00000001", 0x07}, {"0000000001", 0x0F}, {"001", 0x14}, {"01", 0x17},    {"000001", 0x1F},
};

// Motion vector differences, the member of each pair within -16..15.
const Code kMvdCodes[] = {
    {"00000011001", -16}, {"00000011011", -15}, {"00000011101", -14}, {"00000011111", -13},
    {"00000100001", -12}, {"00000100011", -11}, {"0000010011", -10},  {"0000010101", -9},
    {"0000010111", -8},   {"00000111", -7},     {"00001001", -6},     {"00001011", -5},
    {"0000111", -4},      {"00011", -3},        {"0011", -2},         {"011", -1},
    {"1", 0},             {"010", 1},           {"0010", 2},          {"00010", 3},
    {"0000110", 4},       {"00001010", 5},      {"00001000", 6},      {"00000110", 7},
    {"0000010110", 8},    {"0000010100", 9},    {"0000010010", 10},   {"00000100010", 11},
    {"00000100000", 12},  {"00000011110", 13},  {"00000011100", 14},  {"00000011010", 15},
};

// Coded block patterns 1..63.
const char* const kCbpCodes[63] = {
    "01011",    "01001",    "001101",   "1101",     "0010111",  "0010011",   "00011111", "1100",
    "0010110",  "0010010",  "00011110", "10011",    "00011011", "00010111",  "00010011", "1011",
    "0010101",  "0010001",  "00011101", "10001",    "00011001", "00010101",  "00010001", "001111",
    "00001111", "00001101", "000000011", "01111",   "00001011", "00000111",  "000000111", "1010",
    "0010100",  "0010000",  "00011100", "001110",   "00001110", "00001100",  "000000010", "10000",
    "00011000", "00010100", "00010000", "01110",    "00001010", "00000110",  "000000110", "10010",
    "00011010", "00010110", "00010010", "01101",    "00001001", "00000101",  "000000101", "01100",
    "00001000", "00000100", "000000100", "111",     "01010",    "01000",     "001100",
};

// Transform coefficients: code bits without the sign bit, run, |level|.
struct Coeff {
    // The sign bit is left out here; Build adds it, so the longest code, 13 bits, takes 14 in the
    // table.
    const char* bits;
    // Runs reach 26 and levels 15, so each fits the five bits that Build gives it.
    int run, level;
};
const Coeff kTcoeffCodes[] = {
    {"11", 0, 1},            {"0100", 0, 2},          {"00101", 0, 3},         {"0000110", 0, 4},
    {"00100110", 0, 5},      {"00100001", 0, 6},      {"0000001010", 0, 7},    {"000000011101", 0, 8},
    {"000000011000", 0, 9},  {"000000010011", 0, 10}, {"000000010000", 0, 11}, {"0000000011010", 0, 12},
    {"0000000011001", 0, 13}, {"0000000011000", 0, 14}, {"0000000010111", 0, 15}, {"011", 1, 1},
    {"000110", 1, 2},        {"00100101", 1, 3},      {"0000001100", 1, 4},    {"000000011011", 1, 5},
    {"0000000010110", 1, 6}, {"0000000010101", 1, 7}, {"0101", 2, 1},          {"0000100", 2, 2},
    {"0000001011", 2, 3},    {"000000010100", 2, 4},  {"0000000010100", 2, 5}, {"00111", 3, 1},
    {"00100100", 3, 2},      {"000000011100", 3, 3},  {"0000000010011", 3, 4}, {"00110", 4, 1},
    {"0000001111", 4, 2},    {"000000010010", 4, 3},  {"000111", 5, 1},        {"0000001001", 5, 2},
    {"0000000010010", 5, 3}, {"000101", 6, 1},        {"000000011110", 6, 2},  {"000100", 7, 1},
    {"000000010101", 7, 2},  {"0000111", 8, 1},       {"000000010001", 8, 2},  {"0000101", 9, 1},
    {"0000000010001", 9, 2}, {"00100111", 10, 1},     {"0000000010000", 10, 2}, {"00100011", 11, 1},
    {"00100010", 12, 1},     {"00100000", 13, 1},     {"0000001110", 14, 1},   {"0000001101", 15, 1},
    {"0000001000", 16, 1},   {"000000011111", 17, 1}, {"000000011010", 18, 1}, {"000000011001", 19, 1},
    {"000000010111", 20, 1}, {"000000010110", 21, 1}, {"0000000011111", 22, 1}, {"0000000011110", 23, 1},
    {"0000000011101", 24, 1}, {"0000000011100", 25, 1}, {"0000000011011", 26, 1},
};

// Scan position to block index, where the index is u * 8 + v: position 1 maps to 8, which is u =
// 1, v = 0. The block is thus stored column by column, as the masks and idctScale are.
const uint8_t kZigzag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// Fills every table position that starts with the code's bits (plus extra
// bits of value `extra`, `extraBits` long) with symbol and length.
void Put(int16_t* table, int width, const char* bits, int extra, int extraBits, int symbol)
{
    // The length must not exceed width, or the shifts below get a negative count.
    const int len = int(std::strlen(bits)) + extraBits;
    unsigned prefix = 0;
    for (const char* c = bits; *c; ++c)
        prefix = prefix << 1 | unsigned(*c - '0');
    prefix = prefix << extraBits | unsigned(extra);
    // Bits after the code are unknown, so each of their values needs an entry. With width 4, bits
    // "01" and symbol 5, the prefix is 1, two bits are free, and positions 4 to 7 are filled.
    const int free = width - len;
    // Length in the low five bits, symbol above. Negative symbols work too: -16 with length 11
    // gives -501, and -501 >> 5 is -16 while -501 & 31 is 11. Symbols must stay within -1024..1023
    // to fit 16 bits; the largest coefficient symbol is below 1019.
    const int16_t entry = int16_t(symbol * 32 + len);
    for (unsigned low = 0; low < (1u << free); ++low)
        table[(prefix << free) | low] = entry;
}

// Gives every position the illegal symbol with the full width as its length. Positions that no
// code claims keep this, so bit patterns outside the code set can be told apart.
void Clear(int16_t* table, int width)
{
    for (int i = 0; i < (1 << width); ++i)
        table[i] = int16_t(kSymIllegal * 32 + width);
}

std::unique_ptr<Tables> Build()
{
    auto t = std::make_unique<Tables>();
    // Each table is cleared before its codes go in; the other way round would wipe them.
    Clear(t->mba, kMbaBits);
    for (const Code& c : kMbaCodes)
        Put(t->mba, kMbaBits, c.bits, 0, 0, c.symbol);
    Clear(t->mtype, kMtypeBits);
    for (const Code& c : kMtypeCodes)
        Put(t->mtype, kMtypeBits, c.bits, 0, 0, c.symbol);
    Clear(t->mvd, kMvdBits);
    for (const Code& c : kMvdCodes)
        Put(t->mvd, kMvdBits, c.bits, 0, 0, c.symbol);
    Clear(t->cbp, kCbpBits);
    // The strings start at pattern 1, hence i + 1; pattern 0 has no code.
    for (int i = 0; i < 63; ++i)
        Put(t->cbp, kCbpBits, kCbpCodes[i], 0, 0, i + 1);
    Clear(t->tcoeff, kTcoeffBits);
    // End of block and escape carry no sign bit, so they go in without an extra bit.
    Put(t->tcoeff, kTcoeffBits, "10", 0, 0, kTcoeffEob);
    Put(t->tcoeff, kTcoeffBits, "000001", 0, 0, kTcoeffEscape);
    for (const Coeff& c : kTcoeffCodes)
        for (int sign = 0; sign < 2; ++sign) {
            // A sign bit of 1 means a negative level.
            const int level = sign ? -c.level : c.level;
            // Run in the low five bits, level above it in five-bit two's complement. Run 0 with
            // level -1 is code 111 and symbol 31 << 5 = 992, so a reader must sign-extend the
            // level.
            Put(t->tcoeff, kTcoeffBits, c.bits, sign, 1, c.run | (level & 31) << 5);
        }
    std::memcpy(t->zigzag, kZigzag, sizeof kZigzag);
    const double pi = std::acos(-1.0);
    // Scale of one direction; s(0) and s(4) are both 1.
    auto s = [&](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
    // Factors carry 12 fraction bits: 4096 at u = v = 0, 2953 at u = 1, v = 0, and 53809 at u = v
    // = 7. The final shift by 15 in the transforms removes these 12 bits and a further division by
    // 8.
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            t->idctScale[u * 8 + v] = int32_t(std::lround(4096.0 / (s(u) * s(v))));
    return t;
}

} // namespace

// The static local makes the first call build the tables even when several threads arrive at once.
// The tables stay owned here, so callers keep only the reference.
const Tables& GetTables()
{
    static const std::unique_ptr<Tables> tables = Build();
    return *tables;
}

} // namespace h261
