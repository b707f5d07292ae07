// CMediaTimer: the process-wide periodic timer service, the stand-in for the
// multimedia timer. One thread serves every timer on steady-clock deadlines,
// so a slow callback of one timer delays the others. The timer resolution
// is only recorded: begin and end calls are counted with their values.
//
// Every function may be called from any thread, also from inside a timer
// callback (a callback may kill its own timer or start another one).
#pragma once

#include <cstdint>
#include <functional>

class CMediaTimer {
public:
    struct Caps {
        uint32_t periodMin;
        uint32_t periodMax;
    };
    static Caps GetCaps();

    // Records a begun resolution; false for a value outside the caps.
    static bool BeginPeriod(uint32_t ms);
    // Records an ended resolution; false when none was begun with that value.
    static bool EndPeriod(uint32_t ms);
    // Resolutions begun and not ended yet, and the value last begun.
    static int32_t PeriodsBegun();
    static uint32_t LastBegunPeriod();

    // A periodic timer calling `tick` every periodMs (the first call one
    // period from now). Returns its id, 0 on failure (a period outside the
    // caps, or a failure injected for tests).
    static uint32_t SetEvent(uint32_t periodMs, uint32_t resolutionMs, std::function<void()> tick);
    // Removes the timer. A callback of it running on another thread is
    // waited for up to waitMs; `stillRunning` tells whether it outlived the
    // wait. False for an unknown id.
    static bool KillEvent(uint32_t id, unsigned waitMs = 1000, bool* stillRunning = nullptr);
    // The calling thread is the service thread.
    static bool OnTimerThread();
    // Timers set and not killed.
    static int32_t ActiveTimers();

    // Tests: the next `count` SetEvent calls fail.
    static void FailNextSetEvents(int32_t count);
};
