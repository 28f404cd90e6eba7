#include "sound/OggVorbisReader.h"

#include <algorithm>

namespace
{
// A read walks on until this many frames past its end are placed, for a page that comes
// later than the place it belongs: pages swapped.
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
    // What lands before the front was given already, or is not asked for.
    if (pcm == nullptr || position + count <= front)
        return;
    const auto skip = static_cast<int>(std::max<juce::int64>(0, front - position));
    position += skip;
    count -= skip;
    placedEnd = std::max(placedEnd, position + count);
    const auto channels = std::min(static_cast<int>(numChannels), request.channels);
    // What the read under way asks for goes straight to it.
    const auto first = std::max(position, request.start);
    const auto last = std::min(position + count, request.end);
    for (int c = 0; c < channels && last > first; ++c)
        if (request.destination[c] != nullptr)
            std::copy(pcm[c] + skip + (first - position), pcm[c] + skip + (last - position),
                      request.destination[c] + (first - request.start));
    // What lies past it is kept for the next.
    const auto keep = std::max(position, request.end);
    if (keep >= position + count)
        return;
    const auto from = static_cast<int>(keep - position) + skip;
    const auto kept = static_cast<int>(position + count - keep);
    if (pieces.empty() || pieces.back().end() != keep || pieces.back().frames.front().size() >= pieceFrames)
    {
        Piece piece;
        if (!spare.empty())
        {
            piece = std::move(spare.back());
            spare.pop_back();
        }
        piece.frames.resize(numChannels);
        for (auto& channel : piece.frames)
            channel.clear();
        piece.position = keep;
        pieces.push_back(std::move(piece));
    }
    auto& piece = pieces.back();
    for (unsigned c = 0; c < numChannels; ++c)
        piece.frames[c].insert(piece.frames[c].end(), pcm[c] + from, pcm[c] + from + kept);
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
    // Silence where no page places anything; then what earlier reads kept, then what the walk
    // places, each over the one before.
    for (auto* channel : destination)
        if (channel != nullptr)
            std::fill_n(channel, numSamples, 0.0f);
    for (const auto& piece : pieces)
    {
        const auto first = std::max(startSampleInFile, piece.position);
        const auto last = std::min(end, piece.end());
        for (int c = 0; c < std::min(numDestChannels, static_cast<int>(numChannels)) && last > first; ++c)
            if (destination[static_cast<std::size_t>(c)] != nullptr)
                std::copy(piece.frames[static_cast<std::size_t>(c)].begin() + (first - piece.position),
                          piece.frames[static_cast<std::size_t>(c)].begin() + (last - piece.position),
                          destination[static_cast<std::size_t>(c)] + (first - startSampleInFile));
    }
    front = std::max(front, startSampleInFile);
    request = {destination.data(), numDestChannels, startSampleInFile, end};
    while (!ended && placedEnd < end + heldFrames)
        if (!walk->step())
            ended = true;
    request = {};
    throwOnFailedRead(*input);
    front = std::max(front, end);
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
    return true;
}
