#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/FlacLength.h"
#include "sound/PatchedInputStream.h"

// A file checked once for every reader an import makes of it. The first reader is made
// as formats.createReaderFor(file) makes it, once the WAV and AIFF chunk checks
// (scanWavChunks, scanAiffChunks) have passed it: the framework's WAV and AIFF readers
// read the audio without the chunks the checks hide from them; a FLAC reader's length is
// what the file decodes to when its header claims more than it could hold
// (findUnbelievableFlacLength, settleFlacLength), and a FLAC file whose frames are of
// another depth than its stream information is refused (flacFrameDepthProblem); an Ogg
// Vorbis reader, for an Ogg file or a WAV file holding an Ogg stream, is made of a file
// that passes oggChainProblem and settleOggStream. Later readers of the file, one for
// each range of a long take, are made without walking, scanning or counting it again.
class CheckedAudioFile
{
public:
    CheckedAudioFile(juce::AudioFormatManager& formats, const juce::File& file);

    // Empty when the file may be read, else the check's sentence naming the file.
    std::string problem;
    // The first reader: null when the file is refused, or when no format reads it.
    std::unique_ptr<juce::AudioFormatReader> reader;

    // Another reader of the file, made as the first was and of the first one's length;
    // null when there was no first, or when the file no longer passes the checks that
    // keep a reader within its buffers. Safe on several threads at once.
    std::unique_ptr<juce::AudioFormatReader> createAnotherReader() const;

private:
    std::unique_ptr<juce::InputStream> openStream() const;
    // settleOggStream on the bytes the reader was made from, after oggChainProblem when the
    // chain was not checked before the reader was made.
    std::string settleOgg(juce::AudioFormatReader& made, bool checkChain) const;

    juce::File file;
    juce::AudioFormat* format = nullptr;
    // What a reader's stream hides from it.
    std::vector<BytePatch> patches;
    std::optional<FlacClaimedLength> flacLength;
    juce::int64 length = 0;
    // Whether the reader is the Ogg Vorbis one, also for a WAV file holding an Ogg stream.
    bool ogg = false;
    // The file as the checks began to read it: a range reader walks an Ogg chain again
    // only when the file is another one since (a long take has hundreds of ranges).
    std::optional<std::string> version;
};

// The first reader of a CheckedAudioFile: null, with the check's sentence in problem,
// when the file is refused; null with an empty problem when no format reads it.
std::unique_ptr<juce::AudioFormatReader> createCheckedReader(juce::AudioFormatManager& formats, const juce::File& file,
                                                             std::string& problem);
