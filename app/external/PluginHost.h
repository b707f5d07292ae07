// CPluginHost: the program's plug-ins in load order, the table of tree
// functions they get, and their observers of the settings tree. The list is
// filled by the loader (shared libraries in a folder) before LoadPlugins.
// Host operations run on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/external/PluginApi.h"
#include "core/tree/TreeObserver.h"

namespace ox {

// Hands the changed nodes a plug-in subscribed to on to it.
class CPluginObserver : public CTreeObserver {
public:
    explicit CPluginObserver(const OxlenPlugin& plugin) : m_plugin(plugin) {}
    void valuesChanged() override;
    const OxlenPlugin& plugin() const { return m_plugin; }

private:
    OxlenPlugin m_plugin;
    std::vector<int32_t> m_ids;
};

struct PluginEntry {
    OxlenPlugin plugin{};
    void (*release)(void* self) = nullptr;
    std::unique_ptr<CPluginObserver> observer;
    int32_t version = 0;
    void* library = nullptr; // dlopen handle, closed after the release
};

// "1.0.0" for 0; "%d.0.0" for 1 to 254 and negative numbers; "%d.%d.%d" of
// the three low bytes (signed) from 255 on, with "a%d" of the high byte when
// it is not 0.
std::string PluginVersionText(int32_t version);

class CPluginHost {
public:
    static CPluginHost& instance();

    // Loads every shared library of the folder that exports the entry, in
    // name order; returns how many were added.
    int LoadFolder(const std::string& folder);
    void AddPlugin(const OxlenPluginExport& plugin, void* library = nullptr);

    // Init of every plug-in; one whose Init fails is dropped.
    void LoadPlugins();
    // Observers deleted, Shutdown, the release function; the list ends empty.
    void ReleasePlugins();

    int GetPluginCount() const { return static_cast<int>(m_entries.size()); }
    std::string GetPluginTitle(int n) const;
    std::string GetPluginName(int n) const;
    void ConfigurePlugin(int n);
    std::string GetPluginVersionText(int n) const;

    // The table the plug-ins get.
    static const OxlenPluginCallbacks& callbacks();
    std::vector<PluginEntry>& entries() { return m_entries; }

private:
    std::vector<PluginEntry> m_entries;
};

} // namespace ox
