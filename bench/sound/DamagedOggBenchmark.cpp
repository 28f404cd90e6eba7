// Ogg Vorbis takes with damaged pages added as a long take, against sox decoding the same
// file: the 10-minute gated take of sox, whole and with every second page of audio failing its
// checksum or missing, and a 185 KB take of 3 damaged pages a fuzzer found. A reader that
// sought through the damage again for every few thousand frames took 8 to 14 times sox's
// time.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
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

// Every second page of audio (a page with a position) with its checksum spoilt, or left out.
void damageEverySecondPage(const fs::path& path, bool leaveOut)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    int audioPages = 0;
    for (std::size_t page = bytes.find("OggS"); page != std::string::npos && page + 27 <= bytes.size();)
    {
        const std::size_t segments = static_cast<unsigned char>(bytes[page + 26]);
        std::size_t end = page + 27 + segments;
        for (std::size_t i = 0; i < segments; ++i)
            end += static_cast<unsigned char>(bytes[page + 27 + i]);
        const bool positioned = bytes.compare(page + 6, 8, std::string(8, '\0')) != 0;
        if (positioned && audioPages++ % 2 == 1)
        {
            if (leaveOut)
            {
                bytes.erase(page, end - page);
                continue;
            }
            bytes[page + 22] = static_cast<char>(bytes[page + 22] ^ 0xff);
        }
        page = end;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// The gated take as Ogg Vorbis with every second page of audio damaged or left out.
fs::path writeDamagedGatedTake(const fs::path& folder, bool leaveOut)
{
    const auto ogg =
        folder / (leaveOut ? "gated-every-second-page-missing.ogg" : "gated-every-second-page-damaged.ogg");
    kovani::bench::runSox(fmt::format("'{}' '{}'", kovani::bench::writeGatedTake(folder).string(), ogg.string()));
    damageEverySecondPage(ogg, leaveOut);
    return ogg;
}

double soxDecode(const fs::path& take)
{
    return kovani::bench::secondsOf(
        [&]
        {
            if (std::system(("sox -V1 '" + take.string() + "' -t f32 /dev/null").c_str()) != 0)
                throw std::runtime_error("sox failed");
        });
}
} // namespace

int main()
{
    spdlog::set_level(spdlog::level::warn);
    const auto folder = fs::temp_directory_path() / fmt::format("kovani-bench-damaged-ogg-{}", ::getpid());
    fs::create_directories(folder);
    // The undamaged take first, for the cost of the damage.
    const auto whole = folder / "gated.ogg";
    kovani::bench::runSox(fmt::format("'{}' '{}'", kovani::bench::writeGatedTake(folder).string(), whole.string()));
    const std::vector<fs::path> takes{whole, writeDamagedGatedTake(folder, false), writeDamagedGatedTake(folder, true),
                                      KOVANI_FUZZ_SLOW_OGG};
    for (const auto& take : takes)
    {
        const auto turns = kovani::bench::takeTurns(
            kovani::bench::roundsWanted(5), [&] { return kovani::bench::addLongTake(take); },
            [&] { return soxDecode(take); });
        std::cout << kovani::bench::compare(fmt::format("Add Track of {} ({} KB) as a long take on {} cores",
                                                        take.filename().string(), fs::file_size(take) / 1024,
                                                        usableCoreCount()),
                                            turns, "sox decoding it", "at most 1.5", 1.0, "s", 3)
                  << "\n";
    }
    fs::remove_all(folder);
    return 0;
}
