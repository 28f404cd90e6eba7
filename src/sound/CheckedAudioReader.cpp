#include "sound/CheckedAudioReader.h"

#include <algorithm>

#include <fmt/format.h>

#include <sys/stat.h>

#include "sound/AiffChunkScan.h"
#include "sound/FlacFrames.h"
#include "sound/FlacLength.h"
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

// What tells one version of a file from another: its identity, size and change times.
std::optional<std::string> versionOf(const juce::File& file)
{
    struct stat status
    {
    };
    if (::stat(file.getFullPathName().toRawUTF8(), &status) != 0)
        return std::nullopt;
    return fmt::format("{}:{}:{}:{}.{}:{}.{}", status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                       status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
}

bool readsOgg(const juce::AudioFormatReader& reader)
{
    // The WAV reader hands a file whose format chunk says Ogg Vorbis to the Ogg reader.
    return reader.getFormatName() == oggReaderName;
}
} // namespace

CheckedAudioFile::CheckedAudioFile(juce::AudioFormatManager& formats, const juce::File& audioFile)
    : file(audioFile), version(versionOf(audioFile))
{
    const auto scan = scanWavChunks(file);
    const auto aiffScan = scanAiffChunks(file);
    problem = scan.problem.empty() ? aiffScan.problem : scan.problem;
    if (!problem.empty())
        return;
    // The formats are tried in the order the manager tries them.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto& candidate = *formats.getKnownFormat(i);
        if (!candidate.canHandleFile(file))
            continue;
        auto opened = file.createInputStream();
        if (opened == nullptr)
            continue;
        if (isFlacFormat(candidate))
        {
            problem = flacFrameDepthProblem(file);
            if (!problem.empty())
                return;
        }
        const auto flacClaim = isFlacFormat(candidate) ? findUnbelievableFlacLength(file) : std::nullopt;
        std::vector<BytePatch> hidden;
        if (isWavFormat(candidate))
            hidden = chunkNamesAsJunk(scan.hiddenChunks);
        else if (isAiffFormat(candidate))
            hidden = chunkNamesAsJunk(aiffScan.hiddenChunks);
        std::unique_ptr<juce::InputStream> stream;
        if (isWavFormat(candidate) || isAiffFormat(candidate))
            stream = chunkedStream(std::move(opened), hidden);
        else if (flacClaim.has_value())
            stream = hideFlacLength(std::move(opened), *flacClaim);
        else
            stream = std::move(opened);
        // A chain of streams is checked before the reader sets every stream up.
        const bool chainChecked = isOggFormat(candidate) || (isWavFormat(candidate) && scan.oggVorbis);
        if (chainChecked)
        {
            problem = oggChainProblem(*stream, file);
            if (!problem.empty())
                return;
            stream->setPosition(0);
        }
        if (auto* made = candidate.createReaderFor(stream.release(), true))
        {
            reader.reset(made);
            format = &candidate;
            patches = std::move(hidden);
            flacLength = flacClaim;
            if (isFlacFormat(candidate))
                problem = settleFlacLength(*reader, flacClaim, file);
            if (readsOgg(*reader))
            {
                ogg = true;
                problem = settleOgg(*reader, !chainChecked);
            }
            if (!problem.empty())
            {
                reader.reset();
                return;
            }
            length = reader->lengthInSamples;
            return;
        }
    }
}

std::string CheckedAudioFile::settleOgg(juce::AudioFormatReader& made, bool checkChain) const
{
    // The checks read the bytes the reader reads, hidden chunks hidden.
    const auto again = openStream();
    if (again == nullptr)
        return fmt::format("{} could not be opened again to check it.", file.getFullPathName().toStdString());
    if (checkChain)
    {
        if (auto chained = oggChainProblem(*again, file); !chained.empty())
            return chained;
        again->setPosition(0);
    }
    return settleOggStream(made, *again, file);
}

std::unique_ptr<juce::InputStream> CheckedAudioFile::openStream() const
{
    auto opened = file.createInputStream();
    if (opened == nullptr)
        return nullptr;
    if (isWavFormat(*format) || isAiffFormat(*format))
        return chunkedStream(std::move(opened), patches);
    // A FLAC reader given the first one's total neither decodes the file to count it nor
    // seeks by a claim the file does not hold.
    if (flacLength.has_value())
        return std::make_unique<PatchedInputStream>(std::move(opened), flacTotals(flacLength->offsets, length));
    return opened;
}

std::unique_ptr<juce::AudioFormatReader> CheckedAudioFile::createAnotherReader() const
{
    if (format == nullptr)
        return nullptr;
    auto stream = openStream();
    if (stream == nullptr)
        return nullptr;
    // The file may have changed since it was checked: what keeps the Ogg reader within its
    // buffers is checked again, the count is not.
    if (ogg && (!version.has_value() || versionOf(file) != version))
    {
        if (!oggChainProblem(*stream, file).empty())
            return nullptr;
        stream->setPosition(0);
    }
    std::unique_ptr<juce::AudioFormatReader> another(format->createReaderFor(stream.release(), true));
    if (another == nullptr || readsOgg(*another) != ogg)
        return nullptr;
    another->lengthInSamples = length;
    return another;
}

std::unique_ptr<juce::AudioFormatReader> createCheckedReader(juce::AudioFormatManager& formats, const juce::File& file,
                                                             std::string& problem)
{
    CheckedAudioFile checked(formats, file);
    problem = checked.problem;
    return std::move(checked.reader);
}
