/*
 * Decodes an Ogg Vorbis stream forwards and lays its samples out at their places, with zeros where
 * audio is lost. readSamples takes from a window that begins at front: gap frames of silence, then
 * the decoded frames from used on. When the window runs out, it calls decodeMore, which pulls
 * blocks from the decoder and has place make them the next window. Audio decoded after a hole
 * waits in held until a page position tells where it belongs. A request before front goes through
 * restart.
 */
#include "sound/GappedOggReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <ogg/ogg.h>

#include "sound/OggLength.h"
#include "sound/OggPages.h"
#include "sound/VorbisStream.h"

namespace
{
// Samples of audio after a gap held until a page gives their place: a page holds far
// fewer; beyond this they are placed as the decoder counts them.
constexpr std::size_t mostHeldSamples = std::size_t{1} << 22;

// The size of to decides the channel count, not the stream: channels the current section lacks get
// zeros and surplus ones are dropped, so all the vectors stay equally long.
void append(std::vector<std::vector<float>>& to, float** pcm, int sourceChannels, long count)
{
    for (std::size_t c = 0; c < to.size(); ++c)
    {
        if (static_cast<int>(c) < sourceChannels)
            to[c].insert(to[c].end(), pcm[c], pcm[c] + count);
        else
            to[c].resize(to[c].size() + static_cast<std::size_t>(count), 0.0f);
    }
}
} // namespace

bool oggStreamHasGaps(juce::InputStream& stream)
{
    bool gaps = false;
    {
        OggPages pages(stream);
        ogg_page page{};
        // Stops at the first skip after a page, so a damaged stream need not be read to its end.
        while (!pages.skippedAfterAPage() && pages.next(page))
        {
        }
        gaps = pages.skippedAfterAPage();
    }
    // The caller gets the stream back at its start, wherever it stood before the call.
    stream.setPosition(0);
    return gaps;
}

// The base class takes ownership of the stream as input. With no channels or a failed open, opened
// stays false, decodeMore gives nothing and reads come out silent.
GappedOggReader::GappedOggReader(std::unique_ptr<juce::InputStream> stream, double rate, unsigned channels,
                                 juce::int64 totalFrames)
    : AudioFormatReader(stream.release(), oggReaderName)
{
    sampleRate = rate;
    numChannels = channels;
    bitsPerSample = 16;
    // readSamples writes floats through the int pointers; this flag tells callers to read them so.
    usesFloatingPointData = true;
    lengthInSamples = totalFrames;
    opened = numChannels > 0 && ov_open_callbacks(input, &vorbis, nullptr, 0, inputStreamCallbacks()) == 0;
    frames.resize(numChannels);
    held.resize(numChannels);
}

// Runs before the base class deletes input, so the stream still exists while ov_clear works.
GappedOggReader::~GappedOggReader()
{
    if (opened)
        ov_clear(&vorbis);
}

// Decoder and window must go back together: old held frames or an old expected would put audio of
// the abandoned pass into the new one.
void GappedOggReader::restart()
{
    if (opened)
        ov_raw_seek(&vorbis, 0);
    front = gap = expected = 0;
    used = 0;
    afterGap = false;
    for (auto& channel : frames)
        channel.clear();
    for (auto& channel : held)
        channel.clear();
}

// Called with the window used up, so front is where the next frame is due. With front 1000,
// position 1500 gives a gap of 500; position 900 with 300 frames skips 100 and keeps 200.
void GappedOggReader::place(juce::int64 position, const std::vector<std::vector<float>>& decoded)
{
    const auto count = static_cast<juce::int64>(decoded.empty() ? 0 : decoded.front().size());
    // Frames placed before the front (a page whose position goes back) were already read.
    const auto skip = std::max<juce::int64>(0, front - position);
    gap = std::max<juce::int64>(0, position - front);
    used = 0;
    for (std::size_t c = 0; c < frames.size(); ++c)
        frames[c].assign(decoded[c].begin() + std::min(skip, count), decoded[c].end());
}

