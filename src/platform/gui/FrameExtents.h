#pragma once

namespace kovani::platform
{
enum class FrameExtentsState
{
    known,    // the window manager states the frame, or it was stated here before
    noFrame,  // the window is not (or not yet) inside a frame
    published // measured and stated on the window now
};

// JUCE moves a top-level window to where its frame's top-left corner would be for
// the position asked: the position less the frame that the window manager states in
// _NET_FRAME_EXTENTS. A reparenting window manager that does not state it (twm and
// other ICCCM-only ones) leaves the frame at nothing, so every move the framework
// makes of its own accord (its first paint after an idle spell, a size taken back
// to the limits) puts the frame where the window was and the window a title bar
// lower. Measured from the window tree, the frame is stated on the window here when
// the window manager does not, so those moves keep the window where it is.
FrameExtentsState stateFrameExtents(unsigned long window);
} // namespace kovani::platform
