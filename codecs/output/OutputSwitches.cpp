/*
 * Holds three on/off flags and one count in atomics that start off and at zero, so setters and
 * getters can run on different threads without a lock.
 */
#include "codecs/output/OutputSwitches.h"

#include <atomic>

namespace {

std::atomic<bool> g_switches[3];

std::atomic<bool>& slot(OutputSwitch which)
{
    return g_switches[static_cast<int>(which)];
}

} // namespace

void SetOutputSwitch(OutputSwitch which, bool on)
{
    slot(which).store(on);
}

bool OutputSwitchOn(OutputSwitch which)
{
    return slot(which).load();
}

namespace {
std::atomic<int> g_insertionCount{0};
} // namespace

void SetCvbsInsertionCount(int count)
{
    g_insertionCount.store(count);
}

int CvbsInsertionCount()
{
    return g_insertionCount.load();
}
