#include "platform/WorkNames.h"

#include <random>

namespace kovani::platform
{
std::string randomHexName(std::string_view prefix, std::size_t digits)
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string name(prefix);
    for (std::size_t i = 0; i < digits; ++i)
        name += "0123456789abcdef"[generator() % 16];
    return name;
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
