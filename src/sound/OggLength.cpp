#include "sound/OggLength.h"

#include <algorithm>
#include <cstdint>

#include <vorbis/vorbisfile.h>

namespace
{
// Vorbis packs sound into a byte per 4 to 15 frames and pure silence into one per 280 or
// so: a claim beyond this is counted (a count costs one more decoding, nothing else).
constexpr long double mostFramesPerByte = 64.0L;

bool isUnbelievable(juce::int64 frames, const juce::File& file)
{
    return static_cast<long double>(frames) >
           mostFramesPerByte * static_cast<long double>(std::max<juce::int64>(1, file.getSize()));
}

// The frames the file's pages really decode to, counted up to most.
std::int64_t decodedFrames(const juce::File& file, std::int64_t most)
{
    OggVorbis_File vorbis;
    if (ov_fopen(file.getFullPathName().toRawUTF8(), &vorbis) != 0)
        return 0;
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
    ov_clear(&vorbis);
    return frames;
}
} // namespace

void settleOggLength(juce::AudioFormatReader& reader, const juce::File& file)
{
    if (reader.lengthInSamples > 0 && isUnbelievable(reader.lengthInSamples, file))
        reader.lengthInSamples =
            std::min<juce::int64>(reader.lengthInSamples, decodedFrames(file, reader.lengthInSamples));
}
