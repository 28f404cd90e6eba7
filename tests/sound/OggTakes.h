#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "support/TempFolder.h"

// Ogg Vorbis takes of sox's, what sox decodes of them, and what the checked reader loads.
namespace kovani::test
{
using Audio = std::vector<std::vector<float>>;

// Runs sox quietly with the arguments; fails the test when sox fails.
void sox(const std::string& arguments);
// A take of sox's: noise of the channels for the seconds, as Ogg Vorbis bytes.
std::string soxNoise(const TempFolder& folder, int channels, double seconds);
// What sox decodes the take to, channel by channel.
Audio soxDecode(const std::filesystem::path& take, int channels);

// The reader's samples read in blocks of the frames, from the last block to the first
// when the block is negative.
Audio samplesOf(juce::AudioFormatReader& reader, int block);

struct Loaded
{
    std::string problem;
    Audio audio;
};

// The take as its checked reader gives it, read in blocks of the frames.
Loaded load(const std::filesystem::path& take, int block);

// sox gives 16-bit samples.
inline constexpr float soxStep = 1.0f / 32768.0f;

// Samples as sox gives them, silent where sox has sound, and other.
struct Comparison
{
    std::size_t same = 0;
    std::size_t silent = 0;
    std::size_t wrong = 0;
};
Comparison compare(const Audio& got, const Audio& expected);

// Fields of an Ogg page.
std::int64_t granuleOf(const std::string& page);
std::uint32_t sequenceOf(const std::string& page);
std::string joined(const std::vector<std::string>& pages);
// The pages that give a position of audio (past the headers).
std::vector<std::size_t> audioPages(const std::vector<std::string>& pages);
} // namespace kovani::test
