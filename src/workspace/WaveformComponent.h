#pragma once

#include <map>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/gui/ScopedMessageBox.h"
#include "sound/DrumImporter.h"
#include "workspace/MarkerComponent.h"
#include "workspace/WaveformListener.h"
#include "workspace/WaveformRenderer.h"

class FatSamplesPlayer;

// The waveform editor of one track: its audio over a zoomable, scrollable span, one
// marker per chop, the highlighted round-robin group, a position cursor and, on
// request, the calculated hits. Every user action is first sent to the other rows
// (through WaveformListener), which apply it to their own tracks; then this row
// applies it and notifies the sound model once. Message thread only.
class WaveformComponent : public juce::Component,
                          public juce::Timer,
                          public juce::KeyListener,
                          public DrumImporter::Listener,
                          public WaveformListener
{
public:
    struct GroupMember
    {
        int hitIndex = 0; // position of the chop in the track's chop order
        int key = 0;      // the chop's start sample
    };

    using ListenerArray = juce::Array<WaveformListener*, juce::CriticalSection>;

    WaveformComponent(int trackIndex, bool individualWavTrack);
    ~WaveformComponent() override;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    void tracksLoaded(const std::shared_ptr<DrumImporter::TrackList>& tracks, int maxLength) override;
    void samplesStatsUpdated(const std::shared_ptr<std::vector<DrumImporter::Stat>>& stats,
                             const std::shared_ptr<DrumImporter::TrackList>& tracks,
                             const DrumImporter::DbRanges& ranges, double fadeOutSeconds, double unused) override;
    void wheelMoved(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void markerClicked(const juce::MouseEvent& event) override;
    void keyForwarded(const juce::KeyPress& key) override;
    void cursorMoved(double seconds) override;
    void zoomChanged(bool zoomIn) override;
    void verticalScaleChanged(bool enlarge) override;
    void previewRequested(int hitIndex) override;
    void timerCallback() override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

    // Run after every change of the view, the markers or the selection.
    void viewChanged();
    void rebuildMarkers();
    // Drops highlighted group members, the selected and the clicked key when their
    // chops are gone.
    void refreshGroupMembers();
    // Flashes the calculated hits for 3 s, then fades them out over 0.6 s.
    void showCalculatedHits();
    void scheduleCalculatedHitMarkerRepaint(int generation);

    // The editing operations; notify is true in the row where the user acted.
    void applyMarkerClick(const juce::MouseEvent& event, bool notify);
    void applyWheel(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel);
    bool applyKey(const juce::KeyPress& key, bool notify);
    static bool isEditingKey(const juce::KeyPress& key);
    int chopAt(double seconds) const;
    std::optional<int> currentMarkerKey() const;
    void selectMarker(std::map<int, std::shared_ptr<MarkerComponent>>::const_iterator marker, bool notify);

    void addListener(WaveformListener* listener);
    void removeListener(WaveformListener* listener);
    // Replaces every listener with these distinct ones, in order, in one pass.
    void setListeners(const std::vector<WaveformListener*>& newListeners);

    bool hasAudio() const;
    // Time at x pixels from the left edge.
    double timeAt(float x) const;

    kovani::compat::ScopedMessageBox messageBox;
    double zoom = 1.0;
    double sampleRate = 0.0;
    double totalSeconds = 0.0;
    double viewStartSeconds = 0.0;
    double verticalScale = 1.0;
    double visibleSeconds = 1.0;
    std::map<int, std::shared_ptr<MarkerComponent>> markers;
    double pixelsPerSecond = 0.0;
    WaveformRenderer renderer;
    std::shared_ptr<Track> track;
    std::shared_ptr<const std::vector<DrumImporter::Stat>> groups;
    std::vector<std::pair<float, float>> groupDbRanges;
    std::size_t trackIndex;
    bool individualWavTrack;
    std::shared_ptr<FatSamplesPlayer> previewPlayer;
    juce::ListenerList<WaveformListener, ListenerArray> listeners;
    float fadeOutSeconds = 0.0f;
    int selectedChopKey = -1;
    std::size_t previewPosition = 0;
    std::vector<GroupMember> groupMembers;
    int clickedMarkerKey = 0;
    bool clickedHere = false;
    int cursorSample = -1;
    std::vector<int> flashedHits;
    double flashStartMs = 0.0;
    int flashHoldMs = 0;
    int flashGeneration = 0;

    static constexpr int flashFadeMs = 600;

private:
    // Calls every listener with the list's lock taken only to read it.
    template <typename Call> void callListeners(Call&& call);
    void removeMarker(int key);
    void centreOn(int sample);
    void addCut(double seconds, bool notify);
    void deleteCut(double seconds, bool notify);
    void selectAt(double seconds, bool notify);
    void stepHit(bool next, bool notify);
    void stepMarker(bool next, bool notify);
    void toggleSelectedChop(bool notify);
    void paintCalculatedHits(juce::Graphics& g, juce::Rectangle<int> clip) const;
    void paintCursor(juce::Graphics& g) const;
    void layOutMarkers();
};

template <typename Call> inline void WaveformComponent::callListeners(Call&& call)
{
    const auto& array = listeners.getListeners();
    int count = 0;
    {
        const ListenerArray::ScopedLockType lock(array.getLock());
        count = array.size();
    }
    for (int i = 0; i < count; ++i)
    {
        WaveformListener* listener = nullptr;
        {
            const ListenerArray::ScopedLockType lock(array.getLock());
            if (i >= array.size())
                break;
            listener = array.getUnchecked(i);
        }
        call(*listener);
    }
}

// The group highlight and the preview of a row's chops.
// Recolours every marker after the group level ranges were edited.
void recolourHits(WaveformComponent& waveform, const std::vector<std::pair<float, float>>& ranges);
// Highlights the round-robin group holding the chop at hitStart.
void highlightGroup(WaveformComponent& waveform, int hitStart, bool refresh);
// Plays the next member of the highlighted group and flashes its marker.
void previewNextChop(WaveformComponent& waveform);
