// The plain unit of the merged pair.
#include "tests/scripts/SimdSymbolsRows.h"

namespace {
template <int>
struct Row {
    static int value(int v) { return v; }
};
} // namespace

// The form by address, as a kernel selector hands it out.
int (*SimdSymbolsMergedPlain())(const int*, int) { return &oxtest::sumRows<Row>; }
