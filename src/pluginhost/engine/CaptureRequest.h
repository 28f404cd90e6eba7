/*
 * Holds the data that goes into a capture and comes out of it: a request with its optional silence
 * stop, and a result with one audio buffer for each captured bus. A default request is not yet
 * valid, so fill it in and validate it before rendering.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kovani::pluginhost
{
enum class CaptureProcessingMode : std::int32_t
{
    // The validator compares the numeric value, so the modes must stay contiguous from zero.
    offline = 0,
    pacedRealtime = 1
};

struct SilenceStopPolicy
{
    int minimumSamples = 1;
    float thresholdDb = -60.0f;
    double releaseSeconds = 0.1;
    double holdSeconds = 0.1;
    // Left unset, no selection is checked; a list that is set must be non-empty, unique and
    // non-negative.
    std::optional<std::vector<int>> outputBuses;
};

// One capture item: a MIDI timeline rendered through the hosted plug-in.
struct CaptureRequest
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    // Zero is refused by validation, so the caller has to set a length.
    int sampleCount = 0;
    juce::MidiBuffer midi;
    CaptureProcessingMode processingMode = CaptureProcessingMode::offline;
    std::optional<SilenceStopPolicy> silenceStop;
    std::optional<std::vector<int>> capturedOutputBuses;
    bool transportIsPlaying = false;
    // A plain pointer that this struct does not own or delete; null by default and not checked by
    // validation.
    juce::AudioPlayHead* playHeadAfterRelease = nullptr;
};

struct CapturedOutputBus
{
    // Zero-based; error texts show an unnamed bus as this index plus one.
    int busIndex = 0;
    juce::String name;
    juce::AudioChannelSet layout;
    juce::AudioBuffer<float> audio;
};

struct CaptureResult
{
    double sampleRate = 0.0;
    int sampleCount = 0;
    int latencySamples = 0;
    std::vector<CapturedOutputBus> outputBuses;
};

std::invalid_argument invalidCaptureRequestError(const juce::String& detail);

// Throws invalidCaptureRequestError for the first problem of the request.
void validateCaptureRequest(const CaptureRequest& request);
} // namespace kovani::pluginhost
