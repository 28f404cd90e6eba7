/*
 * Builds the workspace's child components, divides the window among them and adds or removes track
 * rows. The row list runs parallel to the importer's track list, so removing a row also erases the
 * track at the same position and has the importer recompute. Adding or removing a row first drops
 * a running height drag, then rewires the waveforms through connectTracks, lays out again and
 * refreshes the title. The importer holds the info panel, chart and rows as listeners, which
 * leaveSound must withdraw before the sound is swapped or the view goes away.
 */
#include "workspace/TracksViewComponent.h"

#include <algorithm>
#include <numeric>

#include "sound/DrumImporter.h"
#include "sound/FatSamplesPlayer.h"
#include "style/StudioPalette.h"
#include "workspace/RowHeights.h"
#include "workspace/VelocityColours.h"

namespace
{
const juce::Font captionFont()
{
    return StudioControls::monoFont(11.0f).withExtraKerningFactor(0.08f);
}
} // namespace

TracksViewComponent::TracksViewComponent()
{
    setLookAndFeel(&lookAndFeel);
    // The false keeps ownership here: tracksContent is a member, so the viewport must not delete
    // it.
    trackViewport.setViewedComponent(&tracksContent, false);
    trackViewport.setScrollBarsShown(true, false, false, false);
    trackViewport.setScrollBarThickness(12);
    trackViewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible(trackViewport);
    addAndMakeVisible(info);
    info.listeners.add(this);
    addAndMakeVisible(timeline);
    addAndMakeVisible(chart);
    chart.listener = this;
    addAndMakeVisible(kitBackButton);
    kitBackButton.setTooltip("Return to the kit");
    kitBackButton.onClick = [this]
    {
        if (listener != nullptr)
            listener->returnToKitClicked();
    };

    titleLabel.setFont(StudioControls::monoFont(20.0f));
    titleLabel.setJustificationType(juce::Justification::centred);
    titleLabel.setBorderSize({});
    titleLabel.setInterceptsMouseClicks(false, false);
    summaryLabel.setFont(captionFont());
    summaryLabel.setColour(juce::Label::textColourId, StudioPalette::textMuted);
    summaryLabel.setJustificationType(juce::Justification::centredRight);
    summaryLabel.setBorderSize({});
    summaryLabel.setInterceptsMouseClicks(false, false);
    levelLabel.setFont(StudioControls::monoFont(11.0f));
    levelLabel.setColour(juce::Label::textColourId, StudioPalette::textSecondary);
    levelLabel.setJustificationType(juce::Justification::centredLeft);
    levelLabel.setBorderSize({});
    levelLabel.setInterceptsMouseClicks(false, false);
    // The bar starts with its thumb filling the whole range, a state in which an auto-hiding bar
    // would vanish.
    horizontalScrollBar.setAutoHide(false);
    horizontalScrollBar.setRangeLimits(0.0, 1.0, juce::dontSendNotification);
    horizontalScrollBar.setCurrentRange(0.0, 1.0, juce::dontSendNotification);
    horizontalScrollBar.addListener(this);
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(summaryLabel);
    addAndMakeVisible(levelLabel);
    addAndMakeVisible(horizontalScrollBar);
    // The look and feel was set before the children were attached, so they are told about it now.
    sendLookAndFeelChange();
    startTimer(33);
    updateTitle();
}

// The importer is shared and may outlive this view, so its listener pointers are withdrawn while
// the rows still exist. The look and feel is a member and is destroyed before the Component base,
// so the base must let go of it here.
TracksViewComponent::~TracksViewComponent()
{
    stopTimer();
    horizontalScrollBar.removeListener(this);
    leaveSound();
    trackViewport.setViewedComponent(nullptr, false);
    setLookAndFeel(nullptr);
}

// Exact counterpart of joinSound. It acts on the current importer, so it has to run before that
// pointer is replaced.
void TracksViewComponent::leaveSound()
{
    if (importer == nullptr)
        return;
    importer->removeListener(&info);
    importer->removeListener(&chart);
    for (auto& row : trackComponents)
        importer->removeListener(row.get());
}

void TracksViewComponent::joinSound()
{
    if (importer == nullptr)
        return;
    importer->addListener(&info);
    importer->addListener(&chart);
    for (auto& row : trackComponents)
        importer->addListener(row.get());
}

