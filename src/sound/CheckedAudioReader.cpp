#include "sound/CheckedAudioReader.h"

#include <algorithm>
#include <vector>

#include "sound/AiffChunkScan.h"
#include "sound/FlacLength.h"
#include "sound/OggLength.h"
#include "sound/PatchedInputStream.h"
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

bool isWavFormat(juce::AudioFormat& format)
{
    return dynamic_cast<juce::WavAudioFormat*>(&format) != nullptr;
}

bool isAiffFormat(juce::AudioFormat& format)
{
    return dynamic_cast<juce::AiffAudioFormat*>(&format) != nullptr;
}

bool isOggFormat(juce::AudioFormat& format)
{
    return dynamic_cast<juce::OggVorbisAudioFormat*>(&format) != nullptr;
}

bool isFlacFormat(juce::AudioFormat& format)
{
    return dynamic_cast<juce::FlacAudioFormat*>(&format) != nullptr;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> createCheckedReader(juce::AudioFormatManager& formats, const juce::File& file,
                                                             std::string& problem)
{
    const auto scan = scanWavChunks(file);
    const auto aiffScan = scanAiffChunks(file);
    problem = scan.problem.empty() ? aiffScan.problem : scan.problem;
    if (!problem.empty())
        return nullptr;
    // The formats are tried in the order the manager tries them.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto& format = *formats.getKnownFormat(i);
        if (!format.canHandleFile(file))
            continue;
        std::unique_ptr<juce::InputStream> stream;
        auto opened = file.createInputStream();
        if (opened == nullptr)
            continue;
        const auto flacClaim = isFlacFormat(format) ? findUnbelievableFlacLength(file) : std::nullopt;
        if (isWavFormat(format) && !scan.hiddenChunks.empty())
            stream = std::make_unique<PatchedInputStream>(std::move(opened), chunkNamesAsJunk(scan.hiddenChunks));
        else if (isAiffFormat(format) && !aiffScan.hiddenChunks.empty())
            stream = std::make_unique<PatchedInputStream>(std::move(opened), chunkNamesAsJunk(aiffScan.hiddenChunks));
        else if (flacClaim.has_value())
            stream = hideFlacLength(std::move(opened), *flacClaim);
        else
            stream = std::move(opened);
        if (auto* made = format.createReaderFor(stream.release(), true))
        {
            std::unique_ptr<juce::AudioFormatReader> reader(made);
            if (isFlacFormat(format))
                problem = settleFlacLength(*reader, flacClaim, file);
            if (isOggFormat(format))
                settleOggLength(*reader, file);
            return problem.empty() ? std::move(reader) : nullptr;
        }
    }
    return nullptr;
}
