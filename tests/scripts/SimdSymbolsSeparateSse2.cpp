// The SSE2 unit of the separate pair.
#define OX_SIMD_SYMBOLS_SEPARATE
#include "tests/scripts/SimdSymbolsRows.h"

namespace {
template <int>
struct Row {
    static int value(int v) { return 2 * v; }
};
} // namespace

// The form by address, as a kernel selector hands it out.
int (*SimdSymbolsSeparateSse2())(const int*, int) { return &oxtest::sumRows<Row>; }
