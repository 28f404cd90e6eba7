#pragma once

#include "pluginhost/engine/CaptureRequest.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "pluginhost/engine/SampleSimilarity.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace kovani::pluginhost
{
// Settings of one velocity sweep; a plain value copied whole by every user.
struct AutomaticSamplingSettings
{
    int midiChannel = 1;
    int noteNumber = 60;
    int controllerNumber = 4;
    std::optional<int> controllerValue;
    int highestVelocity = 127;
    int lowestVelocity = 1;
    int passes = 1;
    int maxRoundRobins = 5;
    double sampleRate = 44100.0;
    int blockSize = 512;
    double noteLengthSeconds = 0.5;
    double maximumCaptureSeconds = 10.0;
    double minimumTailCaptureSeconds = 0.5;
    double tailReleaseSeconds = 0.015;
    double tailHoldSeconds = 0.1;
    float activityThresholdDb = -90.0f;
    float tailSilenceThresholdDb = -90.0f;
    double monoDifferenceThreshold = 0.001;
    float monoDetectionSignalFloorDb = -90.0f;
    CaptureProcessingMode processingMode = CaptureProcessingMode::offline;
    bool transportIsPlaying = false;
    SampleSimilaritySettings similaritySettings;
    bool removeDuplicates = true;
};

std::invalid_argument invalidAutomaticSamplingSettingsError(const juce::String& detail);

void validateAutomaticSamplingSettings(const AutomaticSamplingSettings& settings);

// One velocity per capture, highest first, each repeated `passes` times.
std::vector<int> createVelocitySchedule(const AutomaticSamplingSettings& settings);

std::vector<CaptureRequest> createVelocitySweepRequests(const AutomaticSamplingSettings& settings,
                                                        const PluginOutputMapping& mapping);

// Rounds to the nearest integer, halves to even.
double roundHalfEven(double value);
} // namespace kovani::pluginhost
