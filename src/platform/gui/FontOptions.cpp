/*
 * Applies the stored options to a juce::Font; a given typeface takes precedence over name, style
 * and flags.
 */
#include "platform/gui/FontOptions.h"

namespace kovani::compat
{
juce::Font FontOptions::toFont() const
{
    juce::Font font = typeface != nullptr ? juce::Font(typeface) : juce::Font();
    if (typeface == nullptr)
    {
        if (name.isNotEmpty())
            font.setTypefaceName(name);
        // A style name wins over the flags, which count only when it is empty.
        if (style.isNotEmpty())
            font.setTypefaceStyle(style);
        else
            font.setStyleFlags(styleFlags);
    }
    font.setHeight(height);
    font.setExtraKerningFactor(kerning);
    font.setHorizontalScale(horizontalScale);
    if (underlined)
        font.setUnderline(true);
    return font;
}
} // namespace kovani::compat
