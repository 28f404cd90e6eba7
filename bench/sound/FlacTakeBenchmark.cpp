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
#include "sound/DrumImporter.h"

namespace
{
namespace fs = std::filesystem;

double soxDecode(const fs::path& take)
{
    return kovani::bench::secondsOf(
        [&]
        {
            if (std::system(("sox -V1 '" + take.string() + "' -t f32 /dev/null").c_str()) != 0)
                throw std::runtime_error("sox failed");
        });
}

std::uint8_t crc8(const std::string& bytes)
{
    std::uint8_t crc = 0;
    for (const auto byte : bytes)
    {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint16_t crc16(const std::string& bytes)
{
    std::uint16_t crc = 0;
    for (const auto byte : bytes)
    {
        crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(byte) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// A frame number as a frame header codes it, as UTF-8 codes a character.
std::string codedNumber(std::uint32_t n)
{
    if (n < 0x80)
        return std::string(1, static_cast<char>(n));
    int length = 2;
    while (n >= std::uint32_t{1} << (5 * length + 1))
        ++length;
    std::string tail;
    for (int i = 0; i < length - 1; ++i, n >>= 6)
        tail.insert(tail.begin(), static_cast<char>(0x80 | (n & 0x3f)));
    return static_cast<char>(((0xff00 >> length) & 0xff) | n) + tail;
}

// 8 channels of 16 bits at 44.1 kHz, total unknown, in frames of 65,535 samples, each
// channel of each frame one value: about 35 bytes a frame.
fs::path writeWideConstantTake(const fs::path& folder, std::size_t bytes)
{
    const auto path = folder / fmt::format("wide-constant-{}mb.flac", bytes >> 20);
    std::ofstream out(path, std::ios::binary);
    // "fLaC", the last metadata block: stream information of blocks of 65,535, 8 channels, 16 bits, total 0.
    const std::string head("fLaC\x80\0\0\x22\xff\xff\xff\xff\0\0\0\0\0\0\x0a\xc4\x4e\xf0\0\0\0\0", 26);
    out << head << std::string(16, '\0');
    std::size_t written = head.size() + 16;
    for (std::uint32_t number = 0; written < bytes; ++number)
    {
        // Block size from the 16 bits after the number, 44.1 kHz, 8 channels of 16 bits.
        std::string frame = std::string("\xff\xf8\x79\x78", 4) + codedNumber(number) + "\xff\xfe";
        frame += static_cast<char>(crc8(frame));
        for (int ch = 0; ch < 8; ++ch)
            frame += std::string("\0\x01", 2) + static_cast<char>(ch);
        const auto check = crc16(frame);
        frame += static_cast<char>(check >> 8);
        frame += static_cast<char>(check & 0xff);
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
