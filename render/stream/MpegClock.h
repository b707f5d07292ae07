// The clock and the sleeps of the MPEG decode thread and its stream
// decoders. The program uses the system clock; tests install their own, so
// the timing rules run without waiting for real time. An implementation is
// called from the "CCodecMPEG" thread and from the decompression thread.
#pragma once

#include <cstdint>

namespace ox {

class IMpegClock {
public:
    virtual ~IMpegClock() = default;
    // Milliseconds on the NowMs scale.
    virtual int64_t nowMs() = 0;
    // Sleeps ms (0 gives up the processor).
    virtual void sleepMs(int64_t ms) = 0;
    // The timer period recorded at start-up, 0 when none was.
    virtual unsigned timerPeriodMs() = 0;
};

// NowMs, the platform's sleep and the period of BeginTimerPeriod.
IMpegClock& SystemMpegClock();

} // namespace ox
