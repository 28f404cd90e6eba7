#pragma once

#include <string>

namespace kovani::studio
{
// Checks the device address typed by the user and returns it with a lower-case
// scheme ("http://" added when none was typed) and no trailing slash. Throws
// std::invalid_argument with a sentence for the user and a hint.
std::string normalizeDeviceEndpoint(const std::string& address);
} // namespace kovani::studio
