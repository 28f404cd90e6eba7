#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <juce_audio_formats/juce_audio_formats.h>

// What the checks read of a FLAC file, which every reader of it is given in place of the
// file's own metadata: a change to the file meanwhile can give other samples, never
// another header.
struct FlacStreamFacts
{
    std::string path;
    // The stream information as checked; its total of frames is the length readers keep.
    FLAC__StreamMetadata_StreamInfo information{};
    // Where the decoder began to look for frames once it had read the metadata.
    std::int64_t framesStart = 0;
};

// Reads the frames of a FLAC file with libFLAC's decoder, which is given the checked
// stream information and then the file's bytes from its first frame on. Every frame the
// decoder gives is checked as it comes against the stream's channels, rate and depth; one
// unlike them is never read as audio: readSamples throws the sentence naming the file.
// The decoder itself passes over frames out of their order. Past the frames the file
// holds the reader reads silence.
class FlacReader : public juce::AudioFormatReader
{
public:
    FlacReader(std::unique_ptr<juce::InputStream> file, const FlacStreamFacts& facts);
    ~FlacReader() override;
    FlacReader(const FlacReader&) = delete;
    FlacReader& operator=(const FlacReader&) = delete;

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    // Of a reader just made: the frames the file decodes to; once the count passes most,
    // more than most. Throws the sentence of a frame that is not of the stream.
    std::int64_t countFrames(std::int64_t most);

private:
    friend struct FlacReaderCallbacks;

    // Decodes the next frame into the reservoir: false at the end of the frames.
    bool decodeNext();
    bool seekTo(std::int64_t sample);
    void throwOnProblem() const;
    // Empty when the frame the decoder gives is of the checked stream.
    std::string frameProblem(const FLAC__FrameHeader& header) const;

    std::unique_ptr<juce::InputStream> file;
    FlacStreamFacts facts;
    // "fLaC" and the checked stream information, as the decoder reads them before the frames.
    std::vector<unsigned char> head;
    std::int64_t position = 0; // in the head and then the frames, as the decoder sees them
    FLAC__StreamDecoder* decoder = nullptr;

    // The last frame decoded, shifted to 32 bits as a reader's integer samples are.
    std::vector<std::vector<int>> reservoir;
    std::int64_t reservoirStart = 0;
    int reservoirLength = 0;
    // Where the next frame the decoder gives is to begin.
    std::int64_t nextSample = 0;
    std::string problem;
};
