#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "pluginhost/engine/PluginFileState.h"

namespace kovani::pluginhost
{
// Why a plug-in chosen from the list could not be created, for the capture
// screens. The list holds what a scan found, and the file may have changed
// since: "<file> is no longer there." when it is gone, "<file> is not a plug-in
// Studio can load (<the format's reason>)." when it is there, each followed by
// how to rescan; "<file> cannot be read" when a folder on its path may not be
// opened, with that folder and how to open it up; "<file> is not there now" with
// the place of its drive when that drive is not mounted. A description that names
// no file gives the format's reason.
juce::String pluginLoadFailure(const juce::PluginDescription& description, const juce::String& formatError);
// As above, with what was found of the file.
juce::String pluginLoadFailure(const juce::PluginDescription& description, const juce::String& formatError,
                               const PluginFileCheck& check);
} // namespace kovani::pluginhost
