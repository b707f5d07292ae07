// CDataTree: the process-wide settings tree. Nodes are addressed by slash
// paths from the root ("Programm/Security/UserList"), by numeric id, or by the
// 64-bit remote id of the network node service.
//
// Locking: one recursive mutex serialises every access. No tree or node
// operation takes it by itself; every caller brackets its accesses with
// lock() and unlock() (or oxp::ScopedLock<CDataTree>). Lock order: the tree
// lock comes first, then any lock of the code it calls. Observer call-backs
// run on the thread holding the lock and must not wait for other threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/tree/NodePool.h"
#include "core/text/RefString.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"
#include "platform/kernel/Mutex.h"

// Visitor of CDataTree::walk; returning false ends the walk.
class CTreeVisitor {
public:
    virtual ~CTreeVisitor() = default;
    virtual bool visit(CTreeNode* node) = 0;
};

// Nodes by a 64-bit key in one open-addressed table that doubles before it
// is half full, so adding, finding and removing a node look at a few slots
// whatever the tree's size, and adding allocates nothing but the doubling.
// Nodes of one key stand along the probe sequence oldest first. The caller
// holds the tree lock.
class CTreeNodeIndex {
    struct Slot {
        int64_t key = 0;
        CTreeNode* node = nullptr; // null: free
    };

public:
    using Slots = std::vector<Slot, ox::LargeBlockAllocator<Slot>>;

    explicit CTreeNodeIndex(size_t slots);
    void add(int64_t key, CTreeNode* node);
    void remove(int64_t key, CTreeNode* node);
    // Room for count nodes in all, so that adding them does not grow the table.
    void reserve(size_t count);
    // The same, in the slots of room when there are enough of them (room is
    // left empty then).
    void reserve(size_t count, Slots& room);
    // Free slots enough for count nodes, as reserve makes them; their memory
    // is not touched yet. Needs no lock: they belong to no table.
    static Slots slotsFor(size_t count);
    // The newest node of key that match accepts, or null.
    template <class Match>
    CTreeNode* findNewest(int64_t key, Match&& match) const
    {
        CTreeNode* found = nullptr;
        for (size_t i = homeOf(key); m_slots[i].node; i = next(i))
            if (m_slots[i].key == key && match(m_slots[i].node))
                found = m_slots[i].node;
        return found;
    }
    template <class F>
    void forEach(F&& f) const
    {
        // An empty table of millions of slots is not read through.
        if (m_count == 0)
            return;
        for (const Slot& slot : m_slots)
            if (slot.node)
                f(slot.node);
    }
    // Empty again at the size it was made with: a table grown larger (a
    // bulk import reserves room for millions of nodes) is released, not
    // written through, so clearing costs what the made size costs.
    void clear();
    size_t size() const { return m_count; }
    size_t slotCount() const { return m_slots.size(); }

private:
    size_t homeOf(int64_t key) const;
    size_t next(size_t i) const { return (i + 1) & (m_slots.size() - 1); }
    // Moves the nodes into fresh, free slots (a power of two of them).
    void rehash(Slots fresh);

    Slots m_slots; // a power of two of them, at least two
    size_t m_madeSlots = 2;    // the slots it was made with
    int m_shift = 63;          // 64 - log2(slots)
    size_t m_count = 0;
};

class CDataTree {
public:
    // Slots of each id table at the start (it grows with the tree).
    static constexpr int kBuckets = 1024;
    // Deepest subtree an image is written of, counting its start node.
    static constexpr int kImageWriteDepth = 30;
    // Deepest nesting the image reader accepts, counting the top record.
    static constexpr int kImageReadDepth = 40;

    CDataTree();
    ~CDataTree();
    CDataTree(const CDataTree&) = delete;
    CDataTree& operator=(const CDataTree&) = delete;

    // The one tree of the process.
    static CDataTree& instance();

    // Called by every node's destructor: takes it out of both id tables.
    void nodeDestroyed(CTreeNode* node);

