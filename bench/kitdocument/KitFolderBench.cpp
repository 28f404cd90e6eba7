// saveKitAs and the share of a kit folder against `cp -r` of the same tree on the
// same disk. The default run is small; KOVANI_BENCH_LARGE=1 (or --large) builds
// the full sizes: 2 GB of WAV files, and 10,000 small files.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include "BenchKitFolder.h"
#include "kitdocument/KitFolderSave.h"
#include "kitdocument/ProjectShare.h"

namespace fs = std::filesystem;

namespace
{
bool largeRun = false;
fs::path workFolder;
std::map<std::string, double> medianSeconds;
std::map<std::string, std::vector<double>> roundRatios; // per round, against that round's cp -r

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
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Operation
{
    std::string name;
    fs::path output;
    std::function<void()> run;
    std::vector<double> times = {};
};

// One round runs cp -r, saveKitAs and the share one after the other, in an order
// that rotates from round to round: a machine whose load drifts then weighs on
// all three alike, and the ratios compare runs made side by side.
void interleaved(benchmark::State& state, const Shape& shape)
{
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
        double roundSeconds = 0;
        for (std::size_t i = 0; i < operations.size(); ++i)
        {
            auto& operation = operations[(round + i) % operations.size()];
            fs::remove_all(operation.output);
            // Every run starts with no dirty pages, so none pays for the writeback of the one before.
            ::sync();
            const auto start = std::chrono::steady_clock::now();
            operation.run();
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            operation.times.push_back(elapsed.count());
            roundSeconds += elapsed.count();
            fs::remove_all(operation.output);
        }
        ++round;
        state.SetIterationTime(roundSeconds);
    }

    for (std::size_t r = 0; r < operations.front().times.size(); ++r)
        for (std::size_t i = 1; i < operations.size(); ++i)
            roundRatios[operations[i].name + "/" + shape.name].push_back(operations[i].times[r] /
                                                                         operations.front().times[r]);
    for (const auto& operation : operations)
    {
        const auto median = medianOf(operation.times);
        medianSeconds[operation.name + "/" + shape.name] = median;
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

    std::printf("\nwall time against cp -r of the same tree, side by side in each round (goal: at most 1.1x in "
                "every round)\n");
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
            std::printf("%-10s %-12s median %8.1f ms   cp -r %8.1f ms   per round:%s   worst %.2fx\n", operation,
                        shape.name.c_str(), it->second * 1e3, floor->second * 1e3, each.c_str(),
                        *std::max_element(ratios.begin(), ratios.end()));
        }
    }
    fs::remove_all(workFolder);
    return 0;
}
