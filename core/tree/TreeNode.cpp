/*
 * Holds a node's name, value bytes, children and observer entries, and keeps them consistent as
 * they change. The typed setters all go through setRaw(), which stores the bytes and marks the
 * node and its ancestors; notifyChanged() queues the node at its observers, and the Notify setters
 * do both. Children stay sorted by name for binary search until a rename breaks the order, after
 * which m_childrenOutOfOrder switches look-ups to a linear scan. A node owns its children and its
 * template, and deleting it deletes them.
 */
#include "core/tree/TreeNode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/data/ByteStream.h"
#include "core/tree/DataTree.h"
#include "core/tree/NodePool.h"

namespace {

// Byte order of names: unsigned bytes, a prefix before its extensions.
bool nameLess(const CRefString& a, const CRefString& b)
{
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

const char kNoText[1] = {0};

// Never destroyed: nodes of the process-wide tree go after every static.
CNodePool& nodePool()
{
    static CNodePool* pool = new CNodePool(sizeof(CTreeNode));
    return *pool;
}

} // namespace

void* CTreeNode::operator new(size_t bytes)
{
    void* node = operator new(bytes, std::nothrow);
    if (!node)
        throw std::bad_alloc();
    return node;
}

void* CTreeNode::operator new(size_t bytes, const std::nothrow_t&) noexcept
{
    // Only a CTreeNode itself comes here (the class is final in practice).
    return bytes <= nodePool().slotBytes() ? nodePool().allocate() : nullptr;
}

void CTreeNode::operator delete(void* node) noexcept
{
    nodePool().release(node);
}

// The language calls this form when a constructor throws inside new (std::nothrow).
void CTreeNode::operator delete(void* node, const std::nothrow_t&) noexcept
{
    nodePool().release(node);
}

const CNodePool& CTreeNode::pool()
{
    return nodePool();
}

size_t CTreeNode::slabsAheadFor(size_t count)
{
    return nodePool().slabsAheadFor(count);
}

size_t CTreeNode::prepareNodes(size_t count, const std::atomic<bool>& stop)
{
    return nodePool().prepareSlots(count, stop);
}

size_t CTreeNode::takeSlots(void** slots, size_t count)
{
    return nodePool().allocateMany(slots, count);
}

void CTreeNode::giveBackSlots(void* const* slots, size_t count)
{
    nodePool().releaseMany(slots, count);
}

CTreeNode::CTreeNode(int32_t id, int64_t remoteId, CDataTree* tree) : m_remoteId(remoteId), m_tree(tree), m_id(id)
{
}

// The order counts: watchers and the tree are told while name, value and children are still in
// place, then the observers let go, and only then do the value, the children and the template go.
CTreeNode::~CTreeNode()
{
    // A list item tells its watchers; a call-back may detach observers, so
    // the entries are copied first.
    if (m_parent && m_parent->m_template && !m_entries.empty()) {
        const std::vector<CTreeObserverEntry> entries = m_entries;
        // The copy may name an observer that an earlier call-back has detached, so each is checked
        // against the live entries before its call.
        for (const CTreeObserverEntry& e : entries)
            if (hasObserver(e.observer))
                e.observer->nodeRemoved(m_id);
    }
    if (m_tree)
        m_tree->nodeDestroyed(this);
    releaseObservers();
    if (m_valueLength > kInlineValueBytes)
        delete[] m_heapValue;
    m_heapValue = nullptr;
    // Children go before the template: a child asks its parent (still this
    // node) whether it is a list item.
    std::vector<CTreeNode*> children;
    // Emptied before the deletes, so code called from a child's destructor finds no half-destroyed
    // siblings through this node.
    children.swap(m_children);
    for (CTreeNode* c : children)
        delete c;
    delete m_template;
    m_template = nullptr;
}

// Destroys whole subtrees without recursion. The list must name parents before their children and
// hold all nodes below them, template subtrees included, because child lists and templates are
// dropped here without being deleted.
void CTreeNode::destroyListed(const std::vector<CTreeNode*>& preOrder)
{
    // Each node goes after every node below it, so its own child list and
    // template are dropped unread; a child still finds its parent.
    constexpr size_t kBatch = 4096;
    void* batch[kBatch];
    size_t held = 0;
    for (auto it = preOrder.rbegin(); it != preOrder.rend(); ++it) {
        CTreeNode* n = *it;
        n->m_children.clear();
        n->m_template = nullptr;
        // Runs the destructor alone; the slot goes back to the pool with its batch. For 10000
        // nodes that makes two batches of 4096 and a last one of 1808.
        n->~CTreeNode();
        batch[held++] = n;
        if (held == kBatch) {
            nodePool().releaseMany(batch, held);
            held = 0;
        }
    }
    nodePool().releaseMany(batch, held);
}

void CTreeNode::releaseObservers()
{
    // Taken out of the queues first, so no observer keeps a pointer to a node that is going away.
    for (CTreeObserver* o : m_queuedAt)
        o->dequeue(this);
    m_queuedAt.clear();
    for (const CTreeObserverEntry& e : m_entries)
        --e.observer->m_entryCount;
    m_entries.clear();
}

void CTreeNode::noteChange()
{
    // A node outside a tree has no counters to raise.
    if (m_tree) {
        ++m_tree->m_changes;
        m_tree->noteWatchedChange(this);
    }
}

void CTreeNode::setKind(TreeKind kind)
{
    m_kind = kind;
    noteChange();
}

void CTreeNode::setName(const CRefString& name)
{
    m_name = name;
    noteChange();
    if (m_tree)
        ++m_tree->m_pathChanges;
    // The node keeps its place in the list; only its neighbours are compared. In a, c, e, renaming
    // c to d keeps the order, while renaming it to f sets the flag because e now sorts before it.
    // Once the flag is set there is nothing left to check.
    if (m_parent && !m_parent->m_childrenOutOfOrder) {
        const std::vector<CTreeNode*>& siblings = m_parent->m_children;
        auto at = std::find(siblings.begin(), siblings.end(), this);
        if (at != siblings.end() && ((at != siblings.begin() && nameLess(m_name, (*(at - 1))->m_name)) ||
                                     (at + 1 != siblings.end() && nameLess((*(at + 1))->m_name, m_name))))
            m_parent->m_childrenOutOfOrder = true;
    }
    notifyChanged(nullptr);
}

void CTreeNode::setTemplate(CTreeNode* node)
{
    // Takes ownership of the new template. Passing the current one must not delete it, hence the
    // test.
    if (node != m_template) {
        delete m_template;
        m_template = node;
    }
    notifyChanged(nullptr);
}

CTreeNode* CTreeNode::childAt(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    return m_children[static_cast<size_t>(index)];
}

namespace {
// strcmp of a NUL-ended name with the bytes of key as if they ended with NUL.
int compareName(const char* name, std::string_view key)
{
    // The key need not end with NUL, as for a part of a path. Key "Mode" matches the first four
    // bytes of "Mode2", and the fifth byte then makes the name the greater one.
    const int r = std::strncmp(name, key.data(), key.size());
    if (r != 0)
        return r;
    return name[key.size()] == 0 ? 0 : 1;
}
} // namespace

CTreeNode* CTreeNode::findChild(std::string_view name) const
{
    // A binary search could miss a name in an unsorted list, so each child is compared. Either way
    // the first of several equal names is returned.
    if (m_childrenOutOfOrder) {
        for (CTreeNode* c : m_children)
            if (compareName(c->m_name.c_str(), name) == 0)
                return c;
        return nullptr;
    }
    // The first child of that name in the sorted list.
    auto at = std::lower_bound(m_children.begin(), m_children.end(), name, [](const CTreeNode* c, std::string_view key) {
        return compareName(c->m_name.c_str(), key) < 0;
    });
    return at != m_children.end() && compareName((*at)->m_name.c_str(), name) == 0 ? *at : nullptr;
}

CTreeNode* CTreeNode::findChild(const char* name) const
{
    return findChild(std::string_view(name ? name : ""));
}

bool CTreeNode::addChild(CTreeNode* child, CTreeObserver* exclude, bool setParent)
{
    if (!child)
        return false;
    // With setParent false the child keeps its own parent pointer, yet this node still lists it
    // and deletes it in its destructor.
    if (setParent)
        child->m_parent = this;
    // In a sorted list a new child stands after those of its name; in an
    // unsorted one it may come before.
    if (m_childrenOutOfOrder && m_tree)
        ++m_tree->m_pathChanges;
    // The upper bound puts a child behind those of equal name, so in a sorted list duplicates stay
    // in the order they were added.
    auto at = std::upper_bound(m_children.begin(), m_children.end(), child,
                               [](const CTreeNode* a, const CTreeNode* b) { return nameLess(a->m_name, b->m_name); });
    m_children.insert(at, child);
    noteChange();
    notifyChanged(exclude);
    return true;
}

// Removes and deletes the given child, or the first child with the same name when the pointer is
// not in the list. With two children named "x", passing the second removes the second, while
// passing an "x" from elsewhere removes the first. False when neither is found.
bool CTreeNode::removeChild(CTreeNode* child, CTreeObserver* observer)
{
    if (!child)
        return false;
    auto it = m_children.end();
    if (m_childrenOutOfOrder) {
        it = std::find(m_children.begin(), m_children.end(), child);
        if (it == m_children.end())
            it = std::find_if(m_children.begin(), m_children.end(), [child](const CTreeNode* c) {
                return std::strcmp(c->m_name.c_str(), child->m_name.c_str()) == 0;
            });
    } else {
        // A child of this list stands among those of its name.
        const auto [first, last] = std::equal_range(m_children.begin(), m_children.end(), child,
                                                    [](const CTreeNode* a, const CTreeNode* b) {
                                                        return nameLess(a->m_name, b->m_name);
                                                    });
        it = std::find(first, last, child);
        if (it == last)
            it = first != last ? first : m_children.end();
    }
    if (it == m_children.end())
        return false;
    CTreeNode* victim = *it;
    // Out of the list before it is destroyed, so call-backs never see it.
    m_children.erase(it);
    // Detached before the delete, so this observer gets no nodeRemoved() call for a removal it
    // already knows of.
    if (observer)
        victim->removeObserver(observer);
    delete victim;
    notifyChanged(nullptr);
    return true;
}

bool CTreeNode::removeChildAt(int index, CTreeObserver* observer)
{
    CTreeNode* c = childAt(index);
    if (!c)
        return false;
    removeChild(c, observer);
    return true;
}

bool CTreeNode::removeChildByName(const char* name, CTreeObserver* observer)
{
    CTreeNode* c = findChild(name);
    if (!c)
        return false;
    removeChild(c, observer);
    return true;
}

// Removes many children in one pass over the list, with one notification at the end instead of one
// per child. Pointers that are not children are ignored and repeated ones count once; the result
// is the number really removed.
size_t CTreeNode::removeChildren(const std::vector<CTreeNode*>& victims)
{
    if (victims.empty())
        return 0;
    std::vector<CTreeNode*> sorted(victims);
    // Sorted by address, so that each child can be looked up by binary search.
    std::sort(sorted.begin(), sorted.end());
    std::vector<CTreeNode*> gone;
    gone.reserve(sorted.size());
    // Out of the list before they are destroyed, so call-backs never see them.
    std::erase_if(m_children, [&](CTreeNode* c) {
        if (!std::binary_search(sorted.begin(), sorted.end(), c))
            return false;
        gone.push_back(c);
        return true;
    });
    for (CTreeNode* c : gone)
        delete c;
    if (!gone.empty())
        notifyChanged(nullptr);
    return gone.size();
}

void CTreeNode::removeAllChildren(CTreeObserver* observer)
{
    std::vector<CTreeNode*> children;
    children.swap(m_children);
    // An empty list counts as sorted, so binary search is in use again from here.
    m_childrenOutOfOrder = false;
    for (CTreeNode* c : children) {
        if (observer)
            c->removeObserver(observer);
        delete c;
    }
    notifyChanged(observer);
}

// Empties the lists of a subtree but keeps its fixed structure. A node with a template is a list
// and loses all its children; elsewhere only folders are entered, and values stay as they are.
void CTreeNode::clearLists(CTreeObserver* observer)
{
    if (m_template) {
        removeAllChildren(observer);
        return;
    }
    // Index loop: clearing a child cannot change this node's child list.
    for (size_t i = 0; i < m_children.size(); ++i) {
        CTreeNode* c = m_children[i];
        if (!c->isFolder())
            continue;
        c->clearLists(nullptr);
        notifyChanged(observer);
    }
}

// ---- Values

void CTreeNode::setRaw(const void* bytes, int32_t length)
{
    // Values of up to kInlineValueBytes bytes live in the node itself, longer ones in a heap
    // block. A negative length counts as 0.
    if (length < 0)
        length = 0;
    // Both are worked out before m_valueLength changes, since the old length alone tells where the
    // old bytes are.
    const bool wasHeap = m_valueLength > kInlineValueBytes;
    const bool toHeap = length > kInlineValueBytes;
    // The bytes it holds already change nothing an image shows (the node is
    // still marked, so its observers hear of the write).
    const bool same = length == m_valueLength &&
                      (length == 0 || (bytes && std::memcmp(value(), bytes, static_cast<size_t>(length)) == 0));
    if (!same)
        noteChange();
    // The bytes may lie in the value itself: a new block is filled before
    // the old one goes.
    uint8_t* fresh = nullptr;
    // A heap value of unchanged length reuses its block. The extra byte in a new one is for the
    // closing NUL.
    if (toHeap && length != m_valueLength) {
        fresh = new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1];
        if (!fresh) {
            if (wasHeap)
                delete[] m_heapValue;
            // Without memory the value becomes empty; length 0 keeps the getters away from the
            // missing block.
            m_heapValue = nullptr;
            m_valueLength = 0;
            return;
        }
    }
    uint8_t* target = fresh ? fresh : toHeap ? m_heapValue : m_inlineValue;
    if (length > 0) {
        // The source may overlap the target, hence memmove. Null bytes with a length give that
        // many zeros.
        if (bytes)
            std::memmove(target, bytes, static_cast<size_t>(length));
        else
            std::memset(target, 0, static_cast<size_t>(length));
    }
    // This NUL lies past the counted length, so getText() ends even on bytes that were not stored
    // as text.
    target[length] = 0;
    if (wasHeap && target != m_heapValue) {
        delete[] m_heapValue;
        m_heapValue = nullptr;
    }
    if (fresh)
        m_heapValue = fresh;
    m_valueLength = length;
    markChanged(kChanged);
}

