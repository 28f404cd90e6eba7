#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "sound/DrumImporter.h"
#include "workspace/VuMeterComponent.h"
#include "workspace/WaveformComponent.h"
#include "workspace/WaveformListener.h"

// One row of the chopping workspace: the controls column (number, name, channel
// mode, mixer input, gain, level meter) and the track's waveform, with a handle at
// the bottom that resizes the row.
class TrackComponent : public juce::Component, public DrumImporter::Listener, public WaveformListener
{
public:
    class Listener
    {
    public:
        virtual void trackSelected(int index) = 0;
        virtual void trackResizeStarted(int index) = 0;
        virtual void trackResizeDragged(int index, int offset) = 0;
        virtual void trackResizeEnded(int index) = 0;

    protected:
        ~Listener() = default;
    };

    TrackComponent(int trackIndex, bool individualWavTrack);
    ~TrackComponent() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    void markerClicked(const juce::MouseEvent& event) override;
    void samplesStatsUpdated(const std::shared_ptr<std::vector<DrumImporter::Stat>>& stats,
                             const std::shared_ptr<DrumImporter::TrackList>& tracks,
                             const DrumImporter::DbRanges& ranges, double fadeOutSeconds, double unused) override;
    void tracksLoaded(const std::shared_ptr<DrumImporter::TrackList>& tracks, int maxLength) override;

    // Width of the controls column of a row this wide.
    static int columnWidth(int width);
    void setTrackIndex(int index);

    bool isStereo = false;
    bool individualWavTrack;
    bool selected = false;
    int trackIndex;
    double heightWeight = 1.0;
    bool resizeDragging = false;
    int dragStartY = 0;
    WaveformComponent waveform;
    juce::Component resizeHandle;
    juce::Label nameLabel;
    juce::Slider gainSlider;
    VuMeterComponent meter{true};
    std::shared_ptr<Track> track;
    juce::ComboBox mixerInputBox;
    juce::Rectangle<int> numberArea, channelArea, inputCaptionArea, gainCaptionArea;
    juce::ListenerList<Listener> trackListeners;

private:
    // The slider's text box keeps the wheel to itself; this hands those steps on to
    // the list of rows, as the slider itself does.
    struct TextBoxWheel : juce::MouseListener
    {
        void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
        juce::Component* slider = nullptr;
    } gainTextBoxWheel;

    void mixerInputChanged();
    int screenY(const juce::MouseEvent& event) const;
};
