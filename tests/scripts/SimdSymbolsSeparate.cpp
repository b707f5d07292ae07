// The plain unit of the separate pair.
#define OX_SIMD_SYMBOLS_SEPARATE
#include "tests/scripts/SimdSymbolsRows.h"

namespace {
template <int>
struct Row {
    static int value(int v) { return v; }
};
} // namespace

// The form by address, as a kernel selector hands it out.
int (*SimdSymbolsSeparatePlain())(const int*, int) { return &oxtest::sumRows<Row>; }
