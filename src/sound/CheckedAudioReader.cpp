#include "sound/CheckedAudioReader.h"

#include <algorithm>
#include <vector>

#include "sound/AiffChunkScan.h"
#include "sound/FlacLength.h"
#include "sound/WavChunkScan.h"

namespace
{
// The file as the framework's WAV reader sees it: the names of the hidden chunks read
// as "JUNK", a chunk every reader skips, so their bytes are never parsed.
class ChunkHidingStream : public juce::InputStream
{
public:
    ChunkHidingStream(std::unique_ptr<juce::FileInputStream> source, const std::vector<std::int64_t>& hiddenChunks)
        : file(std::move(source)), hidden(hiddenChunks.begin(), hiddenChunks.end())
    {
    }

    juce::int64 getTotalLength() override { return file->getTotalLength(); }
    bool isExhausted() override { return file->isExhausted(); }
    juce::int64 getPosition() override { return file->getPosition(); }
    bool setPosition(juce::int64 position) override { return file->setPosition(position); }

    int read(void* destination, int count) override
    {
        const auto start = file->getPosition();
        const int got = file->read(destination, count);
        static constexpr char junk[] = "JUNK";
        for (const auto name : hidden)
            for (juce::int64 at = std::max(name, start); at < std::min(name + 4, start + got); ++at)
                static_cast<char*>(destination)[at - start] = junk[at - name];
        return got;
    }

private:
    std::unique_ptr<juce::FileInputStream> file;
    std::vector<juce::int64> hidden;
};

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
            stream = std::make_unique<ChunkHidingStream>(std::move(opened), scan.hiddenChunks);
        else if (isAiffFormat(format) && !aiffScan.hiddenChunks.empty())
            stream = std::make_unique<ChunkHidingStream>(std::move(opened), aiffScan.hiddenChunks);
        else if (flacClaim.has_value())
            stream = hideFlacLength(std::move(opened), *flacClaim);
        else
            stream = std::move(opened);
        if (auto* made = format.createReaderFor(stream.release(), true))
        {
            std::unique_ptr<juce::AudioFormatReader> reader(made);
            if (isFlacFormat(format))
                problem = settleFlacLength(*reader, flacClaim, file);
            return problem.empty() ? std::move(reader) : nullptr;
        }
    }
    return nullptr;
}
