/*
 * Specifies which device addresses a user may type and the URL each one becomes, or the exact
 * message that refuses it. Both tables go through outcome, which turns a normal return and an
 * exception into one string, so every row is a plain comparison. The accepted rows show what gets
 * rewritten and what stays as typed; the refused rows show which part of the address is blamed.
 */
#include <gtest/gtest.h>

#include "studio/transfer/DeviceEndpoint.h"

using kovani::studio::normalizeDeviceEndpoint;

namespace
{
const std::string hint = " Enter an HTTP address such as http://kovani.local or http://192.168.1.50:8080.";

std::string outcome(const std::string& address)
{
    try
    {
        return normalizeDeviceEndpoint(address);
    }
    catch (const std::invalid_argument& error)
    {
        std::string text = error.what();
        // Each refusal has to end with the hint. It is checked here once and cut off, so the
        // tables hold only the part that differs. The "error: " in front keeps a refusal from
        // passing for an accepted address.
        EXPECT_EQ(text.substr(text.size() - hint.size()), hint);
        return "error: " + text.substr(0, text.size() - hint.size());
    }
}
} // namespace

TEST(DeviceEndpoint, AcceptedAddressesAndTheirNormalForm)
{
    // A missing scheme becomes http, the scheme is put in lower case, and blanks around the
    // address and slashes at its end go. The rest stays as typed: the capitals in Kovani.Local,
    // the zeros in 001 and 00080, the dot after a hostname. A label may have up to 63 characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"kovani.local:8080", "http://kovani.local:8080"},
        {"  HTTP://Kovani.Local/ \n", "http://Kovani.Local"},
        {"https://kovani.local", "https://kovani.local"},
        {"http://192.168.001.010:00080", "http://192.168.001.010:00080"},
        {"http://kovani.local/base///", "http://kovani.local/base"},
        {"kovani.local.", "http://kovani.local."},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://[::]", "http://[::]"},
        {"http://[fe80::1%25eth0]", "http://[fe80::1%25eth0]"},
        {"http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8]"},
        {"http://[::ffff:192.168.1.1]", "http://[::ffff:192.168.1.1]"},
        {"http://[1:2:3:4:5:6:1.2.3.4]", "http://[1:2:3:4:5:6:1.2.3.4]"},
        {std::string(63, 'a') + ".b", "http://" + std::string(63, 'a') + ".b"},
        {"127.0.0.1:65535", "http://127.0.0.1:65535"},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(outcome(address), expected) << address;

    std::string host253;
    // Grows by two characters from 1, so it passes through the odd lengths and stops at exactly
    // 253: 127 one-letter labels with 126 dots between them.
    while (host253.size() < 253)
        host253 += host253.empty() ? "a" : ".a";
    EXPECT_EQ(outcome(host253.substr(0, 253)), "http://" + host253.substr(0, 253));
    // The added letter makes the last label "ab", which is valid in itself, so only the total of
    // 254 characters can be the reason for the refusal.
    EXPECT_EQ(outcome(host253.substr(0, 253) + "b"),
              "error: The kovani hostname is invalid. Enclose IPv6 addresses in brackets.");
}

TEST(DeviceEndpoint, RefusedAddresses)
{
    // Neighbouring rows mark limits. Port 000080 has six digits and is refused although 00080
    // passes. Numeric hosts must be complete IPv4 addresses, so 192.168.1 does not count as a
    // hostname, and 1.2.3.4. may not end in a dot as a hostname may. In IPv6, "::" may occur once,
    // an embedded IPv4 part must come last, and a zone needs %25 followed by a name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t ", "The kovani address is empty."},
        {"kovani\n.local", "The kovani address cannot contain spaces, a query, or a fragment."},
        {"kovani.local/?x", "The kovani address cannot contain spaces, a query, or a fragment."},
        {"kovani.local#top", "The kovani address cannot contain spaces, a query, or a fragment."},
        {"kovani\\local", "The kovani address cannot contain spaces, a query, or a fragment."},
        {"kovani\x7f", "The kovani address cannot contain spaces, a query, or a fragment."},
        {"http:/kovani.local", "The kovani port is invalid."},
        {"://kovani.local", "The kovani address must use HTTP or HTTPS."},
        {"ftp://kovani.local", "The kovani address must use HTTP or HTTPS."},
        {"http:///path", "The kovani address needs a hostname or IP address."},
        {"http://user:@kovani.local", "Use kovani's web address without a username or password."},
        {"http://kovani_local", "The kovani hostname is invalid. Enclose IPv6 addresses in brackets."},
        {"http://fe80::1", "The kovani port must be a number between 1 and 65535."},
        {"http://" + std::string(64, 'a') + ".b", "The kovani hostname is invalid."},
        {"http://-kovani.local", "The kovani hostname is invalid."},
        {"http://kovani-.local", "The kovani hostname is invalid."},
        {"http://kovani..local", "The kovani hostname is invalid."},
        {"http://.", "The kovani hostname is invalid."},
        {"http://192.168.1.256", "The kovani IPv4 address is invalid."},
        {"http://192.168.1", "The kovani IPv4 address is invalid."},
        {"http://1.2.3.4.5", "The kovani IPv4 address is invalid."},
        {"http://1.2.3.4.", "The kovani IPv4 address is invalid."},
        {"http://[fe80::1%eth0]", "The kovani IPv6 address is invalid."},
        {"http://[fe80::1%25]", "The kovani IPv6 address is invalid."},
        {"http://[::1", "The kovani IPv6 address is invalid."},
        {"http://[1::2::3]", "The kovani IPv6 address is invalid."},
        {"http://[1:2:3:4:5:6:7]", "The kovani IPv6 address is invalid."},
        {"http://[:1:2:3:4:5:6:7]", "The kovani IPv6 address is invalid."},
        {"http://[1.2.3.4::]", "The kovani IPv6 address is invalid."},
        {"http://[:]", "The kovani IPv6 address is invalid."},
        {"http://[::1]:", "The kovani port is invalid."},
        {"http://[::1]x", "The kovani port is invalid."},
        {"http://kovani.local:", "The kovani port is invalid."},
        {"kovani.local:0", "The kovani port must be between 1 and 65535."},
        {"kovani.local:65536", "The kovani port must be between 1 and 65535."},
        {"kovani.local:000080", "The kovani port must be a number between 1 and 65535."},
        {"kovani.local:80a", "The kovani port must be a number between 1 and 65535."},
        {"kovani.local:80:81", "The kovani port must be a number between 1 and 65535."},
    };
    for (const auto& [address, message] : cases)
        EXPECT_EQ(outcome(address), "error: " + message) << address;
}
