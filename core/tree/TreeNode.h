// CTreeNode: one node of the settings tree, a named folder with children in
// name order or a named value held as little-endian bytes. Every operation
// assumes that the caller holds the tree lock (CDataTree::lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "core/text/RefString.h"
#include "core/tree/TreeObserver.h"

class CDataTree;
class CNodePool;

// Node kinds; the numbers are stored and named by the tree script keywords.
enum class TreeKind : int32_t {
    eFolder = 0,  // children, no value
    eString = 1,  // text and its NUL
    eInteger = 2, // 4 bytes, signed
    eInt64 = 3,   // 8 bytes, signed
    eDouble = 4,  // 8 bytes, IEEE 754
    eRaw = 5,     // any bytes
};

class CTreeNode {
public:
    // Flag bit: changed since the last delivery.
    static constexpr uint32_t kChanged = 1;
    // Flag bits kept by the split views for their own marks.
    static constexpr uint32_t kSplitViewMarks = 0xF000;

    // Destroying a node destroys its subtree and its template. A list item
    // (a node whose parent has a template) first tells the observers of its
    // entries (CTreeObserver::nodeRemoved).
    ~CTreeNode();
    CTreeNode(const CTreeNode&) = delete;
    CTreeNode& operator=(const CTreeNode&) = delete;

    // Nodes live in one pool of the process (a tree holds millions of them;
    // a slab pool makes and frees them far faster than the heap).
    static void* operator new(size_t bytes);
    static void* operator new(size_t bytes, const std::nothrow_t&) noexcept;
    static void operator delete(void* node) noexcept;
    static void operator delete(void* node, const std::nothrow_t&) noexcept;
    static const CNodePool& pool();
    // The pool's slabs made ahead for `count` more nodes
    // (CNodePool::slabsAheadFor, prepareSlots).
    static size_t slabsAheadFor(size_t count);
    static size_t prepareNodes(size_t count, const std::atomic<bool>& stop);
    // Slots of the pool for `count` nodes, taken under one lock (for the
    // tree to make nodes in; CNodePool::allocateMany), and given back unused.
    static size_t takeSlots(void** slots, size_t count);
    static void giveBackSlots(void* const* slots, size_t count);

    // Identity and structure.
    int32_t id() const { return m_id; }
    int64_t remoteId() const { return m_remoteId; }
    // Does not re-index; CDataTree::changeRemoteId does.
    void setRemoteId(int64_t remoteId) { m_remoteId = remoteId; }
    const CRefString& name() const { return m_name; }
    // Sets the name and notifies all observers; the parent is not re-sorted
    // (its name look-ups then walk its list).
    void setName(const CRefString& name);
    CTreeNode* parent() const { return m_parent; }
    void setParent(CTreeNode* parent) { m_parent = parent; }
    TreeKind kind() const { return m_kind; }
    void setKind(TreeKind kind);
    bool isFolder() const { return m_kind == TreeKind::eFolder; }
    // The template of a list folder (every new item copies it), or null.
    CTreeNode* getTemplate() const { return m_template; }
    // Takes ownership of the template (a previous one is destroyed) and
    // notifies all observers.
    void setTemplate(CTreeNode* node);
    const CRefString& comment() const { return m_comment; }
    void setComment(const CRefString& comment) { m_comment = comment; }
    // Flag kept for the network node client; nothing in the tree reads it.
    void setTemplateFlag(bool on) { m_serviceFlag = on; }
    bool templateFlag() const { return m_serviceFlag; }
    CDataTree* tree() const { return m_tree; }

    // Children, sorted by name in byte order.
    int childCount() const { return static_cast<int>(m_children.size()); }
    // The child at index, or null outside 0 .. childCount() - 1.
    CTreeNode* childAt(int index) const;
    CTreeNode* item(int index) const { return childAt(index); }
    // The child of exactly that name (case-sensitive), or null.
    CTreeNode* findChild(const char* name) const;
    // The same for a name given by its bytes (no NUL among them).
    CTreeNode* findChild(std::string_view name) const;
    CTreeNode* child(const char* name) const { return findChild(name); }
    const std::vector<CTreeNode*>& children() const { return m_children; }

    // Inserts the child in name order, after children of equal name; with
    // setParent the child's parent becomes this node. Then this node is
    // marked changed and queued at its observers except `exclude`. The node
    // takes ownership; there is no duplicate check.
    bool addChild(CTreeNode* child, CTreeObserver* exclude = nullptr, bool setParent = true);
    // Destroys the child (when it is not a child of this node: the first
    // child whose name equals its name); `observer`
    // (when given) loses its entries on it first, so it is not told of the
    // removal. Then this node is notified to all observers. False when no
    // child has that name.
    bool removeChild(CTreeNode* child, CTreeObserver* observer = nullptr);
    bool removeChildAt(int index, CTreeObserver* observer = nullptr);
    bool removeChildByName(const char* name, CTreeObserver* observer = nullptr);
    // Destroys the listed nodes that are children of this node, with one
    // pass over the children, then notifies this node to all observers once;
    // the number destroyed.
    size_t removeChildren(const std::vector<CTreeNode*>& victims);
    // Destroys every child (after taking `observer`'s entries off each) and
    // notifies this node to all observers except `observer`.
    void removeAllChildren(CTreeObserver* observer = nullptr);
    // Empties every list (templated folder) of the subtree; fixed folders and
    // values stay.
    void clearLists(CTreeObserver* observer = nullptr);
    // Replaces the list's contents by this node's children, in order.
    void CopyIntVector(std::vector<CTreeNode*>& list) const { list = m_children; }

