// Display-callback periods of ports playing generated 25 pictures-per-second
// streams on the real render timers (ports 0-15 on the multimedia timer
// service, the others on timer threads of their own), next to the same
// number of threads each keeping a 40 ms sleep_until loop. The counters are
// the period histogram in milliseconds: mean, 50th/95th/99th percentile,
// largest, and the share of periods within 40 +- 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "morvik/Morvik.h"
#include "morvik/StreamCodes.h"
#include "morvik/port/stream/DecoderBinding.h"
#include "morvik_stream/MorvikStreamWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 3;
constexpr int kPictures = 25 * kSeconds;

std::mutex g_lock; // guards g_last and g_periods
std::vector<Clock::time_point> g_last(100);
std::vector<double> g_periods;

void onDisplay(int32_t port, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    const auto now = Clock::now();
    std::lock_guard lock(g_lock);
    if (g_last[size_t(port)] != Clock::time_point{})
        g_periods.push_back(std::chrono::duration<double, std::milli>(now - g_last[size_t(port)]).count());
    g_last[size_t(port)] = now;
}

void report(benchmark::State& state, std::vector<double> periods)
{
    if (periods.empty())
        return;
    std::sort(periods.begin(), periods.end());
    auto at = [&](double q) { return periods[std::min(periods.size() - 1, size_t(q * double(periods.size())))]; };
    double sum = 0;
    size_t near = 0;
    for (double p : periods) {
        sum += p;
        near += p >= 35.0 && p <= 45.0;
    }
    state.counters["mean_ms"] = sum / double(periods.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = periods.back();
    state.counters["within_5ms"] = double(near) / double(periods.size());
    state.counters["periods"] = double(periods.size());
}

void BM_MorvikPorts(benchmark::State& state)
{
    // The groups carry no coded pictures: the stand-in decoders turn each
    // into a picture, so the periods are the render tick's alone.
    morvik::useStandInDecoders(true);
    const int ports = int(state.range(0));
    morvikstream::HeaderOptions header;
    morvikstream::StreamWriter w(header);
    for (int i = 0; i < kPictures; ++i)
        w.simpleGroup(i % 25 == 0 ? morvik::kGroupKey : morvik::kGroupAnchor, 1, 400);
    for (auto _ : state) {
        {
            std::lock_guard lock(g_lock);
            std::fill(g_last.begin(), g_last.end(), Clock::time_point{});
            g_periods.clear();
        }
        for (int p = 0; p < ports; ++p) {
            Vubo_Strova_SetStreamOpenMode(p, 1);
            Vubo_Strova_OpenStream(p, w.bytes().data(), morvikstream::kHeaderBytes, 1 << 20);
            Vubo_Strova_SetDisplayCallBack(p, onDisplay);
            Vubo_Strova_Play(p, 0);
            Vubo_Strova_InputData(p, w.bytes().data() + morvikstream::kHeaderBytes,
                                  int32_t(w.bytes().size()) - morvikstream::kHeaderBytes);
        }
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds) - std::chrono::milliseconds(200));
        for (int p = 0; p < ports; ++p) {
            Vubo_Strova_Stop(p);
            Vubo_Strova_CloseStream(p);
        }
    }
    std::lock_guard lock(g_lock);
    report(state, g_periods);
}
BENCHMARK(BM_MorvikPorts)->Arg(16)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same number of threads, each sleeping to 40 ms deadlines.
void BM_SleepUntilThreads(benchmark::State& state)
{
    const int threads = int(state.range(0));
    std::vector<double> periods;
    std::mutex lock;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                std::vector<double> mine;
                auto due = Clock::now();
                auto last = due;
                for (int i = 0; i < kPictures - 8; ++i) {
                    due += std::chrono::milliseconds(40);
                    std::this_thread::sleep_until(due);
                    const auto now = Clock::now();
                    mine.push_back(std::chrono::duration<double, std::milli>(now - last).count());
                    last = now;
                }
                std::lock_guard g(lock);
                periods.insert(periods.end(), mine.begin(), mine.end());
            });
        }
        for (auto& t : pool)
            t.join();
    }
    report(state, periods);
}
BENCHMARK(BM_SleepUntilThreads)->Arg(16)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
