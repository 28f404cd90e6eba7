// Turning the takes of a plug-in capture into a sound.
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <stdexcept>

#include "sound/AudioFileBounds.h"
#include "sound/CheckedAudioFile.h"
#include "sound/DrumImporter.h"
#include "sound/FiniteSamples.h"
#include "sound/Levels.h"
#include "sound/TailDetector.h"

namespace
{
// A reference take with its measured level. fileIndex is its place in the caller's array, which
// survives the sort by level and is what the plan returns.
struct ReferenceCandidate
{
    std::size_t fileIndex = 0;
    float levelDb = -100.0f;
};

// Loudest first, equal levels in file order. Without the second rule std::sort could order equal
// takes either way, and the plan would not be repeatable.
bool candidateBefore(const ReferenceCandidate& a, const ReferenceCandidate& b)
{
    if (a.levelDb > b.levelDb)
        return true;
    if (b.levelDb > a.levelDb)
        return false;
    return a.fileIndex < b.fileIndex;
}

const char* const cancelledMessage = "Captured-sound cleanup was cancelled";

// Takes the larger magnitude of the lowest and highest sample, as a wave may swing further below
// zero than above. A range of -0.5 to 0.25 gives a peak of 0.5, about -6 dB.
float peakLevel(juce::AudioFormatReader& reader)
{
    juce::Range<float> range;
    reader.readMaxLevels(0, reader.lengthInSamples, &range, 1);
    const float peak = std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
    // Silence is answered before the logarithm, which has no finite value at zero.
    if (peak <= 0.0f)
        return -100.0f;
    return std::max(-100.0f, 20.0f * std::log10(peak));
}

// Measures the start of the take only. The window is cut in turn to the file's length, to
// maxChopLength in seconds and to the end the tail detector finds. At 48000 Hz a 50 ms window is
// 2400 frames, and a maxChopLength of 0.02 brings it down to 960.
float rmsLevel(juce::AudioFormatReader& reader, const DrumImporter& sound)
{
    const double window = reader.sampleRate * sound.rmsWindowMs / 1000.0;
    // Also stops a NaN or infinite sample rate, and keeps the window within what an int can count.
    if (!std::isfinite(window) || window <= 0.0 || window > static_cast<double>(INT_MAX))
        throw std::invalid_argument("Invalid sample rate for RMS measurement");

    std::int64_t n = std::min<std::int64_t>(std::max(1, roundToIntClamped(window)), reader.lengthInSamples);
    // A maxChopLength of 0 sets no limit. At least one frame is always measured.
    if (sound.maxChopLength > 0.0)
        n = std::max(1, roundToIntClamped(std::min(reader.sampleRate * sound.maxChopLength, static_cast<double>(n))));

    const int count = static_cast<int>(n);
    const int channels = static_cast<int>(reader.numChannels);
    juce::AudioBuffer<float> buffer(channels, count);
    buffer.clear();
    if (!reader.read(&buffer, 0, count, 0, true, true))
        throw std::invalid_argument("Captured reference file could not be read for RMS grouping");

    const auto detector = TailDetector::forSound(sound.silenceDb, reader.sampleRate);
    // When no end is found, the whole window counts.
    const int end = detector.findEnd(buffer, 0, count).value_or(count);
    if (end < 0 || end > count)
        throw std::out_of_range("RMS measurement is outside the audio buffer");
    return rmsDb(buffer, 0, end);
}
} // namespace

void DrumImporter::setMaxRoundRobins(int maximum)
{
    if (maximum < 0 || maximum > 128)
        throw std::invalid_argument("Maximum round robins must be between 0 and 128");
    if (maximum == maxRoundRobins)
        return;
    maxRoundRobins = maximum;
    if (!tracks->empty())
        calculateAlternativeSamples(true);
}