// The order matters: listeners leave the old sound while importer still points to it, and the info
// panel gets its new raw pointer before the assignment can release the old sound. A null sound
// leaves the view without one, and joinSound then does nothing. The rows themselves are kept and
// only change the sound they listen to.
void TracksViewComponent::setImporter(const std::shared_ptr<DrumImporter>& sound)
{
    leaveSound();
    info.setImporter(sound.get());
    importer = sound;
    trackViewport.setViewPosition(0, 0);
    updateTitle();
    joinSound();
}

void TracksViewComponent::setControlsEnabled(bool enabled)
{
    info.setEnabled(enabled);
    chart.setEnabled(enabled);
    for (auto& row : trackComponents)
        row->setEnabled(enabled);
}

void TracksViewComponent::setReturnToKit(bool on, const juce::String& kitName)
{
    returnToKit = on;
    const auto text = juce::String::fromUTF8("\xe2\x86\x90 ") + kitName;
    if (kitBackButton.getButtonText() != text)
        kitBackButton.setButtonText(text);
    kitBackButton.setTooltip("Return to the kit: " + kitName);
    // Needed even when the text is unchanged, because the on flag decides whether the button is
    // shown and how much header width it claims.
    resized();
}

// With the index at -1, drag callbacks still arriving from a held mouse button are ignored. The
// saved heights hold one entry per row, so they are useless once the number of rows changes.
void TracksViewComponent::cancelResize()
{
    resizingIndex = -1;
    resizeStartHeights.clear();
}

// Appends a row, so trackIndex should equal the current number of rows: selection treats a row's
// index and its position in the list as the same thing.
void TracksViewComponent::addTrack(int trackIndex, bool individualWavTrack)
{
    auto row = std::make_unique<TrackComponent>(trackIndex, individualWavTrack);
    cancelResize();
    if (!trackComponents.empty())
    {
        // The new row takes the average weight of the others. After a height drag the weights are
        // pixel heights, so with rows of 300 and 100 the new one gets 200, where the default of
        // 1.0 would make it tiny.
        double sum = 0.0;
        for (const auto& other : trackComponents)
            sum += other->heightWeight;
        row->heightWeight = sum / static_cast<double>(trackComponents.size());
    }
    tracksContent.addAndMakeVisible(*row);
    row->sendLookAndFeelChange();
    if (importer != nullptr)
        importer->addListener(row.get());
    trackComponents.push_back(std::move(row));
    // Rewiring also puts the zoom, scroll position and vertical scale of all rows back to their
    // defaults.
    connectTracks();
    resized();
    updateTitle();
}

// Removes the row and, if the importer has one at that position, its track. An index outside the
// list is ignored.
void TracksViewComponent::removeTrack(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= trackComponents.size())
        return;
    cancelResize();
    const auto position = static_cast<std::size_t>(index);
    auto& row = trackComponents[position];
    if (importer != nullptr)
    {
        // The row must stop listening before the importer is changed and updated below, since it
        // is about to be destroyed.
        importer->removeListener(row.get());
        auto& sound = *importer;
        if (sound.tracks != nullptr && position < sound.tracks->size())
        {
            sound.tracks->erase(sound.tracks->begin() + index);
            if (position < sound.trackBaseNames.size())
                sound.trackBaseNames.erase(sound.trackBaseNames.begin() + index);
        }
        if (sound.tracks == nullptr || sound.tracks->empty())
        {
            // With no track left, fresh empty lists replace the old ones instead of clearing them,
            // so anyone still holding the previous shared pointers keeps intact data.
            sound.maxTrackLength = 0;
            sound.fatSamples = std::make_shared<FatSampleList>();
            sound.samplesStats = std::make_shared<std::vector<DrumImporter::Stat>>();
            sound.updateSamplesStats();
            sound.updateFatSamples();
        }
        else
        {
            // The removed track may have been the longest, so the maximum is worked out again from
            // those that remain: without the 96000-sample track, lengths of 48000 and 96000 give
            // 48000.
            int longest = 0;
            for (const auto& track : *sound.tracks)
                longest = std::max(longest, track->numSamples);
            sound.maxTrackLength = longest;
            sound.calculateAlternativeSamples(false);
        }
        sound.updateTracksLoad();
        sound.updateInfo();
    }
    // Here row refers to the element inside the vector, so it must not be used after the erase
    // that follows.
    tracksContent.removeChildComponent(row.get());
    trackComponents.erase(trackComponents.begin() + index);
    // Closes the gap in the numbering: after row 1 of four goes, the former rows 2 and 3 become 1
    // and 2.
    for (std::size_t i = position; i < trackComponents.size(); ++i)
        trackComponents[i]->setTrackIndex(static_cast<int>(i));
    // Keeps the index within the list: with the last of three rows selected, index 2 becomes 1
    // once a row is gone.
    if (selectedIndex >= trackComponents.size())
        selectedIndex = trackComponents.empty() ? 0 : trackComponents.size() - 1;
    if (trackComponents.empty())
        hasSelection = false;
    else
        refreshSelectionFlags();
    // Until this call the other waveforms still list the destroyed row's waveform as a listener,
    // so rewiring has to come before resized changes their bounds.
    connectTracks();
    resized();
    updateTitle();
}

