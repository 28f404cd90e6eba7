/*
 * Draws hit groups as columns between level boundaries and lets the user drag those boundaries.
 * samplesStatsUpdated takes in new statistics and fills groupBars and dbRanges, which hold one
 * entry per group and must change together. Painting and hit-testing go from decibels to pixels
 * through levelOf and xOf; the mouse goes back through levelFromX and dbOf. Edits reach the
 * listener as a full list of ranges, and resetRanges rebuilds the automatic ones from stats.
 */
#include "workspace/ChartComponent.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "workspace/VelocityColours.h"

ChartComponent::ChartComponent()
{
    setWantsKeyboardFocus(true);
    resetButton.setTooltip("Reset chart ranges");
    resetButton.setEnabled(false);
    resetButton.onClick = [this] { resetRanges(); };
    addAndMakeVisible(resetButton);
    selectionLabel.setInterceptsMouseClicks(false, false);
    selectionLabel.setJustificationType(juce::Justification::centredLeft);
    selectionLabel.setBorderSize({});
    selectionLabel.setFont(StudioControls::monoFont(16.0f));
    selectionLabel.setColour(juce::Label::textColourId, StudioPalette::textSecondary);
    addAndMakeVisible(selectionLabel);
    updateSelectionLabel();
}

ChartComponent::~ChartComponent() = default;

// 0 dB gives 127, -12 dB about 63.7 and -40 dB 12.7. Anything above 0 dB stops at 127; infinities
// and NaN give 0.
float ChartComponent::levelOf(float db)
{
    if (!std::isfinite(db))
        return 0.0f;
    return std::min(127.0f, std::pow(10.0f, db / 40.0f) * 127.0f);
}

// Inverse of levelOf within -100..0 dB: 12.7 gives -40. The logarithm needs a positive level, so
// zero and below give the floor.
float ChartComponent::dbOf(float level)
{
    if (!std::isfinite(level) || level <= 0.0f)
        return -100.0f;
    return std::clamp(40.0f * std::log10(level / 127.0f), -100.0f, 0.0f);
}

// On a chart 508 pixels wide level 12.7 lies at 50.8, or at 457.2 when mirrored.
float ChartComponent::xOf(float level) const
{
    const float w = static_cast<float>(getWidth());
    const float x = level / 127.0f * w;
    return mirrored ? w - x : x;
}

float ChartComponent::upperBound(std::size_t group) const
{
    return group < dbRanges.size() ? dbRanges[group].second : groupBars[group].second;
}

// Inverse of xOf. A drag can carry x outside the component, hence the clamp; a zero width would
// mean a division by zero.
float ChartComponent::levelFromX(int x) const
{
    const int w = getWidth();
    if (w <= 0)
        return 0.0f;
    const float xs = mirrored ? static_cast<float>(w - x) : static_cast<float>(x);
    return std::clamp(127.0f * xs / static_cast<float>(w), 0.0f, 127.0f);
}

// Each range starts where the one before it ended: maxima of -30, -12 and 0 dB give (-100, -30),
// (-30, -12) and (-12, 0). This relies on stats listing the groups from quiet to loud.
void ChartComponent::buildAutomaticRanges()
{
    groupBars.clear();
    dbRanges.clear();
    if (stats == nullptr)
        return;
    float previous = -100.0f;
    for (const auto& group : *stats)
    {
        groupBars.emplace_back(group.activeMembers, group.maxDb);
        dbRanges.emplace_back(previous, group.maxDb);
        previous = group.maxDb;
    }
}

