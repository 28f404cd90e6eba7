/*
 * Collects the problems of a scan and turns them into the text shown when it ends.
 * PluginScanRecord gathers notes under a mutex and hands them over in one take. pluginScanReport
 * then filters those notes by problem and adds a paragraph for each kind that occurs, so the order
 * of the paragraphs is fixed here and does not follow the notes. The advice on testing again
 * quotes rescanFailedPluginsItemText itself, so a change of that wording reaches the report as
 * well.
 */
#include "pluginhost/engine/PluginScanReport.h"

#include <algorithm>
#include <utility>

namespace kovani::pluginhost
{
namespace
{
// The files of the notes with the problem, each once, by their whole paths: a bundle's
// name alone does not say which folder it was found in.
juce::StringArray filesWith(const std::vector<PluginScanNote>& notes, PluginScanProblem problem)
{
    juce::StringArray files;
    // Files keep the order of their first note. The comparison is case-sensitive, so two paths
    // that differ in case alone both stay.
    for (const auto& note : notes)
        if (note.problem == problem)
            files.addIfNotAlreadyThere(note.fileOrIdentifier);
    return files;
}

// Brings its own blank line, because callers append it straight to the end of a sentence.
juce::String listOf(const juce::StringArray& files)
{
    return "\n\n" + files.joinIntoString("\n");
}

// "<old path>, now listed from <new path>" for each moved file.
juce::StringArray movesOf(const std::vector<PluginScanNote>& notes)
{
    juce::StringArray moves;
    for (const auto& note : notes)
        if (note.problem == PluginScanProblem::moved)
            moves.addIfNotAlreadyThere(note.fileOrIdentifier + ", now listed from " + note.movedTo);
    return moves;
}

bool wasCancelled(const std::vector<PluginScanNote>& notes)
{
    return std::any_of(notes.begin(), notes.end(),
                       [](const PluginScanNote& note) { return note.problem == PluginScanProblem::cancelled; });
}
} // namespace

void PluginScanRecord::add(PluginScanNote note)
{
    const std::lock_guard lock(mutex);
    notes.push_back(std::move(note));
}

std::vector<PluginScanNote> PluginScanRecord::take()
{
    const std::lock_guard lock(mutex);
    // Taking and emptying happen under one lock, so a note added at the same moment lands either
    // in this batch or in the next, not in both and not in neither.
    return std::exchange(notes, {});
}

juce::String describeScanTimeLimit(std::chrono::milliseconds timeLimit)
{
    const auto milliseconds = timeLimit.count();
    // Seconds are used for whole seconds alone: 60000 gives "60 seconds", while 1500 gives "1500
    // milliseconds" and is not rounded.
    if (milliseconds % 1000 != 0)
        return juce::String(milliseconds) + (milliseconds == 1 ? " millisecond" : " milliseconds");
    const auto seconds = milliseconds / 1000;
    return juce::String(seconds) + (seconds == 1 ? " second" : " seconds");
}

juce::String scanForPluginsItemText(const juce::String& formatName)
{
    return "Scan for new or updated " + formatName + " plug-ins";
}

juce::String rescanFailedPluginsItemText(const juce::String& formatName)
{
    return "Scan failed " + formatName + " plug-ins again";
}

juce::String pluginScanReport(const std::vector<PluginScanNote>& notes, std::chrono::milliseconds timeLimit)
{
    juce::StringArray paragraphs;
    const auto slow = filesWith(notes, PluginScanProblem::ranOutOfTime);
    if (!slow.isEmpty())
        paragraphs.add("These plug-ins ran out of time: testing one plug-in may take at most " +
                       describeScanTimeLimit(timeLimit) +
                       ". They were put on the list of failed plug-ins, which later scans skip." + listOf(slow));
    const auto crashed = filesWith(notes, PluginScanProblem::endedItsProcess);
    if (!crashed.isEmpty())
        paragraphs.add("These plug-ins ended their scan process while they were tested. They were put on the list "
                       "of failed plug-ins, which later scans skip." +
                       listOf(crashed));
    const auto broken = filesWith(notes, PluginScanProblem::noLongerLoads);
    if (!broken.isEmpty())
        paragraphs.add("These plug-ins could not be loaded when they were tested again. They were taken off the "
                       "list and put on the list of failed plug-ins, which later scans skip." +
                       listOf(broken));
    const auto gone = filesWith(notes, PluginScanProblem::gone);
    if (!gone.isEmpty())
        paragraphs.add("These plug-ins were taken off the list: their files are no longer there." + listOf(gone));
    const auto moved = movesOf(notes);
    if (!moved.isEmpty())
        paragraphs.add("These plug-ins are no longer where they were listed from. The scan found them in a new "
                       "place, and the list now holds them from there." +
                       listOf(moved));
    const auto empty = filesWith(notes, PluginScanProblem::foundNothing);
    if (!empty.isEmpty())
        paragraphs.add("These files look like plug-ins, but no plug-in could be loaded from them." + listOf(empty));

    // These three problems are the ones that put a file on the failed list, so they alone lead to
    // the advice to test again. A format is named once however many of its files failed; two
    // formats give two menu items joined by "or".
    juce::StringArray failedFormats;
    for (const auto& note : notes)
        if (note.problem == PluginScanProblem::ranOutOfTime || note.problem == PluginScanProblem::endedItsProcess ||
            note.problem == PluginScanProblem::noLongerLoads)
            failedFormats.addIfNotAlreadyThere(note.formatName);
    juce::StringArray items;
    for (const auto& format : failedFormats)
        items.add("\"" + rescanFailedPluginsItemText(format) + "\"");
    if (!items.isEmpty())
        paragraphs.add("To test the failed plug-ins again, choose " + items.joinIntoString(" or ") + " from the \"" +
                       juce::String(scanPluginsButtonText) + "\" menu.");
    // First: whatever else the report says, the list is short of what the scan had not finished.
    const auto interrupted = filesWith(notes, PluginScanProblem::cancelled);
    if (!interrupted.isEmpty())
        paragraphs.insert(0, "The scan was cancelled while it was testing " + interrupted.joinIntoString(", ") +
                                 ". That file and the files the scan had not reached are not in the list; scan again "
                                 "to add them.");
    return paragraphs.joinIntoString("\n\n");
}

juce::String pluginScanReportTitle(const std::vector<PluginScanNote>& notes)
{
    // One cancelled note is enough to change the title, whatever the other notes say.
    return wasCancelled(notes) ? "Scan cancelled" : "Scan complete";
}

juce::StringArray failedPluginFiles(const juce::StringArray& failedList, juce::AudioPluginFormat& format)
{
    juce::StringArray files;
    // An entry is a bare string without its format's name, so the format itself decides whether
    // the entry could be one of its own.
    for (const auto& entry : failedList)
        if (format.fileMightContainThisPluginType(entry))
            files.add(entry);
    return files;
}
} // namespace kovani::pluginhost
