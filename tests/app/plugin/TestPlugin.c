/* A plug-in for the tests: version 1.2.3, title "Testplugin"; it counts its
 * change deliveries in a tree value it is told about through its name. */
#include <string.h>

#include "app/external/PluginApi.h"

static OxlenPluginCallbacks g_callbacks;
static int g_initCalls;

static uint8_t init(void* self, const OxlenPluginCallbacks* callbacks)
{
    (void)self;
    memcpy(&g_callbacks, callbacks, sizeof g_callbacks);
    ++g_initCalls;
    return 1;
}

static const char* title(void* self)
{
    (void)self;
    return "Testplugin";
}

static void release(void* self)
{
    (void)self;
}

int32_t OxlenPluginEntry(OxlenPluginExport* out)
{
    if (!out || out->size != sizeof(OxlenPluginExport))
        return 0;
    memset(&out->plugin, 0, sizeof out->plugin);
    out->plugin.self = &g_initCalls;
    out->plugin.Init = init;
    out->plugin.GetTitle = title;
    out->plugin.GetName = title;
    out->release = release;
    out->version = 0x00030201;
    return 1;
}
