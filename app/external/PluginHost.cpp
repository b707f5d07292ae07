/*
 * Loads plug-in libraries, gives them a table of C functions over the settings tree and passes the
 * tree's changes back to them. LoadFolder or AddPlugin fills the entry list, LoadPlugins then runs
 * Init over it, and ReleasePlugins takes everything down again. The table functions turn numeric
 * ids into nodes of the one tree instance and answer an unknown id with a failure value; those
 * that read or write nodes rely on the plug-in holding the tree lock. A subscription gives the
 * plug-in's entry an observer, which collects the ids of changed nodes and calls the plug-in with
 * them.
 */
#include "app/external/PluginHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ui/PluginListing.h"
#include "core/tree/DataTree.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

CDataTree& tree()
{
    return CDataTree::instance();
}

CTreeNode* byId(int32_t id)
{
    return tree().findById(id);
}

int32_t idOf(const CTreeNode* node)
{
    return node ? node->id() : -1;
}

// ---- the tree functions of the table

int32_t cbSetValue(int32_t id, const void* data, int32_t length)
{
    CTreeNode* n = byId(id);
    // A null data pointer is accepted only together with length 0, which sets an empty value.
    if (!n || length < 0 || (length > 0 && !data))
        return 0;
    n->setRaw(data, length);
    n->notifyChanged();
    return 1;
}

int32_t cbDeliverChanges()
{
    tree().flushChanges();
    return 1;
}

int32_t cbAddRecord(const char*, const char*, const char*, int32_t, int32_t)
{
    return 1; // no receiver
}

void cbLockTree()
{
    tree().lock();
}

void cbUnlockTree()
{
    tree().unlock();
}

// Takes the tree lock itself, so the caller need not hold it. The plug-in is recognised by its
// self pointer, and its entry gets one observer at the first call, shared by all its later
// subscriptions. The result is 1 even when the id names no node and nothing was attached.
uint8_t cbSubscribe(void* plugin, int32_t id, int32_t subtree)
{
    TreeLock lock(tree());
    CTreeNode* n = byId(id);
    for (PluginEntry& e : CPluginHost::instance().entries()) {
        if (e.plugin.self != plugin)
            continue;
        if (!e.observer)
            e.observer = std::make_unique<CPluginObserver>(e.plugin);
        if (n)
            tree().attachObserver(n, e.observer.get(), subtree != 0, nullptr, "Plugin");
    }
    return 1;
}

void cbUnsubscribe(void* plugin, int32_t id, uint8_t subtree)
{
    TreeLock lock(tree());
    CTreeNode* n = byId(id);
    for (PluginEntry& e : CPluginHost::instance().entries()) {
        if (e.plugin.self != plugin || !e.observer || !n)
            continue;
        CPluginObserver* observer = e.observer.get();
        // With subtree set, the observer is taken off the node and the nodes walked below it;
        // otherwise off this node alone. The observer object stays in the entry for later
        // subscriptions.
        if (subtree)
            tree().walkWith(n, true, [observer](CTreeNode* node) {
                node->removeObserver(observer);
                return true;
            });
        else
            n->removeObserver(observer);
    }
}

int32_t cbGetValue(int32_t id, void* buffer, int32_t length)
{
    CTreeNode* n = byId(id);
    // The length must match exactly: for a 4-byte value a buffer length of 8 gives 0 just as 2
    // does, and nothing is copied. Callers ask GetValueLength first.
    if (!n || !buffer || length != n->valueLength())
        return 0;
    n->getRaw(buffer);
    return 1;
}

int32_t cbFindPath(const char* path)
{
    return path ? idOf(findNodeByPath(tree().root(), path)) : -1;
}

int32_t cbFindRelativePath(int32_t id, const char* path)
{
    CTreeNode* n = byId(id);
    return n && path ? idOf(findNodeByPath(n, path)) : -1;
}

int32_t cbGetChildId(int32_t id, int32_t index)
{
    CTreeNode* n = byId(id);
    return n ? idOf(n->childAt(index)) : -1;
}

int32_t cbGetChildCount(int32_t id)
{
    CTreeNode* n = byId(id);
    return n ? n->childCount() : -1;
}

int32_t cbCreateNumberedChild(int32_t id, int32_t start)
{
    CTreeNode* n = byId(id);
    // Children can be created only below a node that has a template; for other nodes the answer is
    // -1.
    if (!n || !n->getTemplate())
        return -1;
    return idOf(tree().createNumberedChild(n, start));
}