// Each removeTrack call shortens the list by one, so the loop ends. With no waveform left to
// report a visible range, the ruler and scrollbar are then reset by hand.
void TracksViewComponent::clear()
{
    while (!trackComponents.empty())
        removeTrack(0);
    if (importer != nullptr)
        importer->clear();
    timeline.visibleStartSeconds = 0.0;
    timeline.visibleLengthSeconds = 1.0;
    timeline.totalLengthSeconds = 0.0;
    timeline.sampleRate = 0.0;
    timeline.repaint();
    horizontalScrollBar.setRangeLimits(0.0, 1.0, juce::dontSendNotification);
    horizontalScrollBar.setCurrentRange(0.0, 1.0, juce::dontSendNotification);
    trackViewport.setViewPosition(0, 0);
    updateTitle();
}

void TracksViewComponent::removeSelectedTrack()
{
    if (hasSelectedRow())
        removeTrack(static_cast<int>(selectedIndex));
}

// Returns false without a selected row, so the caller can treat the key as unhandled.
bool TracksViewComponent::forwardKeyToSelectedTrack(const juce::KeyPress& key)
{
    if (!hasSelectedRow())
        return false;
    return trackComponents[selectedIndex]->waveform.keyPressed(key, nullptr);
}

// Doubles or halves the zoom of each row around the time at its centre. For 8 s of audio fully
// shown, the centre is 4 s; zooming in shows 4 s starting at 2 s. Rows without audio or width are
// skipped, which also avoids dividing by zero.
void TracksViewComponent::zoomHorizontally(bool zoomIn)
{
    for (auto& row : trackComponents)
    {
        auto& wave = row->waveform;
        const int w = wave.getWidth();
        if (!wave.hasAudio() || w <= 0)
            continue;
        const double centre = wave.visibleSeconds / w * (w / 2) + wave.viewStartSeconds;
        const double newZoom = wave.zoom * (zoomIn ? 2.0 : 0.5);
        // Zoom 1 shows the whole track, so a step below it is refused and the visible length stays
        // as it was.
        if (newZoom >= 1.0)
        {
            wave.zoom = newZoom;
            wave.visibleSeconds = wave.totalSeconds / newZoom;
        }
        double newStart = centre - wave.visibleSeconds / w * (w / 2);
        // Near an end the centre cannot be held. Zooming out from 0-4 s of 8 s would start at -2 s
        // and is moved to 0.
        if (newStart < 0.0)
            newStart = 0.0;
        else if (newStart + wave.visibleSeconds > wave.totalSeconds)
            newStart = wave.totalSeconds - wave.visibleSeconds;
        wave.viewStartSeconds = newStart;
        wave.viewChanged();
    }
}

void TracksViewComponent::scaleVertically(bool enlarge)
{
    for (auto& row : trackComponents)
    {
        auto& wave = row->waveform;
        if (!wave.hasAudio())
            continue;
        wave.verticalScale = enlarge ? wave.verticalScale * 1.5 : wave.verticalScale / 1.5;
        wave.viewChanged();
    }
}

