#pragma once

#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/CaptureRequest.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "pluginhost/engine/SampleSimilarity.h"
#include "platform/WorkEntries.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kovani::pluginhost
{
using SimilarityCapture = SampleSimilarityCapture;
using SimilarityBusWindow = SampleSimilarityBusAudio;

struct CapturedBusLayout
{
    int busIndex = 0;
    juce::String name;
    juce::AudioChannelSet layout;
    int channelCount = 0;
};

// One output bus that carried sound during a sweep.
struct SampledOutputBus
{
    int busIndex = 0;
    juce::String pluginBusName;
    juce::String trackName;
    juce::String mixerInput;
    juce::String fileLabel;
    juce::AudioChannelSet sourceLayout;
    juce::AudioChannelSet storedLayout;
    int channelMode = 0;
    int detectedMode = 0;
    std::optional<double> maximumDifference;
    std::vector<int> velocities;
    juce::Array<juce::File> files;
};

struct AutomaticSamplingResult
{
    int passes = 0;
    int maxRoundRobins = 0;
    juce::File outputDirectory;
    std::vector<SampledOutputBus> outputs;
    std::vector<int> captureVelocities;
    std::vector<int> retainedCaptureIndices;
    std::vector<int> removedDuplicateCaptureIndices;
    bool duplicateRemovalEnabled = false;
    SampleSimilarityResult similarity;
    juce::File similarityReport;
    // Captures of the sweep (duplicates included) whose written takes reached full
    // scale and were clipped: the plug-in plays too loud.
    std::size_t clippedCaptureCount = 0;
};

// Turns the rendered captures of one velocity sweep into per-bus WAV folders
// with near-duplicates marked, in a hidden working folder that finish moves
// to the destination. Fed from the capture worker one item at a time.
class AutomaticPluginSampler
{
public:
    struct ActiveBus : SampledOutputBus
    {
        juce::String folderName;
        int storedChannelCount = 0;
        double signalPower = 0.0;
        double monoSignalPower = 0.0;
    };

    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    // The audio kept for the similarity analysis over all captures and buses
    // may take at most this much memory.
    static constexpr std::uint64_t defaultAnalysisMemoryBudget = std::uint64_t{1} << 30;

    AutomaticPluginSampler(juce::File destination, PluginOutputMapping mapping, Progress similarityProgress,
                           const AutomaticSamplingSettings& settings,
                           std::uint64_t analysisMemoryBudget = defaultAnalysisMemoryBudget);
    ~AutomaticPluginSampler();

    AutomaticPluginSampler(const AutomaticPluginSampler&) = delete;
    AutomaticPluginSampler& operator=(const AutomaticPluginSampler&) = delete;

    void addCaptureResult(std::size_t captureIndex, CaptureResult&& result);
    AutomaticSamplingResult finish();
    void discardUncommittedCapture() noexcept;

    const juce::File& getWorkingDirectory() const { return workingDirectory; }
    const std::vector<int>& getVelocitySchedule() const { return velocitySchedule; }
    const SampleSimilarityStatistics& getSimilarityStatistics() const { return similarityStatistics; }

    std::atomic<bool> cancelled{false};

private:
    void checkNotCancelled() const;
    void checkAnalysisMemory(const std::vector<int>& channelsPerBus) const;
    bool includesBus(int busIndex) const;
    const OutputBusMapping* rowFor(int busIndex) const;
    void activateBus(const CapturedOutputBus& bus, std::size_t captureIndex, int analysisStart);
    void finalise();
    void convertToMono(ActiveBus& bus);
    void analyseCapturedSamples();
    void writeSimilarityReport();

    AutomaticSamplingSettings settings;
    PluginOutputMapping mapping;
    juce::File destination;
    juce::File workingDirectory;
    std::vector<int> velocitySchedule;
    std::vector<CapturedBusLayout> busLayouts;
    std::vector<int> keptSampleCounts;
    std::vector<ActiveBus> activeBuses;
    std::vector<SimilarityCapture> similarityCaptures;
    SampleSimilarityResult similarityResult;
    SampleSimilarityStatistics similarityStatistics;
    std::vector<int> retainedCaptureIndices;
    std::vector<int> removedDuplicateCaptureIndices;
    Progress similarityProgress;
    int similarityWindowSamples = 0;
    std::uint64_t analysisMemoryBudget = defaultAnalysisMemoryBudget;
    std::uint64_t completedCaptures = 0;
    std::size_t clippedCaptures = 0;
    bool committed = false;
    // Held on the working folder, and on the capture folder it becomes, until the sampler ends.
    platform::WorkEntryLock workingLock;
};

juce::File reserveUniqueCaptureDirectory(const juce::File& parent, const juce::String& name);
// The same, with the new folder locked as a work entry (WorkEntries.h) and carrying the
// unfinished-capture marker from the moment it has its name, when a lock is given.
juce::File reserveUniqueCaptureDirectory(const juce::File& parent, const juce::String& name,
                                         platform::WorkEntryLock* lock);
juce::String sanitiseCaptureFileName(const juce::String& name, const juce::String& fallback, unsigned byteLimit);
} // namespace kovani::pluginhost
