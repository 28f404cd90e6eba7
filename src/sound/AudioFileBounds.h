#pragma once

#include <cstdint>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/OpenedAudioFile.h"

// What a track may hold: beyond these an audio file is refused before any buffer is made.
inline constexpr unsigned maxTrackChannels = 64;
// Samples of all channels together: 1 GiB of 32-bit float audio.
inline constexpr std::int64_t maxTrackSamples = std::int64_t{1} << 28;

// Empty when the reader's header is believable for the opened file it was made from, else
// a sentence naming the file: too many channels, no audio at all, a WAV sample depth the
// framework's reader does not convert, or (for WAV and AIFF, whose samples are stored
// plainly) more audio claimed than the file's size can hold. The size is the opened
// file's, whatever the path names now.
std::string audioFileBoundsProblem(const juce::AudioFormatReader& reader, const OpenedAudioFile& file);

// The sentence refusing a WAV file of a sample depth the framework's reader does not convert.
std::string unreadWavDepthProblem(const std::string& path, unsigned bitsPerSample, bool floatingPoint);

// The sentence refusing a file whose audio is stored in a way no reader of Studio's
// decodes; what says how, as in "is compressed as µ-law".
std::string unreadEncodingProblem(const std::string& path, const std::string& what);

// Empty when a track of this many frames and channels fits the memory a track may use.
std::string trackSizeProblem(std::int64_t frames, unsigned channels, const juce::File& file);
