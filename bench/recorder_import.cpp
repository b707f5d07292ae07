// Writing an import of new recorders into the recorder list of the
// program's settings tree (ApplyImportChanges), 5,000 and 20,000 records
// into a list of ten; and the whole import as the dialog runs it: reading
// the text, comparing it with the list, writing in slices. The reference is the part no writing can skip: a copy
// of the list's item template for each record, made in the same tree but
// kept out of the list.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "dialogs/config/RecorderImportData.h"
#include "platform/kernel/Mutex.h"

namespace {

std::unique_ptr<CDataTree> treeWithTenRecorders()
{
    auto tree = std::make_unique<CDataTree>();
    ox::loadBuiltInTreeScript(*tree);
    oxp::ScopedLock<CDataTree> lock(*tree);
    for (int i = 0; i < 10; ++i) {
        CTreeNode* entry = ox::createRecorderEntry(*tree);
        entry->child("Name")->setText(("R" + std::to_string(i)).c_str());
        entry->child("IP")->setText(("10.0.1." + std::to_string(i)).c_str());
    }
    return tree;
}

std::string importText(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "Anlage " + std::to_string(i) + ";10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                ";0;pw\n";
    return text;
}

// The merged list as the dialog hands it to the writing step.
ox::ImportList mergedImport(CDataTree& tree, int count)
{
    ox::ImportList list;
    ox::ReadImportTextFile(list, importText(count), ox::eRI_Add);
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        ox::AddTreeEntries(list, findNodeByPath(tree.root(), "Programm/RecorderList"), false);
    }
    ox::ImportCounters counters;
    ox::DiffImportRecords(list, counters, true, false);
    return list;
}

void BM_Import_WriteNewRecorders(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = treeWithTenRecorders();
        const ox::ImportList list = mergedImport(*tree, count);
        state.ResumeTiming();
        ox::ApplyImportChanges(*tree, list, true, {}, false);
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Import_WriteNewRecorders)->Arg(5000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Import_ReadAndWriteNewRecorders(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string text = importText(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = treeWithTenRecorders();
        state.ResumeTiming();
        ox::ImportList list;
        ox::ReadImportTextFile(list, text, ox::eRI_Add);
        {
            oxp::ScopedLock<CDataTree> lock(*tree);
            ox::AddTreeEntries(list, findNodeByPath(tree->root(), "Programm/RecorderList"), false);
        }
        ox::ImportCounters counters;
        ox::DiffImportRecords(list, counters, true, false);
        ox::ApplyImportChanges(*tree, list, true, {}, false, [](size_t, size_t) {});
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Import_ReadAndWriteNewRecorders)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Reference_CopyItemTemplates(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = treeWithTenRecorders();
        std::vector<std::unique_ptr<CTreeNode>> copies;
        copies.reserve(static_cast<size_t>(count));
        tree->lock();
        const CTreeNode* item = findNodeByPath(tree->root(), "Programm/RecorderList")->getTemplate();
        const int32_t firstId = tree->nextId();
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            copies.emplace_back(tree->newNode(TreeKind::eFolder, CRefString("00000000")));
            tree->cloneTemplate(item, copies.back().get());
        }
        state.PauseTiming();
        state.counters["nodes_per_item"] = static_cast<double>(tree->nextId() - firstId) / count;
        copies.clear();
        tree->unlock();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Reference_CopyItemTemplates)->Arg(5000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
