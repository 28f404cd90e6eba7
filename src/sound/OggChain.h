#pragma once

#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

// Most Vorbis streams one Ogg file may chain: the framework's reader sets up every stream
// of a chain each time it opens the file (a few megabytes of short streams take it
// seconds), and a take is one recording.
inline constexpr int maxChainedOggStreams = 64;

// The framework's Ogg Vorbis reader takes the channels and rate of the first stream of a
// chain for all of them, and reads the channels it expects from each: a mono stream after
// a stereo one was read past its buffers. Given the bytes the reader is to read: empty
// when every Vorbis stream they begin has the same channels and rate, and there are at
// most maxChainedOggStreams of them; else a sentence naming the file.
// The decoder may find a page at any "OggS" in the bytes, also inside another page, so
// every place that reads as the first page of a Vorbis stream is taken as one.
std::string oggChainProblem(juce::InputStream& stream, const juce::File& file);
