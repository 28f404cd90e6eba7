#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace kovani::pluginhost
{
// A plug-in file is scanned in a process of its own, so a plug-in that crashes
// or hangs while it is tested takes only that process with it. The app started as
//   <executable> --scan-plugin <format name> <result file> <plug-in file or identifier>
// scans the one file and writes what it found to the result file, in the known
// list's XML form, then exits.
inline constexpr const char* pluginScanSwitch = "--scan-plugin";

// Exit codes of a scan process. A crash or a kill reads as no result at all.
inline constexpr int pluginScanExitScanned = 0;
inline constexpr int pluginScanExitPluginFailed = 1; // the plug-in threw while it was tested
inline constexpr int pluginScanExitRefused = 64;     // arguments the scan cannot use: nothing was tested
inline constexpr int pluginScanExitNoResult = 74;    // the result file could not be written

struct PluginScanRequest
{
    juce::String formatName;
    juce::File resultFile;
    juce::String fileOrIdentifier;
};

// True when the process was started to scan a plug-in (its first argument is the switch).
bool isPluginScanCall(int argc, const char* const* argv);

// The request the arguments make; none when they are not exactly the switch and
// three usable values (valid UTF-8, not empty, an absolute result file in an
// existing folder).
std::optional<PluginScanRequest> parsePluginScanArguments(int argc, const char* const* argv);

// The command line that starts a scan process, one argument per element.
juce::StringArray pluginScanCommand(const juce::File& executable, const PluginScanRequest& request);

// The body of a scan process: scans the requested file with the platform's
// formats and writes the result; returns the process's exit code. Starts no
// window, no audio device and no crash collection.
int runPluginScanChild(int argc, const char* const* argv);
} // namespace kovani::pluginhost
