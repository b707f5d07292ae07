// Eight threads share one tree: writers, readers, observers coming and going,
// list items created and deleted, snapshots restored. Run under TSan to check
// the lock discipline; the observers check that every node they are handed
// is alive.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "TreeTestSupport.h"
#include "platform/kernel/Mutex.h"

namespace tree_stress_test {

using namespace treetest;

namespace {

using Guard = oxp::ScopedLock<CDataTree>;

// Counts what it finds wrong instead of asserting, since its call-backs may run on another thread;
// the test reads the count after the join.
class CheckingObserver : public CTreeObserver {
public:
    CheckingObserver(CDataTree& tree, std::atomic<int>& errors) : m_tree(tree), m_errors(errors) {}
    void valuesChanged() override
    {
        if (!m_tree.heldByCurrentThread())
            ++m_errors;
        // During a delivery a queued node must still be found by its id at the same address and
        // still carry kChanged. A node deleted while queued would fail the lookup.
        for (CTreeNode* n : pending())
            if (m_tree.findById(n->id()) != n || !n->hasFlags(CTreeNode::kChanged))
                ++m_errors;
        ++deliveries;
    }
    void childAdded(int32_t, int32_t childId, const char*) override
    {
        if (!m_tree.findById(childId))
            ++m_errors;
    }
    bool nodeRemoved(int32_t id) override
    {
        // The call has to come while the id still resolves, so before the node leaves the tree's
        // lookup.
        if (!m_tree.findById(id))
            ++m_errors;
        return true;
    }
    int deliveries = 0; // guarded by the tree lock

private:
    CDataTree& m_tree;
    std::atomic<int>& m_errors;
};

} // namespace

TEST(TreeStress, EightThreadsShareOneTree)
{
    constexpr int kRounds = 1500;
    SampleTree s;
    CDataTree& tree = s.tree;
    PostRecorder posts;
    std::atomic<int> errors{0};
    std::atomic<long> reads{0};

    CheckingObserver fixed(tree, errors);
    CTreeWindowObserver window;
    window.setTarget(1, ox::kWmUser + 5);
    {
        Guard g(tree);
        tree.setRemoteIdMode(true, 3);
        // The eight items must exist before the threads start, since the writers pick theirs by
        // index modulo 8.
        for (int i = 0; i < 8; ++i)
            tree.createNumberedChild(s.splitList, i);
        tree.attachObserver(s.root, &fixed, true, nullptr, "fixed");
        tree.attachObserver(s.splitList, &window, true, nullptr, "window");
    }

    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                Guard g(tree);
                // In equal rounds the writers work on neighbouring items: for i = 7 they take 7, 0
                // and 1.
                CTreeNode* item = s.splitList->childAt((i + w) % 8);
                if (!item)
                    continue; // the churner's items come and go, the first eight stay
                item->child("Command")->setIntNotify(i);
                item->child("View")->child("PictureMode")->setIntNotify(w);
                // Two rounds of three leave their changes queued when the lock is released, so
                // another thread's flush may deliver them.
                if (i % 3 == 0)
                    tree.flushChanges();
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Guard g(tree);
                long sum = 0;
                tree.walkWith(s.root, true, [&](CTreeNode* n) {
                    sum += n->isFolder() ? n->childCount() : n->getInt();
                    return true;
                });
                CTreeNode* list = tree.resolvePath(nullptr, "Runtime/SplitList");
                if (list != s.splitList || !tree.findById(list->id()))
                    ++errors;
                reads += sum != 0 ? 1 : 0;
            }
        });
    }
    threads.emplace_back([&] {
        // Observers come and go; each is detached before it is destroyed,
        // since another thread may be delivering to it until then.
        for (int i = 0; i < kRounds / 3; ++i) {
            // Even rounds attach at Runtime and detach with everything else, odd rounds attach at
            // SplitList and detach alone.
            auto o = std::make_unique<CheckingObserver>(tree, errors);
            {
                Guard g(tree);
                tree.attachObserver(i % 2 ? s.splitList : s.runtime, o.get(), true, nullptr, "passing");
            }
            // Lets other threads take the lock while the passing observer is attached.
            std::this_thread::yield();
            {
                Guard g(tree);
                std::vector<int64_t> ids;
                if (i % 2) {
                    tree.removeInterface(o.get(), &ids);
                } else {
                    // This drops the two lasting observers as well. They go back on under the same
                    // lock, so no other thread sees the tree without them and the final count of 2
                    // holds.
                    tree.removeAllInterfaces();
                    tree.attachObserver(s.root, &fixed, true, nullptr, "fixed");
                    tree.attachObserver(s.splitList, &window, true, nullptr, "window");
                }
            }
            o.reset();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            Guard g(tree);
            // Created and removed within one hold of the lock, so the list is back at eight items
            // when the next thread gets in.
            CTreeNode* item = tree.createNumberedChild(s.splitList, 100);
            if (!item) {
                ++errors;
                continue;
            }
            item->child("Command")->setIntNotify(7);
            // Odd rounds deliver the change while the item lives. Even rounds delete it with the
            // change unflushed, and a later flush must not hand out the dead node.
            if (i % 2)
                tree.flushChanges();
            if (!s.splitList->removeChild(item))
                ++errors;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 3; ++i) {
            Guard g(tree);
            // UserList lies below Programm, so the restore must take "temp" out again. The pointer
            // s.userList is read afterwards and relies on that node outliving the restore.
            tree.snapshot(s.programm);
            tree.createChild(s.userList, "temp")->child("Password")->setTextNotify("x");
            tree.restore(s.programm);
            if (s.userList->childCount() != 0)
                ++errors;
        }
    });
    ASSERT_EQ(threads.size(), 8u);
    for (auto& t : threads)
        t.join();

    // The lock is needed even after the join, because flushing and the delivery count depend on
    // it.
    Guard g(tree);
    tree.flushChanges();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_GT(fixed.deliveries, 0);
    EXPECT_GT(posts.count(), 0u);
    EXPECT_EQ(s.splitList->childCount(), 8);
    EXPECT_EQ(tree.interfaceCount(), 2u);
    // Both observers are declared after the tree and destroyed before it, so they are detached
    // first.
    tree.removeAllInterfaces();
}

}  // namespace tree_stress_test