void CTreeNode::setInt(int32_t value)
{
    uint8_t b[4];
    ox::ByteWriter(b, sizeof b).i32(value);
    setRaw(b, sizeof b);
}

void CTreeNode::setInt64(int64_t value)
{
    uint8_t b[8];
    ox::ByteWriter(b, sizeof b).i64(value);
    setRaw(b, sizeof b);
}

void CTreeNode::setDouble(double value)
{
    uint8_t b[8];
    ox::ByteWriter(b, sizeof b).f64(value);
    setRaw(b, sizeof b);
}

void CTreeNode::setString(const CRefString& text)
{
    // The NUL is part of the stored length: "abc" takes 4 bytes and an empty text takes 1.
    setRaw(text.c_str(), text.length() + 1);
}

void CTreeNode::setText(const char* text)
{
    const char* t = text ? text : "";
    setRaw(t, static_cast<int32_t>(std::strlen(t)) + 1);
}

void CTreeNode::copyValue(const CTreeNode* other)
{
    // A null source leaves the value as it is instead of clearing it.
    if (other)
        setRaw(other->value(), other->m_valueLength);
}

void CTreeNode::setIntNotify(int32_t value, CTreeObserver* exclude)
{
    setInt(value);
    notifyChanged(exclude);
}

void CTreeNode::setInt64Notify(int64_t value, CTreeObserver* exclude)
{
    setInt64(value);
    notifyChanged(exclude);
}

