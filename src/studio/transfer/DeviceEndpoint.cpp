/*
 * Turns an address typed by a user into a base URL for a device, or throws std::invalid_argument
 * with a message meant for that user. normalizeDeviceEndpoint trims the text, settles the scheme,
 * cuts out the authority and passes it to one of two checkers, chosen by whether it starts with a
 * bracket. Both checkers hand a port, when there is one, to checkPort, and both build on split and
 * the small ASCII tests, which do not depend on the locale. The helpers keep no state and work on
 * views, so the text behind them must stay unchanged while they run.
 */
#include "studio/transfer/DeviceEndpoint.h"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace kovani::studio
{
namespace
{
[[noreturn]] void throwAddressError(const std::string& reason)
{
    throw std::invalid_argument(reason +
                                " Enter an HTTP address such as http://kovani.local or http://192.168.1.50:8080.");
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isHexDigit(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece.
// The callers rely on this to refuse doubled or trailing separators. The views point into text and
// own nothing.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;)
    {
        auto next = text.find(separator, start);
        parts.push_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        if (next == std::string_view::npos)
            return parts;
        start = next + 1;
    }
}

bool isDottedIPv4(std::string_view text)
{
    auto parts = split(text, '.');
    if (parts.size() != 4)
        return false;
    for (auto part : parts)
    {
        // At most three digits keep value at 999 or less, so it cannot overflow before the range
        // test.
        if (part.empty() || part.size() > 3)
            return false;
        int value = 0;
        for (char c : part)
        {
            if (!isAsciiDigit(c))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
    }
    return true;
}

bool isHexGroup(std::string_view group)
{
    if (group.empty() || group.size() > 4)
        return false;
    for (char c : group)
        if (!isHexDigit(c))
            return false;
    return true;
}

// Groups written on one side of "::" (or of the whole address); the last group
// of the address may be a dotted IPv4 address, which counts as two.
bool countGroups(std::string_view text, bool mayEndWithIPv4, int& count)
{
    count = 0;
    // An empty side is valid and counts no groups, as on both sides of a bare "::".
    if (text.empty())
        return true;
    auto groups = split(text, ':');
    for (std::size_t i = 0; i < groups.size(); ++i)
    {
        const bool last = i + 1 == groups.size();
        if (last && mayEndWithIPv4 && groups[i].find('.') != std::string_view::npos)
        {
            if (!isDottedIPv4(groups[i]))
                return false;
            count += 2;
        }
        else if (isHexGroup(groups[i]))
            ++count;
        else
            return false;
    }
    return true;
}

bool isTextualIPv6(std::string_view address)
{
    if (address.size() < 2)
        return false;
    auto doubleColon = address.find("::");
    if (doubleColon == std::string_view::npos)
    {
        int count = 0;
        return countGroups(address, true, count) && count == 8;
    }
    // The search resumes one character on, not two, so that ":::" is also seen to hold a second
    // "::" and is refused.
    if (address.find("::", doubleColon + 1) != std::string_view::npos)
        return false;
    int before = 0;
    int after = 0;
    auto head = address.substr(0, doubleColon);
    auto tail = address.substr(doubleColon + 2);
    // A dotted IPv4 part may end the address but not stand before "::", hence false for the head.
    if (!countGroups(head, false, before) || !countGroups(tail, true, after))
        return false;
    return before + after <= 7;
}

void checkPort(std::string_view port)
{
    // Five digits bound value to 99999, well within an int. An empty port would skip the loop,
    // stay 0 and fail the range test.
    if (port.size() > 5)
        throwAddressError("The kovani port must be a number between 1 and 65535.");
    int value = 0;
    for (char c : port)
    {
        if (!isAsciiDigit(c))
            throwAddressError("The kovani port must be a number between 1 and 65535.");
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        throwAddressError("The kovani port must be between 1 and 65535.");
}

// Expects an authority that starts with '[', which the caller has tested. In
// "[fe80::1%25eth0]:8080" the address is "fe80::1", the zone "25eth0" and the rest ":8080".
void checkBracketedAuthority(std::string_view authority)
{
    const std::string invalid = "The kovani IPv6 address is invalid.";
    auto close = authority.find(']');
    if (close == std::string_view::npos)
        throwAddressError(invalid);
    auto inside = authority.substr(1, close - 1);
    auto address = inside;
    if (auto percent = inside.find('%'); percent != std::string_view::npos)
    {
        auto zone = inside.substr(percent + 1);
        // In a URL the '%' before a zone is itself written "%25", so the zone must open with "25"
        // and have at least one character after it.
        if (zone.size() < 3 || zone.substr(0, 2) != "25")
            throwAddressError(invalid);
        for (char c : zone.substr(2))
            if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_'))
                throwAddressError(invalid);
        address = inside.substr(0, percent);
    }
    if (!isTextualIPv6(address))
        throwAddressError(invalid);
    auto rest = authority.substr(close + 1);
    if (rest.empty())
        return;
    if (rest[0] != ':' || rest.size() < 2)
        throwAddressError("The kovani port is invalid.");
    checkPort(rest.substr(1));
}

void checkHostAuthority(std::string_view authority)
{
    auto colon = authority.find(':');
    auto host = authority.substr(0, colon);
    bool allowed = !host.empty() && host.size() <= 253;
    for (char c : host)
        allowed = allowed && (isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.');
    if (!allowed)
        throwAddressError("The kovani hostname is invalid. Enclose IPv6 addresses in brackets.");

    // One trailing dot is allowed, so "kovani.local." is judged as "kovani.local". The test above
    // guarantees a host that is not empty, which back() needs.
    auto withoutDot = host;
    if (withoutDot.back() == '.')
        withoutDot.remove_suffix(1);
    if (withoutDot.empty() || withoutDot.back() == '.')
        throwAddressError("The kovani hostname is invalid.");
    for (auto label : split(withoutDot, '.'))
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            throwAddressError("The kovani hostname is invalid.");

    // Digits and dots alone must form a full IPv4 address, so "192.168.1" is refused although its
    // labels are valid. The test takes host, not withoutDot: "192.168.1.50." splits into five
    // parts and fails.
    bool numeric = true;
    for (char c : host)
        numeric = numeric && (isAsciiDigit(c) || c == '.');
    if (numeric && !isDottedIPv4(host))
        throwAddressError("The kovani IPv4 address is invalid.");

    if (colon == std::string_view::npos)
        return;
    auto port = authority.substr(colon + 1);
    if (port.empty())
        throwAddressError("The kovani port is invalid.");
    checkPort(port);
}
} // namespace

std::string normalizeDeviceEndpoint(const std::string& address)
{
    auto isTrimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = address.size();
    while (begin < end && isTrimmed(address[begin]))
        ++begin;
    while (end > begin && isTrimmed(address[end - 1]))
        --end;
    std::string text = address.substr(begin, end - begin);
    if (text.empty())
        throwAddressError("The kovani address is empty.");

    // The unsigned type matters: as a signed char, a UTF-8 byte would be negative and fall below
    // 0x21. Such bytes pass here, and the authority checks refuse them in a host.
    for (unsigned char c : text)
        if (c < 0x21 || c == 0x7F || c == '#' || c == '?' || c == '\\')
            throwAddressError("The kovani address cannot contain spaces, a query, or a fragment.");

    auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
    {
        text.insert(0, "http://");
        // Index of the ':' in the new prefix, as find would have returned it.
        schemeEnd = 4;
    }
    // Lower-cases the scheme alone; host and path keep the case they were typed in.
    for (std::size_t i = 0; i < schemeEnd; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
    const auto scheme = text.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https")
        throwAddressError("The kovani address must use HTTP or HTTPS.");

    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = text.find('/', authorityStart);
    // This view points into text, so text must not change until the checks below are done.
    std::string_view authority = std::string_view(text).substr(
        authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    if (authority.empty())
        throwAddressError("The kovani address needs a hostname or IP address.");
    if (authority.find('@') != std::string_view::npos)
        throwAddressError("Use kovani's web address without a username or password.");

    if (authority.front() == '[')
        checkBracketedAuthority(authority);
    else
        checkHostAuthority(authority);

    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}
} // namespace kovani::studio
