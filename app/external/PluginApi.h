/* The plug-in interface of OxlenME, plain C so that a plug-in needs nothing
 * of the program's C++ classes. A plug-in is a shared library in the
 * "plugins" folder beside the program that exports OxlenPluginEntry.
 *
 * Threads: Init, GetTitle, GetName, Configure and Shutdown run on the GUI
 * thread; OnValuesChanged runs on the thread that delivers the settings
 * tree's changes, with the tree lock held. The callbacks may be called from
 * any thread; a plug-in brackets its tree accesses with LockTree and
 * UnlockTree, except Subscribe and Unsubscribe, which lock themselves. */
#ifndef OXLEN_PLUGIN_API_H
#define OXLEN_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 20 functions of the settings tree a plug-in may call; word 0 is 0.
 * Valid only during Init: a plug-in copies what it needs. Node ids are the
 * tree's numeric node ids; an id that names no node gives -1, 0, null or
 * false as listed. */
typedef struct OxlenPluginCallbacks {
    uintptr_t reserved; /* 0 */
    int32_t (*SetValue)(int32_t node, const void* data, int32_t length);
    int32_t (*DeliverChanges)(void);
    int32_t (*AddRecord)(const char* a, const char* b, const char* c, int32_t d, int32_t e);
    void (*LockTree)(void);
    void (*UnlockTree)(void);
    uint8_t (*Subscribe)(void* plugin, int32_t node, int32_t subtree);
    void (*Unsubscribe)(void* plugin, int32_t node, uint8_t subtree);
    int32_t (*GetValue)(int32_t node, void* buffer, int32_t length);
    int32_t (*FindPath)(const char* path);
    int32_t (*FindRelativePath)(int32_t node, const char* path);
    int32_t (*GetChildId)(int32_t node, int32_t index);
    int32_t (*GetChildCount)(int32_t node);
    int32_t (*CreateNumberedChild)(int32_t list, int32_t start);
    int32_t (*CreateChild)(int32_t list, const char* name);
    int32_t (*DeleteNode)(int32_t node);
    const void* (*GetValuePointer)(int32_t node);
    int32_t (*GetValueLength)(int32_t node);
    int32_t (*GetKind)(int32_t node); /* 0 folder, 1 text, 2 int32, 3 int64, 4 double, 5 bytes */
    const char* (*GetName)(int32_t node);
    int64_t (*GetRemoteId)(int32_t node);
} OxlenPluginCallbacks;

/* The plug-in object: its own pointer and its operations. */
typedef struct OxlenPlugin {
    void* self;
    uint8_t (*Init)(void* self, const OxlenPluginCallbacks* callbacks); /* 0 drops the plug-in */
    const char* (*GetTitle)(void* self);
    void (*Configure)(void* self);
    const char* (*GetName)(void* self);
    void (*Shutdown)(void* self);
    /* The ids of the changed nodes the plug-in subscribed to, in order. */
    void (*OnValuesChanged)(void* self, const int32_t* nodes, int32_t count);
} OxlenPlugin;

typedef struct OxlenPluginExport {
    uint32_t size; /* sizeof(OxlenPluginExport) */
    OxlenPlugin plugin;
    void (*release)(void* self); /* called last at shut-down */
    int32_t version;             /* bytes from the lowest: major, minor, patch, build */
} OxlenPluginExport;

/* Exported by each plug-in; fills *out and returns nonzero. */
typedef int32_t (*OxlenPluginEntryFunction)(OxlenPluginExport* out);
#define OXLEN_PLUGIN_ENTRY_NAME "OxlenPluginEntry"

#ifdef __cplusplus
}
#endif

#endif
