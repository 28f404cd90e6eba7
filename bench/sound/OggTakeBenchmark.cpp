// A 10-minute gated mono take added as a long take, as Ogg Vorbis against the same take
// as FLAC, both made by sox from one WAV and added through the same Add Track path.
// Gated silence packs into Ogg at more than 64 frames a byte, so the Ogg take's length is
// counted by decoding it; a range reader that counted it again made it five times slower.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "Turns.h"
#include "common/Parallel.h"
#include "sound/DrumImporter.h"

namespace
{
namespace fs = std::filesystem;

void runSox(const std::string& arguments)
{
    if (std::system(("sox " + arguments).c_str()) != 0)
        throw std::runtime_error("sox failed: sox " + arguments);
}

// A short pluck every two seconds for ten minutes, silent in between (undithered), written
// as WAV, Ogg Vorbis (sox's default quality, about 250 KB) and FLAC.
void writeTakes(const fs::path& folder)
{
    fs::create_directories(folder);
    const auto hit = (folder / "hit.wav").string();
    const auto take = (folder / "take.wav").string();
    runSox(fmt::format("-n -r 44100 -b 16 -D -c 1 '{}' synth 0.05 pluck C3 fade 0 0.05 0.04 pad 0 1.95", hit));
    runSox(fmt::format("'{}' '{}' repeat 299", hit, take));
    runSox(fmt::format("'{}' '{}'", take, (folder / "take.ogg").string()));
    runSox(fmt::format("'{}' '{}'", take, (folder / "take.flac").string()));
}

double addLongTake(const fs::path& take)
{
    return kovani::bench::secondsOf(
        [&]
        {
            DrumImporter sound(false);
            juce::Array<juce::URL> files;
            files.add(juce::URL(juce::File(juce::String(take.string()))));
            sound.addTrack(files, DrumImporter::TrackImportMode::longWav, {});
            benchmark::DoNotOptimize(sound.tracks->front()->numSamples);
        });
}
} // namespace

int main()
{
    spdlog::set_level(spdlog::level::warn);
    const auto folder = fs::temp_directory_path() / fmt::format("kovani-bench-ogg-take-{}", ::getpid());
    writeTakes(folder);
    const auto ogg = folder / "take.ogg";
    const auto flac = folder / "take.flac";
    std::cout << fmt::format("take: 10 minutes of gated mono at 44.1 kHz; Ogg {} KB, FLAC {} KB, WAV {} KB\n",
                             fs::file_size(ogg) / 1024, fs::file_size(flac) / 1024,
                             fs::file_size(folder / "take.wav") / 1024);
    const auto turns = kovani::bench::takeTurns(
        kovani::bench::roundsWanted(5), [&] { return addLongTake(ogg); }, [&] { return addLongTake(flac); });
    std::cout << kovani::bench::compare(
                     fmt::format("Add Track of the Ogg take as a long take on {} cores", usableCoreCount()), turns,
                     "the same take as FLAC through the same path", "about 1", 1.0, "s", 3)
              << "\n";
    fs::remove_all(folder);
    return 0;
}
