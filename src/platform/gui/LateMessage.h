#pragma once

#include <functional>

namespace kovani::platform
{
// Runs the function on the message thread once every event handler that is due
// in the event loop's current round has run. JUCE 7.0.5 calls the handlers of a
// round from a copy taken before the first one runs, so deleting a hosted VST3
// plug-in from an ordinary message can free its event loop while that loop's
// handler is still due; deleted from here, nothing of the round is left to call.
void callAfterPendingEvents(std::function<void()> function);
} // namespace kovani::platform
