// The process-wide list of display devices: entry 0 the primary display, and
// on a desktop of two or more screens one entry per screen as the display
// host lists them. Filled on request only; read by the display exports.
#pragma once

#include <cstdint>
#include <string>

#include "morvik/Morvik.h"

namespace morvik {

struct DisplayDevice {
    std::string description;
    std::string driverName;
    uint64_t monitor = 0; // the host's monitor id; 0 for the primary display
    bool hasMonitor = false;
    MorvikRect monitorRect{};
    MorvikRect workRect{};
};

// Appends the devices found (the primary display, then the screens).
void enumerateDisplayDevices();
void releaseDisplayDevices();
int32_t displayDeviceEntries();
// Entries minus one with two or more entries, else 0.
int32_t displayDeviceTotal();
bool displayDeviceAt(int32_t index, DisplayDevice& out);
// Capability bits of a device: the processor's bits, and for devices up to
// the total the display bit and the drawing device's hardware bits.
int32_t displayDeviceCaps(int32_t device);

} // namespace morvik
