#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "style/StudioControls.h"
#include "workspace/WaveformRenderer.h"

namespace
{
const juce::Colour red(0xffff2020);
const juce::Colour blue(0xff2020ff);

WaveformStyle opaqueStyle()
{
    return {red,
            blue,
            juce::Colour(0xff404040),
            juce::Colour(0xff202020),
            juce::Colours::white,
            StudioControls::monoFont(11.0f)};
}

std::shared_ptr<juce::AudioBuffer<float>> constant(int channels, int length, float value)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer->getWritePointer(c), value, length);
    return buffer;
}

// Style 0 and a style 1 with another left colour, over one stereo second at 0.5 whose
// buffer the caller keeps alive.
std::shared_ptr<juce::AudioBuffer<float>> withTwoStyles(WaveformRenderer& renderer)
{
    renderer.setStyle(0, opaqueStyle());
    auto second = opaqueStyle();
    second.leftColour = juce::Colour(0xff20ff20);
    renderer.setStyle(1, second);
    auto buffer = constant(2, 48000, 0.5f);
    renderer.setBuffer(buffer, 48000.0);
    return buffer;
}

// Draws style index of the renderer into a fresh image of width by height.
juce::Image drawInto(WaveformRenderer& renderer, int width, int height, int style, double start, double span,
                     double verticalScale = 1.0)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    renderer.draw(g, {0, 0, width, height}, style, start, span, verticalScale);
    return image;
}

bool coloured(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getAlpha() > 0x80;
}

// How many pixels of two images of one size differ.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return differing;
}

TEST(WaveformRenderer, OnePointPerColumnDownToOneSamplePerPixelThenOnePerSample)
{
    WaveformRenderer renderer;
    renderer.setStyle(0, opaqueStyle());
    auto buffer = constant(1, 1000, 0.5f);
    renderer.setBuffer(buffer, 1000.0);

    renderer.computeEnvelopes(200, 100, 0.0, 0.2, 1.0); // exactly one sample per pixel
    EXPECT_EQ(renderer.envelopes[0].size(), 200u);
    renderer.computeEnvelopes(201, 100, 0.0, 0.2, 1.0); // just below: one point per sample
    ASSERT_EQ(renderer.envelopes[0].size(), 200u);
    EXPECT_EQ(renderer.envelopes[0][1].x, std::round(1 / 1000.0 * 201 / 0.2));
    renderer.computeEnvelopes(400, 100, 0.0, 1.0, 1.0); // 2.5 samples per pixel
    EXPECT_EQ(renderer.envelopes[0].size(), 400u);
    // Half the half height above the centre.
    EXPECT_FLOAT_EQ(renderer.envelopes[0][10].y, 50.0f - 25.0f);

    // A full-scale sample at vertical scale 4 stays inside the middle 80 %.
    auto loud = constant(1, 1000, 1.0f);
    renderer.setBuffer(loud, 1000.0);
    renderer.computeEnvelopes(400, 100, 0.0, 1.0, 4.0);
    EXPECT_FLOAT_EQ(renderer.envelopes[0][3].y, 50.0f - 40.0f);
}

TEST(WaveformRenderer, NothingToTraceWithoutABufferRateOrSpan)
{
    WaveformRenderer renderer;
    renderer.setStyle(0, opaqueStyle());
    auto buffer = constant(2, 1000, 0.5f);
    const std::tuple<const char*, double, double> cases[] = {{"no rate", 0.0, 1.0}, {"no span", 1000.0, 0.0}};
    for (const auto& [what, rate, span] : cases)
    {
        renderer.setBuffer(buffer, rate);
        const auto image = drawInto(renderer, 300, 60, 0, 0.0, span);
        EXPECT_TRUE(renderer.envelopes[0].empty()) << what;
        EXPECT_TRUE(coloured(image, 0, 10)) << what << ": the frame is drawn";
    }
    renderer.setBuffer(buffer, 1000.0);
    buffer.reset(); // the track let go of its audio
    drawInto(renderer, 300, 60, 0, 0.0, 1.0);
    EXPECT_TRUE(renderer.envelopes[0].empty());
}

