// Events with timed waits, the stand-in for the operating system's event
// objects. An auto-reset event lets one wait through per set() and resets
// itself; a manual-reset event stays set until reset().
#pragma once

#include <condition_variable>
#include <mutex>

namespace oxp {

// Time-out value that waits without limit.
inline constexpr unsigned kInfinite = 0xFFFFFFFFu;

enum class EventReset { eAuto, eManual };

class Event {
public:
    explicit Event(EventReset reset = EventReset::eAuto, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // True when the event was set within timeoutMs (kInfinite: no limit;
    // 0: only looks). An auto-reset event is reset by a successful wait.
    bool wait(unsigned timeoutMs);
    bool isSet() const;

private:
    const EventReset m_reset;
    mutable std::mutex m_mutex; // guards m_set
    std::condition_variable m_cond;
    bool m_set;
};

// Sleeps the calling thread for at least the given time.
void sleepMs(unsigned ms);

} // namespace oxp