void ChartComponent::samplesStatsUpdated(const std::shared_ptr<std::vector<DrumImporter::Stat>>& newStats,
                                         const std::shared_ptr<DrumImporter::TrackList>&,
                                         const DrumImporter::DbRanges& ranges, double, double)
{
    groupBars.clear();
    dbRanges.clear();
    if (newStats == nullptr)
    {
        rangesEdited = false;
        resetButton.setEnabled(false);
        updateSelectionLabel();
        return;
    }
    stats = newStats;
    buildAutomaticRanges();
    // Ranges passed in replace the automatic ones only when there is exactly one per group; four
    // ranges for three groups are ignored, since their indices would not match.
    rangesEdited = !ranges.empty() && ranges.size() == dbRanges.size();
    if (rangesEdited)
    {
        dbRanges = ranges;
        for (std::size_t i = 0; i < ranges.size(); ++i)
            groupBars[i].second = ranges[i].second;
    }

    // Compares the group numbers in the first and last quarter of the hits, ordered by start. For
    // groups 2, 2, 1, 1, 1, 0, 0, 0 a quarter is 2 hits and the sums are 4 and 0, so the axis is
    // mirrored and the higher groups stand left. Equal sums leave it unmirrored.
    std::vector<std::pair<int, int>> hits;
    for (std::size_t g = 0; g < stats->size(); ++g)
        for (int start : (*stats)[g].members)
            hits.emplace_back(start, static_cast<int>(g));
    std::sort(hits.begin(), hits.end());
    mirrored = false;
    if (hits.size() >= 2)
    {
        const std::size_t k = std::max<std::size_t>(hits.size() / 4, 1);
        long long firstSum = 0;
        long long lastSum = 0;
        for (std::size_t i = 0; i < k; ++i)
        {
            firstSum += hits[i].second;
            lastSum += hits[hits.size() - 1 - i].second;
        }
        mirrored = firstSum > lastSum;
    }
    if (!groupBars.empty())
        selectedGroup = std::clamp(selectedGroup, 0, static_cast<int>(groupBars.size()) - 1);
    resetButton.setEnabled(rangesEdited);
    updateSelectionLabel();
    repaint();
}

// Also pulls selectedGroup back into the list, which the indexing below needs. Index 1 with a
// count of 14 reads "RR 2 / 14 HITS".
void ChartComponent::updateSelectionLabel()
{
    if (groupBars.empty())
    {
        selectionLabel.setText("NO HITS", juce::dontSendNotification);
        return;
    }
    selectedGroup = std::clamp(selectedGroup, 0, static_cast<int>(groupBars.size()) - 1);
    selectionLabel.setText(
        fmt::format("RR {} / {} HITS", selectedGroup + 1, groupBars[static_cast<std::size_t>(selectedGroup)].first),
        juce::dontSendNotification);
}

void ChartComponent::resetRanges()
{
    if (stats == nullptr)
        return;
    buildAutomaticRanges();
    hoveredBoundary = -1;
    draggedBoundary = -1;
    rangesEdited = false;
    resetButton.setEnabled(false);
    updateSelectionLabel();
    setMouseCursor(juce::MouseCursor::NormalCursor);
    // An empty list stands for no edited ranges, as it does in samplesStatsUpdated.
    if (listener != nullptr)
        listener->rangesChanged({});
    repaint();
}

int ChartComponent::boundaryAt(int x) const
{
    if (dbRanges.size() < 2)
        return -1;
    int best = -1;
    float bestDistance = 0.0f;
    // The last range is left out because no range after it shares its upper end. Boundaries at 100
    // and 106 are both 3 pixels from x = 103, and the second wins.
    for (std::size_t j = 0; j + 1 < dbRanges.size(); ++j)
    {
        const float distance = std::abs(xOf(levelOf(dbRanges[j].second)) - static_cast<float>(x));
        if (distance <= 5.0f && (best < 0 || distance <= bestDistance))
        {
            best = static_cast<int>(j);
            bestDistance = distance;
        }
    }
    return best;
}

