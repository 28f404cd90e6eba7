#include "sound/FlacLength.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "sound/PatchedInputStream.h"

namespace
{
// More samples than a byte of ordinary FLAC audio decodes to, by far.
constexpr long double mostSamplesPerByte = 16.0L;

bool isUnbelievable(std::uint64_t frames, unsigned channels, std::int64_t fileSize)
{
    // The reader keeps the low 32 bits of a total: a larger one is no length it can hold.
    return frames > std::numeric_limits<std::uint32_t>::max() ||
           static_cast<long double>(frames) * std::max(1u, channels) >
               mostSamplesPerByte * static_cast<long double>(std::max<std::int64_t>(1, fileSize));
}
} // namespace

std::optional<FlacClaimedLength> findUnbelievableFlacLength(const FlacWalk& walk)
{
    FlacClaimedLength claim;
    bool unbelievable = false;
    for (const auto& information : walk.streamInformation())
    {
        claim.offsets.push_back(information.totalOffset);
        claim.frames = information.frames;
        unbelievable = unbelievable || isUnbelievable(information.frames, information.channels, walk.streamLength());
    }
    return unbelievable ? std::optional(claim) : std::nullopt;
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
    // A claim the walk did not see, as when the file changed since: not believed either.
    if (reader.lengthInSamples > 0 &&
        isUnbelievable(static_cast<std::uint64_t>(reader.lengthInSamples), reader.numChannels, file.getSize()))
        return fmt::format(
            "{} is damaged: its header claims {} frames of audio, more than a file of {} bytes can hold.",
            file.getFullPathName().toStdString(), reader.lengthInSamples, file.getSize());
    return {};
}
