#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

// The controller range of one grouped articulation: a track with two
// draggable thumbs. Every change leaves through onLimitChange; the panel
// decides what the limits become.
class ControllerRange : public juce::Component
{
public:
    class Thumb : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        Thumb(ControllerRange& owner, bool lower);

        ControllerRange& owner;
        bool isLower = false;
        int grabOffset = 0;
        bool dragging = false;
        bool moved = false;

        int limit() const;
        bool enabledWithParents() const;

        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        bool hitTest(int x, int y) override;
        void paint(juce::Graphics&) override;
        bool keyPressed(const juce::KeyPress&) override;
        void focusGained(FocusChangeType) override;
        void focusLost(FocusChangeType) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        juce::Point<float> pressPosition;
    };

    ControllerRange();

    std::function<void(bool lowerLimitMoved, int value, bool commit)> onLimitChange;
    int lowerLimit = 0;
    int upperLimit = 100;
    Thumb lowerThumb{*this, true};
    Thumb upperThumb{*this, false};

    // The usable travel of the thumbs, at least 1.
    int travel() const;
    void placeThumbs();

    void paint(juce::Graphics&) override;
    void resized() override;
};
