#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kovani::test
{
// Writes the component as "<build>/snapshots/<name>.png" so a run's screens can
// be looked at afterwards; returns the file.
juce::File writeSnapshot(juce::Component& component, const juce::String& name);
// Writes a picture taken earlier the same way.
juce::File writeSnapshot(const juce::Image& image, const juce::String& name);
} // namespace kovani::test
