// What the windows read of the plug-in host: the active plug-ins in list
// order. The plug-in host installs its listing at start-up.
#pragma once

#include <string>
#include <vector>

namespace ox {

struct PluginDescription {
    std::string name;    // UTF-8
    std::string version; // version text
};

class IPluginListing {
public:
    virtual ~IPluginListing() = default;
    virtual std::vector<PluginDescription> activePlugins() const = 0;
};

// The installed listing, or null when there is none (no plug-ins). GUI thread.
IPluginListing* pluginListing();
void setPluginListing(IPluginListing* listing);

} // namespace ox
