#pragma once

namespace kovani::platform
{
// JUCE 7.0.5 handles X events only when its display connection's socket has data.
// Xlib moves every event that came before a reply into its own queue (an XSync when a
// window closes, a paint's check for its completion), which leaves the socket empty:
// the loop then sleeps while those events wait, until another one comes, as when the
// pointer moves. A closed window stays drawn over the one below, an uncovered window
// stays black. From the call on, an event entering Xlib's queue wakes the loop, which
// handles it. Call once JUCE has opened its display, on the message thread.
void handleQueuedX11Events();
} // namespace kovani::platform
