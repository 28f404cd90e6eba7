#include "sound/OggLength.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>
#include <vorbis/vorbisfile.h>

#include "sound/AudioFileBounds.h"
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
    OpenVorbis decoder(stream);
    if (!decoder.opened)
        return fmt::format("{} is damaged: its Ogg Vorbis pages cannot be read.", pathOf(file));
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
