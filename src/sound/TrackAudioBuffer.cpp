/*
 * Allocates a track's audio as an ordinary JUCE buffer or, from 16 MiB on, as one bulk block that
 * holds the channels one after another.
 */
#include "sound/TrackAudioBuffer.h"

#include <vector>

#include "platform/BulkMemory.h"

namespace
{
constexpr std::size_t channelAlignment = 64;
// Smaller buffers gain little from a block of their own.
constexpr std::size_t smallestBulk = std::size_t{16} << 20;

// The block and the buffer that refers to it, released together.
struct BulkAudio
{
    BulkAudio(BulkMemory&& block, float* const* channels, int channelCount, int frames)
        : memory(std::move(block)), buffer(channels, channelCount, frames)
    {
    }

    // Members are destroyed in reverse order, so the buffer goes before the block it points into.
    BulkMemory memory;
    juce::AudioBuffer<float> buffer;
};

std::size_t roundUp(std::size_t value, std::size_t step)
{
    // For example, 1001 frames take 4004 bytes, rounded up to 4032.
    return (value + step - 1) / step * step;
}
} // namespace

std::shared_ptr<juce::AudioBuffer<float>> makeTrackAudioBuffer(int channels, int frames)
{
    const std::size_t channelBytes =
        roundUp(static_cast<std::size_t>(std::max(0, frames)) * sizeof(float), channelAlignment);
    const std::size_t bytes = channelBytes * static_cast<std::size_t>(std::max(0, channels));
    if (bytes < smallestBulk)
        return std::make_shared<juce::AudioBuffer<float>>(channels, frames);

    BulkMemory memory(bytes);
    auto* first = static_cast<char*>(memory.data());
    std::vector<float*> channelStarts;
    channelStarts.reserve(static_cast<std::size_t>(channels));
    for (int ch = 0; ch < channels; ++ch)
        channelStarts.push_back(reinterpret_cast<float*>(first + static_cast<std::size_t>(ch) * channelBytes));
    auto audio = std::make_shared<BulkAudio>(std::move(memory), channelStarts.data(), channels, frames);
    // Points at the buffer but shares ownership of the whole BulkAudio, which keeps the block
    // alive.
    return {audio, &audio->buffer};
}
