#pragma once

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
// Status 0 when no HTTP response arrived. Throws Error kind 0 when cancelled and
// kind 4 when the response body exceeds 1 MiB.
KitNetworkTransfer::Response exchangeHttp(const KitNetworkTransfer::Request& request,
                                          const KitNetworkTransfer::CancelCallback& cancel);
} // namespace kovani::studio
