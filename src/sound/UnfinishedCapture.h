#pragma once

// The file in a published capture folder that neither its sound nor its kit has taken
// over yet (pluginhost/engine/CaptureLeftovers.h); a copy of a kit leaves such folders
// out, and a removal of one takes it off last.
inline constexpr const char* unfinishedCaptureMarkerName = ".kovani-unfinished-capture";
