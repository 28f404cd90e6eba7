#pragma once

#include <string>
#include <string_view>

// The marks the application writes into its own work entries: extended attributes, which
// go with the entry and with nothing else of its name. A copy that keeps attributes
// (cp -a, rsync -aX) carries them too, so an entry loses its marks before it is published.
namespace kovani::platform
{
// Writes the mark into the entry open as fd; false, with errno, where the file system
// keeps no such attribute.
bool writeMark(int fd, const char* attribute, std::string_view value);

// The mark written into the entry open as fd; empty when it holds none.
std::string markOf(int fd, const char* attribute);

// Takes the mark off the entry open as fd; true when it holds none afterwards.
bool removeMark(int fd, const char* attribute);
} // namespace kovani::platform
