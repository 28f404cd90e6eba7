#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "platform/UnmountedDrive.h"
#include "pluginhost/engine/PluginScanReport.h"

namespace kovani::pluginhost
{
// Brings the known list up to date with the files as they are now, once a scan
// has ended: plug-ins whose file is gone come off the list (and gone files off
// the failed list; one whose plug-in the scan found in another file is noted as
// moved there); a listed file that the scan tested again and that gave no
// plug-in, or took its scan process down, goes on the failed list and its
// plug-ins come off, as does a file of failedBefore (the failed files the scan
// took off the failed list to test them) that still gives none. A file that
// cannot be reached, such as one on a drive that is not mounted, is kept: it
// may come back. The notes of the scan are rewritten to say so, for its report.
void refreshKnownPluginsAfterScan(juce::KnownPluginList& list, std::vector<PluginScanNote>& notes,
                                  const juce::StringArray& failedBefore = {});
// As above, with the given mount tables in place of this machine's.
void refreshKnownPluginsAfterScan(juce::KnownPluginList& list, std::vector<PluginScanNote>& notes,
                                  const juce::StringArray& failedBefore, const platform::MountTables& tables);
} // namespace kovani::pluginhost
