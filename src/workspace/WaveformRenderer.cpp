/*
 * Draws an audio buffer's waveform in one of several styles, from images cached per style. draw
 * and drawStyles ask currentImage for a style's image; it recomputes the envelopes when the view
 * changes and has renderSlot redraw the image when its view or style is out of date. Opaque styles
 * share one red and green mask of the wave, which tintFromMask recolours, so a further style at
 * the same view costs a tint and an overlay instead of a new drawing. The caches depend on each
 * other in the order envelopes, mask, images, and setBuffer drops them together. The buffer is
 * locked on each use, and once it is gone the wave is drawn empty.
 */
#include "workspace/WaveformRenderer.h"

#include <algorithm>
#include <cstring>
#include <cmath>

bool WaveformStyle::operator==(const WaveformStyle& other) const
{
    return leftColour == other.leftColour && rightColour == other.rightColour && lineColour == other.lineColour &&
           badgeColour == other.badgeColour && textColour == other.textColour && font == other.font;
}

// Needs no invalidation: currentImage compares the style stored with the image and redraws on a
// difference. The index is not range-checked here.
void WaveformRenderer::setStyle(int index, const WaveformStyle& style)
{
    styles[static_cast<std::size_t>(index)] = style;
}

// The composite image is left out because drawStyles rewrites the pixels it shows on each use.
void WaveformRenderer::invalidateAll()
{
    envelopeValid = false;
    maskValid = false;
    mask = {};
    for (auto& slot : imageSlots)
    {
        slot.valid = false;
        slot.image = {};
    }
    for (auto& points : envelopes)
        points.clear();
}

// The renderer must be given the buffer again after its samples change, since the peaks are built
// here and the cached images are keyed by view and style, not by content. A null buffer resets
// both channels, and channels past the second are ignored.
void WaveformRenderer::setBuffer(const std::shared_ptr<juce::AudioBuffer<float>>& newBuffer, double newSampleRate)
{
    buffer = newBuffer;
    sampleRate = static_cast<float>(newSampleRate);
    sampleCount = newBuffer != nullptr ? newBuffer->getNumSamples() : 0;
    channelCount = newBuffer != nullptr ? std::min(newBuffer->getNumChannels(), 2) : 0;
    for (int c = 0; c < 2; ++c)
    {
        auto& channel = channels[static_cast<std::size_t>(c)];
        if (c < channelCount)
            channel.build(newBuffer->getReadPointer(c), sampleCount, newBuffer->hasBeenCleared());
        else
            channel = {};
    }
    invalidateAll();
}

// Keeps the point within 80 percent of the half height. At a height of 100, centreY is 50 and the
// limit 40, so a value of 45 is cut to 40 and lands at y 10. centreY must already be set for the
// current height.
void WaveformRenderer::addPoint(std::vector<juce::Point<float>>& points, float x, double value) const
{
    const double limit = 0.8 * centreY;
    points.emplace_back(x, static_cast<float>(centreY - std::clamp(value, -limit, limit)));
}