void ChartComponent::mouseMove(const juce::MouseEvent& event)
{
    if (draggedBoundary >= 0)
        return;
    const int hit = dbRanges.size() < 2 ? -1 : boundaryAt(event.x);
    if (hit == hoveredBoundary)
        return;
    hoveredBoundary = hit;
    setMouseCursor(hit >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void ChartComponent::mouseExit(const juce::MouseEvent&)
{
    // A drag goes on outside the component, so leaving it must not drop the highlight.
    if (draggedBoundary >= 0)
        return;
    hoveredBoundary = -1;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void ChartComponent::mouseDown(const juce::MouseEvent& event)
{
    // A boundary takes precedence over the column under it; -1 tells mouseDrag that nothing is
    // held.
    draggedBoundary = boundaryAt(event.x);
    if (draggedBoundary >= 0)
    {
        hoveredBoundary = draggedBoundary;
        setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
        repaint();
        return;
    }
    if (groupBars.empty())
    {
        selectedGroup = 0;
        updateSelectionLabel();
    }
    else if (getWidth() > 0)
    {
        const float v = levelFromX(event.x);
        // The first group whose upper level reaches the click wins: with upper levels 23, 64 and
        // 127 a click at 40 picks index 1. Beyond the last upper level the last group is taken.
        int chosen = static_cast<int>(groupBars.size()) - 1;
        for (std::size_t i = 0; i < groupBars.size(); ++i)
            if (levelOf(upperBound(i)) >= v)
            {
                chosen = static_cast<int>(i);
                break;
            }
        selectedGroup = chosen;
        updateSelectionLabel();
    }
    // A group is named to the listener by the start of its first member, so one without members is
    // not reported.
    if (listener != nullptr && stats != nullptr && selectedGroup >= 0 &&
        static_cast<std::size_t>(selectedGroup) < stats->size() &&
        !(*stats)[static_cast<std::size_t>(selectedGroup)].members.empty())
        listener->groupHighlighted((*stats)[static_cast<std::size_t>(selectedGroup)].members.front());
    repaint();
}

void ChartComponent::mouseDrag(const juce::MouseEvent& event)
{
    const int a = draggedBoundary;
    if (a < 0)
        return;
    // New statistics can arrive during a drag with fewer groups, so the held index is checked
    // again.
    if (static_cast<std::size_t>(a) + 1 < dbRanges.size())
    {
        float v = levelFromX(event.x);
        const auto index = static_cast<std::size_t>(a);
        const float lo = a > 0 ? levelOf(dbRanges[index - 1].second) : 0.0f;
        const float hi = levelOf(dbRanges[index + 1].second);
        // The boundary stays half a level from its neighbours: between 23 and 64 it moves from
        // 23.5 to 63.5. If they are less than one level apart those limits would cross, which
        // std::clamp does not allow, so the plain ones apply.
        v = lo + 0.5f > hi - 0.5f ? std::clamp(v, lo, hi) : std::clamp(v, lo + 0.5f, hi - 0.5f);
        const float d = dbOf(v);
        // The boundary is stored in three places that have to agree, or the ranges would gap or
        // overlap. stats keeps the automatic values for resetRanges.
        groupBars[index].second = d;
        dbRanges[index].second = d;
        dbRanges[index + 1].first = d;
        rangesEdited = true;
        resetButton.setEnabled(true);
        if (listener != nullptr)
            listener->rangesChanged(dbRanges);
        repaint();
    }
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

void ChartComponent::mouseUp(const juce::MouseEvent& event)
{
    draggedBoundary = -1;
    // The held boundary stops at its limits while the pointer may go further, so the highlight is
    // looked up anew.
    hoveredBoundary = dbRanges.size() < 2 ? -1 : boundaryAt(event.x);
    setMouseCursor(hoveredBoundary >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

// Space is consumed even with no listener; for other keys false lets the parent try them.
bool ChartComponent::keyPressed(const juce::KeyPress& key)
{
    if (key.getTextCharacter() != ' ')
        return false;
    if (listener != nullptr)
        listener->previewRequested();
    return true;
}

// The bar area is 96 pixels high at most and shrinks as the chart gets lower: height 200 gives
// baseline 180 and top 84, height 120 gives 100 and 70. At 90 and below no area is left and paint
// stops after the title.
float ChartComponent::barsTop(int height)
{
    const float baseline = static_cast<float>(std::max(height - 20, 0));
    return baseline - std::clamp(baseline - 70.0f, 0.0f, 96.0f);
}

void ChartComponent::resized()
{
    const int w = getWidth();
    resetButton.setBounds(std::max(w, 144) - 136, 4, 128, 24);
    selectionLabel.setBounds(12, 36, std::max(w - 20, 0), 18);
}

void ChartComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(StudioPalette::windowBackground);
    drawPanelTitle(g, {0, 0, w, std::min(h, 32)}, "Round robin groups");
    if (groupBars.empty() || w <= 0)
        return;
    const float baseline = static_cast<float>(std::max(h - 20, 0));
    const float top = barsTop(h);
    const float area = baseline - top;
    if (area <= 0.0f)
        return;
    // Starting at 1 keeps the division for the bar heights defined when every group counts zero
    // hits.
    int maxCount = 1;
    for (const auto& bar : groupBars)
        maxCount = std::max(maxCount, bar.first);

    g.setColour(StudioPalette::waveformBackground);
    g.fillRect(0.0f, baseline, static_cast<float>(w), 20.0f);
    g.setFont(StudioControls::monoFont(11.0f));

    float p = 0.0f;
    for (std::size_t i = 0; i < groupBars.size(); ++i)
    {
        // p is the level where the previous column ended; taking the larger keeps a boundary out
        // of order from making a column run backwards.
        const float level = std::max(levelOf(upperBound(i)), p);
        const float x0 = xOf(std::clamp(p, 0.0f, 127.0f));
        const float x1 = xOf(std::clamp(level, 0.0f, 127.0f));
        const float cx = std::min(x0, x1);
        const float cw = std::abs(x1 - x0);
        const bool last = i + 1 == groupBars.size();
        const bool isSelected = static_cast<int>(i) == selectedGroup;
        const auto colour = velocityColour(last ? 127 : std::clamp(static_cast<int>(std::nearbyint(level)), 1, 127));
        const auto background = isSelected ? StudioPalette::hoverBackground : StudioPalette::panelBackground;
        g.setColour(background);
        g.fillRect(cx, top, cw, area);

        const float inset = std::min(cw * 0.1f, 2.0f);
        // 12 hits against a maximum of 48 fill a quarter of the area, 24 of 96 pixels.
        const float barH = std::clamp(
            static_cast<float>(std::max(groupBars[i].first, 0)) * area / static_cast<float>(maxCount), 0.0f, area);
        const float bx = cx + inset;
        const float bw = std::max(cw - 2.0f * inset, 0.0f);
        g.setColour(background.interpolatedWith(colour.interpolatedWith(StudioPalette::textSecondary, 0.35f),
                                                isSelected ? 0.26f : 0.18f));
        g.fillRect(bx, baseline - barH, bw, barH);
        g.setColour(colour);
        // A bar lower than this cap gets none; the stripe on the baseline still marks the column
        // of an empty group.
        if (barH >= 2.0f)
            g.fillRect(bx, baseline - barH, bw, 2.0f);
        g.fillRect(cx, baseline - 2.0f, cw, 2.0f);
        if (isSelected && cw > 1.0f)
        {
            g.setColour(StudioPalette::highlight);
            g.fillRect(cx, top, cw, 2.0f);
        }
        const auto caption = cw >= 70.0f ? fmt::format("RR {} / {}", i + 1, groupBars[i].first)
                                         : fmt::format("{}|{}", i + 1, groupBars[i].first);
        g.setColour(isSelected ? StudioPalette::textPrimary : StudioPalette::textMuted);
        g.drawText(caption, static_cast<int>(cx), static_cast<int>(top) - 18, static_cast<int>(cw), 16,
                   juce::Justification::centred, true);
        p = level;
    }

    g.setColour(StudioPalette::controlBorder);
    for (const auto& range : dbRanges)
    {
        const float x = xOf(levelOf(range.second));
        g.drawLine(x, top, x, static_cast<float>(h), 1.0f);
    }
    g.drawLine(0.0f, top, static_cast<float>(w), top, 1.0f);

    g.setColour(StudioPalette::textMuted);
    for (std::size_t j = 0; j + 1 < dbRanges.size(); ++j)
    {
        const auto text = juce::String(static_cast<int>(std::round(levelOf(dbRanges[j].second))));
        int boxWidth = std::min(8 * text.length() + 6, 38);
        if (boxWidth < 13)
            boxWidth = 12;
        const float xb = xOf(levelOf(dbRanges[j].second));
        // e is the next line to the right on screen. In a mirrored chart that is the boundary
        // before this one, or the chart's edge for the first.
        float e = 0.0f;
        if (mirrored)
            e = j == 0 ? static_cast<float>(w) : xOf(levelOf(dbRanges[j - 1].second));
        else
            e = xOf(levelOf(dbRanges[j + 1].second));
        // The number stands 3 pixels right of its line but has to end 3 pixels before the next:
        // with lines at 100 and 120 and a box of 22 it moves from 103 to 95. The step after keeps
        // it inside the chart.
        int left = std::min(static_cast<int>(std::round(e)) - boxWidth - 3, static_cast<int>(std::round(xb)) + 3);
        left = std::max(std::min(left, std::max(w - boxWidth, 0)), 0);
        g.drawText(text, left, static_cast<int>(baseline) + 2, boxWidth, 16, juce::Justification::centred, true);
    }

    // Drawn last so that it lies over the columns; a held boundary goes before a hovered one.
    const int b = draggedBoundary >= 0 ? draggedBoundary : hoveredBoundary;
    if (b < 0)
        return;
    const float x = static_cast<std::size_t>(b) + 1 < dbRanges.size()
                        ? xOf(levelOf(dbRanges[static_cast<std::size_t>(b)].second))
                        : -1.0f;
    g.setColour(StudioPalette::accent.withAlpha(static_cast<juce::uint8>(0x40)));
    g.drawLine(x, top, x, static_cast<float>(h), 5.0f);
    g.setColour(StudioPalette::accent);
    g.drawLine(x, top, x, static_cast<float>(h), 1.0f);
}
