#include "sound/CheckedAudioFile.h"

#include <algorithm>

#include <fmt/format.h>

#include "sound/AiffChunkScan.h"
#include "sound/FlacFrames.h"
#include "sound/FlacLength.h"
#include "sound/FlacWalk.h"
#include "sound/AudioFileBounds.h"
#include "sound/OggChain.h"
#include "sound/OggVorbisReader.h"
#include "sound/OggWalk.h"
#include "sound/WavChunkScan.h"

namespace
{
// The names of the hidden chunks read as "JUNK", a chunk every reader skips, so their
// bytes are never parsed.
std::vector<BytePatch> chunkNamesAsJunk(const std::vector<std::int64_t>& hiddenChunks)
{
    std::vector<BytePatch> patches;
    for (const auto name : hiddenChunks)
        patches.push_back({name, {0, 0, 0, 0}, {'J', 'U', 'N', 'K'}});
    return patches;
}

// A FLAC stream information block's 36-bit total of frames, at its 5 bytes, as frames.
std::vector<BytePatch> flacTotals(const std::vector<std::int64_t>& offsets, juce::int64 frames)
{
    const auto total = static_cast<std::uint64_t>(frames);
    std::vector<BytePatch> patches;
    for (const auto offset : offsets)
        patches.push_back({offset,
                           {0xf0, 0, 0, 0, 0},
                           {static_cast<std::uint8_t>((total >> 32) & 0x0f), static_cast<std::uint8_t>(total >> 24),
                            static_cast<std::uint8_t>(total >> 16), static_cast<std::uint8_t>(total >> 8),
                            static_cast<std::uint8_t>(total)}});
    return patches;
}

// The framework's WAV and AIFF readers read a file field by field, each field a seek and a
// read of the file, and ask for its length at every chunk: through a buffer, a take of
// thousands of chunks costs each range's reader little more than one of a few chunks.
std::unique_ptr<juce::InputStream> chunkedStream(std::unique_ptr<juce::InputStream> file,
                                                 const std::vector<BytePatch>& patches)
{
    return std::make_unique<PatchedInputStream>(
        std::make_unique<juce::BufferedInputStream>(file.release(), 1 << 16, true), patches);
}

bool isWavFormat(juce::AudioFormat& format)
{
    return dynamic_cast<juce::WavAudioFormat*>(&format) != nullptr;
}

bool isAiffFormat(juce::AudioFormat& format)
{
    return dynamic_cast<juce::AiffAudioFormat*>(&format) != nullptr;
}

bool isFlacFormat(juce::AudioFormat& format)
{
    return dynamic_cast<juce::FlacAudioFormat*>(&format) != nullptr;
}

bool isOggFormat(juce::AudioFormat& format)
{
    return dynamic_cast<juce::OggVorbisAudioFormat*>(&format) != nullptr;
}

bool readsOgg(const juce::AudioFormatReader& reader)
{
    // The WAV reader hands a file whose format chunk says Ogg Vorbis to the Ogg reader.
    return reader.getFormatName() == oggReaderName;
}
} // namespace

CheckedAudioFile::CheckedAudioFile(juce::AudioFormatManager& formats, const juce::File& audioFile, const Hooks& hooks)
    : file(std::make_shared<const OpenedAudioFile>(audioFile))
{
    problem = file->problem();
    if (!file->isOpen())
        return;
    const auto wavScan = scanWavChunks(*file);
    const auto aiffScan = scanAiffChunks(*file);
    problem = wavScan.problem.empty() ? aiffScan.problem : wavScan.problem;
    // The formats are tried in the order the manager tries them.
    for (int i = 0; i < formats.getNumKnownFormats() && problem.empty() && reader == nullptr; ++i)
    {
        auto& candidate = *formats.getKnownFormat(i);
        if (!candidate.canHandleFile(audioFile))
            continue;
        patches.clear();
        flacLength.reset();
        if (isWavFormat(candidate))
            readWav(candidate, wavScan, hooks);
        else if (isAiffFormat(candidate))
            readAiff(candidate, aiffScan, hooks);
        else if (isFlacFormat(candidate))
            readFlac(candidate, hooks);
        else if (isOggFormat(candidate))
            readOgg(candidate, hooks);
        else
            makeReader(candidate, std::make_unique<AudioFileStream>(file), hooks);
    }
    // What the checks or the reader read of a file changed meanwhile may be another file's.
    if (!file->unchanged())
        problem = file->changedProblem();
    if (!problem.empty() || reader == nullptr)
    {
        reader.reset();
        format = nullptr;
        return;
    }
    length = reader->lengthInSamples;
    rate = reader->sampleRate;
    channels = reader->numChannels;
}

