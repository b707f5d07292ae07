// A row driver shared by a plain and an SSE2 unit, the way the motion
// compensation once shared one: each unit instantiates it with its own
// anonymous-namespace row type, and both instances get the same name.
#pragma once

namespace oxtest {

#ifdef OX_SIMD_SYMBOLS_SEPARATE
namespace {
#endif

template <template <int> class Row>
int sumRows(const int* values, int count)
{
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += Row<0>::value(values[i]);
    return sum;
}

#ifdef OX_SIMD_SYMBOLS_SEPARATE
} // namespace
#endif

} // namespace oxtest