TEST(WaveformRenderer, DotsWhenZoomedInAndMirroredBarsWhenZoomedOut)
{
    WaveformRenderer renderer;
    renderer.setStyle(0, opaqueStyle());
    // Positive only: the signed trace stays above the centre line.
    auto buffer = constant(1, 100000, 0.5f);
    renderer.setBuffer(buffer, 1000.0);
    const int width = 200, height = 100; // the trace lies at y = 25

    // 4 pixels per sample: each sample gets a dot reaching 2 pixels below the trace.
    auto image = drawInto(renderer, width, height, 0, 0.0, 0.05);
    EXPECT_TRUE(coloured(image, 99, 26));
    // 2 pixels per sample: a line, no dots.
    image = drawInto(renderer, width, height, 0, 0.0, 0.1);
    EXPECT_TRUE(coloured(image, 101, 25));
    EXPECT_FALSE(coloured(image, 101, 26));
    // 99 samples per pixel: still the signed trace, nothing below the centre.
    image = drawInto(renderer, width, height, 0, 0.0, 19.8);
    EXPECT_FALSE(coloured(image, 100, 70));
    // 100 samples per pixel: the mirrored envelope with bars.
    image = drawInto(renderer, width, height, 0, 0.0, 20.0);
    EXPECT_TRUE(coloured(image, 100, 60));
    EXPECT_TRUE(coloured(image, 100, 74));
}

TEST(WaveformRenderer, TheMirroredEnvelopeIsOutlinedAlsoWhereItIsSilent)
{
    WaveformRenderer renderer;
    renderer.setStyle(0, opaqueStyle());
    // Half at 0.5, then silence; 500 samples per pixel.
    auto buffer = constant(1, 100000, 0.5f);
    juce::FloatVectorOperations::clear(buffer->getWritePointer(0, 50000), 50000);
    renderer.setBuffer(buffer, 1000.0);
    const auto image = drawInto(renderer, 200, 100, 0, 0.0, 100.0);

    // The bars span y 25 to 75; the 1.5-pixel outline reaches 0.75 pixels beyond.
    EXPECT_FALSE(coloured(image, 50, 23));
    EXPECT_TRUE(coloured(image, 50, 24));
    EXPECT_TRUE(coloured(image, 50, 75));
    // No bars where it is silent, but both outlines run along the centre, above the
    // centre line of the frame colour.
    const auto aboveCentre = image.getPixelAt(150, 49);
    EXPECT_TRUE(coloured(image, 150, 49));
    EXPECT_GT(aboveCentre.getRed(), 2 * aboveCentre.getGreen()) << aboveCentre.toString();
    EXPECT_FALSE(coloured(image, 150, 47));
}