// Picks the takes worth importing by the level of the reference files alone, before any track
// exists. The result holds indices into referenceFiles in ascending order, and the sound itself is
// left unchanged.
std::vector<std::size_t> DrumImporter::planRoundRobinImport(const juce::Array<juce::URL>& referenceFiles)
{
    if (!tracks->empty())
        throw std::logic_error("Round-robin import planning requires an empty sound");
    if (referenceFiles.isEmpty())
        throw std::invalid_argument("Round-robin import planning requires at least one WAV file");

    // The settings are checked here too because the fields can be set without going through
    // setMaxRoundRobins, as cleanUpCapturedSound does.
    if (maxRoundRobins < 0 || maxRoundRobins > 128)
        throw std::invalid_argument("Maximum round robins must be between 0 and 128");
    if (!std::isfinite(separationDb) || separationDb < 0.0f)
        throw std::invalid_argument("Round-robin separation must be a finite non-negative value");
    if (roundRobinGrouping != 0 && roundRobinGrouping != 1)
        throw std::invalid_argument("Unknown round-robin grouping method");
    if (rmsWindowMs < 1 || rmsWindowMs > 1000)
        throw std::invalid_argument("RMS window must be between 1 and 1000 ms");
    if (!std::isfinite(silenceDb))
        throw std::invalid_argument("Tail silence threshold must be finite");
    if (!std::isfinite(maxChopLength) || maxChopLength < 0.0)
        throw std::invalid_argument("Maximum chop length must be a finite non-negative value");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<ReferenceCandidate> candidates;
    for (int i = 0; i < referenceFiles.size(); ++i)
    {
        const auto file = referenceFiles[i].getLocalFile();
        const auto path = file.getFullPathName().toStdString();
        if (!file.existsAsFile())
            throw std::invalid_argument("Captured reference file is missing: " + path);
        // Compares the resolved files, so two URLs that lead to the same file count as a
        // duplicate.
        for (int earlier = 0; earlier < i; ++earlier)
            if (referenceFiles[earlier].getLocalFile() == file)
                throw std::invalid_argument("Captured reference files contain a duplicate: " + path);

        try
        {
            const CheckedAudioFile checked(formats, file);
            // Comes before the null test: a file with a problem has no reader either, and its own
            // sentence says more than the general one.
            if (!checked.problem.empty())
                throw std::invalid_argument(checked.problem);
            const auto& reader = checked.reader;
            if (reader == nullptr)
                throw std::invalid_argument("Captured reference file is not readable audio: " + path);
            // The sentence every import gives for a header that cannot be true.
            if (const auto bounds = checked.boundsProblem(); !bounds.empty())
                throw std::invalid_argument(bounds);
            if (reader->numChannels == 0 || reader->lengthInSamples <= 0)
                throw std::invalid_argument("Captured reference file is not readable audio: " + path);
            // A NaN level would leave the files in no order.
            if (const auto samples = nonFiniteSamplesProblem(*reader, file); !samples.empty())
                throw std::invalid_argument(samples);

            const float level = roundRobinGrouping == 0 ? peakLevel(*reader) : rmsLevel(*reader, *this);
            candidates.push_back({static_cast<std::size_t>(i), level});
        }
        catch (const std::bad_alloc&)
        {
            // Only a lack of memory is reworded; the refusals thrown above pass through as they
            // are.
            throw std::invalid_argument("There is not enough memory to read " + path + ".");
        }
    }

    std::vector<std::size_t> plan;
    // A maximum of 0 means no limit: every take is planned, in the order given.
    if (maxRoundRobins == 0)
    {
        for (const auto& candidate : candidates)
            plan.push_back(candidate.fileIndex);
        return plan;
    }

    std::sort(candidates.begin(), candidates.end(), candidateBefore);
    std::size_t begin = 0;
    while (begin < candidates.size())
    {
        const float top = candidates[begin].levelDb;
        std::size_t end = begin + 1;
        // Levels are compared with the group's loudest take, not with the neighbour. With a
        // separation of 3 dB, takes at -6, -8 and -10 dB form the groups {-6, -8} and {-10}. A
        // separation of 0 puts each take in a group of its own.
        while (end < candidates.size() && top - candidates[end].levelDb < separationDb)
            ++end;

        plan.push_back(candidates[begin].fileIndex);
        std::vector<std::size_t> others;
        for (std::size_t i = begin + 1; i < end; ++i)
            others.push_back(candidates[i].fileIndex);
        // Beside the loudest take, the earliest files fill the group, not the next loudest. With a
        // maximum of 3 and a group of files 4, 7, 1 and 2, loudest first, files 4, 1 and 2 stay.
        std::sort(others.begin(), others.end());
        // Cannot wrap below zero, since a maximum of 0 has returned above.
        const auto room = static_cast<std::size_t>(maxRoundRobins - 1);
        others.resize(std::min(room, others.size()));
        plan.insert(plan.end(), others.begin(), others.end());
        begin = end;
    }
    std::sort(plan.begin(), plan.end());
    return plan;
}

