#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "sound/AiffChunkScan.h"
#include "sound/FlacLength.h"
#include "sound/OggWalk.h"
#include "sound/OpenedAudioFile.h"
#include "sound/PatchedInputStream.h"
#include "sound/PlainSampleLayout.h"
#include "sound/WavChunkScan.h"

// A file checked once for every reader an import makes of it. The file is opened once,
// and the checks and every reader read that open file: another file renamed over the path
// meanwhile is never read, and a file changed in place is refused (changeProblem).
// The first reader is made as formats.createReaderFor(file) makes it, once the WAV and
// AIFF chunk checks (scanWavChunks, scanAiffChunks) have passed it: the framework's WAV
// and AIFF readers read the header without the chunks the checks hide from them, and an
// RF64 file's ds64 audio size as its data chunk's when the ds64 gives none. What such a
// reader made of the header must be what the checks made of it (else the file changed
// between them and is refused); then it and every later reader are CheckedSampleReaders,
// which read only the samples, where the checks found them, and never the header again,
// so a change no time shows gives other samples at worst. A FLAC file is walked once by
// the decoder (FlacWalk) on the open file, and refused when its metadata would be misread
// or its frames are of another depth than its stream information (flacMetadataProblem,
// flacFrameDepthProblem); its length is what it decodes to when its header gives none or
// more than it could hold (settleFlacLength), and every reader of it is a FlacReader given
// the checked stream information, not the file's. An Ogg Vorbis take, an Ogg file or a WAV
// file holding an Ogg stream, passes oggChainProblem and is walked once (OggWalk), which
// counts its frames and keeps its headers; every reader of it decodes with those headers
// (OggVorbisReader), no framework reader.
// Later readers of the file, one for each range of a long take, are made without walking,
// scanning or counting it again.
class CheckedAudioFile
{
public:
    // Calls a test makes between the steps of a check, to change the file meanwhile.
    struct Hooks
    {
        // Once the checks have read the file, before the first reader is made of it.
        std::function<void()> checked;
    };

    CheckedAudioFile(juce::AudioFormatManager& formats, const juce::File& file, const Hooks& hooks = {});

    // Empty when the file may be read, else the check's sentence naming the file.
    std::string problem;
    // The first reader: null when the file is refused, or when no format reads it.
    std::unique_ptr<juce::AudioFormatReader> reader;

    // Another reader of the file, made as the first was and of the first one's length;
    // null when there was no first, or when the file changed since it was opened. Safe on
    // several threads at once.
    std::unique_ptr<juce::AudioFormatReader> createAnotherReader() const;

    // audioFileBoundsProblem of the first reader, of the size of the file it read.
    std::string boundsProblem() const;

    // Empty while the file holds what was checked and every read of it succeeded; else the
    // sentence refusing it. Asked once its readers are done: what they read after a change
    // was never given to them, and a decoder takes a failed read for the end of the file.
    std::string changeProblem() const;

    // Whether a reader is to read the file in one pass, not by ranges: an Ogg take with lost
    // pages, whose pages may come after the place they belong.
    bool readsInOnePass() const { return ogg && oggWalked->lostPages; }

    // The file the checks and readers read.
    std::shared_ptr<const OpenedAudioFile> opened() const { return file; }

private:
    // One per kind of file: each checks the file as that format's reader is to read it
    // and makes the first reader, or sets problem.
    void readWav(juce::AudioFormat& wav, const WavChunkScan& scan, const Hooks& hooks);
    void readAiff(juce::AudioFormat& aiff, const AiffChunkScan& scan, const Hooks& hooks);
    void readFlac(juce::AudioFormat& flacFormat, const Hooks& hooks);
    // The first reader of a WAV or AIFF file, checked to read the header as the chunk
    // checks did, and replaced by one that reads the samples where they found them.
    void readPlainSamples(juce::AudioFormat& plain, const std::optional<PlainSampleLayout>& scanned,
                          const Hooks& hooks);
    void readOgg(juce::AudioFormat& ogg, const Hooks& hooks);
    // The first reader of the stream, kept when the format makes one.
    void makeReader(juce::AudioFormat& candidate, std::unique_ptr<juce::InputStream> stream, const Hooks& hooks);
    // The checks and first walk of an Ogg take, read as the format as, and its first reader.
    void settleOgg(juce::AudioFormat& as, const Hooks& hooks);

    // A stream of the file as a reader of the format is to read it.
    std::unique_ptr<juce::InputStream> openStream(juce::AudioFormat& of) const;
    // A reader of the Ogg take as its first walk found it.
    std::unique_ptr<juce::AudioFormatReader> createOggReader() const;

    // Not const: the checks add what it is to watch.
    std::shared_ptr<OpenedAudioFile> file;
    juce::AudioFormat* format = nullptr;
    // What a reader's stream hides from it.
    std::vector<BytePatch> patches;
    // A FLAC file's stream as checked, which its readers are given.
    std::optional<FlacStreamFacts> flac;
    // Where the samples of a WAV or AIFF file are, as checked, and the name of its format.
    std::optional<PlainSampleLayout> layout;
    juce::String plainName;
    juce::int64 length = 0;
    double rate = 0.0;
    unsigned channels = 0;
    // Whether the reader is the Ogg Vorbis one, also for a WAV file holding an Ogg stream.
    bool ogg = false;
    // What the first walk of an Ogg take read.
    std::shared_ptr<const OggWalked> oggWalked;
};

// The first reader of a CheckedAudioFile: null, with the check's sentence in problem,
// when the file is refused; null with an empty problem when no format reads it.
std::unique_ptr<juce::AudioFormatReader> createCheckedReader(juce::AudioFormatManager& formats, const juce::File& file,
                                                             std::string& problem);
