#pragma once

namespace kovani::platform
{
// True when a graphical display can be reached (an X11 DISPLAY is set).
bool hasDisplay();
} // namespace kovani::platform
