#pragma once

namespace kovani::platform
{
// JUCE looks up the window-manager atoms with "only if they exist" and then uses
// them unchecked; on a display without a window manager (Xvfb) they do not exist
// yet and the first window fails with BadAtom. Creating them first, on a
// connection kept open for the life of the process, makes such displays work.
// It also makes X errors non-fatal, as JUCE does only for a stand-alone app:
// a request about a window another client has just closed must not end the
// process. An X server that resets because its last client just left drops the
// connections it took meanwhile: a lost connection is tried again a few times.
// Returns false when no display can be opened.
bool prepareX11Display();

// JUCE ends the process quietly when its connection to the display breaks (its
// handler stops the message loop and Xlib exits): from now on the report runs
// first. Call once JUCE has opened its display, on the message thread.
void reportLostX11Display(void (*report)());
} // namespace kovani::platform
