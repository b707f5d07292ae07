// The main of a benchmark that sets our code beside a reference. The speed of
// a shared machine drifts over minutes, so rows run one after the other
// compare badly: unless the command line says otherwise, every row runs five
// times (--benchmark_repetitions=5) in a random order of all rows' runs
// (--benchmark_enable_random_interleaving=true), so each side sees the same
// spread of the machine's speed. After the runs a table gives each pair's
// ratio (reference time / our time, wall clock per iteration, > 1 where ours
// is faster) on the best run of each side and on their medians.
//
// Use: OXLEN_BENCH_MAIN({"BM_Ours", "BM_Reference"}, ...) at the end of the
// bench; a pair's rows are matched by their arguments ("720/576/0"), so one
// of ours may stand beside several references.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxbench {

struct Pair {
    const char* ours;
    const char* reference;
};

// Passes every report on to the display reporter and keeps each row's times.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    explicit CollectingReporter(std::unique_ptr<benchmark::BenchmarkReporter> display)
        : m_display(std::move(display))
    {
    }
    bool ReportContext(const Context& context) override { return m_display->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                m_seconds[run.run_name.function_name][run.run_name.args].push_back(run.real_accumulated_time /
                                                                                   double(run.iterations));
        m_display->ReportRuns(runs);
    }
    void Finalize() override { m_display->Finalize(); }

    // Seconds per iteration of each run, by function name and arguments.
    const std::map<std::string, std::map<std::string, std::vector<double>>>& seconds() const { return m_seconds; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> m_display;
    std::map<std::string, std::map<std::string, std::vector<double>>> m_seconds;
};

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::string timeText(double seconds)
{
    char text[32];
    if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    return text;
}

// The ratio table of the pairs whose rows both ran.
inline void printRatios(std::FILE* out, const CollectingReporter& collected, const std::vector<Pair>& pairs)
{
    const auto& rows = collected.seconds();
    bool header = false;
    for (const Pair& pair : pairs) {
        const auto ours = rows.find(pair.ours);
        const auto reference = rows.find(pair.reference);
        if (ours == rows.end() || reference == rows.end())
            continue;
        for (const auto& [args, ourRuns] : ours->second) {
            const auto refRuns = reference->second.find(args);
            if (refRuns == reference->second.end())
                continue;
            if (!header) {
                std::fprintf(out, "\nRatio = reference time / our time (wall clock per iteration, > 1: ours faster)\n");
                header = true;
            }
            const double ourBest = *std::min_element(ourRuns.begin(), ourRuns.end());
            const double refBest = *std::min_element(refRuns->second.begin(), refRuns->second.end());
            const std::string suffix = args.empty() ? "" : "/" + args;
            std::fprintf(out, "%s%s vs %s%s: best of %zu/%zu %.2f (%s / %s), median %.2f\n", pair.ours,
                         suffix.c_str(), pair.reference, suffix.c_str(), ourRuns.size(), refRuns->second.size(),
                         refBest / ourBest, timeText(refBest).c_str(), timeText(ourBest).c_str(),
                         median(refRuns->second) / median(ourRuns));
        }
    }
}

inline bool hasFlag(int argc, char** argv, const char* name)
{
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && (argv[i][n] == '=' || argv[i][n] == '\0'))
            return true;
    return false;
}

inline std::string flagValue(int argc, char** argv, const char* name)
{
    const std::string prefix = std::string(name) + "=";
    std::string value;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = argv[i] + prefix.size();
    return value;
}

inline int runInterleaved(int argc, char** argv, const std::vector<Pair>& pairs)
{
    // Initialize takes the flags it knows out of the list: read these first.
    const std::string format = flagValue(argc, argv, "--benchmark_format");
    const std::string tabular = flagValue(argc, argv, "--benchmark_counters_tabular");
    std::vector<std::string> added;
    if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving"))
        added.push_back("--benchmark_enable_random_interleaving=true");
    if (!hasFlag(argc, argv, "--benchmark_repetitions"))
        added.push_back("--benchmark_repetitions=5");
    std::vector<char*> args(argv, argv + argc);
    for (std::string& a : added)
        args.push_back(a.data());
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    std::unique_ptr<benchmark::BenchmarkReporter> display;
    if (format == "json")
        display = std::make_unique<benchmark::JSONReporter>();
    else
        display = std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OutputOptions(
            (::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color : 0) |
            (tabular == "true" || tabular == "1" ? benchmark::ConsoleReporter::OO_Tabular : 0)));
    CollectingReporter reporter(std::move(display));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // JSON keeps standard output to itself.
    std::fflush(stdout);
    printRatios(format == "json" ? stderr : stdout, reporter, pairs);
    benchmark::Shutdown();
    return 0;
}

} // namespace oxbench

#define OXLEN_BENCH_MAIN(...)                                                                                          \
    int main(int argc, char** argv) { return oxbench::runInterleaved(argc, argv, {__VA_ARGS__}); }