// Drops the hits that no round-robin group uses from every track alike, and returns the original
// positions of those left. Removing files changes the grouping, which may leave further hits
// unused, so the tracks are rebuilt until every hit is used. The work is done on separate
// importers: cancelling or failing in the loop leaves this sound as it was.
std::vector<std::size_t> DrumImporter::cleanUpCapturedSound(const std::function<bool()>& isCancelled)
{
    if (tracks->empty())
        return {};
    if (!individualWav)
        throw std::logic_error("Capture cleanup requires individual-WAV tracks");

    const auto checkCancelled = [&]
    {
        if (isCancelled && isCancelled())
            throw std::runtime_error(cancelledMessage);
    };

    // Maps a position in the current round to its position before the cleanup, starting as the
    // identity.
    std::vector<std::size_t> kept(tracks->front()->chops->size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        kept[i] = i;

    DrumImporter* current = this;
    std::shared_ptr<DrumImporter> rebuilt;

    while (true)
    {
        checkCancelled();
        const auto& reference = *current->tracks->front()->chops;
        for (const auto& track : *current->tracks)
        {
            // The files to keep are picked by the position of their hit, so each track needs one
            // file per hit.
            if (!track->individualWav || static_cast<std::size_t>(track->audioFiles.size()) != reference.size() ||
                track->chops->size() != reference.size())
                throw std::logic_error("Captured tracks do not contain matching file and hit counts");
            // With the counts already equal, this shows that the track has the same starts as the
            // reference.
            for (const auto& [start, chop] : reference)
                if (track->chops->count(start) == 0)
                    throw std::logic_error("Captured tracks are not aligned");
        }
        if (current->samplesStats == nullptr)
            throw std::logic_error("Captured sound has no final round-robin groups");

        std::set<int> members;
        for (const auto& stat : *current->samplesStats)
            members.insert(stat.members.begin(), stat.members.end());
        std::vector<std::size_t> keep;
        std::size_t position = 0;
        for (const auto& [start, chop] : reference)
        {
            // Members are hit starts, while files are picked by position: with hits at 0, 500 and
            // 900 and members 0 and 900, positions 0 and 2 are kept.
            if (members.count(start) != 0)
                keep.push_back(position);
            ++position;
        }

        // Any further round has dropped at least one hit, so the loop must end.
        if (keep.size() == reference.size())
            break;
        if (keep.empty())
            throw std::runtime_error("Round-robin limiting retained no captured samples");

        // The settings that steer the grouping go over before the first addTrack, so that the new
        // importer works under the same rules.
        auto next = std::make_shared<DrumImporter>(false);
        next->rmsWindowMs = current->rmsWindowMs;
        next->maxRoundRobins = current->maxRoundRobins;
        next->roundRobinGrouping = current->roundRobinGrouping;
        next->separationDb = current->separationDb;
        next->silenceDb = current->silenceDb;
        next->maxChopLength = current->maxChopLength;
        next->sampleFadeOutMs = current->sampleFadeOutMs;
        for (const auto& track : *current->tracks)
        {
            checkCancelled();
            juce::Array<juce::URL> files;
            for (const auto p : keep)
                files.add(track->audioFiles[static_cast<int>(p)]);
            next->addTrack(files, TrackImportMode::individualWavs, {});
            auto& added = *next->tracks->back();
            added.name = track->name;
            added.mixerInput = track->mixerInput;
            added.pregain = track->pregain;
        }

        std::vector<std::size_t> narrowed;
        // Translates through the earlier rounds: if kept is {0, 2, 3} and positions 0 and 2 stay,
        // it becomes {0, 3}.
        for (const auto p : keep)
            narrowed.push_back(kept[p]);
        kept = std::move(narrowed);
        // May free the importer of the round before, so nothing may be read through the old
        // current or its tracks after this.
        rebuilt = next;
        current = rebuilt.get();
    }

    // Stays null when the first round found every hit in use; then the sound needs no change.
    if (rebuilt != nullptr)
    {
        // The last point at which cancelling leaves the sound whole; the swap below runs without a
        // further check.
        checkCancelled();
        // The old tracks may outlive the swap in other hands, so they let go of this importer
        // first.
        for (auto& track : *tracks)
            track->delegate = nullptr;
        tracks = rebuilt->tracks;
        // The new tracks must point here, as the importer that built them is gone once this
        // function returns.
        for (auto& track : *tracks)
            track->delegate = this;
        // Gives the temporary importer a list of its own, so that its end does not touch the
        // tracks taken over.
        rebuilt->tracks = std::make_shared<TrackList>();
        samplesStats = rebuilt->samplesStats;
        fatSamples = rebuilt->fatSamples;
        layerCache = std::move(rebuilt->layerCache);
        fatSamplePool = std::move(rebuilt->fatSamplePool);
        sampleRate = rebuilt->sampleRate;
        maxTrackLength = tracks->front()->audio != nullptr ? tracks->front()->audio->getNumSamples() : 0;
        alternativeSampleDbRanges.clear();

        // The updates come last, when tracks, groups and caches all belong to the same set of
        // hits.
        updateTracksLoad();
        updateSamplesStats();
        updateFatSamples();
    }
    return kept;
}
