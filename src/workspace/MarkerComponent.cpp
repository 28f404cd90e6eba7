/*
 * Draws a hit of a waveform row as a marker, with a tinted or hatched body, a strip of texts along
 * the bottom, a cursor line and a dashed outline while it is previewed. To keep crowded rows
 * cheap, findUncoveredMarkerAreas walks the row from front to back and stores in each full-height
 * marker the part that later ones leave visible. paintArea hands that part to the marker's and the
 * cursor's painting. Resizing discards it, so the search has to run again after a layout; until
 * then a marker paints its whole bounds.
 */
#include "workspace/MarkerComponent.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "workspace/VelocityColours.h"
#include "workspace/WaveformRules.h"

// The marker now being previewed, shared by all rows so that one flashes at a time. The timer and
// the destructor clear it, so it does not outlive its marker.
MarkerComponent* MarkerComponent::flashingMarker = nullptr;

namespace
{
constexpr int stripHeight = 22;
} // namespace

// A negative group means the hit belongs to none and gets the muted colour, whatever its velocity.
void setHitColour(MarkerComponent& marker, int group, int velocity)
{
    marker.groupIndex = group;
    marker.velocity = velocity;
    marker.colour = group < 0 ? StudioPalette::textMuted : velocityColour(velocity);
}

MarkerComponent::Cursor::Cursor(MarkerComponent& owner) : marker(&owner) {}

MarkerComponent::Cursor::~Cursor() = default;

void MarkerComponent::Cursor::paintOverChildren(juce::Graphics& g)
{
    const bool active = marker->chop != nullptr && marker->chop->active;
    g.setColour(active ? marker->colour : marker->colour.interpolatedWith(StudioPalette::waveformBackground, 0.6f));
    // A line 10 pixels thick along x = 0, of which the cursor's own 2 pixels show
    // where its marker shows.
    const auto clip = g.getClipBounds();
    // The paint area is in the marker's coordinates, so it is shifted by the cursor's position.
    // With the cursor at x = 50, an area of 0 to 80 becomes -50 to 30 here.
    const auto area = juce::Rectangle<int>(-5, clip.getY(), 10, clip.getHeight())
                          .getIntersection(getLocalBounds())
                          .getIntersection(marker->paintArea() - getPosition());
    if (!area.isEmpty())
        g.fillRect(area);
}

MarkerComponent::MarkerComponent(std::shared_ptr<Track::Chop> hit, double fade, double rate)
    : cursor(*this), colour(StudioPalette::textMuted), chop(std::move(hit)), fadeSeconds(fade), sampleRate(rate)
{
    // Both clip themselves to the uncovered area: with a thousand markers in a row,
    // the paint walk's own clipping against every later sibling costs more than
    // the painting.
    setPaintingIsUnclipped(true);
    cursor.setPaintingIsUnclipped(true);
    addAndMakeVisible(cursor);
}

MarkerComponent::~MarkerComponent()
{
    if (flashingMarker == this)
        flashingMarker = nullptr;
}

void MarkerComponent::resized()
{
    // The stored area was worked out for the old bounds and could hide pixels that now show.
    uncoveredArea.reset();
    cursor.setBounds(0, 0, 2, getHeight());
}

// No value means the cover is unknown and everything is painted; an empty rectangle means fully
// covered and nothing is painted.
juce::Rectangle<int> MarkerComponent::paintArea() const
{
    return uncoveredArea.has_value() ? uncoveredArea->getIntersection(getLocalBounds()) : getLocalBounds();
}

void MarkerComponent::timerCallback()
{
    // While the flash lasts, each tick only repaints; the outline takes its dash position and
    // strength from the elapsed time.
    if (juce::Time::getMillisecondCounterHiRes() - flashStartMs < flashDurationMs)
    {
        repaint();
        return;
    }
    // Another marker may have taken over the flash, and its pointer must stay.
    if (flashingMarker == this)
        flashingMarker = nullptr;
    stopTimer();
    if (flashing)
    {
        flashing = false;
        repaint();
    }
}

// Mixes the velocity's colour 35% towards the secondary text colour, then lays 19% of that over
// the waveform background. Selection pulls the result towards the input background, by 80% for the
// clicked marker and 60% for other selected ones.
juce::Colour MarkerComponent::fillColour() const
{
    juce::Colour fill = StudioPalette::markerNeutral;
    if (groupIndex >= 0)
    {
        const auto tinted =
            velocityColour(std::clamp(velocity, 1, 127)).interpolatedWith(StudioPalette::textSecondary, 0.35f);
        fill = StudioPalette::waveformBackground.interpolatedWith(tinted, 0.19f);
    }
    if (selected && clickedHere)
        return fill.interpolatedWith(StudioPalette::inputBackground, 0.8f);
    if (selected)
        return fill.interpolatedWith(StudioPalette::inputBackground, 0.6f);
    return fill;
}

