/*
 * Asks kovani whether an export name can be used, after logging in when a password is given. The
 * results that later requests need are left in the KitNetworkTransfer: login stores the session
 * cookie, and checkKitName stores the mode, the confirmed name and, for a selection, the revision
 * of the existing kit. Failures travel as exceptions through loginAndCheckKitName, while
 * runKitNameCheck catches them and reports them in a KitNameCheckOutcome.
 */
#include "studio/transfer/KitNameCheck.h"

namespace kovani::studio
{
namespace
{
using Error = KitNetworkTransfer::Error;

std::vector<std::uint8_t> emptyObjectBody()
{
    return {'{', '}'};
}

std::string trimmed(const std::string& text)
{
    const auto* space = " \t\r\n";
    auto begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// JUCE joins repeated response headers with ",", so one "Set-Cookie" value may
// hold several cookies; each piece is examined on its own. Cookie values cannot
// contain a comma, so a piece that is the tail of an Expires date never matches.
void takeSessionCookie(KitNetworkTransfer& transfer, const std::map<std::string, std::string>& headers)
{
    // The last matching cookie wins, as each match overwrites the one before. Attributes after the
    // first ';' are cut off: "kovani_session=abc; Path=/" is stored as "kovani_session=abc".
    const std::string prefix = "kovani_session=";
    for (const auto& [name, value] : headers)
    {
        if (!juce::String(name).equalsIgnoreCase("Set-Cookie"))
            continue;
        std::size_t start = 0;
        // Equality is allowed for a value that ends in a comma: start then equals the size, substr
        // gives an empty piece and the loop ends.
        while (start <= value.size())
        {
            auto comma = value.find(',', start);
            auto piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            auto cookie = trimmed(piece.substr(0, piece.find(';')));
            // The prefix has 15 characters, so a size of at least 16 means the cookie has a value.
            // Line breaks are refused because the cookie is meant for a header line.
            if (cookie.rfind(prefix, 0) == 0 && cookie.size() >= 16 &&
                cookie.find_first_of("\r\n") == std::string::npos)
                transfer.sessionCookie = cookie;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
}

// Challenge and response: the server sends a nonce and a salt, and the reply carries a hash made
// from them and the password, so the password itself is not in the request. Returns normally
// without a cookie when the server says that passwords are off.
void login(KitNetworkTransfer& transfer, const juce::String& password, const KitNetworkTransfer::CancelCallback& cancel)
{
    auto challengeResponse = transfer.requestJson("POST", "/api/auth_challenge", emptyObjectBody(), "application/json",
                                                  cancel, 10000, false);
    KitNetworkTransfer::checkStatus(challengeResponse, 200, false);
    auto challenge = KitNetworkTransfer::parseJsonBody(challengeResponse);

    auto enabled = challenge.getProperty("enabled", juce::var());
    // Needs an explicit false; when "enabled" is missing or not a boolean, the login goes on.
    if (enabled.isBool() && !static_cast<bool>(enabled))
        return;

    auto nonce = challenge.getProperty("nonce", juce::var());
    auto salt = challenge.getProperty("salt", juce::var());
    if (!nonce.isString() || !salt.isString() || nonce.toString().isEmpty() || salt.toString().isEmpty())
        throw Error(4, "kovani returned an invalid password challenge.");

    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty("nonce", nonce);
    // The inner hash covers the password followed by the salt; its eight hex digits are appended
    // to the nonce and hashed again. The order of the parts has to match what the server computes.
    body->setProperty("response", fnv1aHex(nonce.toString() + fnv1aHex(password + salt.toString())));
    auto loginResponse =
        transfer.requestJson("POST", "/api/auth_login", KitNetworkTransfer::jsonBody(juce::var(body.release())),
                             "application/json", cancel, 10000, false);
    // Tested before checkStatus so that a refused password gets kind 1, which runKitNameCheck
    // reports as passwordRequired.
    if (loginResponse.status == 401 || loginResponse.status == 403)
        throw Error(1, "The kovani password was not accepted.");
    KitNetworkTransfer::checkStatus(loginResponse, 200, false);
    auto reply = KitNetworkTransfer::parseJsonBody(loginResponse);
    auto ok = reply.getProperty("ok", juce::var());
    if (!(ok.isBool() && static_cast<bool>(ok)))
        throw Error(4, "kovani did not confirm the login.");

    takeSessionCookie(transfer, loginResponse.headers);
    if (transfer.sessionCookie.empty())
        throw Error(4, "kovani did not return a login session.");
}

// Works byte by byte, so a UTF-8 letter becomes several escapes: "Kit é" gives "Kit%20%C3%A9". The
// unsigned char keeps c >> 4 within 0 to 15 for bytes beyond ASCII.
std::string escapeQueryValue(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : text)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            escaped += static_cast<char>(c);
        else
        {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

void checkKitName(KitNetworkTransfer& transfer, const std::string& exportName, bool selection,
                  const KitNetworkTransfer::CancelCallback& cancel)
{
    // Set before anything can throw, so a failed check does not leave the revision of an earlier
    // one behind.
    transfer.selectionMode = selection;
    transfer.confirmedKitName = selection ? exportName : std::string();
    transfer.revision.clear();
    KitNetworkTransfer::validateKitName(exportName);

    auto path = std::string(KitNetworkTransfer::transfersPath) + "/check?name=" + escapeQueryValue(exportName);
    if (selection)
        path += "&mode=selection";
    auto response = transfer.requestJson("GET", path, {}, {}, cancel, 10000, true);
    KitNetworkTransfer::checkStatus(response, 200, true);
    auto reply = KitNetworkTransfer::parseJsonBody(response);
    KitNetworkTransfer::checkProtocolVersion(reply);

    // A missing property or one of another type, such as 1 or "true", counts as false.
    auto isTrue = [&reply](const char* name)
    {
        auto value = reply.getProperty(name, juce::var());
        return value.isBool() && static_cast<bool>(value);
    };
    if (!selection)
    {
        if (!isTrue("available"))
            throw Error(4, "kovani did not confirm that this kit name is available.");
        return;
    }
    if (!isTrue("selectionSupported"))
        throw Error(4, "Update kovani to a version that supports sending selected instruments from Studio.");
    // For a selection, "available" alone is not enough: the reply must also name a revision of 1
    // to 256 characters, which is stored once every test has passed.
    auto revision = reply.getProperty("revision", juce::var());
    if (!isTrue("available") || !revision.isString() || revision.toString().isEmpty() ||
        revision.toString().length() > 256)
        throw Error(4, "kovani did not confirm the existing kit for this selection update.");
    transfer.revision = toStdString(revision.toString());
}
} // namespace

// FNV-1a with 32 bits, taken over UTF-16 units instead of bytes. For ASCII text the result equals
// the bytewise one: "a" gives "e40c292c". The multiplication is meant to wrap at 32 bits.
juce::String fnv1aHex(const juce::String& text)
{
    std::uint32_t hash = 2166136261u;
    auto utf16 = text.toUTF16();
    for (auto pointer = utf16.getAddress(); *pointer != 0; ++pointer)
    {
        // The cast to an unsigned 16-bit value prevents sign extension, which would flip the upper
        // half of the hash for units from 0x8000 up.
        hash ^= static_cast<std::uint16_t>(*pointer);
        hash *= 16777619u;
    }
    // Widening from an unsigned value adds no sign digits, and the padding keeps leading zeros, so
    // the text has eight digits.
    return juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 8);
}

void loginAndCheckKitName(KitNetworkTransfer& transfer, const std::string& exportName, bool selection,
                          const juce::String& password, const KitNetworkTransfer::CancelCallback& cancel)
{
    // The login has to come first so that its session cookie is in the transfer when the name is
    // checked. An empty password skips it.
    if (password.isNotEmpty())
        login(transfer, password, cancel);
    checkKitName(transfer, exportName, selection, cancel);
}

KitNameCheckOutcome runKitNameCheck(KitNetworkTransfer& transfer, const std::string& exportName, bool selection,
                                    juce::String password, const CancellationToken& token)
{
    KitNameCheckOutcome outcome;
    outcome.passwordWasGiven = password.isNotEmpty();
    outcome.token = token;
    try
    {
        // The token is captured by value, so the callback holds its own copy.
        loginAndCheckKitName(transfer, exportName, selection, password, [token] { return token.isCancelled(); });
    }
    catch (const KitNetworkTransfer::Error& error)
    {
        outcome.errorMessage = error.what();
        outcome.passwordRequired = error.kind == 1;
    }
    catch (const std::exception& error)
    {
        outcome.errorMessage = error.what();
    }
    password = juce::String();
    return outcome;
}
} // namespace kovani::studio
