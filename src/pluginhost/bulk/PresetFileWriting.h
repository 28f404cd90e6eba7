#pragma once

#include "pluginhost/bulk/BulkCapturePresetStore.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace kovani::pluginhost
{
// The longest name, in bytes, a preset file in the folder may have: the file
// system's limit less the room the writer's hidden temporary beside it needs.
std::size_t presetFileNameByteLimit(const juce::File& folder);

// The legal file name of the text, at most 100 characters and at most maxBytes
// bytes of UTF-8, cut at a character boundary; the fallback when nothing is left.
juce::String presetFileStem(const juce::String& name, const juce::String& fallback, std::size_t maxBytes);

// A file in the user directory for a new preset of the name: the stem, "-", 32 hex
// digits and ".json", short enough for the file system.
juce::File newUserPresetFile(const juce::File& userDirectory, const juce::String& name);

// The file Save As proposes in the folder: the stem of the name (or "Capture
// profile") with ".json", numbered when taken.
juce::File proposedProfileFile(const juce::File& folder, const juce::String& name);

// The folder a preset file dialog starts in: the remembered folder while it exists, else
// the documents folder. A fresh profile may have no documents folder: Save As creates it
// (createDocuments), and when it is missing still the nearest existing folder above it is
// proposed, so the dialog never proposes a folder the writer refuses.
juce::File presetDialogStartFolder(const juce::File& remembered, const juce::File& documents, bool createDocuments);

// Writes a user preset's text: a new file is published without ever replacing a
// file that appeared at its name meanwhile; an existing one is replaced whole.
// Throws std::runtime_error with the sentence to show.
void writeUserPresetText(const juce::String& text, const juce::File& destination, bool replaceExisting);

// Writes a preset's text to a file the user chose, after the store's checks:
// a missing destination is published exclusively, an existing one replaced only with
// approval. Throws with the sentence to show; the destination is untouched then.
void writeChosenPresetFile(const BulkCapturePresetStore& store, const juce::String& text, const juce::File& file,
                           bool replacementApproved);
} // namespace kovani::pluginhost
