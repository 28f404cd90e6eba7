#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

#include "studio/crash/SessionCollector.h"

namespace kovani::studio::crash
{
// The outcome of one preparation run, handed to the notifier.
struct PendingReports
{
    juce::StringArray reports; // full paths of the report ZIPs not yet offered
    bool waiting = false;      // some unfinished session may still get a native report
    juce::String error;        // the last problem met, or empty
};

// Unfinished sessions wait this long after their discovery for a native report.
inline constexpr std::uint64_t nativeReportWaitMs = 15000;

// The marker that records that a report ZIP was offered to the user.
juce::File presentedMarkerFile(const SessionCollector& collector, const juce::File& reportZip);

// Turns the session folders of earlier runs into diagnostic ZIPs, searching the
// given folders for native crash reports, and lists the ZIPs not yet offered.
PendingReports prepareReports(SessionCollector& collector, std::int64_t nowMs,
                              const juce::Array<juce::File>& nativeReportFolders);

// The same, searching the operating system's own crash-report folders.
PendingReports prepareReports(SessionCollector& collector, std::int64_t nowMs);
} // namespace kovani::studio::crash
