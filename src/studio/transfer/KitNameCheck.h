#pragma once

#include <string>

#include <juce_core/juce_core.h>

#include "common/CancellationToken.h"
#include "studio/transfer/KitNetworkTransfer.h"

namespace kovani::studio
{
// FNV-1a 32-bit over the text's UTF-16 code units, as 8 lower-case hex digits.
juce::String fnv1aHex(const juce::String& text);

// Logs in when a password is given (the device's challenge and login), then
// asks whether the device takes a kit of this name, recording in the transfer
// what it confirmed. Throws KitNetworkTransfer::Error.
void loginAndCheckKitName(KitNetworkTransfer& transfer, const std::string& exportName, bool selection,
                          const juce::String& password, const KitNetworkTransfer::CancelCallback& cancel);

// What the login-and-check job hands back to the message thread.
struct KitNameCheckOutcome
{
    std::string errorMessage;
    bool passwordRequired = false;
    bool passwordWasGiven = false;
    CancellationToken token;
};

// The job body: runs the login and check, never throws, and drops its copy of
// the password when done.
KitNameCheckOutcome runKitNameCheck(KitNetworkTransfer& transfer, const std::string& exportName, bool selection,
                                    juce::String password, const CancellationToken& token);
} // namespace kovani::studio
