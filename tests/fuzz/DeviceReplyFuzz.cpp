// What the device answers: the status line and JSON body of a reply, its protocol
// version and its error text; and the device address as the user types it.
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "FuzzSupport.h"
#include "studio/transfer/DeviceEndpoint.h"
#include "studio/transfer/HttpConnection.h"
#include "studio/transfer/KitNetworkTransfer.h"

using kovani::studio::KitNetworkTransfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KitNetworkTransfer::Response response;
    response.status = 200;
    response.body.assign(reinterpret_cast<const char*>(data), size);
    // The first line as the status line of a raw reply.
    if (const auto status =
            kovani::studio::parseHttpStatusLine(std::string_view(response.body).substr(0, response.body.find("\r\n")));
        status && (*status < 100 || *status > 599))
        std::abort();
    try
    {
        const auto reply = KitNetworkTransfer::parseJsonBody(response);
        reply.getProperty("revision", juce::var()).toString();
        KitNetworkTransfer::checkProtocolVersion(reply);
    }
    catch (const KitNetworkTransfer::Error&)
    {
    }

    for (const int status : {409, 500})
    {
        response.status = status;
        try
        {
            KitNetworkTransfer::checkStatus(response, 200, true);
        }
        catch (const KitNetworkTransfer::Error&)
        {
        }
    }

    try
    {
        kovani::studio::normalizeDeviceEndpoint(response.body);
    }
    catch (const std::invalid_argument&)
    {
    }
    return 0;
}