juce::Colour MarkerComponent::stripColour() const
{
    const bool active = chop != nullptr && chop->active;
    return active ? colour : colour.interpolatedWith(StudioPalette::waveformBackground, 0.6f);
}

juce::String MarkerComponent::roundRobinText() const
{
    if (chop == nullptr || !chop->active)
        return "off";
    // Adds the plus sign by hand, as a negative number brings its own: 2 gives "rr +2", 0 gives
    // "rr 0" and -1 gives "rr -1".
    return fmt::format("rr {}{}", chop->rrShift > 0 ? "+" : "", chop->rrShift);
}

std::string MarkerComponent::labelText() const
{
    return {};
}

void MarkerComponent::paintActive(juce::Graphics& g, int w, int h) const
{
    const auto fill = fillColour();
    // The right third fades out, up to 16 pixels: a width of 30 fades over 10, a width of 90 over
    // 16. Below 12 the body is one flat colour.
    const int edge = w >= 12 ? std::min(w / 3, 16) : 0;
    g.setColour(fill);
    g.fillRect(0, 0, std::max(w - edge, 0), h);
    if (w >= 12)
    {
        g.setGradientFill(juce::ColourGradient(fill, static_cast<float>(w - edge), 0.0f,
                                               fill.interpolatedWith(StudioPalette::waveformBackground, 0.6f),
                                               static_cast<float>(w), 0.0f, false));
        g.fillRect(w - edge, 0, edge, h);
    }
    const int fade = std::min(w, fadePixels);
    if (fade > 0)
    {
        g.setColour(StudioPalette::markerLine);
        // Slopes from the top down to the strip's upper edge at the right end, reading as a
        // fade-out.
        g.drawLine(static_cast<float>(w - fade), 0.0f, static_cast<float>(w), static_cast<float>(h - stripHeight),
                   1.0f);
    }
}

namespace
{
// One period of the hatch: 1-pixel lines where x + y is a multiple of 7, which is
// what lines from (k, h) to (k + h, 0) for k = -h, -h + 7, ... draw at any height.
// Drawn once per pixel scale from lines over three periods; the middle one tiles.
const juce::Image& hatchTile(float scale)
{
    static std::map<int, juce::Image> tiles;
    // Keyed by hundredths of the scale, so 1.5 is stored under 150. References into a std::map
    // stay valid as other scales are added, so the tile can be returned by reference.
    auto& tile = tiles[juce::roundToInt(scale * 100.0f)];
    if (tile.isValid())
        return tile;

    // The period must be whole pixels for the tile to repeat without seams. A scale of 1.25 gives
    // 8.75, rounded to 9, and the lines are drawn at 9/7 to match.
    const int period = juce::roundToInt(7.0f * scale);
    juce::Image three(juce::Image::ARGB, period * 3, period * 3, true);
    {
        juce::Graphics g(three);
        g.addTransform(juce::AffineTransform::scale(static_cast<float>(period) / 7.0f));
        g.setColour(StudioPalette::markerHatch);
        juce::Path lines;
        // Each line joins points with x + y = 7m. The square needs m from 0 to 6; the extra one at
        // either end supplies the smoothed edge that spills in.
        for (int m = -1; m <= 7; ++m)
            lines.addLineSegment({static_cast<float>(7 * m - 21), 21.0f, static_cast<float>(7 * m), 0.0f}, 1.0f);
        g.fillPath(lines);
    }
    // A clipped image shares the pixels of the larger one; the copy lets that one go.
    tile = three.getClippedImage({period, period, period, period}).createCopy();
    return tile;
}
} // namespace

void MarkerComponent::paintHatch(juce::Graphics& g, int w, int h) const
{
    const float scale = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto& tile = hatchTile(scale);
    const juce::Graphics::ScopedSaveState state(g);
    // Scales the tile back to 7 units whatever its pixel size, so a 9-pixel tile still covers 7.
    g.setFillType(juce::FillType(tile, juce::AffineTransform::scale(7.0f / static_cast<float>(tile.getWidth()))));
    g.fillRect(0, 0, w, h);
}

