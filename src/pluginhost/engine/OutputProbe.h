#pragma once

#include "pluginhost/engine/CaptureRequest.h"
#include "pluginhost/engine/OutputBusMapping.h"

namespace kovani::pluginhost
{
struct OutputProbeSettings
{
    float activityThresholdDb = -90.0f;
    double monoDifferenceThreshold = 0.001;
    float monoDetectionSignalFloorDb = -90.0f;
};

struct OutputProbeSummary
{
    int activeBusCount = 0;
    int monoBusCount = 0;
    int stereoBusCount = 0;
};

struct StereoDifferenceMeasurement
{
    int mode = 0; // 0 none, 1 mono, 2 stereo
    double normalisedDifference = 0.0;
    int measuredSamples = 0;
};

// Normalised left/right difference of a two-channel buffer over the samples
// above the signal floor; pure, any thread.
StereoDifferenceMeasurement measureStereoDifference(const juce::AudioBuffer<float>& audio, int startSample,
                                                    int sampleCount, double monoDifferenceThreshold,
                                                    float signalFloorDb);

// The same over two channels of sampleCount samples with the floor as a linear
// amplitude; allocates nothing, so the live meter uses it too.
StereoDifferenceMeasurement measureStereoDifference(const float* left, const float* right, int sampleCount,
                                                    double monoDifferenceThreshold, float signalFloor);

// Records in the mapping which buses of the probe capture sounded and how.
OutputProbeSummary analyseOutputProbe(const CaptureResult& probe, PluginOutputMapping& mapping,
                                      OutputProbeSettings settings);
} // namespace kovani::pluginhost
