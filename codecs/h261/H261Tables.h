// Read-only tables of the H.261 decoder: direct-lookup VLC tables (entry =
// symbol x 32 + code length; positions that start no valid code hold symbol -2
// and the table's width), the zigzag scan into a column-major block, and the
// IDCT scale factors.
#pragma once

#include <cstdint>

namespace h261 {

// MTYPE flag bits.
enum : int {
    kTcoeff = 0x01,
    kCbp = 0x02,
    kMvd = 0x04,
    kMquant = 0x08,
    kFil = 0x10,
    kIntra = 0x20,
};

// VLC symbols with a meaning of their own.
enum : int {
    kSymIllegal = -2,
    kMbaStartCode = -1,
    kMbaStuffing = 0,
    kTcoeffEob = -1,
    kTcoeffEscape = 0,
};

constexpr int kMbaBits = 16;
constexpr int kMtypeBits = 10;
constexpr int kMvdBits = 11;
constexpr int kCbpBits = 9;
constexpr int kTcoeffBits = 14;

struct Tables {
    int16_t mba[1 << kMbaBits];
    int16_t mtype[1 << kMtypeBits];
    int16_t mvd[1 << kMvdBits];
    int16_t cbp[1 << kCbpBits];
    int16_t tcoeff[1 << kTcoeffBits];
    uint8_t zigzag[64];
    int32_t idctScale[64];
};

// Built once, on first use.
const Tables& GetTables();

inline int VlcSymbol(int16_t entry) { return entry >> 5; }
inline int VlcLength(int16_t entry) { return entry & 31; }

} // namespace h261