// Fills one channel's points in one of two ways: a signed peak per pixel when a pixel spans at
// least one sample, otherwise a point per sample. With an empty view or no samples the channel's
// points end up empty.
void WaveformRenderer::computeChannelEnvelope(const juce::AudioBuffer<float>& audio, int channel, int width, int height,
                                              double viewStart, double span, double verticalScale)
{
    std::vector<juce::Point<float>> points;
    // The peaks were built for sampleCount samples, while the buffer may have been resized since,
    // so the smaller length bounds both.
    const int length = std::min(sampleCount, audio.getNumSamples());
    if (span > 0.0 && width > 0 && sampleRate > 0.0 && length > 0 && channel < audio.getNumChannels())
    {
        const double rate = sampleRate;
        const double s = std::max(viewStart, 0.0);
        // The sample range is [first, last), widened outwards to whole samples. At 44100 Hz, a
        // view from 1 s lasting 0.5 s gives 44100 to 66150.
        const int first = static_cast<int>(std::clamp(std::floor(s * rate), 0.0, static_cast<double>(length)));
        const int last = static_cast<int>(std::clamp(std::ceil((s + span) * rate), 0.0, static_cast<double>(length)));
        const float* samples = audio.getReadPointer(channel);
        const bool cleared = audio.hasBeenCleared();
        const double half = height * 0.5;
        const double perPixel = rate * span / width;
        const auto& peaks = channels[static_cast<std::size_t>(channel)];

        if (first < last && perPixel >= 1.0)
        {
            points.reserve(static_cast<std::size_t>(width));
            for (int x = 0; x < width; ++x)
            {
                int a = static_cast<int>(std::floor(x * perPixel + s * rate));
                // A pixel ends at the sample where the next one starts, so no sample is skipped or
                // counted twice. With 220.5 samples per pixel from 44100, pixel 0 takes 44100 to
                // 44320 and pixel 1 takes 44320 to 44541. The final pixel runs to last, so
                // rounding cannot drop the tail.
                int b = x == width - 1 ? last : static_cast<int>(std::floor(s * rate + (x + 1) * perPixel));
                a = std::clamp(a, first, last);
                b = std::clamp(b, a, last);
                // The audio ends before the view does, so the envelope stays shorter than the
                // width.
                if (a == last)
                    break;
                const float peak = cleared ? 0.0f : peaks.signedPeak(samples, length, a, b);
                addPoint(points, static_cast<float>(x), peak * half * verticalScale);
            }
        }
        else if (first < last)
        {
            points.reserve(static_cast<std::size_t>(last - first));
            for (int j = first; j < last; ++j)
            {
                // At 1000 Hz, with 0.01 s shown across 100 pixels from time 0, sample 3 lands at x
                // 30. When the view starts between two samples, the first point may fall left of
                // the area, so the line enters from the edge.
                const auto x = static_cast<float>(std::round((j / rate - s) * width / span));
                const float sample = cleared ? 0.0f : samples[j];
                addPoint(points, x, sample * half * verticalScale);
            }
        }
    }
    envelopes[static_cast<std::size_t>(channel)].swap(points);
}

void WaveformRenderer::computeEnvelopes(int width, int height, double viewStart, double span, double verticalScale)
{
    // Set before the points are computed, because addPoint places them around it.
    centreY = height * 0.5;
    for (auto& points : envelopes)
        points.clear();
    ++envelopeComputations;
    // Holding the lock for the whole method keeps the samples alive while they are read. When the
    // buffer is gone the envelopes stay empty, and currentImage still marks them valid for that
    // view.
    const auto audio = buffer.lock();
    if (audio == nullptr)
        return;
    const int n = std::min(audio->getNumChannels(), 2);
    for (int c = 0; c < n; ++c)
        computeChannelEnvelope(*audio, c, width, height, viewStart, span, verticalScale);
}

WaveformRenderer::StyleImage& WaveformRenderer::currentImage(juce::Graphics& g, juce::Rectangle<int> area,
                                                             int styleIndex, double viewStart, double span,
                                                             double verticalScale)
{
    const auto audio = buffer.lock();
    const int n = audio != nullptr ? std::min(audio->getNumChannels(), 2) : 0;
    const float scale = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto index = static_cast<std::size_t>(styleIndex);
    const WaveformStyle style = styles[index].value_or(WaveformStyle{});
    // The channel count is part of the key, so a buffer that has gone away changes it to 0 and
    // forces an empty redraw even when the view is the same.
    const ViewKey key{area.getWidth(), area.getHeight(), n, scale, viewStart, span, verticalScale};

    if (!envelopeValid || envelopeKey != key)
    {
        computeEnvelopes(key.width, key.height, viewStart, span, verticalScale);
        envelopeKey = key;
        envelopeValid = true;
        // The mask is drawn from the envelopes, so it goes stale with them. The style images are
        // not marked here, as they carry their own key; one made for an earlier view can be reused
        // if that view returns.
        maskValid = false;
    }

    auto& slot = imageSlots[index];
    if (!slot.valid || slot.key != key || slot.style != style)
        renderSlot(slot, style, key, span);
    return slot;
}

