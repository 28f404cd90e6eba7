#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <juce_core/juce_core.h>

namespace kovani::studio::crash
{
// What one earlier session recorded about its process.
struct SessionInfo
{
    std::int64_t processId = 0;
    std::int64_t processStartMs = 0;
    std::int64_t sessionStartMs = 0;
    std::int64_t discoveredMs = 0;
    juce::String executableName;
    juce::String bundleIdentifier;
};

inline constexpr std::int64_t maxNativeReportBytes = 16 * 1024 * 1024;

// Milliseconds since 1970-01-01 UTC of a report's date-time text; 0 when it is not one.
std::int64_t parseReportTimestamp(const juce::String& text);

// The trimmed rest of the first line starting with the key and a colon; empty when none.
juce::String reportLineValue(const juce::StringArray& lines, const juce::String& key);

// Whether a report's launch and capture times fit the session's time windows.
bool reportMatchesSession(const SessionInfo& session, std::int64_t launchMs, std::int64_t captureMs);

// What a native crash report says about its process, as read from its text.
struct NativeReport
{
    std::string processName;
    std::optional<std::int64_t> processId;
    std::string bundleIdentifier;
    std::int64_t launchMs = 0;
    std::int64_t captureMs = 0;
    bool launchUnreadable = false; // a launch time is given but cannot be read
};

// The readers give nothing for text that is not valid UTF-8.
// Reads an ".ips" report (JSON header line and body, or one JSON document with "pid").
std::optional<NativeReport> readIpsReport(std::string_view text);
// Reads a ".crash" report (text with "Binary Images:" and key: value header lines).
std::optional<NativeReport> readCrashReport(std::string_view text);
// Chooses the reader by the file name's extension: "ips", else ".crash".
std::optional<NativeReport> readNativeReport(const juce::String& fileName, std::string_view text);

// Whether a report read from its text belongs to the session.
bool nativeReportMatches(const NativeReport& report, const SessionInfo& session);

// Copies the reports of the session found in its "native-reports" folder and in the
// search folder into "native-reports"; the paths relative to the session folder.
juce::StringArray collectNativeReports(const juce::File& sessionFolder, const SessionInfo& session,
                                       const juce::File& searchFolder);
} // namespace kovani::studio::crash
