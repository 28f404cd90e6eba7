/*
 * Generates a kit on disk from the inside out: each sound's WAV files first, then the project file
 * that lists them, and last the kit file that refers to every project by relative path. One random
 * generator with a fixed seed runs through all WAV files, so their contents differ from each other
 * but repeat from run to run. countTree measures any such folder afterwards.
 */
#include "BenchKitFolder.h"

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace kovani::bench
{
namespace
{
// Writes 16-bit mono PCM at 48 kHz. bytes is the size of the whole file and must be at least 44,
// the header's length, or the subtraction wraps. For 4,096 bytes the data chunk is 4,052 and the
// RIFF size 4,088.
void writeWav(const fs::path& file, std::size_t bytes, std::mt19937& random)
{
    const auto dataBytes = static_cast<std::uint32_t>(bytes - 44);
    std::string data(bytes, '\0');
    // Copies the value in the machine's own byte order, which matches WAV only on a little-endian
    // machine.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(data.data() + at, &v, 4); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(data.data() + at, &v, 2); };
    std::memcpy(data.data(), "RIFF", 4);
    put32(4, dataBytes + 36);
    std::memcpy(data.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 48000);
    put32(28, 96000);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(data.data() + 36, "data", 4);
    put32(40, dataBytes);
    // Fills four bytes at a time; one to three left over at the end stay zero.
    for (std::size_t i = 44; i + 4 <= bytes; i += 4)
        put32(i, static_cast<std::uint32_t>(random()));
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}
} // namespace

fs::path writeBenchKit(const fs::path& folder, int sounds, int wavsPerSound, std::size_t wavBytes)
{
    std::mt19937 random(42);
    std::string instruments;
    for (int s = 0; s < sounds; ++s)
    {
        const auto soundFolder = folder / "Sounds" / fmt::format("sound-{:03}", s);
        fs::create_directories(soundFolder);
        std::string audio;
        for (int w = 0; w < wavsPerSound; ++w)
        {
            const auto wav = fmt::format("hit-{:03}.wav", w);
            writeWav(soundFolder / wav, wavBytes, random);
            audio += fmt::format("{}\"{}\"", w == 0 ? "" : ", ", wav);
        }
        // A single file gives ["hit-000.wav"], several give a nested list such as [["hit-000.wav",
        // "hit-001.wav"]].
        const auto audioFiles = wavsPerSound == 1 ? "[" + audio + "]" : "[[" + audio + "]]";
        std::ofstream(soundFolder / "sound.k-studio") << R"({"name": "s", "audioFiles": )" << audioFiles << "}";
        instruments += fmt::format(
            R"({}{{"name": "I{}", "articulations": [{{"soundPath": "Sounds/sound-{:03}/sound.k-studio", "mapping": ""}}]}})",
            s == 0 ? "" : ", ", s, s);
    }
    const auto kitFile = folder / "Rock.k-studio-kit";
    std::ofstream(kitFile) << R"({"name": "Rock", "instruments": [)" << instruments << "]}";
    return kitFile;
}

std::pair<std::size_t, std::uintmax_t> countTree(const fs::path& folder)
{
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
        {
            ++files;
            bytes += entry.file_size();
        }
    return {files, bytes};
}
} // namespace kovani::bench
