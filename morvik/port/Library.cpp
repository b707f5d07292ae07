/*
 * Keeps the state shared by the whole library: last error codes, the spare port search, timer
 * resolution shares, the exclusive sound port and the display host. Single values are atomics that
 * can be used from different threads without a lock, while the host structure is copied under a
 * mutex.
 */
#include "morvik/port/Library.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "morvik/output/PictureConvert.h"
#include "morvik/port/DecoderBinding.h"
#include "morvik/port/PlayPort.h"

namespace morvik {
namespace {

// One slot per port plus an extra one at index kPortCount, which is why the bounds checks below
// accept that index.
std::atomic<int32_t> g_lastErrors[kPortCount + 1];
std::atomic<int32_t> g_spareStart{0};
std::atomic<int32_t> g_exclusiveSound{-1};
std::atomic<int32_t> g_timerShares{0};
std::atomic<bool> g_failTimerResolution{false};

constexpr const char* kBuildDate = "Jan 13 2007";

std::mutex g_hostLock; // guards g_host
MorvikDisplayHost g_host{};
bool g_haveHost = false;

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

// Searches round-robin from just past the port last returned, so a port that has just been closed
// is not handed out again at once. The port is not reserved: until it is opened, a later search
// that wraps round can return it again.
int32_t sparePort()
{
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
    // Leading blanks are skipped while day is 0, and the first blank after a digit ends the loop
    // before the year. "Jan 13 2007" gives month 1 and day 13, so the result is 0x01130408.
    for (const char* p = date + 3; *p == ' ' || (*p >= '0' && *p <= '9'); ++p)
        if (*p != ' ')
            day = day * 10 + (*p - '0');
        else if (day)
            break;
    return bcd(month) << 24 | bcd(day) << 16 | 0x0400 | 0x0008;
}

uint32_t sdkVersion()
{
    return versionFromDate(kBuildDate);
}

// Asking for the capabilities also sets the processor features the picture routines use.
int32_t capabilities()
{
    const uint32_t features = decoderEntries().cpuFeatures(nullptr);
    // The picture routines choose their forms by the same bits.
    SetCPUFeature(int32_t(features & (kCpuMmx | kCpuSse | kCpuSse2)));
    int32_t caps = kCapDisplay;
    if (features & kCpuSse2)
        caps |= kCapSse2;
    if (features & kCpuSse)
        caps |= kCapSse;
    return caps;
}

bool beginTimerResolution()
{
    if (g_failTimerResolution.load())
        return false;
    ++g_timerShares;
    return true;
}

void endTimerResolution()
{
    int32_t v = g_timerShares.load();
    // A failed exchange reloads v, so the check for zero is repeated on the fresh count and
    // surplus calls cannot take it below 0.
    while (v > 0 && !g_timerShares.compare_exchange_weak(v, v - 1)) {
    }
}

int32_t timerResolutionShares()
{
    return g_timerShares.load();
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
    // The size must at least reach past a 32-bit field and a pointer-sized one. A shorter
    // structure than ours is accepted, and the fields it lacks stay zero from the reset above.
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
        // Copied so that the callback runs without the lock; a host that calls setDisplayHost from
        // inside it would otherwise deadlock.
        host = g_host;
    }
    return host.postMessage(host.user, window, message, wParam, lParam) != 0;
}

} // namespace morvik
