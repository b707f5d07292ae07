/*
 * Holds one atomic flag per debug switch, indexed by the enumerator's value and initially off.
 */
#include "core/log/DebugSwitches.h"

#include <atomic>

namespace {

std::atomic<bool> g_switches[3];

} // namespace

void SetDebugSwitch(DebugSwitch which, bool on)
{
    g_switches[static_cast<int>(which)].store(on);
}

bool DebugSwitchOn(DebugSwitch which)
{
    return g_switches[static_cast<int>(which)].load();
}
