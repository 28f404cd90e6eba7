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

// The framework turns each loop of a "smpl" chunk, each cue point and each label of
// a "LIST" chunk into strings some thirty times their size: no take has a megabyte of them.
constexpr std::uint64_t maxExpandedMetadataBytes = 1024 * 1024;

std::uint64_t littleEndian64(const char* bytes)
{
    return std::uint64_t{littleEndian(bytes, 4)} | std::uint64_t{littleEndian(bytes + 4, 4)} << 32;
}

// A chunk name as text: bytes that are not printable ASCII show as '?'.
std::string printableChunkId(std::string_view id)
{
    std::string text(id);
    for (auto& c : text)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return text;
}
} // namespace

std::string wavChunkProblem(const juce::File& file)
{
    // Unbuffered: every chunk is one seek and one small read, as in the framework's reader.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(file.getFullPathName().toStdString(), std::ios::binary);
    std::array<char, 12> riff{};
    if (!in.read(riff.data(), riff.size()) || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return {};
    const bool rf64 = std::memcmp(riff.data(), "RF64", 4) == 0;
    if (!rf64 && std::memcmp(riff.data(), "RIFF", 4) != 0)
        return {}; // the framework reads no other kind as WAV
    const auto fileSize = static_cast<std::uint64_t>(std::max<juce::int64>(0, file.getSize()));
    // Where the framework stops reading chunks: the end the RIFF header gives (or, for
    // RF64, the "ds64" chunk), or the end of the file when that comes first.
    std::uint64_t end = rf64 ? 0 : std::uint64_t{littleEndian(riff.data() + 4, 4)} + 8;
    std::uint64_t rf64DataSize = 0;
    std::uint64_t position = riff.size();
    for (bool first = true; (first && rf64) || (position < end && position + 8 <= fileSize); first = false)
    {
        std::array<char, 8> header{};
        if (!in.seekg(static_cast<std::streamoff>(position)) || !in.read(header.data(), header.size()))
            return {};
        const std::string_view id(header.data(), 4);
        std::uint64_t size = littleEndian(header.data() + 4, 4);
        const auto body = position + header.size();
        if (id == "data")
        {
            if (rf64 && rf64DataSize > 0)
                size = rf64DataSize;
            // Audio claimed beyond the end is reported with the samples' own bounds.
            if (size > fileSize - body)
                return {};
        }
        else if (size > fileSize - body)
        {
            return fmt::format("{} is damaged: its \"{}\" chunk claims {} bytes, but only {} bytes of the file "
                               "follow it.",
                               pathOf(file), printableChunkId(id), size, fileSize - body);
        }
        if ((id == "smpl" || id == "cue " || id == "LIST") && size > maxExpandedMetadataBytes)
            return fmt::format("{} has a \"{}\" chunk of {} bytes; a take's metadata may hold at most {} MB.",
                               pathOf(file), id, size, maxExpandedMetadataBytes / (1024 * 1024));
        if (id == "ds64" && rf64 && first)
        {
            std::array<char, 16> sizes{};
            if (size < 28 || !in.read(sizes.data(), sizes.size()))
                return {};
            end = littleEndian64(sizes.data()) + 8;
            rf64DataSize = littleEndian64(sizes.data() + 8);
        }
        else if (id == "fmt ")
        {
            std::array<char, 4> format{};
            if (size >= 4 && in.read(format.data(), format.size()))
                if (const auto channels = littleEndian(format.data() + 2, 2); channels > maxTrackChannels)
                    return fmt::format("{} has {} audio channels; a track can have at most {}.", pathOf(file), channels,
                                       maxTrackChannels);
        }
        else if (first && rf64)
        {
            return {}; // the framework reads no RF64 without its "ds64" chunk
        }
        position = body + size + (size & 1);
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