TEST(WaveformRenderer, OutlinesBlendedIntoThePixelsLookLikeStrokedPaths)
{
    // Against the same outlines stroked as paths, the whole row compared in
    // premultiplied levels (255 is full coverage). Flat stretches and gentle slopes
    // come out alike; beside a peak's steep sides a few pixels differ by less than a
    // quarter of full coverage.
    struct Case
    {
        const char* name;
        int channels;
        std::function<float(int channel, double position)> amplitude; // position 0..1
        int maxDifferingPixels;                                       // by more than 32
    };
    const auto spike = [](int, double p) { return p > 0.5 && p < 0.503 ? 0.9f : 0.0f; };
    const auto ramp = [](int, double p) { return static_cast<float>(p); };
    const std::vector<Case> cases = {
        {"silence", 1, [](int, double) { return 0.0f; }, 0},
        {"spike", 1, spike, 8},
        {"ramp", 1, ramp, 0},
        {"two channels", 2, [&](int c, double p) { return c == 0 ? ramp(c, p) : spike(c, p) + 0.3f; }, 24},
    };
    for (const auto& item : cases)
    {
        const int length = 200000;
        auto buffer = std::make_shared<juce::AudioBuffer<float>>(item.channels, length);
        for (int c = 0; c < item.channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer->setSample(c, i, (i % 2 == 0 ? 1.0f : -1.0f) * item.amplitude(c, i / double(length)));
        auto paint = [&](bool asPaths)
        {
            WaveformRenderer renderer;
            renderer.setStyle(0, opaqueStyle());
            renderer.outlinesAsPaths = asPaths;
            renderer.setBuffer(buffer, 1000.0);
            return drawInto(renderer, 333, 90, 0, 0.0, 200.0); // 600 samples per pixel
        };
        const auto stroked = paint(true);
        const auto blended = paint(false);
        int differing = 0;
        int largest = 0;
        for (int y = 0; y < stroked.getHeight(); ++y)
            for (int x = 0; x < stroked.getWidth(); ++x)
            {
                const auto a = stroked.getPixelAt(x, y).getPixelARGB();
                const auto b = blended.getPixelAt(x, y).getPixelARGB();
                const int difference =
                    std::max({std::abs(a.getAlpha() - b.getAlpha()), std::abs(a.getRed() - b.getRed()),
                              std::abs(a.getGreen() - b.getGreen()), std::abs(a.getBlue() - b.getBlue())});
                largest = std::max(largest, difference);
                differing += difference > 32 ? 1 : 0;
            }
        EXPECT_LE(differing, item.maxDifferingPixels) << item.name;
        EXPECT_LE(largest, 64) << item.name;
    }
}

TEST(WaveformRenderer, TheChannelBadgeOnlyOnStereoRowsLargeEnough)
{
    struct Case
    {
        int channels, width, height;
        bool badge;
    };
    const Case cases[] = {{2, 300, 60, true}, {1, 300, 60, false}, {2, 69, 60, false}, {2, 300, 29, false}};
    for (const auto& c : cases)
    {
        WaveformRenderer renderer;
        auto style = opaqueStyle();
        renderer.setStyle(0, style);
        auto buffer = constant(c.channels, 1000, 0.0f);
        renderer.setBuffer(buffer, 1000.0);
        const auto image = drawInto(renderer, c.width, c.height, 0, 0.0, 1.0);
        // The left swatch of the badge.
        const bool swatch = c.width > 60 && image.getPixelAt(c.width - 56, 11) == red;
        EXPECT_EQ(swatch, c.badge) << c.channels << " " << c.width << "x" << c.height;
    }
}

TEST(WaveformRenderer, BothStylesShareOneEnvelopeAndImagesAreKeptPerView)
{
    WaveformRenderer renderer;
    const auto buffer = withTwoStyles(renderer);

    drawInto(renderer, 400, 80, 0, 0.0, 1.0);
    const auto styleOne = drawInto(renderer, 400, 80, 1, 0.0, 1.0);
    EXPECT_EQ(renderer.envelopeComputations, 1);
    EXPECT_TRUE(renderer.maskValid);
    EXPECT_EQ(styleOne.getPixelAt(200, 30), juce::Colour(0xff20ff20)) << "tinted from the mask";

    drawInto(renderer, 400, 80, 0, 0.0, 1.0);
    EXPECT_EQ(renderer.envelopeComputations, 1) << "an unchanged view is one blit";
    drawInto(renderer, 400, 80, 0, 0.1, 0.5);
    EXPECT_EQ(renderer.envelopeComputations, 2);
    drawInto(renderer, 400, 80, 0, 0.1, 0.5, 2.0);
    EXPECT_EQ(renderer.envelopeComputations, 3);

    // A see-through style is drawn straight, never through the mask.
    WaveformRenderer clear;
    auto translucent = opaqueStyle();
    translucent.leftColour = red.withAlpha(0.5f);
    clear.setStyle(0, translucent);
    clear.setBuffer(buffer, 48000.0);
    const auto image = drawInto(clear, 400, 80, 0, 0.0, 1.0);
    EXPECT_FALSE(clear.maskValid);
    EXPECT_GT(image.getPixelAt(200, 30).getAlpha(), 0);
}

TEST(WaveformRenderer, ImagesFollowThePhysicalPixelScale)
{
    WaveformRenderer renderer;
    renderer.setStyle(0, opaqueStyle());
    auto buffer = constant(2, 48000, 0.5f);
    renderer.setBuffer(buffer, 48000.0);

    juce::Image image(juce::Image::ARGB, 800, 160, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    renderer.draw(g, {0, 0, 400, 80}, 0, 0.0, 1.0, 1.0);
    EXPECT_EQ(renderer.imageSlots[0].image.getWidth(), 800);
    EXPECT_EQ(renderer.imageSlots[0].image.getHeight(), 160);
    EXPECT_EQ(renderer.envelopeKey.pixelScale, 2.0f);
    EXPECT_EQ(image.getPixelAt(400, 60), red) << "inside the bars at y = 30, at 60 on the device";
}
TEST(WaveformRenderer, BothStylesInOneBlitBlendTheSamePixelsAsOneBlitPerArea)
{
    WaveformRenderer renderer;
    auto zero = opaqueStyle();
    zero.badgeColour = zero.badgeColour.withAlpha(static_cast<juce::uint8>(0xeb));
    renderer.setStyle(0, zero);
    auto one = opaqueStyle();
    one.leftColour = juce::Colour(0xff20ff20);
    one.badgeColour = juce::Colour(0xeb3b3e44);
    renderer.setStyle(1, one);
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(2, 48000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            buffer->setSample(c, i, 0.8f * std::sin(i * 0.001f * (c + 1)) * std::sin(i * 0.37f));
    renderer.setBuffer(buffer, 48000.0);

    const juce::Rectangle<int> area(0, 0, 400, 80);
    juce::RectangleList<int> ones;
    for (const auto& part :
         {juce::Rectangle<int>(10, 0, 5, 80), juce::Rectangle<int>(40, 0, 2, 80), juce::Rectangle<int>(41, 10, 30, 20),
          juce::Rectangle<int>(150, 0, 1, 80), juce::Rectangle<int>(380, 0, 40, 80)})
        ones.add(part);
    const juce::Rectangle<int> clip(5, 5, 380, 70);
    juce::RectangleList<int> onesInClip(ones);
    onesInClip.clipTo(clip);
    juce::RectangleList<int> zeros(clip);
    zeros.subtract(ones);

    // At one image pixel per pixel (one blit of both) and at pixel scale 2 (a blit per area).
    for (const float scale : {1.0f, 2.0f})
    {
        auto paint = [&](auto&& drawStyles)
        {
            juce::Image image(juce::Image::ARGB, juce::roundToInt(400 * scale), juce::roundToInt(80 * scale), true);
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            g.fillAll(juce::Colour(0xff336699));
            drawStyles(g);
            return image;
        };
        const auto expected = paint(
            [&](juce::Graphics& g)
            {
                for (const auto& [areas, style] : {std::pair{&zeros, 0}, std::pair{&onesInClip, 1}})
                    for (const auto& part : *areas)
                    {
                        const juce::Graphics::ScopedSaveState state(g);
                        g.reduceClipRegion(part);
                        renderer.draw(g, area, style, 0.1, 0.5, 1.0);
                    }
            });
        const auto actual = paint([&](juce::Graphics& g) { renderer.drawStyles(g, area, clip, ones, 0.1, 0.5, 1.0); });
        EXPECT_EQ(differingPixels(expected, actual), 0) << "at pixel scale " << scale;
        const auto styleZeroOnly =
            paint([&](juce::Graphics& g) { renderer.drawStyles(g, area, clip, {}, 0.1, 0.5, 1.0); });
        EXPECT_GT(differingPixels(styleZeroOnly, actual), 0) << "the styles differ";
    }
}

TEST(WaveformRenderer, AClipShowingOneStyleAloneRendersOnlyThatStyle)
{
    // Style 1 areas outside the clip, then covering it: a first paint of a zoomed-out
    // row shows no marker area at all.
    const juce::Rectangle<int> area(0, 0, 400, 80);
    const juce::Rectangle<int> clip(50, 0, 100, 80);
    for (const int shown : {0, 1})
    {
        WaveformRenderer renderer;
        const auto buffer = withTwoStyles(renderer);
        juce::RectangleList<int> ones(shown == 1 ? juce::Rectangle<int>(40, 0, 200, 80)
                                                 : juce::Rectangle<int>(300, 0, 20, 80));

        auto paint = [&](auto&& drawing)
        {
            juce::Image image(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
            juce::Graphics g(image);
            g.reduceClipRegion(clip);
            drawing(g);
            return image;
        };
        const auto actual = paint([&](juce::Graphics& g) { renderer.drawStyles(g, area, clip, ones, 0.0, 1.0, 1.0); });
        EXPECT_TRUE(renderer.imageSlots[static_cast<std::size_t>(shown)].valid) << shown;
        EXPECT_FALSE(renderer.imageSlots[static_cast<std::size_t>(1 - shown)].valid) << shown;
        const auto expected = paint([&](juce::Graphics& g) { renderer.draw(g, area, shown, 0.0, 1.0, 1.0); });
        EXPECT_EQ(differingPixels(expected, actual), 0) << shown;
    }
}
TEST(WaveformRenderer, BarsWrittenIntoThePixelsGiveThePixelsOfOneFill)
{
    // A jagged stereo envelope at 100 to 600 samples per pixel, at pixel scale 1 (bars
    // written into the pixels) and 2 (filled by the framework either way).
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(2, 200000);
    juce::Random random(7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            buffer->setSample(c, i, (random.nextFloat() * 2.0f - 1.0f) * std::abs(std::sin(i * 0.0001f * (c + 1))));
    for (const float scale : {1.0f, 2.0f})
        for (const double span : {33.5, 200.0})
        {
            auto paint = [&](bool throughFramework)
            {
                WaveformRenderer renderer;
                renderer.setStyle(0, opaqueStyle());
                renderer.barsThroughFramework = throughFramework;
                renderer.setBuffer(buffer, 1000.0);
                juce::Image image(juce::Image::ARGB, juce::roundToInt(333 * scale), juce::roundToInt(90 * scale), true);
                juce::Graphics g(image);
                g.addTransform(juce::AffineTransform::scale(scale));
                renderer.draw(g, {0, 0, 333, 90}, 0, 0.25, span, 1.5);
                return image;
            };
            EXPECT_EQ(differingPixels(paint(true), paint(false)), 0) << "scale " << scale << ", span " << span;
        }
}

} // namespace
