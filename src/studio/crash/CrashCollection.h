#pragma once

#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

#include "studio/crash/SessionCollector.h"

namespace kovani::studio::crash
{
// The process-wide collector. Set by start-up before any reader thread starts and
// reset by shutdown after the notifier's worker has been joined, so readers on
// other threads use it without a lock.
extern std::unique_ptr<SessionCollector> activeCollector;

// Empty, or a capture problem to show instead of the preparation's error text.
extern juce::String captureStatusText;

// Writes the line and a newline to the standard error stream and flushes it.
void writeErrorLine(const juce::String& line);

// The crash-collection steps at the very start of the application: the version
// text, the collector on the root, the session and the capture-status file. Never
// throws: problems go to captureStatusText or the standard error stream.
void startCrashCollection(const std::function<juce::String()>& versionText,
                          const juce::File& rootFolder = defaultCrashReportRoot());

// The crash-collection steps at the end of shutdown, after the notifier and the
// main window are gone. Never throws.
void finishCrashCollection();
} // namespace kovani::studio::crash
