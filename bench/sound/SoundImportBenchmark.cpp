// Import of a long-WAV sound and its recalculation, against sox decoding the same
// files to float (and JUCE's own decode, for reference). The default run is short; --full (or KOVANI_BENCH_FULL=1)
// uses 8 stereo tracks of 5 minutes at 48 kHz, 24-bit, about 400 hits.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <iostream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DrumTakes.h"
#include "sound/DrumImporter.h"

namespace
{
DrumTakes setup;
double decodeSeconds = 0.0;
double soxSeconds = 0.0;
double importSeconds = 0.0;
double recalcSeconds = 0.0;

void writeTakes()
{
    setup.folder = std::filesystem::temp_directory_path() / fmt::format("kovani-bench-sound-{}", ::getpid());
    writeDrumTakes(setup, setup.folder, [](int i, int) { return i % 2 == 0 ? 1.0f : -1.0f; });
}

float decodeAll()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    float check = 0.0f;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> buffers;
    for (const auto& path : setup.files)
    {
        std::unique_ptr<juce::AudioFormatReader> reader(
            formats.createReaderFor(juce::File(juce::String(path.string()))));
        auto buffer = std::make_unique<juce::AudioBuffer<float>>(static_cast<int>(reader->numChannels),
                                                                 static_cast<int>(reader->lengthInSamples));
        reader->read(buffer.get(), 0, buffer->getNumSamples(), 0, true, true);
        check += buffer->getSample(0, 0);
        buffers.push_back(std::move(buffer));
    }
    return check;
}

std::shared_ptr<DrumImporter> importSound()
{
    auto sound = importDrumTakes(setup);
    sound->calculateAlternativeSamples(false);
    return sound;
}

// Moves the cut at start by offset samples on every track, as the workspace does.
void moveCut(DrumImporter& sound, int start, int offset)
{
    for (auto& track : *sound.tracks)
    {
        auto chop = track->chops->at(start);
        track->chops->erase(start);
        auto moved = std::make_shared<Track::Chop>(chop->movedBy(offset));
        (*track->chops)[moved->start] = moved;
    }
}

void BM_DecodeFloor(benchmark::State& state)
{
    double total = 0.0;
    for (auto _ : state)
    {
        const double seconds = secondsOf([] { benchmark::DoNotOptimize(decodeAll()); });
        state.SetIterationTime(seconds);
        total += seconds;
    }
    decodeSeconds = total / static_cast<double>(state.iterations());
}

void BM_SoxDecode(benchmark::State& state)
{
    double total = 0.0;
    for (auto _ : state)
    {
        const double seconds = secondsOf(
            []
            {
                for (const auto& path : setup.files)
                    if (std::system(("sox '" + path.string() + "' -t f32 /dev/null").c_str()) != 0)
                        throw std::runtime_error("sox failed");
            });
        state.SetIterationTime(seconds);
        total += seconds;
    }
    soxSeconds = total / static_cast<double>(state.iterations());
}

void BM_ImportAndRecalculate(benchmark::State& state)
{
    double total = 0.0;
    for (auto _ : state)
    {
        std::shared_ptr<DrumImporter> sound;
        const double seconds = secondsOf([&] { sound = importSound(); });
        state.SetIterationTime(seconds);
        total += seconds;
        state.counters["hits"] = static_cast<double>(sound->fatSamples->size());
        state.counters["groups"] = static_cast<double>(sound->samplesStats->size());
    }
    importSeconds = total / static_cast<double>(state.iterations());
}

void BM_RecalculateAfterMovingOneCut(benchmark::State& state)
{
    auto sound = importSound();
    const int start = setup.cuts[setup.cuts.size() / 2].start;
    int offset = 10;
    double total = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        moveCut(*sound, offset > 0 ? start : start + 10, offset);
        const double seconds = secondsOf([&] { sound->calculateAlternativeSamples(false); });
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
        offset = -offset;
    }
    recalcSeconds = total / runs;
}

// Recalculation after moving one cut, for sounds of 8 mono tracks with more and more
// hits (50 ms apart): the time should grow no faster than the number of hits, so the
// cost per hit should stay flat. The sizes take turns, a few edits each, so that the
// shared machine's load falls on all of them alike.
void recalculationScaling(const std::vector<int>& hitCounts, int rounds)
{
    struct Size
    {
        DrumTakes takes;
        std::shared_ptr<DrumImporter> sound;
        int start = 0;
        std::vector<double> times;
    };
    std::vector<Size> sizes(hitCounts.size());
    for (std::size_t i = 0; i < hitCounts.size(); ++i)
    {
        auto& size = sizes[i];
        size.takes.channels = 1;
        size.takes.spacing = 2400;
        size.takes.seconds = hitCounts[i] * 0.05;
        size.takes.folder = setup.folder / fmt::format("scaling-{}", hitCounts[i]);
        writeDrumTakes(size.takes, size.takes.folder, [](int k, int) { return k % 2 == 0 ? 1.0f : -1.0f; });
        size.sound = importDrumTakes(size.takes);
        size.sound->calculateAlternativeSamples(false);
        size.start = size.takes.cuts[size.takes.cuts.size() / 2].start;
    }
    // Runs of 10 edits in a row, as a drag of a cut makes them; the sizes take turns.
    constexpr int editsInARow = 10;
    for (int round = 0; round < rounds; round += editsInARow)
        for (auto& size : sizes)
            for (int edit = round; edit < std::min(rounds, round + editsInARow); ++edit)
            {
                const int offset = edit % 2 == 0 ? 10 : -10;
                moveCut(*size.sound, offset > 0 ? size.start : size.start + 10, offset);
                size.times.push_back(secondsOf([&] { size.sound->calculateAlternativeSamples(false); }));
            }

    double previous = 0.0;
    std::size_t previousHits = 0;
    for (auto& size : sizes)
    {
        auto& times = size.times;
        std::sort(times.begin(), times.end());
        const double best = times.front();
        const double median = times[times.size() / 2];
        const std::size_t hits = size.takes.cuts.size();
        const auto count = static_cast<double>(hits);
        std::cout << fmt::format(
            "recalculation after moving one cut, {} hits x {} tracks: best {:.2f} ms, median {:.2f} "
            "ms of {}; per hit {:.0f} ns (best) {:.0f} ns (median); goal under 5 ms at 3200 hits",
            hits, size.takes.tracks, best * 1000.0, median * 1000.0, rounds, best * 1.0e9 / count,
            median * 1.0e9 / count);
        if (previousHits > 0)
            std::cout << fmt::format(", median x{:.2f} for x{:.2f} hits", median / previous,
                                     count / static_cast<double>(previousHits));
        std::cout << "\n";
        previous = median;
        previousHits = hits;
        size.sound.reset();
        std::filesystem::remove_all(size.takes.folder);
    }
}

