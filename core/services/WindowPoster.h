// Posting a message to a window from any thread. Lower code names its window
// by an opaque handle; the window layer installs a poster at start-up that
// turns a post into an event on the window's own thread. A post never waits.
// Until a poster is installed, posts are dropped.
#pragma once

#include <cstdint>

namespace ox {

// Opaque window handle; its meaning belongs to the installed poster. 0 is none.
using WindowHandle = uint64_t;

// First message number free for the program's own window messages.
constexpr uint32_t kWmUser = 0x0400;

class IWindowPoster {
public:
    virtual ~IWindowPoster() = default;
    // Queues the message for the window and returns at once. Runs on any
    // thread, possibly with the settings-tree lock held: it must not wait for
    // another thread and must not call back into the settings tree.
    virtual void post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) = 0;
};

// Installs the poster; null restores the default (drops posts). Not owned.
void setWindowPoster(IWindowPoster* poster);
// Posts through the installed poster; does nothing for window 0.
void postToWindow(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);

} // namespace ox
