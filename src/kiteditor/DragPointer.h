#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Where the pointer of a drag was last seen, taken from the drag's own events. A
// timer that acts while the pointer rests reads this instead of asking the
// windowing system, whose answer can lag behind the events being handled.
class DragPointer : public juce::MouseListener
{
public:
    ~DragPointer() override { stop(); }

    void follow(juce::Point<int> start)
    {
        position = start;
        if (!following)
            juce::Desktop::getInstance().addGlobalMouseListener(this);
        following = true;
    }

    void stop()
    {
        if (following)
            juce::Desktop::getInstance().removeGlobalMouseListener(this);
        following = false;
    }

    void mouseDrag(const juce::MouseEvent& event) override { position = event.getScreenPosition(); }

    juce::Point<int> position;

private:
    bool following = false;
};
