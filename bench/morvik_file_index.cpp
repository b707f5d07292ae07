// Key-frame index build of a 512 MB generated stream file (one key group of
// one picture, then 24 groups of one picture, 6000-byte payloads, with
// audio) next to reading the same file sequentially in 4096-byte reads. The
// file is written once into the temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "morvik/Morvik.h"
#include "morvik/StreamCodes.h"
#include "morvik_stream/MorvikStreamWriter.h"

namespace {

constexpr size_t kFileBytes = size_t(512) << 20;

const std::string& streamFile()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp ? tmp : "/tmp") + "/oxlen_bench_index_" + std::to_string(getpid()) + ".mvk";
        FILE* f = std::fopen(p.c_str(), "wb");
        morvikstream::StreamWriter header(morvikstream::HeaderOptions{});
        std::fwrite(header.bytes().data(), 1, header.bytes().size(), f);
        size_t written = header.bytes().size();
        int group = 0;
        while (written < kFileBytes) {
            morvikstream::StreamWriter chunk(morvikstream::HeaderOptions{});
            for (int i = 0; i < 250; ++i, ++group)
                chunk.simpleGroup(group % 25 == 0 ? morvik::kGroupKey : morvik::kGroupAnchor, 1, 6000, 1, 160);
            const auto& b = chunk.bytes();
            std::fwrite(b.data() + morvikstream::kHeaderBytes, 1, b.size() - morvikstream::kHeaderBytes, f);
            written += b.size() - morvikstream::kHeaderBytes;
        }
        std::fclose(f);
        std::atexit([] { std::remove(streamFile().c_str()); });
        return p;
    }();
    return path;
}

void BM_IndexBuild(benchmark::State& state)
{
    const std::string& path = streamFile();
    uint32_t entries = 0;
    for (auto _ : state) {
        Vubo_Strova_OpenFile(1, path.c_str());
        if (Vubo_Strova_CreateRef(1) != 1)
            state.SkipWithError("index build failed");
        Vubo_Strova_GetRefValue(1, nullptr, &entries);
        Vubo_Strova_CloseFile(1);
    }
    state.counters["key_groups"] = double(entries / 12);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: the same file read once, 4096 bytes at a time.
void BM_SequentialRead(benchmark::State& state)
{
    const std::string& path = streamFile();
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t total = 0;
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            total += size_t(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