void WaveformRenderer::draw(juce::Graphics& g, juce::Rectangle<int> area, int styleIndex, double viewStart, double span,
                            double verticalScale)
{
    if (area.getWidth() < 1 || area.getHeight() < 1 || !g.clipRegionIntersects(area))
        return;

    const auto& slot = currentImage(g, area, styleIndex, viewStart, span, verticalScale);
    const juce::Graphics::ScopedSaveState state(g);
    // The graphics state's current opacity would otherwise apply to the image.
    g.setOpacity(1.0f);
    if (slot.image.getWidth() == area.getWidth() && slot.image.getHeight() == area.getHeight())
    {
        // One image pixel per pixel: blit only the part inside the clip, which spares
        // the renderer clipping the whole image against it.
        const auto visible = g.getClipBounds().getIntersection(area);
        if (!visible.isEmpty())
            g.drawImageAt(slot.image.getClippedImage(visible - area.getPosition()), visible.getX(), visible.getY());
        return;
    }
    // At other display scales the image has more pixels than the area, rounded up to whole ones. A
    // width of 101 at scale 1.5 gives 152 pixels, drawn back at 101/152.
    g.drawImageTransformed(slot.image,
                           juce::AffineTransform::scale(static_cast<float>(area.getWidth()) / slot.image.getWidth(),
                                                        static_cast<float>(area.getHeight()) / slot.image.getHeight())
                               .translated(static_cast<float>(area.getX()), static_cast<float>(area.getY())),
                           false);
}

