#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

// Merging one finished sound of a bulk capture into the open kit: the sound
// becomes an articulation of the named instrument, and its controller group is
// rebuilt so that it holds exactly the captured sounds ordered by position.
namespace kitdocument
{
struct CapturedGroupSound
{
    std::filesystem::path sound;
    std::optional<int> controllerValue;
};

// The kit as it will be written: a copy of `kit` with the sound added (and the
// instrument created when none has that name), its group re-ranged and default
// pictures assigned. Throws std::runtime_error with the sentence for the user.
rapidjson::Document addCapturedSound(const rapidjson::Document& kit, const std::filesystem::path& kitFile,
                                     const std::filesystem::path& soundProject, const juce::String& instrumentName,
                                     const juce::String& mapping, const std::vector<CapturedGroupSound>& group,
                                     const juce::String& sharedGroup);
} // namespace kitdocument
