/*
 * Holds a tree of named nodes together with its id tables, its lock and its observers. Each node
 * made here gets the next id and enters the id table, and in remote id mode a second table by
 * 64-bit remote id; a new item is made by copying the template of its parent. Observers attach
 * through entries on nodes, which new children can inherit, and flushChanges calls those with
 * queued nodes. The lock nests per thread, and messages and tasks gathered under it run after the
 * outermost unlock. The tree methods do not take the lock themselves, so threads sharing a tree
 * must hold it around them. Change counters tell the text index and the path cache whether a
 * stored result still holds.
 */
#include "core/tree/DataTree.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "core/services/MessagePresenter.h"
#include "core/log/Trace.h"

namespace {

// Gives the integer type that PRIxPTR in the trace lines expects for a pointer.
uintptr_t address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Takes every entry of `observer` out of the interface list, telling each
// to `removed`; the list's generation moves once per entry.
template <class Interfaces, class Told>
void eraseEntriesOf(Interfaces& interfaces, const CTreeObserver* observer, uint64_t& generation, Told&& removed)
{
    for (auto it = interfaces.begin(); it != interfaces.end();) {
        if (it->observer == observer) {
            // The name must be handed over before the erase, which destroys the entry that owns
            // it.
            removed(it->name);
            it = interfaces.erase(it);
            ++generation;
        } else {
            ++it;
        }
    }
}

} // namespace

// The slot count is a power of two and at least 2: homeOf masks with size - 1, and a single slot
// would make the shift 64, which is undefined for a 64-bit value.
CTreeNodeIndex::CTreeNodeIndex(size_t slots)
    : m_slots(std::bit_ceil(std::max<size_t>(slots, 2))), m_madeSlots(m_slots.size())
{
    m_shift = 64 - std::countr_zero(m_slots.size());
}

size_t CTreeNodeIndex::homeOf(int64_t key) const
{
    // Runs of 16 keys (ids are handed out in sequence) stand side by side, so
    // a tree built in bulk fills the table in order; the runs themselves are
    // spread by Fibonacci hashing, also when remote ids differ only in their
    // high half.
    const uint64_t k = static_cast<uint64_t>(key);
    // With 64 slots the shift is 58. Keys 32 to 47 share k >> 4 = 2, whose product has 15 in its
    // top six bits, so they get the homes 15 to 30; key 37 gets 15 + 5 = 20. Key 63 comes to 54 +
    // 15 = 69, which the mask wraps to 5.
    const uint64_t run = ((k >> 4) * 0x9E3779B97F4A7C15ULL) >> m_shift;
    return static_cast<size_t>(run + (k & 15)) & (m_slots.size() - 1);
}

// Linear probing: a node goes into the first free slot from its home on, so nodes added under the
// same key stand behind each other in the order they were added.
void CTreeNodeIndex::add(int64_t key, CTreeNode* node)
{
    // Keeps the table at most half full, so every probe loop meets a free slot and ends. With 8
    // slots the fifth node asks for 10 and doubles the table to 16 first.
    if (2 * (m_count + 1) > m_slots.size())
        rehash(Slots(m_slots.size() * 2));
    size_t i = homeOf(key);
    while (m_slots[i].node)
        i = next(i);
    m_slots[i] = {key, node};
    ++m_count;
}

// The key must be the one the node was added under, because the search starts at its home. The
// match is by node, since several nodes may share a key; a node that is not found leaves the table
// as it is.
void CTreeNodeIndex::remove(int64_t key, CTreeNode* node)
{
    size_t i = homeOf(key);
    while (m_slots[i].node && m_slots[i].node != node)
        i = next(i);
    if (!m_slots[i].node)
        return;
    // Backward shift: a later slot whose home does not lie in (i, j] moves
    // into the gap; nodes keep their order along the probe sequence.
    for (size_t j = next(i); m_slots[j].node; j = next(j)) {
        const size_t home = homeOf(m_slots[j].key);
        // The second form is for a probe that has wrapped round the end. In 8 slots with the gap
        // at 6 and j at 1, nodes with home 7, 0 or 1 stay, because a search from there never
        // passes slot 6; all others move into the gap.
        const bool homeInGap = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (homeInGap)
            continue;
        m_slots[i] = m_slots[j];
        i = j;
    }
    m_slots[i] = Slot{};
    --m_count;
}

// Makes room for count nodes in total, not for count more. For 100 nodes it asks for 200 slots and
// gets 256.
void CTreeNodeIndex::reserve(size_t count)
{
    if (2 * count > m_slots.size())
        rehash(Slots(std::bit_ceil(2 * count)));
}

// Like the other reserve, but takes over a table allocated beforehand when it is large enough. The
// room is emptied on both ways of growing; when the table already suffices it stays with the
// caller.
void CTreeNodeIndex::reserve(size_t count, Slots& room)
{
    if (2 * count <= m_slots.size())
        return;
    if (room.size() >= 2 * count)
        rehash(std::move(room));
    else
        reserve(count);
    room = Slots();
}

CTreeNodeIndex::Slots CTreeNodeIndex::slotsFor(size_t count)
{
    return Slots(std::bit_ceil(std::max<size_t>(2 * count, 2)));
}

// Moves all nodes into a fresh, empty table, whose size must be a power of two with room for them;
// m_count stays as it is. The shift has to follow the new size before homeOf is asked for the
// first new place.
void CTreeNodeIndex::rehash(Slots fresh)
{
    Slots old(std::move(fresh));
    old.swap(m_slots);
    m_shift = 64 - std::countr_zero(m_slots.size());
    // From a free slot once round: the nodes of one key come in their
    // order and go to the end of their new run in the same order.
    size_t start = 0;
    // Ends because the table is at most half full. Starting at slot 0 instead could cut a run that
    // wraps round the end and put its later nodes before its earlier ones.
    while (old[start].node)
        ++start;
    for (size_t k = 0; k < old.size(); ++k) {
        const Slot& slot = old[(start + k) & (old.size() - 1)];
        if (!slot.node)
            continue;
        size_t i = homeOf(slot.key);
        while (m_slots[i].node)
            i = next(i);
        m_slots[i] = slot;
    }
}

// A table that has grown goes back to the slot count it was made with; one of the original size is
// only wiped.
void CTreeNodeIndex::clear()
{
    if (m_slots.size() > m_madeSlots) {
        // Its memory goes back whole; the few slots made are fresh.
        Slots(m_madeSlots).swap(m_slots);
        m_shift = 64 - std::countr_zero(m_slots.size());
        m_count = 0;
        return;
    }
    // Removal shifts slots back, so an empty table has no slot left to wipe.
    if (m_count == 0)
        return;
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_count = 0;
}

CDataTree::CDataTree() = default;

