#pragma once

#include <string>
#include <string_view>

// The text with every line end (LF, CR LF or a lone CR) written as CR LF, in one pass.
std::string withCrLfLineEnds(std::string_view text);

// True when the bytes are well-formed UTF-8: no stray continuation byte, no overlong
// form, no surrogate and nothing past U+10FFFF. Text from files and peers is checked
// with this before juce::String sees it.
bool isValidUtf8(std::string_view text);

// True for the code points Unicode gives the White_Space property (tabs, line
// ends, the spaces of U+2000 to U+200A, the no-break spaces U+00A0 and U+202F,
// the ideographic space U+3000, ...). One fixed set, whatever the locale says.
bool isUnicodeWhiteSpace(char32_t c);
