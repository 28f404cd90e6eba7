#include "sound/FlacLength.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "sound/PatchedInputStream.h"

namespace
{
// More samples than a byte of ordinary FLAC audio decodes to, by far.
constexpr long double mostSamplesPerByte = 16.0L;
// Metadata blocks followed at most; real files have a handful.
constexpr int mostMetadataBlocks = 4096;

bool isUnbelievable(std::uint64_t frames, unsigned channels, const OpenedAudioFile& file)
{
    return static_cast<long double>(frames) * std::max(1u, channels) >
           mostSamplesPerByte * static_cast<long double>(std::max<juce::int64>(1, file.getSize()));
}

// A FLAC file may begin with ID3v2 tags, which the decoder skips.
std::int64_t afterId3Tags(juce::InputStream& in)
{
    std::int64_t position = 0;
    std::array<unsigned char, 10> tag{};
    while (in.setPosition(position) && in.read(tag.data(), static_cast<int>(tag.size())) == 10 && tag[0] == 'I' &&
           tag[1] == 'D' && tag[2] == '3')
    {
        const std::int64_t size =
            (tag[6] & 0x7f) << 21 | (tag[7] & 0x7f) << 14 | (tag[8] & 0x7f) << 7 | (tag[9] & 0x7f);
        position += 10 + size;
    }
    return position;
}
} // namespace

std::optional<FlacClaimedLength> findUnbelievableFlacLength(const OpenedAudioFile& file)
{
    AudioFileStream in(file);
    if (!in.openedOk())
        return std::nullopt;
    std::array<unsigned char, 4> marker{};
    auto position = afterId3Tags(in);
    if (!in.setPosition(position) || in.read(marker.data(), 4) != 4 ||
        marker != std::array<unsigned char, 4>{'f', 'L', 'a', 'C'})
        return std::nullopt;
    position += 4;
    // The metadata blocks: a byte of last-block flag and type, 3 bytes of length, the
    // block. The stream information (type 0) holds 10 bytes of block and frame sizes,
    // then rate, channels, depth and the total of frames; the decoder reports every one.
    FlacClaimedLength claim;
    bool unbelievable = false;
    for (int block = 0; block < mostMetadataBlocks; ++block)
    {
        std::array<unsigned char, 4 + 18> head{};
        if (!in.setPosition(position) || in.read(head.data(), 4) != 4)
            return std::nullopt;
        const auto length = std::int64_t{head[1]} << 16 | std::int64_t{head[2]} << 8 | head[3];
        // Stream information shorter than its fields is no claim: its bytes are another block's.
        if ((head[0] & 0x7f) == 0 && length >= 18)
        {
            if (in.read(head.data() + 4, 18) != 18)
                return std::nullopt;
            const unsigned char* info = head.data() + 4;
            const unsigned channels = ((info[12] >> 1) & 7) + 1;
            std::uint64_t frames = info[13] & 0x0f;
            for (int i = 14; i < 18; ++i)
                frames = frames << 8 | info[i];
            claim.offsets.push_back(position + 4 + 13);
            claim.frames = frames;
            unbelievable = unbelievable || isUnbelievable(frames, channels, file);
        }
        if ((head[0] & 0x80) != 0)
            return unbelievable ? std::optional(claim) : std::nullopt;
        position += 4 + length;
    }
    return std::nullopt;
}

std::unique_ptr<juce::InputStream> hideFlacLength(std::unique_ptr<juce::InputStream> file,
                                                  const FlacClaimedLength& claim)
{
    // The 36-bit total begins in the low half of its first byte.
    std::vector<BytePatch> totalsCleared;
    for (const auto offset : claim.offsets)
        totalsCleared.push_back({offset, {0xf0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}});
    return std::make_unique<PatchedInputStream>(std::move(file), std::move(totalsCleared));
}

std::string settleFlacLength(juce::AudioFormatReader& reader, const std::optional<FlacClaimedLength>& claim,
                             const OpenedAudioFile& file)
{
    if (claim.has_value())
    {
        reader.lengthInSamples = std::min<juce::int64>(reader.lengthInSamples, static_cast<juce::int64>(claim->frames));
        return {};
    }
    // Metadata the scan does not follow (bytes before the stream marker, which the
    // decoder skips, or thousands of blocks): a claim it could not hide.
    if (reader.lengthInSamples > 0 &&
        isUnbelievable(static_cast<std::uint64_t>(reader.lengthInSamples), reader.numChannels, file))
        return fmt::format(
            "{} is damaged: its header claims {} frames of audio, more than a file of {} bytes can hold.",
            file.getFullPathName().toStdString(), reader.lengthInSamples, file.getSize());
    return {};
}