void MarkerComponent::paint(juce::Graphics& g)
{
    if (chop == nullptr)
        return;
    const int w = getWidth();
    const int h = getHeight();
    const bool active = chop->active;
    // Smoothed edges (the fade slope, texts) come out slightly different when a clip
    // edge crosses them, so a marker drawing any clips to its bounds alone.
    const bool smoothEdges =
        (active && std::min(w, fadePixels) > 0) || w >= 40 || (showLabel && w >= 13 && !labelText().empty());
    auto area = smoothEdges ? getLocalBounds() : paintArea();
    // The cursor, painted next, covers its columns with opaque colour.
    if (!smoothEdges && cursor.isVisible() && stripColour().isOpaque() && cursor.getAlpha() >= 1.0f &&
        !cursor.isTransformed() && cursor.getY() <= area.getY() && cursor.getBottom() >= area.getBottom())
    {
        const auto covered = juce::Range<int>(cursor.getX(), cursor.getRight())
                                 .getIntersectionWith({cursor.getX() - 5, cursor.getX() + 5});
        if (covered.getStart() <= area.getX() && covered.getEnd() > area.getX())
            area.setLeft(std::min(covered.getEnd(), area.getRight()));
        else if (covered.getEnd() >= area.getRight() && covered.getStart() < area.getRight())
            area.setRight(std::max(covered.getStart(), area.getX()));
    }
    // The component paints unclipped, so this is what keeps it inside its own bounds.
    if (area.isEmpty() || !g.reduceClipRegion(area))
        return;
    if (active)
        paintActive(g, w, h);
    else
        paintHatch(g, w, h);

    const auto strip = stripColour();
    g.setColour(strip);
    if (h - stripHeight > 0)
        g.fillRect(0, 0, 1, h - stripHeight);
    if (w > 0)
        g.fillRect(0, h - stripHeight, w, stripHeight);

    // Texts depend on width: the level needs 40 pixels and the round-robin text 104, where both
    // fit side by side.
    if (w < 40 && !(showLabel && w >= 13))
        return;
    const juce::Rectangle<int> textArea(6, h - stripHeight, w - 12, stripHeight - 1);
    g.setFont(StudioControls::monoFont(16.0f));
    g.setColour(active ? StudioPalette::markerTextOnLight : StudioPalette::textMuted);
    if (w >= 40)
        g.drawText(juce::String(waveformrules::levelVelocity(chop->db)), textArea, juce::Justification::centredLeft,
                   false);
    if (w >= 104)
        g.drawText(roundRobinText(), textArea, juce::Justification::centredRight, false);

    const auto label = labelText();
    if (showLabel && !label.empty() && w >= 13)
    {
        g.setColour(active ? StudioPalette::textSecondary : StudioPalette::textDisabled);
        g.drawText(juce::String(label), 6, 4, w - 12, 20, juce::Justification::centredLeft, true);
    }
}

namespace
{
// The outline of the rectangle inset by 2, dashed 4 on and 4 off, the pattern
// starting at offset (zero or negative) along the perimeter from the top left.
juce::Path dashedOutline(float w, float h, float offset)
{
    const juce::Point<float> corners[] = {{2.0f, 2.0f}, {w - 2.0f, 2.0f}, {w - 2.0f, h - 2.0f}, {2.0f, h - 2.0f}};
    const float width = std::max(w - 4.0f, 0.0f);
    const float height = std::max(h - 4.0f, 0.0f);
    const float edges[] = {width, height, width, height};
    const float perimeter = 2.0f * (width + height);

    // Turns a distance along the perimeter into a point. For 100 by 50 the top edge is 96 long, so
    // 100 lies 4 down the right edge, at (98, 6). The last edge takes whatever rounding leaves
    // over.
    auto pointAt = [&](float u)
    {
        for (int e = 0; e < 4; ++e)
        {
            if (u <= edges[e] || e == 3)
            {
                const auto from = corners[e];
                const auto to = corners[(e + 1) % 4];
                const float t = edges[e] > 0.0f ? std::min(u / edges[e], 1.0f) : 0.0f;
                return from + (to - from) * t;
            }
            u -= edges[e];
        }
        return corners[0];
    };

    juce::Path path;
    for (float u = offset; u < perimeter; u += 8.0f)
    {
        // A negative offset cuts the first dash: starting at -3 it runs from 0 to 1, and starting
        // at -6 it is dropped.
        const float from = std::max(u, 0.0f);
        const float to = std::min(u + 4.0f, perimeter);
        if (to <= from)
            continue;
        path.startNewSubPath(pointAt(from));
        // Turn the corners the dash passes.
        float corner = 0.0f;
        for (float edge : edges)
        {
            corner += edge;
            // A dash from 94 to 98 on that 96-long top edge needs a point at 96, or it would cut
            // across the corner.
            if (corner > from && corner < to)
                path.lineTo(pointAt(corner));
        }
        path.lineTo(pointAt(to));
    }
    return path;
}
} // namespace

