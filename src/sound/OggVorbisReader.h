#pragma once

#include <deque>
#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/OggWalk.h"
#include "sound/OpenedAudioFile.h"

// The name of the reader of Ogg Vorbis takes, also of a WAV file holding an Ogg stream.
inline constexpr const char* oggReaderName = "Ogg-Vorbis file";

// Reads an Ogg Vorbis take of an opened file as its first walk found it (OggWalk): in one
// pass, decoding with the headers that walk read, each packet's audio at its place and
// silence where pages are lost, never more frames than that walk counted. A page that
// comes up to a second of audio after the place it belongs (pages swapped) still lands
// there. Reading on from where the last read ended costs nothing more; reading elsewhere
// decodes from the last page the first walk noted before it.
class OggVorbisReader : public juce::AudioFormatReader
{
public:
    OggVorbisReader(std::shared_ptr<const OpenedAudioFile> file, std::shared_ptr<const OggWalked> walked);
    ~OggVorbisReader() override;

    OggVorbisReader(const OggVorbisReader&) = delete;
    OggVorbisReader& operator=(const OggVorbisReader&) = delete;

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    // Decoded frames at their place, kept until read.
    struct Piece
    {
        juce::int64 position = 0;
        std::vector<std::vector<float>> frames;
        juce::int64 end() const { return position + static_cast<juce::int64>(frames.front().size()); }
    };

    // Walks again from the last page noted at or before the frame, or from the start.
    void restart(juce::int64 from);
    void take(juce::int64 position, float* const* pcm, int count);

    // The read under way: the frames from start to end go to the destination's channels.
    struct Request
    {
        float* const* destination = nullptr;
        int channels = 0;
        juce::int64 start = 0;
        juce::int64 end = 0;
    };

    std::shared_ptr<const OggWalked> walked;
    std::unique_ptr<OggWalk> walk;
    bool ended = false;
    Request request;
    // Frames before front are given or not asked for; frames are placed up to placedEnd.
    juce::int64 front = 0;
    juce::int64 placedEnd = 0;
    std::deque<Piece> pieces;
    std::vector<Piece> spare;
};
