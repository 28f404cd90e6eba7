#pragma once

// What the workspace benchmarks share: each times its own work (manual time), keeps
// every run and prints the median and range beside its floor.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Turns.h"

namespace workspacebench
{
// Seconds that work takes.
template <typename Work> double timed(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs work once per iteration, timing only it; the seconds of every run.
template <typename Work> std::vector<double> everyRun(benchmark::State& state, Work&& work)
{
    std::vector<double> runs;
    for (auto _ : state)
    {
        const double seconds = timed(work);
        state.SetIterationTime(seconds);
        runs.push_back(seconds);
    }
    return runs;
}

// The work and its floor in turns, one pair per iteration, the iteration timing the work.
template <typename Work, typename Floor>
kovani::bench::Turns inTurns(benchmark::State& state, Work&& work, Floor&& floor)
{
    kovani::bench::Turns turns;
    int pair = 0;
    for (auto _ : state)
    {
        if (pair % 2 == 1)
            turns.floor.push_back(timed(floor));
        const double seconds = timed(work);
        state.SetIterationTime(seconds);
        turns.project.push_back(seconds);
        if (pair++ % 2 == 0)
            turns.floor.push_back(timed(floor));
    }
    return turns;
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
