#pragma once

// What the workspace benchmarks share: each times its own work (manual time), keeps
// the fastest run and prints it beside its floor.
#include <algorithm>
#include <chrono>
#include <initializer_list>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace workspacebench
{
// Seconds that work takes.
template <typename Work> double timed(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs work once per iteration, timing only it; the fastest run in seconds.
template <typename Work> double fastest(benchmark::State& state, Work&& work)
{
    double best = 1.0e9;
    for (auto _ : state)
    {
        const double seconds = timed(work);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    return best;
}

inline void paintInto(juce::Image& image, juce::Component& component)
{
    juce::Graphics g(image);
    component.paintEntireComponent(g, false);
}

// A benchmark run a fixed number of times that reports the time it measured itself.
struct Timed
{
    const char* name;
    void (*function)(benchmark::State&);
    int iterations;
};

// Registers the benchmarks in order and runs those the command line selects.
inline void run(int& argc, char** argv, std::initializer_list<Timed> benchmarks)
{
    benchmark::Initialize(&argc, argv);
    for (const auto& timed : benchmarks)
        benchmark::RegisterBenchmark(timed.name, timed.function)
            ->UseManualTime()
            ->Iterations(timed.iterations)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
}
} // namespace workspacebench