// Also runs on every timer tick, which is how a changed name or chop count reaches the header; it
// returns early when both texts are unchanged. The chop count is taken from the first track alone.
// A new summary may need a different width, hence the header layout at the end.
void TracksViewComponent::updateTitle()
{
    const auto title = importer != nullptr && !importer->name.empty() ? juce::String::fromUTF8(importer->name.c_str())
                                                                      : juce::String("Untitled sound");
    std::size_t chops = 0;
    if (importer != nullptr && importer->tracks != nullptr && !importer->tracks->empty() &&
        importer->tracks->front()->chops != nullptr)
        chops = importer->tracks->front()->chops->size();
    const auto summary = juce::String(static_cast<int>(trackComponents.size())) + " TRACKS  /  " +
                         juce::String(static_cast<int>(chops)) + " CHOPS";
    if (title == titleLabel.getText() && summary == summaryLabel.getText())
        return;
    titleLabel.setText(title, juce::dontSendNotification);
    titleLabel.setTooltip(title);
    summaryLabel.setText(summary, juce::dontSendNotification);
    layoutHeader();
}

void TracksViewComponent::refreshSelectionFlags()
{
    for (auto& row : trackComponents)
    {
        const bool value = hasSelection && static_cast<std::size_t>(row->trackIndex) == selectedIndex;
        if (row->selected != value)
        {
            row->selected = value;
            row->repaint();
        }
    }
}

// An index beyond the rows is stored but leaves no row flagged, and hasSelectedRow then reports
// false.
void TracksViewComponent::selectTrack(std::size_t index)
{
    hasSelection = true;
    // selectedIndex is 0 before anything has been selected, so a first click on row 0 lands here
    // and its flag still has to be set.
    if (index == selectedIndex && index < trackComponents.size())
    {
        auto& row = *trackComponents[index];
        if (!row.selected)
        {
            row.selected = true;
            row.repaint();
        }
        return;
    }
    selectedIndex = index;
    refreshSelectionFlags();
}

// Both sides get the same width, at most a third of the space, so the title stays centred. At
// width 624 with a summary of 150 and a narrower button, the title starts at 178 and is 268 wide,
// centred on 312. If the gaps do not fit, the title shrinks to zero width.
void TracksViewComponent::layoutHeader()
{
    const int w = getWidth();
    const int h = getHeight();
    kitBackButton.setVisible(returnToKit);
    int backWidth = 0;
    // The extra 8 pixels match the 4-pixel inset that paintButton leaves on each side of the text.
    if (returnToKit)
        backWidth = static_cast<int>(
                        std::ceil(StudioControls::monoFont(20.0f).getStringWidthFloat(kitBackButton.getButtonText()))) +
                    8;
    const int summaryWidth =
        static_cast<int>(std::ceil(summaryLabel.getFont().getStringWidthFloat(summaryLabel.getText()))) + 2;
    const int avail = std::max(w - 24, 0);
    const int height = std::max(std::min(h, 40) - 12, 0);
    const int side = std::min(std::max(summaryWidth, backWidth), avail / 3);
    kitBackButton.setBounds(12, 6, std::max(std::min(backWidth, side), 0), height);
    const int s = std::max(std::min(summaryWidth, side), 0);
    summaryLabel.setBounds(12 + avail - s, 6, s, height);
    if (avail >= 2 * side + 32)
        titleLabel.setBounds(12 + side + 16, 6, avail - 2 * side - 32, height);
    else
        titleLabel.setBounds(12 + avail / 2, 6, 0, height);
}

