/*
 * Binds the clock interface to the system's time and sleep through one shared object; a negative
 * sleep becomes 0, so the unsigned conversion cannot wrap.
 */
#include "render/stream/MpegClock.h"

#include "core/data/TimeStamp.h"
#include "platform/kernel/Event.h"

namespace ox {

namespace {

class SystemClock : public IMpegClock {
public:
    int64_t nowMs() override { return NowMs(); }
    void sleepMs(int64_t ms) override { oxp::sleepMs(ms > 0 ? static_cast<unsigned>(ms) : 0u); }
    unsigned timerPeriodMs() override { return TimerPeriodMs(); }
};

} // namespace

IMpegClock& SystemMpegClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace ox
