// Writing an import of new recorders into the recorder list of the
// program's settings tree (ApplyImportChanges), 5,000 and 20,000 records
// into a list of ten; and the whole import as the dialog runs it: reading
// the text, comparing it with the list, writing in slices, saving the
// settings file. The reference is the part no writing can skip: a copy
// of the list's item template for each record, made in the same tree but
// kept out of the list.
//
// Figures, 20,000 records, pinned to one core, best of five, on 8 cores
// shared at load 7 to 12: the writing's processor time per 1,000 records
// 83.8 ms with the item template copied node by node, 46.4 and 56.7 ms
// (two sets of five) with it read once and copied in one go
// (CDataTree::TemplateCopy); its instructions (callgrind, 5,000 records)
// 127,000 a record before, 76,000 after. The saved file is byte for byte
// the same (saved_file CRC-32 ef914017 both times).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/data/Crc.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "dialogs/config/RecorderImportData.h"
#include "platform/kernel/Mutex.h"
#include "support/TestSupport.h"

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

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of the calling thread: the work itself, whatever else
// the machine runs.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double crcOfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return CCrc32().compute(bytes.data(), bytes.size());
}

// The calling thread's time in the kernel (page faults above all) and its
// page faults so far.
struct KernelShare {
    double sysMs = 0;
    double faults = 0;
    static KernelShare now()
    {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return {static_cast<double>(u.ru_stime.tv_sec) * 1e3 + static_cast<double>(u.ru_stime.tv_usec) / 1e3,
                static_cast<double>(u.ru_minflt + u.ru_majflt)};
    }
};

