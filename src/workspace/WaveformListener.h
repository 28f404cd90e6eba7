#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What one waveform row tells the other rows, the time ruler and the tracks view.
// Never deleted through this base, so no virtual destructor; every callback is
// optional.
class WaveformListener
{
public:
    virtual void levelChanged(float decibels) {}
    virtual void wheelMoved(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) {}
    // The mouse went down on the sending waveform.
    virtual void markerClicked(const juce::MouseEvent& event) {}
    virtual void keyForwarded(const juce::KeyPress& key) {}
    virtual void cursorMoved(double seconds) {}
    // hitIndex is the position of a hit in the track's chop order.
    virtual void previewRequested(int hitIndex) {}
    virtual void zoomChanged(bool zoomIn) {}
    virtual void verticalScaleChanged(bool enlarge) {}
    virtual void visibleRangeChanged(double startSeconds, double lengthSeconds, double totalSeconds, double sampleRate)
    {
    }

protected:
    ~WaveformListener() = default;
};
