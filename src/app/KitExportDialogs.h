#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/gui/ScopedMessageBox.h"

// The questions and result boxes of the export and send commands, each shown
// asynchronously and held in the given scoped message box.
namespace kovani::studio
{
// "Kit exported" with the archive's path and a button that reveals it, or
// "Kit export failed" naming the destination; details follow after a blank line.
void showKitExportResult(juce::Component& owner, kovani::compat::ScopedMessageBox& messageBox,
                         const juce::File& archiveFile, bool succeeded, const juce::String& details,
                         std::function<void(const juce::File&)> reveal = {});

// Asks before an existing ".kit-zip" is replaced; the callback runs with true
// only on "Overwrite" while the parent still exists.
void confirmKitExportOverwrite(juce::Component& parent, kovani::compat::ScopedMessageBox& messageBox,
                               const juce::File& archiveFile, std::function<void(bool)> callback);

// The same question for a ".sound-zip".
void confirmSoundExportOverwrite(juce::Component& parent, kovani::compat::ScopedMessageBox& messageBox,
                                 const juce::File& archiveFile, std::function<void(bool)> callback);

// Runs the send step at once for a kit outside the draft folders; a draft kit
// is saved first and sent only when the save reports success and the owner
// still exists.
void saveBeforeKitSend(juce::Component& owner, bool kitIsDraft, std::optional<std::vector<std::size_t>> selection,
                       std::function<void(std::function<void(bool)>)> saveStep,
                       std::function<void(std::optional<std::vector<std::size_t>>)> sendStep);
} // namespace kovani::studio
