#pragma once

#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

// The name the framework gives its Ogg Vorbis reader, also when its WAV reader hands it a
// file whose format chunk says Ogg Vorbis.
inline constexpr const char* oggReaderName = "Ogg-Vorbis file";

// The framework's Ogg Vorbis reader takes the channels and rate of the first of a chain of
// streams for the whole file (reading a later stream of fewer channels past its buffers),
// keeps only the low 32 bits of the length the last page gives, and reads silence where
// the pages end sooner, so a file of a few kilobytes can claim a track of a gigabyte.
//
// Given a stream of the bytes such a reader was made from: empty when it may read them,
// else a sentence naming the file. Every stream of a chain must have the first one's
// channels and rate, and the length must stay below 2^31 frames.
std::string oggStreamProblem(juce::InputStream& stream, const juce::File& file);

// oggStreamProblem, and then, when the length is more than the file could hold as
// ordinary audio, the stream is decoded to count its frames, and the reader's length
// becomes that count when it is shorter.
std::string settleOggStream(juce::AudioFormatReader& reader, juce::InputStream& stream, const juce::File& file);