int32_t cbCreateChild(int32_t id, const char* name)
{
    CTreeNode* n = byId(id);
    if (!n || !n->getTemplate() || !name)
        return -1;
    return idOf(tree().createChild(n, name));
}

int32_t cbDeleteNode(int32_t id)
{
    CTreeNode* n = byId(id);
    CTreeNode* parent = n ? n->parent() : nullptr;
    // Only a child of a node with a template can be deleted. A node without a parent, such as the
    // root, is refused.
    if (!parent || !parent->getTemplate())
        return 0;
    return parent->removeChild(n) ? 1 : 0;
}

const void* cbGetValuePointer(int32_t id)
{
    CTreeNode* n = byId(id);
    return n ? n->value() : nullptr;
}

int32_t cbGetValueLength(int32_t id)
{
    CTreeNode* n = byId(id);
    return n ? n->valueLength() : 0;
}

int32_t cbGetKind(int32_t id)
{
    CTreeNode* n = byId(id);
    return n ? static_cast<int32_t>(n->kind()) : -1;
}

const char* cbGetName(int32_t id)
{
    CTreeNode* n = byId(id);
    return n ? n->name().c_str() : nullptr;
}

int64_t cbGetRemoteId(int32_t id)
{
    CTreeNode* n = byId(id);
    return n ? n->remoteId() : -1;
}

// The initialisers are positional, so their order must stay that of the fields in
// OxlenPluginCallbacks. Two functions with the same signature could be swapped without a compile
// error.
const OxlenPluginCallbacks kCallbacks = {
    0,
    cbSetValue,
    cbDeliverChanges,
    cbAddRecord,
    cbLockTree,
    cbUnlockTree,
    cbSubscribe,
    cbUnsubscribe,
    cbGetValue,
    cbFindPath,
    cbFindRelativePath,
    cbGetChildId,
    cbGetChildCount,
    cbCreateNumberedChild,
    cbCreateChild,
    cbDeleteNode,
    cbGetValuePointer,
    cbGetValueLength,
    cbGetKind,
    cbGetName,
    cbGetRemoteId,
};

std::string copyText(const char* text)
{
    return text ? std::string(text) : std::string();
}

// The about box's list of the active plug-ins.
class HostListing : public IPluginListing {
public:
    std::vector<PluginDescription> activePlugins() const override
    {
        std::vector<PluginDescription> out;
        CPluginHost& host = CPluginHost::instance();
        for (int i = 0; i < host.GetPluginCount(); ++i)
            out.push_back({host.GetPluginTitle(i), host.GetPluginVersionText(i)});
        return out;
    }
};

} // namespace

// Runs with the changed nodes in pending() and turns them into ids. The array handed over is the
// member m_ids, which the next call clears and refills, so a plug-in that needs the ids later has
// to copy them.
void CPluginObserver::valuesChanged()
{
    if (!m_plugin.OnValuesChanged)
        return;
    m_ids.clear();
    for (CTreeNode* n : pending())
        m_ids.push_back(n->id());
    m_plugin.OnValuesChanged(m_plugin.self, m_ids.data(), static_cast<int32_t>(m_ids.size()));
}

std::string PluginVersionText(int32_t version)
{
    char text[64];
    if (version == 0)
        return "1.0.0";
    // Negative numbers end here too, so below this point the high byte is 0 to 127.
    if (version < 255) {
        std::snprintf(text, sizeof text, "%d.0.0", version);
        return text;
    }
    const uint32_t v = static_cast<uint32_t>(version);
    // Each byte is read as signed. 0x00030201 gives "1.2.3", 0x04030201 gives "1.2.3a4", and 255
    // gives "-1.0.0" because its low byte 0xFF is -1.
    const int b0 = static_cast<int8_t>(v & 0xFF);
    const int b1 = static_cast<int8_t>((v >> 8) & 0xFF);
    const int b2 = static_cast<int8_t>((v >> 16) & 0xFF);
    const int b3 = static_cast<int8_t>((v >> 24) & 0xFF);
    if (b3 == 0)
        std::snprintf(text, sizeof text, "%d.%d.%d", b0, b1, b2);
    else
        std::snprintf(text, sizeof text, "%d.%d.%da%d", b0, b1, b2, b3);
    return text;
}

CPluginHost& CPluginHost::instance()
{
    static CPluginHost host;
    static HostListing listing;
    // The comma expression installs the listing as part of a static's initialisation, so it
    // happens once, at the first call of instance().
    static const bool installed = (setPluginListing(&listing), true);
    (void)installed;
    return host;
}

