// Morvik ports with the real H.264-kind decoder: pictures per second over all
// ports and CPU seconds per port and second (BM_MorvikPorts) at 1, 16 and 100
// ports, next to the decoder called alone on the same groups
// (BM_MorvikDecoderAlone), so that the engine's share shows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/H264KindDecoding.h"
#include "bench/MovingPicture.h"
#include "morvik/Morvik.h"
#include "morvik/StreamCodes.h"
#include "morvik/decoders/DecoderEntries.h"
#include "morvik_stream/MorvikStreamWriter.h"
#include "tools/h264kind/H264KindEncoder.h"

namespace {

// Measures how many pictures the port engine delivers and what CPU time it takes, against the bare
// decoder on the same coded groups. A stream is encoded once per picture size and kept in two
// shapes: the groups for the decoder alone, and the wrapped bytes for the ports. The port
// benchmark opens and plays all ports, feeds each the whole stream, then sleeps until the
// callbacks have counted the expected pictures. A picture count of zero marks a stream that could
// not be encoded, and both benchmarks then skip.
struct Stream {
    int width = 0, height = 0, pictures = 0;
    H264KindGroups groups;
    std::vector<uint8_t> bytes; // the Morvik stream of the groups
};

// A key group and three groups of an anchor and two B pictures (10 pictures).
const Stream& MakeStream(int w, int h)
{
    static std::map<std::pair<int, int>, Stream> streams;
    // References into a std::map stay valid when other sizes are added, so callers may keep the
    // one returned here.
    Stream& s = streams[{w, h}];
    // The count is set after all groups are encoded, so a non-zero value means a finished stream;
    // after a failed encoder it stays 0 and the next call tries again.
    if (s.pictures)
        return s;
    h264kind::H264KindEncoder encoder(w, h, 28, 7, std::string(OXLEN_SOURCE_DIR) + "/../shared/standards/h264.txt");
    if (!encoder.ok())
        return s;
    s.width = w;
    s.height = h;
    morvikstream::HeaderOptions header;
    header.version = 0x20040308;
    header.width = uint16_t(w);
    header.height = uint16_t(h);
    morvikstream::StreamWriter writer(header);
    // Display number of the group's first picture: 0, 1, 4 and 7 for the four groups, and 10 at
    // the end.
    int display = 0;
    for (int g = 0; g < 4; ++g) {
        std::vector<uint8_t> group;
        auto add = [&](int type, int index, int size, int b) {
            const auto e = encoder.encode(type, MovingPicture(w, h, index).data(), index, size, b);
            group.insert(group.end(), e.frame.begin(), e.frame.end());
        };
        morvikstream::GroupSpec header;
        header.frameNumber = display;
        // The stamp advances 64 units per 25 pictures, rounded down: pictures 1, 4 and 7 get 2, 10
        // and 17.
        header.stamp = display * 64 / 25;
        // Width in the low 16 bits, height in the high ones: 352 x 288 gives 0x01200160.
        header.sizeWord = uint32_t(w) | uint32_t(h) << 16;
        if (g == 0) {
            add(h264kind::kI, 0, 1, 0);
            header.type = morvik::kGroupKey;
            display = 1;
        } else {
            // The anchor is coded before the two B pictures shown ahead of it, since they may
            // predict from it: the second group codes pictures 3, 1, 2.
            add(h264kind::kP, display + 2, 3, 0);
            add(h264kind::kB, display, 3, 1);
            add(h264kind::kB, display + 1, 3, 2);
            header.type = morvik::kGroupAnchorTwoB;
            display += 3;
        }
        writer.codedGroup(header, group);
        s.groups.emplace_back(header.type, group);
    }
    s.pictures = display;
    s.bytes = writer.bytes();
    return s;
}

double ProcessCpuSeconds()
{
    timespec t{};
    // This clock adds up all threads of the process, so work done off the calling thread is
    // counted as well.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Counts the pictures of all ports.
struct Counter {
    std::mutex lock;
    std::condition_variable cond;
    int64_t pictures = 0;
    static void onDecode(int32_t, const uint8_t*, int32_t, const MorvikFrameInfo* info, uintptr_t user, int32_t)
    {
        auto* self = reinterpret_cast<Counter*>(user);
        // Only calls of type 3 count as pictures; others would end the wait too early.
        if (info->type != 3)
            return;
        // The count changes under the lock the waiting thread holds while testing it, so no
        // wake-up is lost between its test and its sleep.
        std::lock_guard g(self->lock);
        ++self->pictures;
        self->cond.notify_all();
    }
};

void BM_MorvikPorts(benchmark::State& state)
{
    const Stream& s = MakeStream(int(state.range(1)), int(state.range(2)));
    if (!s.pictures) {
        state.SkipWithError("no standard tables");
        return;
    }
    const int32_t ports = int32_t(state.range(0));
    int64_t total = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        Counter counter;
        // Every port is playing before the first one gets data.
        for (int32_t p = 0; p < ports; ++p) {
            Vubo_Strova_OpenStream(p, s.bytes.data(), morvikstream::kHeaderBytes, 4 << 20);
            Vubo_Strova_SetDecCallBackMend(p, Counter::onDecode, reinterpret_cast<uintptr_t>(&counter));
            Vubo_Strova_Play(p, 0);
        }
        // The header already went in with the open call, so the input starts just behind it.
        for (int32_t p = 0; p < ports; ++p)
            Vubo_Strova_InputData(p, s.bytes.data() + morvikstream::kHeaderBytes,
                                  int32_t(s.bytes.size() - morvikstream::kHeaderBytes));
        {
            std::unique_lock lock(counter.lock);
            // The wait ends after 60 seconds even if pictures are missing; the total then holds
            // those that did arrive. With 16 ports, 160 are expected.
            counter.cond.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return counter.pictures >= int64_t(ports) * s.pictures; });
            total += counter.pictures;
        }
        // The ports hold the address of the counter, which lives for one iteration only, so they
        // are stopped and closed before it goes.
        for (int32_t p = 0; p < ports; ++p) {
            Vubo_Strova_Stop(p);
            Vubo_Strova_CloseStream(p);
        }
        cpu += ProcessCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    state.counters["pictures_per_s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    // CPU seconds per port and wall second (1.0: one core busy per port).
    state.counters["cpu_per_port"] = wall > 0 ? cpu / wall / double(ports) : 0.0;
    state.SetLabel(std::to_string(ports) + " ports");
}

void BM_MorvikDecoderAlone(benchmark::State& state)
{
    const Stream& s = MakeStream(int(state.range(0)), int(state.range(1)));
    if (!s.pictures) {
        state.SkipWithError("no standard tables");
        return;
    }
    // The loop over the state runs inside this call, so the counter is given per iteration and the
    // library multiplies it by the iterations.
    DecodeH264KindGroups(state, s.width, s.height, s.groups);
    state.counters["pictures_per_s"] =
        benchmark::Counter(double(s.pictures), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Arguments are ports, width, height. Real time is the base of the rate, because the calling
// thread mostly sleeps while the ports decode.
BENCHMARK(BM_MorvikPorts)
    ->ArgsProduct({{1, 16, 100}, {352}, {288}})
    ->Args({1, 704, 576})
    ->Args({16, 704, 576})
    ->Args({100, 704, 576})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_MorvikDecoderAlone)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
