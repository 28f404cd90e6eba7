#pragma once

namespace kovani::platform
{
// JUCE states a window's smallest size in WM_NORMAL_HINTS when the window manager
// configures the window, and replaces the hints with its position and size alone
// whenever it moves or resizes the window itself: a window manager reading them then
// lets the user make the window as small as he likes. Adds the smallest size of the
// window's inside to the hints it has, when they lack it or state another.
void stateMinimumSize(unsigned long window, int width, int height);
} // namespace kovani::platform
