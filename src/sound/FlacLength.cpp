/*
 * Decides how many frames a FLAC stream is taken to hold. A claimed total that is plausible for
 * the file's size is returned without decoding; otherwise a FlacReader decodes the stream and its
 * count is used, limited by maxTrackSamples. Runtime errors from that decoding become the problem
 * sentence, with 0 frames.
 */
#include "sound/FlacLength.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "sound/AudioFileBounds.h"

namespace
{
// More samples than a byte of ordinary FLAC audio decodes to, by far.
constexpr long double mostSamplesPerByte = 16.0L;

bool isBelievable(std::uint64_t frames, unsigned channels, std::int64_t fileSize)
{
    return frames <= std::numeric_limits<std::uint32_t>::max() &&
           static_cast<long double>(frames) * std::max(1u, channels) <=
               mostSamplesPerByte * static_cast<long double>(std::max<std::int64_t>(1, fileSize));
}
} // namespace

FlacLength settleFlacLength(const FlacStreamFacts& facts, std::unique_ptr<juce::InputStream> stream,
                            std::int64_t fileSize)
{
    const auto claimed = facts.information.total_samples;
    const auto channels = std::max(1u, facts.information.channels);
    if (claimed != 0 && isBelievable(claimed, channels, fileSize))
        return {static_cast<std::int64_t>(claimed), {}};
    // Beyond what a track may hold the file is refused, however much more it decodes to.
    const std::int64_t mostFrames = maxTrackSamples / channels;
    // With a length of 0 the reader's place notes where frames end but stores no samples, so the
    // count keeps no audio.
    auto unknown = facts;
    unknown.information.total_samples = 0;
    std::int64_t frames = 0;
    try
    {
        frames = FlacReader(std::move(stream), unknown).countFrames(mostFrames);
    }
    catch (const std::runtime_error& error)
    {
        return {0, error.what()};
    }
    if (frames > mostFrames)
        return {0, fmt::format("{} is too long to import: it decodes to more than {} frames of {} channels, which "
                               "need more than {} MB of memory.",
                               facts.path, mostFrames, channels,
                               maxTrackSamples * static_cast<std::int64_t>(sizeof(float)) / (1024 * 1024))};
    // A claim of 1000000 frames over a count of 900000 gives 900000; a claim of 900000 over
    // 1000000 stays 900000.
    return {claimed == 0 ? frames : std::min(frames, static_cast<std::int64_t>(claimed)), {}};
}
