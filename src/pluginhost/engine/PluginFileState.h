#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

#include "platform/UnmountedDrive.h"

namespace kovani::pluginhost
{
// What a plug-in file named by a known description is now.
enum class PluginFileState
{
    present,
    gone,      // nothing at the path, or a link there that leads nowhere
    away,      // nothing at the path, on a drive that is not mounted now: it may come back
    unreadable // something may be there, but the path cannot be followed (permissions, a loop, an I/O error)
};

struct PluginFileCheck
{
    PluginFileState state = PluginFileState::present;
    int error = 0; // the system's reason when the path could not be followed
    // For a folder on the path that the user may not search, or a bundle folder the user may
    // not open: that folder.
    juce::String blockingFolder;
    // For a file away: where its drive is mounted when it is there.
    juce::String drive = {};
};

// Follows the path as the format will; an identifier that is no absolute path is always present.
// What is not there is away, not gone, when the mount tables prove its drive is not mounted.
PluginFileCheck checkPluginFile(const juce::String& fileOrIdentifier, const platform::MountTables& tables);
// As above, with this machine's mount tables, read only when the file is not there.
PluginFileCheck checkPluginFile(const juce::String& fileOrIdentifier);

// True when the plug-in's file is there and changed after the scan that described it: the
// bundle's own time differs from the one recorded, or a file in the bundle's binary folders
// (or the file itself) was written or replaced after the scan. A description without a scan
// time is judged by the bundle's time alone.
bool pluginFileChangedSinceScan(const juce::PluginDescription& description);

// The VST3 format, which also tests again a bundle whose library was overwritten in place:
// the bundle folder's time does not change then.
class ChangeAwareVst3Format : public juce::VST3PluginFormat
{
public:
    bool pluginNeedsRescanning(const juce::PluginDescription& description) override;
};
} // namespace kovani::pluginhost
