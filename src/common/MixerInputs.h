#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kovani::pluginhost
{
// The device's mixer inputs; an identifier's index is its position counted from 1.
inline constexpr std::array<std::string_view, 23> mixerInputIds{
    "kick-in",         "kick-out",          "kick-sub",         "kick-snare-bottom",
    "snare-top-dyn",   "snare-top-cond",    "snare-bottom",     "snare-wires",
    "toms-racktom-1",  "toms-racktom-2",    "toms-racktom-3",   "toms-floortom-1",
    "toms-floortom-2", "toms-snare-bottom", "over-heads-drums", "over-heads-cymbals",
    "cymbals-hihat",   "cymbals-ride",      "cymbals-crashes",  "room-stereo-front",
    "room-mono-front", "room-stereo-rear",  "room-cymbals"};

// 1 to 23 for a known identifier (exact, case-sensitive match), else 0.
int mixerInputIndex(std::string_view identifier);
} // namespace kovani::pluginhost

// The accepted values of a sound's "fileExportType", in this order.
inline const std::vector<std::string> soundExportFormats{"wav24bit", "flac16bit", "flac24bit"};
