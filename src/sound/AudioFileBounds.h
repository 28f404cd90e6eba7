#pragma once

#include <cstdint>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

// What a track may hold: beyond these an audio file is refused before any buffer is made.
inline constexpr unsigned maxTrackChannels = 64;
// Samples of all channels together: 1 GiB of 32-bit float audio.
inline constexpr std::int64_t maxTrackSamples = std::int64_t{1} << 28;

// Empty when the reader's header is believable for the file it was made from, else a
// sentence naming the file: too many channels, or (for WAV and AIFF, whose samples
// are stored plainly) more audio claimed than the file's size can hold.
std::string audioFileBoundsProblem(const juce::AudioFormatReader& reader, const juce::File& file);

// Empty when the file is no WAV the framework reads, or when every chunk it reads lies
// within the file and the format chunk gives at most maxTrackChannels. Checked before
// the framework's reader is made: it misbehaves on hundreds of channels, and it
// allocates and parses metadata chunks by the size they claim (a 36-byte file can ask
// for 4 GB), and turns cue points, loops and labels into strings many times their
// size: those chunks may hold 1 MB. Audio claimed beyond the end is left to
// audioFileBoundsProblem.
std::string wavChunkProblem(const juce::File& file);

// Empty when a track of this many frames and channels fits the memory a track may use.
std::string trackSizeProblem(std::int64_t frames, unsigned channels, const juce::File& file);
