#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// The framework's Ogg Vorbis reader takes the length of the audio from the position its
// last page gives and reads silence where the pages end sooner, so a file of a few
// kilobytes can claim a track of a gigabyte. Once such a reader is made: when its length
// is more than the file could hold as ordinary audio, the file is decoded to count its
// frames, and the length becomes that count when it is shorter.
void settleOggLength(juce::AudioFormatReader& reader, const juce::File& file);
