// Runs an export's body and turns any exception into its failure result.
#pragma once

#include <exception>

#include "talnor/Trace.h"

namespace talnor {

template <class T, class F>
T guarded(T failure, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        trace("Talnor: export failed: %s\n", e.what());
    } catch (...) {
        trace("Talnor: export failed\n");
    }
    return failure;
}

} // namespace talnor
