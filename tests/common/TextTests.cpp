/*
 * Checks that LF, CR and CRLF line ends all become CRLF.
 */
#include <gtest/gtest.h>

#include "common/Text.h"

namespace
{
TEST(WithCrLfLineEnds, WritesEveryLineEndAsCrLf)
{
    // In "\r\r\n" the first CR stands alone and the second pairs with the LF, giving two line
    // ends.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"a\nb\n", "a\r\nb\r\n"}, {"a\r\nb", "a\r\nb"},
        {"a\rb", "a\r\nb"}, {"\n\n", "\r\n\r\n"},     {"\r\r\n", "\r\n\r\n"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(withCrLfLineEnds(text), expected) << text;
}
} // namespace
