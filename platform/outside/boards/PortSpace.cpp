/*
 * Holds the process-wide port space under a mutex and creates the refusing default on the first
 * use after start or after null was set.
 */
#include "platform/outside/boards/PortSpace.h"

#include <mutex>

namespace oxp::plx {

namespace {
std::mutex g_portsMutex; // guards g_ports
std::shared_ptr<IPortSpace> g_ports;
} // namespace

IPortSpace& portSpace()
{
    std::lock_guard lock(g_portsMutex);
    if (!g_ports)
        g_ports = std::make_shared<NoPortSpace>();
    return *g_ports;
}

void setPortSpace(std::shared_ptr<IPortSpace> ports)
{
    std::lock_guard lock(g_portsMutex);
    g_ports = std::move(ports);
}

} // namespace oxp::plx
