/*
 * Judges whether an opened audio file's header can be believed and whether its audio fits in a
 * track, and words the refusals. The checks answer with a sentence, or an empty string when there
 * is no objection, and leave it to the caller to act on it. audioFileBoundsProblem stops at its
 * first failed check, so the order of the checks decides which sentence is given. The functions
 * that only word a refusal decide nothing themselves.
 */
#include "sound/AudioFileBounds.h"

#include <algorithm>

#include <fmt/format.h>

namespace
{
std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// Only for these formats does the decoded length say how many bytes the file must hold; a FLAC or
// Ogg file is normally far smaller than its samples.
bool storesSamplesPlainly(const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}

// The depths the framework's WAV reader converts; it leaves the samples of any other
// unwritten, and the track would hold whatever the memory held.
bool isReadWavDepth(const juce::AudioFormatReader& reader)
{
    if (reader.usesFloatingPointData)
        return reader.bitsPerSample == 32;
    return reader.bitsPerSample == 8 || reader.bitsPerSample == 16 || reader.bitsPerSample == 24 ||
           reader.bitsPerSample == 32;
}
} // namespace

std::string audioFileBoundsProblem(const juce::AudioFormatReader& reader, const OpenedAudioFile& opened)
{
    const juce::File file(opened.getFullPathName());
    if (reader.numChannels > maxTrackChannels)
        return fmt::format("{} has {} audio channels; a track can have at most {}.", pathOf(file), reader.numChannels,
                           maxTrackChannels);
    if (reader.lengthInSamples < 0)
        return fmt::format("{} is damaged: its header gives a negative length.", pathOf(file));
    if (reader.lengthInSamples == 0 || reader.numChannels == 0)
        return fmt::format("{} holds no audio: there is no sound in it to import.", pathOf(file));
    if (!storesSamplesPlainly(reader))
        return {};
    if (reader.getFormatName() == "WAV file" && reader.lengthInSamples > 0 && !isReadWavDepth(reader))
        return unreadWavDepthProblem(pathOf(file), reader.bitsPerSample, reader.usesFloatingPointData);

    // Computed in long double: a lying header may claim more than 64 bits count.
    const auto bytesPerSample = std::max(1u, (reader.bitsPerSample + 7) / 8);
    // For example, 1000 frames of 16-bit stereo claim 1000 * 2 * 2 = 4000 bytes, which a file of
    // 3000 bytes cannot hold.
    const long double claimed = static_cast<long double>(reader.lengthInSamples) *
                                static_cast<long double>(std::max(1u, reader.numChannels)) * bytesPerSample;
    const auto size = opened.getSize();
    // The size counts the header too, so a claim too large by less than the header's bytes still
    // passes.
    if (claimed > static_cast<long double>(size))
        return fmt::format("{} is damaged: its header claims {:.0f} bytes of audio, but the file holds only {} bytes.",
                           pathOf(file), static_cast<double>(claimed), size);
    return {};
}

std::string unreadWavDepthProblem(const std::string& path, unsigned bitsPerSample, bool floatingPoint)
{
    return fmt::format("{} has {}-bit {}samples, which Studio cannot read: a WAV file must hold 8, 16, 24 or 32-bit "
                       "integer or 32-bit floating-point samples.",
                       path, bitsPerSample, floatingPoint ? "floating-point " : "");
}

std::string unreadEncodingProblem(const std::string& path, const std::string& what)
{
    return fmt::format("{} {}; Studio reads uncompressed PCM, 32-bit float, FLAC and Ogg Vorbis.", path, what);
}

std::string trackSizeProblem(std::int64_t frames, unsigned channels, const juce::File& file)
{
    // The product is taken in long double so that a huge frame count cannot overflow. Zero
    // channels count as one. Stereo fits up to 134217728 frames, which is exactly maxTrackSamples;
    // one frame more is refused.
    const long double samples = static_cast<long double>(frames) * std::max(1u, channels);
    if (samples <= static_cast<long double>(maxTrackSamples))
        return {};
    return fmt::format("{} is too long to import: its {} frames of {} channels need more than {} MB of memory.",
                       pathOf(file), frames, std::max(1u, channels),
                       maxTrackSamples * static_cast<std::int64_t>(sizeof(float)) / (1024 * 1024));
}
