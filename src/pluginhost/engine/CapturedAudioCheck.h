#pragma once

#include "pluginhost/engine/CaptureRequest.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

namespace kovani::pluginhost
{
// 40 dB past full scale: a loud instrument clips by a few dB, only garbage (an
// uncleared buffer, uninitialised memory) reaches a hundred times full scale.
inline constexpr float absurdSampleLevel = 100.0f;

enum class CapturedAudioProblem
{
    none,
    notFinite,
    absurd
};

// The worst problem of the span on every channel: a value that is not finite
// outweighs one that is absurdly loud.
CapturedAudioProblem findCapturedAudioProblem(const juce::AudioBuffer<float>& audio, int start, int count);

// The largest magnitude of the span on every channel, for usable audio.
float capturedPeak(const juce::AudioBuffer<float>& audio, int start, int count);

// A take whose written samples reach this level was clipped by the WAV file.
inline bool reachesFullScale(float peak)
{
    return peak >= 1.0f;
}

// Every error about garbage audio starts with this, so the screens can tell it
// from a rendering failure that the other processing mode might avoid.
inline constexpr const char* invalidPluginAudioText = "The plug-in produced invalid audio";

// "The plug-in produced invalid audio at velocity 127, pass 1: output "Main" contains ..."
juce::String describeInvalidPluginAudio(CapturedAudioProblem problem, const juce::String& busName, int velocity,
                                        int pass);

bool isInvalidPluginAudioError(const juce::String& error);

// "3 of 127 takes reached full scale and were clipped. Lower the plug-in's output level ..."
juce::String describeClippedTakes(std::size_t clipped, std::size_t takes);

// Throws std::runtime_error with that text for the first bus the filter accepts
// whose audio (all of it, latency included) is garbage.
void refuseInvalidPluginAudio(const CaptureResult& result, const std::function<bool(int busIndex)>& includesBus,
                              int velocity, int pass);
} // namespace kovani::pluginhost
