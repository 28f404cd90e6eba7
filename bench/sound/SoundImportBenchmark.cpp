// Import of a long-WAV sound and its recalculation, against sox decoding the same
// files to float (and JUCE's own decode, for reference). The default run is short; --full (or KOVANI_BENCH_FULL=1)
// uses 8 stereo tracks of 5 minutes at 48 kHz, 24-bit, about 400 hits.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <iostream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DrumTakes.h"
#include "Turns.h"
#include "common/Parallel.h"
#include "platform/BulkMemory.h"
#include "sound/DrumImporter.h"

namespace
{
DrumTakes setup;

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

// sox decodes the files as many at a time as the import has cores, on the same cores.
void soxDecode()
{
    const int cores = usableCoreCount();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    runInParallel(static_cast<std::size_t>(cores), cores,
                  [&](std::size_t)
                  {
                      for (std::size_t i = next++; i < setup.files.size(); i = next++)
                          if (std::system(("sox '" + setup.files[i].string() + "' -t f32 /dev/null").c_str()) != 0)
                              failed = true;
                  });
    if (failed)
        throw std::runtime_error("sox failed");
}

// sox decoding the same files into memory (files in /dev/shm, removed after the
// timed part), since the import must hold its decoded audio: the same work where
// fresh memory is dear, as on a virtual machine whose host backs a page only at its
// first touch. Returns the seconds of the decoding alone.
double soxDecodeIntoMemory()
{
    const auto folder = std::filesystem::path("/dev/shm") / fmt::format("kovani-bench-sox-{}", ::getpid());
    std::filesystem::create_directories(folder);
    const int cores = usableCoreCount();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const double seconds = secondsOf(
        [&]
        {
            runInParallel(static_cast<std::size_t>(cores), cores,
                          [&](std::size_t)
                          {
                              for (std::size_t i = next++; i < setup.files.size(); i = next++)
                                  if (std::system(("sox '" + setup.files[i].string() + "' -t f32 '" +
                                                   (folder / fmt::format("{}.f32", i)).string() + "'")
                                                      .c_str()) != 0)
                                      failed = true;
                          });
        });
    std::filesystem::remove_all(folder);
    if (failed)
        throw std::runtime_error("sox failed");
    return seconds;
}

// Seconds to touch, once, fresh memory of the decoded audio's size in the blocks the
// import uses: what holding the decoded audio costs before any decoding. Where the
// machine is a virtual one whose host backs memory only at its first touch, this alone
// can exceed sox's whole decode.
double touchFreshMemory()
{
    std::size_t bytes = 0;
    for (const auto& file : setup.files)
        bytes += std::filesystem::file_size(file) / 3 * 4;
    BulkMemory block(bytes);
    auto* data = static_cast<volatile char*>(block.data());
    return secondsOf(
        [&]
        {
            for (std::size_t i = 0; i < bytes; i += 4096)
                data[i] = 1;
        });
}

// Seconds of each recalculation after moving one cut back and forth.
std::vector<double> recalculateAfterMovingOneCut(int edits)
{
    auto sound = importSound();
    const int start = setup.cuts[setup.cuts.size() / 2].start;
    int offset = 10;
    std::vector<double> times;
    for (int edit = 0; edit < edits; ++edit)
    {
        moveCut(*sound, offset > 0 ? start : start + 10, offset);
        times.push_back(secondsOf([&] { sound->calculateAlternativeSamples(false); }));
        offset = -offset;
    }
    return times;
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
        const auto spread = kovani::bench::spreadOf(size.times);
        const double median = spread.median;
        const std::size_t hits = size.takes.cuts.size();
        const auto count = static_cast<double>(hits);
        std::cout << fmt::format("recalculation after moving one cut, {} hits x {} tracks: {}; per hit {:.0f} ns "
                                 "(median); goal under 5 ms at 3200 hits",
                                 hits, size.takes.tracks, kovani::bench::describe(spread), median * 1.0e9 / count);
        if (previousHits > 0)
            std::cout << fmt::format(", median x{:.2f} for x{:.2f} hits (goal x2.2 or less per doubling)",
                                     median / previous, count / static_cast<double>(previousHits));
        std::cout << "; " << kovani::bench::loadText() << "\n";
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

    std::cout << fmt::format("fresh memory of the decoded size touched once (reference, the first of the run): "
                             "{:.3f} s\n",
                             touchFreshMemory());
    // Memory freed a moment ago is quick to take again on such a machine: a pause, so
    // that the first import does not run on what the touch just gave back.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The import and sox take turns; nothing memory-hungry runs just before either.
    const auto turns = kovani::bench::takeTimedTurns(
        5, [] { benchmark::DoNotOptimize(importSound()); }, soxDecode);
    std::cout << kovani::bench::compare(fmt::format("import + recalculation on {} cores", usableCoreCount()), turns,
                                        fmt::format("sox decoding the same files {} at a time", usableCoreCount()),
                                        "1.5 or less (1.2 or less on one core)", 1.0, "s", 3)
              << "\n";
    std::cout << fmt::format("first import of the run {:.3f} s\n", turns.project.front());
    const auto held = kovani::bench::takeTurns(
        5, [] { return secondsOf([] { benchmark::DoNotOptimize(importSound()); }); }, soxDecodeIntoMemory);
    std::cout << kovani::bench::compare(
                     fmt::format("import + recalculation on {} cores", usableCoreCount()), held,
                     fmt::format("sox decoding the same files {} at a time into memory (/dev/shm)", usableCoreCount()),
                     "1.5 or less (1.2 or less on one core)", 1.0, "s", 3)
              << "\n";
    // JUCE's decode faults in its 880 MB in small pages and leaves the kernel few free
    // huge-page blocks, so it runs after the two sides of the goal, for reference.
    const double decodeSeconds = secondsOf([] { benchmark::DoNotOptimize(decodeAll()); });
    std::cout << fmt::format("JUCE's decode of the same files (reference, one run) {:.3f} s\n", decodeSeconds);

    // Peak memory, each in a child process of its own, after the timed runs.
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
    std::cout << fmt::format(
        "peak memory: import {:.0f} MiB, decoded audio alone {:.0f} MiB, ratio {:.2f} (goal 1.3 or "
        "less)\n",
        importPeak / 1024.0, decodePeak / 1024.0, static_cast<double>(importPeak) / static_cast<double>(decodePeak));
    std::cout << fmt::format("peak memory without fade-out: import {:.0f} MiB, ratio {:.2f}\n", unfadedPeak / 1024.0,
                             static_cast<double>(unfadedPeak) / static_cast<double>(decodePeak));

    std::cout << "recalculation after moving one cut: "
              << kovani::bench::describe(kovani::bench::spreadOf(recalculateAfterMovingOneCut(full ? 9 : 21))) << "; "
              << kovani::bench::loadText() << "\n";
    std::cout << "fingerprint: " << fingerprint(*importSound()) << "\n";

    recalculationScaling({400, 800, 1600, 3200}, 50);

    std::filesystem::remove_all(setup.folder);
    return 0;
}
