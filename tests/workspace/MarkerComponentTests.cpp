/*
 * Paints single markers into images, without a window, and checks their texts, colours and shapes.
 * chopOf() supplies the chop, setHitColour() gives the marker its colour, and paintMarker() sizes
 * it and returns the picture. Text is not read but located: textColumns() finds the columns it
 * occupies, which are compared with the width the font gives.
 */
#include <memory>

#include <gtest/gtest.h>

#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "workspace/MarkerComponent.h"
#include "workspace/VelocityColours.h"

namespace
{
// Only level, active state and round-robin shift vary between the tests; the position is fixed.
std::shared_ptr<Track::Chop> chopOf(double db, bool active = true, int rrShift = 0)
{
    auto chop = std::make_shared<Track::Chop>();
    chop->start = 1000;
    chop->end = 5000;
    chop->length = 4000;
    chop->db = db;
    chop->active = active;
    chop->rrShift = rrShift;
    return chop;
}

// At scale 1.0 an image pixel is a component pixel, so tests can use the marker's own coordinates.
juce::Image paintMarker(MarkerComponent& marker, int width, int height = 60)
{
    marker.setBounds(0, 0, width, height);
    return marker.createComponentSnapshot(marker.getLocalBounds(), false, 1.0f);
}

// Columns of the bottom strip holding text-coloured pixels.
juce::Range<int> textColumns(const juce::Image& image, juce::Colour text)
{
    // Starts as an inverted range, so the first match sets both ends and right stays -1 without
    // one.
    int left = image.getWidth();
    int right = -1;
    for (int y = image.getHeight() - 22; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            // Compares brightness alone, with room for smoothed glyph edges, so the strip behind
            // must differ clearly in brightness from the text.
            if (std::abs(pixel.getBrightness() - text.getBrightness()) < 0.15f)
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    // The end is exclusive: text in column 6 alone gives 6 to 7.
    return right < 0 ? juce::Range<int>() : juce::Range<int>(left, right + 1);
}

TEST(MarkerComponent, TheStripShowsVelocityFromFortyAndRoundRobinFrom104Pixels)
{
    MarkerComponent marker(chopOf(-6.0, true, 2), 0.02, 48000.0);
    setHitColour(marker, 1, 127); // a light strip under dark text

    EXPECT_TRUE(textColumns(paintMarker(marker, 30), StudioPalette::markerTextOnLight).isEmpty());

    const auto velocityOnly = textColumns(paintMarker(marker, 40), StudioPalette::markerTextOnLight);
    const auto font = StudioControls::monoFont(16.0f);
    ASSERT_FALSE(velocityOnly.isEmpty());
    EXPECT_GE(velocityOnly.getStart(), 6);
    // The width expected is that of "89", not of the 127 given to setHitColour().
    EXPECT_NEAR(velocityOnly.getEnd(), 6 + font.getStringWidthFloat("89"), 2.0f);

    // Right-aligned at 6 pixels from the right edge, as wide as the font makes it.
    const auto both = textColumns(paintMarker(marker, 150), StudioPalette::markerTextOnLight);
    EXPECT_NEAR(both.getEnd(), 150 - 6, 2.0f);
    // Cuts off the left 60 columns, as the velocity there would stretch the range. Columns now
    // count from the cut, so only the length is compared.
    const auto rrOnly =
        textColumns(paintMarker(marker, 150).getClippedImage({60, 0, 90, 60}), StudioPalette::markerTextOnLight);
    EXPECT_NEAR(rrOnly.getLength(), font.getStringWidthFloat("rr +2"), 3.0f);
}

TEST(MarkerComponent, RoundRobinTextsAndColours)
{
    const std::pair<int, const char*> shifts[] = {{0, "rr 0"}, {3, "rr +3"}, {-2, "rr -2"}};
    for (const auto& [shift, text] : shifts)
        EXPECT_EQ(MarkerComponent(chopOf(-6.0, true, shift), 0.0, 48000.0).roundRobinText(), text);
    // An inactive chop shows "off" whatever its shift.
    EXPECT_EQ(MarkerComponent(chopOf(-6.0, false, 3), 0.0, 48000.0).roundRobinText(), "off");

    MarkerComponent marker(chopOf(-6.0), 0.0, 48000.0);
    // With -1 the marker takes the neutral colours instead of a velocity colour.
    setHitColour(marker, -1, 0);
    EXPECT_EQ(marker.colour, juce::Colour(0xffb6bbc1));
    EXPECT_EQ(marker.fillColour(), StudioPalette::markerNeutral);
    setHitColour(marker, 2, 64);
    EXPECT_EQ(marker.colour, velocityColour(64));
    // Taken before any flag is set: both blends below start from this plain fill, so the 0.8
    // replaces the 0.6 and does not add to it.
    const auto fill = marker.fillColour();
    marker.selected = true;
    EXPECT_EQ(marker.fillColour(), fill.interpolatedWith(StudioPalette::inputBackground, 0.6f));
    marker.clickedHere = true;
    EXPECT_EQ(marker.fillColour(), fill.interpolatedWith(StudioPalette::inputBackground, 0.8f));

    MarkerComponent off(chopOf(-6.0, false), 0.0, 48000.0);
    setHitColour(off, 2, 64);
    EXPECT_EQ(off.stripColour(), velocityColour(64).interpolatedWith(StudioPalette::waveformBackground, 0.6f));
    // The inactive number is drawn in the muted colour.
    EXPECT_FALSE(textColumns(paintMarker(off, 60), StudioPalette::textMuted).isEmpty());
}

TEST(MarkerComponent, GradientEdgeAndFadeSlope)
{
    MarkerComponent marker(chopOf(-6.0), 0.02, 48000.0);
    setHitColour(marker, 0, 64);
    const auto fill = marker.fillColour();

    // Column 10 is the last one of an 11 pixel marker, where a gradient would show.
    EXPECT_EQ(paintMarker(marker, 11).getPixelAt(10, 10), fill) << "no gradient below 12 pixels";
    EXPECT_NE(paintMarker(marker, 30).getPixelAt(29, 10), fill);
    // This pixel lies on the later slope's line, at half its width and height (38 * 15 / 30 = 19),
    // and is still plain here without the long fade.
    EXPECT_EQ(paintMarker(marker, 30).getPixelAt(15, 19), fill);

    // A fade longer than the marker starts its slope at the left edge: (0, 0) to (30, 38).
    marker.fadePixels = 100;
    const auto sloped = paintMarker(marker, 30);
    EXPECT_GT(sloped.getPixelAt(15, 19).getBrightness(), fill.getBrightness() + 0.2f);
}
} // namespace
