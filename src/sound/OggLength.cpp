#include "sound/OggLength.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include <fmt/format.h>
#include <vorbis/vorbisfile.h>

#include "sound/AudioFileBounds.h"
#include "sound/OggChain.h"
#include "sound/OggPages.h"
#include "sound/VorbisStream.h"

namespace
{
// Vorbis packs sound into a byte per 4 to 15 frames and pure silence into one per 280 or
// so: a claim beyond this is counted (a count costs one more decoding, nothing else).
constexpr long double mostFramesPerByte = 64.0L;

// The reader keeps the length in 32 bits, and a track counts its frames in an int.
constexpr std::int64_t mostClaimedFrames = (std::int64_t{1} << 31) - 1;

std::string pathOf(const OpenedAudioFile& file)
{
    return file.getFullPathName().toStdString();
}

bool isUnbelievable(std::int64_t frames, const OpenedAudioFile& file)
{
    return static_cast<long double>(frames) >
           mostFramesPerByte * static_cast<long double>(std::max<juce::int64>(1, file.getSize()));
}

// One decoder on a stream, closed with it.
class OpenVorbis
{
public:
    explicit OpenVorbis(juce::InputStream& stream)
    {
        opened = ov_open_callbacks(&stream, &vorbis, nullptr, 0, inputStreamCallbacks()) == 0;
    }
    ~OpenVorbis()
    {
        if (opened)
            ov_clear(&vorbis);
    }
    OpenVorbis(const OpenVorbis&) = delete;
    OpenVorbis& operator=(const OpenVorbis&) = delete;

    bool opened = false;
    OggVorbis_File vorbis{};
};

// The positions the last pages of a stream give: the decoder takes a stream's length from
// its last page.
struct StreamEnd
{
    ogg_int64_t last = -1;
    ogg_int64_t highestBefore = -1;
};

// The ends of the streams the stream's pages begin, by serial number.
std::unordered_map<long, StreamEnd> streamEnds(juce::InputStream& stream)
{
    std::unordered_map<long, StreamEnd> ends;
    OggPages pages(stream);
    ogg_page page{};
    while (pages.next(page))
    {
        const long serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page))
            ends[serial] = {};
        else if (const auto found = ends.find(serial); found != ends.end())
        {
            auto& end = found->second;
            end.highestBefore = std::max(end.highestBefore, end.last);
            end.last = ogg_page_granulepos(&page);
        }
    }
    return ends;
}

// A sentence naming the file when the last page of one of the decoder's streams gives no
// length: no position (a page that ends no packet), or one before an earlier page's. The
// decoder would read such a stream as empty or cut short, and could not seek in the rest.
std::string endProblem(OggVorbis_File& vorbis, const std::unordered_map<long, StreamEnd>& ends,
                       const OpenedAudioFile& file)
{
    for (int link = 0; link < ov_streams(&vorbis); ++link)
    {
        const auto found = ends.find(ov_serialnumber(&vorbis, link));
        if (found == ends.end() || found->second.last >= found->second.highestBefore)
            continue;
        if (found->second.last < 0)
            return fmt::format("{} is damaged: the last page of its Ogg Vorbis stream gives no position, so its "
                               "length is unknown.",
                               pathOf(file));
        return fmt::format("{} is damaged: the last page of its Ogg Vorbis stream gives an earlier position than a "
                           "page before it, so its length is unknown.",
                           pathOf(file));
    }
    return {};
}

// The framework's reader reads every stream of a chain with the first one's channels. The
// decoder reads the streams it found when it opened the file; a check of the pages in order
// may miss one it found by seeking into another page's body.
std::string kindsProblem(OggVorbis_File& vorbis, const OpenedAudioFile& file)
{
    const auto* first = ov_info(&vorbis, 0);
    for (int link = 1; link < ov_streams(&vorbis) && first != nullptr; ++link)
    {
        const auto* info = ov_info(&vorbis, link);
        if (info != nullptr && (info->channels != first->channels || info->rate != first->rate))
            return oggKindsProblem(juce::File(file.getFullPathName()), first->channels, first->rate, link + 1,
                                   info->channels, info->rate);
    }
    return {};
}

// The frames the decoder gives from where it stands, counted up to most.
std::int64_t decodedFrames(OggVorbis_File& vorbis, std::int64_t most)
{
    std::int64_t frames = 0;
    int section = 0;
    float** pcm = nullptr;
    while (frames < most)
    {
        const long got = ov_read_float(&vorbis, &pcm, 4096, &section);
        if (got == OV_HOLE)
            continue; // a gap in the pages: the decoder goes on after it
        if (got <= 0)
            break;
        frames += got;
    }
    return frames;
}
} // namespace

std::string settleOggStream(juce::AudioFormatReader& reader, juce::InputStream& stream, const OpenedAudioFile& file)
{
    const auto ends = streamEnds(stream);
    stream.setPosition(0);
    OpenVorbis decoder(stream);
    if (!decoder.opened)
        return fmt::format("{} is damaged: its Ogg Vorbis pages cannot be read.", pathOf(file));
    if (auto problem = kindsProblem(decoder.vorbis, file); !problem.empty())
        return problem;
    if (auto problem = endProblem(decoder.vorbis, ends, file); !problem.empty())
        return problem;
    const std::int64_t claimed = ov_pcm_total(&decoder.vorbis, -1);
    if (claimed < 0)
        return fmt::format("{} is damaged: its Ogg Vorbis pages give no length.", pathOf(file));
    if (claimed > mostClaimedFrames)
        return fmt::format("{} is damaged: its last Ogg page claims {} frames of audio; Studio reads Ogg Vorbis "
                           "streams of fewer than {} frames.",
                           pathOf(file), claimed, mostClaimedFrames + 1);
    if (claimed == 0 || !isUnbelievable(claimed, file))
        return {};
    // Beyond what a track may hold the file is refused, however much more it decodes to.
    const auto channels = std::max(1u, reader.numChannels);
    const std::int64_t mostFrames = maxTrackSamples / channels;
    const auto frames = decodedFrames(decoder.vorbis, std::min(claimed, mostFrames + 1));
    if (frames > mostFrames)
        return fmt::format("{} is too long to import: it decodes to more than {} frames of {} channels, which need "
                           "more than {} MB of memory.",
                           pathOf(file), mostFrames, channels,
                           maxTrackSamples * static_cast<std::int64_t>(sizeof(float)) / (1024 * 1024));
    reader.lengthInSamples = std::min<juce::int64>(claimed, frames);
    return {};
}
