#pragma once

#include <cstdint>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/OpenedAudioFile.h"
#include "sound/PlainSampleLayout.h"

// A reader of the samples of a checked layout, and of nothing else: it never parses the
// file, so a header changed after the checks can give other samples at worst. Its samples
// are the framework's WAV or AIFF reader's for the same layout, and it is named as that
// reader is. Each reader may be used on a thread of its own. A read the system refuses,
// or of a file changed since its checks, throws the file's failure sentence.
class CheckedSampleReader : public juce::AudioFormatReader
{
public:
    CheckedSampleReader(std::shared_ptr<const OpenedAudioFile> file, const PlainSampleLayout& layout,
                        const juce::String& formatName);

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    const PlainSampleLayout& layout() const { return checked; }
    const std::shared_ptr<const OpenedAudioFile>& opened() const { return file; }

private:
    void convert(int* const* destSamples, int numDestChannels, int offset, const char* bytes, int frames) const;

    std::shared_ptr<const OpenedAudioFile> file;
    PlainSampleLayout checked;
};
