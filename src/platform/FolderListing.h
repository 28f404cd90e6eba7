#pragma once

#include <functional>
#include <string_view>

#include <dirent.h>

// Listing a folder through the descriptor it was opened and checked on, never by its
// path again.
namespace kovani::platform
{
// Calls visit with the name and the type the listing tells (a DT_ value, DT_UNKNOWN
// where the file system does not say) of each entry of the folder open as folder, "."
// and ".." left out; visit returns false to stop. The listing reads a descriptor of its
// own, from the folder's start. Returns 0, or the error that cut the listing short.
int listOpenFolder(int folder, const std::function<bool(std::string_view name, unsigned char type)>& visit);
} // namespace kovani::platform
