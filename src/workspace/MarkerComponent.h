#pragma once

#include <memory>
#include <optional>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "sound/Track.h"

// One chop of a track drawn over its waveform: a block coloured by the hit's
// velocity with the fade-out slope, the velocity and round-robin shift in a bottom
// strip, a hatch when the chop is switched off, and a travelling outline and play
// cursor while the chop is previewed. It takes no mouse input and no keys; the
// waveform creates, places and removes it.
class MarkerComponent : public juce::Component, public juce::Timer
{
public:
    // The play cursor that travels across the marker during a preview.
    class Cursor : public juce::Component
    {
    public:
        explicit Cursor(MarkerComponent& owner);
        ~Cursor() override;
        void paintOverChildren(juce::Graphics& g) override;

        MarkerComponent* marker;
    };

    MarkerComponent(std::shared_ptr<Track::Chop> chop, double fadeSeconds, double sampleRate);
    ~MarkerComponent() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The fill colour of an active chop before the gradient edge.
    juce::Colour fillColour() const;
    // The colour of the left bar, the bottom strip and the play cursor.
    juce::Colour stripColour() const;
    // The right-hand text of the bottom strip: "rr +2", "rr 0", "rr -1" or "off".
    juce::String roundRobinText() const;
    // The chop's name line; hits carry no name in the sound model, so it is empty
    // and no label is drawn.
    std::string labelText() const;

    // The one marker of the program whose preview flash runs, or null.
    static MarkerComponent* flashingMarker;

    Cursor cursor;
    int groupIndex = -1;
    int velocity = 0;
    juce::Colour colour;
    std::shared_ptr<Track::Chop> chop;
    double fadeSeconds = 0.0;
    int fadePixels = 0;
    double sampleRate = 0.0;
    bool selected = false;
    bool clickedHere = false;
    bool showLabel = false;
    bool flashing = false;
    double flashStartMs = 0.0;
    int flashDurationMs = 0;
    // The part of the marker that later sibling markers do not paint over, in its
    // own coordinates; empty when it is hidden, unset (the whole marker) until the
    // waveform's layout finds it. The marker clips its painting to it.
    std::optional<juce::Rectangle<int>> uncoveredArea;

private:
    juce::Rectangle<int> paintArea() const;
    void paintActive(juce::Graphics& g, int w, int h) const;
    void paintHatch(juce::Graphics& g, int w, int h) const;
    void paintPreviewOutline(juce::Graphics& g) const;
};

// Finds the uncovered area of every visible marker among the waveform's children:
// a later sibling whose chop is active paints its whole bounds opaquely, so what
// lies under it never shows. Run after the markers are placed.
void findUncoveredMarkerAreas(const juce::Component& waveform);

// Gives the marker its group and velocity and the colour they mean: muted for no
// group, else the velocity colour.
void setHitColour(MarkerComponent& marker, int group, int velocity);