std::unique_ptr<juce::AudioFormatReader> CheckedAudioFile::createOggReader() const
{
    return std::make_unique<OggVorbisReader>(file, oggWalked);
}

void CheckedAudioFile::readWav(juce::AudioFormat& wav, const WavChunkScan& scan, const Hooks& hooks)
{
    patches = chunkNamesAsJunk(scan.hiddenChunks);
    patches.insert(patches.end(), scan.patches.begin(), scan.patches.end());
    // A WAV file holding Ogg Vorbis is read as an Ogg take: its pages are found among the
    // WAV file's bytes as in an Ogg file.
    if (scan.oggVorbis)
        return settleOgg(wav, hooks);
    makeReader(wav, openStream(wav), hooks);
    if (reader != nullptr && readsOgg(*reader))
    {
        reader.reset();
        settleOgg(wav, hooks);
    }
}

void CheckedAudioFile::readAiff(juce::AudioFormat& aiff, const AiffChunkScan& scan, const Hooks& hooks)
{
    patches = chunkNamesAsJunk(scan.hiddenChunks);
    makeReader(aiff, openStream(aiff), hooks);
}

void CheckedAudioFile::readFlac(juce::AudioFormat& flac, const Hooks& hooks)
{
    {
        // One walk of the open file by the decoder, for the metadata, depth and length checks.
        AudioFileStream walked(*file);
        FlacWalk walk(walked);
        const auto path = file->getFullPathName().toStdString();
        problem = flacMetadataProblem(walk, path);
        if (problem.empty())
            problem = flacFrameDepthProblem(walk, path);
        if (!problem.empty())
            return;
        flacLength = findUnbelievableFlacLength(walk);
    }
    // The first reader counts what the file decodes to; the others are given that count.
    auto stream = std::make_unique<AudioFileStream>(file);
    makeReader(flac, flacLength.has_value() ? hideFlacLength(std::move(stream), *flacLength) : std::move(stream),
               hooks);
    if (reader != nullptr)
        problem = settleFlacLength(*reader, flacLength, *file);
}

void CheckedAudioFile::readOgg(juce::AudioFormat& oggFormat, const Hooks& hooks)
{
    settleOgg(oggFormat, hooks);
}

void CheckedAudioFile::makeReader(juce::AudioFormat& candidate, std::unique_ptr<juce::InputStream> stream,
                                  const Hooks& hooks)
{
    if (hooks.checked)
        hooks.checked();
    reader.reset(candidate.createReaderFor(stream.release(), true));
    if (reader == nullptr)
        return;
    format = &candidate;
    ogg = readsOgg(*reader);
}

void CheckedAudioFile::settleOgg(juce::AudioFormat& as, const Hooks& hooks)
{
    const auto path = file->getFullPathName();
    AudioFileStream stream(*file);
    problem = oggChainProblem(stream, juce::File(path));
    if (!problem.empty())
        return;
    // One walk counts the frames the pages place and keeps the headers every reader decodes with.
    OggWalk walk(stream, path.toStdString(), maxTrackSamples);
    walk.walkAll();
    problem = walk.problem();
    if (!problem.empty())
        return;
    if (hooks.checked)
        hooks.checked();
    oggWalked = walk.walked();
    reader = createOggReader();
    format = &as;
    ogg = true;
}

std::unique_ptr<juce::InputStream> CheckedAudioFile::openStream(juce::AudioFormat& of) const
{
    auto opened = std::make_unique<AudioFileStream>(file);
    if (isWavFormat(of) || isAiffFormat(of))
        return chunkedStream(std::move(opened), patches);
    // A FLAC reader given the first one's total neither decodes the file to count it nor
    // seeks by a claim the file does not hold.
    if (flacLength.has_value())
        return std::make_unique<PatchedInputStream>(std::move(opened), flacTotals(flacLength->offsets, length));
    return opened;
}

std::unique_ptr<juce::AudioFormatReader> CheckedAudioFile::createAnotherReader() const
{
    // What a reader reads once the file changed is nothing: no reader is made of it.
    if (format == nullptr || !file->unchanged())
        return nullptr;
    if (ogg)
        return createOggReader();
    std::unique_ptr<juce::AudioFormatReader> another(format->createReaderFor(openStream(*format).release(), true));
    if (another == nullptr || readsOgg(*another) != ogg)
        return nullptr;
    another->lengthInSamples = length;
    return another;
}

std::string CheckedAudioFile::changeProblem() const
{
    return file->unchanged() ? std::string() : file->changedProblem();
}

std::unique_ptr<juce::AudioFormatReader> createCheckedReader(juce::AudioFormatManager& formats, const juce::File& file,
                                                             std::string& problem)
{
    CheckedAudioFile checked(formats, file);
    problem = checked.problem;
    return std::move(checked.reader);
}
