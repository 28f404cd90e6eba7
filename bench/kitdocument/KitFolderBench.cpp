// saveKitAs and the share of a kit folder against `cp -r` of the same tree on the
// same disk. The default run is small; KOVANI_BENCH_LARGE=1 (or --large) builds
// the full sizes: 2 GB of WAV files, and 10,000 small files.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include "BenchKitFolder.h"
#include "Turns.h"
#include "kitdocument/KitFolderSave.h"
#include "kitdocument/ProjectShare.h"

namespace fs = std::filesystem;

namespace
{
bool largeRun = false;
fs::path workFolder;
std::map<std::string, double> medianSeconds;
std::map<std::string, kovani::bench::Spread> spreads;
std::map<std::string, std::vector<double>> roundRatios;                   // per round, against that round's cp -r
std::map<std::string, std::vector<double>> cpuRatios;                     // the same for CPU time
std::map<std::string, std::vector<std::pair<double, double>>> roundLoads; // load average before and after
std::map<std::string, std::vector<int>> roundCores;                       // the core each round ran on

struct Shape
{
    std::string name;
    int soundCount;
    int wavsPerSound;
    std::size_t wavBytes;
};

std::vector<Shape> shapes()
{
    if (largeRun)
        return {{"wav-2GB", 64, 1, std::size_t(32) << 20}, {"files-10000", 100, 99, 4096}};
    return {{"wav-64MB", 16, 1, std::size_t(4) << 20}, {"files-1000", 20, 49, 4096}};
}

using kovani::bench::countTree;

// The shape's kit folder, written once per run.
fs::path buildKit(const Shape& shape)
{
    const auto folder = workFolder / ("source-" + shape.name) / "Rock";
    const auto kitFile = folder / "Rock.k-studio-kit";
    if (fs::exists(kitFile))
        return kitFile;
    return kovani::bench::writeBenchKit(folder, shape.soundCount, shape.wavsPerSound, shape.wavBytes);
}

double medianOf(std::vector<double> times)
{
    return kovani::bench::spreadOf(std::move(times)).median;
}

struct Operation
{
    std::string name;
    fs::path output;
    std::function<void()> run;
    std::vector<double> times = {};    // per round, the median wall time of its runs
    std::vector<double> cpuTimes = {}; // per round, the median CPU time of its runs
    std::vector<double> everyRun = {}; // wall time of every run of every round
};

// CPU seconds (user and system) of this process's threads and of its waited-for children.
double cpuSeconds()
{
    double total = 0.0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN})
    {
        struct rusage usage
        {
        };
        ::getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Keeps this process, and the cp children it starts, on the core it runs on now,
// for as long as it lives. The cores of a shared machine differ in what else runs on
// them at the moment; measured on two cores, a ratio would compare the cores.
class PinnedToOneCore
{
public:
    PinnedToOneCore()
    {
        saved = ::sched_getaffinity(0, sizeof(previous), &previous) == 0;
        const int core = ::sched_getcpu();
        if (core < 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (::sched_setaffinity(0, sizeof(one), &one) == 0)
            pinned = core;
    }
    ~PinnedToOneCore()
    {
        if (saved)
            ::sched_setaffinity(0, sizeof(previous), &previous);
    }
    PinnedToOneCore(const PinnedToOneCore&) = delete;
    PinnedToOneCore& operator=(const PinnedToOneCore&) = delete;

    int pinned = -1;

private:
    cpu_set_t previous{};
    bool saved = false;
};

// A round runs cp -r, saveKitAs and the share `attempts` times each, one after the
// other in an order that rotates, all on one core; a round's figure for each is the
// median of its runs, and every run counts in the overall median and range. Every run
// starts from the same cached source, with a fresh target and no dirty pages left by
// the run before.
void interleaved(benchmark::State& state, const Shape& shape)
{
    constexpr int attempts = 3;
    const auto kitFile = buildKit(shape);
    std::vector<Operation> operations;
    operations.push_back({"cp -r", workFolder / "cp-output",
                          [&]
                          {
                              juce::ChildProcess cp;
                              cp.start(juce::StringArray{"cp", "-r", kitFile.parent_path().string(),
                                                         (workFolder / "cp-output").string()},
                                       0);
                              cp.waitForProcessToFinish(-1);
                          }});
    operations.push_back({"saveKitAs", workFolder / "Rock Live", [&] {
                              kitdocument::saveKitAs(kitFile, workFolder / "Rock Live", "Rock Live",
                                                     [](double, const std::string&) {});
                          }});
    operations.push_back({"share", workFolder / "Rock Share", [&] {
                              kovani::studio::ProjectShare::create(kitFile, workFolder / "Rock Share", [](double) {});
                          }});

    // An untimed cp first warms the page cache for every run after it.
    operations.front().run();
    fs::remove_all(operations.front().output);

    std::size_t round = 0;
    for (auto _ : state)
    {
        std::vector<std::vector<double>> wall(operations.size());
        std::vector<std::vector<double>> cpu(operations.size());
        const double loadBefore = kovani::bench::loadAverage();
        // Each round on the core the scheduler finds for it, every run of the round there.
        const PinnedToOneCore core;
        for (int attempt = 0; attempt < attempts; ++attempt)
            for (std::size_t i = 0; i < operations.size(); ++i)
            {
                const std::size_t which =
                    (round * attempts + static_cast<std::size_t>(attempt) + i) % operations.size();
                auto& operation = operations[which];
                fs::remove_all(operation.output);
                ::sync();
                const double cpuBefore = cpuSeconds();
                const auto start = std::chrono::steady_clock::now();
                operation.run();
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
                wall[which].push_back(elapsed.count());
                cpu[which].push_back(cpuSeconds() - cpuBefore);
                operation.everyRun.push_back(elapsed.count());
                fs::remove_all(operation.output);
            }
        double roundSeconds = 0;
        for (std::size_t i = 0; i < operations.size(); ++i)
        {
            operations[i].times.push_back(medianOf(wall[i]));
            operations[i].cpuTimes.push_back(medianOf(cpu[i]));
            roundSeconds += operations[i].times.back();
        }
        roundLoads[shape.name].push_back({loadBefore, kovani::bench::loadAverage()});
        roundCores[shape.name].push_back(core.pinned);
        ++round;
        state.SetIterationTime(roundSeconds);
    }

    for (std::size_t r = 0; r < operations.front().times.size(); ++r)
        for (std::size_t i = 1; i < operations.size(); ++i)
        {
            const auto key = operations[i].name + "/" + shape.name;
            roundRatios[key].push_back(operations[i].times[r] / operations.front().times[r]);
            cpuRatios[key].push_back(operations[i].cpuTimes[r] / operations.front().cpuTimes[r]);
        }
    for (const auto& operation : operations)
    {
        const auto median = medianOf(operation.everyRun);
        medianSeconds[operation.name + "/" + shape.name] = median;
        spreads[operation.name + "/" + shape.name] = kovani::bench::spreadOf(operation.everyRun);
        state.counters[operation.name + " ms"] = median * 1e3;
    }
    const auto [files, bytes] = countTree(kitFile.parent_path());
    state.counters["files"] = static_cast<double>(files);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--large") == 0)
            largeRun = true;
        else
            arguments.push_back(argv[i]);
    if (const char* large = std::getenv("KOVANI_BENCH_LARGE"); large != nullptr && std::strcmp(large, "1") == 0)
        largeRun = true;

    // Beside the build, on the same disk as the copies; not a RAM-backed /tmp.
    workFolder = fs::absolute("kitdocument-bench-data");
    fs::remove_all(workFolder);
    fs::create_directories(workFolder);

    const int rounds = largeRun ? 5 : 7;
    for (const auto& shape : shapes())
        benchmark::RegisterBenchmark(("cp -r, saveKitAs, share/" + shape.name).c_str(), interleaved, shape)
            ->UseManualTime()
            ->Iterations(rounds)
            ->Unit(benchmark::kMillisecond);

    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nwall time against cp -r of the same tree, runs taking turns on one core (goal: at most 1.1x at "
                "the median); per round the median of its 3 runs each; then CPU time, the same way\n");
    for (const auto& shape : shapes())
    {
        const auto floor = medianSeconds.find("cp -r/" + shape.name);
        if (floor == medianSeconds.end())
            continue;
        for (const auto* operation : {"saveKitAs", "share"})
        {
            const auto key = std::string(operation) + "/" + shape.name;
            const auto it = medianSeconds.find(key);
            if (it == medianSeconds.end())
                continue;
            const auto& ratios = roundRatios[key];
            std::string each;
            for (const double ratio : ratios)
                each += fmt::format(" {:.2f}", ratio);
            std::printf("%-10s %-12s %s   cp -r %s   ratio of medians %.2f   per round:%s   worst round %.2fx\n",
                        operation, shape.name.c_str(), kovani::bench::describe(spreads[key], 1e3, "ms", 1).c_str(),
                        kovani::bench::describe(spreads["cp -r/" + shape.name], 1e3, "ms", 1).c_str(),
                        it->second / floor->second, each.c_str(), *std::max_element(ratios.begin(), ratios.end()));
            std::string cpu;
            for (const double ratio : cpuRatios[key])
                cpu += fmt::format(" {:.2f}", ratio);
            std::printf("%-10s %-12s CPU time against cp -r per round:%s\n", operation, shape.name.c_str(),
                        cpu.c_str());
        }
        std::string loads;
        for (const auto& [before, after] : roundLoads[shape.name])
            loads += fmt::format(" {:.1f}-{:.1f}", before, after);
        std::printf("%-23s load average per round:%s\n", shape.name.c_str(), loads.c_str());
        std::string cores;
        for (const int core : roundCores[shape.name])
            cores += fmt::format(" {}", core);
        std::printf("%-23s every run of a round on one core, per round:%s\n", shape.name.c_str(), cores.c_str());
    }
    fs::remove_all(workFolder);
    return 0;
}