void CTreeNode::setStringNotify(const CRefString& text, CTreeObserver* exclude)
{
    setString(text);
    notifyChanged(exclude);
}

void CTreeNode::setTextNotify(const char* text, CTreeObserver* exclude)
{
    setText(text);
    notifyChanged(exclude);
}

void CTreeNode::copyValueNotify(const CTreeNode* other, CTreeObserver* exclude)
{
    copyValue(other);
    notifyChanged(exclude);
}

int32_t CTreeNode::getInt() const
{
    // A value that is too short reads as 0; a longer one gives its first 4 bytes.
    if (m_valueLength < 4)
        return 0;
    return ox::ByteReader(value(), 4).i32();
}

int64_t CTreeNode::getInt64() const
{
    if (m_valueLength < 8)
        return 0;
    return ox::ByteReader(value(), 8).i64();
}

double CTreeNode::getDouble() const
{
    if (m_valueLength < 8)
        return 0.0;
    return ox::ByteReader(value(), 8).f64();
}

const char* CTreeNode::getText() const
{
    // Never null, even for an empty value. The pointer leads into the node, so it holds only until
    // the value is next written or the node goes.
    return m_valueLength > 0 ? reinterpret_cast<const char*>(value()) : kNoText;
}

int32_t CTreeNode::getRaw(void* buffer) const
{
    // The buffer must have room for the whole value; a call with null asks for the length first.
    if (m_valueLength > 0 && buffer)
        std::memcpy(buffer, value(), static_cast<size_t>(m_valueLength));
    return m_valueLength;
}

