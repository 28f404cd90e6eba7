/*
 * Plain text helpers that keep no state between calls: one rewrites line ends, one checks UTF-8 in
 * a single forward pass, and one classifies a code point by fixed ranges.
 */
#include "common/Text.h"

std::string withCrLfLineEnds(std::string_view text)
{
    std::string result;
    // The extra sixteenth leaves room for one added byte per line when lines average 16 bytes or
    // more; with shorter lines the string grows as needed.
    result.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\r' || c == '\n')
        {
            result += "\r\n";
            // CR LF is one line end, so its LF is skipped here. Without this, "a\r\nb" would come
            // out with two line ends.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        result += c;
    }
    return result;
}

bool isValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The allowed range of the second byte narrows for the leads that could start
        // an overlong form, a surrogate or a code point past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Leads 0x80 to 0xC1 match no branch and are refused: those up to 0xBF are continuation
        // bytes, and 0xC0 and 0xC1 could only start overlong forms.
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        else
            return false;
        // This has to come before the bytes after the lead are read: a sequence cut off by the end
        // of the text is refused, not read past.
        if (size - i < length)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool isUnicodeWhiteSpace(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680)
        return true;
    if (c >= 0x2000 && c <= 0x200a)
        return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
