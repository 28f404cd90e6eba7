/*
 * Compares palette colours, typeface identity, glyph shapes, upper-casing and a styled label with
 * fixed expectations. Colours are matched as exact ARGB values and typefaces by pointer, so a
 * second typeface instance fails even if it looks the same. The MonoFont tests all reach one
 * shared face through StudioControls, and the thread test must be the first in its process to ask
 * for it. The fallback test also needs DejaVu Sans installed on the machine.
 */
#include <gtest/gtest.h>

#include "style/MyLookAndFeel.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "style/StyleDrawing.h"
#include "platform/gui/FallbackTypeface.h"

#include <set>
#include <thread>
#include <vector>

namespace
{
TEST(StudioPalette, DerivedEntriesComeFromTheFrameworkBlend)
{
    // The match is exact, so a blend that rounds one channel differently by a single step already
    // fails.
    EXPECT_EQ(StudioPalette::markerNeutral.getARGB(), 0xff3b3e44u);
    EXPECT_EQ(StudioPalette::markerHatch.getARGB(), 0xff383b41u);
    // The resting scrollbar thumb of both look-and-feels.
    EXPECT_EQ(StudioPalette::controlBorder.interpolatedWith(StudioPalette::textDisabled, 0.35f).getARGB(), 0xff5f6772u);
}

TEST(StudioPalette, ColourChoicesStartWithTheInstrumentColoursAndEndWithWhite)
{
    const auto& choices = StudioPalette::instrumentColourChoices;
    // The bound is the size of the shorter list, so the choices must hold at least as many entries
    // as the instrument colours.
    for (std::size_t i = 0; i < StudioPalette::instrumentColours.size(); ++i)
        EXPECT_EQ(choices[i], StudioPalette::instrumentColours[i]);
    EXPECT_EQ(StudioPalette::instrumentColours[0].getARGB(), 0xffff8833u);
    EXPECT_EQ(choices.back().getARGB(), 0xffffffffu);

    // Equal colours collapse in the set: if white were also an instrument colour, the set would
    // end up one smaller than the list.
    std::set<juce::uint32> distinct;
    for (const auto& c : choices)
        distinct.insert(c.getARGB());
    EXPECT_EQ(distinct.size(), choices.size());
}

TEST(MonoFont, FirstUseFromManyThreadsCreatesOneTypeface)
{
    // Runs in its own process under CTest, so this is the first use.
    std::vector<juce::Typeface*> seen(8, nullptr);
    // Each thread writes only its own element of a vector that is never resized, so the writes
    // need no lock.
    std::vector<std::thread> threads;
    // The heights run from 11 to 18, so the threads ask for different fonts that must still share
    // one face.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = StudioControls::monoFont(11.0f + i).getTypefacePtr().get(); });
    // The joins have to come before the reads below, since they are what makes the threads' writes
    // visible here.
    for (auto& t : threads)
        t.join();

    // Without this check eight null pointers would pass as one shared face.
    ASSERT_NE(seen[0], nullptr);
    for (auto* face : seen)
        EXPECT_EQ(face, seen[0]);
    EXPECT_EQ(StudioControls::monoTypeface().get(), seen[0]);
}

TEST(MonoFont, FontsOfEveryHeightShareTheEmbeddedMonospaceFace)
{
    const auto small = StudioControls::monoFont(11.0f);
    const auto large = StudioControls::monoFont(20.0f);
    EXPECT_FLOAT_EQ(small.getHeight(), 11.0f);
    EXPECT_FLOAT_EQ(large.getHeight(), 20.0f);
    EXPECT_EQ(small.getTypefacePtr().get(), large.getTypefacePtr().get());
    EXPECT_EQ(small.getTypefacePtr().get(), StudioControls::monoTypeface().get());
    // The embedded face, not a system one, and really monospaced.
    EXPECT_EQ(small.getTypefaceName(), "mononoki");
    // Narrow and wide letters are equally wide only in a monospaced face; a proportional one would
    // give "iiii" far less width.
    EXPECT_FLOAT_EQ(large.getStringWidthFloat("iiii"), large.getStringWidthFloat("WWWW"));
    // Adding kerning keeps the face.
    EXPECT_EQ(large.withExtraKerningFactor(0.08f).getTypefacePtr().get(), StudioControls::monoTypeface().get());
}

TEST(UpperCase, FollowsTheUnicodeCaseTablesNotTheCLocale)
{
    // The sharp s row is split into two literals because a hex escape takes in every hex digit
    // that follows it, and "e" is one.
    const std::pair<const char*, const char*> cases[] = {
        {"Snare 1", "SNARE 1"},
        {"Sn\xc3\xa4re", "SN\xc3\x84RE"},                         // a umlaut
        {"\xc3\xa9clat", "\xc3\x89CLAT"},                         // e acute
        {"\xd0\xb1\xd0\xb0\xd1\x81", "\xd0\x91\xd0\x90\xd0\xa1"}, // Cyrillic
        {"\xe2\x9c\x93 ok", "\xe2\x9c\x93 OK"},                   // a check mark has no case
        {"stra\xc3\x9f"
         "e",
         "STRA\xc3\x9f"
         "E"}, // no one-letter capital sharp s
        {"", ""},
    };
    for (const auto& [text, upper] : cases)
        EXPECT_EQ(kovani::style::upperCase(juce::String::fromUTF8(text)), juce::String::fromUTF8(upper)) << text;
}

// Characters the embedded font lacks are drawn with the fallback font's glyphs;
// the font's own keep their shapes and the monospaced advance.
TEST(MonoFont, CharactersTheFontLacksComeFromTheFallbackFont)
{
    const auto mono = StudioControls::monoTypeface();
    const auto fallback = kovani::platform::findSystemTypeface("DejaVu Sans");
    ASSERT_NE(fallback, nullptr) << "scripts/install-deps.sh installs fonts-dejavu-core";
    // Returns the bounds of the first glyph's outline and its advance. The offsets hold the start
    // of each glyph and then the end of the last, so for one character offsets[1] is where it
    // ends, which is its advance. Text without glyphs gives empty bounds and 0.
    const auto outline = [](juce::Typeface& face, const char* utf8)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face.getGlyphPositions(juce::String::fromUTF8(utf8), glyphs, offsets);
        juce::Path path;
        if (!glyphs.isEmpty())
            face.getOutlineForGlyph(glyphs.getFirst(), path);
        return std::make_pair(path.getBounds(), offsets.size() > 1 ? offsets[1] : 0.0f);
    };
    for (const char* symbol : {"\xe2\x9c\x93", "\xe2\x99\xaa"}) // check mark, musical note
    {
        const auto [bounds, advance] = outline(*mono, symbol);
        // Checked first because two empty outlines would compare equal below without proving that
        // a glyph was found.
        EXPECT_FALSE(bounds.isEmpty()) << symbol;
        EXPECT_EQ(bounds, outline(*fallback, symbol).first) << symbol;
        EXPECT_GT(advance, 0.0f);
    }
    // The counterpart for letters the font has: "W" must differ from the fallback's "W", and its
    // advance must equal that of "i".
    const auto [letter, letterAdvance] = outline(*mono, "W");
    EXPECT_FALSE(letter.isEmpty());
    EXPECT_NE(letter, outline(*fallback, "W").first);
    EXPECT_FLOAT_EQ(letterAdvance, outline(*mono, "i").second);

