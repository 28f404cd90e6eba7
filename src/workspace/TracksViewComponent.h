/*
 * Declares the view that joins the track rows, ruler, scrollbar, info panel and chart, and
 * receives callbacks from them. User actions arrive through the listener overrides, change the
 * rows' waveforms or weights, and are followed by a view refresh or new layout. Callers set the
 * sound and preview player, add rows, and call connectTracks whenever the player changes, since
 * each waveform keeps its own pointer to it. Member order matters, because destruction runs from
 * the last member to the first.
 */
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "style/StudioControls.h"
#include "workspace/ChartComponent.h"
#include "workspace/InfoComponent.h"
#include "workspace/TimelineComponent.h"
#include "workspace/TrackComponent.h"
#include "workspace/WaveformListener.h"

class DrumImporter;
class FatSamplesPlayer;

// The chopping workspace of the edited sound: header, ruler, the scrolling track
// rows, the level readout and scrollbar, the sound-properties panel, the
// round-robin chart and the key hints. It keeps rows, ruler and scrollbar in step
// and drives the rows' meters from the preview player. Message thread only.
class TracksViewComponent : public juce::Component,
                            public ChartComponent::Listener,
                            public WaveformListener,
                            public InfoComponent::Listener,
                            public TrackComponent::Listener,
                            public juce::ScrollBar::Listener,
                            public juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void returnToKitClicked() = 0;
    };

    // Leaves every key to the parents, so arrows and space never scroll the rows.
    class TrackViewport : public juce::Viewport
    {
    public:
        bool keyPressed(const juce::KeyPress&) override { return false; }
    };

    // Drawn as plain text, with a background only while hovered, pressed or focused.
    class KitBackButton : public juce::TextButton
    {
    public:
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    TracksViewComponent();
    ~TracksViewComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void trackSelected(int index) override;
    void trackResizeStarted(int index) override;
    void trackResizeDragged(int index, int offset) override;
    void trackResizeEnded(int index) override;
    void levelChanged(float decibels) override;
    void visibleRangeChanged(double startSeconds, double lengthSeconds, double totalSeconds,
                             double sampleRate) override;
    void scrollBarMoved(juce::ScrollBar* scrollBar, double newStart) override;
    void soundSettingsChanged(float thresholdDb) override;
    void timerCallback() override;
    void groupHighlighted(int hitStart) override;
    void rangesChanged(const std::vector<std::pair<float, float>>& ranges) override;
    void previewRequested() override;

    void setImporter(const std::shared_ptr<DrumImporter>& sound);
    // Rebuilds the listeners between rows and resets their zoom and scroll, so calling it costs
    // the user the current view.
    void connectTracks();
    void setControlsEnabled(bool enabled);
    void setReturnToKit(bool on, const juce::String& kitName);
    void addTrack(int trackIndex, bool individualWavTrack);
    void removeTrack(int index);
    void clear();
    void removeSelectedTrack();
    bool forwardKeyToSelectedTrack(const juce::KeyPress& key);
    void zoomHorizontally(bool zoomIn);
    void scaleVertically(bool enlarge);

    // Only an index naming an existing row counts as selected.
    bool hasSelectedRow() const { return hasSelection && selectedIndex < trackComponents.size(); }
    std::size_t getNumRows() const { return trackComponents.size(); }
    void selectTrack(std::size_t index);
    void updateTitle();

    // Declared ahead of the components that use it, so it is destroyed after them.
    StudioControls::LookAndFeel lookAndFeel;
    juce::Component tracksContent;
    TrackViewport trackViewport;
    // Not owned, and may be null; it is checked at each click.
    Listener* listener = nullptr;
    // Null while no sound is set. Its tracks are matched to the rows by position.
    std::shared_ptr<DrumImporter> importer;
    // Without a player the meters stay at zero.
    std::shared_ptr<FatSamplesPlayer> previewPlayer;
    InfoComponent info;
    TimelineComponent timeline;
    ChartComponent chart;
    KitBackButton kitBackButton;
    juce::Label titleLabel;
    juce::Label summaryLabel;
    juce::Label levelLabel;
    juce::ScrollBar horizontalScrollBar{false};
    // A row's position equals its trackIndex. Being declared after the timeline, the rows are
    // destroyed before it, and so never outlive the ruler their waveforms report to.
    std::vector<std::unique_ptr<TrackComponent>> trackComponents;
    // Pixel heights of the rows when the drag began, and empty when no drag is running.
    std::vector<int> resizeStartHeights;
    // Row whose handle is being dragged, or -1.
    int resizingIndex = -1;
    juce::Rectangle<int> tracksHeaderArea;
    juce::Rectangle<int> scrollBarRowArea;
    juce::Rectangle<int> footerArea;
    // Means something only while hasSelection is true.
    std::size_t selectedIndex = 0;
    bool hasSelection = false;
    bool returnToKit = false;

private:
    // Kept apart from resized so that a changed title can move the header labels without laying
    // out the rows again.
    void layoutHeader();
    void refreshSelectionFlags();
    void cancelResize();
    void leaveSound();
    void joinSound();
};
