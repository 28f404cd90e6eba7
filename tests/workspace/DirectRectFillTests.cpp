/*
 * Compares DirectRectFill, which writes rectangles straight into an image's pixels, with the
 * framework's own fillRectList(). Each case from fillCases() is drawn both ways onto equal copies
 * of backdrop(), and rawPixels() turns the results into lists that must match exactly, without
 * tolerance. A second test covers the input that fill() refuses by returning false, where the
 * image must stay as it was. The helpers build the rectangle lists, including overlaps, fractional
 * edges and parts outside the image.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/DirectRectFill.h"

namespace
{
// Small enough to compare pixel by pixel; the cases place their rectangles relative to this size,
// some of them across its edges.
constexpr int fillWidth = 40;
constexpr int fillHeight = 24;

// Bars 1.5 pixels wide around the columns from firstX on, reaching d above and below
// centre, as the mirrored envelope lays them out.
juce::RectangleList<float> barsAround(float centre, int firstX, const std::vector<float>& reaches)
{
    // Neighbouring bars are one pixel apart but 1.5 wide, so they overlap by half a pixel, and
    // addWithoutMerging() keeps them as separate, overlapping rectangles. With centre 12, firstX 5
    // and a reach of 3, the first bar runs from x 4.25 to 5.75 and from y 9 to 15.
    juce::RectangleList<float> bars;
    for (std::size_t i = 0; i < reaches.size(); ++i)
    {
        const float x = static_cast<float>(firstX) + static_cast<float>(i);
        bars.addWithoutMerging({x - 0.75f, centre - reaches[i], 1.5f, 2.0f * reaches[i]});
    }
    return bars;
}

// Rectangles of any size at any place, in no order.
juce::RectangleList<float> scattered(int count, juce::int64 seed)
{
    // The fixed seed gives the same rectangles on every run, so a failing case can be repeated.
    // Positions start at -3, which puts some rectangles partly or wholly outside the image.
    juce::Random random(seed);
    juce::RectangleList<float> list;
    for (int i = 0; i < count; ++i)
        list.addWithoutMerging({random.nextFloat() * 46.0f - 3.0f, random.nextFloat() * 30.0f - 3.0f,
                                random.nextFloat() * 6.0f, random.nextFloat() * 9.0f});
    return list;
}

// Half the pixels hold something already, some of them translucent.
juce::Image backdrop()
{
    // Created cleared, so the pixels the loop skips are fully transparent. The alpha of the others
    // wraps in its 8 bits: 40 at x 0, 250 at x 30, then 1 at x 31.
    juce::Image image(juce::Image::ARGB, fillWidth, fillHeight, true);
    for (int y = 0; y < fillHeight; ++y)
        for (int x = 0; x < fillWidth; ++x)
            if ((x + y) % 2 == 0)
                image.setPixelAt(x, y, juce::Colour(0x80102030).withAlpha(static_cast<juce::uint8>(40 + 7 * x)));
    return image;
}

// Reads the stored premultiplied values, as getPixelAt() would convert them back and could hide
// small differences. The cast needs an ARGB image. Pixels come row by row, so index i is x = i %
// width, y = i / width.
std::vector<juce::uint32> rawPixels(const juce::Image& image)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    std::vector<juce::uint32> pixels;
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            pixels.push_back(reinterpret_cast<const juce::PixelARGB*>(data.getPixelPointer(x, y))->getNativeARGB());
    return pixels;
}

// The arguments of one fill call, given to both renderers.
struct Fill
{
    juce::RectangleList<float> rectangles;
    juce::Colour colour;
};

struct FillCase
{
    std::string name;
    std::vector<Fill> fills; // one after the other, as the two channels are drawn
    juce::Rectangle<int> clip{0, 0, fillWidth, fillHeight};
};

// Opaque and half-transparent colours are both needed: only the latter let the backdrop show
// through fully covered pixels.
const juce::Colour leftOpaque(0xffff0000);
const juce::Colour rightOpaque(0xff00ff00);
const juce::Colour translucent(0x80ffcc20);

std::vector<FillCase> fillCases()
{
    // Holds two equal neighbours, steps up and down, and reaches below one pixel.
    const std::vector<float> jagged{3.0f, 0.4f, 7.3f, 7.3f, 2.6f, 9.9f, 1.25f, 5.5f, 0.8f, 4.0f};
    // The same inside the clip's columns, on lines a rectangle reaching out of them
    // elsewhere has the clip cut too.
    juce::RectangleList<float> edgeInsideACutLine;
    edgeInsideACutLine.addWithoutMerging({5.3f, 5.0f, 20.0f, 6.5f});
    edgeInsideACutLine.addWithoutMerging({8.3f, 7.0f, 1.3f, 4.0f});
    edgeInsideACutLine.addWithoutMerging({0.2f, 15.0f, 3.0f, 3.0f});
    juce::RectangleList<float> edgeInsideARun;
    edgeInsideARun.addWithoutMerging({2.3f, 5.0f, 28.0f, 6.5f});
    edgeInsideARun.addWithoutMerging({8.3f, 7.0f, 1.3f, 4.0f});
    edgeInsideARun.addWithoutMerging({14.6f, 3.0f, 5.2f, 8.0f});
    // Some bars leave the image on purpose: those starting at column fillWidth - 5 = 35 go on to
    // column 44, and a reach of 30 around centre 12 spans y -18 to 42.
    return {
        {"overlapping bars, whole centre", {{barsAround(12.0f, 5, jagged), leftOpaque}}},
        {"overlapping bars, half-pixel centre", {{barsAround(11.5f, 5, jagged), leftOpaque}}},
        {"overlapping bars, odd centre", {{barsAround(10.37f, 5, jagged), leftOpaque}}},
        {"bars over the left and right edges",
         {{barsAround(12.0f, 0, jagged), leftOpaque}, {barsAround(12.0f, fillWidth - 5, jagged), leftOpaque}}},
        {"bars over the top and bottom edges",
         {{barsAround(12.0f, 4, {13.0f, 12.2f, 11.9f, 30.0f, 12.0f}), leftOpaque}}},
        {"zero and sub-pixel heights",
         {{barsAround(12.3f, 3, {0.0f, 0.001f, 0.2f, 0.5f, 0.0f, 0.26f, 0.74f, 1.0f, 0.0f, 0.4f}), leftOpaque}}},
        {"a sub-pixel bar beside full ones", {{barsAround(12.0f, 3, {6.0f, 0.1f, 6.0f, 0.1f, 0.1f}), leftOpaque}}},
        {"both colours, one over the other",
         {{barsAround(12.2f, 2, jagged), rightOpaque}, {barsAround(12.2f, 2, {1.0f, 3.3f, 2.0f, 9.0f}), leftOpaque}}},
        {"translucent colours",
         {{barsAround(11.6f, 1, jagged), translucent}, {barsAround(11.6f, 6, jagged), translucent}}},
        {"a clip cutting the bars",
         {{barsAround(12.0f, 0, jagged), leftOpaque}, {barsAround(12.0f, 20, jagged), translucent}},
         {7, 5, 19, 11}},
        {"a clip beyond the bars", {{barsAround(12.0f, 10, jagged), leftOpaque}}, {2, 0, 36, 24}},
        // A rectangle ending on a pixel boundary leaves edges of no coverage on the line
        // below it, which split the wide run of partial coverage of the other there.
        {"an edge of no coverage inside a run", {{edgeInsideARun, leftOpaque}}},
        {"an edge of no coverage inside a run, clipped", {{edgeInsideARun, rightOpaque}}, {4, 0, 30, 24}},
        {"an edge of no coverage inside a run, on a cut line", {{edgeInsideACutLine, leftOpaque}}, {2, 0, 36, 24}},
        {"scattered rectangles", {{scattered(30, 1), leftOpaque}, {scattered(30, 2), translucent}}},
        {"many scattered rectangles, clipped", {{scattered(200, 3), translucent}}, {3, 2, 30, 17}},
    };
}

TEST(DirectRectFill, GivesThePixelsOfTheFrameworksFill)
{
    for (const auto& testCase : fillCases())
    {
        // Copying a juce::Image only shares its pixels; createCopy() gives the second renderer its
        // own.
        auto expected = backdrop();
        auto actual = expected.createCopy();
        {
            juce::Graphics g(expected);
            g.reduceClipRegion(testCase.clip);
            for (const auto& fill : testCase.fills)
            {
                g.setColour(fill.colour);
                g.fillRectList(fill.rectangles);
            }
        }
        // One object does all the fills of a case, so anything left over from the first fill would
        // show in the second.
        DirectRectFill direct;
        {
            // The block ends the pixel access before the result is read back.
            juce::Image::BitmapData pixels(actual, juce::Image::BitmapData::readWrite);
            for (const auto& fill : testCase.fills)
                EXPECT_TRUE(direct.fill(pixels, testCase.clip, fill.rectangles, fill.colour.getPixelARGB()))
                    << testCase.name;
        }
        const auto want = rawPixels(expected);
        const auto got = rawPixels(actual);
        int differing = 0;
        int first = -1;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (want[i] != got[i])
            {
                ++differing;
                first = first < 0 ? static_cast<int>(i) : first;
            }
        // Turns the index back into a position: 245 is x 5, y 6.
        EXPECT_EQ(differing, 0) << testCase.name << "; first at x " << first % fillWidth << ", y " << first / fillWidth;
    }
}

TEST(DirectRectFill, LeavesToTheFrameworkWhatItFillsAnotherWay)
{
    // A refused fill must not have drawn anything, so the pixels are kept for the comparison at
    // the end.
    auto image = backdrop();
    const auto before = rawPixels(image);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    DirectRectFill direct;
    const auto colour = leftOpaque.getPixelARGB();
    // One rectangle is filled by another path of the renderer.
    EXPECT_FALSE(direct.fill(pixels, image.getBounds(), barsAround(12.0f, 5, {4.0f}), colour));
    // An empty list is refused as well.
    EXPECT_FALSE(direct.fill(pixels, image.getBounds(), {}, colour));

    juce::Image rgb(juce::Image::RGB, fillWidth, fillHeight, true);
    juce::Image::BitmapData rgbPixels(rgb, juce::Image::BitmapData::readWrite);
    // Two bars this time, so that the pixel format is the reason for the refusal and not the
    // number of rectangles.
    EXPECT_FALSE(direct.fill(rgbPixels, rgb.getBounds(), barsAround(12.0f, 5, {4.0f, 2.0f}), colour));
    EXPECT_EQ(rawPixels(image), before);
}

} // namespace