    // Drawn, the check mark leaves ink.
    juce::Image image(juce::Image::ARGB, 40, 40, true);
    {
        // The inner scope ends the Graphics before the pixels are read back.
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(StudioControls::monoFont(30.0f));
        g.drawText(juce::String::fromUTF8("\xe2\x9c\x93"), image.getBounds(), juce::Justification::centred);
    }
    // The image starts fully transparent, so alpha can come only from the glyph. Counting pixels
    // above half opacity leaves out faint edges, and at least 21 of the 1600 must remain.
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT(ink, 20);
}

TEST(StyleHelpers, StyleLabelMakesAQuietCaption)
{
    // The border is set to 3 first, so the zero found later must come from styleLabel.
    juce::Label label;
    label.setBorderSize({3, 3, 3, 3});
    MyLookAndFeel::styleLabel(label, "Kit name");
    EXPECT_EQ(label.getText(), "Kit name");
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 11.0f);
    EXPECT_FLOAT_EQ(label.getFont().getExtraKerningFactor(), 0.08f);
    EXPECT_EQ(label.findColour(juce::Label::textColourId), StudioPalette::textCaption);
    EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(0));
    // Both flags start as true, so the call has to write false into each for the checks to pass.
    bool self = true, children = true;
    label.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}
} // namespace