// As the dialog runs it and the program saves it: the text read and
// merged in slices, the question's estimate, the writing in slices (the
// window's events between them all), then the settings file written.
// Counters: the longest time the window would wait (one slice of the
// reading or of the writing), the whole reading and merging, the writing,
// the resident memory each new record took; the *_cpu_ms ones the
// processor time of the same steps, which the machine's other work does not
// lengthen; write_*_per_1000 the writing's per 1,000 records.
void BM_Import_DialogToSavedList(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string text = importText(count);
    const std::string file = "/tmp/oxlen-bench-import-" + std::to_string(getpid()) + ".bin";
    double longestWaitMs = 0;
    double bytesPerRecord = 0;
    double readingMs = 0;
    double firstSliceMs = 0; // with the id table sized for the import
    double laterSliceMs = 0;
    double readSliceMs = 0; // the longest slice of the reading and merging
    double readCpuMs = 0, readSliceCpuMs = 0, writeCpuMs = 0, saveCpuMs = 0, firstSliceCpuMs = 0, laterSliceCpuMs = 0;
    double writeMs = 0;
    double writeSysMs = 0, writeFaults = 0;
    double savedCrc = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = treeWithTenRecorders();
        const int64_t before = oxtest::residentBytes();
        state.ResumeTiming();
        const Clock::time_point readStart = Clock::now();
        const double readCpuStart = threadCpuMs();
        Clock::time_point start = readStart;
        double cpu = readCpuStart;
        double longest = 0;
        // The reading's breaks, where the window's events would go on.
        const auto readingBreak = [&](size_t, size_t) {
            longest = std::max(longest, msSince(start));
            readSliceCpuMs = std::max(readSliceCpuMs, threadCpuMs() - cpu);
            start = Clock::now();
            cpu = threadCpuMs();
        };
        ox::ImportPacer pacer(readingBreak);
        ox::ImportList list;
        ox::ReadImportTextFile(list, text, ox::eRI_Add, nullptr, &pacer);
        ox::MakeRoomForTreeEntries(*tree, list, &pacer);
        {
            oxp::ScopedLock<CDataTree> lock(*tree);
            ox::AddTreeEntries(list, findNodeByPath(tree->root(), "Programm/RecorderList"), false);
        }
        pacer.step(0, 0);
        ox::ImportCounters counters;
        ox::DiffImportRecords(list, counters, true, false, &pacer);
        if (!ox::ImportCostAcceptable(ox::EstimateImportCost(*tree, list, true, false)))
            state.SkipWithError("refused as too large");
        readingBreak(0, 0);
        const double reading = msSince(readStart);
        readCpuMs = std::max(readCpuMs, threadCpuMs() - readCpuStart);
        readSliceMs = std::max(readSliceMs, longest);
        start = Clock::now();
        cpu = threadCpuMs();
        const double writeStart = cpu;
        const KernelShare kernelStart = KernelShare::now();
        const Clock::time_point writeWallStart = start;
        size_t slices = 0;
        const ox::ImportResult result = ox::ApplyImportChanges(*tree, list, true, {}, false, [&](size_t, size_t) {
            const double slice = msSince(start);
            longest = std::max(longest, slice);
            const double sliceCpu = threadCpuMs() - cpu;
            if (slices++ == 0) {
                firstSliceMs = std::max(firstSliceMs, slice);
                firstSliceCpuMs = std::max(firstSliceCpuMs, sliceCpu);
            } else {
                laterSliceMs = std::max(laterSliceMs, slice);
                laterSliceCpuMs = std::max(laterSliceCpuMs, sliceCpu);
            }
            start = Clock::now();
            cpu = threadCpuMs();
        });
        writeCpuMs = std::max(writeCpuMs, threadCpuMs() - writeStart);
        const KernelShare kernelEnd = KernelShare::now();
        writeSysMs = std::max(writeSysMs, kernelEnd.sysMs - kernelStart.sysMs);
        writeFaults = std::max(writeFaults, kernelEnd.faults - kernelStart.faults);
        writeMs = std::max(writeMs, msSince(writeWallStart));
        cpu = threadCpuMs();
        readingMs = std::max(readingMs, reading);
        if (result != ox::ImportResult::eWritten)
            state.SkipWithError("not written");
        tree->lock();
        const int saved = tree->saveFile(file.c_str(), nullptr);
        tree->unlock();
        if (saved != 0)
            state.SkipWithError("not saved");
        savedCrc = crcOfFile(file);
        saveCpuMs = std::max(saveCpuMs, threadCpuMs() - cpu);
        state.PauseTiming();
        longestWaitMs = std::max(longestWaitMs, longest);
        bytesPerRecord = std::max(bytesPerRecord, static_cast<double>(oxtest::residentBytes() - before) / count);
        tree.reset();
        std::remove(file.c_str());
        state.ResumeTiming();
    }
    state.counters["longest_wait_ms"] = longestWaitMs;
    state.counters["read_merge_ms"] = readingMs;
    state.counters["longest_read_slice_ms"] = readSliceMs;
    state.counters["longest_read_slice_cpu_ms"] = readSliceCpuMs;
    state.counters["first_slice_ms"] = firstSliceMs;
    state.counters["longest_later_slice_ms"] = laterSliceMs;
    state.counters["read_merge_cpu_ms"] = readCpuMs;
    state.counters["first_slice_cpu_ms"] = firstSliceCpuMs;
    state.counters["longest_later_slice_cpu_ms"] = laterSliceCpuMs;
    state.counters["write_cpu_ms"] = writeCpuMs;
    state.counters["write_ms"] = writeMs;
    // Per 1,000 records: the processor time the window's thread spends on
    // the writing beside the time it takes.
    state.counters["write_cpu_ms_per_1000"] = writeCpuMs * 1000 / count;
    state.counters["write_ms_per_1000"] = writeMs * 1000 / count;
    // Of the writing's processor time, the part in the kernel and the page
    // faults that cost it.
    state.counters["write_sys_cpu_ms_per_1000"] = writeSysMs * 1000 / count;
    state.counters["write_faults_per_1000"] = writeFaults * 1000 / count;
    state.counters["save_cpu_ms"] = saveCpuMs;
    state.counters["rss_bytes_per_record"] = bytesPerRecord;
    // The saved settings file's CRC-32: equal in two runs, equal files.
    std::fprintf(stderr, "saved settings file: CRC-32 %08x\n", static_cast<unsigned>(savedCrc));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Import_DialogToSavedList)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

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
