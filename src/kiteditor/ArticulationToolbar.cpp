/*
 * Draws the articulation panel's toolbar and its icon buttons from vector paths. Each button holds
 * an icon number that iconPath() turns into a shape on a 20 by 20 grid, and paintButton() centres
 * that shape and colours it by toggle, hover, focus and enabled state. The toolbar packs its
 * visible buttons from the left, so a change of visibility needs another call to resized().
 */
#include <algorithm>

#include "kiteditor/ArticulationPanelParts.h"
#include "style/StudioPalette.h"
#include "style/StyleDrawing.h"

namespace
{
// Index 1 is a closed triangle that paintButton() fills; the other shapes are stroked. A number
// without a case of its own gives the cross.
juce::Path iconPath(int icon)
{
    juce::Path p;
    const auto line = [&p](float x1, float y1, float x2, float y2)
    {
        p.startNewSubPath(x1, y1);
        p.lineTo(x2, y2);
    };
    switch (icon)
    {
    case 0:
        line(10, 3, 10, 17);
        line(3, 10, 17, 10);
        break;
    case 1: p.addTriangle(5, 2.5f, 17, 10, 5, 17.5f); break;
    case 2:
        line(2, 7, 2, 13);
        line(6, 3, 6, 15);
        line(10, 5, 10, 9);
        p.startNewSubPath(9, 18);
        p.lineTo(10, 14);
        p.lineTo(17, 7);
        p.lineTo(20, 10);
        p.lineTo(13, 17);
        p.closeSubPath();
        break;
    case 3:
        p.startNewSubPath(8, 12);
        p.cubicTo(6.7f, 10.7f, 6.7f, 8.7f, 8, 7.4f);
        p.lineTo(12.3f, 3.1f);
        p.cubicTo(13.8f, 1.6f, 16.2f, 1.6f, 17.7f, 3.1f);
        p.cubicTo(19.2f, 4.6f, 19.2f, 7, 17.7f, 8.5f);
        p.lineTo(15.7f, 10.5f);
        p.startNewSubPath(12, 8);
        p.cubicTo(13.3f, 9.3f, 13.3f, 11.3f, 12, 12.6f);
        p.lineTo(7.7f, 16.9f);
        p.cubicTo(6.2f, 18.4f, 3.8f, 18.4f, 2.3f, 16.9f);
        p.cubicTo(0.8f, 15.4f, 0.8f, 13, 2.3f, 11.5f);
        p.lineTo(4.3f, 9.5f);
        break;
    default:
        line(4, 4, 16, 16);
        line(16, 4, 4, 16);
        break;
    }
    return p;
}
} // namespace

ArticulationPanel::Toolbar::IconButton::IconButton(const juce::String& name, const juce::String& componentID,
                                                   int iconIndex)
    : juce::Button(name), icon(iconIndex)
{
    setComponentID(componentID);
    setTooltip(name);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void ArticulationPanel::Toolbar::IconButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const int w = getWidth();
    const int h = getHeight();
    const juce::Rectangle<float> r(1.0f, 1.0f, static_cast<float>(std::max(w - 2, 0)),
                                   static_cast<float>(std::max(h - 2, 0)));
    const bool on = getToggleState();
    const bool enabled = isEnabled();
    const auto outline = [&]
    {
        g.setColour(StudioPalette::accent);
        g.drawRoundedRectangle(r, 4.0f, 1.0f);
    };
    if (on)
    {
        g.setColour(StudioPalette::windowBackground);
        g.fillRoundedRectangle(r, 4.0f);
        outline();
    }
    else if (enabled && (highlighted || down))
    {
        g.setColour(down ? StudioPalette::windowBackground : StudioPalette::hoverBackground);
        g.fillRoundedRectangle(r, 4.0f);
    }
    if (hasKeyboardFocus(false))
    {
        // A toggle button uses the accent outline to mean on, so its focus shows as a thin line
        // near the bottom instead. At width 32 that line is 14 pixels long from x = 9; below 19
        // there is no room for it.
        if (getClickingTogglesState())
        {
            if (w >= 19)
            {
                g.setColour(StudioPalette::textMuted);
                g.fillRect(9, h - 4, w - 18, 1);
            }
        }
        else if (!on)
            outline();
    }

    auto colour = on || highlighted ? StudioPalette::textPrimary : StudioPalette::textMuted;
    // Fades to 40%, so a full alpha of 255 becomes 102. The cast selects the withAlpha() overload
    // that takes 0 to 255 instead of a fraction.
    if (!enabled)
        colour = colour.withAlpha(static_cast<juce::uint8>(std::min(255, juce::roundToInt(colour.getAlpha() * 0.4))));
    g.setColour(colour);
    auto path = iconPath(icon);
    // Centres the 20 by 20 shape: a button 32 wide moves it right by 6.
    path.applyTransform(
        juce::AffineTransform::translation(static_cast<float>(w - 20) / 2.0f, static_cast<float>(h - 20) / 2.0f));
    if (icon == 1)
        g.fillPath(path);
    else
        g.strokePath(path, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

ArticulationPanel::Toolbar::Toolbar()
{
    setComponentID("kit-articulation-toolbar");
    setName("Articulation toolbar");
    addAndMakeVisible(addButton);
    addAndMakeVisible(previewButton);
    addAndMakeVisible(openButton);
    addAndMakeVisible(removeButton);
    // Starts hidden and keeps its state between clicks.
    // ArticulationPanel::controllerLimitChanged() reads that state as its linked flag.
    linkButton.setClickingTogglesState(true);
    linkButton.setMouseClickGrabsKeyboardFocus(false);
    addChildComponent(linkButton);
}

void ArticulationPanel::Toolbar::paint(juce::Graphics& g)
{
    const auto r = kovani::style::outlineBox(getWidth(), getHeight());
    g.setColour(StudioPalette::panelBackground);
    g.fillRoundedRectangle(r, 4.0f);
    g.setColour(StudioPalette::border);
    g.drawRoundedRectangle(r, 4.0f, 1.0f);
}

// Gives each visible button up to 32 pixels, in the order of this list. When space runs out, later
// buttons shrink, down to zero: a width of 110 leaves 106, split as 32, 32, 32, 10 and 0 with all
// five visible.
void ArticulationPanel::Toolbar::resized()
{
    int remaining = std::max(getWidth() - 4, 0);
    const int h = std::max(getHeight() - 4, 0);
    int x = 2;
    for (auto* button : {&addButton, &previewButton, &openButton, &linkButton, &removeButton})
    {
        if (!button->isVisible())
            continue;
        const int w = std::min(remaining, 32);
        button->setBounds(x, 2, w, h);
        x += w;
        remaining -= w;
    }
}
