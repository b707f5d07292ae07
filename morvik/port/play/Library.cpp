/*
 * Holds the state that the ports of one process share: error codes, the spare-port cursor, the
 * timer-resolution shares, the exclusive sound port and the host's window callbacks. Single values
 * are atomics, while the share count and the host table each have a mutex. Calls to the host copy
 * its table under the lock and then run on the copy, unlocked. Each successful
 * beginTimerResolution needs one endTimerResolution.
 */
#include "morvik/port/play/Library.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "morvik/output/PictureConvert.h"
#include "morvik/port/stream/DecoderBinding.h"
#include "morvik/port/play/PlayPort.h"
#include "platform/sound/MediaTimer.h"

namespace morvik {
namespace {

// One slot more than there are ports: index 100 takes the errors of calls that have no port.
std::atomic<int32_t> g_lastErrors[kPortCount + 1];
std::atomic<int32_t> g_spareStart{0};
std::atomic<int32_t> g_exclusiveSound{-1};
std::mutex g_timerLock; // guards g_timerShares and g_begunResolution
int32_t g_timerShares = 0;
uint32_t g_begunResolution = 0;
std::atomic<int32_t> g_timerResolution{10};
std::atomic<bool> g_failTimerResolution{false};

constexpr const char* kBuildDate = "Jan 13 2007";

std::mutex g_hostLock; // guards g_host
MorvikDisplayHost g_host{};
bool g_haveHost = false;

// Packs a value of 0 to 99 as two decimal digits in one byte, so 13 becomes 0x13.
uint32_t bcd(int value)
{
    return uint32_t((value / 10) << 4 | (value % 10));
}

} // namespace

void setLastError(int32_t index, int32_t code)
{
    if (index >= 0 && index <= kPortCount)
        g_lastErrors[index].store(code);
}

int32_t lastError(int32_t index)
{
    if (index < 0 || index > kPortCount)
        return 1;
    return g_lastErrors[index].load();
}

int32_t sparePort()
{
    // The search starts after the port found last and wraps round: with start 98 and ports 98 and
    // 99 open, port 0 is tried next. Finding a port does not reserve it; it counts as taken once
    // it is open.
    const int32_t start = g_spareStart.load();
    for (int32_t i = 0; i < kPortCount; ++i) {
        const int32_t port = (start + i) % kPortCount;
        if (!portAt(port).isOpen()) {
            g_spareStart.store((port + 1) % kPortCount);
            return port;
        }
    }
    return -1;
}

void setSpareStartForTest(int32_t start)
{
    g_spareStart.store(start);
}

uint32_t versionFromDate(const char* date)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (std::strncmp(date, kMonths[m], 3) == 0)
            month = m + 1;
    int day = 0;
    // Spaces before the day are skipped and the first space after it ends the loop, so the year is
    // not read into the day.
    for (const char* p = date + 3; *p == ' ' || (*p >= '0' && *p <= '9'); ++p)
        if (*p != ' ')
            day = day * 10 + (*p - '0');
        else if (day)
            break;
    // "Jan 13 2007" gives 0x01130408: month, day, then the two fixed bytes. An unknown month name
    // leaves the top byte 0.
    return bcd(month) << 24 | bcd(day) << 16 | 0x0400 | 0x0008;
}

uint32_t sdkVersion()
{
    return versionFromDate(kBuildDate);
}

int32_t capabilities()
{
    const uint32_t features = decoderEntries().cpuFeatures(nullptr);
    // The picture routines choose their forms by the same bits.
    SetCPUFeature(int32_t(features & (kCpuMmx | kCpuSse | kCpuSse2)));
    // createDecoders refuses a stream when neither the SSE nor the SSE2 bit is set here.
    int32_t caps = kCapDisplay;
    if (features & kCpuSse2)
        caps |= kCapSse2;
    if (features & kCpuSse)
        caps |= kCapSse;
    return caps;
}