    // Values. The setters mark this node and its ancestors changed
    // (markChanged(kChanged)) without queuing it at observers.
    void setRaw(const void* bytes, int32_t length);
    void setInt(int32_t value);
    void setInt64(int64_t value);
    void setDouble(double value);
    void setString(const CRefString& text);
    void setText(const char* text);
    void copyValue(const CTreeNode* other);
    // The same followed by notifyChanged(exclude): the writer passes itself,
    // so it is not told of its own change.
    void setIntNotify(int32_t value, CTreeObserver* exclude = nullptr);
    void setInt64Notify(int64_t value, CTreeObserver* exclude = nullptr);
    void setStringNotify(const CRefString& text, CTreeObserver* exclude = nullptr);
    void setTextNotify(const char* text, CTreeObserver* exclude = nullptr);
    void copyValueNotify(const CTreeNode* other, CTreeObserver* exclude = nullptr);

    // Readers reinterpret the bytes (no conversion between kinds). A value
    // shorter than the type reads as 0.
    int32_t getInt() const;
    int64_t getInt64() const;
    double getDouble() const;
    // The value bytes as a text; never null, always ended by a NUL (the empty
    // text when there is no value).
    const char* getText() const;
    // Copies all value bytes to buffer (which holds valueLength() bytes) and
    // returns their number.
    int32_t getRaw(void* buffer) const;
    // The value bytes in place (null when empty).
    const uint8_t* value() const
    {
        return m_valueLength == 0 ? nullptr : m_valueLength > kInlineValueBytes ? m_heapValue : m_inlineValue;
    }
    int32_t valueLength() const { return m_valueLength; }

    // Flags; these three neither mark nor notify.
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t bits) { m_flags |= bits; }
    void clearFlags(uint32_t bits) { m_flags &= ~bits; }
    bool hasFlags(uint32_t bits) const { return (m_flags & bits) != 0; }
    // ORs bits into this node and its ancestors, stopping before the first
    // ancestor whose flags are already non-zero.
    void markChanged(uint32_t bits);
    // Sets the changed bit on this node and queues it at the observer of
    // every entry except `exclude`.
    void notifyChanged(CTreeObserver* exclude = nullptr);

    // Observer entries.
    // Overwrites mode, root id and depth of the observer's entry (its inherit
    // flag stays), or appends the entry.
    void addObserverEntry(const CTreeObserverEntry& entry);
    // Removes every entry of the observer; true when one was removed.
    bool removeObserver(CTreeObserver* observer);
    // Replaces the entries by copies of source's, each depth raised by offset.
    void copyObserverEntries(const CTreeNode* source, int32_t depthOffset);
    const std::vector<CTreeObserverEntry>& observerEntries() const { return m_entries; }
    bool hasObserver(const CTreeObserver* observer) const;

    // Searching a list folder, in child order; items without the named
    // child are skipped.
    CTreeNode* FindNodeByChildText(const char* childName, const char* text) const;
    CTreeNode* FindNodeByChildInt(const char* childName, int32_t value) const;
    CTreeNode* FindNodeByChildInt64(const char* childName, int64_t value) const;
    CTreeNode* FindNodeByNameNoCase(const char* text) const;

private:
    friend class CDataTree;
    friend class CTreeObserver;

    // Only CDataTree::newNode creates nodes.
    CTreeNode(int32_t id, int64_t remoteId, CDataTree* tree);

    // Destroys the nodes of one subtree listed in pre-order (every node
    // before the nodes below it), last first, without walking their child
    // lists again; their slots go back to the pool in batches.
    static void destroyListed(const std::vector<CTreeNode*>& preOrder);
    // Detaches the node from observer queues and entry counts (destruction).
    void releaseObservers();
    // Counts a change of what the tree's image holds (CDataTree::changeCount).
    void noteChange();

    // Values up to this many bytes are kept in the node itself.
    static constexpr int32_t kInlineValueBytes = 15;

    // Members ordered by size, so that no padding falls between them.
    CTreeNode* m_parent = nullptr;
    CRefString m_name;
    CRefString m_comment;
    std::vector<CTreeNode*> m_children; // owned
    std::vector<CTreeObserverEntry> m_entries;
    CTreeNode* m_template = nullptr; // owned
    // Value bytes with one NUL kept after them, so getText() always ends:
    // in the node up to kInlineValueBytes, else in an owned block.
    uint8_t* m_heapValue = nullptr;
    alignas(8) uint8_t m_inlineValue[kInlineValueBytes + 1] = {};
    int64_t m_remoteId = -1;
    CDataTree* m_tree = nullptr; // told of the destruction; null once the tree is gone
    // Observers whose pending queue holds this node.
    std::vector<CTreeObserver*> m_queuedAt;
    // Remote id under which the node is in the tree's remote-id table.
    int64_t m_indexedRemoteId = -1;
    uint32_t m_flags = 0;
    TreeKind m_kind = TreeKind::eFolder;
    int32_t m_valueLength = 0;
    int32_t m_id = 0;
    bool m_serviceFlag = false;
    // A child was renamed out of name order: look-ups walk the list.
    bool m_childrenOutOfOrder = false;
    bool m_inRemoteIndex = false;
    // Changes in this subtree are counted (CDataTree::watchChangesBelow).
    bool m_changesWatched = false;
};
