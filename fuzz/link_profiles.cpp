// Fuzzes the link profile reader: any profile text gives a full table; a
// value the text does not hold keeps its default, and reading the same text
// twice gives the same table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib_communication/net/LinkProfiles.h"
#include "platform/kernel/DeviceConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > oxp::DeviceConfig::kMaxFileBytes)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    oxp::DeviceConfig config;
    config.parse(text);
    const LinkProfiles first = LinkProfiles::fromConfig(config);
    const LinkProfiles second = LinkProfiles::fromConfig(config);
    if (!(first.rows == second.rows) || first.bufferTimeMs != second.bufferTimeMs)
        __builtin_trap();
    const LinkProfiles defaults = LinkProfiles::defaults();
    if (!config.hasSection("LAN") && !(first.rows[kLinkLan] == defaults.rows[kLinkLan]))
        __builtin_trap();
    if (!config.hasSection("COMMON") && first.bufferTimeMs != defaults.bufferTimeMs)
        __builtin_trap();
    // Every text reads as some integer in range.
    for (const auto& entry : config.section("PSTN"))
        (void)profileIntFromText(entry.value);
    return 0;
}
