#pragma once

#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

// Most Vorbis streams one Ogg file may chain: the framework's reader sets up every stream
// of a chain each time it opens the file (a few megabytes of short streams take it
// seconds), and a take is one recording.
inline constexpr int maxChainedOggStreams = 64;

// The framework's Ogg Vorbis reader takes the channels and rate of the first stream of a
// chain for all of them, and reads the channels it expects from each: a mono stream after
// a stereo one was read past its buffers. And when the headers of a later stream cannot
// be read, the Vorbis library fails to open the file and never frees what it set up for
// the streams before it.
// Given the bytes the reader is to read: empty when every Vorbis stream they chain has
// the same channels and rate, every stream after the first has headers the decoder reads,
// and there are at most maxChainedOggStreams of them; else a sentence naming the file.
// The pages are those the decoder reads (OggPages).
std::string oggChainProblem(juce::InputStream& stream, const juce::File& file);

// The sentence for a chain whose stream number `stream` is of another kind than its first.
std::string oggKindsProblem(const juce::File& file, int firstChannels, long firstRate, int stream, int channels,
                            long rate);