    // ---- Locking
    // Waits without time-out; nests on one thread.
    void lock();
    // lock() when the lock is free or this thread holds it; false (and no
    // wait) when another thread holds it.
    bool tryLock();
    // Releases one level. An unlock by a thread that does not hold the lock
    // writes "No Lock!!!" to the trace and changes nothing. Messages about
    // missing path parts are shown after the outermost unlock.
    void unlock();
    // Nesting count of the lock (diagnostic).
    int lockCount() const { return m_lockCount.load(std::memory_order_relaxed); }
    bool heldByCurrentThread() const { return m_owner.load() == std::this_thread::get_id(); }
    // Threads waiting in lock() for another thread's lock.
    int lockWaiters() const { return m_lockWaiters.load(std::memory_order_relaxed); }
    // Runs task once the calling thread has released the outermost level of
    // the lock, at once when it holds none; tasks run in the order given.
    void runAfterUnlock(std::function<void()> task);

    // ---- Root and paths
    CTreeNode* root() const { return m_root; }
    // Replaces the root (the old one is destroyed); used by the script
    // builder. The tree owns the new root.
    void setRoot(CTreeNode* root);
    // For the program's end, just before the process ends: from here on a
    // root given up (setRoot, deleteRoot) whose tree holds at least `nodes`
    // nodes and that no observer watches is let go of instead of destroyed
    // node by node. Its nodes are no longer found and stay untouched in
    // memory until the process ends, which gives it all back at once. 0
    // (the default) destroys every tree.
    void letGoOfLargeTreesAtEnd(size_t nodes) { m_letGoNodes = nodes; }
    // Destroys the root and with it every node (list items report
    // nodeRemoved as usual); the tree is left without a root.
    void deleteRoot() { setRoot(nullptr); }
    // The root's child of exactly that name, or null.
    CTreeNode* rootChild(const char* name) const;
    // The node reached from start (the root when null) by a slash path. An
    // empty path or a single leading "/" with nothing after it gives start. A
    // missing part gives null: it is written to the trace and reported through
    // the message presenter once the caller has released the lock; later
    // parts are not looked up. Empty parts ("a//b", "a/") count as missing.
    CTreeNode* resolvePath(CTreeNode* start, const char* path);

    // ---- Creation
    // A new node with the next id (and, in remote-id mode, the next remote
    // id), indexed and owned by nobody until added somewhere; null when out
    // of memory. The second form sets its kind and name as well.
    CTreeNode* newNode();
    CTreeNode* newNode(TreeKind kind, const CRefString& name);
    // The list item `name` of the list folder parent: the existing child of
    // that name, else a new item copied from the folder's template; null when
    // the folder has no template. The new item inherits the folder's
    // inheriting observer entries; observers with an entry on it except
    // `exclude` get childAdded.
    CTreeNode* createChild(CTreeNode* parent, const char* name, CTreeObserver* exclude = nullptr);
    // Creates the first free item named "%08d" at or above start.
    CTreeNode* createNumberedChild(CTreeNode* parent, int32_t start, CTreeObserver* exclude = nullptr);
    CTreeNode* createChildByPath(const char* path, const char* name, CTreeObserver* exclude = nullptr);
    CTreeNode* createNumberedChildByPath(const char* path, int32_t start, CTreeObserver* exclude = nullptr);
    // createChild with the remote counter set to {remoteHigh, remoteLow}
    // while it runs, then restored: in remote-id mode the item gets that
    // remote id and its cloned nodes the following low values.
    CTreeNode* createChildWithRemoteId(CTreeNode* parent, const char* name, int32_t remoteLow, int32_t remoteHigh,
                                       CTreeObserver* exclude = nullptr);
    // Copies the template's subtree (children, nested templates) under
    // target; false when a node could not be made.
    bool cloneTemplate(const CTreeNode* tmpl, CTreeNode* target);
    // A template's subtree read once for many copies of it (a bulk
    // import): the nodes in the order a copy makes them (so with their ids
    // in that order), and each folder's children in the order they stand
    // in then. Made and used
    // under one lock, while the template stays as it is.
    class TemplateCopy {
    public:
        explicit TemplateCopy(const CTreeNode* tmpl);
        const CTreeNode* source() const { return m_template; }
        // The nodes a copy is made of.
        size_t nodes() const { return m_steps.size(); }

