#include "sound/OggVorbisReader.h"

#include <algorithm>

namespace
{
// Frames placed this far before the furthest placed are held, not given, for a page that
// comes later than the place it belongs: pages swapped.
constexpr juce::int64 heldFrames = 1 << 16;
// A piece of pages following each other grows to this many frames.
constexpr std::size_t pieceFrames = 1 << 14;
// How far ahead of the frames given a read may begin before the reader walks from a page
// noted nearer it.
constexpr juce::int64 jumpFrames = 1 << 19;
} // namespace

OggVorbisReader::OggVorbisReader(std::shared_ptr<const OpenedAudioFile> file, std::shared_ptr<const OggWalked> first)
    : AudioFormatReader(new AudioFileStream(std::move(file)), oggReaderName), walked(std::move(first))
{
    sampleRate = static_cast<double>(walked->kind.rate);
    numChannels = static_cast<unsigned>(std::max(0, walked->kind.channels));
    bitsPerSample = 16;
    usesFloatingPointData = true;
    lengthInSamples = walked->frames;
    restart(0);
}

OggVorbisReader::~OggVorbisReader() = default;

void OggVorbisReader::restart(juce::int64 from)
{
    walk.reset();
    const auto place = [this](juce::int64 position, float* const* pcm, int count) { take(position, pcm, count); };
    const auto& resumes = walked->resumes;
    const auto after =
        std::upper_bound(resumes.begin(), resumes.end(), from,
                         [](juce::int64 frame, const OggResume& resume) { return frame < resume.position; });
    if (after == resumes.begin())
    {
        walk = std::make_unique<OggWalk>(*input, walked, place);
        front = 0;
    }
    else
    {
        walk = std::make_unique<OggWalk>(*input, walked, place, *std::prev(after));
        front = std::prev(after)->position;
    }
    ended = false;
    placedEnd = front;
    while (!pieces.empty())
    {
        spare.push_back(std::move(pieces.back()));
        pieces.pop_back();
    }
}

void OggVorbisReader::take(juce::int64 position, float* const* pcm, int count)
{
    // What lands before the front was given as silence already.
    if (pcm == nullptr || position + count <= front)
        return;
    const auto skip = static_cast<int>(std::max<juce::int64>(0, front - position));
    position += skip;
    count -= skip;
    placedEnd = std::max(placedEnd, position + count);
    if (pieces.empty() || pieces.back().end() != position || pieces.back().frames.front().size() >= pieceFrames)
    {
        Piece piece;
        if (!spare.empty())
        {
            piece = std::move(spare.back());
            spare.pop_back();
        }
        piece.frames.resize(numChannels);
        for (auto& channel : piece.frames)
        {
            channel.clear();
            channel.reserve(pieceFrames + 8192);
        }
        piece.position = position;
        pieces.push_back(std::move(piece));
    }
    auto& piece = pieces.back();
    for (unsigned c = 0; c < numChannels; ++c)
        piece.frames[c].insert(piece.frames[c].end(), pcm[c] + skip, pcm[c] + skip + count);
}

void OggVorbisReader::deliver(juce::int64 bound, float* const* destination, int channels, juce::int64 start,
                              juce::int64 end)
{
    const auto from = std::max(front, start);
    const auto to = std::min(bound, end);
    if (to > from)
    {
        for (int c = 0; c < channels; ++c)
            if (destination[c] != nullptr)
                std::fill(destination[c] + (from - start), destination[c] + (to - start), 0.0f);
        for (const auto& piece : pieces)
        {
            const auto first = std::max(from, piece.position);
            const auto last = std::min(to, piece.end());
            if (last <= first)
                continue;
            for (int c = 0; c < channels; ++c)
                if (destination[c] != nullptr && c < static_cast<int>(numChannels))
                    std::copy(piece.frames[static_cast<std::size_t>(c)].begin() + (first - piece.position),
                              piece.frames[static_cast<std::size_t>(c)].begin() + (last - piece.position),
                              destination[c] + (first - start));
        }
    }
    front = std::max(front, bound);
    for (auto piece = pieces.begin(); piece != pieces.end();)
    {
        if (piece->end() > front)
        {
            ++piece;
            continue;
        }
        spare.push_back(std::move(*piece));
        piece = pieces.erase(piece);
    }
}

bool OggVorbisReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    // Far ahead, a walk from a page noted nearer the frame costs less than walking on.
    if (startSampleInFile < front || startSampleInFile - front > jumpFrames)
        restart(startSampleInFile);
    std::vector<float*> destination;
    for (int c = 0; c < numDestChannels; ++c)
        destination.push_back(
            destSamples[c] == nullptr ? nullptr : reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer);
    const auto end = startSampleInFile + numSamples;
    for (;;)
    {
        const auto bound = ended ? end : std::min(end, placedEnd - heldFrames);
        if (bound > front)
            deliver(bound, destination.data(), numDestChannels, startSampleInFile, end);
        if (front >= end)
            break;
        if (!ended && !walk->step())
            ended = true;
    }
    return true;
}
