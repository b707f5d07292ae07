/*
 * Builds the decoding tables from compact definitions that give a number of codes per length and
 * the symbols in code order. The constructor first assigns the code values, then spreads the short
 * codes over a direct lookup and keeps the longer ones in a sorted list for DecodeLong. Decoding
 * therefore costs one array access for short codes and a binary search for the rest.
 * Function-local statics hold the definitions and the tables, so Get can run before Definition was
 * ever called.
 */
#include "codecs/wavelet/WaveletCodeTables.h"

#include <algorithm>

namespace {

void appendRange(std::vector<uint8_t>& v, int from, int to)
{
    // The counter is an int, so a range ending at 255 would still terminate.
    for (int s = from; s <= to; ++s)
        v.push_back(uint8_t(s));
}

WaveletCodeDefinition makeW1()
{
    // The counts and the symbol list must stay in step: both come to 256 here, and the first 17
    // symbols belong to lengths 2 to 6. Moving a symbol gives it another code.
    WaveletCodeDefinition s{{0, 1, 2, 2, 6, 6, 4, 8, 5, 10, 10, 10, 13, 1, 1, 177}, {}};
    s.symbols = {127, 129, 252, 126, 130, 2, 124, 125, 131, 132, 253, 122, 123, 133, 134, 254, 255,
                 120, 121, 135, 136, 3, 117, 118, 119, 137, 138, 139, 140, 114, 115, 116, 141, 142,
                 111, 112, 113, 143, 144, 145, 146, 147, 148, 152,
                 102, 105, 106, 107, 108, 109, 110, 149, 150, 151,
                 100, 101, 103, 104, 153, 154, 155, 156, 157, 158,
                 91, 93, 94, 95, 96, 97, 98, 99, 159, 160, 161, 162, 164,
                 165, 167,
                 190, 79, 85, 92, 163, 166, 170, 171, 176, 177, 178, 189, 191, 77, 81, 84, 86, 88, 89, 90,
                 168, 169, 172, 173, 179, 180, 181, 182, 187, 0, 66, 69, 71, 76, 87, 174, 175, 183, 185, 188, 1};
    appendRange(s.symbols, 4, 65);
    for (int v : {67, 68, 70, 72, 73, 74, 75, 78, 80, 82, 83, 128, 184, 186})
        s.symbols.push_back(uint8_t(v));
    appendRange(s.symbols, 192, 251);
    return s;
}

WaveletCodeDefinition makeW2()
{
    // 138 codes, of which the last 43 symbols have length 16.
    WaveletCodeDefinition s{{0, 2, 1, 1, 3, 5, 6, 10, 14, 12, 23, 13, 4, 1, 0, 43}, {}};
    s.symbols = {31, 33, 65, 66, 30, 34, 67, 29, 35, 68, 69, 70, 28, 36, 71, 72, 73, 74,
                 27, 37, 75, 76, 77, 78, 79, 80, 244, 245,
                 26, 38, 81, 82, 83, 84, 85, 86, 87, 88, 89, 246, 247, 248,
                 25, 39, 90, 91, 92, 93, 94, 95, 96, 97, 98, 249,
                 23, 24, 40, 41, 42};
    appendRange(s.symbols, 99, 114);
    for (int v : {243, 250, 21, 22, 43})
        s.symbols.push_back(uint8_t(v));
    appendRange(s.symbols, 115, 123);
    for (int v : {242, 19, 20, 44, 240, 241, 253, 17, 18, 45, 46, 47, 16, 14, 15, 48, 49, 239, 13, 50, 51, 54})
        s.symbols.push_back(uint8_t(v));
    appendRange(s.symbols, 0, 12);
    s.symbols.push_back(52);
    s.symbols.push_back(53);
    appendRange(s.symbols, 55, 64);
    s.symbols.push_back(254);
    s.symbols.push_back(255);
    return s;
}

WaveletCodeDefinition makeW3()
{
    WaveletCodeDefinition s{{0, 2, 0, 3, 1, 5, 8, 15, 20, 27, 25, 10, 11, 9, 1, 1}, {}};
    s.symbols = {31, 33, 30, 34, 65, 66, 29, 35, 67, 68, 69, 27, 28, 36, 37, 70, 71, 72, 73,
                 25, 26, 38, 74, 75, 76, 77, 78, 79, 80, 81, 83, 246, 247, 253,
                 23, 24, 39, 40, 41, 82, 84, 85, 86, 87, 88, 89, 91, 93, 94, 244, 245, 248, 249, 255,
                 20, 21, 22, 42, 43, 44, 45, 90, 92, 95, 96, 97, 98, 99, 101, 102, 103, 107, 108, 114, 115, 117,
                 118, 119, 243, 250, 254,
                 13, 15, 16, 17, 18, 19, 46, 47, 48, 49, 100, 104, 105, 106, 109, 110, 111, 112, 113, 116, 120,
                 121, 122, 123, 242,
                 11, 12, 14, 50, 51, 53, 54, 56, 240, 241,
                 2, 6, 7, 8, 9, 10, 52, 55, 57, 58, 62,
                 0, 1, 3, 4, 5, 59, 60, 61, 63,
                 64, 239};
    return s;
}

} // namespace

