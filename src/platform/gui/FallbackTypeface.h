#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kovani::platform
{
// A typeface made from font file data that draws every character the font lacks
// with the glyph of a fallback typeface, so a name with a symbol or a letter outside
// the font still shows whole. JUCE 7 on Linux draws the font's empty "missing"
// glyph instead. Glyphs are loaded on first use.
juce::Typeface::Ptr createTypefaceWithFallback(const void* fontData, size_t fontDataSize, juce::Typeface::Ptr fallback);

// The typeface of the family, when the system has it; null otherwise.
juce::Typeface::Ptr findSystemTypeface(const juce::String& family);
} // namespace kovani::platform
