#pragma once

#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/OpenedAudioFile.h"

// The name the framework gives its Ogg Vorbis reader, also when its WAV reader hands it a
// file whose format chunk says Ogg Vorbis.
inline constexpr const char* oggReaderName = "Ogg-Vorbis file";

// The framework's Ogg Vorbis reader keeps only the low 32 bits of the length the last page
// gives, and reads silence where the pages end sooner, so a file of a few kilobytes can
// claim a track of a gigabyte. A last page that gives no position, or an earlier one than
// a page before it, made a stream of seconds an empty or short track.
//
// Once such a reader is made, given a second stream of the bytes it was given: empty when
// its length may be believed or counted, else a sentence naming the file. A stream whose
// last page gives no such length, a chain of streams of other kinds than the first as the
// decoder finds them, and a length of 2^31 frames or more are refused; one more than the file could hold as ordinary
// audio is counted by decoding the stream, and the reader's length becomes that count when it is shorter.
std::string settleOggStream(juce::AudioFormatReader& reader, juce::InputStream& stream, const OpenedAudioFile& file);
