/*
 * Exercises single tree nodes: sorted child lists and look-ups, kept path look-ups, value bytes,
 * change marks, child removal and the observer entries on a node. Each test builds its own tree,
 * node by node with Builder and newNode or ready-made as a SampleTree, so nothing carries over
 * between tests. Nodes never put under the tree's root are deleted by the test itself. Observers
 * are taken off again before a test ends, since the tree outlives them in scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TreeTestSupport.h"

namespace tree_node_test {

using namespace treetest;

// Names compare as unsigned bytes, so "B" (0x42) comes before "a" (0x61), and "a" before its
// extension "ab". Of the two children named "b" the one inserted first stays first, at index 4.
TEST(TreeNode, ChildrenStayInByteOrderEqualNamesInInsertionOrder)
{
    CDataTree tree;
    Builder b{tree};
    CTreeNode* f = b.folder(nullptr, "F");
    CTreeNode* first = b.folder(f, "b");
    b.folder(f, "B");
    b.folder(f, "a");
    CTreeNode* second = b.folder(f, "b");
    b.folder(f, "");
    b.folder(f, "ab");
    b.folder(f, "\xC3\xA4"); // non-ASCII sorts after ASCII (unsigned bytes)
    EXPECT_EQ(childNames(f), (std::vector<std::string>{"", "B", "a", "ab", "b", "b", "\xC3\xA4"}));
    EXPECT_EQ(f->childAt(4), first);
    EXPECT_EQ(f->childAt(5), second);
    EXPECT_EQ(f->childAt(-1), nullptr);
    EXPECT_EQ(f->childAt(7), nullptr);
    EXPECT_EQ(f->findChild(""), f->childAt(0));
    delete f;
}

TEST(TreeNode, FindChildIsExactAndCaseSensitive)
{
    SampleTree s;
    EXPECT_EQ(s.root->findChild("Programm"), s.programm);
    EXPECT_EQ(s.root->findChild("programm"), nullptr);
    EXPECT_EQ(s.root->findChild("Program"), nullptr);
    EXPECT_EQ(s.root->child(nullptr), nullptr);
    EXPECT_EQ(s.root->FindNodeByNameNoCase("PROGRAMM"), s.programm);
}

// A name given by its bytes finds the same child as the NUL-ended name,
// whether the children are sorted or a rename left them out of order; a
// prefix or an extension of a name is another name.
TEST(TreeNode, FindChildByBytesMatchesTheWholeName)
{
    // Both states of the list are tried: sorted as built, then with "Zeta" renamed in place to
    // "Alpha" behind "Programme", where a search that trusts the order would look near the front
    // and miss it.
    for (bool renamed : {false, true}) {
        CDataTree tree;
        Builder b{tree};
        CTreeNode* f = b.folder(nullptr, "F");
        b.folder(f, "");
        b.folder(f, "Pro");
        b.folder(f, "Programm");
        b.folder(f, "Programme");
        b.folder(f, "Zeta");
        if (renamed)
            f->findChild("Zeta")->setName("Alpha"); // now out of order
        const char* const names[] = {"", "P", "Pro", "Prog", "Programm", "Programme", "Programmes", "Alpha",
                                     "Zeta", "alpha"};
        for (const char* name : names) {
            // Other text follows the name directly, so the view has no NUL at its end: for "Pro"
            // the buffer holds "Pro/rest". A look-up that ignored the view's length would compare
            // the wrong name.
            const std::string text = std::string(name) + "/rest";
            const std::string_view bytes(text.data(), std::strlen(name));
            EXPECT_EQ(f->findChild(bytes), f->findChild(name)) << name << " renamed " << renamed;
        }
        // The comparison above would also hold if both look-ups failed, so a few results are
        // pinned on their own.
        EXPECT_NE(f->findChild(std::string_view("Programm")), nullptr);
        EXPECT_EQ(f->findChild(std::string_view("Prog")), nullptr);
        EXPECT_EQ(f->findChild(std::string_view("Alpha")) != nullptr, renamed);
        delete f;
    }
}

// A kept look-up gives what findNodeByPath gives after every change of the
// tree: the node removed and made again, renamed, a folder on the path
// renamed and replaced, a child added to an unsorted list, another start or
// path.
TEST(TreeNode, PathCacheFollowsTheTree)
{
    CDataTree tree;
    Builder b{tree};
    CTreeNode* f = b.folder(nullptr, "F");
    tree.setRoot(f);
    CTreeNode* a = b.folder(f, "A");
    CTreeNode* bee = b.folder(a, "B");
    b.integer(bee, "C", 1);
    b.folder(f, "AB");
    // One kept look-up per start and path, over all steps.
    const struct {
        CTreeNode* start;
        const char* path;
    } keys[] = {{f, "A/B/C"}, {f, "A/BB/C"}, {f, "A/BB/D"}, {f, "AB"}, {f, "A/B"}, {f, ""},
                {f, "A//B"},  {f, "A/"},     {a, "BB/C"},   {a, "C"}};
    CTreePathCache caches[std::size(keys)];
    // The steps build on each other and must stay in this order: the children listed under "list
    // unsorted", for instance, are right only after "folder removed" has taken "B" away.
    const struct {
        const char* step;
        std::function<void()> change;
    } steps[] = {
        {"first", [] {}},
        {"removed and made again", [&] {
             // The new node may get the address of the deleted one, so comparing pointers would
             // not tell a cache that its node is gone.
             bee->removeChildByName("C");
             b.integer(bee, "C", 2);
         }},
        {"renamed", [&] { bee->findChild("C")->setName("D"); }},
        {"another of the name", [&] { b.integer(bee, "C", 3); }},
        {"folder renamed", [&] { bee->setName("BB"); }},
        {"folder replaced", [&] {
             // The renamed folder keeps its children, so "A/BB/C" still leads to the value 3,
             // while "A/B/C" now leads to this new folder and its 4.
             CTreeNode* other = b.folder(a, "B");
             b.integer(other, "C", 4);
         }},
        {"folder removed", [&] { a->removeChildByName("B"); }},
        {"list unsorted", [&] {
             // a's children become ZZ, Y, BB.
             b.folder(a, "A1")->setName("ZZ");
             b.folder(a, "A2")->setName("Y");
         }},
        {"a folder of the name before the one found", [&] { b.integer(b.folder(a, "BB"), "C", 5); }},
    };
    for (const auto& step : steps) {
        step.change();
        for (size_t k = 0; k < std::size(keys); ++k) {
            CTreeNode* expected = findNodeByPath(keys[k].start, keys[k].path);
            EXPECT_EQ(caches[k].find(tree, keys[k].start, keys[k].path), expected) << step.step << ": " << keys[k].path;
            // Asked twice: the first call may have to search anew, the second meets what the first
            // one left behind.
            EXPECT_EQ(caches[k].find(tree, keys[k].start, keys[k].path), expected) << step.step << ": " << keys[k].path;
        }
    }
    // One look-up asked for another start or path finds that one.
    CTreeNode* kept = caches[0].find(tree, f, "A/BB/C");
    ASSERT_NE(kept, nullptr);
    // 5 comes from the folder made in the last step; the older "BB", with 3 in its "C", stands
    // behind it in the list.
    EXPECT_EQ(kept->getInt(), 5);
    EXPECT_EQ(caches[0].find(tree, a, "BB/C"), kept);
    EXPECT_EQ(caches[0].find(tree, nullptr, "A"), nullptr);
    tree.setRoot(nullptr);
}

// A value of 4 to 7 bytes can be read as 32 bits but gives 0 as 64 bits; from 8 bytes on both
// reads work and further bytes are ignored. With 7 bytes getInt gives 0x04030201 and getInt64
// gives 0.
TEST(TreeNode, TypedReadsNeverPassTheValueBytes)
{
    // Each value holds exactly `length` bytes; a read of a longer type gives 0.
    struct Case {
        int length;
        int32_t i32;
        int64_t i64;
    } cases[] = {
        {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0x04030201, 0}, {7, 0x04030201, 0},
        {8, 0x04030201, 0x0807060504030201LL}, {9, 0x04030201, 0x0807060504030201LL},
    };
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    CDataTree tree;
    for (const Case& c : cases) {
        CTreeNode* n = tree.newNode(TreeKind::eRaw, "r");
        n->setRaw(bytes, c.length);
        EXPECT_EQ(n->valueLength(), c.length);
        EXPECT_EQ(n->getInt(), c.i32) << c.length;
        EXPECT_EQ(n->getInt64(), c.i64) << c.length;
        // Eight of these bytes form a tiny double that is not 0, so the check holds for the
        // shorter lengths only.
        if (c.length < 8) {
            EXPECT_EQ(n->getDouble(), 0.0) << c.length;
        }
        // A raw value without NUL still reads as a terminated text.
        EXPECT_EQ(std::strlen(n->getText()), static_cast<size_t>(c.length)) << c.length;
        delete n;
    }
}

// The length of a value follows the setter last used, not the kind given to newNode: this eInteger
// node takes an int, an int64, a double and a text in turn.
TEST(TreeNode, ValuesRoundTripLittleEndian)
{
    CDataTree tree;
    CTreeNode* n = tree.newNode(TreeKind::eInteger, "v");
    n->setInt(-2);
    ASSERT_EQ(n->valueLength(), 4);
    EXPECT_EQ(n->value()[0], 0xFE);
    EXPECT_EQ(n->value()[3], 0xFF);
    EXPECT_EQ(n->getInt(), -2);
    n->setInt64(0x0102030405060708LL);
    EXPECT_EQ(n->value()[0], 0x08);
    EXPECT_EQ(n->getInt64(), 0x0102030405060708LL);
    n->setDouble(2.5);
    EXPECT_EQ(n->getDouble(), 2.5);
    n->setString(CRefString("hi"));
    // A text is stored with its closing NUL, which counts in the length. getRaw copies it too, so
    // the target needs 3 bytes for "hi".
    EXPECT_EQ(n->valueLength(), 3);
    EXPECT_STREQ(n->getText(), "hi");
    uint8_t out[3] = {};
    EXPECT_EQ(n->getRaw(out), 3);
    EXPECT_EQ(std::memcmp(out, "hi", 3), 0);
    CTreeNode* m = tree.newNode(TreeKind::eString, "w");
    m->copyValue(n);
    EXPECT_STREQ(m->getText(), "hi");
    m->setRaw(nullptr, 0);
    EXPECT_EQ(m->value(), nullptr);
    EXPECT_STREQ(m->getText(), "");
    delete m;
    delete n;
}

// A node reads as "" before it has any value. Setting "" stores the closing NUL, so the length is
// 1, not the 0 that setRaw leaves when given no bytes.
TEST(TreeNode, EmptyTextIsOneNulByte)
{
    CDataTree tree;
    CTreeNode* n = tree.newNode(TreeKind::eString, "s");
    EXPECT_STREQ(n->getText(), "");
    n->setText("");
    EXPECT_EQ(n->valueLength(), 1);
    EXPECT_STREQ(n->getText(), "");
    n->setText(nullptr);
    EXPECT_EQ(n->valueLength(), 1);
    delete n;
}

// Going from 8 to 4 bytes may move the value, so the address is taken after that. A further write
// of 4 bytes has to go into the same place, which keeps a pointer from value() usable across it.
TEST(TreeNode, ValueBlockIsReusedForTheSameLength)
{
    CDataTree tree;
    CTreeNode* n = tree.newNode(TreeKind::eInt64, "v");
    n->setInt64(1);
    n->setInt(7);
    EXPECT_EQ(n->valueLength(), 4);
    const uint8_t* block = n->value();
    n->setInt(8);
    EXPECT_EQ(n->value(), block);
    EXPECT_EQ(n->getInt(), 8);
    delete n;
}

// The source lies inside the value being replaced. The setter has to copy the bytes before it
// frees or overwrites them, otherwise "world" would be read from lost memory.
TEST(TreeNode, ValueSetFromItsOwnBytes)
{
    CDataTree tree;
    CTreeNode* n = tree.newNode(TreeKind::eString, "s");
    n->setText("hello world");
    n->setText(n->getText() + 6); // shorter: a new block, filled from the old one
    EXPECT_STREQ(n->getText(), "world");
    EXPECT_EQ(n->valueLength(), 6);
    n->setRaw(n->value() + 1, 3); // "orl"
    EXPECT_EQ(n->valueLength(), 3);
    EXPECT_EQ(std::memcmp(n->value(), "orl", 3), 0);
    EXPECT_STREQ(n->getText(), "orl");
    n->setRaw(n->value(), 0);
    EXPECT_EQ(n->valueLength(), 0);
    EXPECT_STREQ(n->getText(), "");
    delete n;
}

// Short values are kept in the node, long ones in a block of their own: a
// value moved across that limit, also from its own bytes, keeps its bytes and
// its closing NUL.
TEST(TreeNode, ValuesCrossingTheInNodeLimitKeepTheirBytes)
{
    constexpr int kOther = -1; // the new bytes come from elsewhere
    struct Case {
        int32_t from;
        int32_t to;
        int offset; // else the new bytes start this far into the old value
    } cases[] = {
        {0, 1, kOther},   {1, 15, kOther},  {15, 16, kOther}, {16, 15, kOther}, {15, 15, 0},      {16, 16, 0},
        {15, 14, 1},      {16, 15, 1},      {40, 15, 1},      {40, 16, 24},     {40, 39, 1},      {40, 40, 0},
        {15, 40, kOther}, {40, 41, kOther}, {41, 0, kOther},  {15, 0, kOther},  {3, 100, kOther}, {100, 2, 98},
    };
    // The lengths gather around 15 and 16, crossed in both directions. With an offset, offset + to
    // never exceeds from, so the source lies wholly in the old value: 24 + 16 = 40 takes its last
    // 16 bytes.
    for (const Case& c : cases) {
        CDataTree tree;
        CTreeNode* n = tree.newNode(TreeKind::eRaw, "r");
        std::vector<uint8_t> before(static_cast<size_t>(c.from));
        for (size_t i = 0; i < before.size(); ++i)
            before[i] = static_cast<uint8_t>('a' + i % 26);
        n->setRaw(before.data(), c.from);
        // Worked out from the separate copy in `before`, as setRaw changes the node's own bytes.
        // With offset 24 the first one is before[24], 'y'. Bytes from elsewhere are upper case, so
        // old ones left standing would show.
        std::vector<uint8_t> expected(static_cast<size_t>(c.to));
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = c.offset != kOther ? before[i + static_cast<size_t>(c.offset)] : static_cast<uint8_t>('A' + i % 26);
        n->setRaw(c.offset != kOther ? n->value() + c.offset : expected.data(), c.to);
        const std::string what = std::to_string(c.from) + " -> " + std::to_string(c.to);
        ASSERT_EQ(n->valueLength(), c.to) << what;
        if (c.to == 0) {
            EXPECT_EQ(n->value(), nullptr) << what;
        } else {
            ASSERT_NE(n->value(), nullptr) << what;
            EXPECT_EQ(std::memcmp(n->value(), expected.data(), expected.size()), 0) << what;
        }
        EXPECT_EQ(std::strlen(n->getText()), static_cast<size_t>(c.to)) << what;
        // The buffer has one byte more than the value; its 0xEE must survive, as getRaw copies the
        // counted bytes and not the closing NUL behind them.
        std::vector<uint8_t> copy(static_cast<size_t>(c.to) + 1, 0xEE);
        EXPECT_EQ(n->getRaw(copy.data()), c.to) << what;
        EXPECT_EQ(copy.back(), 0xEE) << what;
        delete n;
    }
}

// markChanged sets the bits on the node and on its ancestors upwards until it meets one with any
// flag set. The walk counts on a marked node having marked ancestors: with 0x1000 on the parent,
// the grandparent is not reached and stays 0.
TEST(TreeNode, MarkChangedStopsBelowTheFirstMarkedAncestor)
{
    struct Case {
        uint32_t grandFlags, parentFlags, bits;
        uint32_t wantGrand, wantParent, wantNode;
    } cases[] = {
        {0, 0, 1, 1, 1, 1},
        {0, 0x1000, 1, 0, 0x1000, 1},    // any bit stops the walk
        {0x4, 0, 1, 0x4, 1, 1},          // the marked grandparent stays as it was
        {0, 0, 0, 0, 0, 0},              // no bits, no change
        {0, 0, 0x3000, 0x3000, 0x3000, 0x3000},
    };
    for (const Case& c : cases) {
        CDataTree tree;
        Builder b{tree};
        CTreeNode* g = b.folder(nullptr, "g");
        CTreeNode* p = b.folder(g, "p");
        CTreeNode* n = b.folder(p, "n");
        g->clearFlags(~0u);
        p->clearFlags(~0u);
        n->clearFlags(~0u);
        g->setFlags(c.grandFlags);
        p->setFlags(c.parentFlags);
        n->markChanged(c.bits);
        EXPECT_EQ(g->flags(), c.wantGrand);
        EXPECT_EQ(p->flags(), c.wantParent);
        EXPECT_EQ(n->flags(), c.wantNode);
        delete g;
    }
}

// setInt marks the node and its ancestors up to the root but queues nothing. The Notify setters
// also queue the node at its observers, once however often it changes: after 10 and 11 one entry
// is pending.
TEST(TreeNode, PlainSettersMarkAndNotifySettersQueue)
{
    SampleTree s;
    RecordingObserver o;
    s.tree.attachObserver(s.value, &o, false, nullptr, "o");
    s.value->setInt(9);
    EXPECT_TRUE(s.value->hasFlags(CTreeNode::kChanged));
    EXPECT_TRUE(s.runtime->hasFlags(CTreeNode::kChanged));
    EXPECT_TRUE(s.root->hasFlags(CTreeNode::kChanged));
    EXPECT_TRUE(o.pending().empty());
    s.value->setIntNotify(10);
    s.value->setIntNotify(11);
    EXPECT_EQ(o.pending().size(), 1u);
    s.tree.removeInterface(&o);
}

TEST(TreeNode, RemoveChildTellsEveryWatcherButTheRemover)
{
    SampleTree s;
    // The item is made before anyone watches, so both queues start empty and hold just the list
    // after the removal.
    CTreeNode* item = s.tree.createChild(s.splitList, "00000000");
    RecordingObserver remover, other;
    s.tree.attachObserver(s.splitList, &remover, true, nullptr, "remover");
    s.tree.attachObserver(s.splitList, &other, true, nullptr, "other");
    const int32_t id = item->id();
    ASSERT_TRUE(s.splitList->removeChild(item, &remover));
    EXPECT_TRUE(remover.removed.empty());
    EXPECT_EQ(other.removed, (std::vector<int32_t>{id}));
    EXPECT_EQ(s.tree.findById(id), nullptr);
    // The list folder itself was queued at both.
    EXPECT_EQ(remover.pending().size(), 1u);
    EXPECT_EQ(other.pending().size(), 1u);
    s.tree.removeAllInterfaces();
}

TEST(TreeNode, RemoveOperationsOnMissingChildren)
{
    SampleTree s;
    EXPECT_FALSE(s.splitList->removeChildAt(0));
    EXPECT_FALSE(s.splitList->removeChildAt(-1));
    EXPECT_FALSE(s.splitList->removeChildByName("nope"));
    EXPECT_FALSE(s.splitList->removeChild(nullptr));
    CTreeNode* a = s.tree.createChild(s.splitList, "a");
    CTreeNode* b = s.tree.createChild(s.splitList, "b");
    EXPECT_TRUE(s.splitList->removeChildAt(1));
    EXPECT_EQ(s.splitList->childAt(0), a);
    EXPECT_TRUE(s.splitList->removeChildByName("a"));
    EXPECT_EQ(s.splitList->childCount(), 0);
    (void)b;
}

TEST(TreeNode, RemoveChildTakesTheGivenChildAmongEqualNames)
{
    CDataTree tree;
    Builder b{tree};
    CTreeNode* f = b.folder(nullptr, "F");
    CTreeNode* first = b.integer(f, "x", 1);
    CTreeNode* second = b.integer(f, "x", 2);
    // Both children are called "x", and a search by name could settle on the first; the child to
    // go is told by its address.
    EXPECT_TRUE(f->removeChild(second));
    ASSERT_EQ(f->childCount(), 1);
    EXPECT_EQ(f->childAt(0), first);
    EXPECT_TRUE(f->removeChildAt(0));
    EXPECT_EQ(f->childCount(), 0);
    delete f;
}

// clearLists works on the whole tree below the node, also on lists inside list items: the
// "GroupList" item goes with its user. Values outside lists stay.
TEST(TreeNode, ClearListsEmptiesEveryListAndKeepsValues)
{
    SampleTree s;
    CTreeNode* user = s.tree.createChild(s.userList, "admin");
    s.tree.createChild(user->child("GroupList"), "g1");
    s.tree.createNumberedChild(s.splitList, 0);
    s.tree.createNumberedChild(s.splitList, 0);
    s.value->setInt(77);
    RecordingObserver o;
    s.tree.attachObserver(s.userList, &o, true, nullptr, "o");
    s.root->clearLists(nullptr);
    EXPECT_EQ(s.userList->childCount(), 0);
    EXPECT_EQ(s.splitList->childCount(), 0);
    EXPECT_EQ(s.value->getInt(), 77);
    EXPECT_STREQ(s.programm->child("Name")->getText(), "ox");
    EXPECT_EQ(o.removed.size(), 2u); // the user item and its group item
    s.tree.removeInterface(&o);
}

// A node holds one entry per observer. A second one replaces depth and mode, but inherit stays
// true once it was set, here against a later false.
TEST(TreeNode, ObserverEntryIsOverwrittenNotDuplicated)
{
    SampleTree s;
    RecordingObserver o;
    CTreeObserverEntry e{&o, 0, 0, 3, true};
    s.value->addObserverEntry(e);
    e.depth = 7;
    e.inherit = false;
    e.mode = 2;
    s.value->addObserverEntry(e);
    ASSERT_EQ(s.value->observerEntries().size(), 1u);
    EXPECT_EQ(s.value->observerEntries()[0].depth, 7);
    EXPECT_EQ(s.value->observerEntries()[0].mode, 2);
    EXPECT_TRUE(s.value->observerEntries()[0].inherit);
    EXPECT_TRUE(s.value->removeObserver(&o));
    EXPECT_FALSE(s.value->removeObserver(&o));
}

// The copy adds the given 2 to each depth: 1 becomes 3 for a, 0 becomes 2 for b. It also replaces
// b's own entry of depth 9, and the result stands in the order of the source.
TEST(TreeNode, CopyObserverEntriesRaisesDepths)
{
    SampleTree s;
    RecordingObserver a, b;
    s.runtime->addObserverEntry({&a, 2, 5, 1, true});
    s.runtime->addObserverEntry({&b, 0, 0, 0, false});
    s.value->addObserverEntry({&b, 0, 0, 9, false});
    s.value->copyObserverEntries(s.runtime, 2);
    ASSERT_EQ(s.value->observerEntries().size(), 2u);
    EXPECT_EQ(s.value->observerEntries()[0].observer, &a);
    EXPECT_EQ(s.value->observerEntries()[0].depth, 3);
    EXPECT_EQ(s.value->observerEntries()[1].depth, 2);
    // These observers were never attached, only given entries; removeInterface still clears them
    // from the nodes.
    s.tree.removeInterface(&a);
    s.tree.removeInterface(&b);
    EXPECT_TRUE(s.value->observerEntries().empty());
}

// The node's own text search is case-sensitive, the tree's findItemByText is not: "SECRET" finds
// the user whose password is "Secret". Items without the named child do not match.
TEST(TreeNode, ListSearches)
{
    SampleTree s;
    CTreeNode* u1 = s.tree.createChild(s.userList, "u1");
    CTreeNode* u2 = s.tree.createChild(s.userList, "u2");
    u1->child("Password")->setText("Secret");
    u2->child("Password")->setText("other");
    u2->child("UserGroups")->setInt(4);
    EXPECT_EQ(s.userList->FindNodeByChildText("Password", "Secret"), u1);
    EXPECT_EQ(s.userList->FindNodeByChildText("Password", "secret"), nullptr);
    EXPECT_EQ(s.tree.findItemByText(s.userList, "Password", "SECRET"), u1);
    EXPECT_EQ(s.tree.findItemByText(s.userList, "Missing", "Secret"), nullptr);
    EXPECT_EQ(s.userList->FindNodeByChildInt("UserGroups", 4), u2);
    EXPECT_EQ(s.userList->FindNodeByChildInt("UserGroups", 5), nullptr);
    u1->child("UserGroups")->setInt64(1LL << 40);
    EXPECT_EQ(s.userList->FindNodeByChildInt64("UserGroups", 1LL << 40), u1);
    // The root put in beforehand is gone from the result: the vector is refilled with the list's
    // children, not added to.
    std::vector<CTreeNode*> items{s.root};
    s.userList->CopyIntVector(items);
    EXPECT_EQ(items, (std::vector<CTreeNode*>{u1, u2}));
}

}  // namespace tree_node_test
