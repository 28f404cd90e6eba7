// Takes of many chunks through Add Track (a long take): 200,000 empty iXML chunks and a
// million tiny ones, refused, against sox decoding the same file; and a 62 MB take
// with as many chunks as a take may have, half of them hidden from the framework's
// reader, which reads it in ranges, against the same audio without the chunks (and sox,
// for reference).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "Turns.h"
#include "sound/DrumImporter.h"
#include "sound/WavChunkScan.h"

namespace
{
namespace fs = std::filesystem;

std::string littleEndian(std::uint32_t value, int bytes = 4)
{
    std::string text;
    for (int i = 0; i < bytes; ++i)
        text += static_cast<char>((value >> (8 * i)) & 0xff);
    return text;
}

std::string chunk(const std::string& id, const std::string& body)
{
    return id + littleEndian(static_cast<std::uint32_t>(body.size())) + body + std::string(body.size() % 2, '\0');
}

std::string repeated(const std::string& id, const std::string& body, int count)
{
    std::string chunks;
    for (int i = 0; i < count; ++i)
        chunks += chunk(id, body);
    return chunks;
}

// A take of the frames, of 8 or 16 bits, the chunks before its audio.
void writeTake(const fs::path& path, int channels, int bits, int frames, const std::string& chunks)
{
    const auto frameBytes = static_cast<std::uint32_t>(bits / 8 * channels);
    const auto format = littleEndian(1, 2) + littleEndian(static_cast<std::uint32_t>(channels), 2) +
                        littleEndian(44100) + littleEndian(44100 * frameBytes) + littleEndian(frameBytes, 2) +
                        littleEndian(static_cast<std::uint32_t>(bits), 2);
    std::string samples(static_cast<std::size_t>(frames) * frameBytes, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>(i % 97);
    const auto body = "WAVE" + chunk("fmt ", format) + chunks + chunk("data", samples);
    std::ofstream out(path, std::ios::binary);
    out << "RIFF" << littleEndian(static_cast<std::uint32_t>(body.size())) << body;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The error of a long-take import, or "" when it loads.
std::string importTake(const fs::path& take)
{
    DrumImporter sound(false);
    try
    {
        sound.addTrack(juce::Array<juce::URL>{juce::URL(juce::File(juce::String(take.string())))},
                       DrumImporter::TrackImportMode::longWav, {});
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return {};
}

void soxDecode(const fs::path& path)
{
    if (std::system(("sox '" + path.string() + "' -t f32 /dev/null").c_str()) != 0)
        throw std::runtime_error("sox failed");
}
} // namespace

int main()
{
    spdlog::set_level(spdlog::level::warn);
    const auto folder = fs::temp_directory_path() / fmt::format("kovani-bench-chunks-{}", ::getpid());
    fs::create_directories(folder);
    const int pairs = kovani::bench::roundsWanted(5);

    struct Refused
    {
        const char* label;
        std::string chunks;
    };
    const std::vector<Refused> refused{
        {"200,000 empty iXML chunks", repeated("iXML", "", 200000)},
        {"a million tiny chunks (junk, acid, bext, data)",
         repeated("junk", "ab", 250000) + repeated("acid", "", 250000) + repeated("bext", "a", 250000) +
             repeated("data", "", 250000)},
    };
    for (const auto& c : refused)
    {
        const auto take = folder / "refused.wav";
        writeTake(take, 1, 16, 44100, c.chunks);
        std::cout << fmt::format("{} ({:.1f} MB): {}\n", c.label, static_cast<double>(fs::file_size(take)) / 1e6,
                                 importTake(take));
        const auto turns = kovani::bench::takeTimedTurns(
            pairs, [&] { benchmark::DoNotOptimize(importTake(take)); }, [&] { soxDecode(take); });
        std::cout << kovani::bench::compare(fmt::format("Add Track refusing {}", c.label), turns,
                                            "sox walking the same chunks to decode the file", "1 or less")
                  << "\n";
    }

    // 62 MB of 8-bit stereo audio, which the framework's reader reads (31 Mi frames: 30
    // ranges of readers of their own), behind as many chunks as a take may have, half of
    // them XML chunks hidden from the reader, against the same audio without them.
    const auto take = folder / "long.wav";
    const auto plain = folder / "plain.wav";
    writeTake(take, 2, 8, 31000000,
              repeated("iXML", "<a/>", maxWavChunks / 2) + repeated("JUNK", "ab", maxWavChunks / 2 - 2));
    writeTake(plain, 2, 8, 31000000, "");
    const auto error = importTake(take);
    std::cout << fmt::format("long take of {} chunks ({:.1f} MB): {}\n", maxWavChunks,
                             static_cast<double>(fs::file_size(take)) / 1e6, error.empty() ? "loads" : error);
    const auto turns = kovani::bench::takeTimedTurns(
        pairs, [&] { benchmark::DoNotOptimize(importTake(take)); },
        [&] { benchmark::DoNotOptimize(importTake(plain)); });
    std::cout << kovani::bench::compare("Add Track of the long take", turns,
                                        "Add Track of the same audio without the chunks", "1.5 or less", 1.0, "s", 3)
              << "\n";
    const auto sox = kovani::bench::takeTimedTurns(
        pairs, [&] { benchmark::DoNotOptimize(importTake(take)); }, [&] { soxDecode(take); });
    std::cout << kovani::bench::compare("Add Track of the long take (reference)", sox, "sox decoding the same file",
                                        "none", 1.0, "s", 3)
              << "\n";
    fs::remove_all(folder);
    return 0;
}
