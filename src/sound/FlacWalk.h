#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <juce_core/juce_core.h>

// A FLAC stream as the decoder finds it, found by the decoder itself on the file's bytes:
// ID3v2 tags skipped by their size, the metadata walked block by block however many there
// are, frames found by its own search for their sync. The checks read it once, and every
// reader is given what they read of it in place of the file's metadata (FlacReader).
// The walk reads the stream from its start and leaves its position anywhere.
class FlacWalk
{
public:
    explicit FlacWalk(juce::InputStream& stream);
    ~FlacWalk();
    FlacWalk(const FlacWalk&) = delete;
    FlacWalk& operator=(const FlacWalk&) = delete;

    // One stream information block as the decoder reported it; a decoder keeps the last.
    struct StreamInformation
    {
        std::int64_t totalOffset = 0; // the 5 bytes holding the 36-bit total of frames
        std::uint64_t frames = 0;
        unsigned channels = 0;
        unsigned bits = 0;
        FLAC__StreamMetadata_StreamInfo fields{};
    };
    const std::vector<StreamInformation>& streamInformation() const { return informations; }

    // Whether the decoder read its way through the metadata to the frames.
    bool reachedFrames() const { return reached; }
    // Whether a block of the metadata ran past the end of the stream.
    bool ranPastTheEnd() const { return pastTheEnd; }
    // Where the decoder begins to look for frames.
    std::int64_t firstFrame() const { return framesStart; }
    std::int64_t streamLength() const { return length; }

    // The sample depth of the frame the decoder reads when it looks for one at position
    // and finds its sync there: header, subframes and checksum whole. Nothing when it
    // finds no such frame there.
    std::optional<unsigned> frameDepthAt(std::int64_t position);

    juce::InputStream& stream;

private:
    friend struct FlacWalkCallbacks;

    FLAC__StreamDecoder* decoder = nullptr;
    std::int64_t length = 0;
    std::vector<StreamInformation> informations;
    bool reached = false;
    bool pastTheEnd = false;
    std::int64_t framesStart = 0;
    // While a frame is tried: whether the decoder has reported anything amiss, after which
    // it is not to read on.
    bool trying = false;
    bool failed = false;
};

// Empty when the reader is given the metadata the file holds: else a sentence naming the
// file, for a block that runs past its end (the reader would play silence for the length
// the stream information claims) or for more than one stream information block (the
// reader keeps the last, whatever the first said). Nothing for a file that is no FLAC
// stream, which no reader is made of.
std::string flacMetadataProblem(const FlacWalk& walk, const std::string& path);