// Heights are claimed in order of importance, each limited to what is left, so a small window
// never yields a negative size. At height 700 the header takes 40, footer 26, bottom panels 220,
// ruler 30 and scrollbar row 16, leaving 368 for the tracks.
void TracksViewComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int header = std::min(h, 40);
    layoutHeader();
    int rest = h - header;
    const int footer = std::min(rest, 26);
    rest -= footer;
    footerArea = {12, header + rest, std::max(w - 24, 0), footer};
    const int bottom = std::min({rest / 2, rest, 220});
    rest -= bottom;
    const int ruler = std::min(rest, 30);
    rest -= ruler;
    const int scroll = std::min(rest, 16);
    const int tracksHeight = rest - scroll;
    scrollBarRowArea = {0, header + ruler + tracksHeight, w, scroll};
    trackViewport.setBounds(0, header + ruler, w, tracksHeight);

    std::vector<double> weights;
    weights.reserve(trackComponents.size());
    for (const auto& row : trackComponents)
        weights.push_back(row->heightWeight);
    const auto heights = distributeRowHeights(weights, tracksHeight, minimumRowHeight);
    const int total = std::accumulate(heights.begin(), heights.end(), 0);
    // Row heights do not depend on the width, so whether the vertical scrollbar is needed is known
    // before the content width is set.
    const int scrollBarWidth = total > tracksHeight ? trackViewport.getScrollBarThickness() : 0;
    const int contentWidth = std::max(w - scrollBarWidth, 0);
    tracksContent.setSize(contentWidth, std::max(tracksHeight, total));
    // Handles appear only if the rows have height to spare above their minimum. The last row has
    // none, as there is no row below to trade height with.
    const bool handles = total > minimumRowHeight * static_cast<int>(trackComponents.size());
    int y = 0;
    for (std::size_t i = 0; i < trackComponents.size(); ++i)
    {
        auto& row = *trackComponents[i];
        row.setBounds(0, y, contentWidth, heights[i]);
        row.resizeHandle.setVisible(handles && i + 1 < trackComponents.size());
        y += heights[i];
    }

    // The controls column takes two fifths of the content up to 240: a width of 500 gives 200, and
    // 1000 gives 240. Ruler and horizontal scrollbar start at its right edge and stop before the
    // vertical scrollbar, so they share one span.
    const int columnWidth = std::min(2 * contentWidth / 5, 240);
    const int bottomY = header + ruler + tracksHeight + scroll;
    info.setBounds(0, bottomY, std::min(w, columnWidth), bottom);
    chart.setBounds(std::min(w, columnWidth), bottomY, w - std::min(w, columnWidth), bottom);
    tracksHeaderArea = {0, header, columnWidth, ruler};
    timeline.setBounds(columnWidth, header, std::max(contentWidth - columnWidth, 0), ruler);
    levelLabel.setBounds(scrollBarRowArea.getX() + 12, scrollBarRowArea.getY(), std::max(columnWidth - 24, 0),
                         std::max(scrollBarRowArea.getHeight(), 0));
    horizontalScrollBar.setBounds(columnWidth + scrollBarRowArea.getX(), scrollBarRowArea.getY() + 1,
                                  std::max(contentWidth - columnWidth, 0),
                                  std::max(scrollBarRowArea.getHeight() - 2, 0));
}

void TracksViewComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll(StudioPalette::windowBackground);
    // The caption occupies the place of the back button, so only one of them is shown.
    if (!returnToKit)
    {
        g.setColour(StudioPalette::textMuted);
        g.setFont(captionFont());
        g.drawText("SOUND", 12, 0, 40, 40, juce::Justification::centredLeft, true);
    }
    if (tracksHeaderArea.getWidth() > 0 && tracksHeaderArea.getHeight() > 0)
    {
        drawPanelTitle(g, tracksHeaderArea, "Tracks");
        g.setColour(StudioPalette::border);
        g.fillRect(tracksHeaderArea.getRight() - 1, tracksHeaderArea.getY(), 1, tracksHeaderArea.getHeight());
    }
    g.setColour(StudioPalette::border);
    if (w > 0)
        g.fillRect(0, scrollBarRowArea.getBottom(), w, 1);
    g.setColour(StudioPalette::textMuted);
    g.setFont(StudioControls::monoFont(11.0f));
    g.drawText("SPACE  Preview selected chops", footerArea, juce::Justification::centredLeft, true);
    // Both hints share the footer area, so the right-hand one is left out when the window is too
    // narrow for two.
    if (w >= 640)
        g.drawText("L / R  Overlapping stereo", footerArea, juce::Justification::centredRight, true);
}

void TracksViewComponent::KitBackButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    if (highlighted || down || hasKeyboardFocus(true))
    {
        g.setColour(StudioPalette::panelBackground);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
    }
    g.setColour(StudioPalette::textPrimary);
    g.setFont(StudioControls::monoFont(20.0f));
    g.drawText(getButtonText(), 4, 1, std::max(getWidth() - 8, 0), std::max(getHeight() - 2, 0),
               juce::Justification::centredLeft, true);
}
