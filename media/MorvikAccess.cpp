/*
 * Provides the shared call and clock objects, each built on first use, and a table of atomic
 * pointers, so that one thread can look up a port's registries while another changes them.
 */
#include "media/MorvikAccess.h"

#include <array>
#include <atomic>

namespace ox {

namespace {

constexpr int32_t kPorts = 100;
std::array<std::atomic<CNetLiveRegistries*>, kPorts> g_routes{};

} // namespace

CMorvikCalls& CMorvikCalls::library()
{
    static CMorvikCalls calls;
    return calls;
}

CMediaClock& CMediaClock::steady()
{
    static CMediaClock clock;
    return clock;
}

void SetPortRoute(int32_t port, CNetLiveRegistries* registries)
{
    if (port >= 0 && port < kPorts)
        g_routes[size_t(port)].store(registries);
}

CNetLiveRegistries* PortRoute(int32_t port)
{
    return port >= 0 && port < kPorts ? g_routes[size_t(port)].load() : nullptr;
}

} // namespace ox
