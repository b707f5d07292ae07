// A row driver shared by a plain and an SSE2 unit, the way the motion
// compensation once shared one: each unit instantiates it with its own
// anonymous-namespace row type, and both instances get the same name (GCC
// makes them weak, clang file-local); and a scalar step both units share.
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

// A scalar step both forms call for the samples left over, as the
// deinterlacer's forms share one: an inline function of a shared header is
// emitted once per unit that takes its address, under one name.
inline int sumTail(const int* values, int from, int to)
{
    int sum = 0;
    for (int i = from; i < to; ++i)
        sum += values[i];
    return sum;
}

#ifdef OX_SIMD_SYMBOLS_SEPARATE
} // namespace
#endif

} // namespace oxtest
