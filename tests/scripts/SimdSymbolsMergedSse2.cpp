// The SSE2 unit of the merged pair.
#include "tests/scripts/SimdSymbolsRows.h"

namespace {
template <int>
struct Row {
    static int value(int v) { return 2 * v; }
};
} // namespace

// The form by address, as a kernel selector hands it out.
int (*SimdSymbolsMergedSse2())(const int*, int) { return &oxtest::sumRows<Row>; }
