/*
 * Counts whatever current device the manager has as an open output, and supplies the fixed advice
 * text.
 */
#include "platform/audio/OutputDeviceAdvice.h"

namespace kovani::platform
{
bool hasOpenAudioOutput(const juce::AudioDeviceManager& manager)
{
    return manager.getCurrentAudioDevice() != nullptr;
}

juce::String chooseAudioOutputAdvice()
{
    return "Choose one in File > Audio and press Apply to keep it.";
}
} // namespace kovani::platform
