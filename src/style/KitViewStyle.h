#pragma once

#include "style/StudioControls.h"

// The kit editor's variant of the workspace look: two kinds of kit buttons,
// recognised by their component identifiers, are drawn their own way.
namespace KitViewStyle
{
// The kit editor's add-sound tile (exact identifier).
inline constexpr const char* addSoundButtonId = "kit-add-sound";
// Collapse toggles of articulation groups (identifier prefix).
inline constexpr const char* articulationGroupCollapsePrefix = "kit-articulation-group-collapse-";

class LookAndFeel : public StudioControls::LookAndFeel
{
public:
    LookAndFeel() = default;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LookAndFeel)
};
} // namespace KitViewStyle
