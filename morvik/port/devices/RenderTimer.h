// The render timer of a port: periodic calls of the port's render tick. Two
// kinds: the process-wide multimedia timer service (one thread for every
// port of that kind) and a thread of the port's own. Tests replace both by
// timers they fire by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace morvik {

enum class TimerKind { eMultimedia = 1, eThread = 2 };

class IRenderTimer {
public:
    virtual ~IRenderTimer() = default;
    virtual TimerKind kind() const = 0;
    // Starts calling `tick` every periodMs; false when the timer cannot start.
    virtual bool start(int32_t periodMs, int32_t resolutionMs, std::function<void()> tick) = 0;
    // A new period. The multimedia kind is killed and started again (false:
    // it could not start, no timer runs); the thread kind takes the request
    // at its next wake-up.
    virtual bool rearm(int32_t periodMs, int32_t resolutionMs) = 0;
    // Ends the ticks. True when no tick runs any more; false when a tick
    // outlived the wait or the call comes from inside a tick.
    virtual bool stop() = 0;
    // True when no tick runs within timeoutMs (after stop).
    virtual bool waitIdle(unsigned timeoutMs) = 0;
};

class IRenderTimerFactory {
public:
    virtual ~IRenderTimerFactory() = default;
    virtual std::unique_ptr<IRenderTimer> make(TimerKind kind, int32_t port) = 0;
};

std::unique_ptr<IRenderTimer> makeRenderTimer(TimerKind kind, int32_t port);
// Tests: timers come from `factory` (null: the real kinds).
void setRenderTimerFactory(IRenderTimerFactory* factory);

} // namespace morvik
