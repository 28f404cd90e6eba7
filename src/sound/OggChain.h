#pragma once

#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

// Most Vorbis streams one Ogg file may chain: every reader sets up each stream of a chain
// it walks through, and a take is one recording.
inline constexpr int maxChainedOggStreams = 64;

// A chain is one take only when all its streams are alike: a mono stream after a stereo
// one was once read past a reader's buffers, and a later stream whose headers cannot be
// read left a decoder half set up.
// Given the bytes a reader is to read: empty when every Vorbis stream they chain has
// the same channels and rate, every stream after the first has headers the decoder reads,
// and there are at most maxChainedOggStreams of them; else a sentence naming the file.
// The pages are those a walk in order finds (OggPages).
std::string oggChainProblem(juce::InputStream& stream, const juce::File& file);

// The sentence for a chain whose stream number `stream` is of another kind than its first.
std::string oggKindsProblem(const juce::File& file, int firstChannels, long firstRate, int stream, int channels,
                            long rate);
