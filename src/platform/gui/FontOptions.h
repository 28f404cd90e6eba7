/*
 * Holds the properties of a font as plain values until toFont builds the juce::Font. Each with
 * method returns a changed copy and leaves the original alone, so calls can be chained and a
 * shared base reused. Nothing is looked up or checked before toFont.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kovani::compat
{
// JUCE 8's FontOptions: a font described by value and turned into a juce::Font.
class FontOptions
{
public:
    FontOptions() = default;
    explicit FontOptions(float fontHeight) : height(fontHeight) {}
    FontOptions(float fontHeight, int fontStyleFlags) : height(fontHeight), styleFlags(fontStyleFlags) {}
    FontOptions(const juce::String& typefaceName, float fontHeight, int fontStyleFlags)
        : name(typefaceName), height(fontHeight), styleFlags(fontStyleFlags)
    {
    }
    FontOptions(const juce::String& typefaceName, const juce::String& typefaceStyle, float fontHeight)
        : name(typefaceName), style(typefaceStyle), height(fontHeight)
    {
    }
    // Leaves the height at its default of 14, so another size needs withHeight.
    explicit FontOptions(juce::Typeface::Ptr face) : typeface(std::move(face)) {}

    // The result has to be used: after b = a.withHeight(20.0f), b has height 20 and a keeps its
    // own.
    FontOptions withName(const juce::String& x) const { return with(&FontOptions::name, x); }
    FontOptions withStyle(const juce::String& x) const { return with(&FontOptions::style, x); }
    FontOptions withTypeface(juce::Typeface::Ptr x) const { return with(&FontOptions::typeface, std::move(x)); }
    FontOptions withHeight(float x) const { return with(&FontOptions::height, x); }
    FontOptions withStyleFlags(int x) const { return with(&FontOptions::styleFlags, x); }
    FontOptions withKerningFactor(float x) const { return with(&FontOptions::kerning, x); }
    FontOptions withHorizontalScale(float x) const { return with(&FontOptions::horizontalScale, x); }
    FontOptions withUnderline(bool x = true) const { return with(&FontOptions::underlined, x); }

    juce::String getName() const { return name; }
    juce::String getStyle() const { return style; }
    juce::Typeface::Ptr getTypeface() const { return typeface; }
    float getHeight() const { return height; }
    int getStyleFlags() const { return styleFlags; }
    float getKerningFactor() const { return kerning; }
    float getHorizontalScale() const { return horizontalScale; }
    bool getUnderline() const { return underlined; }

    juce::Font toFont() const;

private:
    // Shared by the with methods: copies the whole object, then assigns the one field that the
    // member pointer selects. A new option needs only a field and a line calling this.
    template <typename Member, typename Value> FontOptions with(Member member, Value&& value) const
    {
        auto copy = *this;
        copy.*member = std::forward<Value>(value);
        return copy;
    }

    juce::String name;
    juce::String style;
    juce::Typeface::Ptr typeface;
    float height = 14.0f;
    int styleFlags = juce::Font::plain;
    float kerning = 0.0f;
    float horizontalScale = 1.0f;
    bool underlined = false;
};
} // namespace kovani::compat
