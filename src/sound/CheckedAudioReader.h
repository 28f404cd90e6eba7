#pragma once

#include <memory>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

// A reader of the file as formats.createReaderFor(file) makes it, once the WAV chunk
// check (scanWavChunks) has passed it: the framework's WAV reader reads the audio
// without the chunks the check hides from it. Null, with the check's sentence in
// problem, when the file is refused; null with an empty problem when no format reads it.
std::unique_ptr<juce::AudioFormatReader> createCheckedReader(juce::AudioFormatManager& formats, const juce::File& file,
                                                             std::string& problem);
