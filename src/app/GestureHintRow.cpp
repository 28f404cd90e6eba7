/*
 * Draws a menu row with a label on the left and a smaller gesture text on the right. The menu asks
 * getIdealSize for the room, and paint fits both texts into the bounds it is then given.
 */
#include "app/GestureHintRow.h"

#include <cmath>

GestureHintRow::GestureHintRow(juce::String labelText, juce::String gestureText)
    : juce::PopupMenu::CustomComponent(true), label(std::move(labelText)), gesture(std::move(gestureText))
{
}

void GestureHintRow::paint(juce::Graphics& g)
{
    auto& lookAndFeel = getLookAndFeel();
    const int width = getWidth();
    auto area = juce::Rectangle<int>(1, 1, std::max(0, width - 2), std::max(0, getHeight() - 2));
    const int inset = std::min(5, width / 20);
    area = area.withTrimmedLeft(inset).withTrimmedRight(inset);

    // A row 28 high leaves 26 inside, which caps the font at 20.
    const float maxFontHeight = static_cast<float>(area.getHeight()) / 1.3f;
    auto font = lookAndFeel.getPopupMenuFont();
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);

    area.removeFromLeft(juce::roundToInt(maxFontHeight));
    area.removeFromRight(3);

    g.setColour(lookAndFeel.findColour(juce::PopupMenu::headerTextColourId));
    g.setFont(font);
    g.drawFittedText(label, area, juce::Justification::centredLeft, 1);

    auto small = font;
    small.setHeight(font.getHeight() * 0.75f);
    small.setHorizontalScale(0.95f);
    g.setFont(small);
    g.drawText(gesture, area, juce::Justification::centredRight, true);
}

void GestureHintRow::getIdealSize(int& idealWidth, int& idealHeight)
{
    const auto font = getLookAndFeel().getPopupMenuFont();
    idealHeight = juce::roundToInt(font.getHeight() * 1.3f);
    // Both texts are measured at full size although the gesture is drawn at three quarters, so
    // they stay apart. A font 20 high asks for a height of 26 and 52 of extra width.
    idealWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(label + "   " + gesture))) + 2 * idealHeight;
}
