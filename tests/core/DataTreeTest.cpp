/*
 * Exercises a tree of named nodes: path look-up, the lock, items made from list templates, id
 * tables, change counting and the deletion of whole trees. Most tests build a SampleTree, act on
 * it and compare nodes, ids and counts, while MessageRecorder, TraceLines and RecordingObserver
 * catch what the tree reports on the way. Several tests run a fast route beside a simple one and
 * demand the same answer: a template copy beside createChild, CTreeNodeIndex beside a vector,
 * CItemTextIndex beside findItemByText. Ids and counts are read before a deletion, since the nodes
 * can't be asked afterwards.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TreeTestSupport.h"
#include "support/TestSupport.h"
#include "platform/kernel/Mutex.h"

namespace data_tree_test {

using namespace treetest;

TEST(DataTree, ResolvesPathsAsTabled)
{
    // One leading slash is skipped, so "/" means the root, while "//" leaves an empty part that no
    // child matches. Names are case-sensitive. A failed path gives one message and one trace line,
    // however many of its parts are missing.
    struct Case {
        const char* path;
        const char* expect; // name of the node found, null for none
        size_t messages;
    } cases[] = {
        {"", "Root", 0},
        {"/", "Root", 0},
        {"Programm", "Programm", 0},
        {"/Programm", "Programm", 0},
        {"Programm/Security/UserList", "UserList", 0},
        {"programm", nullptr, 1},
        {"Programm/Missing", nullptr, 1},
        {"Programm/Missing/More/Parts", nullptr, 1}, // later parts are not looked up
        {"Programm/", nullptr, 1},                   // the empty last part is missing
        {"Programm//Security", nullptr, 1},
        {"//", nullptr, 1},
    };
    for (const Case& c : cases) {
        // Tree, trace and recorder are made anew for each row, so the counts below start at zero.
        SampleTree s;
        TraceLines trace(s.tree);
        MessageRecorder messages;
        s.tree.lock();
        CTreeNode* n = s.tree.resolvePath(nullptr, c.path);
        // Nothing is shown while the lock is held.
        EXPECT_EQ(messages.count(), 0u) << c.path;
        s.tree.unlock();
        if (c.expect) {
            ASSERT_NE(n, nullptr) << c.path;
            EXPECT_STREQ(n->name().c_str(), c.expect) << c.path;
        } else {
            EXPECT_EQ(n, nullptr) << c.path;
        }
        EXPECT_EQ(messages.count(), c.messages) << c.path;
        EXPECT_EQ(trace.count("not found"), static_cast<int>(c.messages)) << c.path;
        if (c.messages) {
            // The message carries the whole path as it was asked for, not just the part that was
            // missing.
            EXPECT_EQ(messages.texts[0], c.path);
        }
    }
}

TEST(DataTree, ResolvesFromAStartNodeAndWithoutRoot)
{
    SampleTree s;
    MessageRecorder messages;
    EXPECT_EQ(s.tree.resolvePath(s.programm, "Security/UserList"), s.userList);
    // An empty path stands for the start node itself, just as it stands for the root when no start
    // node is given.
    EXPECT_EQ(s.tree.resolvePath(s.programm, ""), s.programm);
    EXPECT_EQ(s.tree.rootChild("Runtime"), s.runtime);
    EXPECT_EQ(s.tree.rootChild("runtime"), nullptr);
    // Without the lock held the message is shown at once.
    EXPECT_EQ(s.tree.resolvePath(nullptr, "Nope"), nullptr);
    EXPECT_EQ(messages.count(), 1u);
    // A tree without a root fails quietly: both look-ups return null and the message count stays
    // at 1.
    CDataTree empty;
    EXPECT_EQ(empty.resolvePath(nullptr, "Programm"), nullptr);
    EXPECT_EQ(empty.rootChild("Programm"), nullptr);
    EXPECT_EQ(messages.count(), 1u);
}

TEST(DataTree, NestedLocksShowMessagesAfterTheOutermostUnlock)
{
    SampleTree s;
    MessageRecorder messages;
    // The inner unlock takes the count from 2 to 1, so both messages must still wait; the second
    // unlock lets them out together.
    s.tree.lock();
    s.tree.lock();
    EXPECT_EQ(s.tree.createChildByPath("Programm/Nope", "x"), nullptr);
    EXPECT_EQ(s.tree.createNumberedChildByPath("Nope", 0), nullptr);
    s.tree.unlock();
    EXPECT_EQ(messages.count(), 0u);
    s.tree.unlock();
    EXPECT_EQ(messages.count(), 2u);
}

TEST(DataTree, UnbalancedUnlockIsReportedAndHarmless)
{
    // Each unlock beyond the locks taken writes one trace line and leaves the count at 0 instead
    // of going negative. With 2 locks and 4 unlocks, two calls balance and two are reported.
    struct Case {
        int locks;
        int unlocks;
        int noLockLines;
    } cases[] = {{1, 1, 0}, {1, 2, 1}, {0, 1, 1}, {2, 2, 0}, {2, 4, 2}};
    for (const Case& c : cases) {
        CDataTree tree;
        TraceLines trace(tree);
        for (int i = 0; i < c.locks; ++i)
            tree.lock();
        for (int i = 0; i < c.unlocks; ++i)
            tree.unlock();
        EXPECT_EQ(tree.lockCount(), 0);
        EXPECT_EQ(trace.count("No Lock!!!"), c.noLockLines);
        EXPECT_FALSE(tree.heldByCurrentThread());
        // The mutex is free for another thread.
        bool taken = false;
        // Another thread has to try, because a lock by this thread would succeed even if it still
        // held the mutex. If the mutex were still held, this test would hang in join rather than
        // fail a check.
        std::thread t([&] {
            tree.lock();
            taken = tree.heldByCurrentThread();
            tree.unlock();
        });
        t.join();
        EXPECT_TRUE(taken);
    }
}

TEST(DataTree, StrayUnlockOfAnotherThreadDoesNotReleaseTheOwner)
{
    CDataTree tree;
    TraceLines trace(tree);
    tree.lock();
    // The call comes from a thread that holds nothing, so it must be reported and must leave the
    // owner's count of 1 alone.
    std::thread t([&] { tree.unlock(); });
    t.join();
    EXPECT_EQ(trace.count("No Lock!!!"), 1);
    EXPECT_TRUE(tree.heldByCurrentThread());
    EXPECT_EQ(tree.lockCount(), 1);
    // The owner's own unlock still works after the stray one and brings the count to 0.
    tree.unlock();
    EXPECT_EQ(tree.lockCount(), 0);
}

TEST(DataTree, ScopedLockWorksOnTheTree)
{
    CDataTree tree;
    {
        // The inner block ends the guard's life before the last check, so the release tested there
        // comes from its destructor.
        oxp::ScopedLock<CDataTree> g(tree);
        EXPECT_TRUE(tree.heldByCurrentThread());
    }
    EXPECT_FALSE(tree.heldByCurrentThread());
}

// A try takes the lock when it is free or already this thread's, and
// never waits for another thread's.
TEST(DataTree, TryLockTakesAFreeOrOwnLockAndNeverWaits)
{
    CDataTree tree;
    ASSERT_TRUE(tree.tryLock());
    EXPECT_TRUE(tree.heldByCurrentThread());
    // A try by the owner nests like lock does: it raises the count to 2, and each successful try
    // needs its own unlock.
    EXPECT_TRUE(tree.tryLock());
    EXPECT_EQ(tree.lockCount(), 2);
    // Starting from true means that the false checked below can only come from tryLock itself.
    bool other = true;
    std::thread([&] { other = tree.tryLock(); }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(tree.lockCount(), 2);
    tree.unlock();
    tree.unlock();
    EXPECT_FALSE(tree.heldByCurrentThread());
    // After both unlocks another thread gets the lock. It has to release it before it ends, as no
    // other thread could do so; the condition avoids a stray unlock should the try fail.
    std::thread([&] {
        other = tree.tryLock();
        if (other)
            tree.unlock();
    }).join();
    EXPECT_TRUE(other);
    EXPECT_EQ(tree.lockCount(), 0);
}

TEST(DataTree, NumberedItemsTakeTheFirstFreeNumber)
{
    // The search goes upwards from start to the first name not in use: with 0 and 2 taken it gives
    // 1, and with only 5 taken a start of 3 gives 3. Names are padded to eight characters, sign
    // included, so -1 becomes "-0000001", while nine digits are kept whole. An item called "x"
    // takes no number.
    struct Case {
        std::vector<const char*> existing;
        int32_t start;
        const char* expect;
    } cases[] = {
        {{"00000000", "00000002"}, 0, "00000001"},
        {{}, 0, "00000000"},
        {{"00000000", "00000001", "00000002"}, 0, "00000003"},
        {{"00000005"}, 3, "00000003"},
        {{"00000003"}, 3, "00000004"},
        {{}, -1, "-0000001"},
        {{}, 123456789, "123456789"},
        {{"x"}, 7, "00000007"},
    };
    for (const Case& c : cases) {
        SampleTree s;
        for (const char* name : c.existing)
            ASSERT_NE(s.tree.createChild(s.splitList, name), nullptr);
        CTreeNode* item = s.tree.createNumberedChild(s.splitList, c.start);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->name().c_str(), c.expect);
        EXPECT_EQ(item->parent(), s.splitList);
    }
    SampleTree s;
    EXPECT_EQ(s.tree.createNumberedChild(s.runtime, 0), nullptr); // no template
    // A null folder is answered with null, like a folder that has no template.
    EXPECT_EQ(s.tree.createNumberedChild(nullptr, 0), nullptr);
    CTreeNode* byPath = s.tree.createNumberedChildByPath("Runtime/SplitList", 4);
    ASSERT_NE(byPath, nullptr);
    EXPECT_STREQ(byPath->name().c_str(), "00000004");
}

TEST(DataTree, CreateChildCopiesTheTemplate)
{
    SampleTree s;
    CTreeNode* tmpl = s.userList->getTemplate();
    // The comment is put on the template so that the empty comment of the copy, checked below,
    // proves that comments are left behind.
    tmpl->child("Password")->setComment(CRefString("not copied"));
    CTreeNode* user = s.tree.createChild(s.userList, "admin");
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->isFolder());
    EXPECT_EQ(childNames(user), (std::vector<std::string>{"GroupList", "Password", "UserGroups"}));
    EXPECT_EQ(user->child("UserGroups")->kind(), TreeKind::eInteger);
    EXPECT_EQ(user->child("UserGroups")->getInt(), -1);
    EXPECT_EQ(user->child("Password")->kind(), TreeKind::eString);
    EXPECT_STREQ(user->child("Password")->comment().c_str(), "");
    // The nested list got a copy of its template, without a parent.
    CTreeNode* groups = user->child("GroupList");
    ASSERT_NE(groups->getTemplate(), nullptr);
    // The nested template must be a second node, not the same one shared. If it were shared, a
    // change to one user's group template would reach the others.
    EXPECT_NE(groups->getTemplate(), s.userList->getTemplate()->child("GroupList")->getTemplate());
    EXPECT_EQ(groups->getTemplate()->parent(), nullptr);
    EXPECT_EQ(childNames(groups->getTemplate()), (std::vector<std::string>{"Rights"}));
    // The copied nested template must also work as a template, so an item is made from it.
    CTreeNode* group = s.tree.createChild(groups, "g");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->child("Rights")->getInt(), 0);
    // Fresh ids everywhere; the template itself is unchanged.
    EXPECT_NE(user->child("Password")->id(), tmpl->child("Password")->id());
    // The item "g" went into the user's own GroupList, so the list inside the template must still
    // be empty.
    EXPECT_EQ(tmpl->child("GroupList")->childCount(), 0);
    // The list folder was told of its new child.
    EXPECT_TRUE(s.userList->hasFlags(CTreeNode::kChanged));
}

namespace {

// A list whose template holds what a copy must keep: a nested list with
// a template of its own, two children of one name, texts in the node and
// beyond it, an empty folder, and a folder whose children were renamed out
// of name order.
CTreeNode* awkwardList(CDataTree& tree)
{
    // Returns the node already added, so that a caller can set its value in the same statement.
    const auto add = [&tree](CTreeNode* folder, TreeKind kind, const char* name) {
        CTreeNode* n = tree.newNode(kind, CRefString(name));
        folder->addChild(n);
        return n;
    };
    // The tree must have its root by now, because the list is added below it.
    CTreeNode* list = add(tree.root(), TreeKind::eFolder, "List");
    CTreeNode* item = tree.newNode(TreeKind::eFolder, CRefString("Item"));
    // The item node is added to no folder; being the list's template is what ties it to the tree.
    list->setTemplate(item);
    add(item, TreeKind::eString, "Twin")->setText("first");
    add(item, TreeKind::eString, "Twin")->setText("second");
    add(item, TreeKind::eString, "Long")->setText("a text longer than a node holds");
    add(item, TreeKind::eInteger, "Number")->setInt(-7);
    add(item, TreeKind::eString, "Empty");
    add(item, TreeKind::eFolder, "NoChildren");
    CTreeNode* cameras = add(item, TreeKind::eFolder, "Cameras");
    CTreeNode* camera = tree.newNode(TreeKind::eFolder, CRefString("Camera"));
    cameras->setTemplate(camera);
    add(camera, TreeKind::eInteger, "Active")->setInt(1);
    CTreeNode* deep = tree.newNode(TreeKind::eFolder, CRefString("Deep"));
    // A template within a template within a template: copying one item has to go down through
    // Item, Camera and Deep.
    camera->setTemplate(deep);
    add(deep, TreeKind::eInt64, "Mask")->setInt64(-1);
    CTreeNode* renamed = add(item, TreeKind::eFolder, "Renamed");
    add(renamed, TreeKind::eInteger, "A")->setInt(1);
    add(renamed, TreeKind::eInteger, "B")->setInt(2);
    // Renaming after both were added leaves the order Z, B in the template. A copy is put in name
    // order as it is added, which is where B, Z comes from in the test below.
    renamed->child("A")->setName(CRefString("Z"));
    return list;
}

// A node's subtree, templates included: ids, names, kinds, values, flags,
// observer entries, in child order.
std::string dumpOf(const CTreeNode* n)
{
    // Ids and flags are part of the text, so two trees give the same dump only if they numbered
    // and marked their nodes alike.
    std::string out = std::to_string(n->id()) + ":" + n->name().c_str() + "/" +
                      std::to_string(static_cast<int>(n->kind())) + "/" + std::to_string(n->flags()) + "/";
    // The value is written byte by byte, so an integer, a text in the node and a text kept outside
    // it are all compared in the same way.
    for (int32_t i = 0; i < n->valueLength(); ++i)
        out += std::to_string(n->value()[i]) + ".";
    for (const CTreeObserverEntry& e : n->observerEntries())
        out += "e" + std::to_string(e.depth) + (e.inherit ? "i" : "");
    // The template goes in its own braces, apart from the children, and is dumped with its own
    // templates and children in turn.
    if (n->getTemplate())
        out += " T{" + dumpOf(n->getTemplate()) + "}";
    for (const CTreeNode* c : n->children())
        out += " (" + dumpOf(c) + ")";
    return out;
}

} // namespace

// Items made from a template read once (a bulk import) are the items
// createChild makes from the template itself: the same nodes with the same
// ids, values, order, marks and inherited observer entries, the same
// change count and image; a node that cannot be made fails alike.
TEST(DataTree, AnItemFromATemplateCopyIsTheItemCreateChildMakes)
{
    const struct {
        const char* what;
        bool watched;        // an inheriting observer on the list
        int64_t failAfter;   // nodes made before one fails; negative: none
    } cases[] = {
        {"plain", false, -1},
        {"watched", true, -1},
        {"a node fails", false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both trees go through the same calls in the same order, so even ids and change counts
        // can be compared directly.
        CDataTree plain, copied;
        RecordingObserver plainWatch, copiedWatch;
        std::string dumps[2];
        uint64_t changes[2], failures[2];
        std::vector<uint8_t> images[2];
        int index = 0;
        for (CDataTree* tree : {&plain, &copied}) {
            oxp::ScopedLock<CDataTree> lock(*tree);
            tree->setRoot(tree->newNode(TreeKind::eFolder, CRefString("Root")));
            CTreeNode* list = awkwardList(*tree);
            // The observer is attached before any item exists, so the items have to inherit its
            // entry as they are made.
            if (c.watched)
                tree->attachObserver(list, tree == &plain ? &plainWatch : &copiedWatch, true, nullptr, "w");
            // The copy is made for both trees though only the second uses it, so that making it
            // can't be the cause of a difference.
            const CDataTree::TemplateCopy copy(list->getTemplate());
            EXPECT_EQ(copy.nodes() + 1, CDataTree::itemNodeCount(list));
            tree->failNodeAfter(c.failAfter);
            for (const char* name : {"b", "a", "c"}) {
                CTreeNode* item = tree == &plain ? tree->createChild(list, name) : tree->createChild(list, name, copy);
                ASSERT_NE(item, nullptr);
                // Disarmed after the first item, so with a limit of 9 the failure falls within
                // "b", while "a" and "c" are made whole. The item "b" is still returned, and one
                // failure is counted.
                tree->failNodeAfter(-1);
            }
            // The order is checked only where no node failed, since an item that lacks a node
            // could have fewer children.
            if (c.failAfter < 0) {
                // As addChild puts the copies made from the last child on:
                // twins the other way round, a renamed folder's children in
                // name order.
                const CTreeNode* item = list->child("a");
                EXPECT_EQ(childNames(item), (std::vector<std::string>{"Cameras", "Empty", "Long", "NoChildren",
                                                                      "Number", "Renamed", "Twin", "Twin"}));
                EXPECT_STREQ(item->childAt(6)->getText(), "second");
                EXPECT_STREQ(item->childAt(7)->getText(), "first");
                EXPECT_EQ(childNames(item->child("Renamed")), (std::vector<std::string>{"B", "Z"}));
                EXPECT_STREQ(item->child("Cameras")->getTemplate()->getTemplate()->name().c_str(), "Deep");
            }
            dumps[index] = dumpOf(tree->root());
            changes[index] = tree->changeCount();
            failures[index] = tree->nodeFailures();
            EXPECT_TRUE(tree->writeImage(images[index], nullptr));
            // Removed while both the tree and the observers are alive; the observers are declared
            // outside this loop.
            if (c.watched)
                tree->removeInterface(tree == &plain ? &plainWatch : &copiedWatch);
            ++index;
        }
        EXPECT_EQ(dumps[1], dumps[0]);
        EXPECT_EQ(changes[1], changes[0]);
        EXPECT_EQ(failures[1], failures[0]);
        EXPECT_EQ(failures[0], c.failAfter < 0 ? 0u : 1u);
        EXPECT_EQ(images[1], images[0]);
        // Equal next ids show that neither route used up an id that the other did not.
        EXPECT_EQ(copied.nextId(), plain.nextId());
    }
}

TEST(DataTree, CreateChildOfAnExistingNameOrWithoutTemplate)
{
    SampleTree s;
    RecordingObserver o;
    s.tree.attachObserver(s.splitList, &o, true, nullptr, "o");
    CTreeNode* a = s.tree.createChild(s.splitList, "a");
    ASSERT_EQ(o.added.size(), 1u);
    // The next id is remembered to show that asking for an existing name, or for an item where no
    // template exists, uses up no id.
    const int32_t next = s.tree.nextId();
    EXPECT_EQ(s.tree.createChild(s.splitList, "a"), a);
    EXPECT_EQ(o.added.size(), 1u);
    EXPECT_EQ(s.tree.nextId(), next);
    // A folder without a template can't make new children, but the next call shows that it still
    // hands out one it already has.
    EXPECT_EQ(s.tree.createChild(s.runtime, "b"), nullptr);
    EXPECT_EQ(s.tree.createChild(s.runtime, "Value"), s.value); // existing child of a fixed folder
    EXPECT_EQ(s.tree.nextId(), next);
    s.tree.removeInterface(&o);
}

TEST(DataTree, IdsKeepGrowingAndDeletedNodesAreGone)
{
    SampleTree s;
    s.tree.setRemoteIdMode(true, 7);
    CTreeNode* a = s.tree.createChild(s.splitList, "a");
    // The ids are copied out now, because the nodes are gone after removeChild and must not be
    // read.
    const int32_t aId = a->id();
    const int32_t viewId = a->child("View")->id();
    const int64_t aRemote = a->remoteId();
    EXPECT_EQ(s.tree.findById(aId), a);
    // findRange takes the low and high halves apart. The cast keeps the low 32 bits, and 7 is the
    // high half set above.
    EXPECT_EQ(s.tree.findRange(static_cast<int32_t>(aRemote), 7), a);
    ASSERT_TRUE(s.splitList->removeChild(a));
    EXPECT_EQ(s.tree.findById(aId), nullptr);
    EXPECT_EQ(s.tree.findById(viewId), nullptr);
    EXPECT_EQ(s.tree.findRange(static_cast<int32_t>(aRemote), 7), nullptr);
    CTreeNode* b = s.tree.createChild(s.splitList, "a");
    // Compared with the old item's child, not the item itself: the child was numbered later, so a
    // larger id shows that neither number is used again.
    EXPECT_GT(b->id(), viewId);
    EXPECT_GT(b->remoteId(), aRemote);
    EXPECT_EQ(s.tree.findById(0), s.root);
    EXPECT_EQ(s.tree.findById(-5), nullptr);
    // Ids sharing a bucket are told apart.
    std::vector<CTreeNode*> many;
    // With twice as many items as buckets, at least some ids have to share one.
    for (int i = 0; i < 2 * CDataTree::kBuckets; ++i)
        many.push_back(s.tree.createNumberedChild(s.splitList, i));
    for (CTreeNode* n : many)
        EXPECT_EQ(s.tree.findById(n->id()), n);
}

// The id tables against a plain list: random adds and removals over a few
// keys (long runs of one key, runs that wrap round the table's end, several
// doublings) always give the newest node of a key, and a removed node is
// never found again.
TEST(DataTree, NodeIndexAgreesWithAPlainListThroughGrowthAndRemovals)
{
    struct Case {
        int keys;
        int steps;
        int keyShift;    // 32: keys far apart in their high half, as remote ids are; 0: neighbours, as ids are
        size_t reserved; // room asked for before the first add
    } cases[] = {{1, 600, 32, 0},     {7, 5000, 32, 0},  {3000, 20000, 32, 0},
                 {40, 3000, 0, 0},    {5000, 20000, 0, 0}, {5000, 20000, 0, 30000},
                 {3000, 20000, 32, 5}};
    for (const Case& c : cases) {
        // Two slots to begin with, so that the table has to grow many times unless the row
        // reserves room first.
        CTreeNodeIndex index(2);
        index.reserve(c.reserved);
        std::vector<std::pair<int64_t, CTreeNode*>> plain; // oldest first
        // The seed depends only on the number of keys, so a failing row fails at the same step
        // when it is run again.
        uint64_t seed = 12345 + static_cast<uint64_t>(c.keys);
        const auto random = [&seed] {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // Dropping 33 of 64 bits leaves a value below 2^31, so the remainders taken from it
            // are not negative.
            return static_cast<int64_t>(seed >> 33);
        };
        // The node pointers are made-up multiples of 16, the first being 32. They point to no
        // node, so neither the index nor this test may look through them.
        uintptr_t nextNode = 16;
        for (int step = 0; step < c.steps; ++step) {
            const int64_t drawn = random() % c.keys;
            // A shift of 32 puts the drawn number in the high half and 7 in the low one, so 5
            // becomes (5 << 32) | 7. Keys that agree in their low half would pile up in a table
            // that used only that half.
            const int64_t key = c.keyShift ? drawn << c.keyShift | 7 : drawn;
            // About two steps in three add, so the tables keep growing while removals go on. An
            // empty list has to add, as there is nothing to remove.
            if (plain.empty() || random() % 3 != 0) {
                CTreeNode* node = reinterpret_cast<CTreeNode*>(nextNode += 16);
                index.add(key, node);
                plain.emplace_back(key, node);
            } else {
                const size_t at = static_cast<size_t>(random()) % plain.size();
                index.remove(plain[at].first, plain[at].second);
                // The condition accepts just the removed node, so the check also holds while other
                // nodes of the same key remain.
                EXPECT_EQ(index.findNewest(plain[at].first, [&](CTreeNode* n) { return n == plain[at].second; }),
                          nullptr);
                plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
            }
            ASSERT_EQ(index.size(), plain.size());
            CTreeNode* newest = nullptr;
            // The list runs from oldest to newest and the loop doesn't stop at a match, so the
            // last match kept is the newest node.
            for (const auto& [k, n] : plain)
                if (k == key)
                    newest = n;
            ASSERT_EQ(index.findNewest(key, [](CTreeNode*) { return true; }), newest)
                << "keys " << c.keys << " shift " << c.keyShift << " step " << step;
        }
        // A full pass must meet as many nodes as the list holds, so entries left over from
        // removals or growth would show here.
        size_t seen = 0;
        index.forEach([&seen](CTreeNode*) { ++seen; });
        EXPECT_EQ(seen, plain.size());
    }
}

// Id-table room made ahead of reserveNodes: populated step by step it
// becomes resident, and reserveNodes moves both tables (remote-id mode)
// into its slots with every node still found; asked for more than the room
// holds, the tables grow as reserveNodes alone makes them.
TEST(DataTree, IdTableRoomIsMadePresentAheadAndTakenByTheTables)
{
    const struct {
        const char* what;
        size_t roomFor;
        size_t reserved;
    } cases[] = {
        {"the room's count", size_t{1} << 20, size_t{1} << 20},
        {"more than the room holds", size_t{1} << 20, size_t{3} << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SampleTree s;
        s.tree.setRemoteIdMode(true, 7);
        std::vector<CTreeNode*> made;
        // These nodes are in the tables before the move, so they show whether old entries are
        // carried over.
        for (int i = 0; i < 100; ++i)
            made.push_back(s.tree.createNumberedChild(s.splitList, i));
        const size_t slotsBefore = s.tree.idTableSlots();
        const int64_t before = oxtest::residentBytes();
        CDataTree::IdTableRoom room = s.tree.idTableRoom(c.roomFor);
        // Making the room must not yet fill memory; it becomes resident through populate below.
        EXPECT_LT(oxtest::residentBytes() - before, int64_t{16} << 20);
        int steps = 0;
        // populate returns false on the step that finishes the room, so that step isn't counted.
        // Two tables of 64 MiB in steps of 2 MiB take 64 steps, which leaves 63.
        while (room.populate(ox::kLargePageBytes))
            ++steps;
        // Two tables of 2^22 slots of 16 bytes, 2 MiB a step.
        EXPECT_EQ(steps, 2 * (4 << 20) * 16 / static_cast<int>(ox::kLargePageBytes) - 1);
        EXPECT_GT(oxtest::residentBytes() - before, int64_t{96} << 20);
        // The tables in use stay as they are until reserveNodes is given the room.
        EXPECT_EQ(s.tree.idTableSlots(), slotsBefore);
        s.tree.reserveNodes(c.reserved, room);
        // The slots per table are the next power of two above twice the count: 2^20 nodes give
        // 2^22 slots, and 3 * 2^20 nodes give 2^23, more than the room has.
        EXPECT_EQ(s.tree.idTableSlots(), std::bit_ceil(2 * c.reserved + 1));
        for (CTreeNode* n : made) {
            EXPECT_EQ(s.tree.findById(n->id()), n);
            EXPECT_EQ(s.tree.findRange(static_cast<int32_t>(n->remoteId()), 7), n);
        }
        // One more node after the move shows that the tables also take new entries in their new
        // place.
        CTreeNode* added = s.tree.createNumberedChild(s.splitList, 500);
        EXPECT_EQ(s.tree.findById(added->id()), added);
    }
}

// Tables grown for millions of nodes (the room a large import reserves)
// are released when they are cleared, not written through: the slots go
// back to the number they were made with and the tree works on.
TEST(DataTree, ClearingTablesGrownForALargeImportReleasesThem)
{
    // Enough for 2^23 slots in each table, so writing through them would show clearly in the
    // resident bytes.
    constexpr size_t kReserved = size_t{3} << 20;
    {
        CTreeNodeIndex index(16);
        index.reserve(kReserved);
        ASSERT_GE(index.slotCount(), 2 * kReserved);
        for (uintptr_t n = 1; n <= 3; ++n)
            index.add(static_cast<int64_t>(n), reinterpret_cast<CTreeNode*>(n * 16));
        // Clearing must drop the entries and also bring the table back to the 16 slots it was made
        // with.
        index.clear();
        EXPECT_EQ(index.slotCount(), 16u);
        EXPECT_EQ(index.size(), 0u);
        index.add(5, reinterpret_cast<CTreeNode*>(80));
        EXPECT_EQ(index.findNewest(5, [](CTreeNode*) { return true; }), reinterpret_cast<CTreeNode*>(80));
    }
    SampleTree s;
    s.tree.setRemoteIdMode(true, 7);
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(s.tree.createNumberedChild(s.splitList, i), nullptr);
    s.tree.reserveNodes(kReserved);
    ASSERT_GE(s.tree.idTableSlots(), 2 * kReserved);
    // Measured after the tables have grown, so the difference covers just what the deletion itself
    // makes resident.
    const int64_t before = oxtest::residentBytes();
    // Every node goes with the root: the tables are cleared.
    s.tree.deleteRoot();
    EXPECT_EQ(s.tree.idTableSlots(), static_cast<size_t>(CDataTree::kBuckets));
    // Two tables of 8 Mi slots of 16 bytes were never written through.
    EXPECT_LT(oxtest::residentBytes() - before, int64_t{32} << 20);
    // The tree needs a new root and nodes to show that the small tables work again.
    Builder b{s.tree};
    CTreeNode* root = b.folder(nullptr, "Root");
    s.tree.setRoot(root);
    CTreeNode* child = b.folder(root, "Programm");
    EXPECT_EQ(s.tree.findById(child->id()), child);
}

// Names are found by halving the sorted list; a child renamed out of order
// stays where it was and is still found and removed by its new name.
TEST(DataTree, ChildrenAreFoundByNameAlsoAfterARenameOutOfOrder)
{
    SampleTree s;
    for (const char* name : {"c", "a", "e", "b", "d"})
        ASSERT_NE(s.tree.createChild(s.splitList, name), nullptr);
    std::string order;
    for (CTreeNode* c : s.splitList->children())
        order += c->name().c_str();
    EXPECT_EQ(order, "abcde");
    for (const char* name : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(std::string(s.splitList->findChild(name)->name().c_str()), name);
    // The three missing names fall before, between and after the names in the list, so the search
    // is tried at both ends and in the middle.
    EXPECT_EQ(s.splitList->findChild(""), nullptr);
    EXPECT_EQ(s.splitList->findChild("ab"), nullptr);
    EXPECT_EQ(s.splitList->findChild("f"), nullptr);
    CTreeNode* b = s.splitList->findChild("b");
    // The order is now a, z, c, d, e. Halving alone can miss "z" in its old place, so the look-up
    // must cope with a list that is no longer sorted.
    b->setName("z");
    EXPECT_EQ(s.splitList->childAt(1), b);
    EXPECT_EQ(s.splitList->findChild("z"), b);
    EXPECT_EQ(s.splitList->findChild("b"), nullptr);
    EXPECT_NE(s.splitList->findChild("e"), nullptr);
    // Removal has to find the child by its new name as well; with "a" gone too, the order left is
    // c, d, e.
    EXPECT_TRUE(s.splitList->removeChildByName("z"));
    EXPECT_TRUE(s.splitList->removeChild(s.splitList->findChild("a")));
    order.clear();
    for (CTreeNode* c : s.splitList->children())
        order += c->name().c_str();
    EXPECT_EQ(order, "cde");
}

TEST(DataTree, RemoteIdsAsTabled)
{
    // A remote id is the high half shifted up by 32 with the low half below it. The item takes the
    // given pair and its children the next low values, so 100 is followed by 101. The low half
    // counts as unsigned: 0x7FFFFFFF is followed by 0x80000000, with the high half still 0.
    // Outside remote-id mode both ids stay -1.
    struct Case {
        bool mode;
        int32_t low, high;
        int64_t expectItem;    // remote id of the new item
        int64_t expectFirstChild;
    } cases[] = {
        {false, 100, 3, -1, -1},
        {true, 100, 3, (3LL << 32) | 100, (3LL << 32) | 101},
        {true, -2, -1, -2, -1},                    // {-1, 0xFFFFFFFE} and the next low value
        {true, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0x80000000LL},
    };
    for (const Case& c : cases) {
        SampleTree s;
        s.tree.setRemoteIdMode(c.mode, 9);
        const int32_t before = s.tree.nextRemoteId();
        CTreeNode* item = s.tree.createChildWithRemoteId(s.splitList, "x", c.low, c.high);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->remoteId(), c.expectItem);
        // Children are copied from the last one, so "View" comes first.
        EXPECT_EQ(item->child("View")->remoteId(), c.expectFirstChild);
        // Numbers given from outside must not use up the tree's own: the next remote id and the
        // high half are as they were before the call.
        EXPECT_EQ(s.tree.nextRemoteId(), before);
        EXPECT_EQ(s.tree.remoteIdHigh(), 9);
        if (c.mode) {
            EXPECT_EQ(s.tree.findRange(c.low, c.high), item);
        }
    }
}

TEST(DataTree, ChangeAndRenumberRemoteIds)
{
    SampleTree s;
    EXPECT_EQ(s.tree.renumberRemoteId(1, 2, 3, 4), nullptr); // outside remote-id mode
    s.tree.setRemoteIdMode(true, -1);
    CTreeNode* a = s.tree.createChild(s.splitList, "a");
    const int64_t old = a->remoteId();
    s.tree.changeRemoteId(a, 50, 6);
    EXPECT_EQ(a->remoteId(), (6LL << 32) | 50);
    // Changing the id must also drop the old entry, otherwise the node would still be found under
    // a number it no longer has.
    EXPECT_EQ(s.tree.findRange(static_cast<int32_t>(old), -1), nullptr);
    EXPECT_EQ(s.tree.findRange(50, 6), a);
    EXPECT_EQ(s.tree.renumberRemoteId(50, 6, 51, 6), a);
    EXPECT_EQ(s.tree.findRange(51, 6), a);
    EXPECT_EQ(s.tree.findRange(50, 6), nullptr);
    // The pair 50, 6 was given up by the call before, so there is no node left to renumber.
    EXPECT_EQ(s.tree.renumberRemoteId(50, 6, 52, 6), nullptr);
    // A node numbered outside remote-id mode is not indexed.
    s.tree.setRemoteIdMode(false, -1);
    s.tree.changeRemoteId(s.value, 1, 1);
    EXPECT_EQ(s.value->remoteId(), (1LL << 32) | 1);
    EXPECT_EQ(s.tree.findRange(1, 1), nullptr);
    // The mode is off by now, yet the entry made while it was on must go with the node; otherwise
    // the look-up would return a deleted one.
    ASSERT_TRUE(s.splitList->removeChild(a));
    EXPECT_EQ(s.tree.findRange(51, 6), nullptr);
}

TEST(DataTree, WalkIsPreOrderAndStopsOnFalse)
{
    SampleTree s;
    s.tree.createChild(s.splitList, "0");
    std::vector<std::string> seen;
    auto record = [&](CTreeNode* n) {
        seen.push_back(n->name().str());
        return true;
    };
    // With true the start node is visited first; with false, as below, the walk begins with its
    // first child.
    EXPECT_TRUE(s.tree.walkWith(s.runtime, true, record));
    EXPECT_EQ(seen, (std::vector<std::string>{"Runtime", "SplitList", "0", "Command", "View", "PictureMode", "Value"}));
    seen.clear();
    EXPECT_TRUE(s.tree.walkWith(s.runtime, false, record));
    EXPECT_EQ(seen.front(), "SplitList");
    seen.clear();
    // Returning false ends the whole walk at once, not just this branch, and walkWith passes the
    // false on. "Command" is therefore the last name seen.
    EXPECT_FALSE(s.tree.walkWith(s.runtime, false, [&](CTreeNode* n) {
        seen.push_back(n->name().str());
        return n->name() != "Command";
    }));
    EXPECT_EQ(seen.back(), "Command");
    EXPECT_FALSE(s.tree.walkWith(s.runtime, true, [](CTreeNode*) { return false; }));
    EXPECT_TRUE(s.tree.walkWith(s.value, false, [](CTreeNode*) { return false; })); // nothing visited
    EXPECT_TRUE(s.tree.walkWith(nullptr, true, [](CTreeNode*) { return false; }));
    // Walks nest.
    int inner = 0;
    // The inner walk starts at the root while the outer one is under way. It runs once, when the
    // outer walk reaches the list.
    s.tree.walkWith(s.runtime, false, [&](CTreeNode* n) {
        if (n == s.splitList)
            s.tree.walkWith(s.root, true, [&](CTreeNode*) { return ++inner, true; });
        return true;
    });
    EXPECT_GT(inner, 10);
}

TEST(DataTree, DeleteRootReportsListItems)
{
    SampleTree s;
    RecordingObserver o;
    CTreeNode* item = s.tree.createChild(s.splitList, "0");
    s.tree.attachObserver(s.splitList, &o, true, nullptr, "o");
    const int32_t id = item->id();
    // Leaves a change waiting for a node that the deletion is about to destroy.
    s.value->setIntNotify(3);
    s.tree.deleteRoot();
    EXPECT_EQ(s.tree.root(), nullptr);
    // One report for the list item; its children and the other nodes of the tree are not reported
    // to this observer.
    EXPECT_EQ(o.removed, (std::vector<int32_t>{id}));
    EXPECT_EQ(s.tree.findById(0), nullptr);
    EXPECT_TRUE(o.pending().empty());
    // Flushing after the deletion must not touch the destroyed value node.
    s.tree.flushChanges();
    s.tree.removeInterface(&o);
}

TEST(DataTree, NodesNotAddedAnywhereOutliveTheTree)
{
    CTreeNode* orphan = nullptr;
    RecordingObserver o;
    {
        CDataTree tree;
        orphan = tree.newNode(TreeKind::eInteger, "x");
        tree.attachObserver(orphan, &o, false, nullptr, "o");
        // Queues a change for a node that is in no tree structure; the tree's end has to drop it,
        // as checked below.
        orphan->setIntNotify(1);
    }
    // The node must forget its tree when the tree ends, so that deleting it below doesn't reach
    // into a destroyed object. The test owns the node, since no folder took it.
    EXPECT_EQ(orphan->tree(), nullptr);
    EXPECT_TRUE(o.pending().empty());
    delete orphan;
}

TEST(DataTree, GlobalTreeAndUnlockWrapper)
{
    CDataTree& t = CDataTree::instance();
    EXPECT_EQ(&t, &CDataTree::instance());
    // This tree is shared by the whole process, so the lock taken here must be released again
    // before the test ends; the wrapper does it.
    t.lock();
    EXPECT_TRUE(t.heldByCurrentThread());
    UnlockDataTreeWrapper();
    EXPECT_FALSE(t.heldByCurrentThread());
}

TEST(DataTree, ChangeCountMovesWithEveryChangeAnImageShowsAndOnlyThen)
{
    // Each act runs on a fresh sample tree, and counted tells whether the change count has to
    // move. Storing 5 again changes nothing, but the same 5 in eight bytes does, as the stored
    // value has another width. Emptying a list without items is no change either.
    const struct {
        const char* what;
        std::function<void(SampleTree&)> act;
        bool counted;
    } cases[] = {
        {"a value set", [](SampleTree& s) { s.value->setInt(6); }, true},
        {"a text set", [](SampleTree& s) { s.programm->child("Name")->setText("oy"); }, true},
        // The value it holds (the window's place saved again at the end).
        {"a value set to itself", [](SampleTree& s) { s.value->setIntNotify(5); }, false},
        {"a text set to itself", [](SampleTree& s) { s.programm->child("Name")->setText("ox"); }, false},
        {"a text set to a longer one", [](SampleTree& s) { s.programm->child("Name")->setText("ox and more"); }, true},
        {"the same number in eight bytes", [](SampleTree& s) { s.value->setInt64(5); }, true},
        {"a node renamed", [](SampleTree& s) { s.value->setName(CRefString("Other")); }, true},
        {"a kind changed", [](SampleTree& s) { s.value->setKind(TreeKind::eFolder); }, true},
        {"an item added", [](SampleTree& s) { s.tree.createChild(s.userList, "u"); }, true},
        {"a node removed", [](SampleTree& s) { s.runtime->removeChild(s.value); }, true},
        {"a list emptied", [](SampleTree& s) { s.userList->clearLists(); }, false},
        {"the root deleted", [](SampleTree& s) { s.tree.deleteRoot(); }, true},
        {"flags, comment, a notify", [](SampleTree& s) {
             s.value->setFlags(CTreeNode::kSplitViewMarks);
             s.value->setComment(CRefString("c"));
             s.value->notifyChanged();
         }, false},
        {"look-ups and an image", [](SampleTree& s) {
             std::vector<uint8_t> image;
             EXPECT_TRUE(s.tree.writeImage(image, nullptr));
             EXPECT_NE(s.tree.resolvePath(nullptr, "Runtime/Value"), nullptr);
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SampleTree s;
        const uint64_t before = s.tree.changeCount();
        c.act(s);
        // Only whether the count moved is compared, not by how much, as one act may count several
        // changes.
        EXPECT_EQ(s.tree.changeCount() != before, c.counted);
    }
    // An emptied list that held items counts.
    SampleTree s;
    s.tree.createChild(s.userList, "u");
    const uint64_t before = s.tree.changeCount();
    s.userList->clearLists();
    EXPECT_NE(s.tree.changeCount(), before);
}

TEST(DataTree, DeletingTheWholeTreeLeavesNoneOfItsNodesFoundAndKeepsTheOthers)
{
    const struct {
        const char* what;
        bool orphan;  // a node made but added nowhere
        bool watched; // an observer on a list item
    } cases[] = {
        {"alone", false, false},
        {"beside an orphan", true, false},
        {"watched", false, true},
        {"watched, beside an orphan", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The pool is shared by all trees, so its count is taken before the sample tree is built
        // and serves as the base.
        const size_t slotsBefore = CTreeNode::pool().liveCount();
        SampleTree s;
        s.tree.setRemoteIdMode(true, 7);
        RecordingObserver o;
        for (int i = 0; i < 300; ++i) {
            CTreeNode* item = s.tree.createChild(s.splitList, std::to_string(i).c_str());
            // A value kept outside the node.
            item->setText("a text longer than a node holds in itself");
        }
        CTreeNode* orphan = c.orphan ? s.tree.newNode(TreeKind::eInteger, CRefString("x")) : nullptr;
        if (c.watched)
            s.tree.attachObserver(s.splitList, &o, true, nullptr, "o");
        // Both ids of each node are written down first, because the look-ups after the deletion
        // have no nodes to ask.
        std::vector<std::pair<int32_t, int64_t>> ids;
        s.tree.walkWith(s.root, true, [&](CTreeNode* n) {
            ids.emplace_back(n->id(), n->remoteId());
            return true;
        });
        s.tree.deleteRoot();
        // One report for each of the 300 items; their children add none.
        EXPECT_EQ(o.removed.size(), c.watched ? 300u : 0u);
        // Every node of the tree gave its slot back.
        EXPECT_EQ(CTreeNode::pool().liveCount(), slotsBefore + (orphan ? 1 : 0));
        size_t found = 0;
        // Adds one for each id that still finds a node. Nodes made before remote-id mode was
        // switched on have a negative remote id and are not looked up by it.
        for (const auto& [id, remote] : ids)
            found += (s.tree.findById(id) != nullptr) +
                     (remote >= 0 && s.tree.findRange(static_cast<int32_t>(remote & 0xFFFFFFFF),
                                                      static_cast<int32_t>(remote >> 32)) != nullptr);
        EXPECT_EQ(found, 0u);
        if (orphan) {
            EXPECT_EQ(s.tree.findById(orphan->id()), orphan);
            // The orphan was made in remote-id mode, so it must still be found by both of its ids.
            EXPECT_EQ(s.tree.findRange(static_cast<int32_t>(orphan->remoteId() & 0xFFFFFFFF),
                                       static_cast<int32_t>(orphan->remoteId() >> 32)),
                      orphan);
            // The id is read before the delete, which must take the node out of the tables by
            // itself.
            const int32_t id = orphan->id();
            delete orphan;
            EXPECT_EQ(s.tree.findById(id), nullptr);
        }
        CTreeNode* fresh = s.tree.newNode(TreeKind::eFolder, CRefString("New"));
        s.tree.setRoot(fresh);
        EXPECT_EQ(s.tree.findById(fresh->id()), fresh);
        if (c.watched)
            s.tree.removeInterface(&o);
    }
}

// At the program's end a large tree that nothing watches is let go of: it
// is no longer found, and its nodes stay in memory untouched (the process
// gives them back). A smaller or a watched tree is destroyed as always.
TEST(DataTree, AtTheEndALargeUnwatchedTreeIsLetGoOfAndAnyOtherDestroyed)
{
    // letGoFrom is the size from which a tree counts as large. The tree has over 300 nodes, so 300
    // is reached and 100000 is not; being watched overrules the size.
    const struct {
        const char* what;
        size_t letGoFrom; // 0: off
        bool watched;
        bool letGo;
    } cases[] = {
        {"large enough", 300, false, true},
        {"too small", 100000, false, false},
        {"watched", 300, true, false},
        {"switched off", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read again for each row, because a tree that was let go of leaves its nodes in the pool
        // for good.
        const size_t slotsBefore = CTreeNode::pool().liveCount();
        SampleTree s;
        RecordingObserver o;
        for (int i = 0; i < 300; ++i)
            s.tree.createChild(s.splitList, std::to_string(i).c_str())->child("Command")->setInt(i);
        if (c.watched)
            s.tree.attachObserver(s.splitList, &o, true, nullptr, "o");
        std::vector<int32_t> ids;
        s.tree.walkWith(s.root, true, [&ids](CTreeNode* n) {
            ids.push_back(n->id());
            return true;
        });
        // Kept to look at after the deletion, which is allowed only in the row where the tree is
        // let go of; in the others this pointer is dead by then.
        CTreeNode* kept = s.splitList->childAt(7);
        const int32_t keptValue = kept->child("Command")->getInt();
        // The whole share of this tree in the pool, the 300 items with their children included.
        const size_t nodes = CTreeNode::pool().liveCount() - slotsBefore;
        s.tree.letGoOfLargeTreesAtEnd(c.letGoFrom);
        s.tree.deleteRoot();
        EXPECT_EQ(s.tree.root(), nullptr);
        size_t found = 0;
        // Even a tree that stays in memory must be gone from the id table, or a look-up would hand
        // out its nodes.
        for (int32_t id : ids)
            found += s.tree.findById(id) != nullptr;
        EXPECT_EQ(found, 0u);
        EXPECT_EQ(o.removed.size(), c.watched ? 300u : 0u);
        // Either all of the tree's slots are still taken or none of them; a tree destroyed in part
        // would give a number in between.
        EXPECT_EQ(CTreeNode::pool().liveCount(), slotsBefore + (c.letGo ? nodes : 0));
        if (c.letGo) {
            EXPECT_EQ(kept->child("Command")->getInt(), keptValue);
        }
        // A new tree is kept and found as before.
        CTreeNode* fresh = s.tree.newNode(TreeKind::eFolder, CRefString("New"));
        s.tree.setRoot(fresh);
        EXPECT_EQ(s.tree.findById(fresh->id()), fresh);
        if (c.watched)
            s.tree.removeInterface(&o);
    }
}

TEST(DataTree, ItemTextIndexAgreesWithTheSearchThroughRenamesAndDeletes)
{
    SampleTree s;
    auto add = [&s](const char* name, const char* text) {
        s.tree.createChild(s.userList, name)->child("Password")->setText(text);
    };
    add("a", "Alpha");
    add("b", "beta");
    add("c", "BETA");
    // One index serves all the steps, so an answer left over from an earlier state would show.
    CItemTextIndex index("Password");
    const struct {
        const char* what;
        // The steps build on each other and their order matters: "d" has to be added before it is
        // renamed, and the emptied list is filled again by the last step.
        std::function<void()> act;
    } steps[] = {
        {"as made", [] {}},
        {"a text renamed", [&] { s.userList->child("a")->child("Password")->setText("Gamma"); }},
        {"the first of two deleted", [&] { s.userList->removeChildByName("b"); }},
        {"a new item of a missing text", [&] { add("d", "delta"); }},
        {"renamed back", [&] { s.userList->child("a")->child("Password")->setText("alpha"); }},
        {"an item renamed to a text looked up before", [&] { s.userList->child("d")->child("Password")->setText("zeta"); }},
        {"the list emptied", [&] { s.userList->clearLists(); }},
        {"made again", [&] { add("e", "ALPHA"); add("f", "Beta"); }},
    };
    // The texts differ in case from those stored, and include an empty one and one that is never
    // there. "zeta" is looked up from the first step on, before an item has it.
    const char* texts[] = {"alpha", "BETA", "gamma", "Delta", "zeta", "", "none"};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        for (const char* t : texts) {
            SCOPED_TRACE(t);
            // Compared by node, so where "beta" and "BETA" both match, the index has to choose the
            // same item as the search.
            EXPECT_EQ(index.find(s.tree, s.userList, t), s.tree.findItemByText(s.userList, "Password", t));
        }
    }
    EXPECT_EQ(index.find(s.tree, nullptr, "alpha"), nullptr);
    // Another list of the same tree is indexed anew.
    CTreeNode* groups = s.userList->child("e")->child("GroupList");
    // The same index is asked about another list, which has no items. An answer from the user list
    // would be wrong here.
    EXPECT_EQ(index.find(s.tree, groups, "alpha"), nullptr);
}

// A text missing from the list is looked up again and again (a split with
// no recorder) while other parts of the tree change: the index is made
// again only after a change in the list, and then agrees with the search.
TEST(DataTree, ItemTextIndexIsMadeAgainOnlyAfterAChangeInItsList)
{
    SampleTree s;
    for (int i = 0; i < 50; ++i)
        s.tree.createChild(s.userList, ("u" + std::to_string(i)).c_str())
            ->child("Password")
            ->setText(("p" + std::to_string(i)).c_str());
    CTreeNode* split = s.tree.createChild(s.splitList, "s0");
    CItemTextIndex index("Password");
    // This first look-up makes the index, and the missing text must be remembered as missing, so
    // that asking again doesn't make it anew.
    ASSERT_EQ(index.find(s.tree, s.userList, "lokal"), nullptr);
    ASSERT_EQ(index.makes(), 1u);
    // inList tells whether the act touches the user list or something below it. Such a change
    // costs one new index even if no Password text is involved, as with UserGroups or a new group
    // in an item's GroupList.
    const struct {
        const char* what;
        std::function<void()> act;
        bool inList;
    } steps[] = {
        {"a value outside the list", [&] { s.value->setInt(6); }, false},
        {"a value of a split", [&] { split->child("Command")->setInt(3); }, false},
        {"a split added", [&] { s.tree.createChild(s.splitList, "s1"); }, false},
        {"a split removed", [&] { s.splitList->removeChildByName("s1"); }, false},
        {"a folder renamed outside", [&] { s.runtime->setName(CRefString("Runtime")); }, false},
        {"the list's own value of another item", [&] { s.userList->child("u3")->child("UserGroups")->setInt(2); }, true},
        {"a text becomes the missing one", [&] { s.userList->child("u7")->child("Password")->setText("Lokal"); }, true},
        {"that text changed again", [&] { s.userList->child("u7")->child("Password")->setText("p7"); }, true},
        {"an item added with it", [&] { s.tree.createChild(s.userList, "neu")->child("Password")->setText("LOKAL"); }, true},
        {"that item removed", [&] { s.userList->removeChildByName("neu"); }, true},
        {"a child of an item's sub-list", [&] { s.tree.createChild(s.userList->child("u1")->child("GroupList"), "g"); }, true},
        // Another part watched by someone else (the settings file's folders).
        {"a value in another watched folder", [&] {
             // Watching a second folder must not make its changes count as changes of the user
             // list.
             s.tree.watchChangesBelow(s.runtime);
             s.value->setInt(8);
         }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const uint64_t before = index.makes();
        step.act();
        // Three look-ups after one act: the first may make the index again, the other two must use
        // what it made.
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(index.find(s.tree, s.userList, "lokal"), s.tree.findItemByText(s.userList, "Password", "lokal"));
        EXPECT_EQ(index.makes() - before, step.inList ? 1u : 0u);
        // Shows that the rest of the index is right too: the stored "p42" is found by "P42", as
        // case is ignored.
        EXPECT_EQ(index.find(s.tree, s.userList, "P42"), s.userList->child("u42"));
    }
}

}  // namespace data_tree_test
