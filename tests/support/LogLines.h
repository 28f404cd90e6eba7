#pragma once

#include <string>

namespace kovani::test
{
// True when a line of the in-memory log history contains the text.
bool logContains(const std::string& text);
} // namespace kovani::test