// The root's subtree goes first, through setRoot. What the id table still holds afterwards are
// nodes outside it, and observers still linked are told to forget the tree, so neither keeps a
// pointer to it.
CDataTree::~CDataTree()
{
    setRoot(nullptr);
    // Nodes never added anywhere outlive the tree; they forget it.
    m_byId.forEach([](CTreeNode* n) {
        n->m_tree = nullptr;
        n->m_inRemoteIndex = false;
        n->releaseObservers();
    });
    m_byId.clear();
    m_byRemoteId.clear();
    // Queues are cleared on both sides while the nodes that outlive the tree can still be reached
    // through them.
    for (CTreeObserver* o : m_linkedObservers) {
        clearQueue(o);
        o->m_registered = false;
        o->m_tree.store(nullptr);
    }
    m_linkedObservers.clear();
    m_interfaces.clear();
}

CDataTree& CDataTree::instance()
{
    static CDataTree tree;
    return tree;
}

void UnlockDataTreeWrapper()
{
    CDataTree::instance().unlock();
}

// ---- Trace and messages

void CDataTree::trace(const char* fmt, ...)
{
    // Longer texts are cut to 1023 characters; vsnprintf terminates the line in any case.
    char line[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    // The finished line is passed as an argument, not as the format, so a percent sign in a node
    // name or path is not read as a conversion.
    Trace("%s", line);
    if (m_traceHook)
        m_traceHook(line);
}

void CDataTree::reportMissingPart(const char* path, const char* segment)
{
    trace("Tree path \"%s\": part \"%s\" not found\n", path, segment);
    // A message box must never be up while this thread holds the tree lock:
    // other threads would wait for the user. It is shown after the unlock.
    if (heldByCurrentThread()) {
        m_pendingMessages.emplace_back(path);
    } else {
        std::vector<std::string> one{path};
        showPendingMessages(one);
    }
}

void CDataTree::showPendingMessages(std::vector<std::string>& messages)
{
    for (const std::string& m : messages)
        ox::showMessage(m, "", ox::MsgButtons::eOk, ox::MsgIcon::eWarning);
    messages.clear();
}

// ---- Locking

void CDataTree::lock()
{
    // Trying first means that m_lockWaiters counts only threads that really have to wait.
    if (!m_mutex.tryLock()) {
        m_lockWaiters.fetch_add(1, std::memory_order_relaxed);
        m_mutex.lock();
        m_lockWaiters.fetch_sub(1, std::memory_order_relaxed);
    }
    // Written only with the mutex held, and only on the first level of nesting.
    if (m_owner.load() != std::this_thread::get_id())
        m_owner.store(std::this_thread::get_id());
    m_lockCount.fetch_add(1, std::memory_order_relaxed);
}

// Same bookkeeping as lock, but gives up instead of waiting; after false the caller owes no
// unlock.
bool CDataTree::tryLock()
{
    if (!m_mutex.tryLock())
        return false;
    if (m_owner.load() != std::this_thread::get_id())
        m_owner.store(std::this_thread::get_id());
    m_lockCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CDataTree::unlock()
{
    // Only the owner changes the count, so a stray unlock of another thread
    // neither corrupts it nor releases a mutex this thread does not hold.
    if (m_owner.load() != std::this_thread::get_id()) {
        trace("No Lock!!!");
        return;
    }
    // fetch_sub gives the count before the step: 2 means one level is still held, so only the
    // mutex level is given back. At 1 this is the outermost unlock and the rest of the method
    // runs.
    if (m_lockCount.fetch_sub(1, std::memory_order_relaxed) > 1) {
        m_mutex.unlock();
        return;
    }
    // Both lists are taken over while the mutex is still held, because another thread may fill
    // them as soon as it is free.
    std::vector<std::string> messages;
    messages.swap(m_pendingMessages);
    std::vector<std::function<void()>> tasks;
    tasks.swap(m_afterUnlock);
    // The owner must be cleared before the mutex is released; afterwards the store could overwrite
    // the id of the thread that has just locked.
    m_owner.store(std::thread::id());
    m_mutex.unlock();
    if (!messages.empty())
        showPendingMessages(messages);
    for (const std::function<void()>& task : tasks)
        task();
}

// Without the lock the task runs at once on the calling thread. With it, the task runs in the
// outermost unlock, after the pending messages, and may then take the lock itself.
void CDataTree::runAfterUnlock(std::function<void()> task)
{
    if (!task)
        return;
    if (heldByCurrentThread())
        m_afterUnlock.push_back(std::move(task));
    else
        task();
}

// ---- Root and paths

void CDataTree::setRoot(CTreeNode* root)
{
    if (root == m_root)
        return;
    CTreeNode* old = m_root;
    m_root = root;
    ++m_changes;
    ++m_watchedChanges;
    // A new root counts as a change below every watched node, so results kept for any of them are
    // taken as outdated.
    for (auto& top : m_watchedTops)
        top.second = m_changes;
    if (root)
        root->m_parent = nullptr;
    if (!old)
        return;
    // Applies only when m_letGoNodes is set and the tree has at least that many nodes. An observer
    // with an entry or a queued node rules it out, since it would still refer to them.
    if (m_letGoNodes != 0 && m_byId.size() >= m_letGoNodes && !watchedAnywhere()) {
        // The program ends: the nodes are left as they are, unseen.
        m_watchedTops.clear();
        m_byId = CTreeNodeIndex(kBuckets);
        m_byRemoteId = CTreeNodeIndex(kBuckets);
        return;
    }
    // When the old root's subtree holds every node of the id tables and no
    // observer watches any of them (no call-back can look a node up while
    // they go), they are destroyed from the walk's list in one sweep and the
    // tables emptied at once after it, instead of node by node.
    bool watched = false;
    std::vector<CTreeNode*> listed;
    listed.reserve(m_byId.size() + 1);
    std::vector<CTreeNode*> stack{old};
    while (!stack.empty() && !watched) {
        CTreeNode* n = stack.back();
        stack.pop_back();
        listed.push_back(n);
        // One node with an entry ends the walk; the list is then incomplete, but it is not used
        // for the sweep.
        watched = !n->m_entries.empty();
        stack.insert(stack.end(), n->m_children.begin(), n->m_children.end());
        if (n->m_template)
            stack.push_back(n->m_template);
    }
    // Equal counts mean that no node lives outside the old root's subtree. While the flag is set,
    // nodeDestroyed leaves the tables and the watch list alone, so they must be cleared here
    // before the flag is reset.
    m_droppingAll = !watched && listed.size() == m_byId.size();
    if (m_droppingAll)
        CTreeNode::destroyListed(listed);
    else
        delete old;
    if (m_droppingAll) {
        // Every watched top went with the tree.
        m_watchedTops.clear();
        m_byId.clear();
        m_byRemoteId.clear();
        m_droppingAll = false;
    }
}

bool CDataTree::watchedAnywhere() const
{
    // Every observer with an entry on a node of this tree is linked here.
    for (const CTreeObserver* o : m_linkedObservers)
        if (o->m_entryCount > 0 || !o->m_pending.empty())
            return true;
    return false;
}

CTreeNode* CDataTree::rootChild(const char* name) const
{
    return m_root ? m_root->findChild(name) : nullptr;
}

// Follows the path from start, or from the root when start is null. A null path, an empty one or a
// single "/" gives the starting node itself. A part that is missing is traced and shown to the
// user, and the result is null; findNodeByPath searches without any report.
CTreeNode* CDataTree::resolvePath(CTreeNode* start, const char* path)
{
    CTreeNode* current = start ? start : m_root;
    if (!path)
        return current;
    const char* p = path;
    if (*p == '/')
        ++p;
    if (*p == 0)
        return current;
    std::string segment;
    for (;;) {
        const char* slash = std::strchr(p, '/');
        const size_t length = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        // Null here only when there is neither a start nor a root; that case ends with null and no
        // message.
        if (current) {
            segment.assign(p, length);
            CTreeNode* next = current->findChild(segment.c_str());
            if (!next)
                reportMissingPart(path, segment.c_str());
            current = next;
        }
        if (!slash || !current)
            break;
        p = slash + 1;
    }
    return current;
}

// ---- Creation

CTreeNode* CDataTree::newNode()
{
    void* slot = nullptr;
    if (m_nodesBeforeFailure != 0)
        CTreeNode::takeSlots(&slot, 1);
    // Counts down to one failure on purpose: with 2, two nodes are made, the third fails, and the
    // counter ends at -1, from where nodes are made without limit again.
    if (m_nodesBeforeFailure >= 0)
        --m_nodesBeforeFailure;
    if (!slot) {
        ++m_nodeFailures;
        trace("Tree: no memory for node %d\n", m_nextId);
        return nullptr;
    }
    return newNodeIn(slot);
}

// Builds the node in memory already taken and enters it into the id tables, but under no parent.
// Outside remote id mode the remote id is -1 and the node stays out of the remote table.
CTreeNode* CDataTree::newNodeIn(void* slot)
{
    const int64_t remote = m_remoteIdMode ? makeRemoteId(m_nextRemoteId, m_remoteIdHigh) : -1;
    CTreeNode* node = ::new (slot) CTreeNode(m_nextId, remote, this);
    // The detour over unsigned lets the id wrap from INT32_MAX to INT32_MIN; adding to the signed
    // value would be undefined there.
    m_nextId = static_cast<int32_t>(static_cast<uint32_t>(m_nextId) + 1);
    m_byId.add(node->m_id, node);
    if (m_remoteIdMode) {
        m_nextRemoteId = static_cast<int32_t>(static_cast<uint32_t>(m_nextRemoteId) + 1);
        indexRemote(node);
    }
    return node;
}

CTreeNode* CDataTree::newNode(TreeKind kind, const CRefString& name)
{
    CTreeNode* node = newNode();
    if (node) {
        node->m_kind = kind;
        node->m_name = name;
    }
    return node;
}

CTreeNode* CDataTree::createChild(CTreeNode* parent, const char* name, CTreeObserver* exclude)
{
    return createChildFrom(parent, name, nullptr, exclude);
}

CTreeNode* CDataTree::createChild(CTreeNode* parent, const char* name, const TemplateCopy& copy,
                                  CTreeObserver* exclude)
{
    return createChildFrom(parent, name, &copy, exclude);
}

// Both createChild forms end here. A child of that name is returned as it is, without a call-back;
// a parent without a template can get no new child here, and null comes back.
CTreeNode* CDataTree::createChildFrom(CTreeNode* parent, const char* name, const TemplateCopy* copy,
                                      CTreeObserver* exclude)
{
    if (!parent)
        return nullptr;
    const char* n = name ? name : "";
    if (CTreeNode* existing = parent->findChild(n))
        return existing;
    if (!parent->m_template)
        return nullptr;
    CTreeNode* item = newNode(TreeKind::eFolder, n);
    if (!item)
        return nullptr;
    // The prepared copy is used only when it was made from this parent's template. copyTemplate
    // refuses before it changes the item, so cloneTemplate can still fill the same item.
    const bool copied = copy && copy->source() == parent->m_template && copyTemplate(*copy, item);
    if (!copied && !cloneTemplate(parent->m_template, item))
        trace("Tree: item \"%s\" copied incompletely from its template\n", n);
    // The item is filled before it is added, so whoever learns of it finds its children in place.
    // After an incomplete copy it is added all the same.
    parent->addChild(item, exclude, true);
    // The new nodes have no entries: they inherit only what the list passes on.
    if (std::any_of(parent->m_entries.begin(), parent->m_entries.end(),
                    [](const CTreeObserverEntry& e) { return e.inherit; }))
        inheritObserverEntriesRecursive(item, false, true);
    // Works on a copy of the entries, because a call-back may attach or detach observers;
    // hasObserver then skips those that an earlier call-back has taken off.
    const std::vector<CTreeObserverEntry> entries = item->m_entries;
    for (const CTreeObserverEntry& e : entries)
        if (e.observer != exclude && item->hasObserver(e.observer))
            e.observer->childAdded(parent->m_id, item->m_id, n);
    return item;
}

namespace {

// The walk of a template's copy: depth first, a folder's nested template
// first, then its children from the last. `nested(folder, source, made)`
// and `child(folder, source, made)` make the copy of a node in the copy
// of its folder (a Handle names a copy) and give false when they cannot;
// the walk ends then with false.
template <class Handle, class Nested, class Child>
bool walkTemplateCopy(const CTreeNode* tmpl, Handle top, Nested&& nested, Child&& child)
{
    struct Record {
        const CTreeNode* source;
        Handle copy;
        int next; // counts down: children are copied from the last
        bool templateDone;
    };
    std::vector<Record> stack{{tmpl, top, tmpl->childCount() - 1, false}};
    while (!stack.empty()) {
        // This reference points into the stack and is invalid after a push_back, so the folder
        // handle is copied out and r is not used after a push.
        Record& r = stack.back();
        const Handle folder = r.copy;
        if (!r.templateDone) {
            r.templateDone = true;
            if (const CTreeNode* source = r.source->getTemplate()) {
                Handle made{};
                if (!nested(folder, source, made))
                    return false;
                stack.push_back({source, made, source->childCount() - 1, false});
                continue;
            }
        }
        if (r.next < 0) {
            stack.pop_back();
            continue;
        }
        // The counter moves before the child is pushed, so the folder goes on with its next child
        // when it is on top again. Three children come as 2, 1, 0.
        const CTreeNode* source = r.source->childAt(r.next--);
        Handle made{};
        if (!child(folder, source, made))
            return false;
        if (source->isFolder())
            stack.push_back({source, made, source->childCount() - 1, false});
    }
    return true;
}

} // namespace

// Copies node by node into target. When a node cannot be made it gives false and leaves what has
// been copied so far in target.
bool CDataTree::cloneTemplate(const CTreeNode* tmpl, CTreeNode* target)
{
    if (!tmpl || !target)
        return false;
    target->m_children.reserve(target->m_children.size() + tmpl->m_children.size());
    return walkTemplateCopy<CTreeNode*>(
        tmpl, target,
        [this](CTreeNode* folder, const CTreeNode* source, CTreeNode*& made) {
            // The copy of a nested template is made as a folder without a value; copyTemplate must
            // do the same.
            made = newNode(TreeKind::eFolder, source->m_name);
            if (made)
                folder->setTemplate(made);
            return made != nullptr;
        },
        [this](CTreeNode* folder, const CTreeNode* source, CTreeNode*& made) {
            made = newNode(source->m_kind, source->m_name);
            if (!made)
                return false;
            if (source->isFolder())
                made->m_children.reserve(source->m_children.size());
            else
                made->setRaw(source->value(), source->m_valueLength);
            folder->addChild(made, nullptr, true);
            return true;
        });
}

// Records the copy as a list of steps in the order of cloneTemplate's walk, so that many items can
// be made without walking the template again. The steps point to the template's nodes, which must
// therefore outlive this object and keep their structure.
CDataTree::TemplateCopy::TemplateCopy(const CTreeNode* tmpl) : m_template(tmpl)
{
    if (!tmpl)
        return;
    // Each child goes in after those of its name, as addChild puts it.
    walkTemplateCopy<int32_t>(
        tmpl, -1,
        [this](int32_t folder, const CTreeNode* source, int32_t& made) {
            made = static_cast<int32_t>(m_steps.size());
            // The step is appended before a reference to the folder's step is taken, as appending
            // may move all steps. A folder index below 0 stands for the item itself, whose step is
            // m_top.
            m_steps.push_back({source, -1, {}, true});
            (folder < 0 ? m_top : m_steps[static_cast<size_t>(folder)]).nested = made;
            return true;
        },
        [this](int32_t folder, const CTreeNode* source, int32_t& made) {
            made = static_cast<int32_t>(m_steps.size());
            m_steps.push_back({source, -1, {}, false});
            std::vector<int32_t>& children = childrenOf(folder);
            // upper_bound puts a child behind those of equal name. Children visited as "B", "A",
            // "B" get the indices 0, 1, 2 and end in the order 1, 0, 2.
            const auto place =
                std::upper_bound(children.begin(), children.end(), made, [this](int32_t a, int32_t b) {
                    return std::strcmp(m_steps[static_cast<size_t>(a)].source->m_name.c_str(),
                                       m_steps[static_cast<size_t>(b)].source->m_name.c_str()) < 0;
                });
            children.insert(place, made);
            return true;
        });
}

// Fills target from the prepared steps, all or nothing: on false neither target nor any node has
// been touched. The target must be bare, because its lists are filled directly, without addChild
// and its search for the place.
bool CDataTree::copyTemplate(const TemplateCopy& copy, CTreeNode* target)
{
    // Nodes that are to fail for a test are counted one by one.
    if (m_nodesBeforeFailure >= 0 || !target->m_children.empty() || target->m_template || target->m_parent ||
        !target->m_entries.empty() || target->m_changesWatched)
        return false;
    const size_t count = copy.m_steps.size();
    std::vector<void*> slots(count);
    const size_t taken = CTreeNode::takeSlots(slots.data(), count);
    // A partial grant is handed back whole, so the caller can try again node by node.
    if (taken < count) {
        CTreeNode::giveBackSlots(slots.data(), taken);
        return false;
    }
    // Made in the order cloneTemplate makes them (so with its ids), with
    // their values.
    std::vector<CTreeNode*> nodes(count);
    for (size_t i = 0; i < count; ++i) {
        const CTreeNode* source = copy.m_steps[i].source;
        CTreeNode* node = newNodeIn(slots[i]);
        nodes[i] = node;
        node->m_name = source->m_name;
        if (copy.m_steps[i].isTemplate)
            continue; // a folder without a value, whatever the template's kind
        node->m_kind = source->m_kind;
        if (!source->isFolder())
            node->setRaw(source->value(), source->m_valueLength);
    }
    // As addChild and setTemplate leave them: each folder marked changed,
    // each child counted as a change.
    const auto fill = [&](CTreeNode* folder, const TemplateCopy::Step& step) {
        if (step.nested >= 0) {
            folder->m_template = nodes[static_cast<size_t>(step.nested)];
            folder->m_flags |= CTreeNode::kChanged;
        }
        if (step.children.empty())
            return;
        folder->m_children.reserve(step.children.size());
        // The indices are in sorted order already, so appending keeps the children sorted by name.
        for (int32_t c : step.children) {
            CTreeNode* child = nodes[static_cast<size_t>(c)];
            child->m_parent = folder;
            folder->m_children.push_back(child);
        }
        folder->m_flags |= CTreeNode::kChanged;
        m_changes += step.children.size();
    };
    fill(target, copy.m_top);
    for (size_t i = 0; i < count; ++i)
        fill(nodes[i], copy.m_steps[i]);
    return true;
}

// Counts the nodes one new item of this list needs: the item, all descendants and the nested
// templates. A template with three children, one of them holding a nested template with two
// children, gives 1 + 3 + 1 + 2 = 7. A list without a template gives 0.
size_t CDataTree::itemNodeCount(const CTreeNode* list)
{
    if (!list || !list->m_template)
        return 0;
    size_t perItem = 1;
    std::vector<const CTreeNode*> stack{list->m_template};
    while (!stack.empty()) {
        const CTreeNode* n = stack.back();
        stack.pop_back();
        if (n->m_template) {
            ++perItem;
            stack.push_back(n->m_template);
        }
        perItem += n->m_children.size();
        for (const CTreeNode* c : n->m_children)
            stack.push_back(c);
    }
    return perItem;
}

// An estimate of the memory per node. With 8-byte pointers a table slot takes 16 bytes, so the
// tables add up to 64 bytes, or 128 in remote id mode.
size_t CDataTree::bytesPerNode() const
{
    // Up to four slots of each table per node: a table doubles before it is
    // half full.
    const size_t tables = m_remoteIdMode ? 2 : 1;
    return CTreeNode::pool().slotBytes() + tables * 4 * (sizeof(int64_t) + sizeof(CTreeNode*));
}

// Grows the tables once for count further nodes, so that adding them causes no rehash on the way.
void CDataTree::reserveNodes(size_t count)
{
    if (count == 0)
        return;
    m_byId.reserve(m_byId.size() + count);
    if (m_remoteIdMode)
        m_byRemoteId.reserve(m_byRemoteId.size() + count);
}

// Allocates the larger tables that reserveNodes will want, without changing the tree. A table that
// already has room for count more nodes gets none, and its part of the result stays empty.
CDataTree::IdTableRoom CDataTree::idTableRoom(size_t count) const
{
    IdTableRoom room;
    if (count == 0)
        return room;
    if (2 * (m_byId.size() + count) > m_byId.slotCount())
        room.m_byId = CTreeNodeIndex::slotsFor(m_byId.size() + count);
    if (m_remoteIdMode && 2 * (m_byRemoteId.size() + count) > m_byRemoteId.slotCount())
        room.m_byRemoteId = CTreeNodeIndex::slotsFor(m_byRemoteId.size() + count);
    return room;
}

// Writes to the new tables' memory piece by piece, at most bytes per call, and gives true while
// something is left. Memory that is not mapped is passed over but still counted as done.
bool CDataTree::IdTableRoom::populate(size_t bytes)
{
    // Both tables' memory counted one after the other.
    const size_t first = m_byId.size() * sizeof(m_byId[0]);
    const size_t total = first + m_byRemoteId.size() * sizeof(m_byRemoteId[0]);
    // With a first table of 100 bytes, 160 in total, 80 done and 40 asked for, end is 120: the
    // first call below covers bytes 80 to 100, the second the first 20 bytes of the other table.
    const size_t end = std::min(total, m_populated + bytes);
    // Only mapped blocks: small tables come from the heap, written already.
    if (m_populated < first && ox::LargeBlockAllocator<uint8_t>::mappedBytes(first))
        ox::populateLargeBlock(reinterpret_cast<uint8_t*>(m_byId.data()) + m_populated,
                               std::min(end, first) - m_populated);
    if (end > first && ox::LargeBlockAllocator<uint8_t>::mappedBytes(total - first)) {
        const size_t from = std::max(m_populated, first) - first;
        ox::populateLargeBlock(reinterpret_cast<uint8_t*>(m_byRemoteId.data()) + from, end - first - from);
    }
    m_populated = end;
    return m_populated < total;
}

// The room was sized for the counts at the time of idTableRoom; if the tree has grown since, the
// index allocates a larger table itself. Room that is left over is released here, also when count
// is 0.
void CDataTree::reserveNodes(size_t count, IdTableRoom& room)
{
    if (count != 0) {
        m_byId.reserve(m_byId.size() + count, room.m_byId);
        if (m_remoteIdMode)
            m_byRemoteId.reserve(m_byRemoteId.size() + count, room.m_byRemoteId);
    }
    room = IdTableRoom();
}

void CDataTree::reserveItems(const CTreeNode* list, size_t count)
{
    reserveNodes(itemNodeCount(list) * count);
}

// Takes the first free number from start on, as a name of at least eight digits: with "00000001"
// present, start 1 gives "00000002". The search before createChild matters, since that would hand
// back an existing child as if it were new.
CTreeNode* CDataTree::createNumberedChild(CTreeNode* parent, int32_t start, CTreeObserver* exclude)
{
    if (!parent)
        return nullptr;
    char name[16];
    // A 64-bit counter can step past INT32_MAX and end the loop; a 32-bit one would overflow.
    for (int64_t number = start; number <= INT32_MAX; ++number) {
        std::snprintf(name, sizeof name, "%08d", static_cast<int>(number));
        if (!parent->findChild(name))
            return createChild(parent, name, exclude);
    }
    return nullptr;
}

// The path counts from the root; when a part of it is missing the user gets a message and the
// result is null.
CTreeNode* CDataTree::createChildByPath(const char* path, const char* name, CTreeObserver* exclude)
{
    CTreeNode* parent = resolvePath(nullptr, path);
    return parent ? createChild(parent, name, exclude) : nullptr;
}

CTreeNode* CDataTree::createNumberedChildByPath(const char* path, int32_t start, CTreeObserver* exclude)
{
    CTreeNode* parent = resolvePath(nullptr, path);
    return parent ? createNumberedChild(parent, start, exclude) : nullptr;
}

// Lends the remote id counter to one createChild. In remote id mode the item gets remoteLow and
// the nodes copied into it the numbers that follow; outside the mode they get -1. An existing
// child is returned with the id it has.
CTreeNode* CDataTree::createChildWithRemoteId(CTreeNode* parent, const char* name, int32_t remoteLow,
                                              int32_t remoteHigh, CTreeObserver* exclude)
{
    const int32_t savedLow = m_nextRemoteId;
    const int32_t savedHigh = m_remoteIdHigh;
    m_nextRemoteId = remoteLow;
    m_remoteIdHigh = remoteHigh;
    CTreeNode* item = createChild(parent, name, exclude);
    m_nextRemoteId = savedLow;
    m_remoteIdHigh = savedHigh;
    return item;
}

// ---- Ids

void CDataTree::indexRemote(CTreeNode* node)
{
    unindexRemote(node);
    node->m_indexedRemoteId = node->m_remoteId;
    node->m_inRemoteIndex = true;
    m_byRemoteId.add(node->m_remoteId, node);
}

// Uses the id the node was entered under, kept in m_indexedRemoteId, because removal has to start
// probing from that key even if m_remoteId has changed.
void CDataTree::unindexRemote(CTreeNode* node)
{
    if (!node->m_inRemoteIndex)
        return;
    m_byRemoteId.remove(node->m_indexedRemoteId, node);
    node->m_inRemoteIndex = false;
}

// Takes a dying node out of the bookkeeping. The path counter moves even in a sweep, since a path
// cache may hold a pointer to this node.
void CDataTree::nodeDestroyed(CTreeNode* node)
{
    ++m_changes;
    ++m_pathChanges;
    if (m_droppingAll)
        return;
    // Must come before the node leaves m_watchedTops, and needs its parent link, from which the
    // watched nodes above it are found.
    noteWatchedChange(node);
    if (node->m_changesWatched)
        std::erase_if(m_watchedTops, [node](const auto& top) { return top.first == node; });
    m_byId.remove(node->m_id, node);
    unindexRemote(node);
}

// From here on the node has a change mark of its own, starting at the present count. A repeated
// call changes nothing.
void CDataTree::watchChangesBelow(CTreeNode* top)
{
    if (!top || top->m_changesWatched)
        return;
    top->m_changesWatched = true;
    m_watching = true;
    ++m_watchedChanges;
    m_watchedTops.emplace_back(top, m_changes);
}

// Climbs from the changed node and gives each watched node on the way the current change count,
// while m_watchedChanges moves once however many are met. It must run after m_changes has been
// raised, or the marks stay at the old count.
void CDataTree::noteWatchedChange(const CTreeNode* node)
{
    if (!m_watching)
        return;
    bool counted = false;
    for (const CTreeNode* n = node; n; n = n->m_parent) {
        if (!n->m_changesWatched)
            continue;
        if (!counted)
            ++m_watchedChanges;
        counted = true;
        for (auto& top : m_watchedTops)
            if (top.first == n)
                top.second = m_changes;
    }
}

// For a node that is not watched this is the count for the whole tree: a change elsewhere then
// looks like one below it, but no change below it is missed.
uint64_t CDataTree::lastChangeBelow(const CTreeNode* top) const
{
    if (top && top->m_changesWatched)
        for (const auto& t : m_watchedTops)
            if (t.first == top)
                return t.second;
    return m_changes;
}

CTreeNode* CDataTree::findById(int32_t id) const
{
    return m_byId.findNewest(id, [id](const CTreeNode* n) { return n->m_id == id; });
}

// Despite the name this looks up one exact id, put together from both halves. Only nodes in the
// remote table are found.
CTreeNode* CDataTree::findRange(int32_t remoteLow, int32_t remoteHigh) const
{
    const int64_t key = makeRemoteId(remoteLow, remoteHigh);
    return m_byRemoteId.findNewest(key, [key](const CTreeNode* n) { return n->m_remoteId == key; });
}

// Applies to nodes made afterwards; those that exist keep their remote ids and are not entered
// into or taken out of the table here.
void CDataTree::setRemoteIdMode(bool on, int32_t high)
{
    m_remoteIdMode = on;
    m_remoteIdHigh = high;
}

void CDataTree::changeRemoteId(CTreeNode* node, int32_t low, int32_t high)
{
    if (!node)
        return;
    const int64_t id = makeRemoteId(low, high);
    if (node->m_remoteId == id)
        return;
    // The old entry goes before the id changes; the new one is made only in remote id mode.
    unindexRemote(node);
    node->setRemoteId(id);
    if (m_remoteIdMode)
        indexRemote(node);
}

// Gives the node that carried the old id, or null when there is none or the mode is off.
CTreeNode* CDataTree::renumberRemoteId(int32_t oldLow, int32_t oldHigh, int32_t newLow, int32_t newHigh)
{
    if (!m_remoteIdMode)
        return nullptr;
    CTreeNode* node = findRange(oldLow, oldHigh);
    if (node)
        changeRemoteId(node, newLow, newHigh);
    return node;
}

// ---- Searching and walking

CTreeNode* CDataTree::findItemByText(const CTreeNode* list, const char* childName, const char* text) const
{
    if (!list)
        return nullptr;
    const char* t = text ? text : "";
    for (CTreeNode* item : list->m_children) {
        const CTreeNode* c = item->findChild(childName);
        if (c && strcasecmp(c->getText(), t) == 0)
            return item;
    }
    return nullptr;
}

namespace {

// Folds only A to Z and leaves all other bytes alone. The result serves as a lookup key; the match
// itself is confirmed with strcasecmp.
std::string foldedText(const char* text)
{
    std::string key(text ? text : "");
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

} // namespace

// Rebuilds the whole index. The list is put under watch first, so the change count stored at the
// end belongs to this list and not to the whole tree.
void CItemTextIndex::make(CDataTree& tree, CTreeNode* list)
{
    ++m_makes;
    tree.watchChangesBelow(list);
    m_ids.clear();
    for (const CTreeNode* item : list->children())
        if (const CTreeNode* c = item->findChild(m_childName.c_str()))
            m_ids.emplace(foldedText(c->getText()), item->id());
    m_listId = list->id();
    m_changes = tree.lastChangeBelow(list);
}

// Checks a hit against the tree: the item must still exist, stand in this list and carry the text.
// known tells that the key is in the index even if the item no longer fits, which find needs to
// tell an absent text from an outdated entry.
CTreeNode* CItemTextIndex::indexed(CDataTree& tree, const CTreeNode* list, const std::string& key, const char* text,
                                   bool& known) const
{
    const auto it = m_ids.find(key);
    known = it != m_ids.end();
    if (!known)
        return nullptr;
    CTreeNode* item = tree.findById(it->second);
    if (!item || item->parent() != list)
        return nullptr;
    const CTreeNode* c = item->findChild(m_childName.c_str());
    return c && strcasecmp(c->getText(), text) == 0 ? item : nullptr;
}

// A hit that indexed confirms is returned without a look at the change count. A text missing from
// the index is believed absent only if nothing changed below the list since the index was made; in
// the other cases the index is rebuilt and asked once more.
CTreeNode* CItemTextIndex::find(CDataTree& tree, CTreeNode* list, const char* text)
{
    if (!list)
        return nullptr;
    const char* t = text ? text : "";
    const std::string key = foldedText(t);
    if (m_listId == list->id()) {
        bool known = false;
        if (CTreeNode* item = indexed(tree, list, key, t, known))
            return item;
        if (!known && m_changes == tree.lastChangeBelow(list))
            return nullptr;
    }
    make(tree, list);
    bool known = false;
    return indexed(tree, list, key, t, known);
}

// Visits depth first, children in index order, and gives false as soon as the visitor does. The
// stack keeps plain pointers and the child is asked again after its visit, so a visitor must not
// destroy the visited node or a folder above it.
bool CDataTree::walk(CTreeNode* start, bool visitStart, CTreeVisitor& visitor)
{
    if (!start)
        return true;
    if (visitStart && !visitor.visit(start))
        return false;
    // A stack of its own per walk, so a visitor may walk as well.
    std::vector<std::pair<CTreeNode*, int>> stack{{start, 0}};
    while (!stack.empty()) {
        auto& [node, index] = stack.back();
        if (index >= node->childCount()) {
            stack.pop_back();
            continue;
        }
        // The index moves before the visit and before the push below, which may invalidate the
        // references into the stack.
        CTreeNode* child = node->childAt(index++);
        if (!visitor.visit(child))
            return false;
        if (child->isFolder())
            stack.emplace_back(child, 0);
    }
    return true;
}

// ---- Observers

void CDataTree::linkObserver(CTreeObserver* observer)
{
    if (observer->m_tree.load() == this)
        return;
    observer->m_tree.store(this);
    m_linkedObservers.push_back(observer);
}

bool CDataTree::isInterface(const CTreeObserver* observer) const
{
    for (const Interface& i : m_interfaces)
        if (i.observer == observer)
            return true;
    return false;
}

// False means only that the path was not found; the user has then been told by resolvePath.
bool CDataTree::addObserver(const char* path, CTreeObserver* observer, bool recursive, std::vector<CTreeNode*>* nodes,
                            const char* name)
{
    CTreeNode* node = resolvePath(nullptr, path);
    if (!node)
        return false;
    attachObserver(node, observer, recursive, nodes, name);
    return true;
}

void CDataTree::attachObserver(CTreeNode* node, CTreeObserver* observer, bool recursive,
                               std::vector<CTreeNode*>* nodes, const char* name)
{
    CTreeObserverEntry entry;
    entry.observer = observer;
    // A recursive entry is also passed on to items created later, as createChildFrom lets new
    // nodes inherit entries with this mark.
    entry.inherit = recursive;
    if (recursive)
        addInterfaceRecursive(node, entry, nodes, name);
    else
        addInterface(node, entry, nodes, name);
}

// Attaches to a single node and registers the observer in the tree. With a null node it is only
// registered. Later calls add entries but no second registration, so the first name is the one
// that stays.
void CDataTree::addInterface(CTreeNode* node, const CTreeObserverEntry& entry, std::vector<CTreeNode*>* nodes,
                             const char* name)
{
    if (!entry.observer)
        return;
    if (node) {
        node->addObserverEntry(entry);
        noteAttachPoint(entry.observer, node);
        if (nodes)
            nodes->push_back(node);
    }
    linkObserver(entry.observer);
    if (isInterface(entry.observer))
        return;
    const char* label = name ? name : "n/a";
    m_interfaces.push_back({entry.observer, CRefString(label)});
    entry.observer->m_registered = true;
    ++m_interfaceGeneration;
    trace("Interface 0x%" PRIxPTR " (%s) added.\n", address(entry.observer), label);
}

// Only the top node is noted as an attach point, through addInterface; removal walks down from
// there to reach the entries set below.
void CDataTree::addInterfaceRecursive(CTreeNode* node, const CTreeObserverEntry& entry,
                                      std::vector<CTreeNode*>* nodes, const char* name)
{
    addInterface(node, entry, nodes, name);
    if (!node || !entry.observer)
        return;
    // Pre-order, children in index order.
    std::vector<std::pair<CTreeNode*, int32_t>> stack;
    for (int i = node->childCount() - 1; i >= 0; --i)
        stack.emplace_back(node->childAt(i), 1);
    while (!stack.empty()) {
        auto [n, level] = stack.back();
        stack.pop_back();
        CTreeObserverEntry e = entry;
        // A depth is set only for entries with a mode: 1 for children, 2 for grandchildren.
        if (entry.mode != 0)
            e.depth = level;
        n->addObserverEntry(e);
        if (nodes)
            nodes->push_back(n);
        for (int i = n->childCount() - 1; i >= 0; --i)
            stack.emplace_back(n->childAt(i), level + 1);
    }
}

// Gives the node its parent's entries, one level deeper: depth 2 at the parent becomes 3 here.
// Unless all is set, only entries marked inherit are passed on.
void CDataTree::inheritObserverEntries(CTreeNode* node, bool all)
{
    if (!node || !node->m_parent)
        return;
    const std::vector<CTreeObserverEntry> entries = node->m_parent->m_entries;
    for (CTreeObserverEntry e : entries) {
        if (!all && !e.inherit)
            continue;
        ++e.depth;
        node->addObserverEntry(e);
    }
}

// Parents must be served before their children, since each node copies from its direct parent; the
// order of the stack sees to that.
void CDataTree::inheritObserverEntriesRecursive(CTreeNode* node, bool all, bool recursive)
{
    inheritObserverEntries(node, all);
    if (!node || !recursive)
        return;
    std::vector<CTreeNode*> stack;
    for (int i = node->childCount() - 1; i >= 0; --i)
        stack.push_back(node->childAt(i));
    while (!stack.empty()) {
        CTreeNode* n = stack.back();
        stack.pop_back();
        inheritObserverEntries(n, all);
        for (int i = n->childCount() - 1; i >= 0; --i)
            stack.push_back(n->childAt(i));
    }
}

// Removes the observer from start and the children below it; a null start means the root. The
// remote ids collected are those of nodes below start that had an entry, in pre-order.
void CDataTree::detachFromSubtree(CTreeNode* start, CTreeObserver* observer, std::vector<int64_t>* remoteIds)
{
    if (remoteIds)
        remoteIds->clear();
    if (!start)
        start = m_root;
    if (!start || !observer)
        return;
    start->removeObserver(observer);
    // The walk ends with the observer's last entry: one without entries has
    // none below start either (an observer detached already costs nothing).
    std::vector<CTreeNode*> stack;
    for (int i = start->childCount() - 1; i >= 0; --i)
        stack.push_back(start->childAt(i));
    while (!stack.empty() && observer->m_entryCount > 0) {
        CTreeNode* n = stack.back();
        stack.pop_back();
        ++m_detachVisits;
        if (n->removeObserver(observer) && remoteIds)
            remoteIds->push_back(n->m_remoteId);
        for (int i = n->childCount() - 1; i >= 0; --i)
            stack.push_back(n->childAt(i));
    }
}

// Goes over the id table, which also lists nodes that no walk over children reaches.
void CDataTree::sweepEntries(CTreeObserver* observer)
{
    // Entries left outside the root's subtree (templates, nodes not added).
    if (observer->m_entryCount <= 0)
        return;
    m_byId.forEach([this, observer](CTreeNode* n) {
        if (observer->m_entryCount > 0) {
            ++m_detachVisits;
            n->removeObserver(observer);
        }
    });
}

// Remembers where an observer was attached, so removal can begin there. The id is kept, not the
// pointer, as the node may be destroyed earlier.
void CDataTree::noteAttachPoint(CTreeObserver* observer, const CTreeNode* node)
{
    if (observer->m_attachPointsLost)
        return;
    std::vector<int32_t>& points = observer->m_attachPoints;
    if (std::find(points.begin(), points.end(), node->m_id) != points.end())
        return;
    // Beyond the limit the list is dropped and marked as lost; attachPointsOf then gives false and
    // the callers fall back to a search of the whole tree.
    if (points.size() >= CTreeObserver::kMaxAttachPoints) {
        points = std::vector<int32_t>();
        observer->m_attachPointsLost = true;
        return;
    }
    points.push_back(node->m_id);
}

// Collects the attached subtrees of all given observers that still have entries. False means the
// points of one are lost and tops must not be used. Points whose node is gone are left out.
bool CDataTree::attachPointsOf(const std::vector<CTreeObserver*>& observers, std::vector<CTreeNode*>& tops) const
{
    tops.clear();
    for (const CTreeObserver* o : observers) {
        if (o->m_entryCount <= 0)
            continue;
        if (o->m_attachPointsLost)
            return false;
        for (int32_t id : o->m_attachPoints)
            if (CTreeNode* n = findById(id))
                tops.push_back(n);
    }
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    // A point below another is walked with it.
    const std::vector<CTreeNode*> all = tops;
    std::erase_if(tops, [&all](const CTreeNode* n) {
        for (const CTreeNode* up = n->m_parent; up; up = up->m_parent)
            if (std::binary_search(all.begin(), all.end(), up))
                return true;
        return false;
    });
    return true;
}

// As long as entries are left the points are kept, since they may still lead to them.
void CDataTree::forgetAttachPoints(CTreeObserver* observer)
{
    if (observer->m_entryCount > 0)
        return;
    observer->m_attachPoints = std::vector<int32_t>();
    observer->m_attachPointsLost = false;
}

// A queued node is noted on both sides, in the observer's m_pending and in the node's m_queuedAt;
// both must go together, or the node keeps a pointer to the observer.
void CDataTree::clearQueue(CTreeObserver* observer)
{
    for (CTreeNode* n : observer->m_pending)
        std::erase(n->m_queuedAt, observer);
    observer->m_pending.clear();
}

void CDataTree::removeInterface(CTreeObserver* observer, std::vector<int64_t>* remoteIds)
{
    if (!observer) {
        if (remoteIds)
            remoteIds->clear();
        return;
    }
    // The subtrees it was attached at first; the whole tree only for entries
    // found nowhere there. The remote ids come in the walk's order from the
    // root, so a caller that asks for them gets the whole walk.
    std::vector<CTreeNode*> tops;
    if (!remoteIds && attachPointsOf({observer}, tops))
        for (CTreeNode* top : tops) {
            if (observer->m_entryCount <= 0)
                break;
            ++m_detachVisits;
            detachFromSubtree(top, observer);
        }
    // Costs hardly anything when the entries are gone already, as its walk ends at an entry count
    // of 0. It still empties and fills remoteIds for a caller that passed it.
    detachFromSubtree(m_root, observer, remoteIds);
    sweepEntries(observer);
    forgetAttachPoints(observer);
    clearQueue(observer);
    eraseEntriesOf(m_interfaces, observer, m_interfaceGeneration, [&](const CRefString& name) {
        trace("--- Interface 0x%" PRIxPTR " (%s) removed.\n", address(observer), name.c_str());
    });
    observer->m_registered = false;
}

// Removes several observers with one shared search through detachAll. They leave the interface
// list first, so a flush in progress no longer calls them.
void CDataTree::removeInterfaces(const std::vector<CTreeObserver*>& observers)
{
    std::vector<CTreeObserver*> gone;
    gone.reserve(observers.size());
    for (CTreeObserver* o : observers) {
        if (!o)
            continue;
        eraseEntriesOf(m_interfaces, o, m_interfaceGeneration, [&](const CRefString& name) {
            trace("--- Interface 0x%" PRIxPTR " (%s) removed.\n", address(o), name.c_str());
        });
        o->m_registered = false;
        gone.push_back(o);
    }
    detachAll(gone);
}

void CDataTree::removeAllInterfaces()
{
    std::vector<Interface> copy;
    copy.swap(m_interfaces);
    // Tells a running flushChanges that the list is no longer the one it started with.
    ++m_interfaceGeneration;
    std::vector<CTreeObserver*> gone;
    gone.reserve(copy.size());
    for (const Interface& i : copy) {
        i.observer->m_registered = false;
        gone.push_back(i.observer);
    }
    detachAll(gone);
}

void CDataTree::detachAll(std::vector<CTreeObserver*>& observers)
{
    // Every observer's entries go in one pass over all nodes (the id table
    // holds those outside the root's subtree as well), not in a walk of the
    // whole tree per observer.
    std::sort(observers.begin(), observers.end());
    // An observer listed twice would have its entries counted twice, and entriesLeft could not
    // reach 0 to end the walks early. The sorting also serves the binary search below.
    observers.erase(std::unique(observers.begin(), observers.end()), observers.end());
    int64_t entriesLeft = 0;
    for (CTreeObserver* o : observers)
        entriesLeft += o->m_entryCount;
    const auto detach = [this, &observers, &entriesLeft](CTreeNode* n) {
        ++m_detachVisits;
        if (entriesLeft <= 0 || n->m_entries.empty())
            return;
        // Removes the entries of all given observers from one node in a single step and keeps each
        // entry count in line itself, as removeObserver is not called.
        std::erase_if(n->m_entries, [&observers, &entriesLeft](const CTreeObserverEntry& e) {
            if (!std::binary_search(observers.begin(), observers.end(), e.observer))
                return false;
            --e.observer->m_entryCount;
            --entriesLeft;
            return true;
        });
    };
    // The subtrees the observers were attached at first, then every node
    // for the entries found nowhere there.
    std::vector<CTreeNode*> tops;
    if (entriesLeft > 0 && attachPointsOf(observers, tops)) {
        std::vector<CTreeNode*> stack(tops.rbegin(), tops.rend());
        while (!stack.empty() && entriesLeft > 0) {
            CTreeNode* n = stack.back();
            stack.pop_back();
            detach(n);
            for (int i = n->childCount() - 1; i >= 0; --i)
                stack.push_back(n->childAt(i));
        }
    }
    if (entriesLeft > 0)
        m_byId.forEach([&entriesLeft, &detach](CTreeNode* n) {
            if (entriesLeft > 0)
                detach(n);
        });
    for (CTreeObserver* o : observers) {
        forgetAttachPoints(o);
        clearQueue(o);
    }
}

// Ends with no pointer to the observer in the tree. If it is still attached its entries, queue and
// registration are removed first, and the generation moves so that a running flush checks the list
// before it touches the observer again.
void CDataTree::observerDestroyed(CTreeObserver* observer)
{
    if (observer->m_registered || observer->m_entryCount > 0 || !observer->m_pending.empty()) {
        trace("Interface 0x%" PRIxPTR " destroyed while attached.\n", address(observer));
        sweepEntries(observer);
        clearQueue(observer);
        std::erase_if(m_interfaces, [observer](const Interface& i) { return i.observer == observer; });
        ++m_interfaceGeneration;
        observer->m_registered = false;
    }
    std::erase(m_linkedObservers, observer);
    observer->m_tree.store(nullptr);
}

// Calls valuesChanged on each registered observer with queued nodes, then empties the queues. A
// call from within a call-back returns at once.
void CDataTree::flushChanges()
{
    if (m_flushing)
        return;
    bool anything = false;
    for (const Interface& i : m_interfaces) {
        if (!i.observer->m_pending.empty()) {
            anything = true;
            break;
        }
    }
    if (!anything)
        return;

    // Call-backs may attach or detach observers; those detached meanwhile are
    // skipped, those attached meanwhile wait for the next flush.
    std::vector<CTreeObserver*> order;
    order.reserve(m_interfaces.size());
    for (const Interface& i : m_interfaces)
        order.push_back(i.observer);
    const uint64_t generation = m_interfaceGeneration;
    // While the generation is unchanged every pointer in order is still listed, and the search is
    // saved. Otherwise the list decides, and it must do so before o is used, since the observer
    // may have been destroyed.
    auto stillListed = [&](CTreeObserver* o) { return m_interfaceGeneration == generation || isInterface(o); };

    m_flushing = true;
    for (CTreeObserver* o : order)
        if (stillListed(o) && !o->m_pending.empty())
            o->valuesChanged();
    m_flushing = false;

    // A second pass, after all call-backs: a node may be queued at several observers, and each of
    // them should still find its changed flag set.
    for (CTreeObserver* o : order) {
        if (!stillListed(o))
            continue;
        for (CTreeNode* n : o->m_pending) {
            n->clearFlags(CTreeNode::kChanged);
            std::erase(n->m_queuedAt, o);
        }
        o->m_pending.clear();
    }
}

// Follows the path strictly and silently: "A/B" is looked up part by part, while "/A", "A//B" and
// "A/" give null. An empty path gives start itself, a null start or path gives null.
CTreeNode* findNodeByPath(CTreeNode* start, const char* path)
{
    if (!start || !path)
        return nullptr;
    CTreeNode* node = start;
    const char* p = path;
    while (*p) {
        const char* slash = p;
        while (*slash && *slash != '/')
            ++slash;
        if (slash == p)
            return nullptr;
        node = node->findChild(std::string_view(p, static_cast<size_t>(slash - p)));
        if (!node)
            return nullptr;
        p = *slash ? slash + 1 : slash;
        if (*slash && !*p)
            return nullptr; // trailing "/"
    }
    return node;
}

// Repeats the last result while start, path and the tree's path change count are the same. The
// count moves when a node is destroyed, so a pointer to a destroyed node is not returned. A search
// that found nothing is not kept but done again on the next call.
CTreeNode* CTreePathCache::find(const CDataTree& tree, CTreeNode* start, const char* path)
{
    if (m_node && start == m_start && path == m_path && tree.pathChangeCount() == m_pathChanges)
        return m_node;
    m_node = findNodeByPath(start, path);
    m_start = start;
    m_path = path;
    m_pathChanges = tree.pathChangeCount();
    return m_node;
}
