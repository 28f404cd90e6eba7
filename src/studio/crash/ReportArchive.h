#pragma once

#include <juce_core/juce_core.h>

namespace kovani::studio::crash
{
inline constexpr int maxCopiedTextCharacters = 16384;

// The "README.txt" text of a diagnostic ZIP.
juce::String reportReadmeText(bool hasReportFiles);

// Writes the diagnostic ZIP of one earlier session through a temporary file that is
// read back and only then renamed over the target. Empty on success, else the
// problem as a sentence; on failure the target is left as it was.
juce::String buildReportArchive(const juce::File& sessionFolder, const juce::var& sessionMetadata,
                                const juce::Array<juce::File>& reportFiles, const juce::File& targetZip);
} // namespace kovani::studio::crash
