#include "sound/CheckedAudioFile.h"

#include <algorithm>

#include <fmt/format.h>

#include "sound/AiffChunkScan.h"
#include "sound/FlacFrames.h"
#include "sound/FlacLength.h"
#include "sound/FlacReader.h"
#include "sound/FlacWalk.h"
#include "sound/GappedOggReader.h"
#include "sound/OggChain.h"
#include "sound/OggLength.h"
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
        flac.reset();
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
    gapped = ogg && oggStreamHasGaps(*openStream(*format));
    if (gapped)
        reader = createGappedReader();
}

std::unique_ptr<juce::AudioFormatReader> CheckedAudioFile::createGappedReader() const
{
    return std::make_unique<GappedOggReader>(openStream(*format), rate, channels, length);
}

void CheckedAudioFile::readWav(juce::AudioFormat& wav, const WavChunkScan& scan, const Hooks& hooks)
{
    patches = chunkNamesAsJunk(scan.hiddenChunks);
    patches.insert(patches.end(), scan.patches.begin(), scan.patches.end());
    auto stream = openStream(wav);
    // The reader hands a WAV file holding Ogg Vorbis to the Ogg Vorbis reader, which sets
    // up every stream of a chain as it is made: the chain is checked first.
    if (scan.oggVorbis)
    {
        problem = oggChainProblem(*stream, juce::File(file->getFullPathName()));
        if (!problem.empty())
            return;
        stream->setPosition(0);
    }
    makeReader(wav, std::move(stream), hooks);
    if (reader != nullptr && readsOgg(*reader))
        problem = settleOgg(*reader, !scan.oggVorbis);
}

void CheckedAudioFile::readAiff(juce::AudioFormat& aiff, const AiffChunkScan& scan, const Hooks& hooks)
{
    patches = chunkNamesAsJunk(scan.hiddenChunks);
    makeReader(aiff, openStream(aiff), hooks);
}

void CheckedAudioFile::readFlac(juce::AudioFormat& flacFormat, const Hooks& hooks)
{
    const auto path = file->getFullPathName().toStdString();
    FlacStreamFacts facts;
    {
        // One walk of the open file by the decoder, for the metadata and depth checks.
        AudioFileStream walked(*file);
        FlacWalk walk(walked);
        problem = flacMetadataProblem(walk, path);
        if (problem.empty())
            problem = flacFrameDepthProblem(walk, path);
        if (!problem.empty() || walk.streamInformation().empty() || !walk.reachedFrames())
            return;
        facts = {path, walk.streamInformation().back().fields, walk.firstFrame()};
    }
    const auto length = settleFlacLength(facts, std::make_unique<AudioFileStream>(file), file->getSize());
    problem = length.problem;
    if (!problem.empty())
        return;
    facts.information.total_samples = static_cast<FLAC__uint64>(length.frames);
    if (hooks.checked)
        hooks.checked();
    flac = facts;
    reader = std::make_unique<FlacReader>(std::make_unique<AudioFileStream>(file), *flac);
    format = &flacFormat;
}

void CheckedAudioFile::readOgg(juce::AudioFormat& oggFormat, const Hooks& hooks)
{
    // A chain of streams is checked before the reader sets every stream up.
    auto stream = openStream(oggFormat);
    problem = oggChainProblem(*stream, file->getFullPathName());
    if (!problem.empty())
        return;
    stream->setPosition(0);
    makeReader(oggFormat, std::move(stream), hooks);
    if (reader != nullptr)
        problem = settleOgg(*reader, false);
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

std::string CheckedAudioFile::settleOgg(juce::AudioFormatReader& made, bool checkChain) const
{
    // The checks read the bytes the reader reads, hidden chunks hidden.
    const auto again = openStream(*format);
    if (checkChain)
    {
        if (auto chained = oggChainProblem(*again, juce::File(file->getFullPathName())); !chained.empty())
            return chained;
        again->setPosition(0);
    }
    return settleOggStream(made, *again, *file);
}

std::unique_ptr<juce::InputStream> CheckedAudioFile::openStream(juce::AudioFormat& of) const
{
    auto opened = std::make_unique<AudioFileStream>(file);
    if (isWavFormat(of) || isAiffFormat(of))
        return chunkedStream(std::move(opened), patches);
    return opened;
}

std::unique_ptr<juce::AudioFormatReader> CheckedAudioFile::createAnotherReader() const
{
    // What a reader reads once the file changed is nothing: no reader is made of it.
    if (format == nullptr || !file->unchanged())
        return nullptr;
    if (gapped)
        return createGappedReader();
    if (flac.has_value())
        return std::make_unique<FlacReader>(std::make_unique<AudioFileStream>(file), *flac);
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
