#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "Turns.h"
#include "sound/DrumImporter.h"

// The 10-minute gated take of the Ogg benchmarks, made by sox, and its Add Track.
namespace kovani::bench
{
inline void runSox(const std::string& arguments)
{
    if (std::system(("sox " + arguments).c_str()) != 0)
        throw std::runtime_error("sox failed: sox " + arguments);
}

// A short pluck every two seconds for ten minutes, silent in between (undithered), as a
// WAV file in the folder, whose path it returns.
inline std::filesystem::path writeGatedTake(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const auto hit = (folder / "hit.wav").string();
    const auto take = folder / "take.wav";
    runSox(fmt::format("-n -r 44100 -b 16 -D -c 1 '{}' synth 0.05 pluck C3 fade 0 0.05 0.04 pad 0 1.95", hit));
    runSox(fmt::format("'{}' '{}' repeat 299", hit, take.string()));
    return take;
}

// Seconds of an Add Track of the file as a long take into a new sound.
inline double addLongTake(const std::filesystem::path& take)
{
    return secondsOf(
        [&]
        {
            DrumImporter sound(false);
            juce::Array<juce::URL> files;
            files.add(juce::URL(juce::File(juce::String(take.string()))));
            sound.addTrack(files, DrumImporter::TrackImportMode::longWav, {});
            benchmark::DoNotOptimize(sound.tracks->front()->numSamples);
        });
}
} // namespace kovani::bench