void MarkerComponent::paintPreviewOutline(juce::Graphics& g) const
{
    const double t = juce::Time::getMillisecondCounterHiRes() - flashStartMs;
    // Steps one unit every 80 ms and wraps after 8, the length of one dash and gap, so the
    // movement has no visible jump.
    const auto phase = static_cast<float>(static_cast<long long>(std::floor(t / 80.0)) % 8);
    const auto outline = dashedOutline(static_cast<float>(getWidth()), static_cast<float>(getHeight()), -phase);
    // The wider dark stroke below leaves a rim around the accent dashes, keeping them visible on
    // light fills.
    g.setColour(juce::Colour(0xcc000000));
    g.strokePath(outline, juce::PathStrokeType(4.0f));
    // The sine alone would swing between 0.30 and 1.0; the clamp stops the outline from dimming
    // below 0.45.
    const double strength = std::clamp(0.65 + 0.35 * std::sin(t / 90.0), 0.45, 1.0);
    g.setColour(StudioPalette::accent.withAlpha(static_cast<juce::uint8>(std::lround(255.0 * strength))));
    g.strokePath(outline, juce::PathStrokeType(2.5f));
}

void MarkerComponent::paintOverChildren(juce::Graphics& g)
{
    if (flashing && g.reduceClipRegion(getLocalBounds()))
        paintPreviewOutline(g);
}

namespace
{
// A marker whose paint covers its whole bounds with opaque colour.
bool paintsOpaquely(const MarkerComponent& marker)
{
    return marker.chop != nullptr && marker.chop->active && marker.fillColour().isOpaque() &&
           StudioPalette::waveformBackground.isOpaque() && marker.getAlpha() >= 1.0f && !marker.isTransformed() &&
           !marker.getLocalBounds().isEmpty();
}

// Disjoint, non-adjacent x ranges [start, end) of the row that later markers cover.
class CoveredRanges
{
public:
    // The smallest range holding every uncovered pixel of [from, to); empty when
    // all of it is covered.
    juce::Range<int> uncoveredPart(int from, int to) const
    {
        // Ranges do not touch, so the pixel just past one is free and a single step is enough.
        // With [10, 20) covered, asking for [5, 15) gives [5, 10), while [0, 30) comes back whole
        // with the hole inside.
        if (const auto* range = holding(from))
            from = range->first;
        if (from >= to)
            return {};
        if (const auto* range = holding(to - 1))
            to = range->second;
        return {from, to};
    }

    // Merges every range that overlaps or touches the new one, which keeps the ranges apart as
    // holding and uncoveredPart need. Adding [20, 30) to [10, 20) leaves just [10, 30).
    void add(int from, int to)
    {
        auto next = ends.lower_bound(from); // first range ending at or after from
        while (next != ends.end() && next->second <= to)
        {
            from = std::min(from, next->second);
            to = std::max(to, next->first);
            next = ends.erase(next);
        }
        ends.emplace(to, from);
    }

private:
    const std::pair<const int, int>* holding(int x) const
    {
        // Finds the first range ending after x; since ranges are disjoint, it is the only one that
        // could contain x.
        const auto range = ends.upper_bound(x);
        return range != ends.end() && range->second <= x ? &*range : nullptr;
    }

    std::map<int, int> ends; // end -> start
};
} // namespace

void findUncoveredMarkerAreas(const juce::Component& waveform)
{
    CoveredRanges covered;
    const auto& children = waveform.getChildren();
    // JUCE paints later children on top, so going backwards meets each marker after everything
    // that can cover it.
    for (auto child = children.end(); child != children.begin();)
    {
        auto* marker = dynamic_cast<MarkerComponent*>(*--child);
        if (marker == nullptr || !marker->isVisible())
            continue;
        const auto bounds = marker->getBounds();
        // Markers span the row's height; one that does not is neither covered nor
        // covering.
        if (bounds.getY() != 0 || bounds.getHeight() != waveform.getHeight())
        {
            marker->uncoveredArea.reset();
            continue;
        }
        // Asked before the marker adds itself below, or it would count as its own cover.
        const auto part = covered.uncoveredPart(bounds.getX(), bounds.getRight());
        // Moved into the marker's coordinates: one at 100 to 140 with 120 to 160 covered gets x 0
        // and width 20.
        marker->uncoveredArea = juce::Rectangle<int>(part.getStart(), 0, part.getLength(), bounds.getHeight()) -
                                juce::Point<int>(bounds.getX(), 0);
        if (paintsOpaquely(*marker))
            covered.add(bounds.getX(), bounds.getRight());
    }
}
