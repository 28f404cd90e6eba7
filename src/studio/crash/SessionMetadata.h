#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

#include "platform/process/ExecutableIdentity.h"

namespace kovani::studio::crash
{
// Milliseconds since 1970-01-01 UTC on the wall clock.
std::int64_t currentTimeMs();

// The "executableIdentity" object: only the keys whose source is available.
juce::var makeExecutableIdentity(const platform::ExecutableIdentity& identity);

// The SHA-256 of the file as 64 lowercase hex digits; 64 zeros when it cannot be read.
juce::String hashExecutable(const juce::File& executable);

// The "session.json" object of a session beginning now.
juce::var makeSessionMetadata(const juce::String& sessionId, const juce::String& versionText,
                              const juce::File& executable);
} // namespace kovani::studio::crash