// Peak resident memory of the work, measured in a child process of its own.
long peakKilobytes(const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        work();
        std::_Exit(0);
    }
    int status = 0;
    struct rusage usage
    {
    };
    ::wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

std::string fingerprint(const DrumImporter& sound)
{
    double levels = 0.0;
    for (const auto& track : *sound.tracks)
        for (const auto& [start, chop] : *track->chops)
            levels += chop->db + chop->length;
    return fmt::format("{} hits, {} groups, checksum {:.3f}", sound.fatSamples->size(), sound.samplesStats->size(),
                       levels);
}
} // namespace

int main(int argc, char** argv)
{
    auto args = applyFullSizeSwitch(setup, argc, argv);
    // "--scaling [rounds [hits...]]": only the recalculation at growing hit counts, or at
    // the hit counts given (for profiling one size).
    if (args.size() >= 2 && std::strcmp(args[1], "--scaling") == 0)
    {
        spdlog::set_level(spdlog::level::warn);
        setup.folder = std::filesystem::temp_directory_path() / fmt::format("kovani-bench-sound-{}", ::getpid());
        std::vector<int> hitCounts;
        for (std::size_t i = 3; i < args.size(); ++i)
            hitCounts.push_back(std::max(2, std::atoi(args[i])));
        if (hitCounts.empty())
            hitCounts = {400, 800, 1600, 3200};
        recalculationScaling(hitCounts, args.size() >= 3 ? std::atoi(args[2]) : 50);
        std::filesystem::remove_all(setup.folder);
        return 0;
    }
    const bool full = setup.seconds >= 300.0;
    spdlog::set_level(spdlog::level::warn);

    writeTakes();
    std::cout << fmt::format("sound: {} stereo tracks x {:.0f} s at {:.0f} Hz, 24-bit, {} hits per track\n",
                             setup.tracks, setup.seconds, setup.rate, setup.cuts.size());

    // Measured first, while this process itself holds little memory.
    const long decodePeak = peakKilobytes([] { decodeAll(); });
    const long importPeak = peakKilobytes([] { importSound(); });
    // Without a fade every layer can share its track's audio.
    const long unfadedPeak = peakKilobytes(
        []
        {
            auto takes = setup;
            takes.sampleFadeOutMs = 0;
            importDrumTakes(takes)->calculateAlternativeSamples(false);
        });

    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RegisterBenchmark("SoxDecode", BM_SoxDecode)
        ->UseManualTime()
        ->Iterations(full ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ImportAndRecalculate", BM_ImportAndRecalculate)
        ->UseManualTime()
        ->Iterations(full ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
    // JUCE's decode faults in its 880 MB in small pages and leaves the kernel few
    // free huge-page blocks, so it runs after the two sides of the goal.
    benchmark::RegisterBenchmark("DecodeFloor", BM_DecodeFloor)
        ->UseManualTime()
        ->Iterations(full ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RecalculateAfterMovingOneCut", BM_RecalculateAfterMovingOneCut)
        ->UseManualTime()
        ->Iterations(full ? 4 : 10)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();

    const auto sound = importSound();

    std::cout << fmt::format("wall time: import + recalculation {:.3f} s, sox decode {:.3f} s, ratio {:.2f} (goal 1.5 "
                             "or less); JUCE decode {:.3f} s, ratio {:.2f}\n",
                             importSeconds, soxSeconds, importSeconds / soxSeconds, decodeSeconds,
                             importSeconds / decodeSeconds);
    std::cout << fmt::format(
        "peak memory: import {:.0f} MiB, decoded audio alone {:.0f} MiB, ratio {:.2f} (goal 1.3 or "
        "less)\n",
        importPeak / 1024.0, decodePeak / 1024.0, static_cast<double>(importPeak) / static_cast<double>(decodePeak));
    std::cout << fmt::format("peak memory without fade-out: import {:.0f} MiB, ratio {:.2f}\n", unfadedPeak / 1024.0,
                             static_cast<double>(unfadedPeak) / static_cast<double>(decodePeak));
    std::cout << fmt::format("recalculation after moving one cut: {:.2f} ms\n", recalcSeconds * 1000.0);
    std::cout << "fingerprint: " << fingerprint(*sound) << "\n";

    recalculationScaling({400, 800, 1600, 3200}, 50);

    std::filesystem::remove_all(setup.folder);
    benchmark::Shutdown();
    return 0;
}
