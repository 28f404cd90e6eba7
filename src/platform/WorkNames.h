#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one way the application draws and tells the names of the entries it makes: a
// prefix and random characters, lower-case hex digits unless a name's shape says otherwise. Each name belongs to the
// code that makes its entry; a name alone never proves an entry the application's own.
namespace kovani::platform
{
// The prefix and that many characters of the alphabet, drawn at random from the system
// each time: a forked child never draws its parent's names.
std::string randomName(std::string_view prefix, std::size_t count, std::string_view alphabet);

// The prefix and that many random lower-case hex digits.
std::string randomHexName(std::string_view prefix, std::size_t digits);

// Whether the name is the prefix and that many lower-case hex digits.
bool isPrefixAndHexName(std::string_view name, std::string_view prefix, std::size_t digits);

bool isLowerHex(std::string_view text);
bool isDigits(std::string_view text);
} // namespace kovani::platform
