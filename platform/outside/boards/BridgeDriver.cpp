/*
 * Packs and unpacks the request block's little-endian fields, finishes asynchronous requests and
 * holds the process-wide driver. A field that would reach past the 36 bytes reads as 0 and is not
 * written.
 */
#include "platform/outside/boards/BridgeDriver.h"

namespace oxp::plx {

uint32_t RequestBlock::u32(size_t offset) const
{
    // The last offset where four bytes still fit is 32; comparing with the fixed limit avoids a
    // sum that could overflow.
    if (offset > kSize - 4)
        return 0;
    return uint32_t(m_bytes[offset]) | uint32_t(m_bytes[offset + 1]) << 8 |
           uint32_t(m_bytes[offset + 2]) << 16 | uint32_t(m_bytes[offset + 3]) << 24;
}

uint16_t RequestBlock::u16(size_t offset) const
{
    if (offset > kSize - 2)
        return 0;
    return uint16_t(m_bytes[offset] | m_bytes[offset + 1] << 8);
}

void RequestBlock::setU32(size_t offset, uint32_t value)
{
    if (offset > kSize - 4)
        return;
    for (int i = 0; i < 4; ++i)
        m_bytes[offset + i] = uint8_t(value >> (8 * i));
}

void RequestBlock::setU16(size_t offset, uint16_t value)
{
    if (offset > kSize - 2)
        return;
    m_bytes[offset] = uint8_t(value);
    m_bytes[offset + 1] = uint8_t(value >> 8);
}

void PendingRequest::complete(uint32_t status)
{
    // The event is copied under the lock and set after its release, so a woken waiter does not run
    // into a mutex still held here.
    std::shared_ptr<oxp::Event> signal;
    {
        std::lock_guard lock(mutex);
        block.setStatus(status);
        pending = false;
        signal = event;
    }
    if (signal)
        signal->set();
}

bool PendingRequest::isPending()
{
    std::lock_guard lock(mutex);
    return pending;
}

namespace {
// Failed requests of the bridge have this status.
constexpr uint32_t kStatusFailed = 513;

std::mutex g_driverMutex; // guards g_driver
std::shared_ptr<IBridgeDriver> g_driver;
} // namespace

void NoBridgeDriver::requestAsync(DeviceId, uint32_t, std::shared_ptr<PendingRequest> request)
{
    if (request)
        request->complete(kStatusFailed);
}

IBridgeDriver& bridgeDriver()
{
    std::lock_guard lock(g_driverMutex);
    // Also brings the default back after setBridgeDriver() stored null.
    if (!g_driver)
        g_driver = std::make_shared<NoBridgeDriver>();
    return *g_driver;
}

void setBridgeDriver(std::shared_ptr<IBridgeDriver> driver)
{
    std::lock_guard lock(g_driverMutex);
    g_driver = std::move(driver);
}

} // namespace oxp::plx
