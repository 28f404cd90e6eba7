// FLAC takes added as a long take against sox decoding the same file: the 10-minute gated
// take and 5 minutes of stereo noise, made by sox; then the time to refuse a 4 MB FLAC of
// 65,535-frame blocks of one value on 8 channels, billions of frames, which a count with
// no limit decoded for 36 s before it refused it (--takes: the takes alone).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "GatedTake.h"
#include "Turns.h"
#include "common/Parallel.h"
#include "sound/FlacBytes.h"
#include "sound/DrumImporter.h"

namespace
{
namespace fs = std::filesystem;
namespace flac = kovani::test::flac;

double soxDecode(const fs::path& take)
{
    return kovani::bench::secondsOf(
        [&]
        {
            if (std::system(("sox -V1 '" + take.string() + "' -t f32 /dev/null").c_str()) != 0)
                throw std::runtime_error("sox failed");
        });
}

// 8 channels of 16 bits at 44.1 kHz, total unknown, in frames of 65,535 samples, each
// channel of each frame one value: about 35 bytes a frame.
fs::path writeWideConstantTake(const fs::path& folder, std::size_t bytes)
{
    const auto path = folder / fmt::format("wide-constant-{}mb.flac", bytes >> 20);
    std::ofstream out(path, std::ios::binary);
    const auto head = flac::streamInformation({44100, 8, 0, 65535});
    out << head;
    std::size_t written = head.size();
    for (std::uint32_t number = 0; written < bytes; ++number)
    {
        // 44.1 kHz, 8 channels of 16 bits, each channel of the frame 256 + ch.
        const auto frame = flac::frame({number, 65535, 8, 9}, 256);
        out << frame;
        written += frame.size();
    }
    return path;
}

// Seconds until Add Track refuses the take.
double refusal(const fs::path& take)
{
    return kovani::bench::secondsOf(
        [&]
        {
            try
            {
                kovani::bench::addLongTake(take);
            }
            catch (const std::exception& error)
            {
                benchmark::DoNotOptimize(error.what());
                return;
            }
            throw std::runtime_error(take.string() + " was not refused.");
        });
}
} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn);
    const auto folder = fs::temp_directory_path() / fmt::format("kovani-bench-flac-take-{}", ::getpid());
    fs::create_directories(folder);
    const auto gated = folder / "gated.flac";
    kovani::bench::runSox(fmt::format("'{}' '{}'", kovani::bench::writeGatedTake(folder).string(), gated.string()));
    const auto noise = folder / "noise.flac";
    kovani::bench::runSox(fmt::format("-n -r 44100 -b 16 -c 2 '{}' synth 300 pinknoise vol 0.5", noise.string()));
    const int rounds = kovani::bench::roundsWanted(5);
    for (const auto& take : {gated, noise})
    {
        const auto turns = kovani::bench::takeTurns(
            rounds, [&] { return kovani::bench::addLongTake(take); }, [&] { return soxDecode(take); });
        std::cout << kovani::bench::compare(fmt::format("Add Track of {} ({} KB) as a long take on {} cores",
                                                        take.filename().string(), fs::file_size(take) / 1024,
                                                        usableCoreCount()),
                                            turns, "sox decoding it", "about 0.5 or less", 1.0, "s", 3)
                  << "\n";
    }
    if (argc > 1 && std::string(argv[1]) == "--takes")
    {
        fs::remove_all(folder);
        return 0;
    }
    const auto wide = writeWideConstantTake(folder, std::size_t{4} << 20);
    std::vector<double> refusals;
    for (int i = 0; i < rounds; ++i)
        refusals.push_back(refusal(wide));
    std::cout << fmt::format("Add Track refusing {} ({} KB, billions of frames): {}, goal under 1 s; {}\n",
                             wide.filename().string(), fs::file_size(wide) / 1024,
                             kovani::bench::describe(kovani::bench::spreadOf(refusals), 1.0, "s", 3),
                             kovani::bench::loadText());
    fs::remove_all(folder);
    return 0;
}
