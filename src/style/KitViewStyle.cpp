/*
 * Picks by component identifier which buttons are drawn here and which go on to
 * StudioControls::LookAndFeel. The add-sound tile is drawn wholly here, its fill and outline in
 * one method and its plus sign and caption in the other. Collapse toggles take only their text
 * from here and keep the base background. Nothing is stored between calls, so a changed identifier
 * shows at the next repaint.
 */
#include "style/KitViewStyle.h"

#include "style/StudioPalette.h"
#include "style/StyleDrawing.h"

namespace KitViewStyle
{
namespace
{
bool isAddSoundTile(const juce::Component& button)
{
    return button.getComponentID() == addSoundButtonId;
}

// A prefix match, so the rest of the identifier is free to tell one group's toggle from another's.
bool isCollapseToggle(const juce::Component& button)
{
    return button.getComponentID().startsWith(articulationGroupCollapsePrefix);
}
} // namespace

void LookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if (!isAddSoundTile(button))
    {
        StudioControls::LookAndFeel::drawButtonBackground(g, button, backgroundColour, shouldDrawButtonAsHighlighted,
                                                          shouldDrawButtonAsDown);
        return;
    }

    // A recessed tile: focus brightens the fill; only a press shows the accent.
    const juce::Rectangle<float> tile(1.0f, 1.0f, static_cast<float>(button.getWidth() - 2),
                                      static_cast<float>(button.getHeight() - 2));
    const bool lit = kovani::style::isFocused(button) || shouldDrawButtonAsHighlighted;
    g.setColour(lit ? StudioPalette::panelBackground : StudioPalette::recessedBackground);
    g.fillRoundedRectangle(tile, 4.0f);
    g.setColour(shouldDrawButtonAsDown ? StudioPalette::accent.withAlpha(static_cast<juce::uint8>(0xd9))
                                       : StudioPalette::recessedBorder);
    // The tile is inset by 1 pixel, so this line, centred on its edge, lies 0.5 to 1.5 pixels
    // inside the button and is not clipped.
    g.drawRoundedRectangle(tile, 4.0f, 1.0f);
}

void LookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                                 bool shouldDrawButtonAsDown)
{
    const auto width = button.getWidth();
    const auto height = button.getHeight();

    if (isCollapseToggle(button))
    {
        // The toggle shows a sign or a row text that must keep its case.
        g.setColour(StudioPalette::textPrimary.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.4f));
        g.setFont(StudioControls::monoFont(16.0f));
        g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    if (isAddSoundTile(button))
    {
        g.setColour(shouldDrawButtonAsHighlighted ? StudioPalette::textMuted : StudioPalette::textDisabled);
        g.setFont(StudioControls::monoFont(32.0f));
        // Both rows are placed from the middle: at height 100 the sign gets y 20 to 54 and the
        // caption y 59 to 83, a gap of 5 pixels that holds at other heights too.
        g.drawText("+", juce::Rectangle<int>(0, height / 2 - 30, width, 34), juce::Justification::centred, false);
        g.setFont(StudioControls::monoFont(11.0f).withExtraKerningFactor(0.08f));
        g.drawText(kovani::style::upperCase(button.getButtonText()), juce::Rectangle<int>(0, height / 2 + 9, width, 24),
                   juce::Justification::centred, false);
        return;
    }

    StudioControls::LookAndFeel::drawButtonText(g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}
} // namespace KitViewStyle
