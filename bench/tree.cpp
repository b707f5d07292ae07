// Settings-tree load: 33 splits, each writing 25 values per second, watched
// by three observers (a window observer on the split list, a network-client
// style observer on the whole tree copying every changed value, and a split
// thread's observer on one split). Measured: lock-hold time per write, the
// cost of delivery, and a paced real-time run of the whole load. The
// reference is a write of one integer under a plain std::mutex.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeValues.h"
#include "core/services/WindowPoster.h"
#include "platform/kernel/Mutex.h"

namespace {

constexpr int kSplits = 33;
constexpr int kWritesPerSecond = 25;
constexpr int kValuesPerSplit = 24;

using Clock = std::chrono::steady_clock;

class CountingPoster : public ox::IWindowPoster {
public:
    void post(ox::WindowHandle, uint32_t, uint64_t, int64_t) override { posts.fetch_add(1); }
    std::atomic<long> posts{0};
};

// Copies every changed value, as the network client builds its message.
class CopyingObserver : public CTreeObserver {
public:
    void valuesChanged() override
    {
        buffer.clear();
        for (CTreeNode* n : pending()) {
            const size_t at = buffer.size();
            buffer.resize(at + static_cast<size_t>(n->valueLength()) + 8);
            const int64_t id = n->remoteId();
            std::memcpy(buffer.data() + at, &id, 8);
            n->getRaw(buffer.data() + at + 8);
        }
        ++deliveries;
    }
    std::vector<uint8_t> buffer;
    long deliveries = 0;
};

// Reads the integers it is told of, as a split's worker thread does.
class ReadingObserver : public CTreeObserver {
public:
    void valuesChanged() override
    {
        for (CTreeNode* n : pending())
            sum += ox::intOf(n);
    }
    long sum = 0;
};

struct LoadTree {
    CDataTree tree;
    CountingPoster poster;
    CTreeWindowObserver window;
    CopyingObserver net;
    ReadingObserver split;
    CTreeNode* splitList = nullptr;
    std::vector<std::vector<CTreeNode*>> values; // per split

    explicit LoadTree(bool observed)
    {
        oxp::ScopedLock<CDataTree> g(tree);
        tree.setRemoteIdMode(true, -1);
        CTreeNode* root = tree.newNode(TreeKind::eFolder, "Root");
        tree.setRoot(root);
        CTreeNode* runtime = tree.newNode(TreeKind::eFolder, "Runtime");
        root->addChild(runtime);
        splitList = tree.newNode(TreeKind::eFolder, "SplitList");
        runtime->addChild(splitList);
        CTreeNode* tmpl = tree.newNode(TreeKind::eFolder, "TEMPLATE");
        tmpl->setParent(splitList);
        splitList->setTemplate(tmpl);
        CTreeNode* view = tree.newNode(TreeKind::eFolder, "View");
        tmpl->addChild(view);
        char name[32];
        for (int i = 0; i < kValuesPerSplit; ++i) {
            std::snprintf(name, sizeof name, "Value%02d", i);
            CTreeNode* v = tree.newNode(TreeKind::eInteger, name);
            v->setInt(0);
            (i % 2 ? view : tmpl)->addChild(v);
        }
        // Configuration nodes nobody writes, so the tree has a real size.
        CTreeNode* programm = tree.newNode(TreeKind::eFolder, "Programm");
        root->addChild(programm);
        for (int i = 0; i < 400; ++i) {
            std::snprintf(name, sizeof name, "Setting%03d", i);
            CTreeNode* v = tree.newNode(TreeKind::eString, name);
            v->setText("default");
            programm->addChild(v);
        }
        values.resize(kSplits);
        for (int s = 0; s < kSplits; ++s) {
            CTreeNode* item = tree.createNumberedChild(splitList, s);
            tree.walkWith(item, false, [&](CTreeNode* n) {
                if (!n->isFolder())
                    values[static_cast<size_t>(s)].push_back(n);
                return true;
            });
        }
        if (observed) {
            window.setTarget(1, ox::kWmUser + 5);
            tree.attachObserver(splitList, &window, true, nullptr, "window");
            tree.attachObserver(root, &net, true, nullptr, "net");
            tree.attachObserver(splitList->childAt(0), &split, true, nullptr, "split");
        }
        ox::setWindowPoster(&poster);
    }
    ~LoadTree()
    {
        ox::setWindowPoster(nullptr);
        oxp::ScopedLock<CDataTree> g(tree);
        tree.removeAllInterfaces();
    }
};

void BM_Reference_PlainMutexWrite(benchmark::State& state)
{
    std::mutex m; // guards map
    std::unordered_map<int, int> map;
    for (int i = 0; i < kSplits * kValuesPerSplit; ++i)
        map[i] = 0;
    int i = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(m);
        map[i % (kSplits * kValuesPerSplit)] = i;
        ++i;
    }
}
BENCHMARK(BM_Reference_PlainMutexWrite);

