#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/OpenedAudioFile.h"
#include "sound/PlainSampleLayout.h"

// Reads the samples of a plain WAV file (16-, 24- or 32-bit integers, 32-bit floats)
// with a few large reads and converts them in one pass. The floats are exactly those
// the framework's reader gives; it only reads them faster, since that reader asks the
// system for 5.7 KB at a time and converts every sample twice. Several threads may
// read ranges of one file at once.
class WavSampleReader
{
public:
    // Null when the file is not such a WAV, or its header does not say exactly what
    // the framework's reader of the same file found: then that reader is to be used. A
    // checked reader of the file is read by its layout.
    static std::unique_ptr<WavSampleReader> open(std::shared_ptr<const OpenedAudioFile> file,
                                                 const juce::AudioFormatReader& framework);
    // The samples of a checked layout, without reading the header again; null when they
    // are not of the encodings above.
    static std::unique_ptr<WavSampleReader> open(std::shared_ptr<const OpenedAudioFile> file,
                                                 const PlainSampleLayout& layout);
    // The same for the file at the path, opened anew.
    static std::unique_ptr<WavSampleReader> open(const juce::File& file, const juce::AudioFormatReader& framework);

    WavSampleReader(const WavSampleReader&) = delete;
    WavSampleReader& operator=(const WavSampleReader&) = delete;

    int channels() const { return channelCount; }
    std::int64_t frames() const { return frameCount; }

    // Frames [first, first + count) of every channel into destination[0 .. channels()),
    // each from its first element. Frames past the end of the file read as silence,
    // as the framework's reader gives them. Throws std::runtime_error when the system
    // cannot read the file, or it changed since it was opened.
    void read(float* const* destination, std::int64_t first, int count) const;

private:
    enum class Encoding
    {
        int16,
        int24,
        int32,
        float32
    };

    WavSampleReader(std::shared_ptr<const OpenedAudioFile> file, Encoding encoding, int channels, std::int64_t frames,
                    std::int64_t dataStart, std::int64_t dataBytes);

    std::shared_ptr<const OpenedAudioFile> file;
    Encoding encoding;
    int channelCount;
    int bytesPerSample;
    std::int64_t frameCount;
    std::int64_t dataStart;
    std::int64_t dataBytes;
};
