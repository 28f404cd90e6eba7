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
// Each frame is placed by its own first sample, as the decoder numbers it: a frame lost to
// damage is silence in its own place only, whatever the decoder gives around it. Where the
// frames end before the length, readSamples throws the sentence naming the file; past the
// length the reader reads silence.
class FlacReader : public juce::AudioFormatReader
{
public:
    FlacReader(std::unique_ptr<juce::InputStream> file, const FlacStreamFacts& facts);
    ~FlacReader() override;
    FlacReader(const FlacReader&) = delete;
    FlacReader& operator=(const FlacReader&) = delete;

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    // Of a reader just made: the frames the file decodes to, up to the end of its last frame
    // as placed; once the count passes most, more than most. Throws the sentence of a
    // frame that is not of the stream.
    std::int64_t countFrames(std::int64_t most);

private:
    friend struct FlacReaderCallbacks;

    // A frame the last call of the decoder gave, placed by its first sample; its samples
    // are in the reservoir from offset on, unless it is silent.
    struct Placed
    {
        std::int64_t start = 0;
        int length = 0;
        std::size_t offset = 0;
        bool silent = false;
    };

    // One call of the decoder, whose frames replace those in the reservoir.
    void decodeNext();
    // Sets the decoder to read on from a frame before sample, or from the first frame.
    void seekTo(std::int64_t sample);
    // Begins a run at a seek to from: whether the decoder gave the frame holding it.
    bool seekRun(std::int64_t from);
    // The frames read from here on are read in order, as the decoder gives them.
    void beginRun(std::int64_t from);
    const Placed* frameHolding(std::int64_t sample) const;
    // Where the stretch holding sample ends that the last call passed over without giving
    // a frame for it: sample itself when it gave one, or passed none there.
    std::int64_t lostUntil(std::int64_t sample) const;
    void place(std::int64_t start, int count, unsigned bits, const FLAC__int32* const buffer[]);
    void throwOnProblem() const;
    // Empty when the frame the decoder gives is of the checked stream.
    std::string frameProblem(const FLAC__FrameHeader& header) const;

    std::unique_ptr<juce::InputStream> file;
    FlacStreamFacts facts;
    // "fLaC" and the checked stream information, as the decoder reads them before the frames.
    std::vector<unsigned char> head;
    std::int64_t position = 0; // in the head and then the frames, as the decoder sees them
    FLAC__StreamDecoder* decoder = nullptr;

    // The frames of the last call, shifted to 32 bits as a reader's integer samples are.
    std::vector<std::vector<int>> reservoir;
    std::vector<Placed> placed;
    std::size_t held = 0; // samples of each channel in the reservoir
    // The run: the sample it was begun from, the one it reads on to, the end of the furthest
    // frame it gave before the last call and since.
    std::int64_t runStart = 0;
    std::int64_t runTarget = 0;
    std::int64_t passedFrom = 0;
    std::int64_t reach = 0;
    // Whether the decoder can give no more frames in this run.
    bool ended = false;
    std::string problem;
};
