#include "sound/CheckedAudioFile.h"

#include <algorithm>

#include <fmt/format.h>

#include "sound/AiffChunkScan.h"
#include "sound/AudioFileBounds.h"
#include "sound/CheckedSampleReader.h"
#include "sound/FlacFrames.h"
#include "sound/FlacLength.h"
#include "sound/FlacReader.h"
#include "sound/FlacWalk.h"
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

// A stream that notes where its reader last moved it: where a framework reader seeks to
// read its first frame is where it takes the samples to start.
class PositionNotingStream : public juce::InputStream
{
public:
    PositionNotingStream(std::unique_ptr<juce::InputStream> stream, std::shared_ptr<juce::int64> noted)
        : source(std::move(stream)), moved(std::move(noted))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override
    {
        *moved = position;
        return source->setPosition(position);
    }
    int read(void* destination, int count) override { return source->read(destination, count); }

private:
    std::unique_ptr<juce::InputStream> source;
    std::shared_ptr<juce::int64> moved;
};

// Where the reader's first frame is read from, as it seeks to it.
juce::int64 firstFrameOffset(juce::AudioFormatReader& reader, juce::int64& moved)
{
    std::vector<int> frame(reader.numChannels, 0);
    std::vector<int*> channels;
    for (auto& sample : frame)
        channels.push_back(&sample);
    moved = -1;
    reader.read(channels.data(), static_cast<int>(channels.size()), 0, 1, false);
    return moved;
}

// Whether the reader took the header as the chunk checks did.
bool readsAsChecked(const juce::AudioFormatReader& reader, const PlainSampleLayout& layout)
{
    return reader.numChannels == layout.channels && reader.bitsPerSample == layout.bits &&
           reader.usesFloatingPointData == layout.floatingPoint && reader.sampleRate == layout.sampleRate &&
           reader.lengthInSamples == layout.frames;
}

// Bytes of the header and of what follows the audio watched for a change no time shows.
constexpr std::int64_t mostWatchedBytes = 1024 * 1024;
constexpr std::int64_t mostWatchedCompressedBytes = 4 * 1024 * 1024;
} // namespace

CheckedAudioFile::CheckedAudioFile(juce::AudioFormatManager& formats, const juce::File& audioFile, const Hooks& hooks)
    : file(std::make_shared<OpenedAudioFile>(audioFile))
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
        // A decoder reads all of a compressed file again for each range: as much of it as
        // is cheap to keep is watched, its beginning and its end, as the checks read it.
        if ((!isWavFormat(candidate) && !isAiffFormat(candidate)) || (isWavFormat(candidate) && wavScan.oggVorbis))
        {
            file->watch(0, mostWatchedCompressedBytes);
            file->watch(file->getSize() - mostWatchedBytes, mostWatchedBytes);
        }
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
    // What the checks or the reader read of a file changed meanwhile may be another file's;
    // a read the system refused was taken for the end of the file.
    if (const auto failure = file->failure(); !failure.empty())
        problem = failure;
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
    readPlainSamples(wav, scan.layout, hooks);
    // The scan found no Ogg format chunk, yet the reader read one: the file changed between them.
    if (reader != nullptr && readsOgg(*reader))
    {
        reader.reset();
        problem = file->changedProblem();
    }
}

void CheckedAudioFile::readAiff(juce::AudioFormat& aiff, const AiffChunkScan& scan, const Hooks& hooks)
{
    patches = chunkNamesAsJunk(scan.hiddenChunks);
    patches.insert(patches.end(), scan.patches.begin(), scan.patches.end());
    readPlainSamples(aiff, scan.layout, hooks);
}

void CheckedAudioFile::readPlainSamples(juce::AudioFormat& plain, const std::optional<PlainSampleLayout>& scanned,
                                        const Hooks& hooks)
{
    const auto moved = std::make_shared<juce::int64>(-1);
    makeReader(plain, std::make_unique<PositionNotingStream>(openStream(plain), moved), hooks);
    if (reader == nullptr || readsOgg(*reader))
        return;
    // Without audio a file has no samples to find: none are read.
    auto expected = scanned;
    if (!expected.has_value() && reader->lengthInSamples == 0)
    {
        expected.emplace();
        expected->channels = reader->numChannels;
        expected->bits = reader->bitsPerSample;
        expected->sampleRate = reader->sampleRate;
        expected->floatingPoint = reader->usesFloatingPointData;
    }
    // The file changed between the checks and the reader's own reading of the header:
    // what the reader parsed was never checked.
    if (!expected.has_value() || !readsAsChecked(*reader, *expected) ||
        (expected->frames > 0 && firstFrameOffset(*reader, *moved) != expected->dataStart))
    {
        problem = file->changedProblem();
        return;
    }
    layout = expected;
    plainName = reader->getFormatName();
    reader = std::make_unique<CheckedSampleReader>(file, *layout, plainName);
    // What the checks parsed, for a change that shows no time of its own.
    const auto dataEnd = layout->dataStart + layout->frames * layout->frameBytes();
    file->watch(0, std::min(layout->dataStart, mostWatchedBytes));
    file->watch(dataEnd, mostWatchedBytes);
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
    return opened;
}

std::unique_ptr<juce::AudioFormatReader> CheckedAudioFile::createAnotherReader() const
{
    // What a reader reads once the file changed is nothing: no reader is made of it.
    if (format == nullptr || !file->failure().empty())
        return nullptr;
    if (ogg)
        return createOggReader();
    // The samples where the checks found them; the headers are not read again.
    if (flac.has_value())
        return std::make_unique<FlacReader>(std::make_unique<AudioFileStream>(file), *flac);
    if (layout.has_value())
        return std::make_unique<CheckedSampleReader>(file, *layout, plainName);
    std::unique_ptr<juce::AudioFormatReader> another(format->createReaderFor(openStream(*format).release(), true));
    if (another == nullptr || readsOgg(*another) != ogg)
        return nullptr;
    another->lengthInSamples = length;
    return another;
}

std::string CheckedAudioFile::boundsProblem() const
{
    return reader == nullptr ? std::string() : audioFileBoundsProblem(*reader, *file);
}

std::string CheckedAudioFile::changeProblem() const
{
    return file->failure();
}

std::unique_ptr<juce::AudioFormatReader> createCheckedReader(juce::AudioFormatManager& formats, const juce::File& file,
                                                             std::string& problem)
{
    CheckedAudioFile checked(formats, file);
    problem = checked.problem;
    return std::move(checked.reader);
}
