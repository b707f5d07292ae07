/*
 * Runs the plug-in host against plug-ins made in memory and against a shared library on disk, and
 * checks loading, tree access, change delivery and release. A fake fills the export struct with
 * plain functions that find their object again through the self pointer, and it keeps the callback
 * table that Init hands over. The tests then use that table as a plug-in would, reading and
 * writing nodes between LockTree and UnlockTree. Plug-ins are added first, then loaded, and their
 * callbacks are usable after that. Host and data tree are singletons shared by the tests, so the
 * fixture releases the plug-ins after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/external/PluginHost.h"
#include "ui/PluginListing.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"

namespace plugin_host_test {

using namespace ox;

namespace {

// A plug-in made in the test: it records what the host does to it.
struct FakePlugin {
    bool initResult = true;
    int inits = 0, shutdowns = 0, releases = 0, configures = 0;
    std::vector<std::vector<int32_t>> deliveries;
    const OxlenPluginCallbacks* callbacks = nullptr;
    std::vector<std::string>* order = nullptr;
    std::string name = "Fake";

    // The returned struct holds a raw pointer to this object, so the fake must stay at its address
    // until the host has released it. The lambdas capture nothing, which lets them convert to the
    // plain function pointers of the interface.
    OxlenPluginExport entry(int32_t version = 0)
    {
        OxlenPluginExport e{};
        e.size = sizeof e;
        e.plugin.self = this;
        e.plugin.Init = [](void* self, const OxlenPluginCallbacks* c) -> uint8_t {
            auto* p = static_cast<FakePlugin*>(self);
            ++p->inits;
            p->callbacks = c;
            return p->initResult ? 1 : 0;
        };
        e.plugin.GetTitle = [](void* self) { return static_cast<FakePlugin*>(self)->name.c_str(); };
        e.plugin.GetName = [](void* self) { return static_cast<FakePlugin*>(self)->name.c_str(); };
        e.plugin.Configure = [](void* self) { ++static_cast<FakePlugin*>(self)->configures; };
        e.plugin.Shutdown = [](void* self) {
            auto* p = static_cast<FakePlugin*>(self);
            ++p->shutdowns;
            // Without an order list the calls are merely counted.
            if (p->order)
                p->order->push_back("shutdown " + p->name);
        };
        e.plugin.OnValuesChanged = [](void* self, const int32_t* ids, int32_t count) {
            // The ids are copied into a vector of their own, so the record does not depend on the
            // array after the call returns.
            static_cast<FakePlugin*>(self)->deliveries.emplace_back(ids, ids + count);
        };
        e.release = [](void* self) {
            auto* p = static_cast<FakePlugin*>(self);
            ++p->releases;
            if (p->order)
                p->order->push_back("release " + p->name);
        };
        e.version = version;
        return e;
    }
};

class Plugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        // A fatal failure here keeps the test body from running.
        ASSERT_GT(loadBuiltInTreeScript(CDataTree::instance()), 0);
    }
    // Runs after a failed assertion too, so the singleton is not left with pointers into a
    // destroyed fixture. A test may have released the plug-ins already; the call then meets an
    // empty host.
    void TearDown() override { host.ReleasePlugins(); }
    static int32_t idOf(const char* path)
    {
        // The path must name an existing node, because the result is used directly.
        return findNodeByPath(CDataTree::instance().root(), path)->id();
    }
    CPluginHost& host = CPluginHost::instance();
    // Released in TearDown, while they still live.
    FakePlugin first, second, plugin;
};

} // namespace

TEST(PluginVersion, Texts)
{
    // The lowest byte is the first number: 0x00030201 reads 1.2.3, and a non-zero top byte appends
    // a letter part, as in 1.2.3a4. 768 is 0x300 and gives 0.3.0. Exceptions are 0, which reads
    // 1.0.0, and 255, which reads -1.0.0 while 254 stays 254; -5 is printed whole as the first
    // number.
    const struct {
        int32_t version;
        const char* text;
    } cases[] = {
        {0, "1.0.0"},           {7, "7.0.0"},          {0x00030201, "1.2.3"}, {0x04030201, "1.2.3a4"},
        {255, "-1.0.0"},        {768, "0.3.0"},        {254, "254.0.0"},      {-5, "-5.0.0"},
        {256, "0.1.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginVersionText(c.version), c.text) << c.version;
}

TEST_F(Plugins, AFailingInitDropsItsPlugin)
{
    first.initResult = false;
    second.name = "Second";
    host.AddPlugin(first.entry());
    host.AddPlugin(second.entry(7));
    host.LoadPlugins();
    // The failed plug-in keeps no slot, so the second one added answers at index 0.
    ASSERT_EQ(host.GetPluginCount(), 1);
    EXPECT_EQ(host.GetPluginTitle(0), "Second");
    EXPECT_EQ(host.GetPluginVersionText(0), "7.0.0");
    host.ConfigurePlugin(0);
    EXPECT_EQ(second.configures, 1);
    ASSERT_NE(pluginListing(), nullptr);
    ASSERT_EQ(pluginListing()->activePlugins().size(), 1u);
    EXPECT_EQ(pluginListing()->activePlugins()[0].name, "Second");
    std::vector<std::string> order;
    // The list is local, so the plug-in must be released before it goes out of scope; TearDown
    // then finds nothing left that would write to it.
    second.order = &order;
    host.ReleasePlugins();
    EXPECT_EQ(order, (std::vector<std::string>{"shutdown Second", "release Second"}));
    EXPECT_EQ(host.GetPluginCount(), 0);
}

TEST_F(Plugins, TreeFunctions)
{
    host.AddPlugin(plugin.entry());
    host.LoadPlugins();
    const OxlenPluginCallbacks& c = *plugin.callbacks;
    EXPECT_EQ(c.reserved, 0u);
    c.LockTree();
    const int32_t recorders = c.FindPath("Programm/RecorderList");
    ASSERT_GT(recorders, 0);
    // Valid indexes run from 0 to count - 1. After the create below, index count names the new
    // item.
    const int32_t count = c.GetChildCount(recorders);
    EXPECT_EQ(c.GetChildId(recorders, count), -1);
    EXPECT_EQ(c.GetChildId(recorders, -1), -1);
    const int32_t item = c.CreateNumberedChild(recorders, 0);
    ASSERT_GT(item, 0);
    EXPECT_EQ(c.GetChildCount(recorders), count + 1);
    EXPECT_EQ(c.GetChildId(recorders, count), item);
    const int32_t name = c.FindRelativePath(item, "Name");
    ASSERT_GT(name, 0);
    EXPECT_EQ(c.GetKind(name), 1);
    EXPECT_STREQ(c.GetName(name), "Name");
    // The value includes its terminating null: 15 characters make 16 bytes, which is also the
    // length reported back.
    const char text[] = "Plugin-Rekorder";
    EXPECT_EQ(c.SetValue(name, text, sizeof text), 1);
    char back[sizeof text] = {};
    EXPECT_EQ(c.GetValue(name, back, sizeof back), 1);
    EXPECT_STREQ(back, text);
    // One byte too few for the value makes the call fail.
    EXPECT_EQ(c.GetValue(name, back, sizeof back - 1), 0);
    EXPECT_EQ(c.GetValueLength(name), static_cast<int32_t>(sizeof text));
    EXPECT_STREQ(static_cast<const char*>(c.GetValuePointer(name)), text);
    // A plain folder takes no items and deletes none.
    const int32_t programm = c.FindPath("Programm");
    EXPECT_EQ(c.CreateChild(programm, "neu"), -1);
    EXPECT_EQ(c.CreateNumberedChild(programm, 0), -1);
    // The fixed child is tried while its item still exists; deleting the item restores the old
    // count.
    EXPECT_EQ(c.DeleteNode(name), 0);
    EXPECT_EQ(c.DeleteNode(item), 1);
    EXPECT_EQ(c.GetChildCount(recorders), count);
    // Ids that name no node.
    EXPECT_EQ(c.GetKind(999999), -1);
    EXPECT_EQ(c.GetName(999999), nullptr);
    EXPECT_EQ(c.GetValuePointer(999999), nullptr);
    EXPECT_EQ(c.GetValueLength(999999), 0);
    EXPECT_EQ(c.GetRemoteId(999999), -1);
    EXPECT_EQ(c.FindPath("Programm/gibtsnicht"), -1);
    EXPECT_EQ(c.SetValue(999999, text, 1), 0);
    EXPECT_EQ(c.AddRecord("a", "b", "c", 1, 2), 1);
    c.UnlockTree();
}

TEST_F(Plugins, SubscriptionsDeliverAndEnd)
{
    host.AddPlugin(plugin.entry());
    host.LoadPlugins();
    const OxlenPluginCallbacks& c = *plugin.callbacks;
    const int32_t misc = idOf("Programm/Configuration/Misc");
    const int32_t language = idOf("Programm/Configuration/Misc/Language");
    ASSERT_EQ(c.Subscribe(&plugin, misc, 1), 1);
    ASSERT_EQ(c.Subscribe(&plugin, language, 0), 1);
    CPluginObserver* observer = host.entries()[0].observer.get();
    ASSERT_NE(observer, nullptr);
    c.LockTree();
    // Seven bytes are six letters and the terminating null.
    EXPECT_EQ(c.SetValue(language, "French", 7), 1);
    c.DeliverChanges();
    c.UnlockTree();
    // DeliverChanges has called the plug-in before it returns, and two subscriptions of one
    // plug-in yield one call with one id.
    ASSERT_EQ(plugin.deliveries.size(), 1u);
    EXPECT_EQ(plugin.deliveries[0], std::vector<int32_t>{language});
    EXPECT_EQ(host.entries()[0].observer.get(), observer); // the second subscription reused it

    // With 1 as the last argument the removal also reaches the nodes below, including Language,
    // which was subscribed separately.
    c.Unsubscribe(&plugin, misc, 1);
    bool anyLeft = false;
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree::instance().walkWith(CDataTree::instance().findById(misc), true, [&](CTreeNode* n) {
            anyLeft = anyLeft || n->hasObserver(observer);
            return true;
        });
    }
    EXPECT_FALSE(anyLeft);
    c.LockTree();
    c.SetValue(language, "German", 7);
    c.DeliverChanges();
    c.UnlockTree();
    EXPECT_EQ(plugin.deliveries.size(), 1u);
}

TEST_F(Plugins, LoadsSharedLibrariesOfAFolder)
{
    const std::string binary = OXLEN_TEST_BINARY_DIR;
    // The result counts the libraries taken from the folder; a folder that does not exist gives 0.
    EXPECT_EQ(host.LoadFolder(binary + "/tests/app/plugins"), 1);
    EXPECT_EQ(host.LoadFolder(binary + "/no/such/folder"), 0);
    host.LoadPlugins();
    ASSERT_EQ(host.GetPluginCount(), 1);
    EXPECT_EQ(host.GetPluginTitle(0), "Testplugin");
    EXPECT_EQ(host.GetPluginVersionText(0), "1.2.3");
}

}  // namespace plugin_host_test
