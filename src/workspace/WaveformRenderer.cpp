#include "workspace/WaveformRenderer.h"

#include <algorithm>
#include <cstring>
#include <cmath>

bool WaveformStyle::operator==(const WaveformStyle& other) const
{
    return leftColour == other.leftColour && rightColour == other.rightColour && lineColour == other.lineColour &&
           badgeColour == other.badgeColour && textColour == other.textColour && font == other.font;
}

void WaveformRenderer::setStyle(int index, const WaveformStyle& style)
{
    styles[static_cast<std::size_t>(index)] = style;
}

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

void WaveformRenderer::addPoint(std::vector<juce::Point<float>>& points, float x, double value) const
{
    const double limit = 0.8 * centreY;
    points.emplace_back(x, static_cast<float>(centreY - std::clamp(value, -limit, limit)));
}

void WaveformRenderer::computeChannelEnvelope(const juce::AudioBuffer<float>& audio, int channel, int width, int height,
                                              double viewStart, double span, double verticalScale)
{
    std::vector<juce::Point<float>> points;
    const int length = std::min(sampleCount, audio.getNumSamples());
    if (span > 0.0 && width > 0 && sampleRate > 0.0 && length > 0 && channel < audio.getNumChannels())
    {
        const double rate = sampleRate;
        const double s = std::max(viewStart, 0.0);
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
                int b = x == width - 1 ? last : static_cast<int>(std::floor(s * rate + (x + 1) * perPixel));
                a = std::clamp(a, first, last);
                b = std::clamp(b, a, last);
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
    centreY = height * 0.5;
    for (auto& points : envelopes)
        points.clear();
    ++envelopeComputations;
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
    const ViewKey key{area.getWidth(), area.getHeight(), n, scale, viewStart, span, verticalScale};

    if (!envelopeValid || envelopeKey != key)
    {
        computeEnvelopes(key.width, key.height, viewStart, span, verticalScale);
        envelopeKey = key;
        envelopeValid = true;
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
    g.drawImageTransformed(slot.image,
                           juce::AffineTransform::scale(static_cast<float>(area.getWidth()) / slot.image.getWidth(),
                                                        static_cast<float>(area.getHeight()) / slot.image.getHeight())
                               .translated(static_cast<float>(area.getX()), static_cast<float>(area.getY())),
                           false);
}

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
    auto copy = [&](juce::Image from, juce::Rectangle<int> part)
    {
        part = part.getIntersection(clip) - area.getPosition();
        if (part.isEmpty())
            return;
        const juce::Image::BitmapData source(from, part.getX(), part.getY(), part.getWidth(), part.getHeight(),
                                             juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData target(composite, part.getX(), part.getY(), part.getWidth(), part.getHeight(),
                                       juce::Image::BitmapData::writeOnly);
        const auto bytes = static_cast<std::size_t>(part.getWidth() * source.pixelStride);
        for (int y = 0; y < part.getHeight(); ++y)
            std::memcpy(target.getLinePointer(y), source.getLinePointer(y), bytes);
    };
    copy(zero.image, clip);
    for (const auto& part : styleOneAreas)
        copy(one.image, part);

    const juce::Graphics::ScopedSaveState state(g);
    g.setOpacity(1.0f);
    g.reduceClipRegion(clip);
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

void WaveformRenderer::renderSlot(StyleImage& slot, const WaveformStyle& style, const ViewKey& key, double span)
{
    const int pw = static_cast<int>(std::ceil(key.pixelScale * key.width));
    const int ph = static_cast<int>(std::ceil(key.pixelScale * key.height));
    const auto area = juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(key.width), static_cast<float>(key.height));
    const bool usesMask = style.leftColour.isOpaque() && style.rightColour.isOpaque() && key.width <= sampleRate * span;

    prepareImage(slot.image, pw, ph, !usesMask);
    if (usesMask)
    {
        if (!maskValid)
        {
            prepareImage(mask, pw, ph, true);
            juce::Graphics mg(mask);
            mg.addTransform(juce::AffineTransform::scale(key.pixelScale));
            drawWave(mg, area, juce::Colour(0xffff0000), juce::Colour(0xff00ff00), span);
            maskValid = true;
        }
        tintFromMask(slot.image, style);
    }
    else
    {
        juce::Graphics sg(slot.image);
        sg.addTransform(juce::AffineTransform::scale(key.pixelScale));
        drawWave(sg, area, style.leftColour, style.rightColour, span);
    }

    drawOverlay(slot.image, style, key);
    slot.key = key;
    slot.style = style;
    slot.valid = true;
}

void WaveformRenderer::tintFromMask(juce::Image& target, const WaveformStyle& style) const
{
    const juce::Image::BitmapData source(mask, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData destination(target, juce::Image::BitmapData::writeOnly);
    const auto left = style.leftColour.getPixelARGB();
    const auto right = style.rightColour.getPixelARGB();
    auto mix = [](juce::uint32 r, juce::uint32 g, juce::uint32 leftByte, juce::uint32 rightByte, juce::uint32 a)
    { return static_cast<juce::uint8>(std::min((r * leftByte + g * rightByte + 127) / 255, a)); };

    for (int y = 0; y < source.height; ++y)
    {
        const auto* in = reinterpret_cast<const juce::PixelARGB*>(source.getLinePointer(y));
        auto* out = reinterpret_cast<juce::PixelARGB*>(destination.getLinePointer(y));
        for (int x = 0; x < source.width; ++x)
        {
            const juce::uint32 a = in[x].getAlpha();
            const juce::uint32 r = in[x].getRed();
            const juce::uint32 g = in[x].getGreen();
            out[x].setARGB(static_cast<juce::uint8>(a), mix(r, g, left.getRed(), right.getRed(), a),
                           mix(r, g, left.getGreen(), right.getGreen(), a),
                           mix(r, g, left.getBlue(), right.getBlue(), a));
        }
    }
}

void WaveformRenderer::drawOverlay(juce::Image& target, const WaveformStyle& style, const ViewKey& key) const
{
    juce::Graphics g(target);
    g.addTransform(juce::AffineTransform::scale(key.pixelScale));
    const int width = key.width;
    const int height = key.height;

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

    g.setColour(style.lineColour);
    g.fillRect(0, height / 2, width, 1);
    g.drawRect(0, 0, width, height, 1);
}

void WaveformRenderer::drawWave(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c0, juce::Colour c1,
                                double span)
{
    const juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(area.getSmallestIntegerContainer());
    g.setOrigin(area.getPosition().toInt());
    centreY = area.getHeight() * 0.5;
    const auto centre = static_cast<float>(centreY);
    const double perPixel = area.getWidth() > 0 ? span * sampleRate / area.getWidth() : 0.0;
    const int n = static_cast<int>(
        std::count_if(envelopes.begin(), envelopes.end(), [](const auto& points) { return !points.empty(); }));
    const juce::PathStrokeType stroke(1.5f);

    auto drawDots = [&](const std::vector<juce::Point<float>>& points)
    {
        if (!((perPixel > 0.0 && perPixel <= 0.25) || points.size() == 1))
            return;
        for (const auto& point : points)
            g.fillEllipse(point.x - 2.5f, point.y - 2.5f, 5.0f, 5.0f);
    };

    if (perPixel < 100.0)
    {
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

    // The mirrored envelope as bars alone. Stroking an outline along both of its
    // edges as well (a point per pixel, rasterised at every view change) was
    // measured at a third more for the first paint of a workspace of long takes, for
    // a 0.75-pixel difference at the edges; the frame's centre line marks silence.
    // At one pixel per unit the bars are filled in column bands, each clipped to
    // itself and holding every bar that reaches into it, so the pixels are those of
    // one fill of the row; but the rasteriser's table for a band is kilobytes where
    // a whole row's, with thousands of edges on every line, takes megabytes of fresh
    // memory. A scaled context fills rectangles as a path, whose clipped edges round
    // differently, so it fills the row at once.
    const int width = static_cast<int>(std::ceil(area.getWidth()));
    const int height = static_cast<int>(std::ceil(area.getHeight()));
    const bool oneToOne = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    const int band = bandWidth > 0 && oneToOne ? bandWidth : std::max(width, 1);
    for (int c = n - 1; c >= 0; --c)
    {
        const auto& points = envelopes[static_cast<std::size_t>(c)];
        g.setColour(c == 0 ? c0 : c1);
        // A bar reaches 0.75 pixels beside its point; the points go left to right.
        const auto* next = points.data();
        const auto* end = points.data() + points.size();
        for (int from = 0; from < width; from += band)
        {
            const int to = std::min(from + band, width);
            while (next != end && next->x < static_cast<float>(from) - 1.0f)
                ++next;
            juce::RectangleList<float> bars;
            for (const auto* point = next; point != end && point->x < static_cast<float>(to) + 1.0f; ++point)
            {
                const float d = std::abs(point->y - centre);
                if (d != 0.0f)
                    bars.addWithoutMerging({point->x - 0.75f, centre - d, 1.5f, 2.0f * d});
            }
            const juce::Graphics::ScopedSaveState bandState(g);
            if (g.reduceClipRegion(from, 0, to - from, height))
                g.fillRectList(bars);
        }
        drawDots(points);
    }
}
