#include "sound/AudioFileBounds.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

namespace
{
std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

bool storesSamplesPlainly(const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}
std::uint32_t littleEndian(const char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}
} // namespace

std::string wavChannelCountProblem(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    std::array<char, 12> riff{};
    if (!in.read(riff.data(), riff.size()) || std::memcmp(riff.data() + 8, "WAVE", 4) != 0 ||
        (std::memcmp(riff.data(), "RIFF", 4) != 0 && std::memcmp(riff.data(), "RF64", 4) != 0 &&
         std::memcmp(riff.data(), "BW64", 4) != 0))
        return {};
    // The format chunk comes before the samples; a few chunks may precede it.
    for (int chunk = 0; chunk < 64; ++chunk)
    {
        std::array<char, 8> header{};
        if (!in.read(header.data(), header.size()) || std::memcmp(header.data(), "data", 4) == 0)
            return {};
        const auto size = littleEndian(header.data() + 4, 4);
        if (std::memcmp(header.data(), "fmt ", 4) == 0)
        {
            std::array<char, 4> format{};
            if (size < 4 || !in.read(format.data(), format.size()))
                return {};
            const auto channels = littleEndian(format.data() + 2, 2);
            if (channels > maxTrackChannels)
                return fmt::format("{} has {} audio channels; a track can have at most {}.", pathOf(file), channels,
                                   maxTrackChannels);
            return {};
        }
        in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
    }
    return {};
}

std::string audioFileBoundsProblem(const juce::AudioFormatReader& reader, const juce::File& file)
{
    if (reader.numChannels > maxTrackChannels)
        return fmt::format("{} has {} audio channels; a track can have at most {}.", pathOf(file), reader.numChannels,
                           maxTrackChannels);
    if (reader.lengthInSamples < 0)
        return fmt::format("{} is damaged: its header gives a negative length.", pathOf(file));
    if (!storesSamplesPlainly(reader))
        return {};

    // Computed in long double: a lying header may claim more than 64 bits count.
    const auto bytesPerSample = std::max(1u, (reader.bitsPerSample + 7) / 8);
    const long double claimed = static_cast<long double>(reader.lengthInSamples) *
                                static_cast<long double>(std::max(1u, reader.numChannels)) * bytesPerSample;
    const auto size = file.getSize();
    if (claimed > static_cast<long double>(size))
        return fmt::format("{} is damaged: its header claims {:.0f} bytes of audio, but the file holds only {} bytes.",
                           pathOf(file), static_cast<double>(claimed), size);
    return {};
}

std::string trackSizeProblem(std::int64_t frames, unsigned channels, const juce::File& file)
{
    const long double samples = static_cast<long double>(frames) * std::max(1u, channels);
    if (samples <= static_cast<long double>(maxTrackSamples))
        return {};
    return fmt::format("{} is too long to import: its {} frames of {} channels need more than {} MB of memory.",
                       pathOf(file), frames, std::max(1u, channels),
                       maxTrackSamples * static_cast<std::int64_t>(sizeof(float)) / (1024 * 1024));
}