const OxlenPluginCallbacks& CPluginHost::callbacks()
{
    return kCallbacks;
}

// Only records the plug-in; its Init runs in LoadPlugins. The entry takes over the library handle,
// which is closed when the entry is dropped or released.
void CPluginHost::AddPlugin(const OxlenPluginExport& plugin, void* library)
{
    PluginEntry e;
    e.plugin = plugin.plugin;
    e.release = plugin.release;
    e.version = plugin.version;
    e.library = library;
    m_entries.push_back(std::move(e));
}

int CPluginHost::LoadFolder(const std::string& folder)
{
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error code passed in, a folder that cannot be opened yields no items instead of an
    // exception, and the result is 0.
    for (const auto& item : std::filesystem::directory_iterator(folder, error))
        if (item.path().extension() == ".so")
            files.push_back(item.path());
    // Directory order is unspecified; sorting makes the load order, and with it the plug-in
    // indexes, the same at each start.
    std::sort(files.begin(), files.end());
    int added = 0;
    for (const auto& file : files) {
        // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call,
        // and RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded afterwards.
        void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            Trace("Plug-in %s not loaded: %s\n", file.c_str(), ::dlerror());
            continue;
        }
        auto entry = reinterpret_cast<OxlenPluginEntryFunction>(::dlsym(library, OXLEN_PLUGIN_ENTRY_NAME));
        OxlenPluginExport out{};
        // The size is filled in before the call and compared after it, so a plug-in that reports a
        // different structure size is turned away.
        out.size = sizeof out;
        if (!entry || !entry(&out) || out.size != sizeof out || !out.plugin.Init) {
            Trace("Plug-in %s has no usable entry\n", file.c_str());
            ::dlclose(library);
            continue;
        }
        AddPlugin(out, library);
        Trace("Plug-in %s added, version %s\n", file.c_str(), PluginVersionText(out.version).c_str());
        ++added;
    }
    return added;
}

void CPluginHost::LoadPlugins()
{
    // The index moves on only after a successful Init. Erasing a failed entry shifts the next one
    // into the same place, so advancing there would skip it.
    for (size_t i = 0; i < m_entries.size();) {
        const OxlenPlugin& p = m_entries[i].plugin;
        if (p.Init && p.Init(p.self, &kCallbacks)) {
            ++i;
            continue;
        }
        Trace("Plug-in %zu dropped: its Init failed\n", i);
        // Moved out before the erase, because the release function and the library handle are
        // still needed. The release comes before dlclose, since its code may lie in that library.
        PluginEntry dropped = std::move(m_entries[i]);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
        if (dropped.release)
            dropped.release(dropped.plugin.self);
        if (dropped.library)
            ::dlclose(dropped.library);
    }
}

// For each entry the observer goes first, under the tree lock, so that no change reaches a plug-in
// that is shutting down. Shutdown and release then run without this lock, and the library is
// closed last because both functions may lie in it.
void CPluginHost::ReleasePlugins()
{
    for (PluginEntry& e : m_entries) {
        if (e.observer) {
            TreeLock lock(tree());
            tree().removeInterface(e.observer.get());
            e.observer.reset();
        }
        if (e.plugin.Shutdown)
            e.plugin.Shutdown(e.plugin.self);
        if (e.release)
            e.release(e.plugin.self);
        if (e.library)
            ::dlclose(e.library);
    }
    m_entries.clear();
}

std::string CPluginHost::GetPluginTitle(int n) const
{
    // An index out of range throws std::out_of_range; a negative one becomes a huge size_t and is
    // caught in the same way.
    const OxlenPlugin& p = m_entries.at(static_cast<size_t>(n)).plugin;
    return p.GetTitle ? copyText(p.GetTitle(p.self)) : std::string();
}

std::string CPluginHost::GetPluginName(int n) const
{
    const OxlenPlugin& p = m_entries.at(static_cast<size_t>(n)).plugin;
    return p.GetName ? copyText(p.GetName(p.self)) : std::string();
}

void CPluginHost::ConfigurePlugin(int n)
{
    const OxlenPlugin& p = m_entries.at(static_cast<size_t>(n)).plugin;
    if (p.Configure)
        p.Configure(p.self);
}

std::string CPluginHost::GetPluginVersionText(int n) const
{
    return PluginVersionText(m_entries.at(static_cast<size_t>(n)).version);
}

} // namespace ox
