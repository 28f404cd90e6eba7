/*
 * Prepares captured sounds for the kit, words the progress and the end of a run, and plans and
 * merges output detection. For each sound, prepare comes before the kit receives it and accepted
 * after, so the next prepare for the same mapping lists the sounds already taken. Detection takes
 * its batch from planOutputDetection, and mergeProbeEvidence folds analysed probes into one
 * mapping, whose earlier results resetDetectionResults clears. mergeLiveDifference updates a
 * single row in a similar way, with a fixed limit.
 */
#include "pluginhost/bulk/BulkCaptureReports.h"

#include "pluginhost/bulk/BulkInstrumentTable.h"
#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/CapturedAudioCheck.h"
#include "pluginhost/engine/ControllerSetup.h"

#include <cmath>
#include <stdexcept>

namespace kovani::pluginhost
{
namespace
{
juce::String count(std::size_t value)
{
    return juce::String(static_cast<juce::uint64>(value));
}
} // namespace

BulkCaptureGroupCommits::BulkCaptureGroupCommits(std::vector<BulkCaptureInstrument> runRows) : rows(std::move(runRows))
{
}

BulkCaptureGroupCommits::Commit BulkCaptureGroupCommits::prepare(const juce::File& soundFile,
                                                                 const BulkCaptureInstrument& row)
{
    Commit commit{row, {}};
    // Taken from the row as given, before its group is replaced below, so later sounds of the
    // mapping find the same identifier and the earlier sounds.
    const auto mapping = capturegrouping::mappingId(row);
    if (row.mappingGroup.isNotEmpty())
    {
        // Every run gets identifiers of its own, so the kit never merges two runs' groups.
        auto& identifier = groupIdentifiers[mapping];
        if (identifier.isEmpty())
            identifier = juce::Uuid().toDashedString();
        commit.row.mappingGroup = identifier;
    }
    if (mapping.isEmpty())
        return commit;

    // Counts the enabled rows of the whole run, not just those captured so far, so the first sound
    // of a mapping is already treated as a member of a group.
    std::size_t members = 0;
    bool valuesKnown = true;
    for (const auto& other : rows)
        if (other.enabled && capturegrouping::mappingId(other) == mapping)
        {
            ++members;
            valuesKnown = valuesKnown && other.controllerValue.has_value();
        }
    if (members < 2)
        return commit;

    for (const auto& earlier : completed)
        if (capturegrouping::mappingId(earlier.row) == mapping)
            commit.group.push_back({earlier.soundFile, earlier.controllerValue});
    // The new sound goes last, where accepted looks for its value. With three rows sharing a
    // mapping, and each sound accepted, the lists hold one, two and three sounds. If one of those
    // rows has no controller value, every sound in the lists goes without.
    commit.group.push_back({soundFile, valuesKnown ? row.controllerValue : std::nullopt});
    return commit;
}

void BulkCaptureGroupCommits::accepted(const BulkCaptureInstrument& row, const juce::File& soundFile,
                                       const Commit& commit)
{
    if (commit.group.empty())
        return;
    // Pass the row given to prepare, not commit.row, whose group may have been replaced: prepare
    // matches later rows against this one. The stored value is the one sent, which can be empty
    // although the row has one.
    completed.push_back({row, soundFile, commit.group.back().controllerValue});
}

BulkCaptureProgressLine describeBulkCaptureProgress(const BulkCaptureProgress& report, int highestVelocity, int passes)
{
    juce::String phaseText;
    // The share of the current sound that is done: capturing fills it to 0.9, analysis to 0.98,
    // and saving and adding stand at 0.99 and 0.995, so it stays below 1 until the next sound
    // starts.
    double fraction = 0.0;
    switch (report.phase)
    {
    case BulkCaptureProgress::Phase::capturing:
        phaseText = "velocity " + juce::String(report.velocity) + " / " + juce::String(highestVelocity) + ", pass " +
                    juce::String(report.pass) + " / " + juce::String(passes);
        fraction = report.totalCaptures == 0 ? 0.0
                                             : 0.9 * static_cast<double>(report.completedCaptures) /
                                                   static_cast<double>(report.totalCaptures);
        break;
    case BulkCaptureProgress::Phase::analysingSimilarity:
        phaseText = "analysing sample similarity";
        fraction = report.analysisTotal == 0 ? 0.9
                                             : 0.9 + 0.08 * static_cast<double>(report.analysisDone) /
                                                         static_cast<double>(report.analysisTotal);
        break;
    case BulkCaptureProgress::Phase::savingSound:
        phaseText = "saving sound";
        fraction = 0.99;
        break;
    case BulkCaptureProgress::Phase::addingToKit:
        phaseText = "adding sound to kit";
        fraction = 0.995;
        break;
    }
    BulkCaptureProgressLine line;
    // With soundIndex 1 of 4 and 5 of 10 captures done, the fraction is 0.45 and the progress (1 +
    // 0.45) / 4 = 0.3625.
    line.progress = report.soundCount == 0
                        ? 0.0
                        : (static_cast<double>(report.soundIndex) + fraction) / static_cast<double>(report.soundCount);
    const auto label = report.soundName.isNotEmpty() ? report.soundName : report.instrumentName;
    line.status = label + " (" + count(report.soundIndex + 1) + " / " + count(report.soundCount) + ") - note " +
                  juce::String(report.midiNote) + ", " + phaseText + ".";
    return line;
}

BulkCaptureOutcome describeBulkCaptureCompletion(const BulkPluginCaptureRunner::Completion& completion)
{
    BulkCaptureOutcome outcome;
    // A message takes precedence: a run that has one is reported as stopped even if it was also
    // cancelled. Only a finished run sets progress, so the other two leave the bar where it was.
    const bool stopped = completion.message.isNotEmpty();
    if (stopped)
    {
        outcome.status = "Stopped after " + count(completion.soundsAdded) + " completed sounds.\n" + completion.message;
        outcome.isError = true;
        outcome.summaryTitle = "Bulk capture stopped";
    }
    else if (completion.cancelled)
    {
        outcome.status = "Cancelled. " + count(completion.soundsAdded) + " completed sounds remain in the kit.";
        outcome.summaryTitle = "Bulk capture cancelled";
    }
    else
    {
        outcome.status = "Finished: " + count(completion.soundsAdded) + " sounds added to the kit.";
        outcome.progress = 1.0;
        outcome.summaryTitle = "Bulk capture complete";
    }
    auto text = "Sounds added to the kit: " + count(completion.soundsAdded) + " / " + count(completion.soundCount);
    if (stopped)
        text << "\n\n" << completion.message;
    text << ((stopped || completion.cancelled) ? "\n\nSample totals for sounds added to the kit:\n" : "\n\n");
    text << "Samples generated: " << count(completion.samplesGenerated)
         << "\nRemoved as duplicates: " << count(completion.removedAsDuplicates)
         << "\nAbove Max round robins: " << count(completion.aboveMaxRoundRobins)
         << "\nSamples kept: " << count(completion.samplesKept);
    if (completion.clippedTakes > 0)
        text << "\n\n" << describeClippedTakes(completion.clippedTakes, completion.samplesGenerated);
    outcome.summaryText = text;
    return outcome;
}

OutputDetectionPlan planOutputDetection(const BulkCaptureConfiguration& configuration)
{
    OutputDetectionPlan plan;
    auto settings = configuration.settings;
    // One hit at velocity 127 in a single pass stands for each row. This changes a copy; the
    // configuration keeps its own sweep.
    settings.highestVelocity = 127;
    settings.lowestVelocity = 127;
    settings.passes = 1;
    plan.thresholds = {settings.activityThresholdDb, settings.monoDifferenceThreshold,
                       settings.monoDetectionSignalFloorDb};

    for (const auto& row : configuration.instruments)
    {
        if (!row.enabled || row.midiNote < 0 || row.midiNote > 127)
            continue;
        auto probeSettings = settings;
        probeSettings.noteNumber = row.midiNote;
        probeSettings.controllerValue = row.controllerValue;
        if (auto setup = createControllerSetupRequest(probeSettings, {}))
        {
            // batch, setups and notesDone grow together. A row with a controller value followed by
            // one without gives set-up, probe, probe, and notesDone becomes 0, 0, 1, 2. The copy
            // into setups must come first, because the next line moves from the request.
            plan.setups.push_back(*setup);
            plan.batch.push_back(std::move(*setup));
            plan.notesDone.push_back(plan.noteCount);
        }
        auto probes = createVelocitySweepRequests(probeSettings, PluginOutputMapping{});
        if (probes.empty())
            continue;
        plan.setups.emplace_back();
        plan.batch.push_back(std::move(probes.front()));
        plan.notesDone.push_back(++plan.noteCount);
    }
    if (plan.batch.empty())
        throw std::runtime_error("Select at least one valid MIDI note to detect outputs");
    return plan;
}

void resetDetectionResults(PluginOutputMapping& mapping)
{
    for (auto& row : mapping.outputs)
    {
        // detectedMode is 1 for mono, 2 for stereo and 0 while unknown.
        row.detectedMode = row.sourceChannelCount == 1 ? 1 : 0;
        row.normalisedDifference.reset();
    }
}

void mergeProbeEvidence(PluginOutputMapping& merged, const PluginOutputMapping& probe, double monoDifferenceThreshold)
{
    // With an unusable threshold, measured differences are ignored altogether; a one-channel bus
    // without a measurement is still marked mono.
    const bool thresholdUsable = std::isfinite(monoDifferenceThreshold) && monoDifferenceThreshold >= 0.0;
    for (const auto& q : probe.outputs)
    {
        // Rows are matched by bus index, not position, and a probed bus that the merged mapping
        // lacks is ignored.
        auto r = std::find_if(merged.outputs.begin(), merged.outputs.end(),
                              [&q](const OutputBusMapping& row) { return row.busIndex == q.busIndex; });
        if (r == merged.outputs.end())
            continue;
        r->sourceChannelCount = q.sourceChannelCount;
        if (q.normalisedDifference.has_value())
        {
            const double x = *q.normalisedDifference;
            if (r->sourceChannelCount != 2 || !std::isfinite(x) || x < 0.0 || !thresholdUsable)
                continue;
            if (!r->normalisedDifference.has_value() || *r->normalisedDifference < x)
                r->normalisedDifference = x;
            // With a threshold of 0.001, differences of 0.0004, 0.01 and 0.0002 give mono, stereo
            // and still stereo, and 0.01 is kept. A difference equal to the threshold counts as
            // stereo.
            if (x < monoDifferenceThreshold)
            {
                if (r->detectedMode == 0)
                    r->detectedMode = 1;
            }
            else
                r->detectedMode = 2;
        }
        else if (r->sourceChannelCount == 1)
            r->detectedMode = 1;
    }
}

bool mergeLiveDifference(OutputBusMapping& row, double difference)
{
    if (row.sourceChannelCount != 2 || !std::isfinite(difference) || difference < 0.0)
        return false;
    bool changed = false;
    if (!row.normalisedDifference.has_value() || *row.normalisedDifference < difference)
    {
        row.normalisedDifference = difference;
        changed = true;
    }
    // The limit is fixed here and not taken from the settings. From an unknown row, 0.0005 sets
    // mono and returns true, 0.0003 then changes nothing and returns false, and 0.002 raises the
    // difference and sets stereo.
    if (difference < 0.001)
    {
        if (row.detectedMode == 0)
        {
            row.detectedMode = 1;
            changed = true;
        }
    }
    else if (row.detectedMode != 2)
    {
        row.detectedMode = 2;
        changed = true;
    }
    return changed;
}
} // namespace kovani::pluginhost
