#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace kovani::studio
{
// The client of the device's kit-transfer service for one send. Held by
// std::shared_ptr and handed from job to job; one job uses it at a time.
class KitNetworkTransfer
{
public:
    struct Request
    {
        std::string method;
        std::string url;
        std::map<std::string, std::string> headers;
        std::vector<std::uint8_t> body;
        int timeoutMs = 10000;
        bool preflight = false;
    };

    struct Response
    {
        int status = 0;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    // Kinds: 0 cancelled, 1 password required or refused, 2 conflict, 3 not
    // reachable or invalid address, 4 unsupported or unexpected reply, 5 other
    // HTTP status, 6 the kit or its files cannot be sent.
    class Error : public std::runtime_error
    {
    public:
        Error(int kindOfError, const std::string& message) : std::runtime_error(message), kind(kindOfError) {}

        int kind;
    };

    using CancelCallback = std::function<bool()>;
    using RequestFunction = std::function<Response(const Request&, const CancelCallback&)>;
    using ProgressCallback = std::function<void(std::uint64_t confirmed, std::uint64_t total)>;

    static constexpr std::size_t maxResponseBytes = 1048576;
    static constexpr std::size_t chunkBytes = 1048576;
    static constexpr const char* transfersPath = "/api/studio-kit-transfers";

    // Throws Error kind 3 when the address is not a valid device address.
    explicit KitNetworkTransfer(const std::string& deviceAddress);

    Response requestJson(const std::string& method, const std::string& path, std::vector<std::uint8_t> body,
                         const std::string& contentType, const CancelCallback& cancel, int timeoutMs, bool preflight);

    static void checkStatus(const Response& response, int expectedStatus, bool allowConflict);
    static juce::var parseJsonBody(const Response& response);
    static void checkProtocolVersion(const juce::var& object);
    static void validateKitName(const std::string& kitName);
    static std::vector<std::uint8_t> jsonBody(const juce::var& value);

    // Uploads the export folder as the kit; returns once the device confirmed it.
    void sendKit(const std::filesystem::path& exportFolder, const std::string& kitName,
                 const ProgressCallback& onProgress, const CancelCallback& cancel);

    std::string baseUrl;
    std::string sessionCookie;
    bool selectionMode = false;
    std::string confirmedKitName;
    std::string revision;
    std::string reloadWarning;
    RequestFunction requestFunction;
};

// Throws Error kind 0 when the callback is set and answers true.
void throwIfCancelled(const KitNetworkTransfer::CancelCallback& cancel);

// The default transport: the framework's URL streams, or libcurl with retries
// for the first contact (request.preflight).
KitNetworkTransfer::Response httpRequest(const KitNetworkTransfer::Request& request,
                                         const KitNetworkTransfer::CancelCallback& cancel);

juce::String toJuceString(const std::string& text);
std::string toStdString(const juce::String& text);
} // namespace kovani::studio
