#pragma once

#include <string>
#include <string_view>

// The text with every line end (LF, CR LF or a lone CR) written as CR LF, in one pass.
std::string withCrLfLineEnds(std::string_view text);
