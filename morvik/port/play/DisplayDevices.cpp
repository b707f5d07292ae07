/*
 * Keeps a process-wide list of display devices behind one lock and answers questions about it.
 * Enumeration builds its findings in a local vector and then appends them to the shared list, and
 * releasing empties it. The readers take the same lock, and a single entry leaves as a copy, so
 * callers hold no reference into the list. The capability query uses the list just to judge the
 * device number, then opens a drawing device for the hardware bits.
 */
#include "morvik/port/play/DisplayDevices.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "morvik/port/play/Library.h"
#include "morvik/port/play/SurfaceDevice.h"
#include "morvik/port/support/Trace.h"

namespace morvik {
namespace {

constexpr int32_t kMaxScreens = 16;
// The drawing bits a device's hardware capabilities give.
constexpr uint32_t kHardwareBits = kHwBlit | kHwFourccBlit | kHwShrinkX | kHwShrinkY | kHwStretchX | kHwStretchY;

std::mutex g_lock; // guards g_devices
std::vector<DisplayDevice> g_devices;

std::string boundedText(const char* text, size_t capacity)
{
    // The capacity test comes first, so a text that fills its whole array without a terminating
    // zero is not read past its end.
    size_t n = 0;
    while (n < capacity && text[n])
        ++n;
    return std::string(text, n);
}

} // namespace

void enumerateDisplayDevices()
{
    std::vector<DisplayDevice> found;
    DisplayDevice primary;
    primary.description = "Primary Display Driver";
    primary.driverName = "display";
    found.push_back(primary);
    MorvikScreen screens[kMaxScreens] = {};
    const int32_t count = listHostScreens(screens, kMaxScreens);
    // One screen is the primary display alone, as the system lists it.
    if (count >= 2) {
        // The count is cut to the array's size, so a host that reports 20 screens still gives 16
        // entries.
        for (int32_t i = 0; i < std::min(count, kMaxScreens); ++i) {
            DisplayDevice d;
            d.description = boundedText(screens[i].description, sizeof screens[i].description);
            d.driverName = boundedText(screens[i].driverName, sizeof screens[i].driverName);
            d.monitor = screens[i].monitorId;
            d.hasMonitor = true;
            d.monitorRect = screens[i].monitorRect;
            d.workRect = screens[i].workRect;
            found.push_back(d);
        }
    }
    // The lock is taken after the host has been asked, so readers do not wait on that call.
    std::lock_guard lock(g_lock);
    for (const DisplayDevice& d : found) {
        trace("Display device:%s\r\n", d.description.c_str());
        g_devices.push_back(d);
    }
}

void releaseDisplayDevices()
{
    std::lock_guard lock(g_lock);
    g_devices.clear();
}

int32_t displayDeviceEntries()
{
    std::lock_guard lock(g_lock);
    return int32_t(g_devices.size());
}

int32_t displayDeviceTotal()
{
    const int32_t entries = displayDeviceEntries();
    // The primary entry is left out: a primary and two screens make 3 entries and a total of 2.
    return entries >= 2 ? entries - 1 : 0;
}

bool displayDeviceAt(int32_t index, DisplayDevice& out)
{
    std::lock_guard lock(g_lock);
    if (index < 0 || size_t(index) >= g_devices.size())
        return false;
    out = g_devices[size_t(index)];
    return true;
}

int32_t displayDeviceCaps(int32_t device)
{
    const int32_t processor = capabilities() & (kCapSse | kCapSse2);
    // With an empty list the total is 0, so device 0 still passes and gets its drawing bits.
    if (device > displayDeviceTotal())
        return processor;
    // Negative numbers are treated as device 0.
    const std::unique_ptr<CSurfaceDevice> d = makeSurfaceDevice(device >= 1 ? device : 0);
    if (d->open() != kDdOk)
        return processor;
    return processor | kCapDisplay | int32_t(d->hardwareCaps() & kHardwareBits);
}

} // namespace morvik