// Paints style 1 inside styleOneAreas and style 0 in the rest of the clip. The areas and the clip
// use the same coordinates as area, and the areas may overlap.
void WaveformRenderer::drawStyles(juce::Graphics& g, juce::Rectangle<int> area, juce::Rectangle<int> clip,
                                  const juce::RectangleList<int>& styleOneAreas, double viewStart, double span,
                                  double verticalScale)
{
    clip = clip.getIntersection(area);
    if (clip.isEmpty() || !g.clipRegionIntersects(clip))
        return;
    // A clip that shows one style alone needs neither the other style's image nor
    // the composite: on a first paint each costs a new image and a tint.
    juce::RectangleList<int> styleOneInClip(styleOneAreas);
    styleOneInClip.clipTo(clip);
    const bool onlyZero = styleOneInClip.isEmpty();
    if (onlyZero || styleOneInClip.containsRectangle(clip))
    {
        const juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(clip);
        draw(g, area, onlyZero ? 0 : 1, viewStart, span, verticalScale);
        return;
    }
    const auto& zero = currentImage(g, area, 0, viewStart, span, verticalScale);
    // The view is the same as for style 0, so the envelopes are not recomputed and the first
    // reference still refers to a current image.
    const auto& one = currentImage(g, area, 1, viewStart, span, verticalScale);
    const auto oneToOne = [&](const juce::Image& image)
    { return image.getWidth() == area.getWidth() && image.getHeight() == area.getHeight(); };

    if (!oneToOne(zero.image) || !oneToOne(one.image) || zero.image.getFormat() != one.image.getFormat())
    {
        // Each rectangle is blitted on its own: a clip of many rectangles makes every
        // image blit rebuild it.
        juce::RectangleList<int> styleZeroAreas(clip);
        styleZeroAreas.subtract(styleOneAreas);
        auto drawEach = [&](const juce::RectangleList<int>& areas, int style)
        {
            for (const auto& part : areas)
            {
                const juce::Graphics::ScopedSaveState state(g);
                g.reduceClipRegion(part);
                draw(g, area, style, viewStart, span, verticalScale);
            }
        };
        drawEach(styleZeroAreas, 0);
        drawEach(styleOneInClip, 1);
        return;
    }

    // One blit of an image holding each style's own pixels where it shows blends the
    // same pixels as a blit per area, without the cost of hundreds of small blits.
    if (!composite.isValid() || composite.getBounds() != zero.image.getBounds() ||
        composite.getFormat() != zero.image.getFormat())
        composite = juce::Image(zero.image.getFormat(), area.getWidth(), area.getHeight(), false);
    // The image is taken by value, which copies a handle and not the pixels. Areas arrive in the
    // caller's coordinates and are shifted to start at the image's origin.
    auto copy = [&](juce::Image from, juce::Rectangle<int> part)
    {
        part = part.getIntersection(clip) - area.getPosition();
        if (part.isEmpty())
            return;
        const juce::Image::BitmapData source(from, part.getX(), part.getY(), part.getWidth(), part.getHeight(),
                                             juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData target(composite, part.getX(), part.getY(), part.getWidth(), part.getHeight(),
                                       juce::Image::BitmapData::writeOnly);
        // The formats were checked to be equal, so one byte count fits both images. Rows are
        // copied one at a time because the line strides may differ.
        const auto bytes = static_cast<std::size_t>(part.getWidth() * source.pixelStride);
        for (int y = 0; y < part.getHeight(); ++y)
            std::memcpy(target.getLinePointer(y), source.getLinePointer(y), bytes);
    };
    // Style 0 goes over the whole clip first and style 1 overwrites its areas, so the order
    // matters.
    copy(zero.image, clip);
    for (const auto& part : styleOneAreas)
        copy(one.image, part);

    const juce::Graphics::ScopedSaveState state(g);
    g.setOpacity(1.0f);
    g.reduceClipRegion(clip);
    // Taken after the clip is reduced, so it lies within the pixels just copied.
    const auto visible = g.getClipBounds();
    if (!visible.isEmpty())
        g.drawImageAt(composite.getClippedImage(visible - area.getPosition()), visible.getX(), visible.getY());
}

namespace
{
// The image at the size, reused when it has it; cleared unless the caller
// overwrites every pixel.
void prepareImage(juce::Image& image, int width, int height, bool clear)
{
    if (image.isValid() && image.getWidth() == width && image.getHeight() == height)
    {
        if (clear)
            image.clear(image.getBounds());
        return;
    }
    image = juce::Image(juce::Image::ARGB, width, height, clear);
}
} // namespace

// Renders one style's image at physical pixel size. It relies on the envelopes already matching
// the key, which currentImage sees to.
void WaveformRenderer::renderSlot(StyleImage& slot, const WaveformStyle& style, const ViewKey& key, double span)
{
    const int pw = static_cast<int>(std::ceil(key.pixelScale * key.width));
    const int ph = static_cast<int>(std::ceil(key.pixelScale * key.height));
    const auto area = juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(key.width), static_cast<float>(key.height));
    // A mask pixel records how much of each channel's colour it holds, which can stand for any
    // pair of opaque colours but not for translucent ones, where the lower channel would show
    // through. The width test limits the mask to views with at least one sample per pixel.
    const bool usesMask = style.leftColour.isOpaque() && style.rightColour.isOpaque() && key.width <= sampleRate * span;

    // The tint writes each pixel of the image, so clearing is needed only when the wave is drawn
    // straight onto it.
    prepareImage(slot.image, pw, ph, !usesMask);
    if (usesMask)
    {
        if (!maskValid)
        {
            // The mask is reused between views and must be emptied, since the wave is blended onto
            // what is there.
            prepareImage(mask, pw, ph, true);
            juce::Graphics mg(mask);
            mg.addTransform(juce::AffineTransform::scale(key.pixelScale));
            drawWave(mg, area, juce::Colour(0xffff0000), juce::Colour(0xff00ff00), span, &mask);
            maskValid = true;
        }
        tintFromMask(slot.image, style);
    }
    else
    {
        juce::Graphics sg(slot.image);
        sg.addTransform(juce::AffineTransform::scale(key.pixelScale));
        drawWave(sg, area, style.leftColour, style.rightColour, span, &slot.image);
    }

    // Comes after the tint, which would overwrite the overlay. The badge and line colours differ
    // per style, so they cannot be part of the shared mask.
    drawOverlay(slot.image, style, key);
    slot.key = key;
    slot.style = style;
    slot.valid = true;
}

