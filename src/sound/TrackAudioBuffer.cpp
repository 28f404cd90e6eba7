#include "sound/TrackAudioBuffer.h"

#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t channelAlignment = 64;
// Smaller buffers gain little and would each round up to a whole huge page.
constexpr std::size_t smallestMapped = std::size_t{16} << 20;

// The mapping and the buffer that refers to it, released together.
struct MappedAudio
{
    MappedAudio(void* start, std::size_t length, float* const* channels, int channelCount, int frames)
        : mapping(start), mappedBytes(length), buffer(channels, channelCount, frames)
    {
    }
    MappedAudio(const MappedAudio&) = delete;
    MappedAudio& operator=(const MappedAudio&) = delete;
    ~MappedAudio() { ::munmap(mapping, mappedBytes); }

    void* mapping;
    std::size_t mappedBytes;
    juce::AudioBuffer<float> buffer;
};

std::size_t roundUp(std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}
#endif
} // namespace

std::shared_ptr<juce::AudioBuffer<float>> makeTrackAudioBuffer(int channels, int frames)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t channelBytes =
        roundUp(static_cast<std::size_t>(std::max(0, frames)) * sizeof(float), channelAlignment);
    const std::size_t bytes = channelBytes * static_cast<std::size_t>(std::max(0, channels));
    if (bytes >= smallestMapped)
    {
        std::vector<float*> channelStarts;
        channelStarts.reserve(static_cast<std::size_t>(channels));
        // One spare huge page lets the audio begin on a huge-page boundary.
        const std::size_t mappedBytes = roundUp(bytes, hugePage) + hugePage;
        void* mapping = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        auto* first = reinterpret_cast<char*>(
            roundUp(reinterpret_cast<std::uintptr_t>(mapping), static_cast<std::uintptr_t>(hugePage)));
        // Only advice: without huge pages the memory works the same, only slower to fault in.
        ::madvise(first, roundUp(bytes, hugePage), MADV_HUGEPAGE);
        for (int ch = 0; ch < channels; ++ch)
            channelStarts.push_back(reinterpret_cast<float*>(first + static_cast<std::size_t>(ch) * channelBytes));
        std::shared_ptr<MappedAudio> audio;
        try
        {
            audio = std::make_shared<MappedAudio>(mapping, mappedBytes, channelStarts.data(), channels, frames);
        }
        catch (...)
        {
            ::munmap(mapping, mappedBytes);
            throw;
        }
        return {audio, &audio->buffer};
    }
#endif
    return std::make_shared<juce::AudioBuffer<float>>(channels, frames);
}
