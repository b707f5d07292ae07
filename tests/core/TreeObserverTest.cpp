/*
 * Checks what observers of a tree are told, and when. Attaching lists an observer at the tree and
 * puts entries on the watched nodes; a Notify setter queues the node at the observers with an
 * entry on it, and flushChanges hands each listed observer its queue and then clears the change
 * marks. Added and removed children are reported at once, without a flush. Detaching undoes all of
 * it: entries, queue and listing. The observers are declared after the tree and so end before it;
 * the tests detach them first, except where an observer's own clean-up is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <iterator>

#include "TreeTestSupport.h"

namespace tree_observer_test {

using namespace treetest;

namespace {

// PRIxPTR prints lower-case digits without a prefix, so "0x" is written here. With it a 64-bit
// address takes at most 18 characters plus the NUL, well within 32.
std::string hexAddress(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return text;
}

} // namespace

// An observer is listed once, under the name of its first attach: the second attach, as "second",
// adds an entry but no trace line, and the removal still says "first".
TEST(TreeObserver, RegistrationIsTracedOnceWithTheWholeAddress)
{
    SampleTree s;
    TraceLines trace(s.tree);
    RecordingObserver o;
    s.tree.attachObserver(s.value, &o, false, nullptr, "first");
    s.tree.attachObserver(s.splitList, &o, true, nullptr, "second");
    EXPECT_EQ(s.tree.interfaceCount(), 1u);
    ASSERT_EQ(trace.count("added."), 1);
    EXPECT_EQ(trace.lines[0], "Interface " + hexAddress(&o) + " (first) added.\n");
    s.tree.removeInterface(&o);
    ASSERT_EQ(trace.count("removed."), 1);
    EXPECT_EQ(trace.lines[1], "--- Interface " + hexAddress(&o) + " (first) removed.\n");
    RecordingObserver unnamed;
    s.tree.attachObserver(s.value, &unnamed, false, nullptr, nullptr);
    EXPECT_EQ(trace.lines.back(), "Interface " + hexAddress(&unnamed) + " (n/a) added.\n");
    s.tree.removeAllInterfaces();
    EXPECT_EQ(trace.count("removed."), 1); // the list was emptied first
    EXPECT_FALSE(s.tree.isInterface(&unnamed));
    EXPECT_TRUE(s.value->observerEntries().empty());
}

// The path is resolved from the tree's root, and one that leads nowhere gives false. Found nodes
// are appended to the vector, hence 1 + 3 = 4 after the last attach.
TEST(TreeObserver, AddObserverResolvesThePath)
{
    SampleTree s;
    RecordingObserver o;
    std::vector<CTreeNode*> nodes;
    EXPECT_TRUE(s.tree.addObserver("Runtime/SplitList", &o, true, &nodes, "o"));
    EXPECT_EQ(nodes, (std::vector<CTreeNode*>{s.splitList}));
    MessageRecorder messages;
    EXPECT_FALSE(s.tree.addObserver("Runtime/Nope", &o, true, nullptr, "o"));
    s.tree.attachObserver(s.runtime, &o, true, &nodes, "o");
    EXPECT_EQ(nodes.size(), 4u); // SplitList again, then Runtime, SplitList, Value
    s.tree.removeInterface(&o);
}

// The observer given to the setter counts as the source and is not queued. The change still goes
// to the other watcher of the node, and the mark is cleared by the flush all the same.
TEST(TreeObserver, WriterIsNotToldOfItsOwnChange)
{
    SampleTree s;
    RecordingObserver writer, reader;
    s.tree.attachObserver(s.runtime, &writer, true, nullptr, "writer");
    s.tree.attachObserver(s.runtime, &reader, true, nullptr, "reader");
    s.value->setIntNotify(6, &writer);
    s.tree.flushChanges();
    EXPECT_TRUE(writer.deliveries.empty());
    EXPECT_EQ(reader.allDelivered(), (std::vector<int32_t>{s.value->id()}));
    EXPECT_FALSE(s.value->hasFlags(CTreeNode::kChanged));
    s.tree.removeAllInterfaces();
}

TEST(TreeObserver, TwoPhaseFlushDeliversEachNodeOncePerObserver)
{
    SampleTree s;
    RecordingObserver a, b, c;
    bool bitsSeenByC = true;
    // Observer c is attached last and so is told last. If the flush cleared marks while it went
    // from observer to observer, c would find some already gone.
    c.onValues = [&](RecordingObserver& self) {
        for (CTreeNode* n : self.pending())
            bitsSeenByC = bitsSeenByC && n->hasFlags(CTreeNode::kChanged);
    };
    s.tree.attachObserver(s.root, &a, true, nullptr, "a");
    s.tree.attachObserver(s.runtime, &b, true, nullptr, "b");
    s.tree.attachObserver(s.root, &c, true, nullptr, "c");
    CTreeNode* name = s.programm->child("Name");
    // Ten changes to two nodes make one delivery: each node is queued once, in the order of its
    // first change, so value stands before name.
    for (int i = 0; i < 5; ++i) {
        s.value->setIntNotify(i);
        name->setTextNotify("x");
    }
    s.tree.flushChanges();
    EXPECT_EQ(a.deliveries, (std::vector<std::vector<int32_t>>{{s.value->id(), name->id()}}));
    EXPECT_EQ(b.deliveries, (std::vector<std::vector<int32_t>>{{s.value->id()}}));
    EXPECT_EQ(c.deliveries.size(), 1u);
    EXPECT_TRUE(bitsSeenByC); // marks are cleared only after everyone was told
    EXPECT_FALSE(s.value->hasFlags(CTreeNode::kChanged));
    EXPECT_FALSE(name->hasFlags(CTreeNode::kChanged));
    EXPECT_TRUE(a.pending().empty());
    // Nothing pending: nothing is called.
    s.tree.flushChanges();
    EXPECT_EQ(a.deliveries.size(), 1u);
    EXPECT_EQ(c.deliveries.size(), 1u);
    s.tree.removeAllInterfaces();
}

// Observers are served in the order they were attached. The writer changes name in its own turn:
// late is still to come and gets value and name together, early has had its turn and does not hear
// of name, not even in the next flush, and the writer is left out as the source.
TEST(TreeObserver, ChangesMadeDuringDeliveryReachOnlyLaterObservers)
{
    SampleTree s;
    RecordingObserver early, writer, late;
    CTreeNode* name = s.programm->child("Name");
    writer.onValues = [&](RecordingObserver& self) {
        name->setTextNotify("from writer", &self);
        s.tree.flushChanges(); // from inside a delivery: does nothing, no recursion
    };
    s.tree.attachObserver(s.root, &early, true, nullptr, "early");
    s.tree.attachObserver(s.root, &writer, true, nullptr, "writer");
    s.tree.attachObserver(s.root, &late, true, nullptr, "late");
    s.value->setIntNotify(1);
    s.tree.flushChanges();
    EXPECT_EQ(early.allDelivered(), (std::vector<int32_t>{s.value->id()}));
    EXPECT_EQ(writer.allDelivered(), (std::vector<int32_t>{s.value->id()}));
    EXPECT_EQ(late.allDelivered(), (std::vector<int32_t>{s.value->id(), name->id()}));
    // The early observer's copy was dropped with its queue.
    EXPECT_TRUE(early.pending().empty());
    s.tree.flushChanges();
    EXPECT_EQ(early.deliveries.size(), 1u);
    s.tree.removeAllInterfaces();
}

// The entry is put on the node directly, without attachObserver, so the tree does not list the
// observer. The flush goes by that list: nothing is delivered and the mark stays.
TEST(TreeObserver, NodeQueuedOnlyAtAnUnlistedObserverKeepsItsMark)
{
    SampleTree s;
    RecordingObserver o;
    s.value->addObserverEntry({&o, 0, 0, 0, false});
    s.value->setIntNotify(4);
    s.tree.flushChanges();
    EXPECT_TRUE(o.deliveries.empty());
    EXPECT_TRUE(s.value->hasFlags(CTreeNode::kChanged));
    s.value->removeObserver(&o);
}

// A new list item takes over the entries of its list that were attached as recursive. Here watcher
// and writer get one on the item's nodes, single does not; the writer is also left out of the
// added call because it was passed to createChild as the source.
TEST(TreeObserver, ListItemsInheritRecursiveWatches)
{
    SampleTree s;
    RecordingObserver watcher, single, writer;
    s.tree.attachObserver(s.splitList, &watcher, true, nullptr, "watcher");
    s.tree.attachObserver(s.splitList, &single, false, nullptr, "single");
    s.tree.attachObserver(s.splitList, &writer, true, nullptr, "writer");
    CTreeNode* item = s.tree.createChild(s.splitList, "00000003", &writer);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(watcher.added.size(), 1u);
    EXPECT_EQ(watcher.added[0].parentId, s.splitList->id());
    EXPECT_EQ(watcher.added[0].childId, item->id());
    EXPECT_EQ(watcher.added[0].name, "00000003");
    EXPECT_TRUE(writer.added.empty());
    EXPECT_TRUE(single.added.empty()); // not inherited: no entry on the item
    // Depths grow by one per level.
    CTreeNode* mode = item->child("View")->child("PictureMode");
    ASSERT_EQ(mode->observerEntries().size(), 2u);
    // Counted from the list at 0: item 1, View 2, PictureMode 3.
    EXPECT_EQ(mode->observerEntries()[0].depth, 3);
    // Making the item queued changes of its own; they are delivered and forgotten first, so that
    // what follows comes from mode alone.
    s.tree.flushChanges();
    watcher.deliveries.clear();
    mode->setIntNotify(2);
    s.tree.flushChanges();
    EXPECT_EQ(watcher.allDelivered(), (std::vector<int32_t>{mode->id()}));
    EXPECT_TRUE(single.deliveries.empty() || single.allDelivered() == std::vector<int32_t>{s.splitList->id()});
    s.tree.removeAllInterfaces();
}

// detachFromSubtree takes the observer off the node and everything below it, but lists just the
// descendants, not SplitList itself. The entry on Value lies outside, so the observer stays listed
// at the tree.
TEST(TreeObserver, DetachFromSubtreeListsTheWatchedDescendants)
{
    SampleTree s;
    s.tree.setRemoteIdMode(true, 1);
    CTreeNode* item = s.tree.createChild(s.splitList, "0");
    RecordingObserver o;
    // Three watched descendants of SplitList: the item, its Command, its View.
    s.tree.attachObserver(s.splitList, &o, false, nullptr, "o");
    s.tree.attachObserver(item, &o, false, nullptr, "o");
    s.tree.attachObserver(item->child("Command"), &o, false, nullptr, "o");
    s.tree.attachObserver(item->child("View"), &o, false, nullptr, "o");
    s.tree.attachObserver(s.value, &o, false, nullptr, "o");
    // The 42 must be gone afterwards: the ids are filled anew and not appended, unlike the node
    // vector of addObserver.
    std::vector<int64_t> ids{42};
    s.tree.detachFromSubtree(s.splitList, &o, &ids);
    EXPECT_EQ(ids, (std::vector<int64_t>{item->remoteId(), item->child("Command")->remoteId(),
                                         item->child("View")->remoteId()}));
    EXPECT_FALSE(s.splitList->hasObserver(&o));
    EXPECT_TRUE(s.value->hasObserver(&o));
    EXPECT_TRUE(s.tree.isInterface(&o));
    // removeInterface collects over the whole tree.
    s.tree.attachObserver(item, &o, true, nullptr, "o");
    s.tree.removeInterface(&o, &ids);
    EXPECT_EQ(ids.size(), 1u + 4u); // Value, and the item's four nodes
    EXPECT_FALSE(s.tree.isInterface(&o));
}

// The depth of the given entry counts for the start node and grows by one per level: Runtime 0,
// SplitList 1, item 2, View 3, PictureMode 4. The plain entry, with mode 0 and no inheriting,
// carries its 5 unchanged down to PictureMode.
TEST(TreeObserver, RecursiveAttachWithModeCountsDepths)
{
    SampleTree s;
    CTreeNode* item = s.tree.createChild(s.splitList, "0");
    RecordingObserver net, plain;
    CTreeObserverEntry e{&net, 2, s.runtime->id(), 0, true};
    std::vector<CTreeNode*> nodes;
    s.tree.addInterfaceRecursive(s.runtime, e, &nodes, "net");
    EXPECT_EQ(nodes.size(), 7u);
    EXPECT_EQ(s.runtime->observerEntries()[0].depth, 0);
    EXPECT_EQ(s.splitList->observerEntries()[0].depth, 1);
    EXPECT_EQ(item->child("View")->child("PictureMode")->observerEntries()[0].depth, 4);
    EXPECT_EQ(item->observerEntries()[0].rootId, s.runtime->id());
    CTreeObserverEntry p{&plain, 0, 0, 5, false};
    s.tree.addInterfaceRecursive(s.runtime, p, nullptr, "plain");
    EXPECT_EQ(item->child("View")->child("PictureMode")->observerEntries()[1].depth, 5);
    // inheriting all entries, not only the inheriting ones
    CTreeNode* loose = s.tree.newNode(TreeKind::eInteger, "loose");
    s.runtime->addChild(loose);
    // Taken from the parent, one level further down: the plain entry's 5 becomes 6.
    s.tree.inheritObserverEntries(loose, true);
    ASSERT_EQ(loose->observerEntries().size(), 2u);
    EXPECT_EQ(loose->observerEntries()[1].depth, 6);
    s.tree.removeAllInterfaces();
}

// Command and PictureMode are not removed themselves but go with the item above them, so the nodes
// below a deleted one have to leave the queues too. The list stays queued once, although the
// making and the removal of the item both changed it.
TEST(TreeObserver, DeletedNodesLeaveTheQueues)
{
    SampleTree s;
    RecordingObserver o;
    s.tree.attachObserver(s.splitList, &o, true, nullptr, "o");
    CTreeNode* item = s.tree.createChild(s.splitList, "0");
    item->child("Command")->setIntNotify(5);
    item->child("View")->child("PictureMode")->setIntNotify(1);
    ASSERT_EQ(o.pending().size(), 3u); // the list, Command, PictureMode
    ASSERT_TRUE(s.splitList->removeChild(item));
    EXPECT_EQ(o.pending(), (std::vector<CTreeNode*>{s.splitList}));
    s.tree.flushChanges(); // would touch freed nodes otherwise
    EXPECT_EQ(o.allDelivered(), (std::vector<int32_t>{s.splitList->id()}));
    s.tree.removeInterface(&o);
}

// An observer that ends while attached takes itself off the tree and leaves one trace line. With a
// child made after the attach and a change still queued, inherited entries and a filled queue are
// part of that.
TEST(TreeObserver, ObserverDestroyedWhileAttachedIsDetached)
{
    SampleTree s;
    TraceLines trace(s.tree);
    {
        RecordingObserver o;
        s.tree.attachObserver(s.root, &o, true, nullptr, "careless");
        s.tree.createChild(s.splitList, "0");
        s.value->setIntNotify(2);
    }
    EXPECT_EQ(trace.count("destroyed while attached"), 1);
    EXPECT_EQ(s.tree.interfaceCount(), 0u);
    s.tree.walkWith(s.root, true, [](CTreeNode* n) {
        EXPECT_TRUE(n->observerEntries().empty()) << n->name().c_str();
        return true;
    });
    s.value->setIntNotify(3);
    s.tree.flushChanges();
    // One detached properly says nothing more.
    {
        RecordingObserver tidy;
        s.tree.attachObserver(s.value, &tidy, false, nullptr, "tidy");
        s.tree.removeInterface(&tidy);
    }
    EXPECT_EQ(trace.count("destroyed while attached"), 1);
}

// Observers on the tree in each way one can watch it, detached one at a time
// (removeInterface), in lists (removeInterfaces) or all at once
// (removeAllInterfaces): a detached one
// keeps no entry on any node (templates and nodes outside the tree
// included), its queue is empty and it is never called again; the others
// keep theirs until their turn.
TEST(TreeObserver, DetachedObserversKeepNoEntryAndAreNeverCalledAgain)
{
    // One way of watching, with the text that names it when a check fails. In each round the
    // observer at index i belongs to row i; `loose` is a node outside the tree, for the row that
    // watches such a one.
    struct Watch {
        const char* what;
        std::function<void(SampleTree&, CTreeNode* loose, CTreeObserver*)> attach;
    };
    const Watch watches[] = {
        {"the whole tree", [](SampleTree& s, CTreeNode*, CTreeObserver* o) {
             s.tree.attachObserver(s.root, o, true, nullptr, "root");
         }},
        {"one value", [](SampleTree& s, CTreeNode*, CTreeObserver* o) {
             s.tree.attachObserver(s.value, o, false, nullptr, "value");
         }},
        {"a list and its items", [](SampleTree& s, CTreeNode*, CTreeObserver* o) {
             s.tree.attachObserver(s.splitList, o, true, nullptr, "list");
         }},
        {"a template", [](SampleTree& s, CTreeNode*, CTreeObserver* o) {
             s.tree.attachObserver(s.userList->getTemplate(), o, true, nullptr, "template");
         }},
        {"a node outside the tree", [](SampleTree& s, CTreeNode* loose, CTreeObserver* o) {
             s.tree.attachObserver(loose, o, false, nullptr, "loose");
         }},
        {"depths of the node client", [](SampleTree& s, CTreeNode*, CTreeObserver* o) {
             s.tree.addInterfaceRecursive(s.runtime, CTreeObserverEntry{o, 2, s.runtime->id(), 0, true}, nullptr,
                                          "net");
         }},
        // Entries outside the subtree it was attached at.
        {"entries copied elsewhere", [](SampleTree& s, CTreeNode*, CTreeObserver* o) {
             s.tree.attachObserver(s.value, o, false, nullptr, "copied");
             // Name does not lie below Value, where the observer was attached. A detach that
             // looked at the attach point alone would leave this entry behind.
             s.programm->child("Name")->copyObserverEntries(s.value, 0);
         }},
        // Points inside one another, and one whose node is gone.
        {"nested and deleted points", [](SampleTree& s, CTreeNode*, CTreeObserver* o) {
             // The node is deleted while it is a watch point, so the later detach must not go to
             // it any more. The two attaches after that overlap, as Security lies below programm.
             CTreeNode* gone = s.tree.createChild(s.userList, "gone");
             s.tree.attachObserver(gone, o, true, nullptr, "gone");
             ASSERT_TRUE(s.userList->removeChild(gone));
             s.tree.attachObserver(s.programm, o, true, nullptr, "outer");
             s.tree.attachObserver(s.programm->child("Security"), o, false, nullptr, "inner");
         }},
    };
    constexpr size_t kWatches = std::size(watches);
    enum class Detach { OneAtATime, Listed, All };
    for (const Detach how : {Detach::OneAtATime, Detach::Listed, Detach::All}) {
        SCOPED_TRACE(how == Detach::OneAtATime ? "one at a time" : how == Detach::Listed ? "listed" : "all at once");
        SampleTree s;
        CTreeNode* item = s.tree.createChild(s.splitList, "0");
        CTreeNode* loose = s.tree.newNode(TreeKind::eInteger, "loose");
        RecordingObserver observers[kWatches];
        for (size_t i = 0; i < kWatches; ++i)
            watches[i].attach(s, loose, &observers[i]);
        // What the attaching itself told (an item made and deleted) is not looked at.
        for (RecordingObserver& o : observers) {
            o.added.clear();
            o.removed.clear();
        }
        std::vector<CTreeNode*> nodes{loose};
        // The templates are walked from their own top nodes as well. A node met twice would do no
        // harm, as the counts are compared with 0 alone.
        for (CTreeNode* start : {s.root, s.userList->getTemplate(), s.splitList->getTemplate()})
            s.tree.walkWith(start, true, [&nodes](CTreeNode* n) {
                nodes.push_back(n);
                return true;
            });
        auto entriesOf = [&nodes](const CTreeObserver* o) {
            return std::count_if(nodes.begin(), nodes.end(), [o](CTreeNode* n) { return n->hasObserver(o); });
        };
        // Changes queued, not yet told.
        s.value->setIntNotify(6);
        loose->setIntNotify(1);
        s.userList->getTemplate()->child("Password")->setTextNotify("x");
        // Without an entry to begin with, the count of 0 after the detach would prove nothing.
        for (size_t i = 0; i < kWatches; ++i)
            ASSERT_GT(entriesOf(&observers[i]), 0) << watches[i].what;

        // Those of the watches not yet detached keep every entry.
        auto othersKeepTheirs = [&](const std::vector<size_t>& detached) {
            for (size_t j = 0; j < kWatches; ++j)
                if (std::find(detached.begin(), detached.end(), j) == detached.end()) {
                    EXPECT_GT(entriesOf(&observers[j]), 0) << watches[j].what;
                    EXPECT_TRUE(s.tree.isInterface(&observers[j])) << watches[j].what;
                }
        };
        if (how == Detach::All) {
            s.tree.removeAllInterfaces();
        } else if (how == Detach::Listed) {
            // Every second one (one listed twice, a null among them), then the rest.
            s.tree.removeInterfaces(
                {&observers[0], nullptr, &observers[2], &observers[4], &observers[0], &observers[6]});
            othersKeepTheirs({0, 2, 4, 6});
            // Both lists together name the indexes 0 to 7. A watch added to the table has to be
            // added here too, else it stays attached and the checks below fail.
            s.tree.removeInterfaces({&observers[5], &observers[3], &observers[1], &observers[7]});
        } else {
            std::vector<size_t> detached;
            for (size_t i = 0; i < kWatches; ++i) {
                s.tree.removeInterface(&observers[i]);
                detached.push_back(i);
                // Checked after each step, so an entry lost for an observer still attached is seen
                // at the detach that caused it.
                othersKeepTheirs(detached);
            }
        }
        for (size_t i = 0; i < kWatches; ++i) {
            EXPECT_EQ(entriesOf(&observers[i]), 0) << watches[i].what;
            EXPECT_FALSE(s.tree.isInterface(&observers[i])) << watches[i].what;
            EXPECT_TRUE(observers[i].pending().empty()) << watches[i].what;
        }
        // Changes, a new item and a deleted one afterwards: nobody is told.
        s.value->setIntNotify(7);
        loose->setIntNotify(2);
        item->child("Command")->setIntNotify(1);
        // New items inherit what their list carries, so an entry left on a list would show itself
        // here by a call to its observer.
        s.tree.createChild(s.splitList, "1")->child("View")->child("PictureMode")->setIntNotify(3);
        s.tree.createChild(s.userList, "admin")->child("Password")->setTextNotify("y");
        ASSERT_TRUE(s.splitList->removeChild(item));
        s.tree.flushChanges();
        for (size_t i = 0; i < kWatches; ++i) {
            EXPECT_TRUE(observers[i].deliveries.empty()) << watches[i].what;
            EXPECT_TRUE(observers[i].added.empty()) << watches[i].what;
            EXPECT_TRUE(observers[i].removed.empty()) << watches[i].what;
        }
        delete loose;
    }
}

// A detach looks at the subtrees the observers were attached at, not at a
// large list elsewhere in the tree; one attached again after its detach is
// detached as well.
TEST(TreeObserver, DetachWalksOnlyTheWatchedSubtrees)
{
    // The 2000 users make the tree large, so that a detach over the whole of it would go far
    // beyond the 20 visits allowed below.
    SampleTree s;
    for (int i = 0; i < 2000; ++i)
        ASSERT_NE(s.tree.createChild(s.userList, std::to_string(i).c_str()), nullptr);
    const struct {
        const char* what;
        std::function<void(SampleTree&, std::vector<CTreeObserver*>&)> detach;
    } cases[] = {
        {"one at a time",
         [](SampleTree& s, std::vector<CTreeObserver*>& o) {
             for (CTreeObserver* one : o)
                 s.tree.removeInterface(one);
         }},
        {"listed", [](SampleTree& s, std::vector<CTreeObserver*>& o) { s.tree.removeInterfaces(o); }},
        {"all", [](SampleTree& s, std::vector<CTreeObserver*>&) { s.tree.removeAllInterfaces(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 2; ++round) {
            RecordingObserver value, list;
            s.tree.attachObserver(s.value, &value, false, nullptr, "value");
            s.tree.attachObserver(s.splitList, &list, true, nullptr, "list");
            s.tree.createChild(s.splitList, "item");
            std::vector<CTreeObserver*> observers{&value, &list};
            const uint64_t before = s.tree.detachVisits();
            c.detach(s, observers);
            // Six nodes are watched: Value, SplitList and the four of the item. The limit leaves
            // some room above that but none for the users. The counter runs on from case to case,
            // hence the difference.
            EXPECT_LE(s.tree.detachVisits() - before, 20u);
            EXPECT_FALSE(s.value->hasObserver(&value));
            EXPECT_FALSE(s.splitList->child("item")->child("View")->hasObserver(&list));
            EXPECT_FALSE(s.tree.isInterface(&value));
            ASSERT_TRUE(s.splitList->removeChildByName("item"));
        }
    }
}

// Observer a is served first and takes itself and b off the tree from inside its own call. The
// flush has to cope with its list shrinking: b is passed over, c still gets its turn, and the mark
// is cleared at the end.
TEST(TreeObserver, ObserverMayDetachItselfDuringDelivery)
{
    SampleTree s;
    RecordingObserver a, b, c;
    a.onValues = [&](RecordingObserver& self) {
        s.tree.removeInterface(&self);
        s.tree.removeInterface(&b);
    };
    s.tree.attachObserver(s.root, &a, true, nullptr, "a");
    s.tree.attachObserver(s.root, &b, true, nullptr, "b");
    s.tree.attachObserver(s.root, &c, true, nullptr, "c");
    s.value->setIntNotify(1);
    s.tree.flushChanges();
    EXPECT_EQ(a.deliveries.size(), 1u);
    EXPECT_TRUE(b.deliveries.empty());
    EXPECT_EQ(c.deliveries.size(), 1u);
    EXPECT_FALSE(s.value->hasFlags(CTreeNode::kChanged));
    s.tree.removeAllInterfaces();
}

// However many nodes changed, a flush posts one message to the window, with both parameters 0: it
// says that something changed, not what. The expected 0x405 is kWmUser, 0x400, plus 5.
TEST(TreeWindowObserver, PostsOneMessagePerFlush)
{
    SampleTree s;
    PostRecorder posts;
    CTreeWindowObserver w;
    w.setTarget(77, ox::kWmUser + 5);
    s.tree.attachObserver(s.root, &w, true, nullptr, "window");
    s.value->setIntNotify(1);
    s.programm->child("Name")->setTextNotify("n");
    s.tree.createChild(s.splitList, "0");
    s.tree.flushChanges();
    ASSERT_EQ(posts.count(), 1u);
    EXPECT_EQ(posts.posts[0].window, 77u);
    EXPECT_EQ(posts.posts[0].message, 0x405u);
    EXPECT_EQ(posts.posts[0].wParam, 0u);
    EXPECT_EQ(posts.posts[0].lParam, 0);
    s.tree.flushChanges();
    EXPECT_EQ(posts.count(), 1u);
    // A window observer may be called directly; no window, no post.
    w.setTarget(0, ox::kWmUser + 6);
    w.valuesChanged();
    EXPECT_EQ(posts.count(), 1u);
    s.tree.removeInterface(&w);
}

}  // namespace tree_observer_test
