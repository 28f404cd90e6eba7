#pragma once

#include <string>
#include <string_view>

// The text with every line end (LF, CR LF or a lone CR) written as CR LF, in one pass.
std::string withCrLfLineEnds(std::string_view text);

// True when the bytes are well-formed UTF-8: no stray continuation byte, no overlong
// form, no surrogate and nothing past U+10FFFF. Text from files and peers is checked
// with this before juce::String sees it.
bool isValidUtf8(std::string_view text);
