#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace kovani::test
{
// Every entry of a zip archive with its bytes, read with JUCE's zip reader;
// empty when the archive cannot be opened.
std::map<std::string, std::string> zipContent(const std::filesystem::path& archive);

// The parsed description (".preset.json") inside a sound archive; void when none.
juce::var soundArchivePreset(const std::filesystem::path& archive);

// The names in the temporary folder that begin with the prefix, sorted.
std::vector<std::string> temporaryEntriesNamed(const std::string& prefix);
} // namespace kovani::test
