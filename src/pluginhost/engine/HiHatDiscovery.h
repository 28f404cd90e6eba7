/*
 * Holds the data that passes between capturing hi-hat hits and analysing them. The settings steer
 * both halves, an observation keeps one tail for each output bus of a hit, and the result carries
 * the ranges with the values that still need repeated hits. The functions check settings, analyse
 * and describe.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace kovani::pluginhost
{
struct HiHatDiscoverySettings
{
    int midiChannel = 1;
    int noteNumber = 42;
    int controllerNumber = 4;
    int velocity = 100;
    double sampleRate = 44100.0;
    int blockSize = 512;
    double maximumCaptureSeconds = 10.0;
    int processingMode = 0;
    float audioFloorDb = -90.0f;
    float tailFloorDb = -45.0f;
    // Comes to 132 samples at the defaults, counted over the whole capture and not as one unbroken
    // run.
    double audioConfirmationSeconds = 0.003;
    double tailConfirmationSeconds = 0.05;
    double durationJumpSeconds = 0.04;
    double durationJumpFraction = 0.12;
    int durationNeighborhoodRadius = 3;
    double edgeDominanceRatio = 2.5;
    // Includes the first scan: 3 means the scan plus two confirming rounds.
    int confirmationObservations = 3;
    double variabilityMultiplier = 4.0;
    double flatDurationToleranceSeconds = 0.01;
    double flatDurationToleranceFraction = 0.03;
};

// How one output bus rang after one hit.
struct HiHatOutputTail
{
    int busIndex = 0;
    juce::String busName;
    float peak = 0.0f;
    bool hasAudio = false;
    bool tailComplete = false;
    int firstAudibleSample = -1;
    // One past the last sample above the threshold, or -1 when the bus has no confirmed audio.
    int endSample = -1;
    std::optional<double> tailSeconds;
};

struct HiHatObservation
{
    int controllerValue = 0;
    std::vector<HiHatOutputTail> outputs;
};

struct HiHatOpeningRange
{
    int firstValue = 0;
    int lastValue = 0;
};

struct HiHatDiscoveryResult
{
    std::vector<HiHatOpeningRange> ranges;
    std::vector<int> confirmationValues;
    juce::StringArray diagnostics;
    bool boundariesConfirmed = false;
};

// Empty when valid, otherwise the first problem as a sentence.
juce::String validateHiHatDiscoverySettings(const HiHatDiscoverySettings& settings);

// Turns measured tail durations into controller ranges; pure.
HiHatDiscoveryResult analyseHiHatObservations(const HiHatDiscoverySettings& settings,
                                              const std::vector<HiHatObservation>& observations, bool final);

juce::String describeHiHatDiscoveryResult(const HiHatDiscoveryResult& result);
} // namespace kovani::pluginhost
