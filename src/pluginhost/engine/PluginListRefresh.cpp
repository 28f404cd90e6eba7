/*
 * Rewrites the known plug-in list and the notes of a scan together, so that the two agree about
 * each file they mention. A first pass takes files that are gone off the list and replaces their
 * notes. A later pass goes through the notes and moves listed or formerly failed files that gave
 * no plug-in to the blacklist. The order matters: the notes the first pass writes carry problems
 * that the later pass does not count as failures.
 */
#include "pluginhost/engine/PluginListRefresh.h"

#include <algorithm>

#include "log/Log.h"
#include "pluginhost/engine/PluginFileState.h"

namespace kovani::pluginhost
{
namespace
{
// An identifier that is not an absolute path is never gone here: there is no file to look for, so
// checkPluginFile is not asked.
bool isGone(const juce::String& fileOrIdentifier, const platform::MountTables& tables)
{
    return juce::File::isAbsolutePath(fileOrIdentifier) &&
           checkPluginFile(fileOrIdentifier, tables).state == PluginFileState::gone;
}

void forget(std::vector<PluginScanNote>& notes, const juce::String& file)
{
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [&](const PluginScanNote& note) { return note.fileOrIdentifier == file; }),
                notes.end());
}

// The file of another listed plug-in that is the same one as the type (its format, its
// identifiers and its name): where the scan found a bundle that was moved. Empty when none.
juce::String movedTo(const juce::KnownPluginList& list, const juce::PluginDescription& type,
                     const platform::MountTables& tables)
{
    // The other entry must itself be on a file that is not gone; otherwise two stale entries of
    // one plug-in could each be reported as moved to the other.
    for (const auto& other : list.getTypes())
        if (other.fileOrIdentifier != type.fileOrIdentifier && other.pluginFormatName == type.pluginFormatName &&
            other.uniqueId == type.uniqueId && other.deprecatedUid == type.deprecatedUid && other.name == type.name &&
            !isGone(other.fileOrIdentifier, tables))
            return other.fileOrIdentifier;
    return {};
}

void removeTypesOf(juce::KnownPluginList& list, const juce::String& file)
{
    // getTypes returns a copy, so taking entries off the list does not disturb the loop. One file
    // can hold several plug-ins, and all of them go.
    for (const auto& type : list.getTypes())
        if (type.fileOrIdentifier == file)
            list.removeType(type);
}
} // namespace

void refreshKnownPluginsAfterScan(juce::KnownPluginList& list, std::vector<PluginScanNote>& notes,
                                  const juce::StringArray& failedBefore)
{
    refreshKnownPluginsAfterScan(list, notes, failedBefore, platform::systemMountTables());
}

void refreshKnownPluginsAfterScan(juce::KnownPluginList& list, std::vector<PluginScanNote>& notes,
                                  const juce::StringArray& failedBefore, const platform::MountTables& tables)
{
    // Gone files first: whatever the scan made of them, there is nothing left to test.
    juce::StringArray goneFiles;
    // This also runs over a copy, so further plug-ins of a file already taken off still come up;
    // goneFiles keeps them from adding a second note. With two plug-ins in one file, the first
    // entry settles both.
    for (const auto& type : list.getTypes())
        if (isGone(type.fileOrIdentifier, tables) && !goneFiles.contains(type.fileOrIdentifier))
        {
            goneFiles.add(type.fileOrIdentifier);
            const auto newFile = movedTo(list, type, tables);
            removeTypesOf(list, type.fileOrIdentifier);
            // The old notes must go before the new one is added: forget goes by file name and
            // would remove the new note too.
            forget(notes, type.fileOrIdentifier);
            if (newFile.isNotEmpty())
            {
                notes.push_back(
                    {type.fileOrIdentifier, type.pluginFormatName, PluginScanProblem::moved, true, newFile});
                logLine(LogLevel::info,
                        "Took {} off the plug-in list: the file is no longer there, and the plug-in is "
                        "listed from {}.",
                        loggedPath(type.fileOrIdentifier.toStdString()), loggedPath(newFile.toStdString()));
                continue;
            }
            notes.push_back({type.fileOrIdentifier, type.pluginFormatName, PluginScanProblem::gone});
            logLine(LogLevel::info, "Took {} off the plug-in list: the file is no longer there.",
                    loggedPath(type.fileOrIdentifier.toStdString()));
        }
    for (const auto& failed : list.getBlacklistedFiles())
        if (isGone(failed, tables))
        {
            list.removeFromBlacklist(failed);
            forget(notes, failed);
        }

    // A listed file the scan tested again without a plug-in to show for it no longer loads.
    const auto types = list.getTypes();
    // types was taken before this loop, so a second note for a file still counts as listed after
    // the first has removed its plug-ins.
    for (auto& note : notes)
    {
        const bool listed = std::any_of(types.begin(), types.end(),
                                        [&](const juce::PluginDescription& type)
                                        { return type.fileOrIdentifier == note.fileOrIdentifier; });
        if (!listed && !failedBefore.contains(note.fileOrIdentifier))
            continue;
        // foundNothing counts only together with tested, because a file the scan did not test
        // again gives no evidence that it stopped loading.
        const bool failedNow = note.problem == PluginScanProblem::ranOutOfTime ||
                               note.problem == PluginScanProblem::endedItsProcess ||
                               (note.problem == PluginScanProblem::foundNothing && note.tested);
        if (!failedNow)
            continue;
        removeTypesOf(list, note.fileOrIdentifier);
        list.addToBlacklist(note.fileOrIdentifier);
        // The other two failures keep their own problem, which tells the report more than
        // noLongerLoads would.
        if (note.problem == PluginScanProblem::foundNothing)
            note.problem = PluginScanProblem::noLongerLoads;
        logLine(LogLevel::info, "Put {} on the failed plug-in list: tested again, it gave no plug-in.",
                loggedPath(note.fileOrIdentifier.toStdString()));
    }
}
} // namespace kovani::pluginhost
