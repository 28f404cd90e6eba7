#pragma once

#include <optional>
#include <string_view>

#include "studio/transfer/KitNetworkTransfer.h"

namespace kovani::studio
{
// One plain HTTP/1.1 exchange over a socket of its own: the request line, the
// given headers (the body's length set here), the body, then the response until
// its length is read or the device closes. No redirects, no cookies.
//
// JUCE 7.0.5's URL stream on Linux writes a stray CRLF between the headers and
// every request body, so a device reading by Content-Length would receive each
// chunk shifted by two bytes; hence this small client for the stream path.
//
// The request's time-out bounds connecting; once connected, the exchange goes on
// as long as bytes keep moving and fails when nothing moves for that time.
//
// Status 0 when no HTTP response arrived. Throws Error kind 0 when cancelled,
// kind 3 with stalledTransferMessage when the connected exchange stalled, and
// kind 4 when the response body exceeds 1 MiB or the status line is malformed.
inline constexpr const char* stalledTransferMessage =
    "The connection to kovani stalled: nothing was sent or received for too long. Check the network between this "
    "computer and kovani, then try again.";

// A reply whose status line is not "HTTP/<digit>.<digit> <three digits from 100 to 599>"
// followed by the end of the line or a space: the device answered, but not in HTTP.
inline constexpr const char* malformedReplyMessage =
    "kovani sent a reply that is not valid HTTP. Check that the device address belongs to kovani, then try again.";

// The status code of a well-formed status line (without its CRLF), else nothing.
std::optional<int> parseHttpStatusLine(std::string_view line);

KitNetworkTransfer::Response exchangeHttp(const KitNetworkTransfer::Request& request,
                                          const KitNetworkTransfer::CancelCallback& cancel);
} // namespace kovani::studio