// Turns the mask's red share into the left colour and its green share into the right one, keeping
// the alpha. Both images must have the same size and hold ARGB pixels, as the lines are read as
// PixelARGB.
void WaveformRenderer::tintFromMask(juce::Image& target, const WaveformStyle& style) const
{
    const juce::Image::BitmapData source(mask, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData destination(target, juce::Image::BitmapData::writeOnly);
    const auto left = style.leftColour.getPixelARGB();
    const auto right = style.rightColour.getPixelARGB();
    // Adding 127 rounds to the nearest value: red 128 with a left byte of 200 gives 25727 / 255,
    // which is 100. The result is capped at the alpha because a premultiplied component may not
    // exceed it.
    auto mix = [](juce::uint32 r, juce::uint32 g, juce::uint32 leftByte, juce::uint32 rightByte, juce::uint32 a)
    { return static_cast<juce::uint8>(std::min((r * leftByte + g * rightByte + 127) / 255, a)); };

    // The tint is a function of the mask pixel alone, and the mask is mostly runs of
    // one pixel (empty, or a channel's solid colour): a pixel like the one before it
    // takes the result before it.
    juce::uint32 lastIn = 0;
    juce::PixelARGB lastOut(0, 0, 0, 0);
    for (int y = 0; y < source.height; ++y)
    {
        const auto* in = reinterpret_cast<const juce::PixelARGB*>(source.getLinePointer(y));
        auto* out = reinterpret_cast<juce::PixelARGB*>(destination.getLinePointer(y));
        for (int x = 0; x < source.width; ++x)
        {
            const juce::uint32 pixel = in[x].getNativeARGB();
            if (pixel != lastIn)
            {
                const juce::uint32 a = in[x].getAlpha();
                const juce::uint32 r = in[x].getRed();
                const juce::uint32 g = in[x].getGreen();
                lastOut.setARGB(static_cast<juce::uint8>(a), mix(r, g, left.getRed(), right.getRed(), a),
                                mix(r, g, left.getGreen(), right.getGreen(), a),
                                mix(r, g, left.getBlue(), right.getBlue(), a));
                lastIn = pixel;
            }
            out[x] = lastOut;
        }
    }
}

// Works in unscaled units under the scale transform, so the sizes below hold at any display scale.
void WaveformRenderer::drawOverlay(juce::Image& target, const WaveformStyle& style, const ViewKey& key) const
{
    juce::Graphics g(target);
    g.addTransform(juce::AffineTransform::scale(key.pixelScale));
    const int width = key.width;
    const int height = key.height;

    // The badge spans 61 units and ends 4 short of the right edge; at the minimum width of 70 it
    // covers x 5 to 66.
    if (width >= 70 && key.channels == 2 && height >= 30)
    {
        g.setColour(style.badgeColour);
        g.fillRect(width - 65, 3, 61, 16);
        g.setColour(style.leftColour);
        g.fillRect(width - 61, 10, 11, 3);
        g.setFont(style.font);
        g.setColour(style.textColour);
        g.drawText("L", width - 47, 3, 10, 16, juce::Justification::centred, false);
        g.setColour(style.rightColour);
        g.fillRect(width - 32, 10, 11, 3);
        g.setColour(style.textColour);
        g.drawText("R", width - 18, 3, 10, 16, juce::Justification::centred, false);
    }

    // Drawn last, so the centre line lies over the wave, and over the badge too in a low row: at
    // height 30 it is at y 15, within the badge's 3 to 19.
    g.setColour(style.lineColour);
    g.fillRect(0, height / 2, width, 1);
    g.drawRect(0, 0, width, height, 1);
}

// Draws the envelopes as a plain line below 100 samples per unit, and as mirrored bars with
// outlines from there on. When target is given it must be the image g draws into, since some
// pixels are written to it directly.
void WaveformRenderer::drawWave(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c0, juce::Colour c1,
                                double span, juce::Image* target)
{
    const juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(area.getSmallestIntegerContainer());
    g.setOrigin(area.getPosition().toInt());
    centreY = area.getHeight() * 0.5;
    const auto centre = static_cast<float>(centreY);
    const double perPixel = area.getWidth() > 0 ? span * sampleRate / area.getWidth() : 0.0;
    // The count serves as an index range below. That works because both channels share one sample
    // range, so channel 1 has points only when channel 0 has them too.
    const int n = static_cast<int>(
        std::count_if(envelopes.begin(), envelopes.end(), [](const auto& points) { return !points.empty(); }));
    const juce::PathStrokeType stroke(1.5f);

    auto drawDots = [&](const std::vector<juce::Point<float>>& points)
    {
        // Dots appear once samples are at least 4 units apart, or when there is a single point,
        // which a line cannot show.
        if (!((perPixel > 0.0 && perPixel <= 0.25) || points.size() == 1))
            return;
        for (const auto& point : points)
            g.fillEllipse(point.x - 2.5f, point.y - 2.5f, 5.0f, 5.0f);
    };

    if (perPixel < 100.0)
    {
        // Runs backwards so that channel 0 is painted last and lies on top.
        for (int c = n - 1; c >= 0; --c)
        {
            const auto& points = envelopes[static_cast<std::size_t>(c)];
            g.setColour(c == 0 ? c0 : c1);
            if (points.size() > 1)
            {
                juce::Path line;
                line.preallocateSpace(static_cast<int>(points.size()) * 3 + 3);
                line.startNewSubPath(points.front());
                for (std::size_t i = 1; i < points.size(); ++i)
                    line.lineTo(points[i]);
                g.strokePath(line, stroke);
            }
            drawDots(points);
        }
        return;
    }

    // The mirrored envelope: 1.5-pixel bars, then an outline along each edge. At one
    // pixel per unit the bars are written straight into the target's pixels, which
    // gives the pixels of the framework's fill without its edge table: with thousands
    // of edges on every line, that takes megabytes of fresh memory per fill.
    const juce::Rectangle<int> row(static_cast<int>(std::ceil(area.getWidth())),
                                   static_cast<int>(std::ceil(area.getHeight())));
    const bool oneToOne = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    const bool direct = oneToOne && target != nullptr && area.getPosition().isOrigin() && !barsThroughFramework;
    std::optional<juce::Image::BitmapData> pixels;
    if (direct)
        pixels.emplace(*target, juce::Image::BitmapData::readWrite);
    juce::RectangleList<float> bars;
    for (int c = n - 1; c >= 0; --c)
    {
        const auto& points = envelopes[static_cast<std::size_t>(c)];
        const auto colour = c == 0 ? c0 : c1;
        g.setColour(colour);
        bars.clear();
        for (const auto& point : points)
        {
            // With the centre at 50, a point at y 20 gives d = 30 and a bar from 20 to 80. A point
            // on the centre has no height and is left out.
            const float d = std::abs(point.y - centre);
            if (d != 0.0f)
                bars.addWithoutMerging({point.x - 0.75f, centre - d, 1.5f, 2.0f * d});
        }
        // When the direct fill is not possible or returns false, the same bars go through the
        // framework, limited to the same row.
        if (!pixels.has_value() ||
            !barFill.fill(*pixels, g.getClipBounds().getIntersection(row), bars, colour.getPixelARGB()))
        {
            const juce::Graphics::ScopedSaveState rowState(g);
            if (g.reduceClipRegion(row))
                g.fillRectList(bars);
        }
        drawDots(points);
    }
    // Releases the pixel access before drawOutlines opens its own on the same image.
    pixels.reset();
    drawOutlines(g, n, centre, c0, c1, oneToOne && area.getPosition().isOrigin() ? target : nullptr);
}

namespace
{
// Blends the stroke, 1.5 pixels wide, of an outline with a point on every pixel
// boundary (y[i] at x0 + i) straight into the pixels. A segment crosses one pixel
// column, where its stroke is close to the span from its higher end less 0.75 to its
// lower end plus 0.75. A steep segment's stroke, about 1.5 pixels across, also
// reaches into the column on either side along the part of the rise nearest that
// end. A column takes the most of its own span and its neighbours' reach, which
// stands for the union a stroke covers; rows its own span covers whole are filled
// without looking at the reach.
void blendOutline(juce::Image::BitmapData& pixels, const std::vector<float>& y, int x0, juce::PixelARGB colour,
                  std::vector<float>& column)
{
    const int segments = static_cast<int>(y.size()) - 1;
    const bool opaque = colour.getAlpha() == 0xff;
    int wholeFrom = 0; // the column's rows covered whole, [wholeFrom, wholeTo)
    int wholeTo = 0;
    int from = 0; // the column's rows with some coverage, [from, to)
    int to = 0;
    // Coverage over top to bottom, with level(row centre) along it.
    auto addRows = [&](float top, float bottom, auto&& level)
    {
        const int first = std::max(static_cast<int>(std::floor(top)), 0);
        const int last = std::min(static_cast<int>(std::ceil(bottom)), pixels.height);
        if (first >= last)
            return;
        from = std::min(from, first);
        to = std::max(to, last);
        for (int r = first; r < last; ++r)
        {
            // Jumps over the whole rows. Besides saving work this is required: the drawing loop
            // does not reset the coverage of those rows, so a value written there would leak into
            // a later column.
            if (r >= wholeFrom && r < wholeTo)
                r = wholeTo;
            if (r >= last)
                break;
            const float overlap = std::min(bottom, r + 1.0f) - std::max(top, static_cast<float>(r));
            auto& coverage = column[static_cast<std::size_t>(r)];
            coverage = std::max(coverage, overlap * level(r + 0.5f));
        }
    };
    // The reach of segment i into the column before it (side -1) or after it (+1).
    auto addReach = [&](int i, int side)
    {
        const float a = y[static_cast<std::size_t>(i)];
        const float b = y[static_cast<std::size_t>(i) + 1];
        const float rise = b - a;
        if (std::abs(rise) <= 1.0f)
            return;
        // Half the stroke's width measured horizontally along the sloped segment. A rise of 4
        // gives about 0.77, so a quarter of the way along, the stroke covers about 0.52 of the
        // column before it.
        const float half = 0.75f * std::sqrt(1.0f + 1.0f / (rise * rise));
        // Along the rise, t runs from 0 at a to 1 at b.
        const float tFrom = side < 0 ? 0.0f : std::max(1.0f - half, 0.0f);
        const float tTo = side < 0 ? std::min(half, 1.0f) : 1.0f;
        addRows(std::min(a + tFrom * rise, a + tTo * rise), std::max(a + tFrom * rise, a + tTo * rise),
                [&](float centre)
                {
                    const float t = (centre - a) / rise;
                    return std::clamp(side < 0 ? half - t : t + half - 1.0f, 0.0f, 1.0f);
                });
    };

    // Starts one column early and ends one late, because the first and last segments can reach
    // past the outline's ends.
    for (int x = std::max(x0 - 1, 0); x <= x0 + segments && x < pixels.width; ++x)
    {
        const int i = x - x0; // the segment crossing this column, when there is one
        // Starts as an empty range that addRows widens. It stays empty when nothing touches this
        // column, and the drawing loop then does not run.
        from = pixels.height;
        to = 0;
        wholeFrom = wholeTo = 0;
        if (i >= 0 && i < segments)
        {
            const float a = y[static_cast<std::size_t>(i)];
            const float b = y[static_cast<std::size_t>(i) + 1];
            const float top = std::min(a, b) - 0.75f;
            const float bottom = std::max(a, b) + 0.75f;
            wholeFrom = std::clamp(static_cast<int>(std::ceil(top)), 0, pixels.height);
            // Kept from falling below wholeFrom, as a span 1.5 high can miss covering a row whole:
            // 9.3 to 10.8 rounds inwards to 10 and 10.
            wholeTo = std::clamp(static_cast<int>(std::floor(bottom)), wholeFrom, pixels.height);
            // The whole rows have to be entered here, since addRows does not mark them when a span
            // has no partial rows of its own inside the image.
            if (wholeTo > wholeFrom)
            {
                from = wholeFrom;
                to = wholeTo;
            }
            addRows(top, bottom, [](float) { return 1.0f; });
        }
        // Segment i - 1 reaches forwards into this column and segment i + 1 backwards. Both follow
        // the column's own span, so its whole rows are already known.
        if (i - 1 >= 0 && i - 1 < segments)
            addReach(i - 1, 1);
        if (i + 1 >= 0 && i + 1 < segments)
            addReach(i + 1, -1);

        for (int r = from; r < to; ++r)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, r));
            if (r >= wholeFrom && r < wholeTo)
            {
                if (opaque)
                    pixel->set(colour);
                else
                    pixel->blend(colour);
                continue;
            }
            auto& coverage = column[static_cast<std::size_t>(r)];
            // Scales coverage to 0 to 255 with rounding, so 0.55 becomes 140.
            const auto level = static_cast<juce::uint32>(coverage * 255.0f + 0.5f);
            if (level > 0)
                pixel->blend(colour, level);
            // Zeroed for the next column, which takes the maximum with what it finds.
            coverage = 0.0f;
        }
    }
}
} // namespace

