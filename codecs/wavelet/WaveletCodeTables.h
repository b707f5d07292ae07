// The three canonical codes of wavelet band data (W1, W2, W3): their counts
// per length and symbols in code order, a 14-bit direct lookup and, for the
// longer codes, a list sorted by the code left-aligned in 16 bits. Built once
// on first use (thread-safe) and shared read-only.
#pragma once

#include <cstdint>
#include <vector>

enum class WaveletCode { W1 = 0, W2 = 1, W3 = 2 };

struct WaveletCodeDefinition {
    uint8_t counts[16]; // codes of length 1..16
    std::vector<uint8_t> symbols;
};

// One code of a table: the code value (right-aligned), its length, its symbol.
struct WaveletCodeEntry {
    uint16_t code;
    uint8_t length;
    uint8_t symbol;
};

class WaveletCodeTable {
public:
    static constexpr int kLookupBits = 14;

    explicit WaveletCodeTable(const WaveletCodeDefinition& definition);

    // Decodes the symbol at the top of 16 stream bits; length 0 when no code
    // matches (a code set that leaves prefixes free).
    void Decode(uint32_t top16, int& length, int& symbol) const
    {
        const uint16_t e = m_lookup[top16 >> (16 - kLookupBits)];
        if (e != 0) {
            length = e >> 8;
            symbol = e & 0xFF;
            return;
        }
        DecodeLong(top16, length, symbol);
    }

    // Every code in canonical order.
    const std::vector<WaveletCodeEntry>& Codes() const { return m_codes; }

private:
    void DecodeLong(uint32_t top16, int& length, int& symbol) const;

    std::vector<WaveletCodeEntry> m_codes;
    std::vector<uint16_t> m_lookup;  // length << 8 | symbol, 0 when not covered
    std::vector<WaveletCodeEntry> m_long; // codes above 14 bits
    std::vector<uint16_t> m_longLeft;     // their codes left-aligned in 16 bits
};

class WaveletCodeTables {
public:
    static const WaveletCodeTables& Get();
    // The counts and symbols a code is built from.
    static const WaveletCodeDefinition& Definition(WaveletCode code);

    const WaveletCodeTable& Table(WaveletCode code) const { return m_tables[int(code)]; }

private:
    WaveletCodeTables();
    WaveletCodeTable m_tables[3];
};