bool GappedOggReader::decodeMore()
{
    while (opened)
    {
        float** pcm = nullptr;
        int section = 0;
        const long got = ov_read_float(&vorbis, &pcm, 1 << 16, &section);
        // A hole is an interruption, not the end: decoding goes on, but the decoder's count can't
        // be relied on until a page corrects it.
        if (got == OV_HOLE)
        {
            afterGap = true;
            continue;
        }
        const int channels = ov_info(&vorbis, -1) != nullptr ? ov_info(&vorbis, -1)->channels : 0;
        if (got <= 0)
        {
            // The last page gives the end: what was held ends there.
            if (afterGap && !held.empty() && !held.front().empty())
            {
                // With a length of 10000 and 300 frames held, they are placed at 9700. The next
                // call finds held empty and reports the end.
                place(lengthInSamples - static_cast<juce::int64>(held.front().size()), held);
                for (auto& channel : held)
                    channel.clear();
                afterGap = false;
                return true;
            }
            return false;
        }
        // ov_pcm_tell already stands after the block just returned: 5000 with 1024 frames got
        // means the block starts at 3976.
        const juce::int64 start = ov_pcm_tell(&vorbis) - got;
        // A start other than expected shows that a page has moved the count. The limit counts
        // samples of all channels together, so stereo holds up to 2097152 frames before it
        // applies.
        if (afterGap && start == expected && held.front().size() * held.size() < mostHeldSamples)
        {
            // Counted on from before the gap: no page has given their place yet.
            append(held, pcm, channels, got);
            expected += got;
            continue;
        }
        // The frames held since the gap come right before these.
        auto decoded = std::move(held);
        // The move emptied held; it needs one vector per channel again, as held.front() is read on
        // later passes.
        held.assign(numChannels, {});
        const auto heldCount = static_cast<juce::int64>(decoded.front().size());
        append(decoded, pcm, channels, got);
        place(start - heldCount, decoded);
        afterGap = false;
        expected = start + got;
        return true;
    }
    return false;
}

bool GappedOggReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    // Only going back restarts. A jump forward decodes through the frames between and drops them.
    if (startSampleInFile < front)
        restart();
    juce::int64 position = startSampleInFile;
    const juce::int64 end = startSampleInFile + numSamples;
    while (position < end)
    {
        const auto ready = gap + static_cast<juce::int64>(frames.empty() ? 0 : frames.front().size() - used);
        if (front + ready <= position)
        {
            // All that is ready lies before the request.
            front += ready;
            gap = 0;
            // Marks the window as empty, which place relies on when it measures the next gap from
            // front.
            used = frames.empty() ? 0 : frames.front().size();
            if (front >= lengthInSamples || !decodeMore())
                break;
            continue;
        }
        // Move the front to the position, then copy what is ready from there.
        const auto drop = position - front;
        // Silence is dropped before frames: with front 100, gap 50 and position 180, 50 come off
        // the gap and 30 are added to used.
        const auto droppedGap = std::min(drop, gap);
        gap -= droppedGap;
        used += static_cast<std::size_t>(drop - droppedGap);
        front = position;
        const auto silence = std::min(gap, end - position);
        const auto at = static_cast<std::size_t>(startOffsetInDestBuffer + (position - startSampleInFile));
        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
                std::fill_n(reinterpret_cast<float*>(destSamples[c]) + at, silence, 0.0f);
        gap -= silence;
        position += silence;
        front += silence;
        const auto available = static_cast<juce::int64>(frames.empty() ? 0 : frames.front().size() - used);
        // Is 0 when silence has filled the request, so no frame is taken while part of the gap
        // remains.
        const auto count = std::min(available, end - position);
        const auto to = static_cast<std::size_t>(startOffsetInDestBuffer + (position - startSampleInFile));
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destSamples[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*>(destSamples[c]) + to;
            if (c < static_cast<int>(frames.size()))
                std::copy_n(frames[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(used), count,
                            out);
            else
                std::fill_n(out, count, 0.0f);
        }
        used += static_cast<std::size_t>(count);
        position += count;
        front += count;
    }
    // Past the end of what the stream gives: silence, as the framework's reader gives it.
    for (int c = 0; c < numDestChannels; ++c)
        if (destSamples[c] != nullptr && position < end)
            std::fill_n(reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer +
                            (position - startSampleInFile),
                        end - position, 0.0f);
    return true;
}