    private:
        friend class CDataTree;
        struct Step {
            const CTreeNode* source;
            int32_t nested = -1;           // the step of its template, if any
            std::vector<int32_t> children; // its children's steps, in their order
            bool isTemplate = false;       // the template of its folder, not a child
        };
        // The children of the copy's top (-1) or of a step.
        std::vector<int32_t>& childrenOf(int32_t step) { return step < 0 ? m_top.children : m_steps[step].children; }

        const CTreeNode* m_template;
        Step m_top{nullptr, -1, {}, false};
        std::vector<Step> m_steps;
    };
    // createChild for a list folder whose template is copy's: a new item
    // is made from the copy in one go, the same as createChild makes it.
    CTreeNode* createChild(CTreeNode* parent, const char* name, const TemplateCopy& copy,
                           CTreeObserver* exclude = nullptr);
    // Makes room in the id tables for count new items of the list folder, so
    // that a bulk insert does not grow them item by item.
    void reserveItems(const CTreeNode* list, size_t count);
    // Makes room in the id tables for count more nodes.
    void reserveNodes(size_t count);
    // Id-table slots made ahead of reserveNodes: their memory is made present
    // step by step without the tree lock (they belong to no table yet), so
    // that neither the tables' growth nor the nodes added later pay the
    // first touches of fresh memory.
    class IdTableRoom {
    public:
        // Makes up to `bytes` more of the slots' memory present; false once
        // all of it is.
        bool populate(size_t bytes);

    private:
        friend class CDataTree;
        CTreeNodeIndex::Slots m_byId;
        CTreeNodeIndex::Slots m_byRemoteId;
        size_t m_populated = 0;
    };
    // The room reserveNodes(count) would make now; the caller holds the lock.
    IdTableRoom idTableRoom(size_t count) const;
    // reserveNodes(count), in the slots of room where they are enough (a
    // table that grew meanwhile past them is made anew).
    void reserveNodes(size_t count, IdTableRoom& room);
    // The nodes one new item of the list folder is made of: its own node and
    // a copy of every node of the template's subtree, nested templates
    // included; 0 without a template.
    static size_t itemNodeCount(const CTreeNode* list);
    // Memory one node takes in the tree: its pool slot and its share of the
    // id tables (which are at most half full), value and child list aside.
    size_t bytesPerNode() const;
    // Diagnostics: slots of the id table.
    size_t idTableSlots() const { return m_byId.slotCount(); }
    // Counts every change of what an image holds: names, kinds, values and
    // children, added or destroyed anywhere, and the root. Equal counts mean
    // an unchanged tree (a save need not make its image again).
    uint64_t changeCount() const { return m_changes; }
    // Counts the changes that can change what a path finds: a node
    // destroyed or renamed, a child added to an unsorted child list.
    uint64_t pathChangeCount() const { return m_pathChanges; }
    // Counts the changes of changeCount made in a subtree watched with
    // watchChangesBelow (its top node included), and the root's change.
    // Changes elsewhere leave it.
    uint64_t watchedChangeCount() const { return m_watchedChanges; }
    void watchChangesBelow(CTreeNode* top);
    // For a top watched with watchChangesBelow: the change count
    // (changeCount) of the last change in its subtree (its top node
    // included), of the root's change, or of the watch's start, whichever
    // came last. changeCount() for any other node.
    uint64_t lastChangeBelow(const CTreeNode* top) const;
    // Nodes that could not be made (out of memory) since the tree began.
    uint64_t nodeFailures() const { return m_nodeFailures; }
    // Tests: the node made after `count` more nodes fails as when out of
    // memory (once; later ones are made again). Negative: none fails.
    void failNodeAfter(int64_t count) { m_nodesBeforeFailure = count; }

