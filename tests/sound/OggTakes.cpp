/*
 * Makes Ogg Vorbis noise by running the sox command, has sox decode it again, and loads the same
 * file through CheckedAudioFile, so that the two results can be compared sample by sample. Both
 * decoders fill an Audio, one vector for each channel, and compare() sorts the pairs of samples
 * into three counts. The page helpers read header fields straight from a page's bytes, for tests
 * that cut or reorder pages.
 */
#include "sound/OggTakes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/CheckedAudioFile.h"

namespace fs = std::filesystem;

namespace kovani::test
{
void sox(const std::string& arguments)
{
    // A fatal assertion leaves only this function: the caller goes on to read the file sox should
    // have written.
    ASSERT_EQ(std::system(("sox -V1 " + arguments).c_str()), 0) << arguments;
}

std::string soxNoise(const TempFolder& folder, int channels, double seconds)
{
    // The name is fixed, so the take is removed after reading and the folder can serve for the
    // next one.
    const auto take = folder / "noise.ogg";
    sox(fmt::format("-n -r 44100 -c {} '{}' synth {} pinknoise vol 0.3", channels, take.string(), seconds));
    auto bytes = readFile(take);
    fs::remove(take);
    return bytes;
}

Audio soxDecode(const fs::path& take, int channels)
{
    const auto raw = take.string() + ".f32";
    sox(fmt::format("'{}' -t f32 '{}'", take.string(), raw));
    const auto bytes = readFile(raw);
    fs::remove(raw);
    Audio audio(static_cast<std::size_t>(channels));
    // The division drops an incomplete last frame: 84 bytes of two channels give 10 frames.
    const auto frames = bytes.size() / sizeof(float) / static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < frames * static_cast<std::size_t>(channels); ++i)
    {
        float sample = 0.0f;
        std::memcpy(&sample, bytes.data() + i * sizeof(float), sizeof(float));
        // The raw samples are interleaved, so with two channels samples 0, 2, 4 go to the first
        // and 1, 3, 5 to the second.
        audio[i % static_cast<std::size_t>(channels)].push_back(sample);
    }
    return audio;
}

Audio samplesOf(juce::AudioFormatReader& reader, int block)
{
    const auto length = static_cast<std::size_t>(reader.lengthInSamples);
    const auto frames = static_cast<std::size_t>(std::abs(block));
    Audio audio(reader.numChannels, std::vector<float>(length));
    juce::AudioBuffer<float> buffer(static_cast<int>(reader.numChannels), static_cast<int>(frames));
    // Rounded up to take in a short last block; the block must not be 0. With 10 samples in blocks
    // of 4 there are 3, and a block of -4 reads from 8 (2 samples), 4 and 0.
    const auto blocks = (length + frames - 1) / frames;
    for (std::size_t i = 0; i < blocks; ++i)
    {
        const auto at = (block < 0 ? blocks - 1 - i : i) * frames;
        const auto count = std::min(frames, length - at);
        reader.read(&buffer, 0, static_cast<int>(count), static_cast<juce::int64>(at), true, true);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            std::copy_n(buffer.getReadPointer(c), count, audio[static_cast<std::size_t>(c)].begin() + at);
    }
    return audio;
}

Loaded load(const fs::path& take, int block)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const CheckedAudioFile checked(formats, juce::File(take.string()));
    // A reader that is missing without a reason also becomes a problem, so callers need to check
    // only the text.
    if (!checked.problem.empty() || checked.reader == nullptr)
        return {checked.problem.empty() ? "no reader" : checked.problem, {}};
    return {"", samplesOf(*checked.reader, block)};
}

Comparison compare(const Audio& got, const Audio& expected)
{
    Comparison counts;
    // Only the part both have is compared; callers must check the lengths themselves.
    for (std::size_t c = 0; c < std::min(got.size(), expected.size()); ++c)
        for (std::size_t i = 0; i < std::min(got[c].size(), expected[c].size()); ++i)
        {
            // Tested before silence, so a zero where sox has a near-zero sample counts as the
            // same.
            if (std::abs(got[c][i] - expected[c][i]) <= 1.01f * soxStep)
                ++counts.same;
            else if (got[c][i] == 0.0f)
                ++counts.silent;
            else
                ++counts.wrong;
        }
    return counts;
}

std::int64_t granuleOf(const std::string& page)
{
    std::int64_t granule = 0;
    // The position is 64 bits little-endian from byte 6, copied because it may be unaligned; the
    // page must hold at least 14 bytes.
    std::memcpy(&granule, page.data() + 6, sizeof(granule));
    return granule;
}

std::uint32_t sequenceOf(const std::string& page)
{
    std::uint32_t sequence = 0;
    std::memcpy(&sequence, page.data() + 18, sizeof(sequence));
    return sequence;
}

std::string joined(const std::vector<std::string>& pages)
{
    std::string bytes;
    for (const auto& page : pages)
        bytes += page;
    return bytes;
}

std::vector<std::size_t> audioPages(const std::vector<std::string>& pages)
{
    std::vector<std::size_t> found;
    // Headers have position 0, and a page on which no packet ends has -1; both are passed over.
    // Starting at 1 gives each index found a page before it.
    for (std::size_t i = 1; i < pages.size(); ++i)
        if (granuleOf(pages[i]) > 0)
            found.push_back(i);
    return found;
}
} // namespace kovani::test
