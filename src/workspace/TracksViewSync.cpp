// How the tracks view wires the rows together and answers their callbacks, the
// chart's and the properties panel's.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "sound/DrumImporter.h"
#include "sound/FatSamplesPlayer.h"
#include "workspace/RowHeights.h"
#include "workspace/TracksViewComponent.h"

// Gives each waveform its own row, the other waveforms, the ruler and this view as listeners, so
// with three rows each has five. It must run after every change to the row list.
void TracksViewComponent::connectTracks()
{
    std::vector<WaveformListener*> wiring;
    wiring.reserve(trackComponents.size() + 3);
    for (auto& row : trackComponents)
    {
        row->trackListeners.clear();
        auto& wave = row->waveform;
        // Listeners are removed before the reset so that viewChanged cannot reach the old ones,
        // which may include the waveform of a row already destroyed.
        wave.setListeners({});
        wave.zoom = 1.0;
        wave.viewStartSeconds = 0.0;
        wave.verticalScale = 1.0;
        wave.viewChanged();

        wiring.clear();
        wiring.push_back(row.get());
        for (auto& other : trackComponents)
            if (other != row)
                wiring.push_back(&other->waveform);
        wiring.push_back(&timeline);
        wiring.push_back(this);
        wave.setListeners(wiring);
        wave.previewPlayer = previewPlayer;
        row->trackListeners.add(this);
    }
    refreshSelectionFlags();
}

void TracksViewComponent::trackSelected(int index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < trackComponents.size())
        selectTrack(static_cast<std::size_t>(index));
}

void TracksViewComponent::trackResizeStarted(int index)
{
    // The last row is refused because there is no row below it.
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= trackComponents.size())
        return;
    resizingIndex = index;
    resizeStartHeights.clear();
    for (const auto& row : trackComponents)
        resizeStartHeights.push_back(row->getHeight());
}

// Heights are computed from those saved at the start, so offset is the whole distance dragged and
// not a step since the last call. Comparing the sizes rejects a drag whose saved heights no longer
// match the rows.
void TracksViewComponent::trackResizeDragged(int index, int offset)
{
    if (index != resizingIndex || index < 0 || resizeStartHeights.size() != trackComponents.size())
        return;
    const auto heights = dragRowHeights(resizeStartHeights, trackViewport.getHeight(), index, offset);
    bool changed = false;
    for (std::size_t i = 0; i < trackComponents.size(); ++i)
        changed = changed || trackComponents[i]->getHeight() != heights[i];
    if (!changed)
        return;
    // Pixel heights serve directly as weights, since only their proportions matter, and resized
    // then applies them.
    for (std::size_t i = 0; i < trackComponents.size(); ++i)
        trackComponents[i]->heightWeight = heights[i];
    resized();
}

void TracksViewComponent::trackResizeEnded(int index)
{
    if (index == resizingIndex)
        cancelResize();
}

void TracksViewComponent::levelChanged(float decibels)
{
    levelLabel.setText(fmt::format("LEVEL  {:.1f} dB", decibels), juce::dontSendNotification);
}

void TracksViewComponent::visibleRangeChanged(double start, double length, double total, double)
{
    auto& bar = horizontalScrollBar;
    // Written as negated comparisons so that NaN also falls back to a full-width thumb.
    if (!(length > 0.0) || !(total > 0.0))
    {
        bar.setRangeLimits(0.0, 1.0, juce::dontSendNotification);
        bar.setCurrentRange(0.0, 1.0, juce::dontSendNotification);
        return;
    }
    // A view from 2 s lasting 4 s in 8 s of audio gives limits 0-8, a thumb over 2-6 and a step of
    // 0.4. Notifications are off because scrollBarMoved would otherwise write the range back into
    // the rows.
    bar.setRangeLimits(0.0, std::max(total, 0.0), juce::dontSendNotification);
    bar.setCurrentRange(start, std::max(start + length, start) - start, juce::dontSendNotification);
    bar.setSingleStepSize(length / 10.0);
}

// Rows can differ in length, so each one limits the position itself: a start of 6 s with 4 s
// visible out of 8 s becomes 4 s.
void TracksViewComponent::scrollBarMoved(juce::ScrollBar*, double newStart)
{
    for (auto& row : trackComponents)
    {
        auto& wave = row->waveform;
        if (!wave.hasAudio())
            continue;
        if (newStart < 0.0)
            wave.viewStartSeconds = 0.0;
        else if (newStart + wave.visibleSeconds > wave.totalSeconds)
            wave.viewStartSeconds = wave.totalSeconds - wave.visibleSeconds;
        else
            wave.viewStartSeconds = newStart;
        wave.viewChanged();
    }
}

void TracksViewComponent::soundSettingsChanged(float)
{
    if (!trackComponents.empty())
        trackComponents.front()->waveform.showCalculatedHits();
}

void TracksViewComponent::groupHighlighted(int hitStart)
{
    for (auto& row : trackComponents)
        highlightGroup(row->waveform, hitStart, true);
}

void TracksViewComponent::rangesChanged(const std::vector<std::pair<float, float>>& ranges)
{
    // The caller may pass the importer's own vector; comparing addresses skips copying it onto
    // itself.
    if (importer != nullptr && &importer->alternativeSampleDbRanges != &ranges)
        importer->alternativeSampleDbRanges = ranges;
    for (auto& row : trackComponents)
        recolourHits(row->waveform, ranges);
}

void TracksViewComponent::previewRequested()
{
    // With nothing selected, the first row is chosen so that the preview has a waveform to play
    // from.
    if (!hasSelectedRow() && !trackComponents.empty())
        selectTrack(0);
    if (hasSelectedRow())
        previewNextChop(trackComponents[selectedIndex]->waveform);
}

void TracksViewComponent::timerCallback()
{
    updateTitle();
    int playingIndex = -1;
    float level = 0.0f;
    if (previewPlayer != nullptr && previewPlayer->playingTrackIndex.load() >= 0)
    {
        // This second read may already give -1 if playback has just stopped; no row matches then
        // and all meters fall to zero.
        playingIndex = previewPlayer->playingTrackIndex.load();
        level = previewPlayer->outputLevel.load();
    }
    for (std::size_t i = 0; i < trackComponents.size(); ++i)
    {
        const float v = std::clamp(static_cast<int>(i) == playingIndex ? level : 0.0f, 0.0f, 1.0f);
        // Maps -60 to 0 dB onto 0 to 1: a level of 0.1 is -20 dB and shows as about 0.67, while
        // 0.001 shows as 0. Silence is handled apart because the logarithm of zero is not finite.
        const float m = v > 0.0f ? (std::max(20.0f * std::log10(v), -60.0f) + 60.0f) / 60.0f : 0.0f;
        auto& meter = trackComponents[i]->meter;
        // Changes below one hundredth of the scale are not redrawn, which spares repaints on most
        // idle ticks.
        if (!meter.isVisible() || std::abs(meter.level - m) >= 0.01f)
        {
            meter.setVisible(true);
            meter.level = m;
            meter.repaint();
        }
    }
}