bool beginTimerResolution()
{
    std::lock_guard lock(g_timerLock);
    if (g_timerShares == 0) {
        const CMediaTimer::Caps caps = CMediaTimer::GetCaps();
        // At least 10 ms, within the service's range: a periodMin of 1 gives 10, and 15 gives 15
        // if periodMax allows it.
        const uint32_t value = std::min(std::max(caps.periodMin, 10u), caps.periodMax);
        // On failure no share is counted, so the caller must not give one back.
        if (g_failTimerResolution.load() || !CMediaTimer::BeginPeriod(value))
            return false;
        g_begunResolution = value;
        g_timerResolution.store(int32_t(value));
    }
    ++g_timerShares;
    return true;
}

void endTimerResolution()
{
    std::lock_guard lock(g_timerLock);
    // A surplus call is ignored, so the count cannot go below zero.
    if (g_timerShares == 0)
        return;
    // The period ends with the value it was begun with, whatever re-arms
    // stored since.
    if (--g_timerShares == 0)
        CMediaTimer::EndPeriod(g_begunResolution);
}

int32_t timerResolutionShares()
{
    std::lock_guard lock(g_timerLock);
    return g_timerShares;
}

int32_t timerResolutionValue()
{
    return g_timerResolution.load();
}

void setTimerResolutionValue(int32_t ms)
{
    g_timerResolution.store(ms);
}

void failTimerResolutionForTest(bool fail)
{
    g_failTimerResolution.store(fail);
}

int32_t exclusiveSoundPort()
{
    return g_exclusiveSound.load();
}

void setExclusiveSoundPort(int32_t port)
{
    g_exclusiveSound.store(port);
}

void setDisplayHost(const MorvikDisplayHost* host)
{
    std::lock_guard lock(g_hostLock);
    g_haveHost = false;
    g_host = MorvikDisplayHost{};
    // A host with a shorter struct has just its own size copied. The members beyond it stay zero
    // from the reset above, and the null tests below read them as not offered.
    if (host && host->size >= sizeof(uint32_t) + sizeof(uintptr_t)) {
        std::memcpy(&g_host, host, host->size < sizeof(g_host) ? host->size : sizeof(g_host));
        g_host.size = sizeof(g_host);
        g_haveHost = true;
    }
}

bool postHostMessage(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    MorvikDisplayHost host;
    {
        std::lock_guard lock(g_hostLock);
        if (!g_haveHost || !g_host.postMessage)
            return false;
        // The call runs on a copy after the lock is gone, so a callback that calls setDisplayHost
        // does not wait for a lock its own thread holds.
        host = g_host;
    }
    return host.postMessage(host.user, window, message, wParam, lParam) != 0;
}

namespace {

bool currentHost(MorvikDisplayHost& host)
{
    std::lock_guard lock(g_hostLock);
    host = g_host;
    return g_haveHost;
}

} // namespace

bool hostHasWindows()
{
    MorvikDisplayHost host;
    return currentHost(host) && host.clientRect;
}

bool hostClientRect(uint64_t window, MorvikRect& rect)
{
    MorvikDisplayHost host;
    return currentHost(host) && host.clientRect && host.clientRect(host.user, window, &rect) != 0;
}

bool hostPresent(uint64_t window, const MorvikRect& destination, const uint8_t* rgb32, int32_t width, int32_t height,
                 int32_t pitchBytes)
{
    MorvikDisplayHost host;
    return currentHost(host) && host.present &&
           host.present(host.user, window, &destination, rgb32, width, height, pitchBytes) != 0;
}

int32_t listHostScreens(MorvikScreen* screens, int32_t capacity)
{
    MorvikDisplayHost host;
    {
        std::lock_guard lock(g_hostLock);
        if (!g_haveHost || !g_host.listScreens)
            return -1;
        host = g_host;
    }
    // A host that reports 5 screens for a capacity of 2 yields 2, the number of entries the caller
    // can read.
    return std::min(host.listScreens(host.user, screens, capacity), capacity);
}

} // namespace morvik