// ---- Change marks

void CTreeNode::markChanged(uint32_t bits)
{
    if (bits == 0)
        return;
    m_flags |= bits;
    // The climb stops at the first ancestor that already has a mark, so repeated writes in one
    // branch do not walk up to the root each time.
    for (CTreeNode* p = m_parent; p && p->m_flags == 0; p = p->m_parent)
        p->m_flags |= bits;
}

void CTreeNode::notifyChanged(CTreeObserver* exclude)
{
    // Marks this node alone, not its ancestors. A writer passes itself as exclude so as not to
    // hear of its own change.
    m_flags |= kChanged;
    for (const CTreeObserverEntry& e : m_entries)
        if (e.observer != exclude)
            e.observer->queueNode(this);
}

// ---- Observer entries

void CTreeNode::addObserverEntry(const CTreeObserverEntry& entry)
{
    if (!entry.observer)
        return;
    // An observer has at most one entry per node. Registering again updates that entry and leaves
    // m_entryCount alone, which would otherwise count it twice.
    for (CTreeObserverEntry& e : m_entries) {
        if (e.observer == entry.observer) {
            e.mode = entry.mode;
            e.rootId = entry.rootId;
            e.depth = entry.depth;
            return;
        }
    }
    m_entries.push_back(entry);
    ++entry.observer->m_entryCount;
    if (m_tree)
        m_tree->linkObserver(entry.observer);
}

