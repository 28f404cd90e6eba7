/*
 * Builds a typeface that chooses, character by character, between a font given as bytes and a
 * fallback face. FreeType answers whether the font has the character; JUCE supplies the outline
 * and advance from the chosen face, which are then stored in the custom typeface.
 */
#include "platform/gui/FallbackTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace kovani::platform
{
namespace
{
// Which characters the font file maps to a glyph of its own, asked of FreeType.
class CharacterMap
{
public:
    CharacterMap(const void* data, size_t size)
    {
        if (FT_Init_FreeType(&library) != 0)
            return;
        // FreeType reads from these bytes for as long as the face exists and makes no copy, so
        // they must outlive this object.
        if (FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), 0, &face) != 0)
            face = nullptr;
    }
    ~CharacterMap()
    {
        // The face belongs to the library and has to go first.
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
    CharacterMap(const CharacterMap&) = delete;
    CharacterMap& operator=(const CharacterMap&) = delete;

    // Without a map every character counts as the font's own.
    bool has(juce::juce_wchar c) const
    {
        return face == nullptr || FT_Get_Char_Index(face, static_cast<FT_ULong>(c)) != 0;
    }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

class TypefaceWithFallback : public juce::CustomTypeface
{
public:
    TypefaceWithFallback(const void* data, size_t size, juce::Typeface::Ptr fallbackFace)
        : fontData(data, size), primary(juce::Typeface::createSystemTypefaceFor(fontData.getData(), size)),
          fallback(std::move(fallbackFace)), characters(fontData.getData(), size)
    {
        setCharacteristics(primary->getName(), primary->getStyle(), primary->getAscent(), L' ');
    }

protected:
    bool loadGlyphIfPossible(juce::juce_wchar c) override
    {
        auto* source = characters.has(c) || fallback == nullptr ? primary.get() : fallback.get();
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        // For one character the offsets are its start and its end, so offsets[1] is the advance
        // width.
        source->getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
        if (glyphs.isEmpty() || offsets.size() < 2)
            return false;
        juce::Path outline;
        source->getOutlineForGlyph(glyphs.getFirst(), outline);
        // Both typefaces are normalised to a height of 1, so the outline fits as it is.
        addGlyph(c, outline, offsets[1]);
        return true;
    }

private:
    // The order matters: primary and characters are built from the copy in fontData, and
    // characters is destroyed before it.
    juce::MemoryBlock fontData;
    juce::Typeface::Ptr primary;
    juce::Typeface::Ptr fallback;
    CharacterMap characters;
};
} // namespace

juce::Typeface::Ptr createTypefaceWithFallback(const void* fontData, size_t fontDataSize, juce::Typeface::Ptr fallback)
{
    return new TypefaceWithFallback(fontData, fontDataSize, std::move(fallback));
}

juce::Typeface::Ptr findSystemTypeface(const juce::String& family)
{
    // An exact, case-sensitive match. Without this check JUCE would hand back a substitute face
    // for an unknown family instead of null.
    if (!juce::Font::findAllTypefaceNames().contains(family))
        return nullptr;
    return juce::Font(family, 10.0f, juce::Font::plain).getTypefacePtr();
}
} // namespace kovani::platform
