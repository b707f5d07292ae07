// Library-wide state of Morvik: the last-error table, the spare-port search,
// the version word, capabilities, the timer-resolution shares and the host's
// window layer.
#pragma once

#include <cstdint>

#include "morvik/Morvik.h"

namespace morvik {

inline constexpr int32_t kPortCount = 100;
inline constexpr int32_t kNoPortEntry = 100; // last-error entry of functions without a port

inline bool validPort(int32_t port)
{
    return port >= 0 && port < kPortCount;
}

void setLastError(int32_t index, int32_t code);
int32_t lastError(int32_t index);

// Round-robin search for a port that is not open; -1 when all are.
int32_t sparePort();
void setSpareStartForTest(int32_t start);

uint32_t sdkVersion();
// Version word from a build date text "Mmm dd yyyy".
uint32_t versionFromDate(const char* date);

// Capability bits: 0x001 display objects (memory surfaces, always), 0x080 and
// 0x100 from the processor probe.
inline constexpr int32_t kCapDisplay = 0x001;
inline constexpr int32_t kCapSse2 = 0x080;
inline constexpr int32_t kCapSse = 0x100;
int32_t capabilities();

// Shares of the timer resolution: the first share begins it with the
// timer service's value, the last one given back ends it. A failure can be
// injected.
bool beginTimerResolution();
void endTimerResolution();
int32_t timerResolutionShares();
// The library's timer resolution value (ms): set by the begin step and by
// multimedia-timer re-arms; periods of that timer kind are at least this.
int32_t timerResolutionValue();
void setTimerResolutionValue(int32_t ms);
void failTimerResolutionForTest(bool fail);

// Exclusive sound port, -1 when none.
int32_t exclusiveSoundPort();
void setExclusiveSoundPort(int32_t port);

// The host's window layer; posting returns false without a host.
void setDisplayHost(const MorvikDisplayHost* host);
bool postHostMessage(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Whether a host that knows windows (their client rectangles) is set.
bool hostHasWindows();
// A window's client rectangle (screen coordinates); false without a host
// or when the host refuses the window.
bool hostClientRect(uint64_t window, MorvikRect& rect);
// Presents an RGB32 picture into the window's destination rectangle.
bool hostPresent(uint64_t window, const MorvikRect& destination, const uint8_t* rgb32, int32_t width, int32_t height,
                 int32_t pitchBytes);
// The host's screens (at most `capacity`); -1 without a host that lists them.
int32_t listHostScreens(MorvikScreen* screens, int32_t capacity);

} // namespace morvik
