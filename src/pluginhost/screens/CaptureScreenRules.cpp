/*
 * Holds the capture screen's decisions apart from its widgets: chooser values become sampling
 * settings, and progress, failures and detection results become text. Live measurements update a
 * bus row's detected mode through takeLiveEvidence until resetDetection clears them. Mapping
 * problems are matched against known wordings, gathered by wording, and written out with a compact
 * list of bus numbers.
 */
#include "pluginhost/screens/CaptureScreenRules.h"

#include "pluginhost/engine/CapturedAudioCheck.h"

#include <algorithm>
#include <cmath>

namespace kovani::pluginhost::capturescreen
{
// Chooser ids are one above the note, so id 1 is note 0 and id 128 is note 127. An empty
// selection, id 0 in a JUCE combo box, falls back to note 60, as does an id above 128.
int noteForChooserId(int selectedId)
{
    const int note = selectedId - 1;
    return note >= 0 && note <= 127 ? note : 60;
}

AutomaticSamplingSettings sweepSettings(int noteChooserId, double passes, double maxRoundRobins, int renderModeId,
                                        bool removeDuplicates)
{
    AutomaticSamplingSettings settings;
    settings.midiChannel = 1;
    settings.noteNumber = noteForChooserId(noteChooserId);
    settings.controllerNumber = 4;
    settings.controllerValue.reset();
    settings.highestVelocity = 127;
    settings.lowestVelocity = 1;
    // The passes and round robins arrive as doubles and are rounded to the nearest integer rather
    // than truncated, so 2.9999 becomes 3.
    settings.passes = static_cast<int>(std::lround(passes));
    settings.maxRoundRobins = static_cast<int>(std::lround(maxRoundRobins));
    settings.sampleRate = 44100.0;
    settings.blockSize = 512;
    settings.noteLengthSeconds = 0.5;
    settings.maximumCaptureSeconds = 10.0;
    settings.minimumTailCaptureSeconds = 0.5;
    settings.tailReleaseSeconds = 0.015;
    settings.tailHoldSeconds = 0.1;
    settings.activityThresholdDb = -90.0f;
    settings.tailSilenceThresholdDb = -90.0f;
    settings.monoDifferenceThreshold = 0.001;
    settings.monoDetectionSignalFloorDb = -90.0f;
    // Only id 2 selects paced rendering; any other id, including no selection, renders offline.
    settings.processingMode = renderModeId == 2 ? CaptureProcessingMode::pacedRealtime : CaptureProcessingMode::offline;
    settings.transportIsPlaying = false;
    settings.similaritySettings = SampleSimilaritySettings{};
    settings.removeDuplicates = removeDuplicates;
    return settings;
}

AutomaticSamplingSettings probeSettings(int noteChooserId, int renderModeId)
{
    // The probe reuses the sweep's settings so that both render alike, then raises the lowest
    // velocity to the highest, which leaves velocity 127 alone with a single pass.
    auto settings = sweepSettings(noteChooserId, 1.0, 5.0, renderModeId, true);
    settings.lowestVelocity = 127;
    return settings;
}

OutputProbeSettings probeAnalysisSettings()
{
    // These values also stand in sweepSettings as the activity threshold, the mono difference
    // threshold and the mono signal floor; changing one place does not change the other.
    return {-90.0f, 0.001, -90.0f};
}

namespace
{
juce::String captureFolderBaseName(const juce::File& soundFile)
{
    return soundFile.getFileNameWithoutExtension() + "-plugin-capture";
}
} // namespace

juce::File captureFolderFor(const juce::File& soundFile)
{
    const auto folder = soundFile.getParentDirectory();
    // This only picks a free name, adding a number when the plain one is taken; it does not create
    // the folder.
    return folder.getNonexistentChildFile(captureFolderBaseName(soundFile), "", false);
}

juce::String renderingStatus(unsigned long done, unsigned long total, int passes)
{
    const auto perVelocity = static_cast<unsigned long>(juce::jmax(1, passes));
    // Takes run from velocity 127 downward with all passes of one velocity together, and done is
    // the zero-based index of the current take. With 3 passes, done 7 gives velocity 125, pass 2,
    // and take 8 of the total.
    const auto velocity = 127 - static_cast<long>(done / perVelocity);
    const auto pass = done % perVelocity + 1;
    return "Rendering MIDI velocity " + juce::String(velocity) + ", pass " + juce::String(pass) + "/" +
           juce::String(passes) + " (" + juce::String(done + 1) + "/" + juce::String(total) + ")";
}

juce::String sweepStartStatus(int passes, std::size_t requestCount, CaptureProcessingMode mode)
{
    return renderingStatus(0, static_cast<unsigned long>(requestCount), passes) +
           (mode == CaptureProcessingMode::pacedRealtime ? " in real-time compatibility mode..." : " offline...");
}

juce::String sweepFailureStatus(const juce::String& error, int renderModeId)
{
    static const char* const modeIndependent[] = {"Could not create captured WAV", "Could not initialise captured WAV",
                                                  "Could not write captured", "Could not create output-bus capture"};
    // Changing the render mode is suggested only for a failure in mode 1 that it might cure.
    // Invalid plug-in audio and the file errors listed above are excluded; those prefixes must
    // keep matching the start of the error texts.
    bool advise = renderModeId == 1 && !isInvalidPluginAudioError(error);
    for (const auto* prefix : modeIndependent)
        advise = advise && !error.startsWith(prefix);
    return "Plug-in capture failed: " + error + (advise ? " Select Real-time compatibility and retry." : "");
}

juce::String detectionSummary(const OutputProbeSummary& summary)
{
    return "Detection complete: " + juce::String(summary.activeBusCount) + " active buses, " +
           juce::String(summary.monoBusCount) + " mono and " + juce::String(summary.stereoBusCount) +
           " stereo. Only assigned buses producing audio will create tracks.";
}

// Evidence only moves a row toward stereo: mode 0 may become 1 or 2, and 1 may become 2, but 2
// stays until a reset. With a threshold of 0.001, a difference of 0.0004 sets mode 1, a later
// 0.002 sets mode 2, and 0.0001 after that changes nothing and returns false.
bool takeLiveEvidence(OutputBusMapping& row, std::optional<double> difference, double monoThreshold)
{
    if (!difference.has_value() || !std::isfinite(*difference) || *difference < 0.0 || row.sourceChannelCount != 2)
        return false;
    bool changed = false;
    // The largest difference seen is kept, so a quiet or centred passage cannot hide an earlier
    // wide one.
    if (!row.normalisedDifference.has_value() || *difference > *row.normalisedDifference)
    {
        row.normalisedDifference = *difference;
        changed = true;
    }
    if (*difference >= monoThreshold && row.detectedMode != 2)
    {
        row.detectedMode = 2;
        changed = true;
    }
    else if (*difference < monoThreshold && row.detectedMode == 0)
    {
        row.detectedMode = 1;
        changed = true;
    }
    return changed;
}

void resetDetection(OutputBusMapping& row)
{
    // A one-channel bus is mono without any measurement; others return to 0 and wait for evidence.
    row.detectedMode = row.sourceChannelCount == 1 ? 1 : 0;
    row.normalisedDifference.reset();
}

int similarityPercent(std::size_t done, std::size_t total)
{
    // Nothing to compare counts as finished and avoids dividing by zero. Rounding means 199 of 200
    // already reads as 100.
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    return juce::jlimit(0, 100, static_cast<int>(std::lround(fraction * 100.0)));
}
namespace
{
// A problem that each bus can have on its own, in the words for one bus and for several.
struct PerBusWording
{
    const char* oneBus;    // "{}" stands for the bus number
    const char* someBuses; // "{}" stands for the list of bus numbers
};

// The oneBus text must equal the problem's message word for word once the number is filled in; a
// message that differs is still shown, but no longer merged across buses.
constexpr PerBusWording perBusWordings[] = {
    {"Bus {} needs a Kovani track name.", "Buses {} need a Kovani track name."},
    {"Bus {} needs a Kovani mixer input.", "Buses {} need a Kovani mixer input."},
    {"Bus {} has no available audio channels.", "Buses {} have no available audio channels."},
    {"Bus {} is marked unused but still assigned for capture.",
     "Buses {} are marked unused but still assigned for capture."},
    {"Assign a Kovani mixer input to bus {} or set it to Unused.",
     "Assign a Kovani mixer input to buses {} or set them to Unused."},
};

const PerBusWording* wordingOf(const OutputMappingProblem& problem)
{
    // A negative index marks a problem that belongs to no single bus, so its message is kept as it
    // is.
    if (problem.busIndex < 0)
        return nullptr;
    const auto number = juce::String(problem.busIndex + 1);
    for (const auto& wording : perBusWordings)
        if (juce::String(wording.oneBus).replace("{}", number) == problem.message)
            return &wording;
    return nullptr;
}

// "2-16", "1, 3, 4 and 6-8" (with en dashes): bus numbers in order, runs of three or more joined.
juce::String busNumberList(std::vector<int> numbers)
{
    // Run detection needs ascending numbers without repeats; a repeated number would break a run.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    juce::StringArray runs;
    for (std::size_t i = 0; i < numbers.size();)
    {
        std::size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
            ++last;
        if (last >= i + 2)
        {
            runs.add(juce::String(numbers[i]) + juce::String::fromUTF8("\u2013") + juce::String(numbers[last]));
            i = last + 1;
        }
        else
            runs.add(juce::String(numbers[i++])); // two in a row read better as two
    }
    if (runs.size() < 2)
        return runs.joinIntoString({});
    const auto lastRun = runs[runs.size() - 1];
    runs.remove(runs.size() - 1);
    return runs.joinIntoString(", ") + " and " + lastRun;
}
} // namespace

juce::String mappingProblemToState(const std::vector<OutputMappingProblem>& problems)
{
    // A row's marks alone do not say why Start is disabled: every reason is written,
    // and one that several buses share is written once for all of them, so that a
    // plug-in with many buses does not push a line per bus under the table.
    struct Line
    {
        juce::String text;
        const PerBusWording* wording = nullptr;
        std::vector<int> busNumbers;
    };
    std::vector<Line> lines;
    for (const auto& problem : problems)
    {
        // The returned pointer refers to an entry of the static table, so comparing pointers is
        // enough to tell whether two problems share a wording.
        const auto* wording = wordingOf(problem);
        const auto same =
            std::find_if(lines.begin(), lines.end(),
                         [&](const Line& line)
                         { return wording != nullptr ? line.wording == wording : line.text == problem.message; });
        // A new line may move the vector's elements, so this reference is used only within the
        // current iteration. The order of lines follows the first occurrence of each problem.
        auto& line = same != lines.end() ? *same : lines.emplace_back(Line{problem.message, wording, {}});
        if (wording != nullptr)
            line.busNumbers.push_back(problem.busIndex + 1);
    }
    juce::StringArray stated;
    for (const auto& line : lines)
    {
        // Tests for different bus numbers rather than several entries, so one bus reported twice
        // keeps the singular text. Indices 0, 2 and 3 with the same problem give "Buses 1, 3 and
        // 4".
        const bool several =
            line.wording != nullptr && std::any_of(line.busNumbers.begin(), line.busNumbers.end(),
                                                   [&](int n) { return n != line.busNumbers.front(); });
        stated.add(several ? juce::String(line.wording->someBuses).replace("{}", busNumberList(line.busNumbers))
                           : line.text);
    }
    return stated.joinIntoString("\n");
}
} // namespace kovani::pluginhost::capturescreen
