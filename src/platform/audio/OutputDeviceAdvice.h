#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace kovani::platform
{
// Whether the shared device manager has an audio device open that anything can be heard on.
bool hasOpenAudioOutput(const juce::AudioDeviceManager& manager);

// The way out wherever nothing can be heard because no audio output device is
// open, in the same words everywhere: "Choose one in File > Audio and press
// Apply to keep it."
juce::String chooseAudioOutputAdvice();
} // namespace kovani::platform