    // ---- Ids
    CTreeNode* findById(int32_t id) const;
    // The node with the remote id {remoteHigh, remoteLow}, or null.
    CTreeNode* findRange(int32_t remoteLow, int32_t remoteHigh) const;
    void setRemoteIdMode(bool on, int32_t high);
    bool remoteIdMode() const { return m_remoteIdMode; }
    int32_t remoteIdHigh() const { return m_remoteIdHigh; }
    int32_t nextRemoteId() const { return m_nextRemoteId; }
    int32_t nextId() const { return m_nextId; }
    void changeRemoteId(CTreeNode* node, int32_t low, int32_t high);
    // Outside remote-id mode null; else the node found by the old remote id,
    // renumbered to the new one (null when none).
    CTreeNode* renumberRemoteId(int32_t oldLow, int32_t oldHigh, int32_t newLow, int32_t newHigh);
    static int64_t makeRemoteId(int32_t low, int32_t high)
    {
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                    static_cast<uint32_t>(low));
    }

    // ---- Searching and walking
    // The first item of list whose child childName holds text, compared
    // ignoring case; null when none.
    CTreeNode* findItemByText(const CTreeNode* list, const char* childName, const char* text) const;
    // Depth-first pre-order walk of start's subtree (start itself only with
    // visitStart); ends with false as soon as a visit returns false. The
    // visitor may change values but must not delete nodes on the walk's path.
    bool walk(CTreeNode* start, bool visitStart, CTreeVisitor& visitor);
    template <class F>
    bool walkWith(CTreeNode* start, bool visitStart, F&& f)
    {
        struct Adapter : CTreeVisitor {
            F& fn;
            explicit Adapter(F& f) : fn(f) {}
            bool visit(CTreeNode* node) override { return fn(node); }
        } adapter(f);
        return walk(start, visitStart, adapter);
    }

    // ---- Observers
    // Resolves path from the root and attaches the observer there.
    bool addObserver(const char* path, CTreeObserver* observer, bool recursive, std::vector<CTreeNode*>* nodes,
                     const char* name);
    // Attaches with the entry {observer, mode 0, root 0, depth 0, inherit =
    // recursive}, to the node or (recursive) to its whole subtree; nodes, when
    // given, receives every node that got the entry. name is for the trace.
    void attachObserver(CTreeNode* node, CTreeObserver* observer, bool recursive, std::vector<CTreeNode*>* nodes,
                        const char* name);
    void addInterface(CTreeNode* node, const CTreeObserverEntry& entry, std::vector<CTreeNode*>* nodes,
                      const char* name);
    // With a non-zero mode the depth of each entry is the node's level below
    // node.
    void addInterfaceRecursive(CTreeNode* node, const CTreeObserverEntry& entry, std::vector<CTreeNode*>* nodes,
                               const char* name);
    void inheritObserverEntries(CTreeNode* node, bool all);
    void inheritObserverEntriesRecursive(CTreeNode* node, bool all, bool recursive);
    // Detaches the observer from the whole tree and takes it off the
    // interface list; remoteIds as for detachFromSubtree. Its queue is emptied.
    void removeInterface(CTreeObserver* observer, std::vector<int64_t>* remoteIds = nullptr);
    // Takes the observer's entries off start (the root when null) and every
    // node below; remoteIds (emptied first) receives the remote id of every
    // node below start that had an entry.
    void detachFromSubtree(CTreeNode* start, CTreeObserver* observer, std::vector<int64_t>* remoteIds = nullptr);
    // removeInterface for each listed observer (nulls are skipped), in one
    // pass over the nodes, whatever their number.
    void removeInterfaces(const std::vector<CTreeObserver*>& observers);
    void removeAllInterfaces();
    // Diagnostics: nodes looked at by the detaches of removeInterface(s) and
    // removeAllInterfaces so far.
    uint64_t detachVisits() const { return m_detachVisits; }
    // Tells every listed observer with queued nodes (valuesChanged), then
    // clears the changed bit of every queued node and empties the queues.
    // Called from inside a call-back it does nothing.
    void flushChanges();
    bool isInterface(const CTreeObserver* observer) const;
    size_t interfaceCount() const { return m_interfaces.size(); }

    // ---- Images (binary copies of a subtree; see TreeImage.cpp)
    // Byte size of start's image (the root when null); 0 without a node,
    // -1 when the subtree is too deep or the image too large.
    int32_t imageSize(const CTreeNode* start) const;
    // Writes start's image into buffer; the number of bytes written, or -1
    // when it does not fit or cannot be made.
    int32_t writeImage(uint8_t* buffer, int32_t capacity, const CTreeNode* start) const;
    bool writeImage(std::vector<uint8_t>& out, const CTreeNode* start) const;
    // Writes the image of a subtree in steps (the one walk of writeImage):
    // between two steps the caller may release the tree lock, and must not
    // step again when the subtree changed meanwhile. Bytes beyond the
    // buffer are counted, not written, so that a full walk gives the size.
    class ImageWriter {
    public:
        ImageWriter(const CTreeNode* start, uint8_t* buffer, size_t capacity);
        // Writes nodes while `budget` (counted down per node) lasts; true
        // when the image is complete or cannot be made (failed()).
        bool step(size_t& budget);
        // Too deep or too large: no image.
        bool failed() const { return m_failed; }
        // The image's bytes so far; all of them once complete.
        size_t size() const { return m_at; }
        bool fits() const { return m_at <= m_capacity; }

    private:
        void put(const void* data, size_t n);
        void head(const CTreeNode* node);
        void patch(size_t at);
        struct Frame {
            const CTreeNode* node;
            int next; // counts down: the last child is written first
            size_t recordStart;
        };
        std::vector<Frame> m_stack;
        uint8_t* m_buffer;
        size_t m_capacity;
        size_t m_at = 0;
        bool m_failed = false;
    };
    // Merges an image into the tree by name. The top record goes to target
    // (top set) or to target's child of that name, else to a matching
    // candidate, else to the root. Names a list lacks become new items.
    // False when a record does not fit its enclosing record or the data, or
    // nests deeper than kImageReadDepth; what was merged before it stays.
    bool readImage(const uint8_t* image, size_t size, CTreeNode* target, bool top,
                   const std::vector<CTreeNode*>* candidates);
    // Writes node's image (the root when null) to a file, through a
    // temporary file renamed into place; 0 on success, -1 on any failure.
    int saveFile(const char* path, const CTreeNode* node);
    // Keeps an image of node, replacing the kept one; null does nothing.
    void snapshot(const CTreeNode* node);
    // Null discards the kept image. Otherwise empties every list of node's
    // subtree and merges the kept image back into node, then discards it.
    void restore(CTreeNode* node);
    bool hasSnapshot() const { return !m_snapshot.empty(); }

    // ---- Diagnostics
    // Receives every trace line the tree writes (besides the trace log).
    // Set before other threads use the tree.
    void setTraceHook(std::function<void(const std::string&)> hook) { m_traceHook = std::move(hook); }

