// Fuzzes the device file reader: any text gives sections, drives and serial
// port paths without failing, and every kept entry is well formed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/kernel/DeviceConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > oxp::DeviceConfig::kMaxFileBytes)
        return 0;
    oxp::DeviceConfig config;
    config.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [number, path] : config.drives())
        if (number < 0 || path.empty())
            __builtin_trap();
    for (const auto& entry : config.section(oxp::kSerialPortsSection))
        if (entry.key.empty() || entry.line < 1)
            __builtin_trap();
    for (int port : {-1, 0, 1, 2, 255})
        if ((port < 1) != config.serialPortPath(port).empty())
            __builtin_trap();
    return 0;
}