bool CTreeNode::removeObserver(CTreeObserver* observer)
{
    const size_t before = m_entries.size();
    std::erase_if(m_entries, [observer](const CTreeObserverEntry& e) { return e.observer == observer; });
    const size_t removed = before - m_entries.size();
    // Keeps the observer's count equal to the entries that name it.
    if (observer)
        observer->m_entryCount -= static_cast<int>(removed);
    return removed != 0;
}

void CTreeNode::copyObserverEntries(const CTreeNode* source, int32_t depthOffset)
{
    // A node copied onto itself only has its depths shifted: depth 3 with offset -1 becomes 2. Any
    // other source replaces the entries here rather than adding to them.
    if (!source || source == this) {
        if (source == this)
            for (CTreeObserverEntry& e : m_entries)
                e.depth += depthOffset;
        return;
    }
    // The old entries are counted down before they are overwritten and the new ones counted up
    // after, so an observer in both lists comes out even.
    for (const CTreeObserverEntry& e : m_entries)
        --e.observer->m_entryCount;
    m_entries = source->m_entries;
    for (CTreeObserverEntry& e : m_entries) {
        e.depth += depthOffset;
        ++e.observer->m_entryCount;
        if (m_tree)
            m_tree->linkObserver(e.observer);
    }
}

bool CTreeNode::hasObserver(const CTreeObserver* observer) const
{
    for (const CTreeObserverEntry& e : m_entries)
        if (e.observer == observer)
            return true;
    return false;
}

// ---- Searching a list folder

CTreeNode* CTreeNode::FindNodeByChildText(const char* childName, const char* text) const
{
    // Null searches for empty text. An item without the named child is passed over, so it does not
    // match empty text either. Case matters here.
    const char* t = text ? text : "";
    for (CTreeNode* item : m_children) {
        const CTreeNode* c = item->findChild(childName);
        if (c && std::strcmp(c->getText(), t) == 0)
            return item;
    }
    return nullptr;
}

CTreeNode* CTreeNode::FindNodeByChildInt(const char* childName, int32_t value) const
{
    for (CTreeNode* item : m_children) {
        const CTreeNode* c = item->findChild(childName);
        // A child with fewer than 4 bytes reads as 0, so a search for 0 can also find an item
        // whose child is empty.
        if (c && c->getInt() == value)
            return item;
    }
    return nullptr;
}

CTreeNode* CTreeNode::FindNodeByChildInt64(const char* childName, int64_t value) const
{
    for (CTreeNode* item : m_children) {
        const CTreeNode* c = item->findChild(childName);
        // Needs an 8-byte value: a child stored with setInt(7) reads as 0 here and is not found by
        // 7.
        if (c && c->getInt64() == value)
            return item;
    }
    return nullptr;
}

CTreeNode* CTreeNode::FindNodeByNameNoCase(const char* text) const
{
    const char* t = text ? text : "";
    // The list is sorted by bytes, with "B" before "a", so a search that ignores case has to scan
    // it.
    for (CTreeNode* c : m_children)
        if (strcasecmp(c->m_name.c_str(), t) == 0)
            return c;
    return nullptr;
}
