/*
 * Keeps an atomic pointer to the installed services and hands out a static default object while
 * that pointer is null.
 */
#include "core/ApplicationServices.h"

#include <atomic>

namespace {
IApplicationServices g_default;
std::atomic<IApplicationServices*> g_installed{nullptr};
}  // namespace

IApplicationServices& ApplicationServices()
{
    IApplicationServices* installed = g_installed.load();
    return installed ? *installed : g_default;
}

void SetApplicationServices(IApplicationServices* services)
{
    g_installed.store(services);
}
