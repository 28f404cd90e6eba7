#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace kovani::platform
{
// Runs the function on the message thread once every event handler that is due
// in the event loop's current round has run. JUCE 7.0.5 calls the handlers of a
// round from a copy taken before the first one runs, so deleting a hosted VST3
// plug-in from an ordinary message can free its event loop while that loop's
// handler is still due; deleted from here, nothing of the round is left to call.
void callAfterPendingEvents(std::function<void()> function);

// Objects deleted through callAfterPendingEvents, kept here meanwhile. A loop that
// stops for good first (the app quits from an event handler) never runs the late
// call; what it has not deleted yet goes with the holder, while the framework and
// the plug-in modules are still there, instead of at the framework's shutdown.
class LateDeletions
{
public:
    LateDeletions() = default;
    ~LateDeletions();
    LateDeletions(const LateDeletions&) = delete;
    LateDeletions& operator=(const LateDeletions&) = delete;

    void add(std::shared_ptr<void> object);
    // Deletes at once, in the order they came, the objects still waiting.
    void deleteAll();

private:
    std::vector<std::shared_ptr<std::shared_ptr<void>>> waiting;
};
} // namespace kovani::platform
