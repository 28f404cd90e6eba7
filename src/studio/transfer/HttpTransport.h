#pragma once

#include <chrono>

#include "studio/transfer/KitNetworkTransfer.h"

namespace kovani::studio
{
// Timing of the first-contact path: retries within an overall window, with a
// doubling back-off and a cancellation check at every poll interval.
struct PreflightTiming
{
    std::chrono::milliseconds overall{30000};
    std::chrono::milliseconds firstBackOff{250};
    std::chrono::milliseconds longestBackOff{1000};
    std::chrono::milliseconds pollInterval{25};
};

// httpRequest with the given first-contact timing; tests shorten the window.
KitNetworkTransfer::Response httpRequestWithTiming(const KitNetworkTransfer::Request& request,
                                                   const KitNetworkTransfer::CancelCallback& cancel,
                                                   const PreflightTiming& timing);

// The message when the device gave no HTTP answer on first contact. Only macOS
// keeps an application off the local network until the user allows it.
#if defined(__APPLE__)
inline constexpr const char* firstContactFailureMessage =
    "Could not connect to kovani. Check that it is switched on and connected to the same network. Also allow "
    "KovaniStudio in System Settings > Privacy & Security > Local Network.";
#else
inline constexpr const char* firstContactFailureMessage =
    "Could not connect to kovani. Check that it is switched on and connected to the same network as this computer, "
    "and that the kovani address in File > Audio is right.";
#endif
} // namespace kovani::studio
