#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kovani::pluginhost
{
// Runs an action once the component has painted what it shows now and the frame
// has had a moment to reach the screen. An action that holds the message thread
// (creating a plug-in) then leaves the screen saying what the wait is, rather
// than a window that froze before it showed anything. A component that is not
// showing runs it at once; one that never paints, after a second.
// Deleting this object drops an action that has not run.
class AfterPaint : private juce::Timer
{
public:
    AfterPaint(juce::Component& owner, std::function<void()> action);
    ~AfterPaint() override;

    // The owner's paint() calls this.
    void painted();

private:
    void timerCallback() override;

    juce::Component& owner;
    std::function<void()> action;
    double startedAt = 0.0;
    double paintedAt = 0.0;
};
} // namespace kovani::pluginhost