private:
    friend class CTreeObserver;
    friend class CTreeNode;

    struct Interface {
        CTreeObserver* observer;
        CRefString name;
    };

    void trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Some observer has an entry on a node of this tree or a queued node.
    bool watchedAnywhere() const;
    // Bumps m_watchedChanges when `node` lies in a watched subtree.
    void noteWatchedChange(const CTreeNode* node);
    void reportMissingPart(const char* path, const char* segment);
    void showPendingMessages(std::vector<std::string>& messages);

    // A node with the next id in a slot of the node pool, indexed.
    CTreeNode* newNodeIn(void* slot);
    CTreeNode* createChildFrom(CTreeNode* parent, const char* name, const TemplateCopy* copy,
                               CTreeObserver* exclude);
    // cloneTemplate from copy into a fresh target (no children, template,
    // parent or observers): the nodes' slots taken at once, each folder's
    // children put in their final order. False when that cannot be done;
    // nothing is made then.
    bool copyTemplate(const TemplateCopy& copy, CTreeNode* target);

    void indexRemote(CTreeNode* node);
    void unindexRemote(CTreeNode* node);

    // Removes every trace of the observer (entries anywhere, queue,
    // interface list); called from the observer's destructor under the lock.
    void observerDestroyed(CTreeObserver* observer);
    void linkObserver(CTreeObserver* observer);
    void sweepEntries(CTreeObserver* observer);
    // Takes every entry of the observers (sorted and made unique here) off
    // every node of the tree and empties their queues.
    void detachAll(std::vector<CTreeObserver*>& observers);
    // Notes the node the observer is attached at (CTreeObserver::m_attachPoints).
    static void noteAttachPoint(CTreeObserver* observer, const CTreeNode* node);
    // The live nodes the observers were attached at, none below another; false
    // when an observer's points were dropped (the whole tree must be walked).
    bool attachPointsOf(const std::vector<CTreeObserver*>& observers, std::vector<CTreeNode*>& tops) const;
    // Forgets the attach points of an observer left without entries.
    static void forgetAttachPoints(CTreeObserver* observer);
    static void clearQueue(CTreeObserver* observer);

    // Everything below is guarded by m_mutex, except the atomics.
    CTreeNode* m_root = nullptr;
    std::vector<uint8_t> m_snapshot;
    int32_t m_nextRemoteId = 0;
    int32_t m_remoteIdHigh = -1;
    int32_t m_nextId = 0;
    bool m_remoteIdMode = false;
    uint64_t m_nodeFailures = 0;
    uint64_t m_changes = 0;
    uint64_t m_pathChanges = 0;
    uint64_t m_watchedChanges = 0;
    bool m_watching = false; // some node is watched (watchChangesBelow)
    // Each watched top and its lastChangeBelow.
    std::vector<std::pair<const CTreeNode*, uint64_t>> m_watchedTops;
    // True while the whole tree is deleted with nothing watching it: the id
    // tables are emptied at once after it, not node by node.
    bool m_droppingAll = false;
    size_t m_letGoNodes = 0; // letGoOfLargeTreesAtEnd
    int64_t m_nodesBeforeFailure = -1; // negative: none to fail
    // Table 1 by id, table 2 by remote id.
    CTreeNodeIndex m_byId{kBuckets};
    CTreeNodeIndex m_byRemoteId{kBuckets};
    std::vector<Interface> m_interfaces;
    // Bumped whenever m_interfaces changes, so a flush sees removals made by
    // call-backs.
    uint64_t m_interfaceGeneration = 0;
    // Every observer whose m_tree points here (cleared when the tree dies).
    std::vector<CTreeObserver*> m_linkedObservers;
    // Missing-path messages waiting for the outermost unlock.
    std::vector<std::string> m_pendingMessages;
    // Tasks waiting for the outermost unlock.
    std::vector<std::function<void()>> m_afterUnlock;
    std::function<void(const std::string&)> m_traceHook;
    // True while flushChanges runs; a flush called from a call-back returns
    // at once (its changes go out with the running flush or the next one).
    bool m_flushing = false;
    uint64_t m_detachVisits = 0;

    std::atomic<int> m_lockCount{0};
    std::atomic<int> m_lockWaiters{0};
    std::atomic<std::thread::id> m_owner{};
    // The tree lock: guards every member above and every node and observer
    // queue of this tree.
    oxp::Mutex m_mutex;
};

