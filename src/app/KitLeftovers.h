#pragma once

#include <filesystem>
#include <functional>

namespace kovani::studio
{
// Removes what runs killed on the way left in and beside a saved kit, so that a user
// who reopens it after a crash gets the space back: the kit file's save temporaries,
// the captures its folder never took over (under the capture rules of
// pluginhost/engine/CaptureLeftovers.h). Whatever a live process holds stays. May
// take a while on a large kit: for a job thread, which it leaves before the next entry
// once keepGoing says no.
// Never throws.
void removeStaleWorkOfKit(const std::filesystem::path& kitFile, const std::function<bool()>& keepGoing = {});
} // namespace kovani::studio