void BM_Tree_WriteUnobserved(benchmark::State& state)
{
    LoadTree t(false);
    int i = 0;
    for (auto _ : state) {
        t.tree.lock();
        t.values[static_cast<size_t>(i % kSplits)][static_cast<size_t>(i % kValuesPerSplit)]->setInt(i);
        t.tree.unlock();
        ++i;
    }
}
BENCHMARK(BM_Tree_WriteUnobserved);

// Lock-hold time of one write that queues its node at the three observers,
// delivered by the writer right away.
void BM_Tree_WriteNotifyFlush(benchmark::State& state)
{
    LoadTree t(true);
    int i = 0;
    for (auto _ : state) {
        t.tree.lock();
        t.values[static_cast<size_t>(i % kSplits)][static_cast<size_t>(i % kValuesPerSplit)]->setIntNotify(i);
        t.tree.flushChanges();
        t.tree.unlock();
        ++i;
    }
    state.counters["posts"] = static_cast<double>(t.poster.posts.load());
}
BENCHMARK(BM_Tree_WriteNotifyFlush);

// Delivery of one second of the load (33 x 25 writes) in one flush.
void BM_Tree_DeliverOneSecondOfLoad(benchmark::State& state)
{
    LoadTree t(true);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.tree.lock();
        for (int s = 0; s < kSplits; ++s)
            for (int k = 0; k < kWritesPerSecond; ++k)
                t.values[static_cast<size_t>(s)][static_cast<size_t>(k % kValuesPerSplit)]->setIntNotify(++i);
        state.ResumeTiming();
        t.tree.flushChanges();
        state.PauseTiming();
        t.tree.unlock();
        state.ResumeTiming();
    }
    state.counters["nodesPerFlush"] = static_cast<double>(t.net.buffer.size()) / 12.0;
}
BENCHMARK(BM_Tree_DeliverOneSecondOfLoad);

// The whole load in real time: 33 writer threads, each writing one value and
// delivering 25 times per second, and a window thread that reads its split
// values whenever a post arrived. Reports hold and wait times per write.
void BM_Tree_PacedLoad(benchmark::State& state)
{
    const auto duration = std::chrono::milliseconds(state.range(0));
    for (auto _ : state) {
        LoadTree t(true);
        std::atomic<bool> stop{false};
        std::atomic<long long> holdNs{0}, maxHoldNs{0}, waitNs{0}, writes{0};
        std::vector<std::thread> writers;
        for (int s = 0; s < kSplits; ++s) {
            writers.emplace_back([&, s] {
                auto next = Clock::now();
                int k = 0;
                while (!stop.load()) {
                    const auto asked = Clock::now();
                    t.tree.lock();
                    const auto got = Clock::now();
                    t.values[static_cast<size_t>(s)][static_cast<size_t>(k % kValuesPerSplit)]->setIntNotify(k);
                    t.tree.flushChanges();
                    const auto done = Clock::now();
                    t.tree.unlock();
                    const long long hold = std::chrono::duration_cast<std::chrono::nanoseconds>(done - got).count();
                    holdNs += hold;
                    waitNs += std::chrono::duration_cast<std::chrono::nanoseconds>(got - asked).count();
                    long long seen = maxHoldNs.load();
                    while (hold > seen && !maxHoldNs.compare_exchange_weak(seen, hold)) {
                    }
                    ++writes;
                    ++k;
                    next += std::chrono::microseconds(1000000 / kWritesPerSecond);
                    std::this_thread::sleep_until(next);
                }
            });
        }
        std::thread gui([&] {
            long handled = 0;
            long sum = 0;
            while (!stop.load()) {
                const long posted = t.poster.posts.load();
                if (posted != handled) {
                    handled = posted;
                    oxp::ScopedLock<CDataTree> g(t.tree);
                    for (const auto& split : t.values)
                        for (CTreeNode* n : split)
                            sum += ox::intOf(n);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            benchmark::DoNotOptimize(sum);
        });
        std::this_thread::sleep_for(duration);
        stop = true;
        for (auto& w : writers)
            w.join();
        gui.join();
        const double n = static_cast<double>(writes.load());
        state.counters["writes"] = n;
        state.counters["holdNsPerWrite"] = n ? static_cast<double>(holdNs.load()) / n : 0;
        state.counters["maxHoldNs"] = static_cast<double>(maxHoldNs.load());
        state.counters["waitNsPerWrite"] = n ? static_cast<double>(waitNs.load()) / n : 0;
        state.counters["posts"] = static_cast<double>(t.poster.posts.load());
    }
}
BENCHMARK(BM_Tree_PacedLoad)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
