// The benchmarks of one kernel's forms: a form the processor lacks is skipped.
#pragma once

#include <benchmark/benchmark.h>

#include "core/data/CpuFeatures.h"

// True (and the benchmark marked skipped) when the processor lacks `level`.
inline bool LacksForm(benchmark::State& state, SimdLevel level)
{
    if (SimdLevelFor(QueryCpuFeatures()) >= level)
        return false;
    state.SkipWithError("processor lacks this form");
    return true;
}
