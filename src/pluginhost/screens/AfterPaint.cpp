#include "pluginhost/screens/AfterPaint.h"

namespace kovani::pluginhost
{
namespace
{
constexpr int checkMilliseconds = 10;
// A few display frames: the painted image is handed to the display on the frames after the paint.
constexpr double settleMilliseconds = 60.0;
constexpr double longestWaitMilliseconds = 1000.0;

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

AfterPaint::AfterPaint(juce::Component& component, std::function<void()> toRun)
    : owner(component), action(std::move(toRun)), startedAt(now())
{
    startTimer(checkMilliseconds);
}

AfterPaint::~AfterPaint()
{
    stopTimer();
}

void AfterPaint::painted()
{
    if (action != nullptr && paintedAt == 0.0)
        paintedAt = now();
}

void AfterPaint::timerCallback()
{
    const auto time = now();
    const bool shown = paintedAt > 0.0 && time - paintedAt >= settleMilliseconds;
    if (owner.isShowing() && !shown && time - startedAt < longestWaitMilliseconds)
        return;
    stopTimer();
    // The action may delete the owner and this object with it.
    auto toRun = std::move(action);
    action = nullptr;
    if (toRun != nullptr)
        toRun();
}
} // namespace kovani::pluginhost
