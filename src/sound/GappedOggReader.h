#pragma once

#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <vorbis/vorbisfile.h>

// Whether an Ogg stream has pages the decoder drops (a checksum that fails, bytes
// between pages): the audio they held is a gap in what it decodes. Bytes before the
// first page (a WAV file's header) are no damage.
bool oggStreamHasGaps(juce::InputStream& stream);

// Reads an Ogg Vorbis stream with gaps in one pass, each stretch of audio at the place
// the positions of its pages give, silence where pages are lost. The framework's reader
// stops at each gap and seeks to every block of a few thousand frames after it, through
// the gap again: a 10-minute take with a damaged page in two took seconds. Made after
// the framework's reader of the same bytes had its length settled.
// Reading on from where the last read ended costs nothing more; reading elsewhere
// decodes from the start.
class GappedOggReader : public juce::AudioFormatReader
{
public:
    GappedOggReader(std::unique_ptr<juce::InputStream> stream, double rate, unsigned channels, juce::int64 frames);
    ~GappedOggReader() override;

    GappedOggReader(const GappedOggReader&) = delete;
    GappedOggReader& operator=(const GappedOggReader&) = delete;

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    void restart();
    // Decodes until frames from front on are pending; false at the end of the stream.
    bool decodeMore();
    // Decoded frames that belong from position on, as pending, once what is pending is used.
    void place(juce::int64 position, const std::vector<std::vector<float>>& frames);

    OggVorbis_File vorbis{};
    bool opened = false;
    // What is ready, from front on: gap frames of silence, then frames[c][used..].
    juce::int64 front = 0;
    juce::int64 gap = 0;
    std::vector<std::vector<float>> frames;
    std::size_t used = 0;
    // Where the decoder's next frame belongs by its count, and whether a gap came since the
    // last position a page gave: the frames decoded since are held until the next one.
    juce::int64 expected = 0;
    bool afterGap = false;
    std::vector<std::vector<float>> held;
};
