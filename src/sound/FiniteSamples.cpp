/*
 * Searches audio for NaN and infinity, in a range of a buffer or through a whole file, which is
 * read block by block and passed to the buffer check.
 */
#include "sound/FiniteSamples.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

std::string nonFiniteSamplesProblem(const juce::AudioBuffer<float>& audio, int start, int count, const juce::File& file)
{
    const int begin = std::clamp(start, 0, audio.getNumSamples());
    // The range is cut to the buffer: start -10 with count 50 checks frames 0 to 39. A negative
    // count gives an empty range, which passes.
    const int end = std::clamp(start + std::max(0, count), begin, audio.getNumSamples());
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const float* samples = audio.getReadPointer(channel);
        if (!std::all_of(samples + begin, samples + end, [](float value) { return std::isfinite(value); }))
            return fmt::format("{} contains non-finite samples (NaN or infinity); a take's samples must be finite "
                               "numbers.",
                               file.getFullPathName().toStdString());
    }
    return {};
}

std::string nonFiniteSamplesProblem(juce::AudioFormatReader& reader, const juce::File& file)
{
    if (!reader.usesFloatingPointData || reader.numChannels == 0)
        return {};
    constexpr int blockFrames = 1 << 16;
    juce::AudioBuffer<float> block(static_cast<int>(reader.numChannels), blockFrames);
    for (juce::int64 at = 0; at < reader.lengthInSamples; at += blockFrames)
    {
        // A file of 70000 frames is read as 65536 and then 4464; only count frames are checked, as
        // the rest of the block may hold earlier audio.
        const int count = static_cast<int>(std::min<juce::int64>(blockFrames, reader.lengthInSamples - at));
        reader.read(&block, 0, count, at, true, true);
        if (auto problem = nonFiniteSamplesProblem(block, 0, count, file); !problem.empty())
            return problem;
    }
    return {};
}
