#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace kovani::platform
{
// The name a plug-in gives a MIDI note on a channel (1 to 16), or nothing when
// it names none. Debian's JUCE cannot ask a processor for it, so a VST3
// instance is asked through its unit information; other processors name none.
std::optional<juce::String> midiNoteName(juce::AudioProcessor& processor, int note, int midiChannel);
} // namespace kovani::platform