WaveletCodeTable::WaveletCodeTable(const WaveletCodeDefinition& definition) : m_lookup(size_t(1) << kLookupBits, 0)
{
    // Canonical assignment: codes count up within a length and double between lengths.
    uint32_t code = 0;
    size_t next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < definition.counts[length - 1] && next < definition.symbols.size(); ++i) {
            m_codes.push_back({uint16_t(code), uint8_t(length), definition.symbols[next++]});
            ++code;
        }
        // For W1, length 2 gets code 00 (symbol 127). The count then stands at 1 and doubles to 2,
        // so length 3 gets 010 and 011 (129 and 252), and length 4 starts at 1000.
        code <<= 1;
    }
    for (const WaveletCodeEntry& e : m_codes) {
        if (e.length <= kLookupBits) {
            // A short code fills each index that begins with its bits. The W1 code 010 starts at 2
            // << 11 = 4096 and takes 2048 entries. Lengths start at 1, so a filled entry is never
            // 0 and 0 can mean not covered.
            const uint32_t first = uint32_t(e.code) << (kLookupBits - e.length);
            const uint32_t n = 1u << (kLookupBits - e.length);
            for (uint32_t i = 0; i < n; ++i)
                m_lookup[first + i] = uint16_t(e.length << 8 | e.symbol);
        } else {
            m_long.push_back(e);
            m_longLeft.push_back(uint16_t(e.code << (16 - e.length)));
        }
    }
}

// Canonical order makes m_longLeft ascending, as the binary search requires. W3 has two long
// codes, at 0xFFFC (length 15) and 0xFFFE (length 16). Stream bits 0xFFFD find 0xFFFE as the first
// larger value, and one step back gives the 15-bit code with symbol 64.
void WaveletCodeTable::DecodeLong(uint32_t top16, int& length, int& symbol) const
{
    // The last code whose left-aligned value is not above the stream bits.
    const auto it = std::upper_bound(m_longLeft.begin(), m_longLeft.end(), uint16_t(top16));
    if (it == m_longLeft.begin()) {
        length = 0;
        symbol = 0;
        return;
    }
    const WaveletCodeEntry& e = m_long[size_t(it - m_longLeft.begin()) - 1];
    length = e.length;
    symbol = e.symbol;
}

const WaveletCodeDefinition& WaveletCodeTables::Definition(WaveletCode code)
{
    // The array is indexed by the enum value, so its order must match WaveletCode, as must that of
    // m_tables.
    static const WaveletCodeDefinition definitions[3] = {makeW1(), makeW2(), makeW3()};
    return definitions[int(code)];
}

WaveletCodeTables::WaveletCodeTables()
    : m_tables{WaveletCodeTable(Definition(WaveletCode::W1)), WaveletCodeTable(Definition(WaveletCode::W2)),
               WaveletCodeTable(Definition(WaveletCode::W3))}
{
}

const WaveletCodeTables& WaveletCodeTables::Get()
{
    static const WaveletCodeTables tables;
    return tables;
}
