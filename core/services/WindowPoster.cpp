/*
 * Forwards posts to the installed poster through an atomic pointer, so installing and posting may
 * run on different threads.
 */
#include "core/services/WindowPoster.h"

#include <atomic>

namespace ox {

namespace {
std::atomic<IWindowPoster*> g_poster{nullptr};
}

void setWindowPoster(IWindowPoster* poster)
{
    g_poster.store(poster);
}

void postToWindow(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    if (window == 0)
        return;
    // Loaded once, so the null test and the call use the same poster.
    if (IWindowPoster* p = g_poster.load())
        p->post(window, message, wParam, lParam);
}

} // namespace ox