void WaveformRenderer::drawOutlines(juce::Graphics& g, int channels, float centre, juce::Colour c0, juce::Colour c1,
                                    juce::Image* target) const
{
    // Mirrors a point to the chosen side of the centre: with the centre at 50, y 70 gives 30 for
    // side -1 and 70 for side 1.
    auto edge = [centre](const juce::Point<float>& point, float side)
    { return centre + side * std::abs(point.y - centre); };
    // blendOutline works out a column from a point's index, so the points must be exactly one
    // pixel apart.
    auto unitSteps = [](const std::vector<juce::Point<float>>& points)
    {
        return std::adjacent_find(points.begin(), points.end(),
                                  [](const auto& a, const auto& b) { return b.x - a.x != 1.0f; }) == points.end();
    };
    // The pixels are handled as PixelARGB, hence the format test. One channel with uneven steps
    // sends both through the path drawing.
    bool direct = target != nullptr && target->getFormat() == juce::Image::ARGB && !outlinesAsPaths;
    for (int c = 0; c < channels && direct; ++c)
        direct = unitSteps(envelopes[static_cast<std::size_t>(c)]);

    // A path holding only its start point counts as empty and strokes nothing.
    if (!direct)
    {
        for (int c = channels - 1; c >= 0; --c)
        {
            const auto& points = envelopes[static_cast<std::size_t>(c)];
            if (points.size() < 2)
                continue;
            g.setColour(c == 0 ? c0 : c1);
            for (const float side : {-1.0f, 1.0f})
            {
                juce::Path outline;
                outline.preallocateSpace(static_cast<int>(points.size()) * 3 + 3);
                outline.startNewSubPath(points.front().x, edge(points.front(), side));
                for (std::size_t i = 1; i < points.size(); ++i)
                    outline.lineTo(points[i].x, edge(points[i], side));
                g.strokePath(outline, juce::PathStrokeType(1.5f));
            }
        }
        return;
    }

    // Stroking a path with a point per pixel, at every view change, added about a
    // third to a workspace's first paint; the stroke's pixels are blended here
    // directly, at under half that cost.
    juce::Image::BitmapData pixels(*target, juce::Image::BitmapData::readWrite);
    // Shared by the outlines below, as blendOutline hands it back zeroed.
    std::vector<float> column(static_cast<std::size_t>(pixels.height), 0.0f);
    std::vector<float> y;
    for (int c = channels - 1; c >= 0; --c)
    {
        const auto& points = envelopes[static_cast<std::size_t>(c)];
        if (points.size() < 2)
            continue;
        const auto colour = (c == 0 ? c0 : c1).getPixelARGB();
        for (const float side : {-1.0f, 1.0f})
        {
            y.clear();
            for (const auto& point : points)
                y.push_back(edge(point, side));
            blendOutline(pixels, y, static_cast<int>(points.front().x), colour, column);
        }
    }
}
