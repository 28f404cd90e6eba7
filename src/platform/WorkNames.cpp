#include "platform/WorkNames.h"

#include <random>

namespace kovani::platform
{
std::string randomName(std::string_view prefix, std::size_t count, std::string_view alphabet)
{
    // Drawn from the system each time: a generator's state would be shared with a forked
    // child, which would then draw the very names its parent draws.
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name(prefix);
    for (std::size_t i = 0; i < count; ++i)
        name += alphabet[pick(source)];
    return name;
}

std::string randomHexName(std::string_view prefix, std::size_t digits)
{
    return randomName(prefix, digits, "0123456789abcdef");
}

bool isPrefixAndHexName(std::string_view name, std::string_view prefix, std::size_t digits)
{
    return name.size() == prefix.size() + digits && name.starts_with(prefix) && isLowerHex(name.substr(prefix.size()));
}

bool isLowerHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return !text.empty();
}

bool isDigits(std::string_view text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}
} // namespace kovani::platform
