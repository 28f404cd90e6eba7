#pragma once

#include <string>

#include <juce_core/juce_core.h>

namespace kovani::studio::crash
{
// "Reports" in the active collector's root, or in the default crash-report root.
juce::File reportsFolder();

// Creates the reports folder when missing and opens it in the file manager; a
// failure is shown in a warning box "Crash reports" that names the folder, so the
// user can still find it.
void showReportsFolder(const std::string& opener = "xdg-open");

// The warning box "Crash reports" for a folder no file manager could be started on: it
// says so and names the folder, so the user can still find it.
void showNoFileManager(const juce::File& folder);

// Writes "Crash reporting: " and the text to the standard error stream.
void logMessage(const juce::String& text);
} // namespace kovani::studio::crash
