/*
 * Turns the calls of the kit-transfer client into HTTP requests and the device's replies into a
 * parsed JSON object or an Error with a kind. requestJson builds a Request from baseUrl and the
 * session cookie and passes it to requestFunction, which the constructor sets to httpRequest. The
 * Response then goes through checkStatus and after that through parseJsonBody, so that connection
 * and HTTP failures are reported as such before the body is read as a reply. checkStatus itself
 * borrows parseJsonBody to find the device's own error text.
 */
#include "studio/transfer/KitNetworkTransfer.h"

#include "common/Json.h"
#include "common/Text.h"
#include "studio/transfer/DeviceEndpoint.h"

namespace kovani::studio
{

juce::String toJuceString(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

std::string toStdString(const juce::String& text)
{
    return text.toStdString();
}

void throwIfCancelled(const KitNetworkTransfer::CancelCallback& cancel)
{
    if (cancel && cancel())
        throw KitNetworkTransfer::Error(0, "Sending the kit was cancelled.");
}

KitNetworkTransfer::KitNetworkTransfer(const std::string& deviceAddress) : requestFunction(httpRequest)
{
    try
    {
        // A malformed address surfaces as std::invalid_argument and is turned into kind 3, the
        // same kind checkStatus uses for an unreachable device.
        baseUrl = normalizeDeviceEndpoint(deviceAddress);
    }
    catch (const std::invalid_argument& error)
    {
        throw Error(3, error.what());
    }
}

KitNetworkTransfer::Response KitNetworkTransfer::requestJson(const std::string& method, const std::string& path,
                                                             std::vector<std::uint8_t> body,
                                                             const std::string& contentType,
                                                             const CancelCallback& cancel, int timeoutMs,
                                                             bool preflight)
{
    throwIfCancelled(cancel);
    Request request;
    request.method = method;
    request.url = baseUrl + path;
    request.body = std::move(body);
    request.timeoutMs = timeoutMs;
    request.preflight = preflight;
    request.headers["Accept"] = "application/json";
    if (!contentType.empty())
        request.headers["Content-Type"] = contentType;
    // An empty POST or PUT still declares a length of 0, while GET and DELETE send no such header.
    if (method == "POST" || method == "PUT")
        request.headers["Content-Length"] = std::to_string(request.body.size());
    if (!sessionCookie.empty())
        request.headers["Cookie"] = sessionCookie;
    return requestFunction(request, cancel);
}

void KitNetworkTransfer::checkStatus(const Response& response, int expectedStatus, bool allowConflict)
{
    const int status = response.status;
    if (status == expectedStatus)
        return;
    // Status 0 is the default of Response and stands for no HTTP answer at all, so it must be told
    // apart before the real status codes.
    if (status == 0)
        throw Error(3, "Could not connect to kovani. Check that it is switched on and connected to the same network.");
    if (status == 401 || status == 403)
        throw Error(1, "kovani requires its password to receive this kit.");
    if (status == 404 || status == 405)
        throw Error(4, "This kovani does not support receiving kits from Studio yet. Update kovani and try again.");

    // The detail is optional. A body that is not a JSON object makes parseJsonBody throw, and that
    // Error is dropped so that the HTTP status remains the reported cause.
    std::string detail;
    try
    {
        auto object = parseJsonBody(response);
        auto error = object.getProperty("error", juce::var());
        if (error.isString())
            detail = toStdString(error.toString().substring(0, 400));
    }
    catch (const Error&)
    {
    }

    // Where the caller does not allow a conflict, 409 falls through to kind 5 and its message
    // shows the number.
    if (status == 409 && allowConflict)
        throw Error(2, detail.empty()
                           ? "kovani could not accept this kit because of a conflict. Check kovani and try again."
                           : detail);
    auto message = "kovani could not receive the kit (HTTP " + std::to_string(status) + ").";
    if (!detail.empty())
        message += " " + detail;
    throw Error(5, message);
}

juce::var KitNetworkTransfer::parseJsonBody(const Response& response)
{
    const Error unexpected(4, "kovani returned an unexpected response. Update kovani to a version that supports "
                              "sending kits from Studio.");
    if (response.body.size() > maxResponseBytes)
        throw unexpected;
    // The device's reply is outside input: its depth is checked with the capped parser
    // before the framework's recursive one sees it.
    rapidjson::Document shape;
    if (parseJson(shape, response.body, false).IsError() || !shape.IsObject())
        throw unexpected;
    // juce::String corrupts the heap on some malformed UTF-8.
    if (!isValidUtf8(response.body) || !fitsFrameworkJsonParser(response.body))
        throw unexpected;
    juce::var parsed;
    if (juce::JSON::parse(toJuceString(response.body), parsed).failed() || !parsed.isObject() || parsed.isArray())
        throw unexpected;
    return parsed;
}

void KitNetworkTransfer::checkProtocolVersion(const juce::var& object)
{
    // Only the integer 1 passes. A missing property, the text "1" or the integer 2 all end in kind
    // 4.
    auto version = object.getProperty("protocolVersion", juce::var());
    if (!((version.isInt() || version.isInt64()) && static_cast<juce::int64>(version) == 1))
        throw Error(4, "kovani uses an incompatible kit-transfer API. Update kovani and Studio, then try again.");
}

void KitNetworkTransfer::validateKitName(const std::string& kitName)
{
    bool valid = !kitName.empty() && kitName != "." && kitName != "..";
    // The bytes are compared as unsigned, so those of a multi-byte UTF-8 letter, such as 0xC3
    // 0xA9, lie above 0x20 and pass. With a signed char they would be negative and refused.
    for (unsigned char c : kitName)
        valid = valid && c != '/' && c != '\\' && c >= 0x20;
    if (!valid)
        throw Error(6, "The kit needs a valid name before it can be sent.");
}

std::vector<std::uint8_t> KitNetworkTransfer::jsonBody(const juce::var& value)
{
    const auto text = juce::JSON::toString(value, true);
    // The pointer refers to memory owned by text, so text has to live until the bytes are copied.
    // The count leaves out the terminating zero.
    const auto* utf8 = text.toRawUTF8();
    return std::vector<std::uint8_t>(utf8, utf8 + text.getNumBytesAsUTF8());
}
} // namespace kovani::studio
