#pragma once

#include <memory>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

// A reader of the file as formats.createReaderFor(file) makes it, once the WAV and AIFF
// chunk checks (scanWavChunks, scanAiffChunks) have passed it: the framework's WAV and
// AIFF readers read the audio without the chunks the checks hide from them, and a FLAC
// reader's length is what the file decodes to when its header claims more than it could
// hold (findUnbelievableFlacLength, settleFlacLength). Null, with the check's sentence in problem, when the
// file is refused; null with an empty problem when no format reads it.
std::unique_ptr<juce::AudioFormatReader> createCheckedReader(juce::AudioFormatManager& formats, const juce::File& file,
                                                             std::string& problem);