// findItemByText of one list folder and child name, kept in an index by the
// text folded to lower case: a look-up checks the indexed item (by id) and
// makes the index anew when it is stale, or when a text is missing and the
// list changed since (changes elsewhere in the tree keep it). The caller
// holds the tree lock.
class CItemTextIndex {
public:
    explicit CItemTextIndex(std::string childName) : m_childName(std::move(childName)) {}
    CTreeNode* find(CDataTree& tree, CTreeNode* list, const char* text);
    // Diagnostics: how often the index was made.
    uint64_t makes() const { return m_makes; }

private:
    void make(CDataTree& tree, CTreeNode* list);
    CTreeNode* indexed(CDataTree& tree, const CTreeNode* list, const std::string& key, const char* text,
                       bool& known) const;

    std::string m_childName;
    std::unordered_map<std::string, int32_t> m_ids; // first item of each text
    int32_t m_listId = -1;                          // -1: no index made
    uint64_t m_changes = 0;                         // watchedChangeCount when made
    uint64_t m_makes = 0;
};

// Unlocks the one tree of the process.
void UnlockDataTreeWrapper();

// Silent look-up of a slash path below `start` (no message for a missing
// part, unlike CDataTree::resolvePath); null when a part is missing. The
// caller holds the tree lock.
CTreeNode* findNodeByPath(CTreeNode* start, const char* path);

// findNodeByPath for a key read over and over: the node found is kept for
// the same start and path while the tree's pathChangeCount stays; else the
// path is looked up again. The caller holds the tree lock.
class CTreePathCache {
public:
    CTreeNode* find(const CDataTree& tree, CTreeNode* start, const char* path);

private:
    CTreeNode* m_start = nullptr;
    const char* m_path = nullptr;
    CTreeNode* m_node = nullptr;
    uint64_t m_pathChanges = 0;
};

