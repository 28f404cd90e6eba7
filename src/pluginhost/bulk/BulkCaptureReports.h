#pragma once

#include "pluginhost/bulk/BulkCaptureConfiguration.h"
#include "pluginhost/bulk/BulkPluginCaptureRunner.h"
#include "pluginhost/engine/CaptureRequest.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "pluginhost/engine/OutputProbe.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

// The rules of the kit capture screen's long operations that need no window:
// how a run's sounds are grouped for the kit, how its reports read, and how
// output detection plans its probes and merges their evidence.
namespace kovani::pluginhost
{
// One sound of a shared mapping, as the kit receives it.
struct CapturedControllerSound
{
    juce::File soundFile;
    std::optional<int> controllerValue;
};

// The commit bookkeeping of one run: each sound of a shared mapping carries the
// run's own group identifier and the group's sounds committed so far.
class BulkCaptureGroupCommits
{
public:
    explicit BulkCaptureGroupCommits(std::vector<BulkCaptureInstrument> rows);

    struct Commit
    {
        BulkCaptureInstrument row;
        std::vector<CapturedControllerSound> group;
    };

    // The row as the kit receives it and the group list to send with it.
    Commit prepare(const juce::File& soundFile, const BulkCaptureInstrument& row);
    // Records a sound the kit accepted.
    void accepted(const BulkCaptureInstrument& row, const juce::File& soundFile, const Commit& commit);

private:
    struct CompletedSound
    {
        BulkCaptureInstrument row;
        juce::File soundFile;
        std::optional<int> controllerValue;
    };

    std::vector<BulkCaptureInstrument> rows;
    std::map<juce::String, juce::String> groupIdentifiers;
    std::vector<CompletedSound> completed;
};

// The status line and progress value of a progress report.
struct BulkCaptureProgressLine
{
    juce::String status;
    double progress = 0.0;
};

BulkCaptureProgressLine describeBulkCaptureProgress(const BulkCaptureProgress& report, int highestVelocity, int passes);

// What the screen shows when a run ends.
struct BulkCaptureOutcome
{
    juce::String status;
    bool isError = false;
    // Set when the run's end moves the progress value.
    std::optional<double> progress;
    juce::String summaryTitle;
    juce::String summaryText;
};

BulkCaptureOutcome describeBulkCaptureCompletion(const BulkPluginCaptureRunner::Completion& completion);

// The batch of an output detection: per enabled row with a valid note a probe
// hit, preceded by a controller set-up item when the row has a controller value.
struct OutputDetectionPlan
{
    std::vector<CaptureRequest> batch;
    // Per batch item: the set-up request for a set-up item, empty for a probe.
    std::vector<std::optional<CaptureRequest>> setups;
    // Entry k: probes completed after the first k items; one entry more than the batch.
    std::vector<std::size_t> notesDone{0};
    std::size_t noteCount = 0;
    OutputProbeSettings thresholds;
};

// Throws the engine's message when it refuses the settings, and
// "Select at least one valid MIDI note to detect outputs" when nothing can be probed.
OutputDetectionPlan planOutputDetection(const BulkCaptureConfiguration& configuration);

// The table's detection results before a detection: one-channel buses mono, the rest unknown.
void resetDetectionResults(PluginOutputMapping& mapping);

// Merges one analysed probe into the detection's mapping: stereo once is stereo
// for good, mono needs a measured probe, the largest difference is kept.
void mergeProbeEvidence(PluginOutputMapping& merged, const PluginOutputMapping& probe, double monoDifferenceThreshold);

// Merges one live measurement into a two-channel row; true when the row changed.
bool mergeLiveDifference(OutputBusMapping& row, double difference);
} // namespace kovani::pluginhost
