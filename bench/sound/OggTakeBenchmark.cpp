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

#include "GatedTake.h"
#include "Turns.h"
#include "common/Parallel.h"
#include "sound/DrumImporter.h"

namespace
{
namespace fs = std::filesystem;

// The gated take as WAV, Ogg Vorbis (sox's default quality, about 250 KB) and FLAC.
void writeTakes(const fs::path& folder)
{
    const auto take = kovani::bench::writeGatedTake(folder).string();
    kovani::bench::runSox(fmt::format("'{}' '{}'", take, (folder / "take.ogg").string()));
    kovani::bench::runSox(fmt::format("'{}' '{}'", take, (folder / "take.flac").string()));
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
        kovani::bench::roundsWanted(5), [&] { return kovani::bench::addLongTake(ogg); },
        [&] { return kovani::bench::addLongTake(flac); });
    std::cout << kovani::bench::compare(
                     fmt::format("Add Track of the Ogg take as a long take on {} cores", usableCoreCount()), turns,
                     "the same take as FLAC through the same path", "about 1", 1.0, "s", 3)
              << "\n";
    fs::remove_all(folder);
    return 0;
}
